// Gathering the random pool's value from the machine: six sources, each digested with SHA-1 from a
// shared 4096-byte work buffer (zeroed once at the start), then X = SHA-1 of the six digests. The
// buffer is not cleared between sources, so what one source leaves behind is mixed into the next
// digests as well.
#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "base/bytes.h"
#include "base/wipe.h"
#include "hostenroll/digest/random_pool.h"
#include "hostenroll/digest/sha1.h"
#include "platform/win32/host_file.h"
#include "platform/win32/sysinfo.h"
#include "platform/win32/systime.h"
#include "platform/win32/windows.h"

namespace {

constexpr size_t kWork = 4096;

// Reads the start of the file a Windows path names into buf[offset, kWork); the count read, or -1
// when it does not open or is not a regular file.
int64_t read_into(const std::string& windows_path, uint8_t* buf, size_t offset) {
    std::string host;
    if (!win32::host_path(windows_path, host)) return -1;
    size_t got = 0;
    const std::span<uint8_t> room(buf + offset, kWork - offset);
    if (win32::read_host_file_start(host, room, got) != ERROR_SUCCESS) return -1;
    return int64_t(got);
}

void counters(uint8_t* buf) {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    base::store_le64(buf, uint64_t(counter.QuadPart));
    base::store_le32(buf + 8, GetTickCount());
    base::store_le32(buf + 12, GetTickCount());
}

void machine_names(uint8_t* buf) {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    GetComputerNameA(name, &size);
    std::memcpy(buf, name, 16);
    GetLogicalDriveStringsA(256, reinterpret_cast<char*>(buf + 16));
}

void initialisation_files(uint8_t* buf) {
    size_t end = 0;
    const char* files[] = {"%windir%/system.ini", "%windir%/win.ini"};
    for (size_t k = 0; k < 2; ++k) {
        char path[MAX_PATH] = {};
        const DWORD n = ExpandEnvironmentStringsA(files[k], path, sizeof path);
        if (n == 0 || n > sizeof path) continue;
        const size_t offset = std::min(end, k * (kWork / 5));
        const int64_t got = read_into(path, buf, offset);
        if (got >= 0) end = offset + size_t(got);
    }
}

void process_identity(uint8_t* buf) {
    base::store_le32(buf, uint32_t(win32::handle_number(GetCurrentProcess())));
    base::store_le32(buf + 4, GetCurrentProcessId());
}

void environment_block(uint8_t* buf) {
    char* block = GetEnvironmentStringsA();
    if (!block) return;
    size_t at = 0;
    for (const char* s = block; *s && at < kWork; s += std::strlen(s) + 1) {
        const size_t n = std::min(std::strlen(s), kWork - at);
        std::memcpy(buf + at, s, n);
        at += n;
    }
    FreeEnvironmentStringsA(block);
}

void cursor_and_uuid(uint8_t* buf) {
    POINT cursor{};
    GetCursorPos(&cursor);
    base::store_le32(buf, uint32_t(cursor.x));
    base::store_le32(buf + 4, uint32_t(cursor.y));
    UUID uuid{};
    UuidCreate(&uuid);
    base::store_le32(buf + 8, uuid.Data1);
    base::store_le16(buf + 12, uuid.Data2);
    base::store_le16(buf + 14, uuid.Data3);
    std::memcpy(buf + 16, uuid.Data4, 8);
}

}  // namespace

void RandomPoolGather(uint8_t x[20]) {
    uint8_t work[kWork] = {};
    uint8_t slots[6][20];
    counters(work);
    Sha1Digest(work, 1024, slots[2]);
    machine_names(work);
    Sha1Digest(work, kWork, slots[0]);
    initialisation_files(work);
    Sha1Digest(work, kWork, slots[1]);
    process_identity(work);
    Sha1Digest(work, kWork, slots[3]);
    environment_block(work);
    Sha1Digest(work, kWork, slots[4]);
    cursor_and_uuid(work);
    Sha1Digest(work, kWork, slots[5]);
    Sha1Digest(slots, sizeof slots, x);
    base::secure_wipe(work, sizeof work);
    base::secure_wipe(slots, sizeof slots);
}
