/*
 * Answers memory, drive and volume queries from the host's kernel counters and file system calls,
 * fitted to 32-bit result fields. Drive queries first map the drive root to its host folder and
 * then ask about the file system holding that folder, so drives on one host file system report the
 * same space. The window and clipboard queries return constants.
 */
#include "platform/win32/machine_status.h"

#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/machine.h"
#include "platform/win32/sysinfo.h"

namespace {

// A plain cast would wrap: 8 GiB would become 0, where this gives 0xFFFFFFFF.
DWORD capped(uint64_t value) {
    return DWORD(std::min<uint64_t>(value, 0xFFFFFFFFu));
}

// The host folder of a drive root ("C:\" or null for C:); false with the last error set.
bool drive_folder(LPCSTR root, std::string& host) {
    // An empty root is treated like null and means C:.
    return win32::host_path(root && *root ? root : "C:\\", host);
}

// Copies a text with its terminator when it fits.
bool copy_name(const std::string& text, LPSTR buffer, DWORD size) {
    // A null buffer means the caller does not want this text, which is no error.
    if (!buffer) return true;
    if (text.size() + 1 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// An unlisted type is named by its hexadecimal digits, so the result is never empty.
std::string file_system_name(uint32_t type) {
    switch (type) {
        case 0xEF53: return "ext4";
        case 0x01021994: return "tmpfs";
        case 0x794C7630: return "overlay";
        case 0x58465342: return "xfs";
        case 0x9123683E: return "btrfs";
        default: {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%x", unsigned(type));
            return hex;
        }
    }
}

}  // namespace

void GlobalMemoryStatus(LPMEMORYSTATUS status) {
    if (!status) return;
    // Starts zeroed, so if the call fails the memory counts and the load are reported as 0.
    struct sysinfo info {};
    sysinfo(&info);
    // The kernel counts memory in units of mem_unit bytes; 0 is taken as 1.
    const uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    const uint64_t total = info.totalram * unit;
    const uint64_t free_bytes = info.freeram * unit;
    *status = {};
    status->dwLength = sizeof(MEMORYSTATUS);
    // Uses the uncapped counts, so the load stays right above 4 GiB: 8 GiB with 2 GiB free gives
    // 75.
    status->dwMemoryLoad = total ? DWORD((total - free_bytes) * 100 / total) : 0;
    status->dwTotalPhys = capped(total);
    status->dwAvailPhys = capped(free_bytes);
    status->dwTotalPageFile = capped(info.totalswap * unit);
    status->dwAvailPageFile = capped(info.freeswap * unit);
    status->dwTotalVirtual = 0x7FFE0000;
    status->dwAvailVirtual = 0x7FFE0000;
}

DWORD GetLogicalDrives() {
    // Room for 26 entries of four bytes ("C:\" and its terminator) and the final terminator.
    char list[26 * 4 + 1] = {};
    const DWORD n = GetLogicalDriveStringsA(sizeof list, list);
    DWORD mask = 0;
    // Each step of 4 lands on a drive letter; 'C' sets bit 2. The second bound keeps the index
    // inside the list whatever count came back.
    for (DWORD i = 0; i < n && i < sizeof list; i += 4) {
        if (list[i] >= 'A' && list[i] <= 'Z') mask |= DWORD(1) << (list[i] - 'A');
    }
    return mask;
}

DWORD GetQueueStatus(UINT) { return 0; }
HWND GetClipboardOwner() { return nullptr; }
HWND GetActiveWindow() { return nullptr; }

BOOL GetVolumeInformationA(LPCSTR root, LPSTR volume_name, DWORD volume_name_size,
                           LPDWORD serial_number, LPDWORD max_component_length,
                           LPDWORD file_system_flags, LPSTR file_system_name_out,
                           DWORD file_system_name_size) {
    std::string host;
    if (!drive_folder(root, host)) return FALSE;
    struct statfs fs {};
    if (statfs(host.c_str(), &fs) != 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    const std::string label = std::string("DRIVE_") + char(std::toupper(root && *root ? root[0] : 'C'));
    if (!copy_name(label, volume_name, volume_name_size)) return FALSE;
    if (!copy_name(file_system_name(static_cast<uint32_t>(fs.f_type)), file_system_name_out,
                   file_system_name_size)) {
        return FALSE;
    }
    // The numeric outputs are written only after both names fitted. The serial number is the first
    // four bytes of the file system id.
    DWORD serial = 0;
    std::memcpy(&serial, &fs.f_fsid, sizeof serial);
    if (serial_number) *serial_number = serial;
    if (max_component_length) *max_component_length = DWORD(fs.f_namelen);
    if (file_system_flags) *file_system_flags = DWORD(fs.f_flags);
    return TRUE;
}

BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectors_per_cluster, LPDWORD bytes_per_sector,
                       LPDWORD free_clusters, LPDWORD total_clusters) {
    std::string host;
    if (!drive_folder(root, host)) return FALSE;
    struct statvfs fs {};
    if (statvfs(host.c_str(), &fs) != 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // statvfs counts blocks in f_frsize units; f_bsize stands in when that is 0.
    const uint64_t block = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    // A 4096-byte block is reported as 8 sectors of 512 bytes, and a block below 512 as one sector
    // of its own size, so the product gives the block size.
    if (sectors_per_cluster) *sectors_per_cluster = capped(block / 512 ? block / 512 : 1);
    if (bytes_per_sector) *bytes_per_sector = block >= 512 ? 512 : DWORD(block);
    if (free_clusters) *free_clusters = capped(fs.f_bavail);
    if (total_clusters) *total_clusters = capped(fs.f_blocks);
    return TRUE;
}
