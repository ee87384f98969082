// The network management calls of the system library NetApi32.dll, which a program loads at run
// time from the system directory and calls through GetProcAddress. The stand-in library of the
// emulated machine (platform/system32/netapi32) answers from the network settings of network.h.
#pragma once

#include "platform/win32/types.h"

using NET_API_STATUS = DWORD;
constexpr NET_API_STATUS NERR_Success = 0;
constexpr NET_API_STATUS NERR_InvalidLevel = 124;   // ERROR_INVALID_LEVEL
constexpr NET_API_STATUS NERR_WkstaNotStarted = 2138;
constexpr NET_API_STATUS NERR_DCNotFound = 2453;

constexpr DWORD PLATFORM_ID_NT = 500;

// Level 100 of NetWkstaGetInfo. The texts lie in the same buffer, freed with NetApiBufferFree.
struct WKSTA_INFO_100 {
    DWORD wki100_platform_id;
    LPWSTR wki100_computername;
    LPWSTR wki100_langroup;
    DWORD wki100_ver_major;
    DWORD wki100_ver_minor;
};

// The exports, as GetProcAddress gives them.
// Level 100 only; `server` must be null (this machine).
using NetWkstaGetInfoFn = NET_API_STATUS (*)(LPWSTR server, DWORD level, LPBYTE* buffer);
// The names of the trusted domains as texts each ended by a zero, with one more zero at the end.
using NetEnumerateTrustedDomainsFn = NET_API_STATUS (*)(LPWSTR server, LPWSTR* domain_names);
using NetApiBufferFreeFn = NET_API_STATUS (*)(LPVOID buffer);
