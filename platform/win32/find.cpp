/*
 * Lists a folder of the emulated machine behind a Windows search handle. The first call splits the
 * pattern into a folder and a last part, maps them to host paths and gathers the matches at once
 * into an object kept in the handle table. Later calls only step through that list, so changes on
 * disk after the first call do not show. An empty result gets no handle, and the table keeps the
 * list until the handle is closed.
 */
#include "platform/win32/find.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/files.h"
#include "platform/win32/internal.h"
#include "platform/win32/machine.h"
#include "platform/win32/text.h"

namespace {

// Once it has a handle it holds at least one match, and `next` is already 1, since the first match
// goes out together with the handle.
struct SearchObject : win32::detail::HandleObject {
    std::vector<WIN32_FIND_DATAA> matches;
    size_t next = 0;
};

// Whether `name` matches a pattern of '*' and '?', without regard to case.
bool wildcard_match(std::string_view pattern, std::string_view name) {
    size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        // Tested before the literal comparison: a host name may itself contain '*', which would
        // otherwise use up the wildcard as one plain character.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || win32::equal_ignore_case(pattern.substr(p, 1), name.substr(n, 1)))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            // On a mismatch the latest '*' takes one more character and matching restarts behind
            // it. For "*.log" on "a.b.log" the '.' at index 1 matches, 'b' fails against 'l', and
            // a later retry finds the '.' at index 3.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

FILETIME file_time(const struct timespec& ts) {
    constexpr uint64_t kSecondsFrom1601To1970 = 11644473600ull;
    // FILETIME counts 100 ns steps from 1601, so the Unix epoch gives 116444736000000000. A
    // negative tv_sec wraps as unsigned and the addition wraps it back: -1 becomes 11644473599
    // seconds.
    uint64_t t = (uint64_t(ts.tv_sec) + kSecondsFrom1601To1970) * 10000000ull + uint64_t(ts.tv_nsec) / 100;
    return FILETIME{DWORD(t), DWORD(t >> 32)};
}

bool describe(const std::string& host, std::string_view name, WIN32_FIND_DATAA& data) {
    struct stat st;
    // stat follows links, so a link is described by its target and a dangling one is left out. The
    // length limit keeps one byte of cFileName for the terminating zero, which the clearing below
    // supplies.
    if (stat(host.c_str(), &st) != 0 || name.size() >= MAX_PATH) return false;
    data = WIN32_FIND_DATAA{};
    data.dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (!(st.st_mode & S_IWUSR)) data.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    data.ftCreationTime = file_time(st.st_ctim);
    data.ftLastAccessTime = file_time(st.st_atim);
    data.ftLastWriteTime = file_time(st.st_mtim);
    if (!S_ISDIR(st.st_mode)) {
        data.nFileSizeHigh = DWORD(uint64_t(st.st_size) >> 32);
        data.nFileSizeLow = DWORD(st.st_size);
    }
    std::memcpy(data.cFileName, name.data(), name.size());
    return true;
}

}  // namespace

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
    if (!pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string_view text(pattern);
    const size_t cut = text.find_last_of("\\/");
    const std::string_view last = cut == std::string_view::npos ? text : text.substr(cut + 1);
    // The separator stays on the folder, so that a pattern such as "\*.txt" does not leave an
    // empty folder name.
    const std::string folder(cut == std::string_view::npos ? "." : std::string(text.substr(0, cut + 1)));
    if (last.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string host_folder;
    if (!win32::host_path(folder, host_folder)) return INVALID_HANDLE_VALUE;
    if (!host_folder.empty() && host_folder.back() != '/') host_folder += '/';

    auto search = std::make_shared<SearchObject>();
    if (last.find_first_of("*?") == std::string_view::npos) {
        std::string host;
        WIN32_FIND_DATAA found;
        if (win32::host_path(text, host)) {
            std::string_view name(host);
            // The reported name comes from the mapped path, not from the caller's text. Without a
            // slash, npos + 1 wraps to 0 and the whole path is the name.
            name = name.substr(name.find_last_of('/') + 1);
            if (describe(host, name, found)) search->matches.push_back(found);
        }
    } else if (DIR* dir = opendir(host_folder.c_str())) {
        // Matched as it stands, "*.*" would miss names without a dot, such as "Makefile".
        const std::string_view wanted = last == "*.*" ? std::string_view("*") : last;
        while (dirent* e = readdir(dir)) {
            std::string_view name(e->d_name);
            WIN32_FIND_DATAA found;
            if (name != "." && name != ".." && wildcard_match(wanted, name) &&
                describe(host_folder + e->d_name, name, found))
                search->matches.push_back(found);
        }
        closedir(dir);
    }
    if (search->matches.empty()) {
        struct stat st;
        SetLastError(stat(host_folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                              : ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = search->matches[search->next++];
    return win32::make_handle(win32::detail::add_handle(search));
}

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
    auto search = win32::detail::handle_object<SearchObject>(find);
    if (!search) return FALSE;
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (search->next >= search->matches.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = search->matches[search->next++];
    return TRUE;
}

BOOL FindClose(HANDLE find) {
    // The type is checked before anything is removed, so a file or pipe handle passed here is
    // refused and stays open.
    if (!win32::detail::find_as<SearchObject>(win32::handle_number(find))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    win32::detail::remove_handle(win32::handle_number(find));
    return TRUE;
}
