/*
 * Turns settings text into two flat lists, one of section headers and one of entries, which the
 * lookups scan from the front. load returns before parse when the file cannot be read, so the old
 * contents stay; parse clears both lists first, so a second parse replaces and never merges.
 * get_number and get_list both go through get, so when a name occurs twice in a section they use
 * the first entry.
 */
#include "platform/win32/ini_file.h"

#include <cstdlib>

#include "platform/win32/errors.h"
#include "platform/win32/host_file.h"
#include "platform/win32/text.h"

namespace win32 {

namespace {

constexpr size_t kMaxFileSize = 1 << 20;

// '\r' is dropped at the end only, which makes files with CRLF line ends read like those with LF.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

bool IniFile::load(const std::string& host_path) {
    std::string text;
    if (read_host_file(host_path, kMaxFileSize, text) != ERROR_SUCCESS) return false;
    parse(text);
    return true;
}

void IniFile::parse(std::string_view text) {
    entries_.clear();
    sections_.clear();
    std::string section;
    while (!text.empty()) {
        size_t eol = text.find('\n');
        std::string_view line = trim(text.substr(0, eol));
        // A last line without '\n' has eol == npos: substr(0, npos) above took all of it, and the
        // empty view ends the loop.
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            size_t close = line.find(']');
            // For "[ab]" close is 3, so two characters from index 1 are taken. Without a ']' the
            // rest of the line is the name; text after a ']' is ignored.
            section = std::string(trim(line.substr(1, close == std::string_view::npos ? line.npos : close - 1)));
            // Recorded apart from the entries so that has_section also finds a section with no
            // values.
            sections_.push_back(section);
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // Only the first '=' splits: "a = b = c" gives the name "a" and the value "b = c". Entries
        // before any header get the empty section name.
        entries_.push_back({section, std::string(trim(line.substr(0, eq))), std::string(trim(line.substr(eq + 1)))});
    }
}

std::optional<std::string> IniFile::get(std::string_view section, std::string_view name) const {
    for (const Entry& e : entries_) {
        if (equal_ignore_case(e.section, section) && equal_ignore_case(e.name, name)) return e.value;
    }
    return std::nullopt;
}

long long IniFile::get_number(std::string_view section, std::string_view name, long long fallback) const {
    auto v = get(section, name);
    if (!v || v->empty()) return fallback;
    char* end = nullptr;
    long long n = std::strtoll(v->c_str(), &end, 0);
    // The number must reach the end of the text: "12" gives 12, "12x" stops at the x and gives the
    // fallback.
    return end && *end == '\0' ? n : fallback;
}

std::vector<std::string> IniFile::get_list(std::string_view section, std::string_view name) const {
    std::vector<std::string> out;
    const std::string value = get(section, name).value_or("");
    std::string_view rest(value);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view item = trim(rest.substr(0, comma));
        if (!item.empty()) out.emplace_back(item);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return out;
}

bool IniFile::has_section(std::string_view section) const {
    for (const std::string& s : sections_) {
        if (equal_ignore_case(s, section)) return true;
    }
    return false;
}

std::vector<std::string> IniFile::names(std::string_view section) const {
    std::vector<std::string> out;
    for (const Entry& e : entries_) {
        if (equal_ignore_case(e.section, section)) out.push_back(e.name);
    }
    return out;
}

}  // namespace win32
