// Machine status calls that only the certificate utilities' seed gathering makes: memory status,
// the drive mask, volume and free-space facts of a drive, and the user-session queries of a machine
// without a screen (no input queue, no clipboard owner, no active window).
#pragma once

#include "platform/win32/types.h"

// The 32-byte record of the 32-bit platform.
struct MEMORYSTATUS {
    DWORD dwLength;
    DWORD dwMemoryLoad;     // percent of physical memory in use
    DWORD dwTotalPhys;      // byte counts, capped at 4 GiB - 1 as on the 32-bit platform
    DWORD dwAvailPhys;
    DWORD dwTotalPageFile;
    DWORD dwAvailPageFile;
    DWORD dwTotalVirtual;
    DWORD dwAvailVirtual;
};
using LPMEMORYSTATUS = MEMORYSTATUS*;

struct HWND__;
using HWND = HWND__*;

constexpr UINT QS_ALLINPUT = 0x04FF;

// Memory facts from the kernel's counters.
void GlobalMemoryStatus(LPMEMORYSTATUS status);

// Bit n set for drive 'A' + n of the emulated machine (C: is always there).
DWORD GetLogicalDrives();

// This machine has no message queue, clipboard or window: 0 and null.
DWORD GetQueueStatus(UINT flags);
HWND GetClipboardOwner();
HWND GetActiveWindow();

// Facts of the volume that holds a drive root ("C:\", or null for the current drive, C:): the
// volume name ("DRIVE_C" for C:), a serial number and flags from the host file
// system, and the host file system's type name. Each output may be null.
BOOL GetVolumeInformationA(LPCSTR root, LPSTR volume_name, DWORD volume_name_size,
                           LPDWORD serial_number, LPDWORD max_component_length,
                           LPDWORD file_system_flags, LPSTR file_system_name,
                           DWORD file_system_name_size);

// Free and total space of the volume of a drive root (null for C:), in clusters of the host file
// system's block size; the counts are capped at 4G - 1.
BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectors_per_cluster, LPDWORD bytes_per_sector,
                       LPDWORD free_clusters, LPDWORD total_clusters);
