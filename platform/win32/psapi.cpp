/*
 * Gives the file name of a module of the running process: one template serves both the wide and
 * the narrow call, fetching the full path as UTF-16, cutting off the folder and converting to
 * UTF-8 only for the narrow one.
 */
#include "platform/win32/psapi.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/handles.h"
#include "platform/win32/library.h"
#include "platform/win32/text.h"

namespace {

// The full Windows name of the module, however long it is.
bool module_name(HMODULE module, std::u16string& name) {
    std::vector<char16_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(module, buf.data(), DWORD(buf.size()));
        if (n == 0) return false;
        // A count that reaches the buffer size may mean a cut name, so the buffer doubles (260,
        // 520, 1040) until there is room to spare.
        if (n < buf.size()) {
            name.assign(buf.data(), n);
            return true;
        }
        buf.resize(buf.size() * 2);
    }
}

template <class C>
DWORD base_name_out(HANDLE process, HMODULE module, C* buffer, DWORD size) {
    if (process != GetCurrentProcess()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    // A size of zero must stop here, or size - 1 below would wrap around.
    if (!buffer || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string full;
    if (!module_name(module, full)) return 0;
    const size_t cut = full.find_last_of(u"\\/");
    const std::u16string base = cut == std::u16string::npos ? full : full.substr(cut + 1);
    std::basic_string<C> out;
    if constexpr (sizeof(C) == 2) out = base;
    else out = win32::to_utf8(base);
    // One place stays free for the final zero: the 13 characters of "drivegate.exe" fit whole in
    // size 14, while size 13 gets 12. The narrow call counts UTF-8 bytes.
    const size_t n = out.size() < size ? out.size() : size - 1;
    std::memcpy(buffer, out.data(), n * sizeof(C));
    buffer[n] = 0;
    SetLastError(ERROR_SUCCESS);
    return DWORD(n);
}

}  // namespace

DWORD GetModuleBaseNameW(HANDLE process, HMODULE module, LPWSTR buffer, DWORD size) {
    return base_name_out(process, module, buffer, size);
}
DWORD GetModuleBaseNameA(HANDLE process, HMODULE module, LPSTR buffer, DWORD size) {
    return base_name_out(process, module, buffer, size);
}
