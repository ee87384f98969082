#include "platform/win32/profile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/host_file.h"
#include "platform/win32/internal.h"
#include "platform/win32/machine.h"
#include "platform/win32/text.h"

using win32::detail::ProfileSection;

namespace {

std::string_view trim_blanks(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::vector<ProfileSection> win32::detail::parse_profile(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<ProfileSection> sections;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        line = trim_blanks(line);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            line.remove_prefix(1);
            sections.push_back({std::string(trim_blanks(line.substr(0, line.find(']')))), {}});
            continue;
        }
        if (sections.empty()) continue;
        size_t eq = line.find('=');
        std::string entry(line);
        if (eq != std::string_view::npos) {
            entry.assign(trim_blanks(line.substr(0, eq)));
            entry += '=';
            entry += trim_blanks(line.substr(eq + 1));
        }
        sections.back().entries.push_back(std::move(entry));
    }
    return sections;
}

namespace {

// A profile file read and indexed: its sections, and the first section of each name (folded).
struct ProfileFile {
    std::vector<ProfileSection> sections;
    std::unordered_map<std::u16string, size_t> first_of_name;

    const ProfileSection* find(std::string_view name) const {
        auto it = first_of_name.find(folded(name));
        return it == first_of_name.end() ? nullptr : &sections[it->second];
    }
    static std::u16string folded(std::string_view name) {
        std::u16string key = win32::to_utf16(name);
        for (char16_t& c : key) c = win32::fold_case(c);
        return key;
    }
};

// Profile files are read whole, and never more than this.
constexpr size_t kMaxProfileBytes = 32u << 20;

// The file last read, kept while it stays the same version, so that a program asking for its
// sections one by one reads and indexes it once.
win32::KeptFile<ProfileFile> g_kept;

// A profile file is ANSI text: a zero byte or a UTF-16 byte-order mark says it is something else.
bool is_ansi_text(std::string_view text) {
    if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF") return false;
    return text.find('\0') == std::string_view::npos;
}

// Reads the sections of a profile file; null with the last error set when it cannot be read.
std::shared_ptr<const ProfileFile> load_profile(LPCSTR file) {
    if (!file || !*file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string name(file);
    if (name.find_first_of("\\/") == std::string::npos && !(name.size() >= 2 && name[1] == ':')) {
        name = std::string(win32::kWindowsDirectory) + "\\" + name;
    }
    std::string host;
    if (!win32::host_path(name, host)) return nullptr;
    std::shared_ptr<const ProfileFile> profile;
    const DWORD error = g_kept.get(
        host, kMaxProfileBytes, win32::Links::follow,
        [](std::string_view text, std::shared_ptr<const ProfileFile>& made) -> DWORD {
            if (!is_ansi_text(text)) return ERROR_INVALID_DATA;
            auto parsed = std::make_shared<ProfileFile>();
            parsed->sections = win32::detail::parse_profile(text);
            for (size_t i = 0; i < parsed->sections.size(); ++i)
                parsed->first_of_name.emplace(ProfileFile::folded(parsed->sections[i].name), i);
            made = std::move(parsed);
            return ERROR_SUCCESS;
        },
        profile);
    if (error != ERROR_SUCCESS) SetLastError(error);
    return profile;
}

// Copies a list of texts into the caller's buffer by the double-zero convention above.
DWORD copy_list_out(const std::vector<std::string_view>& items, LPSTR buffer, DWORD size) {
    if (!buffer || size == 0) return 0;
    size_t total = 1;  // the final zero
    for (std::string_view item : items) total += item.size() + 1;
    if (total == 1) {
        buffer[0] = 0;
        if (size >= 2) buffer[1] = 0;
        return 0;
    }
    if (size < 2 && total > size) {
        buffer[0] = 0;
        return 0;
    }
    // Room for the list, or for size - 2 characters of it and two zeros.
    const size_t room = total <= size ? total - 1 : size - 2;
    size_t at = 0;
    for (std::string_view item : items) {
        if (at >= room) break;
        const size_t n = std::min(item.size(), room - at);
        std::memcpy(buffer + at, item.data(), n);
        at += n;
        if (at < room) buffer[at++] = 0;
    }
    buffer[room] = 0;
    if (total > size) {
        buffer[size - 1] = 0;
        return size - 2;
    }
    return DWORD(total - 1);
}

}  // namespace

DWORD GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR file) {
    std::vector<std::string_view> names;
    const std::shared_ptr<const ProfileFile> profile = load_profile(file);
    if (profile) {
        SetLastError(ERROR_SUCCESS);
        for (const ProfileSection& s : profile->sections)
            if (!s.name.empty()) names.push_back(s.name);
    }
    return copy_list_out(names, buffer, size);
}

DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR file) {
    std::vector<std::string_view> entries;
    std::shared_ptr<const ProfileFile> profile;
    if (!section) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } else if ((profile = load_profile(file))) {
        SetLastError(ERROR_SUCCESS);
        if (const ProfileSection* s = profile->find(section)) entries.assign(s->entries.begin(), s->entries.end());
    }
    return copy_list_out(entries, buffer, size);
}
