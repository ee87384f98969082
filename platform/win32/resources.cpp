/*
 * Looks the string up by calling a function the library itself exports, then checks the count it
 * returns.
 */
#include "platform/win32/resources.h"

#include "platform/win32/library.h"

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int size) {
    if (!buffer || size < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    buffer[0] = u'\0';
    auto table = module ? win32::proc_address<StringTableFunction>(module, kStringTableExport) : nullptr;
    const int n = table ? table(id, buffer, size) : -1;
    // A count equal to size is refused too, since buffer[n] must still hold the terminator.
    if (n < 0 || n >= size) {
        buffer[0] = u'\0';
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    buffer[n] = u'\0';
    SetLastError(ERROR_SUCCESS);
    return n;
}
