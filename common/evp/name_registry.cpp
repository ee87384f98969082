// The name registry of digests and ciphers: one hash table of {kind, alias flag, name, data}
// entries, equal when kind and name are equal. A real entry's data is its descriptor, an alias
// entry's data the name it stands for; look-ups follow at most 10 alias steps.
#include <cstring>

#include "common/evp/evp.h"
#include "common/lhash/lhash.h"
#include "common/lib/lib.h"
#include "common/mem/mem.h"

namespace {

// An entry owns neither its name nor its data, so freeing one releases only the entry itself.
struct NameEntry {
    int kind;
    int alias;
    const char* name;
    const void* data;
};

// Created by the first add and null again after a cleanup of every kind; the other functions treat
// null as an empty registry.
LHASH* g_registry = nullptr;

// Hashes just the fields entry_compare looks at. The alias flag is left out of both, so an alias
// and a real entry of the same kind and name take the same place.
uint32_t entry_hash(const void* item) {
    const auto* e = static_cast<const NameEntry*>(item);
    return LHASH_string_hash(e->name) ^ uint32_t(e->kind);
}

int entry_compare(const void* a, const void* b) {
    const auto* x = static_cast<const NameEntry*>(a);
    const auto* y = static_cast<const NameEntry*>(b);
    if (x->kind != y->kind) return x->kind - y->kind;
    // Case matters here, which is why the default aliases list both "des" and "DES".
    return std::strcmp(x->name, y->name);
}

constexpr int kMaxAliasSteps = 10;

struct CleanupWalk {
    int kind;  // -1 for every kind
};

void remove_if_kind(void* item, void* arg) {
    auto* e = static_cast<NameEntry*>(item);
    const auto* walk = static_cast<const CleanupWalk*>(arg);
    if (walk->kind != -1 && e->kind != walk->kind) return;
    // Unlinked before it is freed, because the table needs the entry's kind and name to find it.
    LHASH_delete(g_registry, e);
    MEM_free(e);
}

}  // namespace

int NAME_REGISTRY_add(const char* name, int kind, const void* data) {
    if (!name) return 0;
    if (!g_registry) {
        g_registry = LHASH_new(entry_hash, entry_compare);
        if (!g_registry) return 0;
    }
    auto* e = static_cast<NameEntry*>(MEM_alloc(sizeof(NameEntry)));
    if (!e) return 0;
    // The alias bit moves out of the kind: a digest alias arrives as 0x8001 and is stored as kind
    // 1, alias 1. Look-ups strip it the same way, so both forms match.
    e->kind = kind & ~NAME_ALIAS;
    e->alias = (kind & NAME_ALIAS) ? 1 : 0;
    e->name = name;
    e->data = data;
    // Adding an existing kind and name replaces the old entry, which comes back and is freed. A
    // null result means either a new entry or a failed insert, so the error field decides.
    void* replaced = LHASH_insert(g_registry, e);
    if (replaced) {
        MEM_free(replaced);
    } else if (g_registry->error) {
        MEM_free(e);
        return 0;
    }
    return 1;
}

// With NAME_ALIAS in the kind, the first entry's data is returned as it stands, which for an alias
// is its target's name and not a descriptor. Callers must cast accordingly.
const void* NAME_REGISTRY_get(const char* name, int kind) {
    if (!name || !g_registry) return nullptr;
    const bool want_alias = (kind & NAME_ALIAS) != 0;
    NameEntry key{kind & ~NAME_ALIAS, 0, name, nullptr};
    // Makes up to 11 look-ups: ten alias steps and the one that finds the descriptor. "ssl3-md5"
    // takes two, the first yielding "MD5" and the second its descriptor. A circular alias runs out
    // of steps and gives null.
    for (int step = 0; step <= kMaxAliasSteps; ++step) {
        const auto* e = static_cast<const NameEntry*>(LHASH_retrieve(g_registry, &key));
        if (!e) return nullptr;
        if (!e->alias || want_alias) return e->data;
        key.name = static_cast<const char*>(e->data);
    }
    return nullptr;
}

