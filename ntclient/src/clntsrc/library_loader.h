// The verified library loader through which every library of the agent is loaded, with its search
// list, its signature hook, its event-log reports and the code-sign log; the load policy, the COM
// server check and path-list splitting.
//
// Libraries load by absolute path only: the search list holds the directories of the registry
// value LibrarySearchPaths (REG_MULTI_SZ under HKEY_LOCAL_MACHINE\Software\Zor Zirudire), then the
// system and the Windows directory; there is no search along "Path" and no load by bare name. The
// signature hook is the platform's check of the file's owner and mode: a library is loaded only
// when it is owned by root or by the running user and nobody else may write it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/types.h"

inline constexpr char16_t kCompanyKey[] = u"Software\\Zor Zirudire";
inline constexpr char16_t kLibrarySearchPathsValue[] = u"LibrarySearchPaths";
inline constexpr char16_t kMainProductNameValue[] = u"MainProductName";
inline constexpr char16_t kSignLogValue[] = u"ZOR_SignLog";

// Event ids of the loader's reports (type error, category 12).
inline constexpr DWORD kEventSignatureFailed = 0xC8080072u;
inline constexpr DWORD kEventComServerMissing = 0xC8080071u;
inline constexpr WORD kLoadEventCategory = 12;

// The event source of the tools.
inline constexpr char16_t kClientEventSource[] = u"QELCLIENT";

// Loads a library by file name from the search list; the first directory that holds a file that
// loads wins. `event_source` (or null) names the source of the loader's event reports.
HMODULE QuickLoadLibrary(LPCWSTR name, LPCWSTR event_source);
// Loads a library by its full path: the file must open for reading and pass QuickIsSignedDll (a
// failure is reported to the event log and the code-sign log); null otherwise.
HMODULE QuickLoadLibraryAbs(LPCWSTR path, LPCWSTR event_source);
// The signature hook: the file is an absolute path, owned by root or the running user, and not
// writable by group or others.
bool QuickIsSignedDll(LPCWSTR path);
// Reports a load failure to the event log: `event_id`, type error, category 12, the insertion
// strings program module name and `path`. Without a source, MainProductName decides it.
void ReportLoadEvent(DWORD event_id, LPCWSTR path, LPCWSTR event_source);
// The event source ReportLoadEvent uses when none is given.
std::u16string DefaultEventSource();

// Asks the load policy library (loadpolicy.dll in the first directory of LibrarySearchPaths)
// whether to stop after a library failed its check; true (stop) when it cannot be asked.
bool AskLoadPolicy(LPCWSTR message);
// Checks the in-process server of a COM class: true when its file exists and passes the hook; a
// file that is missing or fails the hook is reported, and the result is then whether the load
// policy lets it go on. False when the class is not registered. `class_id` is the text form
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
bool CheckComServerSigned(const char16_t* class_id);

// Appends the entries of a text whose entries are separated by ';' or NUL: empty entries are not
// appended, and an empty entry ends the walk.
void SplitPathList(std::u16string_view text, std::vector<std::u16string>& list);

// The directories QuickLoadLibrary searches, in order.
std::vector<std::u16string> LibrarySearchList();

// The base name of the running program's module ("drivegate.exe").
std::u16string ProgramModuleName();
