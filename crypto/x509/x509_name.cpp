// Distinguished names: SEQUENCE OF SET OF { OBJECT, value }. A decoded name keeps its own encoding, so
// it encodes back to exactly the bytes it was read from; a changed name is re-encoded with one SET per
// run of entries that share a set number. Also the one-line text, the ordering, the hash that names
// the files of a hashed certificate directory, and copies.
#include <cstring>

#include "common/buffer/buf_mem.h"
#include "common/evp/evp.h"
#include "common/stack/ptr_stack.h"
#include "crypto/objects/objects.h"
#include "crypto/x509/x509_local.h"

namespace {

// Tags 3, 7-15, 19, 20, 22, 28, 29, 30 and 31.
constexpr uint32_t kNameValueTypes = 7446;

constexpr ASN1_D2I_FN kEntryDecoder = ASN1_d2i_adapter<X509_NAME_ENTRY, D2I_X509_NAME_ENTRY>;
constexpr ASN1_FREE_FN kEntryFree = ASN1_free_adapter<X509_NAME_ENTRY, X509_NAME_ENTRY_RELEASE>;

X509_NAME_ENTRY* entry_of(const X509_NAME* name, int index) {
    return static_cast<X509_NAME_ENTRY*>(PTR_STACK_value(name->entries, index));
}

// Empties the stack but keeps it, so a decode can refill it.
void drop_entries(X509_NAME* name) {
    while (X509_NAME_ENTRY* entry = static_cast<X509_NAME_ENTRY*>(PTR_STACK_pop(name->entries)))
        X509_NAME_ENTRY_RELEASE(entry);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Entries: SEQUENCE { OBJECT, value }

X509_NAME_ENTRY* X509_NAME_ENTRY_NEW() {
    auto* entry = x509_alloc_zeroed<X509_NAME_ENTRY>(ASN1_F_X509_NAME_ENTRY_NEW);
    if (!entry) return nullptr;
    // Starts with the table's undefined object, so an entry has an object before one is decoded or
    // set.
    entry->object = OBJ_NID2OBJ(OBJ_ID_UNDEF);
    entry->value = ASN1_OCTET_STRING_create();
    if (!entry->value) {
        X509_NAME_ENTRY_RELEASE(entry);
        return nullptr;
    }
    return entry;
}

void X509_NAME_ENTRY_RELEASE(X509_NAME_ENTRY* entry) {
    if (!entry) return;
    ASN1_OBJECT_release(entry->object);
    ASN1_STRING_release(entry->value);
    MEM_free(entry);
}

X509_NAME_ENTRY* D2I_X509_NAME_ENTRY(X509_NAME_ENTRY** slot, const uint8_t** cursor, int32_t length) {
    X509DecodeTarget<X509_NAME_ENTRY> target(slot, X509_NAME_ENTRY_NEW, X509_NAME_ENTRY_RELEASE);
    if (!target) return nullptr;
    X509_NAME_ENTRY* entry = target.get();
    auto value_decoder = [](ASN1_STRING** s, const uint8_t** c, int32_t max) {
        return d2i_ASN1_type_bytes(s, c, max, kNameValueTypes);
    };
    ASN1_CTX ctx;
    ASN1_CTX_start(&ctx, cursor, length);
    if (!ASN1_begin_sequence(&ctx, &length) || !ASN1_CTX_member(&ctx, &entry->object, d2i_ASN1_OBJECT) ||
        !ASN1_CTX_member(&ctx, &entry->value, value_decoder) || !ASN1_finish_sequence(&ctx))
        return target.fail(ctx, ASN1_F_D2I_X509_NAME_ENTRY);
    // A lone entry has no place in a name yet; D2I_X509_NAME overwrites this with the number of
    // its SET.
    entry->set = 0;
    return target.succeed();
}

int32_t X509_NAME_ENTRY_ENCODE_DER(const X509_NAME_ENTRY* entry, uint8_t** cursor) {
    if (!entry) return 0;
    DerContent content;
    // Sized first with a null cursor, since the SEQUENCE header holds the content length and must
    // be written before the members.
    content.add(ASN1_OBJECT_ENCODE_DER(entry->object, nullptr));
    content.add(ASN1_STRING_ENCODE_DER(entry->value, nullptr));
    const int32_t size = x509_constructed(cursor, content);
    if (size < 0 || !cursor) return size;
    ASN1_OBJECT_ENCODE_DER(entry->object, cursor);
    ASN1_STRING_ENCODE_DER(entry->value, cursor);
    return size;
}

// ---------------------------------------------------------------------------------------------
// Names

X509_NAME* X509_NAME_NEW() {
    auto* name = x509_alloc_zeroed<X509_NAME>(ASN1_F_X509_NAME_NEW);
    if (!name) return nullptr;
    name->entries = PTR_STACK_new(nullptr);
    name->encoding = BUF_MEM_new();
    // Marked changed so that the first encode builds the bytes from the entries instead of
    // returning the empty buffer.
    name->modified = 1;
    if (!name->entries || !name->encoding) {
        x509_asn1_error(ASN1_F_X509_NAME_NEW, ERR_R_MALLOC_FAILURE);
        X509_NAME_RELEASE(name);
        return nullptr;
    }
    return name;
}

void X509_NAME_RELEASE(X509_NAME* name) {
    if (!name) return;
    PTR_STACK_free_all(name->entries, kEntryFree);
    BUF_MEM_release(name->encoding);
    MEM_free(name);
}

X509_NAME* D2I_X509_NAME(X509_NAME** slot, const uint8_t** cursor, int32_t length) {
    X509DecodeTarget<X509_NAME> target(slot, X509_NAME_NEW, X509_NAME_RELEASE);
    if (!target) return nullptr;
    X509_NAME* name = target.get();
    // The SET decoder appends to the stack, so entries of a reused name have to go first.
    drop_entries(name);

    auto set_decoder = [](PTR_STACK** entries, const uint8_t** c, int32_t max) {
        return d2i_ASN1_SET(entries, c, max, kEntryDecoder, kEntryFree, ASN1_TAG_SET, ASN1_CLASS_UNIVERSAL);
    };
    ASN1_CTX ctx;
    ASN1_CTX_start(&ctx, cursor, length);
    if (!ASN1_begin_sequence(&ctx, &length)) return target.fail(ctx, ASN1_F_D2I_X509_NAME);
    // The position of the SET becomes the number of its entries: a first SET with one entry and a
    // second with two give 0, 1, 1. Re-encoding depends on these numbers to form the same SETs
    // again.
    for (int32_t set = 0; !ASN1_CTX_at_end(&ctx); ++set) {
        const int before = PTR_STACK_count(name->entries);
        if (!ASN1_CTX_member(&ctx, &name->entries, set_decoder)) return target.fail(ctx, ASN1_F_D2I_X509_NAME);
        for (int i = before; i < PTR_STACK_count(name->entries); ++i) entry_of(name, i)->set = set;
    }
    // The name keeps the bytes it was read from.
    const int32_t size = static_cast<int32_t>(ctx.cursor - ctx.element_start);
    if (BUF_MEM_grow(name->encoding, size) != size) {
        ctx.error = ERR_R_MALLOC_FAILURE;
        return target.fail(ctx, ASN1_F_D2I_X509_NAME);
    }
    std::memcpy(name->encoding->data, ctx.element_start, static_cast<size_t>(size));
    // From here X509_NAME_ENCODE_DER returns the copied bytes without looking at the entries.
    name->modified = 0;
    if (!ASN1_finish_sequence(&ctx)) return target.fail(ctx, ASN1_F_D2I_X509_NAME);
    return target.succeed();
}

namespace {

// Re-encodes a changed name into its encoding buffer; false when the buffer cannot grow.
bool reencode(const X509_NAME* name) {
    const int count = PTR_STACK_count(name->entries);
    // Content sizes of the SETs, kept in the first entry of each run of equal set numbers.
    DerContent content;
    // First pass, sizes only. Two entries of 11 and 13 bytes in one run give first->size 24, and
    // the SET counts 26 with its two header bytes. Only neighbours form a run, so equal set
    // numbers apart from each other make separate SETs.
    for (int i = 0; i < count;) {
        X509_NAME_ENTRY* first = entry_of(name, i);
        DerContent set_content;
        int j = i;
        for (; j < count && entry_of(name, j)->set == first->set; ++j)
            set_content.add(X509_NAME_ENTRY_ENCODE_DER(entry_of(name, j), nullptr));
        // Half the range leaves room for the header, and the cast below loses nothing.
        if (set_content.bad() || set_content.total() > INT32_MAX / 2) return false;
        first->size = static_cast<int32_t>(set_content.total());
        content.add(x509_constructed(nullptr, set_content, ASN1_TAG_SET));
        i = j;
    }
    const int32_t total = x509_constructed(nullptr, content);
    // The buffer must have its full size before writing starts, because ASN1_put_header and the
    // encoders are given no limit.
    if (total < 0 || BUF_MEM_grow(name->encoding, total) != total) return false;

    uint8_t* p = reinterpret_cast<uint8_t*>(name->encoding->data);
    x509_constructed(&p, content);
    for (int i = 0; i < count;) {
        X509_NAME_ENTRY* first = entry_of(name, i);
        // Second pass. The size comes from the first one, so both loops have to split the entries
        // in the same way.
        ASN1_put_header(&p, 1, first->size, ASN1_TAG_SET, ASN1_CLASS_UNIVERSAL);
        for (; i < count && entry_of(name, i)->set == first->set; ++i) X509_NAME_ENTRY_ENCODE_DER(entry_of(name, i), &p);
    }
    name->modified = 0;
    return true;
}

}  // namespace

int32_t X509_NAME_ENCODE_DER(const X509_NAME* name, uint8_t** cursor) {
    if (!name) return 0;
    // The const name is still written to: reencode fills its buffer and clears modified, even when
    // the caller asks just for the size. Later calls copy the stored bytes.
    if (name->modified && !reencode(name)) return -1;
    const int32_t size = name->encoding->length;
    if (cursor) {
        std::memcpy(*cursor, name->encoding->data, static_cast<size_t>(size));
        *cursor += size;
    }
    return size;
}

// ---------------------------------------------------------------------------------------------
// One-line text

namespace {

constexpr char kNoName[] = "NO X509_NAME";
constexpr int kGrowingStart = 200;

// Builds the text either in a caller's buffer of fixed size or in a buffer that grows.
class OnelineText {
public:
    // A null buffer selects the growing mode, in which size is ignored.
    OnelineText(char* buffer, int size) : fixed_(buffer != nullptr), data_(buffer), capacity_(size) {}
    ~OnelineText() {
        if (!fixed_) MEM_free(data_);
    }

    bool start() {
        if (fixed_) {
            // Without room for the terminator there is no valid text to return.
            if (capacity_ <= 0) return false;
            data_[0] = '\0';
            return true;
        }
        data_ = static_cast<char*>(MEM_alloc(kGrowingStart));
        capacity_ = kGrowingStart;
        if (!data_) return false;
        data_[0] = '\0';
        return true;
    }
    // Appends one entry's text whole: false when it does not fit a caller's buffer (the text so far is
    // kept) or a growing buffer cannot grow (error queued).
    bool append(const char* text, int length) {
        // One byte is kept for the terminator. With capacity 200 and 150 characters held, 60 more
        // exceed the 49 free, so a growing buffer doubles to 400.
        if (length > capacity_ - 1 - length_) {
            if (fixed_) return false;
            // 64 bits wide, so the doubling cannot overflow before it is checked against
            // INT32_MAX.
            int64_t wanted = capacity_;
            while (length > wanted - 1 - length_) wanted *= 2;
            auto* grown = wanted > INT32_MAX ? nullptr
                                             : static_cast<char*>(MEM_realloc(data_, static_cast<size_t>(wanted),
                                                                              static_cast<size_t>(capacity_)));
            if (!grown) {
                x509_error(X509_F_X509_NAME_ONELINE, ERR_R_MALLOC_FAILURE);
                failed_ = true;
                return false;
            }
            data_ = grown;
            capacity_ = static_cast<int>(wanted);
        }
        std::memcpy(data_ + length_, text, static_cast<size_t>(length));
        length_ += length;
        data_[length_] = '\0';
        return true;
    }
    // Tells a lack of memory from a caller's buffer that is merely full.
    bool failed() const { return failed_; }
    // The text; a growing buffer passes to the caller.
    char* release() {
        char* text = data_;
        // Without this the destructor would free the text just handed over.
        if (!fixed_) data_ = nullptr;
        return text;
    }

private:
    bool fixed_;
    char* data_;
    int capacity_;
    // Characters held, without the terminator; at most capacity_ - 1.
    int length_ = 0;
    bool failed_ = false;
};

// Appends "/" name "=" value of one entry to a scratch text.
bool entry_text(const X509_NAME_ENTRY* entry, BUF_MEM* scratch) {
    char object_text[80];
    const char* object_name = nullptr;
    // A known object prints its short name, as in /CN=; one without falls back to the text from
    // OBJ_object_text.
    const int id = OBJ_obj2nid(entry->object);
    if (id != OBJ_ID_UNDEF) {
        const ASN1_OBJECT* row = OBJ_NID2OBJ(id);
        if (row && row->short_name) object_name = row->short_name;
    }
    if (!object_name) {
        OBJ_object_text(object_text, sizeof object_text, entry->object);
        object_name = object_text;
    }
    const ASN1_STRING* value = entry->value;
    const int32_t value_length = value ? value->length : 0;
    const uint8_t* bytes = value ? value->data : nullptr;
    // A GeneralString of 32-bit characters whose top three bytes are zero prints only the low bytes.
    int step = 1, first = 0;
    if (value && value->type == ASN1_TAG_GENERALSTRING && value_length % 4 == 0 && value_length > 0) {
        bool wide = true;
        // Bytes 00 00 00 41 00 00 00 42 pass this test and print as AB; a single nonzero high byte
        // makes the value print byte by byte.
        for (int32_t i = 0; i < value_length && wide; ++i) wide = (i % 4 == 3) || bytes[i] == 0;
        if (wide) {
            step = 4;
            first = 3;
        }
    }
    const size_t name_length = std::strlen(object_name);
    // Worst case, with the value escaped throughout: the slash, the equals sign, the name, and
    // four characters per byte. CN with five bytes reserves 2 + 2 + 20 = 24. The 64-bit sum cannot
    // overflow before the test.
    const int64_t most = 2 + static_cast<int64_t>(name_length) + 4 * static_cast<int64_t>(value_length);
    if (most > INT32_MAX - 16 || BUF_MEM_grow(scratch, static_cast<int>(most)) != most) return false;
    char* out = scratch->data;
    *out++ = '/';
    std::memcpy(out, object_name, name_length);
    out += name_length;
    *out++ = '=';
    static const char digits[] = "0123456789ABCDEF";
    for (int32_t i = first; i < value_length; i += step) {
        const uint8_t c = bytes[i];
        // Bytes outside printable ASCII take four characters, so 0x0A becomes \x0A.
        if (c < 32 || c > 126) {
            *out++ = '\\';
            *out++ = 'x';
            *out++ = digits[c >> 4];
            *out++ = digits[c & 15];
        } else {
            *out++ = static_cast<char>(c);
        }
    }
    scratch->length = static_cast<int>(out - scratch->data);
    return true;
}

}  // namespace

// Joins the entries' texts. With a buffer it returns that buffer, cut after the last entry that
// fits whole: size 10 keeps /C=US but not a following /O=Test, since 7 exceeds the 4 left. With no
// buffer it returns a new block the caller must free.
char* X509_NAME_oneline(const X509_NAME* name, char* buffer, int size) {
    OnelineText text(buffer, size);
    if (!text.start()) {
        if (!buffer) x509_error(X509_F_X509_NAME_ONELINE, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    if (!name) {
        // A caller's buffer of 1 to 12 bytes is returned with an empty text, not null.
        if (!text.append(kNoName, static_cast<int>(sizeof kNoName) - 1) && text.failed()) return nullptr;
        return text.release();
    }
    BUF_MEM* scratch = BUF_MEM_new();
    if (!scratch) {
        x509_error(X509_F_X509_NAME_ONELINE, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    bool failed = false;
    for (int i = 0; i < PTR_STACK_count(name->entries); ++i) {
        if (!entry_text(entry_of(name, i), scratch)) {
            x509_error(X509_F_X509_NAME_ONELINE, ERR_R_MALLOC_FAILURE);
            // A caller's buffer still comes back with the entries before this one; the growing
            // text is dropped.
            failed = !buffer;
            break;
        }
        if (!text.append(scratch->data, scratch->length)) {
            failed = text.failed();
            break;
        }
    }
    BUF_MEM_release(scratch);
    return failed ? nullptr : text.release();
}

// ---------------------------------------------------------------------------------------------
// Ordering, hash, copies, entries

int X509_NAME_compare(const X509_NAME* a, const X509_NAME* b) {
    // A null name sorts before any other, and two nulls are equal.
    if (!a || !b) return (a != nullptr) - (b != nullptr);
    const int count_a = PTR_STACK_count(a->entries);
    const int count_b = PTR_STACK_count(b->entries);
    if (count_a != count_b) return count_a - count_b;
    for (int i = count_a - 1; i >= 0; --i) {
        const X509_NAME_ENTRY* ea = entry_of(a, i);
        const X509_NAME_ENTRY* eb = entry_of(b, i);
        const int32_t la = ea->value->length, lb = eb->value->length;
        // Shorter values come first whatever their letters: Z sorts before AA.
        if (la != lb) return la - lb;
        if (la > 0) {
            const int order = std::memcmp(ea->value->data, eb->value->data, static_cast<size_t>(la));
            if (order != 0) return order < 0 ? -1 : 1;
        }
        // The same values grouped into different SETs are different names.
        if (ea->set != eb->set) return ea->set - eb->set;
    }
    // The attribute types decide only when the values and set numbers agree throughout.
    for (int i = count_a - 1; i >= 0; --i) {
        const int order = OBJ_compare(entry_of(a, i)->object, entry_of(b, i)->object);
        if (order != 0) return order;
    }
    return 0;
}

// Takes the first four bytes of the MD5 digest of the encoding, lowest first: 78 56 34 12 gives
// 0x12345678. Hashed file names depend on it, so a change to the result makes GET_CERT_BY_SUBJECT
// miss existing files. 0 also stands for a failure of encoding, memory or digest.
uint32_t X509_NAME_md5_hash(const X509_NAME* name) {
    const int32_t size = X509_NAME_ENCODE_DER(name, nullptr);
    if (size < 0) return 0;
    uint8_t local[256];
    uint8_t* der = size <= static_cast<int32_t>(sizeof local) ? local : static_cast<uint8_t*>(MEM_alloc(static_cast<size_t>(size)));
    if (!der) return 0;
    // The encoder advances p, while der keeps the start for the digest and the free.
    uint8_t* p = der;
    X509_NAME_ENCODE_DER(name, &p);

    uint32_t hash = 0;
    const EVP_MD* md5 = EVP_find_digest_by_name("MD5");
    EVP_MD_CTX* ctx = md5 ? EVP_MD_CTX_NEW() : nullptr;
    uint8_t digest[64];
    unsigned digest_length = 0;
    if (ctx && EVP_DIGESTINIT(ctx, md5)) {
        EVP_DIGESTADD(ctx, der, static_cast<size_t>(size));
        if (EVP_DIGESTFINISH(ctx, digest, &digest_length) && digest_length >= 4)
            hash = uint32_t(digest[0]) | uint32_t(digest[1]) << 8 | uint32_t(digest[2]) << 16 | uint32_t(digest[3]) << 24;
    }
    EVP_MD_CTX_RELEASE(ctx);
    if (der != local) MEM_free(der);
    return hash;
}

// Copies by encoding and decoding again, so the copy's SETs are numbered from 0 in order, and a
// changed source is re-encoded on the way.
X509_NAME* X509_NAME_clone(const X509_NAME* name) {
    return static_cast<X509_NAME*>(ASN1_dup(kX509NameEncoder, kX509NameDecoder, name));
}

int X509_NAME_count_entries(const X509_NAME* name) { return name ? PTR_STACK_count(name->entries) : 0; }

// The entry stays owned by the name. A caller that changes it must set modified, or encoding goes
// on returning the old bytes.
X509_NAME_ENTRY* X509_NAME_entry_at(const X509_NAME* name, int index) {
    if (!name || index < 0 || index >= PTR_STACK_count(name->entries)) return nullptr;
    return entry_of(name, index);
}
