/*
 * Keeps a last-error code for each thread and translates between three forms of an error: the
 * host's errno, the Windows code and an English message. A failing host call typically goes
 * through set_last_error_from_errno, which maps errno with error_from_errno and stores the result
 * where GetLastError finds it. The message lookup is separate: error_text takes a code from its
 * caller and neither reads nor changes the stored one. The two switches are independent, so a code
 * that the first can produce need not have a message in the second.
 */
#include "platform/win32/errors.h"

#include <cerrno>

namespace {
// Each thread starts with ERROR_SUCCESS and sees only the codes set on itself, so an error must be
// read on the thread where the call failed.
thread_local DWORD t_last_error = ERROR_SUCCESS;
}

// Reading does not clear the code; it stays until the next SetLastError on this thread.
DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD code) { t_last_error = code; }

namespace win32 {

// The mapping loses detail, since several errno values share one code, so the original errno
// cannot be recovered from the result. A caller that needs the distinction must look at errno
// itself.
DWORD error_from_errno(int err) {
    switch (err) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        // Refused access, opening a directory as a file and a symbolic link loop or refused link
        // all come out as access denied.
        case EACCES:
        case EPERM:
        case EISDIR:
        case ELOOP: return ERROR_ACCESS_DENIED;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case E2BIG: return ERROR_BAD_ENVIRONMENT;
        case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
        case EXDEV: return ERROR_NOT_SAME_DEVICE;
        case EROFS: return ERROR_WRITE_PROTECT;
        case EBUSY:
        case ETXTBSY: return ERROR_BUSY;
        // An existing file gives ERROR_ALREADY_EXISTS here, not ERROR_FILE_EXISTS, so callers
        // comparing codes must test for the former.
        case EEXIST: return ERROR_ALREADY_EXISTS;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case EPIPE: return ERROR_NO_DATA;
        case ENOSPC: return ERROR_DISK_FULL;
        case EDQUOT: return ERROR_HANDLE_DISK_FULL;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case ECHILD: return ERROR_WAIT_NO_CHILDREN;
        case ETIMEDOUT: return ERROR_TIMEOUT;
        case ENOSYS: return ERROR_CALL_NOT_IMPLEMENTED;
        case EOVERFLOW:
        case ERANGE: return ERROR_ARITHMETIC_OVERFLOW;
        // Shares its code with EPIPE above, so a read or write that would block and a pipe without
        // a reader look the same to the caller.
        case EAGAIN: return ERROR_NO_DATA;
        case EINTR: return ERROR_OPERATION_ABORTED;
        case EIO: return ERROR_OPEN_FAILED;
        case EILSEQ: return ERROR_NO_UNICODE_TRANSLATION;
        case ENOTSUP: return ERROR_NOT_SUPPORTED;
        // Any errno not listed becomes ERROR_INVALID_FUNCTION, so a nonzero errno never turns into
        // ERROR_SUCCESS.
        default: return ERROR_INVALID_FUNCTION;
    }
}

// An err of 0 stores ERROR_SUCCESS and so overwrites an earlier error.
void set_last_error_from_errno(int err) { SetLastError(error_from_errno(err)); }
// Reads errno at the moment of the call, so it must come directly after the failed host call;
// cleanup in between, such as closing a file, may change errno. Where cleanup has to come first,
// save errno and use the overload that takes it.
void set_last_error_from_errno() { set_last_error_from_errno(errno); }

