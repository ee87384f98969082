// libFuzzer target on a registry hive's text: the reader takes any input within its bounds, and a
// hive it takes is written either as a text that reads back to the same tree and the same text, or
// not at all (when the text would pass the hive's cap).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/registry_store.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

// The depth of the deepest key of a tree, walked without recursion.
size_t depth_of(const win32::detail::RegKey& root) {
    struct Visit {
        const win32::detail::RegKey* key;
        size_t depth;
    };
    size_t deepest = 0;
    std::vector<Visit> stack{{&root, 0}};
    while (!stack.empty()) {
        const Visit visit = stack.back();
        stack.pop_back();
        deepest = visit.depth > deepest ? visit.depth : deepest;
        for (const auto& sub : visit.key->sub_keys) stack.push_back({&sub, visit.depth + 1});
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using win32::detail::Hive;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const Hive hive : {Hive::LocalMachine, Hive::CurrentUser}) {
        win32::detail::RegKey root;
        if (!win32::detail::parse_hive(hive, text, root)) continue;
        require(depth_of(root) <= win32::detail::kMaxKeyDepth);
        const std::optional<std::string> written = win32::detail::format_hive(hive, root);
        if (!written) continue;
        require(written->size() <= win32::detail::kMaxHiveBytes);
        win32::detail::RegKey back;
        require(win32::detail::parse_hive(hive, *written, back));
        require(win32::detail::format_hive(hive, back) == written);
    }
    return 0;
}
