/*
 * Moves logon session values between the registry and either a caller's buffer or this object's
 * own fields. Texts share one read and one write helper, which handle byte counts and terminators;
 * the logon type goes through the DWORD helpers. loadAll and storeAll run the same steps over the
 * fields, carry on after a failure and report the earliest error, so an error result can still
 * mean that other values went through.
 */
#include "ntclient/src/QuorvidAuthenticator/logon_session_info.h"

#include <string>
#include <string_view>

#include "ntclient/src/clntsrc/registry_helpers.h"
#include "platform/win32/text.h"

namespace {

LONG read_text(LPCWSTR name, char16_t* buffer, DWORD* bytes) {
    if (!buffer || !bytes || *bytes < sizeof(char16_t)) return ERROR_INVALID_PARAMETER;
    // The query overwrites *bytes with the value's size, so the buffer's size is kept for the
    // terminator check.
    const DWORD capacity = *bytes;
    DWORD type = REG_NONE;
    LONG rc = RegQueryValueData(HKEY_CURRENT_USER, kVolatileEnvironmentKey, name, reinterpret_cast<LPBYTE>(buffer),
                                bytes, &type);
    if (rc != ERROR_SUCCESS) {
        if (rc != ERROR_MORE_DATA) buffer[0] = u'\0';
        return rc;
    }
    // Registry text may be stored without a terminator. If 32 such bytes fill a 32-byte buffer,
    // the read is refused and *bytes becomes 34, the size a retry needs.
    if (!TerminateRegText(buffer, *bytes, capacity)) {
        *bytes += sizeof(char16_t);
        buffer[0] = u'\0';
        return ERROR_MORE_DATA;
    }
    return ERROR_SUCCESS;
}

LONG write_text(HKEY root, LPCWSTR name, std::u16string_view text) {
    // The view may end without a terminator, as a completely filled field does, so a copy supplies
    // one. "AB" is written as 3 units, 6 bytes.
    const std::u16string data(text);  // with its terminator
    return RegSetValueAuto(root, kVolatileEnvironmentKey, name, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                           DWORD((data.size() + 1) * sizeof(char16_t)));
}

LONG write_text(HKEY root, LPCWSTR name, LPCWSTR text) {
    return text ? write_text(root, name, win32::view(text)) : ERROR_INVALID_PARAMETER;
}

// The text of a fixed buffer: up to its terminator, never past its end.
template <size_t N>
std::u16string_view text_in(const std::array<char16_t, N>& buffer) {
    std::u16string_view t(buffer.data(), N);
    // Without a terminator find returns npos, and substr then takes all N characters.
    return t.substr(0, t.find(u'\0'));
}

// Keeps the first error of a sequence of steps.
void keep_first(LONG& first, LONG rc) {
    // Results 2, 0, 5 leave 2: later successes and failures do not replace it.
    if (first == ERROR_SUCCESS) first = rc;
}

}  // namespace

LONG LogonSessionInfo::loadAll() {
    LONG first = ERROR_SUCCESS;
    // The sizes are reset before each read because the previous load left value sizes in them;
    // after a 10-byte user, a second load would offer only 10 bytes of the array.
    tokenUserSize = kTokenUserBytes;
    keep_first(first, getTokenUser(tokenUser.data(), &tokenUserSize));
    userDomainSize = kUserDomainBytes;
    keep_first(first, getUserDomain(userDomain.data(), &userDomainSize));
    tokenSerialSize = kTokenSerialBytes;
    keep_first(first, getTokenSerial(tokenSerial.data(), &tokenSerialSize));
    keep_first(first, getLogonType(&logonType));
    return first;
}

LONG LogonSessionInfo::storeAll() {
    LONG first = ERROR_SUCCESS;
    // Lengths come from the terminators in the arrays, not from the size fields, so a changed text
    // needs no size update.
    keep_first(first, write_text(HKEY_CURRENT_USER, kTokenSerialValue, text_in(tokenSerial)));
    keep_first(first, write_text(HKEY_CURRENT_USER, kTokenUserValue, text_in(tokenUser)));
    keep_first(first, write_text(HKEY_CURRENT_USER, kUserDomainValue, text_in(userDomain)));
    keep_first(first, setLogonType(logonType));
    return first;
}

LONG LogonSessionInfo::getTokenUser(char16_t* buffer, DWORD* bytes) const { return read_text(kTokenUserValue, buffer, bytes); }
LONG LogonSessionInfo::getUserDomain(char16_t* buffer, DWORD* bytes) const { return read_text(kUserDomainValue, buffer, bytes); }
LONG LogonSessionInfo::getUserDnsDomain(char16_t* buffer, DWORD* bytes) const {
    return read_text(kUserDnsDomainValue, buffer, bytes);
}
LONG LogonSessionInfo::getTokenSerial(char16_t* buffer, DWORD* bytes) const {
    return read_text(kTokenSerialValue, buffer, bytes);
}

LONG LogonSessionInfo::getLogonType(DWORD* type) const {
    if (!type) return ERROR_INVALID_PARAMETER;
    return RegReadDword(HKEY_CURRENT_USER, kVolatileEnvironmentKey, kLogonTypeValue, type);
}

// The setters go straight to the registry and leave the fields alone, so a later storeAll
// overwrites what they wrote under HKEY_CURRENT_USER with the fields' content.
LONG LogonSessionInfo::setTokenUser(HKEY root, LPCWSTR text) const { return write_text(root, kTokenUserValue, text); }
LONG LogonSessionInfo::setUserDomain(HKEY root, LPCWSTR text) const { return write_text(root, kUserDomainValue, text); }
LONG LogonSessionInfo::setTokenSerial(HKEY root, LPCWSTR text) const { return write_text(root, kTokenSerialValue, text); }
LONG LogonSessionInfo::setLogonType(HKEY root, DWORD type) const {
    return RegWriteDwordAuto(root, kVolatileEnvironmentKey, kLogonTypeValue, type);
}
