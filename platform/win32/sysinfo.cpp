/*
 * Answers system queries from the host, the folders of the emulated root and the kernel's random
 * bytes. The one value kept between calls is the processor count override, an atomic so that it
 * can be set while other threads read it. The cursor position and the UUIDs draw on the same
 * random source and fail when it does.
 */
#include "platform/win32/sysinfo.h"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/internal.h"
#include "platform/win32/machine.h"

extern char** environ;

namespace win32 {

namespace {
std::atomic<DWORD> g_processor_count{0};

// Fills the buffer from the kernel's generator; false only when it cannot deliver.
bool fresh_bytes(void* out, size_t n) {
    uint8_t* p = static_cast<uint8_t*>(out);
    while (n > 0) {
        // getrandom may deliver fewer bytes than asked, so the loop goes on from where it stopped
        // until the buffer is full.
        const ssize_t got = getrandom(p, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}
}  // namespace

void set_processor_count(DWORD count) { g_processor_count = count; }

}  // namespace win32

void GetSystemInfo(LPSYSTEM_INFO info) {
    if (!info) return;
    *info = SYSTEM_INFO{};
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    const int64_t page = sysconf(_SC_PAGESIZE);
    info->dwPageSize = page > 0 ? DWORD(page) : 4096;
    info->dwAllocationGranularity = 65536;
    DWORD count = win32::g_processor_count;
    if (count == 0) {
        const int64_t online = sysconf(_SC_NPROCESSORS_ONLN);
        count = online > 0 ? DWORD(online) : 1;
    }
    info->dwNumberOfProcessors = count;
    // One bit per processor: 4 gives 0xF. From 64 up the mask is set whole, because shifting a
    // 64-bit value by 64 or more is undefined.
    info->dwActiveProcessorMask = count >= 64 ? ~DWORD_PTR(0) : (DWORD_PTR(1) << count) - 1;
}

DWORD GetLogicalDriveStringsA(DWORD size, LPSTR buffer) {
    // A drive is a one-letter folder of the root; C: is always there.
    bool present[26] = {};
    present['c' - 'a'] = true;
    if (DIR* dir = opendir(win32::agent_root().c_str())) {
        while (const dirent* e = readdir(dir)) {
            // The range test drops "." and capitals: an entry "d" adds D:, an entry "D" does not.
            if (std::strlen(e->d_name) == 1 && e->d_name[0] >= 'a' && e->d_name[0] <= 'z')
                present[e->d_name[0] - 'a'] = true;
        }
        closedir(dir);
    }
    std::string list;
    for (int i = 0; i < 26; ++i) {
        if (!present[i]) continue;
        list += char('A' + i);
        list += ":\\";
        list += '\0';
    }
    return win32::detail::copy_text_out<char>(list, buffer, size);
}

LPSTR GetEnvironmentStringsA() {
    // Starts at 1 for the zero that ends the block: "A=1" and "B=2" need 4 + 4 + 1 = 9 bytes. The
    // environment must not change between the two loops, as the second fills what the first
    // measured.
    size_t total = 1;
    for (char** e = environ; e && *e; ++e) total += std::strlen(*e) + 1;
    char* block = new (std::nothrow) char[total];
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    char* at = block;
    for (char** e = environ; e && *e; ++e) {
        const size_t n = std::strlen(*e) + 1;
        std::memcpy(at, *e, n);
        at += n;
    }
    *at = '\0';
    return block;
}

BOOL FreeEnvironmentStringsA(LPSTR block) {
    // Pairs with the new[] in GetEnvironmentStringsA. Null is accepted, since delete[] ignores it.
    delete[] block;
    return TRUE;
}

BOOL GetCursorPos(LPPOINT point) {
    if (!point) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint16_t xy[2];
    if (!win32::fresh_bytes(xy, sizeof xy)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The remainders keep the point within 0 to 1919 and 0 to 1079.
    point->x = LONG(xy[0] % 1920);
    point->y = LONG(xy[1] % 1080);
    return TRUE;
}

RPC_STATUS UuidCreate(UUID* uuid) {
    uint8_t b[16];
    if (!uuid || !win32::fresh_bytes(b, sizeof b)) return RPC_S_UUID_NO_ADDRESS;
    b[6] = uint8_t((b[6] & 0x0f) | 0x40);  // version 4
    b[8] = uint8_t((b[8] & 0x3f) | 0x80);  // variant 1
    // Joined from the high byte down, so the result does not depend on the host's byte order and
    // the version digit becomes the top digit of Data3.
    uuid->Data1 = DWORD(b[0]) << 24 | DWORD(b[1]) << 16 | DWORD(b[2]) << 8 | b[3];
    uuid->Data2 = WORD(b[4] << 8 | b[5]);
    uuid->Data3 = WORD(b[6] << 8 | b[7]);
    std::memcpy(uuid->Data4, b + 8, 8);
    return RPC_S_OK;
}
