// The code-sign log: when the registry value ZOR_SignLog (a string holding a decimal number under
// HKEY_LOCAL_MACHINE\Software\Zor Zirudire) is non-zero, each call appends one line to
// "ZorCodeSign.log" in the temporary directory:
//
//   (5/1/2024 @13:45:02) (drivegate.exe)= QuickLoadLibrary = credbroker.dll
//
// The file is opened for each line, never through a symbolic link, created with mode 0600, and
// written in one piece. Failures are silent.
#pragma once

inline constexpr char16_t kSignLogFileName[] = u"ZorCodeSign.log";

// `format` is a wide printf format: %s is UTF-16 text (platform/win32/format.h).
void WriteSignLog(const char16_t* format, ...);
