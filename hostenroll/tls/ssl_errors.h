// Inside the TLS layer: after a failed toolkit call the layer empties the calling thread's toolkit
// error queue, so that only its own 20xxx code reaches the caller and no toolkit detail is kept.
#pragma once

#include "common/err/err.h"

inline void SslDrainErrors() {
    while (ERR_take_error() != 0) {
    }
}
