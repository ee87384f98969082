// The agent's trace library: one call through which the console tools write their diagnostic trace.
//
// This stand-in writes each call as one line to the file that the registry value `TraceFile`
// (REG_SZ, a Windows path such as "C:\WINDOWS\Temp\qvtrace.log", or a host path) under
// HKEY_LOCAL_MACHINE\Software\Zor Zirudire names; without that value nothing is written. A line:
//
//   2024-05-01 13:45:02.117 4711/4711 L2 C6 zor_app_logon.cpp(88): ZorAppLogon::initName, entering
//
// local time, process and thread id, level, category, the base name of the source file and its
// line, then the message. The format is printf-like with the Windows meaning of its conversions:
// %s narrow (UTF-8) text, %S UTF-16 text, %d/%u/%x 32-bit integers (platform/win32/format.h).
// The file opens for appending, never through a symbolic link, and is created with mode 0600;
// every line is one write, so processes tracing at once never mix their lines. A call never fails
// its caller: a trace that cannot be written is dropped.
#pragma once

#include <cstdint>

extern "C" int32_t QVTraceMessage(int32_t level, int32_t category, const char* source_file, int32_t line,
                                  const char* format, ...);
