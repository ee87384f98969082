// The per-thread rings and the table that finds the calling thread's ring.
#include <cstring>

#include "common/err/err.h"
#include "common/lhash/lhash.h"
#include "common/mem/mem.h"
#include "common/os/lock/lock.h"

namespace {

// Guarded by lock id 1 ("err").
LHASH* g_states = nullptr;
// Serves every thread whose own state could not be allocated.
ERR_THREAD_STATE g_fallback_state;

uint32_t state_hash(const void* item) { return static_cast<const ERR_THREAD_STATE*>(item)->thread_id * 13u; }
// Returns 0 for equal ids, as strcmp does. Hash and comparison read nothing but thread_id, so a
// key with only that field set is enough for a look-up.
int state_comp(const void* a, const void* b) {
    return static_cast<const ERR_THREAD_STATE*>(a)->thread_id != static_cast<const ERR_THREAD_STATE*>(b)->thread_id;
}

// Clearing the pointer and flags after the free lets a slot be dropped repeatedly without a double
// free.
void drop_text(ERR_THREAD_STATE* es, int slot) {
    if (es->data[slot] && (es->data_flags[slot] & ERR_TXT_MALLOCED)) MEM_free(es->data[slot]);
    es->data[slot] = nullptr;
    es->data_flags[slot] = 0;
}

// The fallback state is static and must not reach MEM_free. Null is accepted because callers pass
// on whatever the table returned, which may be no entry.
void free_state(ERR_THREAD_STATE* es) {
    if (!es || es == &g_fallback_state) return;
    for (int i = 0; i < ERR_NUM_ERRORS; ++i) drop_text(es, i);
    MEM_free(es);
}

// The text after the last path separator; a backslash ends a Windows path component as '/' does here.
const char* base_name(const char* file) {
    if (!file) return nullptr;
    const char* base = file;
    // Both separators count, so "src\err/a.cpp" gives "a.cpp". The result points into the
    // argument, which must therefore outlive the queue entry; the default __builtin_FILE text
    // does.
    for (const char* p = file; *p; ++p)
        if (*p == '\\' || *p == '/') base = p + 1;
    return base;
}

}  // namespace

ERR_THREAD_STATE* ERR_thread_state() {
    ERR_THREAD_STATE key;
    key.thread_id = LOCK_thread_id();

    LOCK_apply(LOCK_READ_LOCK, LOCK_ERR);
    ERR_THREAD_STATE* found = g_states ? static_cast<ERR_THREAD_STATE*>(LHASH_retrieve(g_states, &key)) : nullptr;
    LOCK_apply(LOCK_READ_UNLOCK, LOCK_ERR);
    if (found) return found;

    // The read lock was released first, so another thread may have created the table meanwhile;
    // that is why g_states is tested again under the write lock.
    LOCK_apply(LOCK_WRITE_LOCK, LOCK_ERR);
    if (!g_states) g_states = LHASH_new(state_hash, state_comp);
    if (!g_states) {
        LOCK_apply(LOCK_WRITE_UNLOCK, LOCK_ERR);
        return &g_fallback_state;
    }
    auto* es = static_cast<ERR_THREAD_STATE*>(MEM_alloc(sizeof(ERR_THREAD_STATE)));
    if (!es) {
        LOCK_apply(LOCK_WRITE_UNLOCK, LOCK_ERR);
        return &g_fallback_state;
    }
    std::memset(es, 0, sizeof(*es));
    es->thread_id = key.thread_id;
    auto* displaced = static_cast<ERR_THREAD_STATE*>(LHASH_insert(g_states, es));
    // The error field belongs to the shared table, so it is read before the lock is released.
    const bool inserted = g_states->error == 0;
    LOCK_apply(LOCK_WRITE_UNLOCK, LOCK_ERR);
    if (!inserted) {
        // The table did not take the new state, so it is still owned here and would otherwise
        // leak.
        free_state(es);
        return &g_fallback_state;
    }
    free_state(displaced);
    return es;
}

