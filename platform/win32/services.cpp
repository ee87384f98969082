/*
 * Answers service status queries from the registry. A manager handle is needed to open a service
 * handle, and that keeps only a key path: no registry key stays open between calls, so a status
 * query opens the key again and reads the value of that moment.
 */
#include "platform/win32/services.h"

#include <cstring>
#include <string>

#include "base/bytes.h"
#include "platform/win32/internal.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

namespace {

constexpr char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services";

// Holds no data; its type alone shows that a handle came from OpenSCManagerW.
struct Manager : win32::detail::HandleObject {};
struct Service : win32::detail::HandleObject {
    std::u16string key;  // below HKEY_LOCAL_MACHINE
};

SC_HANDLE to_sc(uintptr_t n) { return reinterpret_cast<SC_HANDLE>(n); }
uintptr_t from_sc(SC_HANDLE h) { return reinterpret_cast<uintptr_t>(h); }

}  // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD) {
    if ((machine && *machine) || (database && *database)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    return to_sc(win32::detail::add_handle(std::make_shared<Manager>()));
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD) {
    if (!win32::detail::find_as<Manager>(from_sc(manager))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const std::u16string_view service = win32::view(name);
    // A backslash would reach into a subkey, as "Foo\Parameters" does, so only a name directly
    // below the services key is accepted.
    if (service.empty() || service.find(u'\\') != std::u16string_view::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    auto s = std::make_shared<Service>();
    s->key = std::u16string(kServicesKey) + u"\\" + std::u16string(service);
    HKEY key;
    // Opened only to test that the key exists.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, s->key.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    RegCloseKey(key);
    return to_sc(win32::detail::add_handle(s));
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
    auto s = win32::detail::find_as<Service>(from_sc(service));
    if (!s) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!status) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::memset(status, 0, sizeof *status);
    status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status->dwCurrentState = SERVICE_STOPPED;
    HKEY key;
    // The key can have gone since OpenServiceW; the call then fails, with the stopped default
    // already written to the status.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, s->key.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return FALSE;
    }
    BYTE data[4];
    DWORD type = 0, size = sizeof data;
    // The stopped default stays unless State is a REG_DWORD of 4 bytes from 1 to 7: 4 is reported
    // as running, while 9 leaves the service stopped.
    if (RegQueryValueExW(key, u"State", nullptr, &type, data, &size) == ERROR_SUCCESS && type == REG_DWORD &&
        size == sizeof data) {
        const DWORD state = base::load_le32(data);
        if (state >= SERVICE_STOPPED && state <= SERVICE_PAUSED) status->dwCurrentState = state;
    }
    RegCloseKey(key);
    return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
    const uintptr_t n = from_sc(handle);
    // The type is checked first, so a token handle passed here is refused and not removed.
    if (!win32::detail::find_as<Manager>(n) && !win32::detail::find_as<Service>(n)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    win32::detail::remove_handle(n);
    return TRUE;
}
