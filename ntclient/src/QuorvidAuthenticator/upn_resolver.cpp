/*
 * Turns typed names into a user and a domain, asking the directory first and keeping its answers
 * in a registry cache for times when it cannot be asked. A successful lookup refreshes the cache
 * entry and an unknown name removes it, so the cache follows the directory's last answer as far as
 * the registry permits. Cache errors are traced or dropped and never change a directory result.
 * The cache helpers open and close the key within one call, so no handle is shared between them.
 */
#include "ntclient/src/QuorvidAuthenticator/upn_resolver.h"

#include <cstdio>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "ntclient/src/clntsrc/qvtrace.h"
#include "ntclient/src/clntsrc/registry_helpers.h"
#include "platform/win32/ntdsapi.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

namespace {

// The key of the cache, opened with full access and closed when it leaves scope.
class CacheKey {
public:
    LONG open() { return RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUpnMapKey, 0, KEY_ALL_ACCESS, &key_); }
    ~CacheKey() {
        if (key_) RegCloseKey(key_);
    }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// The name of a cached value's type in the trace; the types beyond REG_MULTI_SZ have no name here.
const char* cached_type_name(DWORD type) { return type <= REG_MULTI_SZ ? RegTypeName(type) : "REG_UNKNOWN"; }

// DsUnBindW wants the address of a handle while shared_ptr passes the handle itself; the by-value
// parameter provides that address.
void release_binding(HANDLE binding) { DsUnBindW(&binding); }

}  // namespace

bool CP__HasUsernameUPN(std::u16string_view name) { return name.find(u'@') != std::u16string_view::npos; }
bool CP__HasUsernameDomain(std::u16string_view name) { return name.find(u'\\') != std::u16string_view::npos; }

void SplitDomainUser(std::u16string_view account, std::u16string& user, std::u16string& domain) {
    const size_t slash = account.find(u'\\');
    if (slash == std::u16string_view::npos) {
        domain.clear();
        user.assign(account);
        return;
    }
    // Only the first '\' splits: A\B\C gives domain A and user B\C. The account must not be a view
    // into the domain string, which is overwritten here before the user part is read.
    domain.assign(account.substr(0, slash));
    user.assign(account.substr(slash + 1));
}

void ResolveUpn(std::u16string_view upn, std::u16string& user, std::u16string& domain) {
    // Failed lookups leave the outputs untouched, so clearing them first is what lets a caller
    // recognise failure by empty strings; this function returns no code.
    user.clear();
    domain.clear();
    if (CrackUpnWithDirectory(upn, user, domain) == kUpnDirectoryFailed) CrackUpnFromCache(upn, user, domain);
}

int CrackUpnWithDirectory(std::u16string_view upn, std::u16string& user, std::u16string& domain) {
    HANDLE raw_binding = nullptr;
    if (DWORD err = DsBindW(nullptr, nullptr, &raw_binding)) {
        QV_TRACE_EXIT("Failed to bind with error: %d", int(err));
        return kUpnDirectoryFailed;
    }
    // Released on every way out.
    boost::shared_ptr<HANDLE__> binding(raw_binding, release_binding);

    // The API needs a terminated string, which a view does not promise.
    const std::u16string name(upn);
    const LPCWSTR names[] = {name.c_str()};
    PDS_NAME_RESULTW raw_result = nullptr;
    if (DWORD err = DsCrackNamesW(binding.get(), DS_NAME_NO_FLAGS, DS_USER_PRINCIPAL_NAME, DS_NT4_ACCOUNT_NAME, 1,
                                  names, &raw_result)) {
        QV_TRACE_EXIT("Failed to crack names with error: %d", int(err));
        return kUpnDirectoryFailed;
    }
    boost::shared_ptr<DS_NAME_RESULTW> result(raw_result, DsFreeNameResultW);
    // One name was asked for, so exactly one item must come back before rItems[0] is read.
    if (result->cItems != 1) {
        QV_TRACE_EXIT("Failed to get back enough converted names, received %d", int(result->cItems));
        return kUpnDirectoryFailed;
    }
    const DS_NAME_RESULT_ITEMW& item = result->rItems[0];
    // The call can succeed while the single name fails, so the item has its own status. Not found
    // is a definite answer: returning kUpnUnknown keeps ResolveUpn away from the cache.
    if (item.status == DS_NAME_ERROR_NOT_FOUND) {
        UpnCacheDelete(name.c_str());
        return kUpnUnknown;
    }
    // Other item errors count as a directory failure, which lets ResolveUpn try the cache.
    if (item.status != DS_NAME_NO_ERROR || !item.pName) return kUpnDirectoryFailed;

    SplitDomainUser(win32::view(item.pName), user, domain);
    // The key must exist before the write, since UpnCacheWrite only opens it. If either step
    // fails, the caller still gets the resolved name.
    if (LONG err = UpnCacheCreateKey()) {
        QV_TRACE_DETAIL("Error creating UPN/domain map: %u", unsigned(err));
    }
    // Joining the parts guarantees a '\' in the cached value, so CrackUpnFromCache splits it
    // instead of reading it as a bare domain.
    const std::u16string account = domain + u"\\" + user;
    if (LONG err = UpnCacheWrite(name.c_str(), account.c_str())) {
        QV_TRACE_DETAIL("Cannot save UPN -> DOMAIN\\user mapping: error %u", unsigned(err));
    }
    return kUpnResolved;
}

