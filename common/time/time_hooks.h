// The time hooks of the TLS toolkit: every "now", time arithmetic, comparison, parsing and
// formatting of the toolkit goes through five replaceable functions. Start-up installs the time
// service's implementations; until then every call answers 0 (or null).
#pragma once

#include <cstddef>
#include <cstdint>

struct TIME_OBJ {
    int64_t seconds;
    int64_t nanoseconds;
};

inline constexpr int TIME_FORMAT_UTCTIME = 23;
inline constexpr int TIME_FORMAT_GENERALIZEDTIME = 24;

using TIME_NOW_HOOK = TIME_OBJ* (*)(TIME_OBJ* t);
using TIME_ADD_HOOK = int (*)(TIME_OBJ* result, const TIME_OBJ* t, int64_t seconds, int64_t nanoseconds);
using TIME_CMP_HOOK = int (*)(const TIME_OBJ* a, const TIME_OBJ* b);
using TIME_PARSE_HOOK = int (*)(const char* text, size_t length, int format, TIME_OBJ* t);
using TIME_FORMAT_HOOK = int (*)(const TIME_OBJ* t, int format, char* buffer, size_t buffer_size);

TIME_OBJ* TIME_set_now(TIME_OBJ* t);  // null without a hook
int TIME_add(TIME_OBJ* result, const TIME_OBJ* t, int64_t seconds, int64_t nanoseconds);
int TIME_cmp(const TIME_OBJ* a, const TIME_OBJ* b);
int TIME_from_text(const char* text, size_t length, int format, TIME_OBJ* t);
int TIME_format(const TIME_OBJ* t, int format, char* buffer, size_t buffer_size);

void TIME_set_now_hook(TIME_NOW_HOOK hook);
void TIME_set_add_hook(TIME_ADD_HOOK hook);
void TIME_set_cmp_hook(TIME_CMP_HOOK hook);
void TIME_set_parse_hook(TIME_PARSE_HOOK hook);
void TIME_set_format_hook(TIME_FORMAT_HOOK hook);

// A time object set to now, or null (no memory, or no now hook); TIME_free releases it.
TIME_OBJ* TIME_new();
void TIME_free(TIME_OBJ* t);
