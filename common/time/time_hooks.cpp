/*
 * Passes time calls on through replaceable function pointers. Each operation loads its atomic slot
 * once into a local, tests that copy and calls through it, so a setter running on another thread
 * cannot null the pointer between the test and the call. The setters swap one slot at a time and
 * accept null, which brings back the answer given without a hook. TIME_new goes through the same
 * path, so it yields an object only once the now hook is installed.
 */
#include "common/time/time_hooks.h"

#include <atomic>

#include "common/mem/mem.h"

namespace {

std::atomic<TIME_NOW_HOOK> g_now{nullptr};
std::atomic<TIME_ADD_HOOK> g_add{nullptr};
std::atomic<TIME_CMP_HOOK> g_cmp{nullptr};
std::atomic<TIME_PARSE_HOOK> g_parse{nullptr};
std::atomic<TIME_FORMAT_HOOK> g_format{nullptr};

}  // namespace

TIME_OBJ* TIME_set_now(TIME_OBJ* t) {
    TIME_NOW_HOOK hook = g_now.load();
    return hook ? hook(t) : nullptr;
}

int TIME_add(TIME_OBJ* result, const TIME_OBJ* t, int64_t seconds, int64_t nanoseconds) {
    TIME_ADD_HOOK hook = g_add.load();
    return hook ? hook(result, t, seconds, nanoseconds) : 0;
}

// Without a hook the answer is 0, the same value the time service gives for equal times.
int TIME_cmp(const TIME_OBJ* a, const TIME_OBJ* b) {
    TIME_CMP_HOOK hook = g_cmp.load();
    return hook ? hook(a, b) : 0;
}

int TIME_from_text(const char* text, size_t length, int format, TIME_OBJ* t) {
    TIME_PARSE_HOOK hook = g_parse.load();
    return hook ? hook(text, length, format, t) : 0;
}

int TIME_format(const TIME_OBJ* t, int format, char* buffer, size_t buffer_size) {
    TIME_FORMAT_HOOK hook = g_format.load();
    return hook ? hook(t, format, buffer, buffer_size) : 0;
}

void TIME_set_now_hook(TIME_NOW_HOOK hook) { g_now.store(hook); }
void TIME_set_add_hook(TIME_ADD_HOOK hook) { g_add.store(hook); }
void TIME_set_cmp_hook(TIME_CMP_HOOK hook) { g_cmp.store(hook); }
void TIME_set_parse_hook(TIME_PARSE_HOOK hook) { g_parse.store(hook); }
void TIME_set_format_hook(TIME_FORMAT_HOOK hook) { g_format.store(hook); }

TIME_OBJ* TIME_new() {
    auto* t = static_cast<TIME_OBJ*>(MEM_alloc(sizeof(TIME_OBJ)));
    if (!t) return nullptr;
    t->seconds = 0;
    t->nanoseconds = 0;
    // The block still belongs to this function when the hook is missing or fails, so it is freed
    // here and no caller receives a zero time as "now".
    if (!TIME_set_now(t)) {
        MEM_free(t);
        return nullptr;
    }
    return t;
}

void TIME_free(TIME_OBJ* t) { MEM_free(t); }
