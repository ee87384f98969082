// Which libraries' error texts start-up installs, and in what order. The lists name libraries above
// this folder, so they are defined by the start-up unit (startup/error_texts.cpp), where a library
// adds its line.
#pragma once

#include "common/err/err.h"

struct ERR_LIBRARY_TEXTS {
    int library;                  // 0 ends a list
    ERR_STRING_DATA* functions;   // function names, or null
    ERR_STRING_DATA* reasons;     // reasons, or null
};

// Installed by ERR_install_all_texts, in this order.
extern const ERR_LIBRARY_TEXTS ERR_library_texts[];
// Installed by ERR_install_SSL_texts: the TLS protocol library.
extern const ERR_LIBRARY_TEXTS ERR_ssl_library_texts[];
