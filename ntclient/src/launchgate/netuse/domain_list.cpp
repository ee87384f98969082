// The sources of the domain list, in order:
//  1. the workstation's domain (LAN group) from NetApi32's NetWkstaGetInfo, asked up to 20 times a
//     second apart; without NetApi32, the cached primary domain of win.ini;
//  2. the computer name, unless the agent's QVNETWORK settings name a server (in a normal start);
//  3. the trusted domains from NetApi32's NetEnumerateTrustedDomains; without NetApi32, the
//     containers the first network provider shows.
// NetApi32.dll is loaded from the system directory only.
#include "ntclient/src/launchgate/netuse/domain_list.h"

#include <memory>

#include "ntclient/src/clntsrc/qvtrace.h"
#include "ntclient/src/clntsrc/text_convert.h"
#include "platform/win32/library.h"
#include "platform/win32/machine.h"
#include "platform/win32/netapi.h"
#include "platform/win32/network.h"
#include "platform/win32/registry.h"
#include "platform/win32/systime.h"
#include "platform/win32/text.h"
#include "platform/win32/winuser.h"

namespace {

constexpr char16_t kNetworkSettingsKey[] = u"SOFTWARE\\Zor Zirudire\\Zor Pallister\\CurrentVersion\\Settings\\QVNETWORK";
constexpr int kWorkstationAttempts = 20;
constexpr DWORD kProfileChars = 260;
constexpr DWORD kEnumBufferBytes = 64 * 1024;
constexpr DWORD kMaxEnumBufferBytes = 16 * 1024 * 1024;
// A provider that stays busy is asked again every half second for at most a minute.
constexpr DWORD kBusyRetryMs = 500;
constexpr int kBusyRetries = 120;

// Null and empty names are skipped, and so is whatever comes once the list holds max entries,
// counting those it held on entry. Duplicates are kept.
void add_name(DomainList& list, size_t max, LPCWSTR name) {
    if (!name || !*name || list.size() >= max) return;
    // One character more than the name, because the copy stops at size - 1: for "CORP" the buffer
    // has 5 characters, 4 are copied and the string is cut back to 4.
    std::string narrow(win32::u16len(name) + 1, '\0');
    narrow.resize(size_t(WideToNarrowLowByte(name, narrow.data(), int(narrow.size()))));
    list.push_back(std::move(narrow));
}

// NetApi32 with the three queries (each null when missing).
struct NetApi {
    HMODULE module = nullptr;
    NetWkstaGetInfoFn wksta_get_info = nullptr;
    NetApiBufferFreeFn buffer_free = nullptr;
    NetEnumerateTrustedDomainsFn trusted_domains = nullptr;

    NetApi() {
        char16_t system[MAX_PATH];
        const UINT n = GetSystemDirectoryW(system, MAX_PATH);
        // A result of MAX_PATH or more is the size needed, not a length, and the buffer then holds
        // no path. The module stays null, which sends the callers to their sources without
        // NetApi32.
        if (n == 0 || n >= MAX_PATH) return;
        module = LoadLibraryW((std::u16string(system, n) + u"\\NetApi32.dll").c_str());
        if (!module) return;
        wksta_get_info = win32::proc_address<NetWkstaGetInfoFn>(module, "NetWkstaGetInfo");
        buffer_free = win32::proc_address<NetApiBufferFreeFn>(module, "NetApiBufferFree");
        trusted_domains = win32::proc_address<NetEnumerateTrustedDomainsFn>(module, "NetEnumerateTrustedDomains");
    }
    // The function pointers die with the module, so the object has to outlive each call made
    // through them and each buffer still to be released.
    ~NetApi() {
        if (module) FreeLibrary(module);
    }
    NetApi(const NetApi&) = delete;
    NetApi& operator=(const NetApi&) = delete;
};

// The win.ini fallback serves only when the functions are missing. If they are there but keep
// failing, no name is added.
void add_workstation_domain(const NetApi& net, DomainList& list, size_t max) {
    if (net.wksta_get_info && net.buffer_free) {
        for (int attempt = 1; attempt <= kWorkstationAttempts; ++attempt) {
            LPBYTE buffer = nullptr;
            const NET_API_STATUS status = net.wksta_get_info(nullptr, 100, &buffer);
            if (status == NERR_Success) {
                // The name lies inside the buffer the call allocated, so it is copied into the
                // list before the buffer is freed.
                add_name(list, max, reinterpret_cast<WKSTA_INFO_100*>(buffer)->wki100_langroup);
                net.buffer_free(buffer);
                return;
            }
            // Each failed attempt is followed by this pause, the last one included, so a query
            // that never succeeds holds the caller for at least 20 seconds.
            Sleep(1000);
            if (attempt == kWorkstationAttempts) QV_TRACE_DETAIL("NetWkstaGetInfo failed (%d)", int(status));
        }
        return;
    }
    char16_t cached[kProfileChars] = {};
    GetProfileStringW(u"Winlogon", u"CachePrimaryDomain", u"", cached, kProfileChars);
    add_name(list, max, cached);
}

// Only whether the value can be read counts; its content is not looked at.
bool server_configured() {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kNetworkSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    char16_t value[MAX_PATH] = {};
    DWORD size = sizeof value;
    const bool read = RegQueryValueExW(key, u"Server", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) ==
                      ERROR_SUCCESS;
    RegCloseKey(key);
    return read;
}

// The containers of the first network provider. False on any enumeration error.
bool add_network_containers(DomainList& list, size_t max) {
    HANDLE top = nullptr;
    if (WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, nullptr, &top) != NO_ERROR) return false;
    auto first = std::make_unique<uint8_t[]>(kEnumBufferBytes);
    // A count of 1 asks for a single entry, the first provider.
    DWORD count = 1, size = kEnumBufferBytes;
    const DWORD got = WNetEnumResourceW(top, &count, first.get(), &size);
    WNetCloseEnum(top);
    if (got != NO_ERROR || count < 1) return false;
    // The strings of this entry lie in the same buffer, so `first` has to stay alive until the
    // containers have been opened with it.
    auto* provider = reinterpret_cast<NETRESOURCEW*>(first.get());

