// For the benchmarks that measure the registry on a large hive: grows the machine's hive with keys of
// installed software to an exact size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/machine.h"
#include "platform/win32/registry.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/text.h"

namespace bench_support {

// UTF-16 bytes of a REG_SZ value holding `text`, with its terminator.
inline std::vector<uint8_t> sz_data(const std::string& text) {
    std::vector<uint8_t> data;
    for (char16_t c : win32::to_utf16(text)) data.insert(data.end(), {uint8_t(c), uint8_t(c >> 8)});
    data.insert(data.end(), {0, 0});
    return data;
}

// Grows the machine's hive to `bytes` with keys of installed software ("SOFTWARE\Filler
// Vendor\Product 0", "Product 1", ...), each with four values, and a last value whose text takes up
// what is left, so that the file comes out at exactly that size.
inline bool grow_machine_hive(size_t bytes) {
    using win32::detail::Hive;
    using win32::detail::RegKey;
    const DWORD rc = win32::detail::update_hive(Hive::LocalMachine, [&](RegKey& root, bool& changed) {
        bool created = false;
        RegKey& vendor = root.add_sub_key(u"SOFTWARE", created).add_sub_key(u"Filler Vendor", created);
        const std::vector<uint8_t> data = sz_data(std::string(120, 'v'));
        const char* const names[] = {"InstallPath", "DisplayName", "Publisher", "Comments"};
        size_t size = win32::detail::format_hive(Hive::LocalMachine, root).value().size();
        for (int n = 0;; ++n) {
            const std::string name = "Product " + std::to_string(n);
            // The key's lines: its path in brackets, its values, a blank line.
            size_t key_size = std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Filler Vendor\\]\n\n").size() +
                              name.size();
            for (const char* value : names)
                key_size += win32::detail::format_value({win32::to_utf16(value), REG_SZ, data}).size() + 1;
            if (size + key_size + 4096 > bytes) break;
            RegKey& product = vendor.add_sub_key(win32::to_utf16(name), created);
            for (const char* value : names) product.set_value(win32::to_utf16(value), REG_SZ, data);
            size += key_size;
        }
        RegKey& last = vendor.add_sub_key(u"Zz Last", created);
        last.set_value(u"Padding", REG_SZ, sz_data(""));
        const std::optional<std::string> text = win32::detail::format_hive(Hive::LocalMachine, root, bytes);
        if (!text) return DWORD(ERROR_INVALID_DATA);
        const size_t now = text->size();
        last.set_value(u"Padding", REG_SZ, sz_data(std::string(bytes - now, 'p')));
        changed = true;
        return DWORD(ERROR_SUCCESS);
    });
    std::error_code ec;
    return rc == ERROR_SUCCESS &&
           std::filesystem::file_size(win32::agent_root() + "/registry/HKLM.reg", ec) == bytes;
}

}  // namespace bench_support
