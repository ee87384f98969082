// The envelope's error texts (library 6), installed at start-up with the other libraries' texts.
#pragma once

#include "common/err/err.h"

extern ERR_STRING_DATA EVP_function_texts[];
extern ERR_STRING_DATA EVP_reason_texts[];
