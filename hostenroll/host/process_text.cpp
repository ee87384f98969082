/*
 * Passes process id, random number, user name and text comparison requests to the Windows and C
 * library calls, and keeps no state of its own.
 */
#include "hostenroll/host/process_text.h"

#include <strings.h>

#include <cstdlib>

#include "platform/win32/windows.h"

uint32_t QVGetPid() {
    return GetCurrentProcessId();
}

int QVRandNonZero() {
    int value;
    do value = std::rand();
    while (value == 0);
    return value;
}

uint32_t QVGetUserName(char* name, size_t size) {
    // The upper bound keeps the DWORD conversion below exact: a size of 4294967296 would otherwise
    // become 0.
    if (!name || size == 0 || size > UINT32_MAX) return ERROR_INVALID_PARAMETER;
    DWORD length = DWORD(size);
    if (!GetUserNameA(name, &length)) return GetLastError();
    return 0;
}

int QVStrICmp(const char* a, const char* b) {
    return strcasecmp(a, b);
}

int QVMax(int a, int b) {
    return a > b ? a : b;
}
