// Cipher lists: the alias table and the cipher-string parser that turns a string such as
// "ALL:!ADH:RC4+RSA:+HIGH" into the ordered list of suites a context offers, the cipher and digest
// objects of a suite, and the conversion of cipher lists to and from their wire form.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/evp/evp.h"
#include "common/lib/lib.h"
#include "common/mem/mem.h"
#include "common/stack/ptr_stack.h"
#include "ssl/ssl_err.h"
#include "ssl/ssl_local.h"

namespace {

// ALL activates the suites and !ADH removes the anonymous DH ones. RC4+RSA then changes nothing,
// since adding skips suites that are already active. Each "+" element moves its matches to the
// end, so HIGH is followed by MEDIUM, LOW, SSLv2 and EXP, and a suite matching several ends up
// where the last one puts it.
constexpr const char* DEFAULT_RULES = "ALL:!ADH:RC4+RSA:+HIGH:+MEDIUM:+LOW:+SSLv2:+EXP";
// Longer names are not truncated into a match: run_rules stops after 38 characters, finds no
// separator there and discards the element.
constexpr size_t MAX_NAME_LENGTH = 38;

// clang-format off
// The aliases of the cipher-string language, in table order. ALL's bits are set per call.
constexpr SSL_CIPHER ALIASES[] = {
    {0, "ALL",        0, 0,         0, 0xFFFFFFFF},
    {0, "kRSA",       0, 0x1,       0, 0x1F},
    {0, "kDHr",       0, 0x2,       0, 0x1F},
    {0, "kDHd",       0, 0x4,       0, 0x1F},
    {0, "kEDH",       0, 0x10,      0, 0x1F},
    {0, "kFZA",       0, 0x8,       0, 0x1F},
    {0, "DH",         0, 0x16,      0, 0x1F},
    {0, "EDH",        0, 0x2F0,     0, 0x3FF},
    {0, "aRSA",       0, 0x20,      0, 0x3E0},
    {0, "aDSS",       0, 0x40,      0, 0x3E0},
    {0, "aFZA",       0, 0x80,      0, 0x3E0},
    {0, "aNULL",      0, 0x100,     0, 0x3E0},
    {0, "aDH",        0, 0x200,     0, 0x3E0},
    {0, "DSS",        0, 0x40,      0, 0x3E0},
    {0, "DES",        0, 0x400,     0, 0x3FC00},
    {0, "3DES",       0, 0x800,     0, 0x3FC00},
    {0, "RC4",        0, 0x1000,    0, 0x3FC00},
    {0, "RC2",        0, 0x2000,    0, 0x3FC00},
    {0, "IDEA",       0, 0x4000,    0, 0x3FC00},
    {0, "eNULL",      0, 0x10000,   0, 0x3FC00},
    {0, "eFZA",       0, 0x8000,    0, 0x3FC00},
    {0, "AES",        0, 0x20000,   0, 0x3FC00},
    {0, "MD5",        0, 0x40000,   0, 0xC0000},
    {0, "SHA1",       0, 0x80000,   0, 0xC0000},
    {0, "SHA",        0, 0x80000,   0, 0xC0000},
    {0, "NULL",       0, 0x10000,   0, 0x3FC00},
    {0, "RSA",        0, 0x21,      0, 0x3FF},
    {0, "ADH",        0, 0x110,     0, 0x3FF},
    {0, "FZA",        0, 0x8088,    0, 0x3FFFF},
    {0, "EXP",        0, 0x100000,  0, 0x300000},
    {0, "EXPORT",     0, 0x100000,  0, 0x300000},
    {0, "SSLv2",      0, 0x400000,  0, 0xC00000},
    {0, "SSLv3",      0, 0x800000,  0, 0xC00000},
    {0, "TLSv1",      0, 0x800000,  0, 0xC00000},
    {0, "LOW",        0, 0x1000000, 0, 0x7000000},
    {0, "MEDIUM",     0, 0x2000000, 0, 0x7000000},
    {0, "HIGH",       0, 0x4000000, 0, 0x7000000},
    {0, "RC4-64-MD5", 0, 0x1541021, 0x408, 0x3FFFFF},
};
// clang-format on
constexpr int ALIAS_COUNT = sizeof(ALIASES) / sizeof(ALIASES[0]);

// Cipher and digest objects of the suites, looked up once.
struct SuiteObjects {
    // An object is null when its lookup failed; exclusion_mask then rules out the suites that need
    // it.
    const EVP_CIPHER* des;
    const EVP_CIPHER* des3;
    const EVP_CIPHER* rc4;
    const EVP_CIPHER* rc2;
    const EVP_CIPHER* aes128;
    const EVP_CIPHER* aes256;
    // Stands in as the cipher object of the eNULL suites in SSL_CIPHER_GET_EVP.
    const EVP_CIPHER* undef;
    const EVP_MD* md5;
    const EVP_MD* sha1;
};
// Written only inside the call_once below, so it must be read through suite_objects.
SuiteObjects g_objects{};
std::once_flag g_objects_once;

// The lookups run on the first call and are not repeated. Algorithms have to be registered with
// EVP before that, because one registered later stays null here.
const SuiteObjects& suite_objects() {
    std::call_once(g_objects_once, [] {
        g_objects.des = EVP_find_cipher_by_name("DES-CBC");
        g_objects.des3 = EVP_find_cipher_by_name("DES-EDE3-CBC");
        g_objects.rc4 = EVP_find_cipher_by_name("RC4");
        g_objects.rc2 = EVP_find_cipher_by_name("RC2-CBC");
        g_objects.aes128 = EVP_find_cipher_by_name("AES128-CBC");
        g_objects.aes256 = EVP_find_cipher_by_name("AES256-CBC");
        g_objects.undef = EVP_find_cipher_by_name("UNDEF");
        g_objects.md5 = EVP_find_digest_by_name("MD5");
        g_objects.sha1 = EVP_find_digest_by_name("SHA1");
    });
    return g_objects;
}

// The algorithm bits no suite of this build can use.
uint32_t exclusion_mask() {
    const SuiteObjects& o = suite_objects();
    // These three are ruled out unconditionally; the tests below add what the library flags or the
    // failed lookups exclude.
    uint32_t mask = SSL_kFZA | SSL_IDEA | SSL_eFZA;
    if (!LIB_FLAGS_test(LIB_FLAG_DSA_METHODS)) mask |= SSL_aDSS;
    if (!LIB_FLAGS_test(LIB_FLAG_DH_METHODS)) mask |= SSL_kDHr | SSL_kDHd | SSL_kEDH | SSL_aDH;
    if (!LIB_FLAGS_test(LIB_FLAG_4)) mask |= SSL_eNULL;
    if (!LIB_FLAGS_test(LIB_FLAG_8)) mask |= SSL_aNULL;
    if (o.des == nullptr) mask |= SSL_DES;
    if (o.des3 == nullptr) mask |= SSL_3DES;
    if (o.rc4 == nullptr) mask |= SSL_RC4;
    if (o.rc2 == nullptr) mask |= SSL_RC2;
    // Both AES key sizes share one algorithm bit, so losing either object excludes all AES suites.
    if (o.aes128 == nullptr || o.aes256 == nullptr) mask |= SSL_AES;
    if (o.md5 == nullptr) mask |= SSL_MD5;
    if (o.sha1 == nullptr) mask |= SSL_SHA1;
    return mask;
}

// One suite in the working list of a cipher string.
struct Entry {
    const SSL_CIPHER* cipher;
    // An inactive entry stays in the list so that a later element can activate it; only active
    // ones reach the result.
    bool active;
    // The links run through a single array allocated by SSL_CREATE_CIPHER_LIST, so unlinking an
    // entry frees nothing.
    Entry* prev;
    Entry* next;
};

// The order of the list is the order of preference; head and tail are both null when it is empty.
struct WorkList {
    Entry* head;
    Entry* tail;
};

// Clears the entry's own links, so a caller walking the list must save the next entry first.
void unlink_entry(WorkList& list, Entry* e) {
    if (e->prev != nullptr) e->prev->next = e->next; else list.head = e->next;
    if (e->next != nullptr) e->next->prev = e->prev; else list.tail = e->prev;
    e->prev = e->next = nullptr;
}

// The entry must not be linked at the time, because its old neighbours are not updated.
void append_entry(WorkList& list, Entry* e) {
    e->prev = list.tail;
    e->next = nullptr;
    if (list.tail != nullptr) list.tail->next = e; else list.head = e;
    list.tail = e;
}

void move_to_end(WorkList& list, Entry* e) {
    if (list.tail == e) return;
    unlink_entry(list, e);
    append_entry(list, e);
}

// The difference between del and kill is permanence: after "-RC4" a later element can bring the
// RC4 suites back, after "!RC4" it cannot, because they are no longer in the list.
enum class Operation { add, del, order, kill };

struct Rule {
    Operation op;
    // For RC4+RSA the two aliases combine to algorithms 0x1021 and mask 0x3FFFF. A suite with
    // 0x1021 under that mask matches; one with 0x821 leaves 0x800 outside the allowed bits and
    // does not.
    uint32_t algorithms;
    uint32_t mask;
    const char* name;  // of the last name of the element
    uint32_t id;       // of the last name (0 for an alias)
    bool exact;        // the last name was a suite
};

void apply_rule(WorkList& list, const Rule& rule) {
    // Entries moved during the walk land behind this one. Stopping at the original tail means each
    // entry is visited once and the moved ones keep their relative order: ordering A and C in A,
    // B, C gives B, A, C.
    Entry* last = list.tail;
    Entry* e = list.head;
    while (e != nullptr) {
        // Taken before the operation, because unlinking or moving the entry changes its links.
        Entry* next = e == last ? nullptr : e->next;
        const SSL_CIPHER* c = e->cipher;
        const uint32_t m = c->algorithms & rule.mask;
        // Three conditions hold together: the name for a single suite, the id unless it is 0, and
        // the bits. Under the mask a suite must have at least one bit and none beyond those the
        // rule allows.
        const bool matches = (!rule.exact || std::strcmp(c->name, rule.name) == 0) && (rule.id == 0 || rule.id == c->id) &&
                             m != 0 && (m & ~rule.algorithms) == 0;
        if (matches) {
            switch (rule.op) {
                case Operation::add:
                    // Suites already active keep their place, so naming one again does not reorder
                    // the list.
                    if (!e->active) {
                        move_to_end(list, e);
                        e->active = true;
                    }
                    break;
                case Operation::order:
                    // Inactive suites are left alone: ordering never adds anything.
                    if (e->active) move_to_end(list, e);
                    break;
                // The entry keeps its position while inactive, and a later add moves it to the
                // end.
                case Operation::del: e->active = false; break;
                case Operation::kill: unlink_entry(list, e); break;
            }
        }
        e = next;
    }
}

// The hyphen belongs to names such as RC4-64-MD5. A leading one never gets here as part of the
// name, because run_rules has already consumed it as an operator.
bool is_name_char(char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-';
}
bool is_separator(char ch) { return ch == ':' || ch == ' ' || ch == ';' || ch == ','; }

// The names a cipher string can use: the usable suites of the method and the aliases that name
// something usable.
struct NameSpace {
    const SSL_CIPHER* const* suites;
    int suite_count;
    const SSL_CIPHER* aliases;
    // Runs parallel to aliases, with ALIAS_COUNT elements.
    const bool* alias_usable;
};

// Suites are searched before aliases, so a suite wins when both have the same name.
const SSL_CIPHER* find_name(const NameSpace& names, const char* name, size_t length) {
    auto same = [&](const char* candidate) {
        // The name is a slice of the rules text with no terminator of its own. Requiring the
        // candidate to end at length keeps "RC4" from matching a longer name that begins with it.
        return std::strncmp(candidate, name, length) == 0 && candidate[length] == '\0';
    };
    for (int i = 0; i < names.suite_count; ++i)
        if (same(names.suites[i]->name)) return names.suites[i];
    for (int i = 0; i < ALIAS_COUNT; ++i)
        if (names.alias_usable[i] && same(names.aliases[i].name)) return &names.aliases[i];
    return nullptr;
}

// A name read as a hexadecimal suite id ("0A", "0300000A", "0x0300000A"): false when it is not one.
bool parse_hex(const char* name, size_t length, uint32_t* value) {
    if (length >= 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
        name += 2;
        length -= 2;
    }
    // Also refuses a bare "0x", which has no digits left after the prefix.
    if (length == 0) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < length; ++i) {
        const char ch = name[i];
        uint32_t digit;
        if (ch >= '0' && ch <= '9') digit = static_cast<uint32_t>(ch - '0');
        else if (ch >= 'a' && ch <= 'f') digit = static_cast<uint32_t>(ch - 'a' + 10);
        else if (ch >= 'A' && ch <= 'F') digit = static_cast<uint32_t>(ch - 'A' + 10);
        else return false;
        // Each digit shifts the value by four bits, so "0A" gives 10; beyond eight digits only the
        // last eight remain.
        v = v << 4 | digit;
    }
    *value = v;
    return true;
}

