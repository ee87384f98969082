// User-name forms of the logon core: plain names, DOMAIN\user account names and user principal
// names (user@dns.domain), which are resolved through the directory service and, when the
// directory cannot be asked, through the registry cache UPNMap of earlier answers.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/types.h"

// HKEY_LOCAL_MACHINE key of the UPN cache: one REG_SZ value per user principal name, named by the
// name as typed, holding the account name DOMAIN\user.
inline constexpr char16_t kUpnMapKey[] = u"SOFTWARE\\Zor Zirudire\\Zor Pallister\\CurrentVersion\\UPNMap";

// Results of CrackUpnWithDirectory.
inline constexpr int kUpnResolved = 0;
inline constexpr int kUpnUnknown = 1;        // the directory does not know the name
inline constexpr int kUpnDirectoryFailed = 2;
// Result of CrackUpnFromCache when the cache cannot resolve the name.
inline constexpr int kUpnNotCached = 1;

// The cache reads at most this many characters of a value.
inline constexpr DWORD kUpnCacheValueChars = 260;

bool CP__HasUsernameUPN(std::u16string_view name);     // the name contains '@'
bool CP__HasUsernameDomain(std::u16string_view name);  // the name contains '\'

// domain = the text before the first '\', user = the text after it; a name without '\' is all user.
void SplitDomainUser(std::u16string_view account, std::u16string& user, std::u16string& domain);

// The directory first; the cache only when the directory could not be asked (kUpnDirectoryFailed).
// User and domain stay empty when neither resolves the name.
void ResolveUpn(std::u16string_view upn, std::u16string& user, std::u16string& domain);
// Asks the directory for the NT4 account name of a user principal name. On success the answer is
// cached; a name the directory does not know is removed from the cache.
int CrackUpnWithDirectory(std::u16string_view upn, std::u16string& user, std::u16string& domain);
// The cached account name: DOMAIN\user, or a value without '\' that is the domain of the UPN's user
// part. kUpnResolved or kUpnNotCached.
int CrackUpnFromCache(std::u16string_view upn, std::u16string& user, std::u16string& domain);

// Cache helpers; each returns the registry's error code.
LONG UpnCacheCreateKey();
// Reads the value of `upn` into a buffer of *chars characters, always terminated. A value larger
// than the buffer gives ERROR_MORE_DATA with the characters needed in *chars; a value that is not a
// string gives ERROR_INVALID_DATA and is not used.
LONG UpnCacheRead(LPCWSTR upn, char16_t* buffer, DWORD* chars);
LONG UpnCacheWrite(LPCWSTR upn, LPCWSTR account);
LONG UpnCacheDelete(LPCWSTR upn);