int CrackUpnFromCache(std::u16string_view upn, std::u16string& user, std::u16string& domain) {
    const std::u16string name(upn);
    std::vector<char16_t> value(kUpnCacheValueChars, u'\0');
    DWORD chars = kUpnCacheValueChars;
    // Any read error, including a value too long for the buffer or not a string, ends as
    // kUpnNotCached with user and domain unchanged.
    if (LONG err = UpnCacheRead(name.c_str(), value.data(), &chars)) {
        QV_TRACE_DETAIL("Cannot determine domain from UPN: error %u", unsigned(err));
        return kUpnNotCached;
    }
    const std::u16string_view account = win32::view(value.data());
    if (CP__HasUsernameDomain(account)) {
        SplitDomainUser(account, user, domain);
    } else {
        // A cached CORP and a name with jdoe before its '@' give domain CORP and user jdoe.
        domain.assign(account);
        user.assign(upn.substr(0, upn.find(u'@')));
    }
    return kUpnResolved;
}

LONG UpnCacheCreateKey() {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kUpnMapKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr);
    // Creating an existing key just opens it, so this can run before each write. The handle is
    // closed at once because the other helpers open their own.
    if (rc == ERROR_SUCCESS) RegCloseKey(key);
    return rc;
}

LONG UpnCacheRead(LPCWSTR upn, char16_t* buffer, DWORD* chars) {
    if (!upn || !buffer || !chars || *chars == 0) return ERROR_INVALID_PARAMETER;
    buffer[0] = u'\0';
    CacheKey key;
    if (LONG err = key.open()) {
        QV_TRACE_DETAIL("RegOpenKeyEx(): error %u\n", unsigned(err));
        return err;
    }
    // The registry counts bytes and the caller counts characters: 260 characters are 520 bytes.
    const DWORD capacity = *chars * DWORD(sizeof(char16_t));
    DWORD type = REG_NONE, bytes = capacity;
    LONG err = RegQueryValueExW(key.get(), upn, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &bytes);
    // Only string types are terminated. A 520-byte text without a terminator fills that buffer, so
    // it is reported as needing 522 bytes, 261 characters, through the same branch as a value the
    // registry itself found too large.
    if (err == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && !TerminateRegText(buffer, bytes, capacity)) {
        err = ERROR_MORE_DATA;  // no room left for the terminator
        bytes += sizeof(char16_t);
    }
    if (err == ERROR_MORE_DATA) {
        buffer[0] = u'\0';
        std::fprintf(stderr, "ERROR_MORE_DATA: need %u bytes; %u TCHARS\n", unsigned(bytes),
                     unsigned(bytes / sizeof(char16_t)));
        *chars = bytes / DWORD(sizeof(char16_t));
        return err;
    }
    if (err != ERROR_SUCCESS) {
        QV_TRACE_DETAIL("RegQueryValueEx(): error %u\n", unsigned(err));
        return err;
    }
    // REG_EXPAND_SZ is traced but accepted, and its text is returned without expanding variables.
    if (type != REG_SZ) {
        QV_TRACE_DETAIL("Unexpected data type: %s\n", cached_type_name(type));
        if (type != REG_EXPAND_SZ) {  // not a string: not an account name
            buffer[0] = u'\0';
            return ERROR_INVALID_DATA;
        }
    }
    return ERROR_SUCCESS;
}

LONG UpnCacheWrite(LPCWSTR upn, LPCWSTR account) {
    if (!upn || !account) return ERROR_INVALID_PARAMETER;
    CacheKey key;
    if (LONG err = key.open()) return err;
    // The stored size includes the terminator: CORP\jdoe has 9 characters, so 10 units or 20 bytes
    // are written.
    return RegSetValueExW(key.get(), upn, 0, REG_SZ, reinterpret_cast<const BYTE*>(account),
                          DWORD((win32::u16len(account) + 1) * sizeof(char16_t)));
}

LONG UpnCacheDelete(LPCWSTR upn) {
    if (!upn) return ERROR_INVALID_PARAMETER;
    CacheKey key;
    if (LONG err = key.open()) return err;
    // A name that was never cached gives the registry's not-found code, which
    // CrackUpnWithDirectory ignores.
    return RegDeleteValueW(key.get(), upn);
}
