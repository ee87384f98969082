// The values of the current logon session that the agent's Windows logon component keeps under
// HKEY_CURRENT_USER\Volatile Environment: logon type, token user, user domain and token serial
// number, and the system's USERDNSDOMAIN beside them.
#pragma once

#include <array>

#include "platform/win32/registry.h"
#include "platform/win32/types.h"

inline constexpr char16_t kVolatileEnvironmentKey[] = u"Volatile Environment";
inline constexpr char16_t kLogonTypeValue[] = u"QuorvidLogonType";
inline constexpr char16_t kTokenUserValue[] = u"QuorvidTokenUser";
inline constexpr char16_t kUserDomainValue[] = u"QuorvidUserDomain";
inline constexpr char16_t kTokenSerialValue[] = u"QuorvidTokenSN";
inline constexpr char16_t kUserDnsDomainValue[] = u"USERDNSDOMAIN";

// The logon type of a logon with the Windows password (no token).
inline constexpr DWORD kWindowsLogonType = 0;

class LogonSessionInfo {
public:
    static constexpr DWORD kTokenUserBytes = 258;
    static constexpr DWORD kUserDomainBytes = 508;
    static constexpr DWORD kTokenSerialBytes = 32;

    LogonSessionInfo() = default;
    virtual ~LogonSessionInfo() = default;

    // Reads token user, user domain, token serial number and logon type into this object; the
    // first registry error, or ERROR_SUCCESS. Values that are missing stay empty (0).
    LONG loadAll();
    // Writes token serial number, token user, user domain and logon type from this object, the
    // key created when missing; the first registry error, or ERROR_SUCCESS.
    LONG storeAll();

    // Each getter reads one value into the caller's buffer: `bytes` is its size in and the value's
    // size out. The text is always terminated; a value that does not fit with its terminator gives
    // ERROR_MORE_DATA. The registry's code otherwise (ERROR_FILE_NOT_FOUND when missing).
    LONG getTokenUser(char16_t* buffer, DWORD* bytes) const;
    LONG getUserDomain(char16_t* buffer, DWORD* bytes) const;
    LONG getUserDnsDomain(char16_t* buffer, DWORD* bytes) const;
    LONG getTokenSerial(char16_t* buffer, DWORD* bytes) const;
    // Succeeds only for a REG_DWORD of exactly 4 bytes; the registry helpers' codes otherwise.
    LONG getLogonType(DWORD* type) const;

    // Setters write REG_SZ values (length and terminator) and the REG_DWORD logon type, below
    // HKEY_CURRENT_USER or the given root.
    LONG setTokenUser(LPCWSTR text) const { return setTokenUser(HKEY_CURRENT_USER, text); }
    LONG setTokenUser(HKEY root, LPCWSTR text) const;
    LONG setUserDomain(LPCWSTR text) const { return setUserDomain(HKEY_CURRENT_USER, text); }
    LONG setUserDomain(HKEY root, LPCWSTR text) const;
    LONG setTokenSerial(LPCWSTR text) const { return setTokenSerial(HKEY_CURRENT_USER, text); }
    LONG setTokenSerial(HKEY root, LPCWSTR text) const;
    LONG setLogonType(DWORD type) const { return setLogonType(HKEY_CURRENT_USER, type); }
    LONG setLogonType(HKEY root, DWORD type) const;

    // The values loadAll read (or that storeAll writes).
    DWORD logonType = 0;
    std::array<char16_t, kTokenUserBytes / 2> tokenUser{};
    std::array<char16_t, kUserDomainBytes / 2> userDomain{};
    std::array<char16_t, kTokenSerialBytes / 2> tokenSerial{};
    DWORD tokenUserSize = kTokenUserBytes;
    DWORD tokenSerialSize = kTokenSerialBytes;
    DWORD userDomainSize = kUserDomainBytes;

private:
    // The empty helper object that the record carries for the registry access of derived forms.
    struct RegistryAccess {
        virtual ~RegistryAccess() = default;
    } registry_;
};
