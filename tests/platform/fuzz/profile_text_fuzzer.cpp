// libFuzzer target on a profile file's text: the reader takes any input, and what it gives is lines
// of the text without their blanks: no section name or entry holds a line end or starts or ends with
// a blank, and together they hold no more characters than the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/win32/profile.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

void require_a_trimmed_line(std::string_view s) {
    require(s.find('\n') == std::string_view::npos);
    require(s.empty() || (!is_blank(s.front()) && !is_blank(s.back())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t characters = 0;
    for (const auto& section : win32::detail::parse_profile(text)) {
        require_a_trimmed_line(section.name);
        characters += section.name.size();
        for (const auto& entry : section.entries) {
            require_a_trimmed_line(entry);
            require(!entry.empty() && entry.front() != ';' && entry.front() != '[');
            characters += entry.size();
        }
    }
    require(characters <= size);
    return 0;
}
