/*
 * Answers the network enumeration calls out of network.ini. Opening reads the settings, builds the
 * whole list of entries and puts it behind a handle; enumerating copies the next entries into the
 * caller's buffer and moves a cursor on; closing removes the handle. The list is a snapshot, so a
 * later change of the file does not reach an open enumeration. The count of busy answers is shared
 * by all enumerations of the process.
 */
#include "platform/win32/network.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "platform/win32/ini_file.h"
#include "platform/win32/internal.h"
#include "platform/win32/machine.h"
#include "platform/win32/text.h"

namespace {

// A missing key counts as available; so does a value other than "no", "false" (in either case) or
// "0".
bool says_no(const win32::IniFile& ini, std::string_view section) {
    auto v = ini.get(section, "Available");
    return v && (win32::equal_ignore_case(*v, std::string_view("no")) || *v == "0" ||
                 win32::equal_ignore_case(*v, std::string_view("false")));
}

// One entry of an enumeration, with its texts.
struct Resource {
    DWORD display_type;
    std::u16string remote;
    std::u16string provider;
};

// The entries are complete before the handle exists; `next` is the index of the first entry not
// yet delivered.
struct Enumeration : win32::detail::HandleObject {
    std::vector<Resource> entries;
    size_t next = 0;
};

// The openings of a provider's list that answered ERROR_BUSY so far (in this process).
std::atomic<long long> g_busy_answers{0};

// Size with the terminating zero: "CORP" takes (4 + 1) * 2 = 10 bytes.
size_t text_bytes(const std::u16string& s) { return (s.size() + 1) * sizeof(char16_t); }

}  // namespace

namespace win32 {

NetworkSettings network_settings() {
    NetworkSettings s;
    IniFile ini;
    if (!ini.load(agent_root() + "/network/network.ini")) return s;
    // An empty value keeps the default from NetworkSettings, here and for Provider.
    if (auto v = ini.get("Workstation", "LanGroup"); v && !v->empty()) s.lan_group = *v;
    s.workstation_available = !says_no(ini, "Workstation");
    s.trusted_domains = ini.get_list("Trusted domains", "Names");
    s.trusts_available = !says_no(ini, "Trusted domains");
    if (auto v = ini.get("Network", "Provider"); v && !v->empty()) s.provider = *v;
    s.containers = ini.get_list("Network", "Containers");
    s.busy = ini.get_number("Network", "Busy", 0);
    s.network_available = !says_no(ini, "Network");
    return s;
}

}  // namespace win32

DWORD WNetOpenEnumW(DWORD scope, DWORD, DWORD, LPNETRESOURCEW resource, LPHANDLE enumeration) {
    if (!enumeration) return ERROR_INVALID_PARAMETER;
    *enumeration = nullptr;
    if (scope != RESOURCE_GLOBALNET) return ERROR_NOT_SUPPORTED;
    const win32::NetworkSettings net = win32::network_settings();
    if (!net.network_available) return ERROR_NO_NETWORK;
    const std::u16string provider = win32::to_utf16(net.provider);
    auto list = std::make_shared<Enumeration>();
    // A resource that matches neither branch leaves the list empty: the open succeeds and the
    // first WNetEnumResourceW answers ERROR_NO_MORE_ITEMS.
    if (!resource) {
        // The provider's name fills both texts, so a caller can pass the returned record back as
        // `resource` and match the branch below.
        list->entries.push_back({RESOURCEDISPLAYTYPE_NETWORK, provider, provider});
    } else if (resource->dwDisplayType == RESOURCEDISPLAYTYPE_NETWORK && resource->lpProvider &&
               win32::view(resource->lpProvider) == provider) {
        // fetch_add gives the count before this opening: with Busy = 2 the first two openings see
        // 0 and 1 and are refused, the third sees 2 and goes on.
        if (g_busy_answers.fetch_add(1) < net.busy) return ERROR_BUSY;
        for (const std::string& c : net.containers)
            list->entries.push_back({RESOURCEDISPLAYTYPE_DOMAIN, win32::to_utf16(c), provider});
    }
    *enumeration = win32::make_handle(win32::detail::add_handle(list));
    return NO_ERROR;
}

DWORD WNetEnumResourceW(HANDLE enumeration, LPDWORD count, LPVOID buffer, LPDWORD buffer_size) {
    auto list = win32::detail::find_as<Enumeration>(win32::handle_number(enumeration));
    if (!list) return ERROR_INVALID_HANDLE;
    if (!count || !buffer_size || (!buffer && *buffer_size)) return ERROR_INVALID_PARAMETER;
    if (list->next >= list->entries.size()) {
        *count = 0;
        return ERROR_NO_MORE_ITEMS;
    }
    // Records from the front of the buffer, texts from its back.
    const size_t size = *buffer_size & ~size_t(1);  // texts stay on 2-byte boundaries
    size_t records = 0, texts = 0;
    DWORD filled = 0;
    while (filled < *count && list->next + filled < list->entries.size()) {
        const Resource& r = list->entries[list->next + filled];
        const size_t need = sizeof(NETRESOURCEW) + text_bytes(r.remote) + text_bytes(r.provider);
        // An entry goes in whole or not at all. With 8-byte pointers, CORP under the default
        // provider needs 48 + 10 + 52 = 110 bytes, so a buffer of 200 holds one such entry.
        if (records + texts + need > size) break;
        auto* base = static_cast<uint8_t*>(buffer);
        auto place = [&](const std::u16string& s) {
            texts += text_bytes(s);
            auto* at = reinterpret_cast<char16_t*>(base + size - texts);
            std::memcpy(at, s.c_str(), text_bytes(s));
            return at;
        };
        NETRESOURCEW rec{};
        rec.dwScope = RESOURCE_GLOBALNET;
        rec.dwType = RESOURCETYPE_ANY;
        rec.dwDisplayType = r.display_type;
        rec.dwUsage = RESOURCEUSAGE_CONTAINER;
        rec.lpRemoteName = place(r.remote);
        rec.lpProvider = place(r.provider);
        // Copied as bytes, so the caller's buffer needs no particular alignment.
        std::memcpy(base + records, &rec, sizeof rec);
        records += sizeof rec;
        ++filled;
    }
    // The cursor stays where it is, so a retry with a larger buffer gets the same entry.
    if (filled == 0) {
        const Resource& r = list->entries[list->next];
        *buffer_size = DWORD(sizeof(NETRESOURCEW) + text_bytes(r.remote) + text_bytes(r.provider));
        return ERROR_MORE_DATA;
    }
    list->next += filled;
    *count = filled;
    return NO_ERROR;
}

DWORD WNetCloseEnum(HANDLE enumeration) {
    auto list = win32::detail::find_as<Enumeration>(win32::handle_number(enumeration));
    if (!list) return ERROR_INVALID_HANDLE;
    win32::detail::remove_handle(win32::handle_number(enumeration));
    return NO_ERROR;
}
