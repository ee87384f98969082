/*
 * Serves the Windows module calls on top of dlopen and dlsym. load checks a file through an open
 * descriptor, gives the dynamic loader a descriptor's name, and wraps the result in a ModuleObject
 * in the handle table; GetProcAddress and module_file_name find that object again by its handle,
 * and FreeLibrary counts the loads down. g_names_mu guards the kept descriptors; g_modules_mu
 * guards the load counts, the map of loaded libraries and the program's handle. load takes
 * g_names_mu first and g_modules_mu second, an order that new code needing both must keep.
 */
#include "platform/win32/library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/win32/host_file.h"
#include "platform/win32/internal.h"
#include "platform/win32/machine.h"
#include "platform/win32/text.h"

namespace {

// There is no destructor that closes dl: FreeLibrary calls dlclose once per load, so merely
// dropping the table's reference leaves the library loaded.
struct ModuleObject : win32::detail::HandleObject {
    void* dl;
    std::string host_path;  // empty for the running program
    // Successful loads not yet freed. dlopen keeps a count of its own that the same calls raise,
    // so each decrement here goes with one dlclose.
    int loads = 1;
    ModuleObject(void* d, std::string p) : dl(d), host_path(std::move(p)) {}
};

std::mutex g_modules_mu;
// The open descriptors through which libraries were loaded, by the file they hold.
struct KeptName {
    // Device and inode identify the file whatever path led to it. The open descriptor keeps the
    // inode in use, so the pair cannot pass to another file while the entry exists.
    dev_t dev;
    ino_t ino;
    int fd;
};
std::mutex g_names_mu;
std::vector<KeptName> g_names;
std::map<void*, uintptr_t> g_loaded;  // dlopen handle -> module handle
uintptr_t g_program = 0;

// Accepts "C:\x", "C:/x", "/x" and "\x". Refuses "x", the drive-relative "C:x" and anything that
// starts with two separators, such as "\\server\share".
bool is_absolute(std::string_view path) {
    if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return true;
    return !path.empty() && (path[0] == '\\' || path[0] == '/') &&
           !(path.size() >= 2 && (path[1] == '\\' || path[1] == '/'));
}

HMODULE load(const char* path) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string host;
    if (!is_absolute(path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (!win32::host_path(path, host)) return nullptr;
    // Only a regular file opens, and the open never waits on a FIFO in the library's place.
    int fd = -1;
    struct stat st;
    if (DWORD error = win32::open_host_file(host, O_RDONLY, 0, fd, win32::Links::follow, &st)) {
        SetLastError(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                         ? ERROR_MOD_NOT_FOUND
                     : error == ERROR_NOT_SUPPORTED ? ERROR_ACCESS_DENIED
                                                    : error);
        return nullptr;
    }
    // This has to come before dlopen, which already runs the library's constructors. Mode 0755 has
    // neither write bit and passes; 0775 has the group bit and is refused.
    if ((st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // Load through the descriptor that was checked, so the file cannot be swapped in between. The
    // dynamic loader knows the library by that descriptor's name ("/proc/self/fd/N") for as long as
    // it keeps it, which may be the life of the process: the descriptor therefore stays open, one per
    // file, so that its number never names another library; a file loaded before is loaded again
    // through the name it got then.
    std::lock_guard names_lock(g_names_mu);
    // Stays fd for a file seen for the first time. The lock is held from this search to the
    // push_back below, so two threads cannot both add an entry for one file.
    int name_fd = fd;
    for (const KeptName& k : g_names) {
        if (k.dev == st.st_dev && k.ino == st.st_ino) name_fd = k.fd;
    }
    std::string via = "/proc/self/fd/" + std::to_string(name_fd);
    void* dl = dlopen(via.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Only the first successful load of a file keeps its descriptor. After a failure, or when an
    // older descriptor served, the new one is closed and the kept one is left alone.
    if (dl && name_fd == fd) g_names.push_back({st.st_dev, st.st_ino, fd});
    else close(fd);
    if (!dl) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    char real[PATH_MAX];
    // Resolves symbolic links for GetModuleFileName; if that fails, the path stays as host_path
    // gave it.
    if (realpath(host.c_str(), real)) host = real;
    std::lock_guard lock(g_modules_mu);
    auto it = g_loaded.find(dl);
    // dlopen returns the same pointer for a library that is still loaded, which is how a repeated
    // load finds its module handle.
    if (it != g_loaded.end()) {
        if (auto m = win32::detail::find_as<ModuleObject>(it->second)) {
            ++m->loads;
            return reinterpret_cast<HMODULE>(it->second);
        }
    }
    uintptr_t h = win32::detail::add_handle(std::make_shared<ModuleObject>(dl, host));
    g_loaded[dl] = h;
    return reinterpret_cast<HMODULE>(h);
}

// Sizes count characters of type C, terminator included. A name of 7 characters fits a size of 8
// and gives 7; with a size of 7, six characters and the terminator are written and the result is
// 7.
template <class C>
DWORD module_file_name(HMODULE module, C* buffer, DWORD size) {
    std::string host;
    // The program's own object holds no path, so its handle takes the same branch as null.
    // GetModuleHandleA locks g_modules_mu, so this function must not be called with that lock
    // held.
    if (module && module != GetModuleHandleA(nullptr)) {
        auto m = win32::detail::find_as<ModuleObject>(reinterpret_cast<uintptr_t>(module));
        if (!m) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        host = m->host_path;
    } else {
        char self[PATH_MAX];
        // readlink writes no terminator; the length n is what bounds the text.
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) {
            win32::set_last_error_from_errno();
            return 0;
        }
        host.assign(self, size_t(n));
    }
    std::basic_string<C> name;
    if constexpr (sizeof(C) == 2) name = win32::to_utf16(win32::windows_path(host));
    else name = win32::windows_path(host);
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (name.size() >= size) {
        std::memcpy(buffer, name.data(), (size - 1) * sizeof(C));
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, name.data(), name.size() * sizeof(C));
    buffer[name.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return DWORD(name.size());
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR path) { return load(path); }
HMODULE LoadLibraryW(LPCWSTR path) {
    std::string p = win32::to_utf8(win32::view(path));
    // Null is passed on as null so that load reports ERROR_INVALID_PARAMETER; an empty string
    // would give ERROR_MOD_NOT_FOUND.
    return load(path ? p.c_str() : nullptr);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    auto m = win32::detail::find_as<ModuleObject>(reinterpret_cast<uintptr_t>(module));
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Windows callers pass an ordinal as a small number in the pointer itself; dlsym would read it
    // as an address.
    if (reinterpret_cast<uintptr_t>(name) < 0x10000) {  // an ordinal or null
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* sym = dlsym(m->dl, name);
    if (!sym) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    FARPROC f;
    static_assert(sizeof f == sizeof sym);
    // Copies the bits because C++ does not guarantee a cast from an object pointer to a function
    // pointer.
    std::memcpy(&f, &sym, sizeof f);
    return f;
}

BOOL FreeLibrary(HMODULE module) {
    const uintptr_t h = reinterpret_cast<uintptr_t>(module);
    std::lock_guard lock(g_modules_mu);
    auto m = win32::detail::find_as<ModuleObject>(h);
    if (!m || h == g_program) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    dlclose(m->dl);
    // After two loads the first call leaves the handle valid with a count of 1; the second removes
    // both the map entry and the handle. m keeps the object alive until the return.
    if (--m->loads == 0) {
        g_loaded.erase(m->dl);
        win32::detail::remove_handle(h);
    }
    return TRUE;
}

HMODULE GetModuleHandleA(LPCSTR name) {
    if (name) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard lock(g_modules_mu);
    // Created on the first call and then kept, so every caller gets the same handle; FreeLibrary
    // refuses it.
    if (!g_program) g_program = win32::detail::add_handle(std::make_shared<ModuleObject>(dlopen(nullptr, RTLD_NOW), ""));
    return reinterpret_cast<HMODULE>(g_program);
}
HMODULE GetModuleHandleW(LPCWSTR name) {
    if (name) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return GetModuleHandleA(nullptr);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    return module_file_name(module, buffer, size);
}
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    return module_file_name(module, buffer, size);
}
