// Small process and text utilities of the agent library.
#pragma once

#include <cstddef>
#include <cstdint>

// The current process id.
uint32_t QVGetPid();
// A value of the standard pseudo-random generator (rand) other than 0.
int QVRandNonZero();
// 0 with the name of the user running the process in `name` (size bytes, terminated), or the
// system error code (ERROR_INSUFFICIENT_BUFFER when it does not fit).
uint32_t QVGetUserName(char* name, size_t size);
// Compares two texts without regard to ASCII letter case: negative, zero or positive.
int QVStrICmp(const char* a, const char* b);
int QVMax(int a, int b);
