// Stand-in of the system library NetApi32.dll: the workstation and trusted-domain queries that
// programs load at run time, answered from the emulated network (platform/win32/network.h).
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/machine.h"
#include "platform/win32/netapi.h"
#include "platform/win32/network.h"
#include "platform/win32/text.h"

namespace {

// One block that NetApiBufferFree releases: `head` bytes of record, then the texts.
LPBYTE allocate(size_t head, size_t text_units) {
    // The memory comes zeroed from calloc, and one block holds record and texts, so a single free
    // releases everything. A null result is left for the caller to check.
    return static_cast<LPBYTE>(std::calloc(1, head + text_units * sizeof(char16_t)));
}

}  // namespace

extern "C" NET_API_STATUS NetWkstaGetInfo(LPWSTR server, DWORD level, LPBYTE* buffer) {
    if (!buffer) return ERROR_INVALID_PARAMETER;
    *buffer = nullptr;
    // A null or empty server name means the local machine.
    if (server && *server) return ERROR_BAD_NETPATH;  // only this machine answers
    if (level != 100) return NERR_InvalidLevel;
    const win32::NetworkSettings net = win32::network_settings();
    if (!net.workstation_available) return NERR_WkstaNotStarted;
    const std::u16string computer = win32::to_utf16(win32::computer_name());
    const std::u16string group = win32::to_utf16(net.lan_group);
    // The 2 extra units are the terminating zeros of the two texts. For "PC1" and "WORKGROUP" that
    // makes 3 + 9 + 2 = 14 units behind the record.
    LPBYTE block = allocate(sizeof(WKSTA_INFO_100), computer.size() + group.size() + 2);
    if (!block) return ERROR_NOT_ENOUGH_MEMORY;
    auto* info = reinterpret_cast<WKSTA_INFO_100*>(block);
    auto* texts = reinterpret_cast<char16_t*>(block + sizeof(WKSTA_INFO_100));
    info->wki100_platform_id = PLATFORM_ID_NT;
    info->wki100_computername = texts;
    std::memcpy(texts, computer.c_str(), (computer.size() + 1) * sizeof(char16_t));
    // The group text starts just past the zero of the computer name, at unit 4 for "PC1". Both
    // pointers in the record point into this same block, so they are valid only until it is freed.
    info->wki100_langroup = texts + computer.size() + 1;
    std::memcpy(info->wki100_langroup, group.c_str(), (group.size() + 1) * sizeof(char16_t));
    info->wki100_ver_major = 5;
    info->wki100_ver_minor = 1;
    *buffer = block;
    return NERR_Success;
}

// The result is one block of zero-terminated names closed by an extra zero, which the caller
// releases with NetApiBufferFree. On failure past the null check the output pointer stays null.
extern "C" NET_API_STATUS NetEnumerateTrustedDomains(LPWSTR server, LPWSTR* domain_names) {
    if (!domain_names) return ERROR_INVALID_PARAMETER;
    *domain_names = nullptr;
    if (server && *server) return ERROR_BAD_NETPATH;
    const win32::NetworkSettings net = win32::network_settings();
    if (!net.trusts_available) return NERR_DCNotFound;
    std::u16string list;
    for (const std::string& name : net.trusted_domains) {
        list += win32::to_utf16(name);
        list += u'\0';
    }
    // This zero ends the list: "A" and "BC" become A 0 B C 0 0, six units. With no trusted domains
    // the list is this single zero, so the block is never empty.
    list += u'\0';
    LPBYTE block = allocate(0, list.size());
    if (!block) return ERROR_NOT_ENOUGH_MEMORY;
    // The copy takes its length from list.size(), because the zeros between the names would end a
    // string copy early.
    std::memcpy(block, list.data(), list.size() * sizeof(char16_t));
    *domain_names = reinterpret_cast<LPWSTR>(block);
    return NERR_Success;
}

// Works for the blocks of both queries, since each comes from calloc. A null pointer is accepted,
// as free ignores it.
extern "C" NET_API_STATUS NetApiBufferFree(LPVOID buffer) {
    std::free(buffer);
    return NERR_Success;
}
