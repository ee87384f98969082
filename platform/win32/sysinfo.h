// Machine facts that only a few callers read: the processor count (GetSystemInfo), the drive list,
// the whole environment block, the cursor position and new UUIDs. The agent library's random pool
// mixes several of them into its seed and the server layout sizes its back ends by the processors.
//
// What this machine does not have stands in with fresh bytes: there is no cursor, so GetCursorPos
// gives a position drawn from getrandom; UuidCreate makes a random (version 4) UUID, as Windows does.
#pragma once

#include "platform/win32/types.h"

struct SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
using LPSYSTEM_INFO = SYSTEM_INFO*;

constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;

// The processors online (or the count a test set), page size and allocation granularity.
void GetSystemInfo(LPSYSTEM_INFO info);

// The root folders of the emulated machine's drives ("C:\", "D:\", ...), each ended by a zero, the
// list ended by another. The length written without the last zero, or the size needed when the
// buffer is too small.
DWORD GetLogicalDriveStringsA(DWORD size, LPSTR buffer);

// A copy of the environment block: "NAME=value" texts, each ended by a zero, the block ended by an
// empty one. Released with FreeEnvironmentStringsA. Null when it cannot be allocated.
LPSTR GetEnvironmentStringsA();
BOOL FreeEnvironmentStringsA(LPSTR block);

struct POINT {
    LONG x;
    LONG y;
};
using LPPOINT = POINT*;

BOOL GetCursorPos(LPPOINT point);

struct UUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
using RPC_STATUS = LONG;
constexpr RPC_STATUS RPC_S_OK = 0;
constexpr RPC_STATUS RPC_S_UUID_NO_ADDRESS = 1739;

RPC_STATUS UuidCreate(UUID* uuid);

namespace win32 {

// Test switch: the processor count GetSystemInfo reports (0 gives the host's again).
void set_processor_count(DWORD count);

}  // namespace win32