// Parses the string and applies each element's rule to the list as it is read.
void run_rules(WorkList& list, const NameSpace& names, const char* text) {
    const char* p = text;
    while (*p != '\0') {
        const char ch = *p;
        if (is_separator(ch)) {
            ++p;
            continue;
        }
        // Every element starts afresh with add, the operation of an element that has no prefix.
        Rule rule{Operation::add, 0, 0, nullptr, 0, false};
        switch (ch) {
            case '-': rule.op = Operation::del; ++p; break;
            case '+': rule.op = Operation::order; ++p; break;
            case '!': rule.op = Operation::kill; ++p; break;
            default: break;
        }
        bool have_rule = false;
        bool void_element = false;
        // Collects the names of one element joined by "+" into a single rule. A malformed element
        // is dropped whole while the rest of the string still counts: in "RC4+:HIGH" the first
        // part is discarded and HIGH is applied.
        for (;;) {
            const char* name = p;
            size_t length = 0;
            while (length < MAX_NAME_LENGTH && is_name_char(p[length])) ++length;
            p += length;
            bool conjunction = false;
            if (length == 0) {
                void_element = true;
            } else if (*p == '+' && is_name_char(p[1])) {
                // A "+" joins two names only when a name character follows it directly; at the
                // start of an element it was already taken as the order operator.
                conjunction = true;
                ++p;
            } else if (*p != '\0' && !is_separator(*p)) {
                void_element = true;  // a '+' with no name after it, or any other character
            }
            if (void_element) break;

            const SSL_CIPHER* found = find_name(names, name, length);
            uint32_t hex = 0;
            if (found == nullptr) {
                // Tried only after the name lookup, so a name made of hexadecimal digits is read
                // as a name first.
                if (!parse_hex(name, length, &hex)) {
                    void_element = true;
                    break;
                }
                // The top byte of the id is ignored, which is why "0A" and "0300000A" find the
                // same suite. The first hit in the method's order is used.
                for (int i = 0; i < names.suite_count && found == nullptr; ++i)
                    if ((names.suites[i]->id & 0xFFFFFF) == (hex & 0xFFFFFF)) found = names.suites[i];
                if (found == nullptr) {
                    have_rule = false;  // found nowhere: no rule; the next name starts a new element
                    break;
                }
            }
            // Names from different groups narrow the rule and names from the same group widen it:
            // kRSA+kEDH gives algorithms 0x11 under mask 0x1F, which accepts either key exchange.
            rule.algorithms |= found->algorithms;
            rule.mask |= found->mask;
            rule.name = found->name;
            rule.id = found->id;
            rule.exact = found->valid == 1;
            have_rule = true;
            // A single suite closes the element even when "+" follows. That sign is already
            // consumed, so the next name begins a new element with the add operation.
            if (!conjunction || rule.exact) break;
        }
        if (void_element) {
            while (*p != '\0' && !is_separator(*p)) ++p;
            continue;
        }
        // Applied at once, which makes the order of elements matter: each sees the list as the
        // earlier ones left it.
        if (have_rule) apply_rule(list, rule);
    }
}