void ERR_drop_thread_state(uint32_t thread_id) {
    ERR_THREAD_STATE key;
    key.thread_id = thread_id ? thread_id : LOCK_thread_id();

    LOCK_apply(LOCK_WRITE_LOCK, LOCK_ERR);
    ERR_THREAD_STATE* es = nullptr;
    if (g_states) {
        es = static_cast<ERR_THREAD_STATE*>(LHASH_delete(g_states, &key));
        // Dropping the last state frees the table too; the next ERR_thread_state call builds a new
        // one.
        if (LHASH_num_items(g_states) == 0) {
            LHASH_free(g_states);
            g_states = nullptr;
        }
    }
    LOCK_apply(LOCK_WRITE_UNLOCK, LOCK_ERR);
    // The entry has left the table by now, so its texts can be freed without holding the lock.
    free_state(es);
}

void ERR_add_error(int library, int function, int reason, const char* file, int line) {
    ERR_THREAD_STATE* es = ERR_thread_state();
    es->top = (es->top + 1) % ERR_NUM_ERRORS;
    // One slot stays unused so that a full ring differs from an empty one. With bottom 0 and top
    // 15, the next error moves top to 0 and bottom to 1, which discards the entry in slot 1 and
    // keeps 15.
    if (es->top == es->bottom) es->bottom = (es->bottom + 1) % ERR_NUM_ERRORS;
    es->codes[es->top] = ERR_PACK(static_cast<uint32_t>(library), static_cast<uint32_t>(function),
                                  static_cast<uint32_t>(reason));
    es->files[es->top] = base_name(file);
    es->lines[es->top] = line;
    // The slot may still hold text from its previous use. Text for an error must therefore be
    // attached after this call.
    drop_text(es, es->top);
}

void ERR_add_error_text(std::initializer_list<const char*> texts) {
    size_t usable = 64;
    size_t used = 0;
    auto* joined = static_cast<char*>(MEM_alloc(usable + 1));
    if (!joined) return;
    joined[0] = '\0';
    for (const char* t : texts) {
        if (!t) continue;
        const size_t n = std::strlen(t);
        // The usable size leaves out the terminator. With 60 of 64 characters used and 10 more to
        // add, the new size is 90 and 91 bytes are requested.
        if (used + n > usable) {
            const size_t grown = used + n + 20;
            auto* bigger = static_cast<char*>(MEM_realloc(joined, grown + 1, usable + 1));
            if (!bigger) {
                MEM_free(joined);
                return;
            }
            joined = bigger;
            usable = grown;
        }
        // Copying n + 1 bytes brings the terminator along, so the joined text is a complete string
        // after each step.
        std::memcpy(joined + used, t, n + 1);
        used += n;
    }
    ERR_THREAD_STATE* es = ERR_thread_state();
    drop_text(es, es->top);
    // Ownership passes to the slot, and ERR_TXT_MALLOCED is what makes drop_text free it later.
    es->data[es->top] = joined;
    es->data_flags[es->top] = ERR_TXT_MALLOCED | ERR_TXT_STRING;
}

uint32_t ERR_fetch_error(bool remove, const char** file, int* line, const char** data, int* flags) {
    ERR_THREAD_STATE* es = ERR_thread_state();
    // An empty ring returns before any out argument is written, so callers must check the code
    // first.
    if (es->bottom == es->top) return 0;
    const int i = (es->bottom + 1) % ERR_NUM_ERRORS;
    const uint32_t code = es->codes[i];
    if (remove) {
        // Removal only moves bottom onto this entry. Its text stays in the slot, so the pointer
        // handed out through data lasts until the slot's text is dropped or the thread's state is
        // freed.
        es->bottom = i;
        es->codes[i] = 0;
    }
    if (file && line) {
        *file = es->files[i] ? es->files[i] : "NA";
        *line = es->files[i] ? es->lines[i] : 0;
    }
    if (data) {
        *data = es->data[i] ? es->data[i] : "";
        // Flags are reported only when data is requested as well.
        if (flags) *flags = es->data[i] ? es->data_flags[i] : 0;
    }
    return code;
}

uint32_t ERR_take_error() { return ERR_fetch_error(true, nullptr, nullptr, nullptr, nullptr); }
uint32_t ERR_peek_oldest() { return ERR_fetch_error(false, nullptr, nullptr, nullptr, nullptr); }

void ERR_clear_queue() {
    ERR_THREAD_STATE* es = ERR_thread_state();
    // Equal indexes make the ring empty. Old codes and texts stay in their slots until those are
    // reused or the state is dropped.
    es->top = 0;
    es->bottom = 0;
}