    HANDLE containers = nullptr;
    DWORD opened;
    for (int retry = 0;
         (opened = WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, 0, provider, &containers)) == ERROR_BUSY &&
         retry < kBusyRetries;
         ++retry)
        Sleep(kBusyRetryMs);
    // This also catches a provider still busy after the last retry: 120 pauses of 500 ms make the
    // minute.
    if (opened != NO_ERROR) return false;
    DWORD buffer_size = kEnumBufferBytes;
    auto buffer = std::make_unique<uint8_t[]>(buffer_size);
    bool ok = true;
    for (;;) {
        // 0xFFFFFFFF asks for as many entries as fit. Both values are overwritten by the call and
        // must be set afresh each time round.
        DWORD entries = 0xFFFFFFFFu, bytes = buffer_size;
        const DWORD rc = WNetEnumResourceW(containers, &entries, buffer.get(), &bytes);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        // More data means that not even one entry fitted. The buffer doubles from 64 KB up to 16
        // MB, eight times at most; if that is still too small, the enumeration counts as failed.
        if (rc == ERROR_MORE_DATA && buffer_size < kMaxEnumBufferBytes) {
            buffer_size *= 2;
            buffer = std::make_unique<uint8_t[]>(buffer_size);
            continue;
        }
        if (rc != NO_ERROR) {
            ok = false;
            break;
        }
        const auto* resources = reinterpret_cast<const NETRESOURCEW*>(buffer.get());
        for (DWORD i = 0; i < entries; ++i) add_name(list, max, resources[i].lpRemoteName);
    }
    WNetCloseEnum(containers);
    return ok;
}

bool equal_text(std::string_view a, std::string_view b) { return win32::equal_ignore_case(a, b); }

}  // namespace

// The order of the sources matters, because the search takes the first entry that matches and a
// full list drops later names.
int GetDomains(DomainList& list, size_t max) {
    QV_TRACE_ENTER("Entering GetDomains");
    NetApi net;
    add_workstation_domain(net, list, max);

    // A value above 0 here means Windows was started in safe mode, where the computer name is
    // added even if a server is set.
    if (!server_configured() || GetSystemMetrics(SM_CLEANBOOT) > 0) {
        char16_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
        DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
        if (GetComputerNameW(computer, &size)) add_name(list, max, computer);
    }

    QV_TRACE_DETAIL("Getting Domains from network");
    if (net.wksta_get_info && net.buffer_free && net.trusted_domains) {
        LPWSTR names = nullptr;
        const NET_API_STATUS status = net.trusted_domains(nullptr, &names);
        if (status == NERR_Success && names) {
            // The names follow one another, each with its own terminator, and an empty one ends
            // the block: "A\0B\0\0" gives A and B.
            for (LPWSTR name = names; *name; name += win32::u16len(name) + 1) add_name(list, max, name);
            net.buffer_free(names);
        } else {
            // A failed query for the trusted domains is only traced; the result is still 1 and the
            // names found so far remain.
            QV_TRACE_DETAIL("NetEnumerateTrustedDomains failed (%d)", int(status));
        }
    } else if (!add_network_containers(list, max)) {
        QV_TRACE_EXIT("Finished with GetDomains");
        return 0;
    }
    QV_TRACE_EXIT("Finished with GetDomains");
    return 1;
}

int FindDomainIndex(const DomainList& list, std::string_view domain) {
    int found = -1;
    for (size_t i = 0; i < list.size() && found < 0; ++i) {
        const std::string& entry = list[i];
        QV_TRACE_DETAIL("Domain is %s", entry.c_str());
        // "corp.example.com" matches the entry "CORP": the character at index 4 is a dot and the
        // four before it are equal. Requiring the dot keeps "corporate" from matching "CORP".
        if (equal_text(entry, domain) ||
            (domain.size() > entry.size() && domain[entry.size()] == '.' && equal_text(domain.substr(0, entry.size()), entry)))
            found = int(i);
    }
    if (found < 0 && domain.find('.') != std::string_view::npos) {
        std::string joined;
        // "east.corp.test" becomes "east-corp-test". Empty labels are left out, so "a..b" gives
        // "a-b"; start moves past each dot and the loop ends once it is beyond the end of the
        // text.
        for (size_t start = 0; start <= domain.size();) {
            size_t dot = domain.find('.', start);
            if (dot == std::string_view::npos) dot = domain.size();
            if (dot > start) joined.append(joined.empty() ? "" : "-").append(domain.substr(start, dot - start));
            start = dot + 1;
        }
        for (size_t i = 0; i < list.size() && found < 0; ++i)
            if (equal_text(list[i], joined)) found = int(i);
    }
    QV_TRACE_DETAIL("Get domain indes %d from list", found);
    return found;
}