// The rules text with a leading "!EXP" or "DEFAULT" expanded; null on memory failure.
char* expand_text(const char* text) {
    // By itself "!EXP" would only remove suites and activate none, so the default rules have to
    // come first.
    if (std::strncmp(text, "!EXP", 4) == 0) text = "DEFAULT:!EXP";
    const char* rest = text;
    const char* prefix = "";
    if (std::strncmp(text, "DEFAULT", 7) == 0) {
        prefix = DEFAULT_RULES;
        rest = text + 7;
    }
    const size_t prefix_length = std::strlen(prefix);
    const size_t rest_length = std::strlen(rest);
    // Room for the prefix, a joining colon, the rest and the terminator.
    char* out = static_cast<char*>(MEM_alloc(prefix_length + 1 + rest_length + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, prefix, prefix_length);
    size_t at = prefix_length;
    // For "DEFAULT:!RC4" this yields two colons in a row, which run_rules skips as separators.
    if (prefix_length > 0) out[at++] = ':';
    std::memcpy(out + at, rest, rest_length + 1);
    return out;
}

}  // namespace

// Receives pointers to the stack's items, hence the double indirection. Ids are compared and not
// subtracted, because the difference of two 32-bit ids need not fit in an int.
int SSL_CIPHER_PTR_ID_CMP(const void* const* a, const void* const* b) {
    const uint32_t x = static_cast<const SSL_CIPHER*>(*a)->id;
    const uint32_t y = static_cast<const SSL_CIPHER*>(*b)->id;
    return x < y ? -1 : x > y ? 1 : 0;
}

