// The trace of the console tools: every operation traces its entry (level 2), its exit with its
// status or the failure that ends it (level 4) and its details (level 8), all in category 6,
// through the agent's trace library. Entry lines are "<operation>, entering", exit lines
// "<operation>() exited, dwStatus=%d". Formats take %d, %u, %x, %s (narrow text) and %S (UTF-16).
//
// Nothing secret is ever traced: no passcode, PIN or password, in any form.
#pragma once

#include "platform/outside/tracesink/tracesink.h"

inline constexpr int32_t kTraceLevelEnter = 2;
inline constexpr int32_t kTraceLevelExit = 4;
inline constexpr int32_t kTraceLevelDetail = 8;
inline constexpr int32_t kTraceCategory = 6;

#define QV_TRACE_ENTER(...) QVTraceMessage(kTraceLevelEnter, kTraceCategory, __FILE__, __LINE__, __VA_ARGS__)
#define QV_TRACE_EXIT(...) QVTraceMessage(kTraceLevelExit, kTraceCategory, __FILE__, __LINE__, __VA_ARGS__)
#define QV_TRACE_DETAIL(...) QVTraceMessage(kTraceLevelDetail, kTraceCategory, __FILE__, __LINE__, __VA_ARGS__)