int NAME_REGISTRY_remove(const char* name, int kind) {
    if (!name || !g_registry) return 0;
    NameEntry key{kind & ~NAME_ALIAS, 0, name, nullptr};
    // Removes this one entry; aliases that name it stay and resolve to null until the name is
    // added again.
    void* e = LHASH_delete(g_registry, &key);
    if (!e) return 0;
    MEM_free(e);
    return 1;
}

void NAME_REGISTRY_cleanup(int kind) {
    if (!g_registry) return;
    // The table must not shrink under the walk.
    const uint32_t down_load = g_registry->down_load;
    g_registry->down_load = 0;
    CleanupWalk walk{kind};
    LHASH_for_each_arg(g_registry, remove_if_kind, &walk);
    g_registry->down_load = down_load;
    // Cleaning a single kind keeps the table allocated, even when it ends up empty.
    if (kind == -1) {
        LHASH_free(g_registry);
        g_registry = nullptr;
    }
}

int EVP_register_digest_alias(const char* target, const char* alias) {
    // The alias becomes the entry's name and the target its data. The target is resolved at
    // look-up, so it need not be registered yet.
    return NAME_REGISTRY_add(alias, NAME_KIND_DIGEST | NAME_ALIAS, target);
}

int EVP_register_cipher_alias(const char* target, const char* alias) {
    return NAME_REGISTRY_add(alias, NAME_KIND_CIPHER | NAME_ALIAS, target);
}

const EVP_MD* EVP_find_digest_by_name(const char* name) {
    return static_cast<const EVP_MD*>(NAME_REGISTRY_get(name, NAME_KIND_DIGEST));
}

const EVP_CIPHER* EVP_find_cipher_by_name(const char* name) {
    return static_cast<const EVP_CIPHER*>(NAME_REGISTRY_get(name, NAME_KIND_CIPHER));
}

void EVP_clear_name_registry() {
    NAME_REGISTRY_cleanup(NAME_KIND_CIPHER);
    NAME_REGISTRY_cleanup(NAME_KIND_DIGEST);
}

int EVP_register_default_aliases() {
    struct Alias {
        const char* alias;
        const char* target;
    };
    static constexpr Alias digests[] = {
        {"ssl2-md5", "MD5"},          {"ssl3-md5", "MD5"},     {"ssl3-sha1", "SHA1"},
        {"RSA-SHA1-2", "RSA-SHA1"},   {"DSA-SHA1-old", "DSA-SHA1"}, {"DSS1", "DSA-SHA1"},
        {"dss1", "DSA-SHA1"},         {"ripemd", "RIPEMD160"}, {"rmd160", "RIPEMD160"},
    };
    static constexpr Alias ciphers[] = {
        {"des", "DES-CBC"},        {"DES", "DES-CBC"},        {"des3", "DES-EDE3-CBC"}, {"DES3", "DES-EDE3-CBC"},
        {"rc2", "RC2-CBC"},        {"RC2", "RC2-CBC"},        {"rc5", "RC5-CBC"},       {"RC5", "RC5-CBC"},
        {"desx", "DESX-CBC"},      {"DESX", "DESX-CBC"},      {"IDEA", "IDEA-CBC"},     {"idea", "IDEA-CBC"},
        {"BF", "BF-CBC"},          {"bf", "BF-CBC"},          {"blowfish", "BF-CBC"},   {"CAST", "CAST5-CBC"},
        {"cast", "CAST5-CBC"},     {"CAST-cbc", "CAST5-CBC"}, {"cast-cbc", "CAST5-CBC"},
    };
    // A failure leaves the aliases added so far in place; running this again simply replaces them.
    for (const Alias& a : digests)
        if (!EVP_register_digest_alias(a.target, a.alias)) return LIB_E_NO_MEMORY;
    for (const Alias& a : ciphers)
        if (!EVP_register_cipher_alias(a.target, a.alias)) return LIB_E_NO_MEMORY;
    return 0;
}