// Returns a string literal, which stays valid for the whole run and must not be freed, or null for
// a code without a text. The texts carry no line end, so the caller adds its own.
const char* error_text(DWORD code) {
    switch (code) {
        case ERROR_SUCCESS: return "The operation completed successfully.";
        case ERROR_INVALID_FUNCTION: return "Incorrect function.";
        case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
        case ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified.";
        case ERROR_TOO_MANY_OPEN_FILES: return "The system cannot open the file.";
        case ERROR_ACCESS_DENIED: return "Access is denied.";
        case ERROR_INVALID_HANDLE: return "The handle is invalid.";
        case ERROR_NOT_ENOUGH_MEMORY: return "Not enough storage is available to process this command.";
        case ERROR_BAD_ENVIRONMENT: return "The environment is incorrect.";
        case ERROR_INVALID_DATA: return "The data is invalid.";
        case ERROR_OUTOFMEMORY: return "Not enough storage is available to complete this operation.";
        case ERROR_WRITE_PROTECT: return "The media is write protected.";
        case ERROR_WRITE_FAULT: return "The system cannot write to the specified device.";
        case ERROR_SHARING_VIOLATION:
            return "The process cannot access the file because it is being used by another process.";
        case ERROR_HANDLE_EOF: return "Reached the end of the file.";
        case ERROR_NOT_SUPPORTED: return "The request is not supported.";
        case ERROR_BAD_NETPATH: return "The network path was not found.";
        case ERROR_FILE_EXISTS: return "The file exists.";
        case ERROR_CANNOT_MAKE: return "The directory or file cannot be created.";
        case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
        case ERROR_BROKEN_PIPE: return "The pipe has been ended.";
        case ERROR_BUFFER_OVERFLOW: return "The file name is too long.";
        case ERROR_DISK_FULL: return "There is not enough space on the disk.";
        case ERROR_CALL_NOT_IMPLEMENTED: return "This function is not supported on this system.";
        case ERROR_INSUFFICIENT_BUFFER: return "The data area passed to a system call is too small.";
        case ERROR_INVALID_NAME: return "The filename, directory name, or volume label syntax is incorrect.";
        case ERROR_MOD_NOT_FOUND: return "The specified module could not be found.";
        case ERROR_PROC_NOT_FOUND: return "The specified procedure could not be found.";
        case ERROR_DIR_NOT_EMPTY: return "The directory is not empty.";
        case ERROR_BAD_PATHNAME: return "The specified path is invalid.";
        case ERROR_BUSY: return "The requested resource is in use.";
        case ERROR_ALREADY_EXISTS: return "Cannot create a file when that file already exists.";
        case ERROR_BAD_EXE_FORMAT: return "The file is not a valid application.";
        case ERROR_ENVVAR_NOT_FOUND: return "The system could not find the environment option that was entered.";
        case ERROR_FILENAME_EXCED_RANGE: return "The filename or extension is too long.";
        case ERROR_FILE_TOO_LARGE: return "The file size exceeds the limit allowed and cannot be saved.";
        case ERROR_NO_DATA: return "The pipe is being closed.";
        case ERROR_MORE_DATA: return "More data is available.";
        case ERROR_NO_MORE_ITEMS: return "No more data is available.";
        // The %1 and %2 are returned as they stand; nothing here fills them in. The text must
        // therefore not be passed on as a printf format.
        case ERROR_MR_MID_NOT_FOUND:
            return "The system cannot find message text for message number 0x%1 in the message file for %2.";
        case ERROR_BADDB: return "The configuration registry database is corrupt.";
        case ERROR_BADKEY: return "The configuration registry key is invalid.";
        case ERROR_CANTOPEN: return "The configuration registry key could not be opened.";
        case ERROR_CANTREAD: return "The configuration registry key could not be read.";
        case ERROR_CANTWRITE: return "The configuration registry key could not be written.";
        case ERROR_REGISTRY_CORRUPT: return "The registry is corrupted.";
        case ERROR_KEY_DELETED: return "Illegal operation attempted on a registry key that has been marked for deletion.";
        case ERROR_NO_UNICODE_TRANSLATION:
            return "No mapping for the Unicode character exists in the target multi-byte code page.";
        case ERROR_PRIVILEGE_NOT_HELD: return "A required privilege is not held by the client.";
        case ERROR_LOGON_FAILURE: return "Logon failure: unknown user name or bad password.";
        case ERROR_TIMEOUT: return "This operation returned because the timeout period expired.";
        // Callers need a fallback for null, even for codes that come from error_from_errno: EXDEV,
        // for example, becomes ERROR_NOT_SAME_DEVICE, which has no text here.
        default: return nullptr;
    }
}

}  // namespace win32
