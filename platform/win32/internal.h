// Pieces that the files of the layer share and callers never see: the handle table and the
// "copy a text into the caller's buffer" conventions of the Windows calls.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

namespace win32::detail {

// Anything a handle can name. The destructor releases what the object holds (file descriptor,
// child process, loaded library...), so closing a handle is dropping the table's reference.
struct HandleObject {
    virtual ~HandleObject() = default;
};

// Handles are multiples of 4 from a counter that is not reused soon, so a stale handle is far more
// likely to be refused than to name a new object.
uintptr_t add_handle(std::shared_ptr<HandleObject> obj);
std::shared_ptr<HandleObject> find_handle(uintptr_t h);
// Removes the handle and returns its object (null when unknown).
std::shared_ptr<HandleObject> remove_handle(uintptr_t h);

// A file descriptor behind a file, pipe or console handle. Pipe reads serve the bytes that
// PeekNamedPipe took out of the pipe first.
// The objects that CloseHandle and DuplicateHandle accept: files, pipes, processes.
struct KernelObject : HandleObject {
    // The object a duplicate handle names: a copy where the object holds a descriptor, `self` where
    // two handles share one object. Null with the last error set on failure.
    virtual std::shared_ptr<KernelObject> duplicate(const std::shared_ptr<KernelObject>& self,
                                                    bool inheritable) = 0;
};

struct FdObject : KernelObject {
    enum class Kind { File, Pipe, Console };
    int fd;
    Kind kind;
    bool inheritable;
    std::string peeked;
    FdObject(int f, Kind k, bool inherit) : fd(f), kind(k), inheritable(inherit) {}
    ~FdObject() override;
    std::shared_ptr<KernelObject> duplicate(const std::shared_ptr<KernelObject>& self,
                                            bool inheritable) override;
};

HANDLE add_fd_handle(int fd, FdObject::Kind kind, bool inheritable);

// The Windows error for a failed call on a path: ERROR_PATH_NOT_FOUND when a folder on the way is
// missing, otherwise the errno mapping.
DWORD path_error(int err, const std::string& host_path);

// Writes all of `data` to a descriptor. A write to a pipe or socket whose reader has gone fails
// with EPIPE instead of raising SIGPIPE (the signal is held back for this thread only).
bool write_fully(int fd, const void* data, size_t size, size_t& written);

template <class T>
std::shared_ptr<T> find_as(uintptr_t h) {
    return std::dynamic_pointer_cast<T>(find_handle(h));
}

// The object behind a handle when it is of kind T; otherwise null with ERROR_INVALID_HANDLE.
template <class T>
std::shared_ptr<T> handle_object(HANDLE h) {
    auto obj = find_as<T>(win32::handle_number(h));
    if (!obj) SetLastError(ERROR_INVALID_HANDLE);
    return obj;
}

// The Windows convention for calls such as GetWindowsDirectory: when the text and its terminator
// fit, copy them and return the length; otherwise write nothing and return the size needed,
// terminator included.
template <class C>
DWORD copy_text_out(std::basic_string_view<C> text, C* buf, DWORD size) {
    if (text.size() >= size || !buf) return DWORD(text.size() + 1);
    std::memcpy(buf, text.data(), text.size() * sizeof(C));
    buf[text.size()] = 0;
    return DWORD(text.size());
}

// The convention of GetComputerName and GetUserName: size in and out; FALSE with
// ERROR_BUFFER_OVERFLOW (or the given error) and the size needed when the text does not fit.
// `size_counts_terminator` tells whether the size written back on success includes it.
template <class C>
BOOL copy_text_inout(std::basic_string_view<C> text, C* buf, DWORD* size, DWORD too_small_error,
                     bool size_counts_terminator) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!buf || *size < text.size() + 1) {
        *size = DWORD(text.size() + 1);
        SetLastError(too_small_error);
        return FALSE;
    }
    std::memcpy(buf, text.data(), text.size() * sizeof(C));
    buf[text.size()] = 0;
    *size = DWORD(text.size() + (size_counts_terminator ? 1 : 0));
    return TRUE;
}

}  // namespace win32::detail