int SSL_CIPHER_NAME_CMP(const void* const* a, const void* const* b) {
    return std::strcmp(static_cast<const SSL_CIPHER*>(*a)->name, static_cast<const SSL_CIPHER*>(*b)->name);
}

// Builds a working list of usable suites, lets the rules activate and order them, and copies the
// active ones out. The returned list belongs to *list_out when that is given and to the caller
// otherwise; the list sorted by id belongs to *by_id_out.
PTR_STACK* SSL_CREATE_CIPHER_LIST(const SSL_METHOD* method, PTR_STACK** list_out, PTR_STACK** by_id_out,
                                  const char* text) {
    if (method == nullptr || text == nullptr) return nullptr;
    char* rules = expand_text(text);
    if (rules == nullptr) {
        SSL_error(SSL_F_SSL_CREATE_CIPHER_LIST, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    const uint32_t mask = exclusion_mask();
    const int count = method->num_ciphers();

    // The working list, and the names the rules may use.
    auto* entries = static_cast<Entry*>(MEM_alloc(sizeof(Entry) * static_cast<size_t>(count > 0 ? count : 1)));
    // At least one element is requested even for a method without suites, so a null pointer can be
    // read as an allocation failure.
    auto* suites = static_cast<const SSL_CIPHER**>(MEM_alloc(sizeof(SSL_CIPHER*) * static_cast<size_t>(count > 0 ? count : 1)));
    PTR_STACK* result = PTR_STACK_new(nullptr);
    if (entries == nullptr || suites == nullptr || result == nullptr) {
        MEM_free(rules);
        MEM_free(entries);
        MEM_free(suites);
        PTR_STACK_free(result);
        SSL_error(SSL_F_SSL_CREATE_CIPHER_LIST, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    WorkList list{nullptr, nullptr};
    int usable = 0;
    for (int i = 0; i < count; ++i) {
        const SSL_CIPHER* c = method->get_cipher(static_cast<unsigned>(i));
        // One excluded bit is enough to drop a suite, since it needs all its algorithms.
        if (c == nullptr || !c->valid || (c->algorithms & mask) != 0) continue;
        // Entries begin inactive in the method's order, so nothing is offered until an element
        // adds it.
        entries[usable] = Entry{c, false, nullptr, nullptr};
        append_entry(list, &entries[usable]);
        suites[usable++] = c;
    }
    SSL_CIPHER aliases[ALIAS_COUNT];
    bool alias_usable[ALIAS_COUNT];
    for (int i = 0; i < ALIAS_COUNT; ++i) {
        aliases[i] = ALIASES[i];
        if (i == 0) aliases[i].algorithms = ~mask;
        // An alias stays usable while at least one of its bits is available. Otherwise its name is
        // treated as unknown, and an element using it is normally discarded.
        alias_usable[i] = (aliases[i].algorithms & ~mask) != 0;
    }
    run_rules(list, NameSpace{suites, usable, aliases, alias_usable}, rules);
    MEM_free(rules);
    MEM_free(suites);

    bool ok = true;
    // Inactive entries are skipped, and the working order becomes the order of the result.
    for (Entry* e = list.head; e != nullptr && ok; e = e->next)
        if (e->active) ok = PTR_STACK_push(result, const_cast<SSL_CIPHER*>(e->cipher)) != 0;
    MEM_free(entries);
    if (!ok) {
        PTR_STACK_free(result);
        SSL_error(SSL_F_SSL_CREATE_CIPHER_LIST, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    // An empty selection is an error, yet *list_out is still replaced by the empty list, while
    // *by_id_out keeps its old value.
    if (PTR_STACK_count(result) == 0) {
        SSL_error(SSL_F_SSL_CREATE_CIPHER_LIST, SSL_R_NO_CIPHERS_LOADED);
        if (list_out != nullptr) {
            PTR_STACK_free(*list_out);
            *list_out = result;
        } else {
            PTR_STACK_free(result);
        }
        return nullptr;
    }
    PTR_STACK* by_id = nullptr;
    if (by_id_out != nullptr) {
        // Made before either output is replaced, so a failure here leaves the caller's old lists
        // in place. The duplicate shares the suite pointers and differs only in order.
        by_id = PTR_STACK_dup(result);
        if (by_id == nullptr) {
            PTR_STACK_free(result);
            SSL_error(SSL_F_SSL_CREATE_CIPHER_LIST, ERR_R_MALLOC_FAILURE);
            return nullptr;
        }
        // The comparison function must agree with the order used by the sort below, because the
        // sorted flag declares the items already arranged by it.
        by_id->comp = SSL_CIPHER_PTR_ID_CMP;
        std::sort(by_id->items, by_id->items + by_id->count, [](void* a, void* b) {
            return static_cast<const SSL_CIPHER*>(a)->id < static_cast<const SSL_CIPHER*>(b)->id;
        });
        by_id->sorted = 1;
        PTR_STACK_free(*by_id_out);
        *by_id_out = by_id;
    }
    if (list_out != nullptr) {
        PTR_STACK_free(*list_out);
        *list_out = result;
    }
    return result;
}

// Returns 1 only when both objects were found. The outputs are written in either case, so after a
// 0 one or both may be null.
int SSL_CIPHER_GET_EVP(const SSL_CIPHER* c, const EVP_CIPHER** enc, const EVP_MD** md) {
    const SuiteObjects& o = suite_objects();
    const EVP_CIPHER* cipher = nullptr;
    switch (c->algorithms & SSL_ENC_MASK) {
        case SSL_DES: cipher = o.des; break;
        case SSL_3DES: cipher = o.des3; break;
        case SSL_RC4: cipher = o.rc4; break;
        case SSL_RC2: cipher = o.rc2; break;
        case SSL_eNULL: cipher = o.undef; break;
        case SSL_AES:
            // Both AES sizes have the same algorithm bit, so the key length in the strength field
            // decides: 16 bytes for AES-128, 32 for AES-256.
            switch (c->strength & SSL_STRENGTH_KEY_BYTES) {
                case 16: cipher = o.aes128; break;
                case 32: cipher = o.aes256; break;
                default: break;
            }
            break;
        default: break;
    }
    const EVP_MD* digest = nullptr;
    switch (c->algorithms & SSL_MAC_MASK) {
        case SSL_MD5: digest = o.md5; break;
        case SSL_SHA1: digest = o.sha1; break;
        default: break;
    }
    if (enc != nullptr) *enc = cipher;
    if (md != nullptr) *md = digest;
    return cipher != nullptr && digest != nullptr ? 1 : 0;
}

// A list set on the connection takes precedence over the context's. The result is lent and may be
// null.
PTR_STACK* SSL_GET_CIPHERS(const SSL* ssl) {
    if (ssl == nullptr) return nullptr;
    return ssl->cipher_list != nullptr ? ssl->cipher_list : ssl->ctx != nullptr ? ssl->ctx->cipher_list : nullptr;
}

PTR_STACK* SSL_GET_CIPHERS_BY_ID(const SSL* ssl) {
    if (ssl == nullptr) return nullptr;
    return ssl->cipher_list_by_id != nullptr ? ssl->cipher_list_by_id
                                             : ssl->ctx != nullptr ? ssl->ctx->cipher_list_by_id : nullptr;
}

// Writes the suites one after another and returns the bytes written. No buffer size is passed, so
// out must have room for every suite in the list.
int SSL_CIPHER_LIST_TO_BYTES(SSL* ssl, PTR_STACK* list, uint8_t* out) {
    if (out == nullptr || list == nullptr) return 0;
    uint8_t* p = out;
    for (int i = 0; i < PTR_STACK_count(list); ++i)
        p += ssl->method->put_cipher_by_char(static_cast<const SSL_CIPHER*>(PTR_STACK_value(list, i)), p);
    return static_cast<int>(p - out);
}

// Keeps the peer's order. A list already in *list_out is reused and refilled; otherwise a new one
// is made and stored there on success.
PTR_STACK* SSL_BYTES_TO_CIPHER_LIST(SSL* ssl, const uint8_t* bytes, int length, PTR_STACK** list_out) {
    // With null arguments the method returns the wire size of one suite instead of writing
    // anything.
    const int size = ssl->method->put_cipher_by_char(nullptr, nullptr);
    // The length must be a whole number of suites: with a size of 2, 6 bytes hold three suites and
    // 5 are refused. A length of 0 passes and leads to an empty list.
    if (size <= 0 || length < 0 || length % size != 0) {
        SSL_error(SSL_F_SSL_BYTES_TO_CIPHER_LIST, SSL_R_ERROR_IN_RECEIVED_CIPHER_LIST);
        return nullptr;
    }
    const bool reused = list_out != nullptr && *list_out != nullptr;
    PTR_STACK* list = reused ? *list_out : PTR_STACK_new(nullptr);
    if (list == nullptr) {
        SSL_error(SSL_F_SSL_BYTES_TO_CIPHER_LIST, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    if (reused) PTR_STACK_clear(list);
    bool ok = true;
    for (int i = 0; i < length && ok; i += size) {
        const SSL_CIPHER* c = ssl->method->get_cipher_by_char(bytes + i);
        // Suites the method does not know are skipped without an error, so the result can be
        // shorter than what was received.
        if (c != nullptr && !PTR_STACK_push(list, const_cast<SSL_CIPHER*>(c))) {
            SSL_error(SSL_F_SSL_BYTES_TO_CIPHER_LIST, ERR_R_MALLOC_FAILURE);
            ok = false;
        }
    }
    if (ok && PTR_STACK_count(list) > 0) {
        if (list_out != nullptr) *list_out = list;
        return list;
    }
    // A reused list still belongs to the caller, so it is emptied and returned, not freed. In that
    // case a non-null result may hold no suites, and the count has to be checked.
    if (reused) {
        PTR_STACK_clear(list);
        return list;
    }
    PTR_STACK_free(list);
    return nullptr;
}
