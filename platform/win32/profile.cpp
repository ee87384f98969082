#include "platform/win32/profile.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/internal.h"
#include "platform/win32/machine.h"
#include "platform/win32/text.h"

namespace {

struct ProfileSection {
    std::string name;
    std::vector<std::string> entries;
};

std::string_view trim_blanks(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// The sections of a profile file's text, in file order.
std::vector<ProfileSection> parse_profile(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<ProfileSection> sections;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // A zero byte would end the entry early in the caller's list: the line ends there.
        line = trim_blanks(line.substr(0, line.find('\0')));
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

// Reads the sections of a profile file; false with the last error set when it cannot be read.
bool load_profile(LPCSTR file, std::vector<ProfileSection>& sections) {
    if (!file || !*file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::string name(file);
    if (name.find_first_of("\\/") == std::string::npos && !(name.size() >= 2 && name[1] == ':')) {
        name = std::string(win32::kWindowsDirectory) + "\\" + name;
    }
    std::string host;
    if (!win32::host_path(name, host)) return false;
    std::ifstream in(host, std::ios::binary);
    if (!in) {
        SetLastError(win32::detail::path_error(errno ? errno : ENOENT, host));
        return false;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        win32::set_last_error_from_errno(EIO);
        return false;
    }
    sections = parse_profile(text);
    return true;
}

// Copies a list of texts into the caller's buffer by the double-zero convention above.
DWORD copy_list_out(const std::vector<std::string_view>& items, LPSTR buffer, DWORD size) {
    if (!buffer || size == 0) return 0;
    std::string list;
    for (std::string_view item : items) {
        list.append(item);
        list += '\0';
    }
    list += '\0';
    if (list.size() == 1) {
        buffer[0] = 0;
        if (size >= 2) buffer[1] = 0;
        return 0;
    }
    if (list.size() <= size) {
        list.copy(buffer, list.size());
        return DWORD(list.size() - 1);
    }
    if (size < 2) {
        buffer[0] = 0;
        return 0;
    }
    list.copy(buffer, size - 2);
    buffer[size - 2] = 0;
    buffer[size - 1] = 0;
    return size - 2;
}

}  // namespace

DWORD GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR file) {
    std::vector<ProfileSection> sections;
    std::vector<std::string_view> names;
    if (load_profile(file, sections)) {
        SetLastError(ERROR_SUCCESS);
        for (const ProfileSection& s : sections)
            if (!s.name.empty()) names.push_back(s.name);
    }
    return copy_list_out(names, buffer, size);
}

DWORD GetPrivateProfileSectionA(LPCSTR section, LPSTR buffer, DWORD size, LPCSTR file) {
    std::vector<ProfileSection> sections;
    std::vector<std::string_view> entries;
    if (!section) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } else if (load_profile(file, sections)) {
        SetLastError(ERROR_SUCCESS);
        for (const ProfileSection& s : sections) {
            if (win32::equal_ignore_case(std::string_view(s.name), std::string_view(section))) {
                entries.assign(s.entries.begin(), s.entries.end());
                break;
            }
        }
    }
    return copy_list_out(entries, buffer, size);
}
