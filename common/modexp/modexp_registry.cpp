// The process-wide size registry: which engine serves a modulus of a given bit length. Filled at
// library start-up from the registration list, read afterwards.
#include <climits>
#include <cstring>

#include "common/modexp/modexp.h"

namespace {

MODEXP_REGISTRY g_registry;

bool is_fallback(const MODEXP_REGISTRY_ENTRY& e) { return e.flags & MODEXP_REG_FALLBACK; }

}  // namespace

int MODEXP_registry_insert_at(MODEXP_GETTER getter, int32_t minimum, int32_t maximum, uint32_t flags,
                              int32_t index) {
    if (g_registry.count >= MODEXP_REGISTRY_MAX) return 1;
    if (index < 0 || index > g_registry.count) index = g_registry.count;
    std::memmove(&g_registry.entries[index + 1], &g_registry.entries[index],
                 size_t(g_registry.count - index) * sizeof(MODEXP_REGISTRY_ENTRY));
    g_registry.entries[index] = {getter, minimum, maximum, flags};
    ++g_registry.count;
    return 0;
}

int MODEXP_registry_remove(int32_t index) {
    if (index < 0 || index >= g_registry.count) return 1;
    std::memmove(&g_registry.entries[index], &g_registry.entries[index + 1],
                 size_t(g_registry.count - index - 1) * sizeof(MODEXP_REGISTRY_ENTRY));
    --g_registry.count;
    return 0;
}

int MODEXP_registry_add(MODEXP_GETTER getter, int32_t minimum, int32_t maximum, uint32_t flags) {
    const MODEXP_METHOD* method = getter ? getter() : nullptr;
    if (!method) return 1;
    if (int refused = method->applicable(method)) return refused;
    if (!(flags & MODEXP_REG_BITS)) {
        if (minimum != -1) minimum = 32 * minimum - 31;
        if (maximum != -1) maximum = 32 * maximum;
    }
    int32_t w = method->words;
    if (minimum == -1) minimum = w ? 32 * w - 31 : 0;
    if (maximum == -1) maximum = w ? 32 * w : INT32_MAX;
    flags |= MODEXP_REG_BITS;
    bool fallback = flags & MODEXP_REG_FALLBACK;
    // Ascending order of minimum: before the first entry whose minimum is at least the new one.
    int32_t index = 0;
    while (index < g_registry.count && g_registry.entries[index].minimum < minimum) ++index;
    if (MODEXP_registry_insert_at(getter, minimum, maximum, flags, index)) return 1;
    // Later entries of the same kind that the new range covers go; the first one that stays
    // starts above the new range. Entries before the new one keep what they share with it.
    for (int32_t i = index + 1; i < g_registry.count;) {
        MODEXP_REGISTRY_ENTRY& e = g_registry.entries[i];
        if (is_fallback(e) != fallback) {
            ++i;
            continue;
        }
        if (e.maximum <= maximum) {
            MODEXP_registry_remove(i);
            continue;
        }
        if (e.minimum <= maximum) e.minimum = maximum + 1;
        break;
    }
    return 0;
}

MODEXP_GETTER MODEXP_registry_lookup(int32_t size, uint32_t flags) {
    if (!(flags & MODEXP_REG_BITS)) size = 32 * size;
    MODEXP_GETTER fallback = nullptr;
    for (int32_t i = 0; i < g_registry.count; ++i) {
        const MODEXP_REGISTRY_ENTRY& e = g_registry.entries[i];
        if (e.maximum < size) continue;
        if (e.minimum > size) break;
        if (!is_fallback(e)) return e.getter;
        fallback = e.getter;
    }
    return fallback;
}

MODEXP_GETTER MODEXP_registry_getter(int32_t index) {
    return index >= 0 && index < g_registry.count ? g_registry.entries[index].getter : nullptr;
}

int32_t MODEXP_registry_count() { return g_registry.count; }

const MODEXP_REGISTRY_ENTRY* MODEXP_registry_entry(int32_t index) {
    return index >= 0 && index < g_registry.count ? &g_registry.entries[index] : nullptr;
}

void MODEXP_registry_clear() { g_registry.count = 0; }

int MODEXP_register_list(const MODEXP_REGISTRATION* list) {
    for (; list && list->getter; ++list) MODEXP_registry_add(list->getter, list->minimum, list->maximum, list->flags);
    return 0;
}
