/*
 * Keeps a distinguished name as a flat list of attribute values and converts it to and from DER.
 * Each AVA's grouping word carries the RDN structure: a nonzero word starts a new SET, zero joins
 * the one before. An AVA owns its value bytes but borrows its OID pointer, either from the static
 * attribute table or from the name's own list of recorded types, so that list has to live as long
 * as the AVAs. Adding an AVA marks the cached DER stale and nameObjGetDER brings it up to date,
 * while the DER and BER loaders build fresh lists first and replace the old contents only on
 * success.
 */
#include "sigilo/toolkit/nameobj.h"

#include <new>

#include "cryptocore/ber/cc_ber.h"
#include "cryptocore/ber/cc_ber_handlers.h"
#include "cryptocore/core/cc_mem.h"
#include "sigilo/toolkit/derbuild.h"

namespace {

// ---------------------------------------------------------------- the X.520 attribute table

enum class Rule { printable, country, ia5, directory };

// One known attribute type with the string rule and length limits that nameCheckAttribute applies
// to its values.
struct AttributeRow {
    const char* name;
    // OID contents without tag and length. Ten bytes is just enough for domainComponent, so a
    // longer OID needs a wider array; oidLen tells how many bytes count.
    uint8_t oid[10];
    uint32_t oidLen;
    Rule rule;
    uint32_t minLen;  // printable and ia5 rows
    // For directory rows this is the base figure that directoryStringMaxBytes scales by string
    // type.
    uint32_t bound;   // maximum length (characters); 0: any
};

// Addresses of these OIDs are handed out and stored in AVAs, so the table must stay static and
// constant. Lookup is a linear scan, so the order of rows carries no meaning.
const AttributeRow x520[] = {
    {"serialNumber", {0x55, 0x04, 0x05}, 3, Rule::printable, 1, 64},
    {"countryName", {0x55, 0x04, 0x06}, 3, Rule::country, 2, 2},
    {"stateOrProvinceName", {0x55, 0x04, 0x08}, 3, Rule::directory, 1, 128},
    {"localityName", {0x55, 0x04, 0x07}, 3, Rule::directory, 1, 128},
    {"organizationName", {0x55, 0x04, 0x0A}, 3, Rule::directory, 1, 64},
    {"organizationalUnitName", {0x55, 0x04, 0x0B}, 3, Rule::directory, 1, 64},
    {"commonName", {0x55, 0x04, 0x03}, 3, Rule::directory, 1, 64},
    {"title", {0x55, 0x04, 0x0C}, 3, Rule::directory, 1, 64},
    {"streetAddress", {0x55, 0x04, 0x09}, 3, Rule::directory, 1, 128},
    {"postalCode", {0x55, 0x04, 0x11}, 3, Rule::directory, 1, 40},
    {"emailAddress", {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01}, 9, Rule::ia5, 1, 128},
    {"dnQualifier", {0x55, 0x04, 0x2E}, 3, Rule::printable, 1, 0},
    {"surname", {0x55, 0x04, 0x04}, 3, Rule::directory, 1, 32768},
    {"givenName", {0x55, 0x04, 0x2A}, 3, Rule::directory, 1, 32768},
    {"initials", {0x55, 0x04, 0x2B}, 3, Rule::directory, 1, 32768},
    {"generationQualifier", {0x55, 0x04, 0x2C}, 3, Rule::directory, 1, 32768},
    {"domainComponent", {0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x19}, 10, Rule::ia5, 1, 64},
    {"name", {0x55, 0x04, 0x29}, 3, Rule::directory, 1, 32768},
};

// The lengths are compared first, so the byte comparison stays inside the row's array and an OID
// that is merely a prefix of another does not match.
const AttributeRow* findRow(const uint8_t* oid, uint32_t oidLen) {
    for (const AttributeRow& row : x520)
        if (row.oidLen == oidLen && cc_mem_compare(row.oid, oid, oidLen) == 0) return &row;
    return nullptr;
}

// ---------------------------------------------------------------- records

uint32_t valueBytes(uint32_t tag, uint32_t length) {
    // valueLen counts characters for the two fixed-width types and bytes for the others: 5
    // BMPString characters occupy 10 bytes, 5 UniversalString characters 20. The product is not
    // checked here; nameObjAddAVA tests it beforehand, and decodeName gets its count by dividing a
    // real byte length.
    return tag == nameTagBMPString ? length * 2 : tag == nameTagUniversalString ? length * 4 : length;
}

// Frees only the value. The OID is borrowed, and freeing it here would hit the static table or a
// record that other AVAs share.
void avaCleanup(void* object) {
    auto* ava = static_cast<AVA*>(object);
    toolkitWipeFree(&ava->value, valueBytes(ava->valueTag, ava->valueLen));
}

const ToolkitObjDestructors avaDestructors = {avaCleanup};

// Records own their OID copy, so a record may go only together with the AVAs that point at it.
void typeCleanup(void* object) {
    auto* type = static_cast<NameAttrType*>(object);
    toolkitWipeFree(&type->oid, type->length);
}

const ToolkitObjDestructors typeDestructors = {typeCleanup};

// Releases what the name holds but not the NameObj itself, which lets nameObjCreate use it on a
// record supplied by the caller.
void nameCleanup(void* object) {
    auto* name = static_cast<NameObj*>(object);
    toolkitBytesFree(&name->der);
    toolkitObjRelease(&name->avas);
    toolkitObjRelease(&name->attrTypes);
}

const ToolkitObjDestructors nameDestructors = {nameCleanup};

// The tag, set by nameObjCreate, tells a name from other objects. The pointer must still lead to
// readable memory, because the tag is read through it.
bool isName(const NameObj* name) { return name && name->tag == tkTagName; }

// The name's record of an attribute type outside the table (an existing one when the same bytes
// are already recorded), or null when memory runs out. A decoder hands in its index of the types
// recorded so far, keyed by the records' own copies; without one the list is searched.
const uint8_t* recordType(ToolkitList* types, const uint8_t* oid, uint32_t oidLen,
                          DerBytesIndex* index = nullptr) {
    const cc_bytes key{const_cast<uint8_t*>(oid), oidLen};
    DerBytesIndex::iterator at{};
    if (index) {
        at = index->lower_bound(key);
        // lower_bound gives the first entry that does not sort before the key, so the two are
        // equal exactly when the key does not sort before that entry either.
        if (at != index->end() && !derSortsBefore(key, *at)) return at->data;
    } else {
        for (uint32_t i = 0; i < types->count; ++i) {
            const auto* t = static_cast<const NameAttrType*>(types->items[i]);
            if (t->length == oidLen && cc_mem_compare(t->oid, oid, oidLen) == 0) return t->oid;
        }
    }
    auto* type = static_cast<NameAttrType*>(toolkitObjAlloc(sizeof(NameAttrType), 0));
    if (!type) return nullptr;
    // The destructor is set before the OID is copied, so the release on the failure path below
    // also frees the copy if appending fails.
    type->head.destructors = &typeDestructors;
    type->oid = static_cast<uint8_t*>(toolkitAllocCopy(oid, oidLen));
    type->length = oidLen;
    if (!type->oid || listAppend(types, type) < 0) {
        toolkitObjRelease(&type);
        return nullptr;
    }
    // The index key points at the record's own copy, and the position found by lower_bound still
    // holds because nothing was inserted since. If this throws, the record already belongs to the
    // list and is freed with it by loadName.
    if (index) index->emplace_hint(at, cc_bytes{type->oid, oidLen});
    return type->oid;
}

// Appends an AVA holding a copy of the value bytes; the OID pointer is the table's or the name's.
int appendAVA(ToolkitList* avas, const uint8_t* oid, uint32_t oidLen, uint32_t tag,
              const uint8_t* value, uint32_t bytes, uint32_t length, uint32_t grouping,
              uint32_t* index) {
    auto* ava = static_cast<AVA*>(toolkitObjAlloc(sizeof(AVA), 0));
    if (!ava) return tkErrMemory;
    ava->head.destructors = &avaDestructors;
    ava->oid = oid;
    ava->oidLen = oidLen;
    ava->valueTag = tag;
    ava->value = static_cast<uint8_t*>(toolkitAllocCopy(value, bytes));
    ava->valueLen = length;
    ava->grouping = grouping;
    // A failed copy is folded into the list's own failure value, so a single test covers both.
    // Releasing the AVA then frees any copy through avaCleanup.
    const int32_t position = ava->value ? listAppend(avas, ava) : tkListNoMemory;
    if (position < 0) {
        toolkitObjRelease(&ava);
        return tkErrMemory;
    }
    if (index) *index = uint32_t(position);
    return 0;
}

// The check of one AVA before it is written: the table (1808 accepted) and PrintableString.
int checkAVA(const AVA* ava) {
    // A type outside the table has no limits to test, so its status is let through, but the
    // PrintableString character check still applies to it.
    const int status = nameCheckAttribute(nullptr, ava->oid, ava->oidLen, ava->valueTag, ava->valueLen);
    if (status && status != tkErrAttrType) return status;
    if (ava->valueTag == nameTagPrintableString && !cc_ber_is_printable(ava->value, ava->valueLen))
        return tkErrNotPrintable;
    return 0;
}

// ---------------------------------------------------------------- DER out

// AttributeTypeAndValue ::= SEQUENCE { type OBJECT IDENTIFIER, value ANY }.
int encodeAVA(const AVA* ava, cc_bytes* out) {
    // The tag has to fit in one byte. Low five bits all set, as in 0x1F or 0x3F, announce a tag
    // number continued in further bytes, which this encoder does not write.
    if (ava->valueTag > 0xFF || (ava->valueTag & 0x1F) == 0x1F) return tkErrInvalidValue;
    cc_bytes parts[2] = {};
    uint32_t size = 0;
    int status = mapCryptoError(
        cc_ber_encode_tlv_alloc(cc_ber_tag_oid, ava->oid, ava->oidLen, &parts[0].data, &size));
    parts[0].length = parts[0].data ? size : 0;
    if (!status)
        status = mapCryptoError(cc_ber_encode_tlv_alloc(
            ava->valueTag, ava->value, valueBytes(ava->valueTag, ava->valueLen), &parts[1].data, &size));
    parts[1].length = parts[1].data ? size : 0;
    if (!status) status = derConstructed(cc_ber_tag_sequence, nullptr, parts, 2, false, out);
    toolkitBytesFree(&parts[0]);
    toolkitBytesFree(&parts[1]);
    return status;
}

// Name ::= SEQUENCE OF RelativeDistinguishedName; each RDN a SET OF AttributeTypeAndValue, DER
// sorted. A new SET starts at the first AVA and at every AVA whose grouping word is set.
int encodeName(const ToolkitList* avas, cc_bytes* out) {
    const uint32_t n = avas->count;
    // Both arrays are zeroed so that the cleanup can run over all n entries even when encoding
    // stopped early. There can be at most n sets, one for each AVA.
    auto* encoded = static_cast<cc_bytes*>(toolkitAllocZeroed(uint32_t(n * sizeof(cc_bytes))));
    auto* sets = static_cast<cc_bytes*>(toolkitAllocZeroed(uint32_t(n * sizeof(cc_bytes))));
    int status = encoded && sets ? 0 : tkErrMemory;
    for (uint32_t i = 0; !status && i < n; ++i)
        status = encodeAVA(static_cast<const AVA*>(avas->items[i]), &encoded[i]);
    uint32_t setCount = 0;
    for (uint32_t first = 0; !status && first < n;) {
        // The first AVA's grouping word is never read, since the scan starts one past it. Grouping
        // words 1, 0, 1 give two sets: AVAs 0 and 1, then AVA 2.
        uint32_t end = first + 1;
        while (end < n && !static_cast<const AVA*>(avas->items[end])->grouping) ++end;
        status = derConstructed(cc_ber_tag_set, nullptr, encoded + first, end - first, true,
                                &sets[setCount++]);
        first = end;
    }
    if (!status) status = derConstructed(cc_ber_tag_sequence, nullptr, sets, setCount, false, out);
    for (uint32_t i = 0; encoded && i < n; ++i) toolkitBytesFree(&encoded[i]);
    for (uint32_t i = 0; sets && i < n; ++i) toolkitBytesFree(&sets[i]);
    cc_mem_free(encoded);
    cc_mem_free(sets);
    return status;
}

// ---------------------------------------------------------------- DER in

// Decodes a DER Name into the (empty) lists; throws std::bad_alloc when the index of the types
// cannot grow.
int decodeName(ToolkitList* avas, ToolkitList* types, const uint8_t* der, uint32_t length) {
    // Lives only for this call and points into the records in types, which the caller releases
    // later, even on failure.
    DerBytesIndex index;
    DerElement name{};
    int status = derRead(&name, der, length);
    if (status) return status;
    // The outer SEQUENCE must fill the input exactly, so trailing bytes are rejected.
    if (name.tag != cc_ber_tag_sequence || name.total != length) return tkErrBadEncoding;
    const uint8_t* p = name.contents.data;
    uint32_t left = name.contents.length;
    while (left) {
        DerElement rdn{};
        if ((status = derRead(&rdn, p, left))) return status;
        if (rdn.tag != cc_ber_tag_set) return tkErrBadEncoding;
        const uint8_t* q = rdn.contents.data;
        uint32_t inside = rdn.contents.length;
        // The first AVA of each SET gets 1 and the rest 0, which is the form encodeName needs to
        // rebuild the same sets.
        uint32_t grouping = 1;
        while (inside) {
            DerElement atv{}, type{}, value{};
            if ((status = derRead(&atv, q, inside))) return status;
            if (atv.tag != cc_ber_tag_sequence) return tkErrBadEncoding;
            const uint8_t* r = atv.contents.data;
            uint32_t rest = atv.contents.length;
            if ((status = derRead(&type, r, rest))) return status;
            if (type.tag != cc_ber_tag_oid || type.contents.length == 0) return tkErrBadEncoding;
            // The value starts where the type ends. These subtractions count on derRead never
            // reporting a total above the length it was given; otherwise the unsigned remainder
            // would wrap.
            r += type.total;
            rest -= type.total;
            if ((status = derRead(&value, r, rest))) return status;
            // The value must use up the rest of the SEQUENCE, so a third element is an error.
            // Multi-byte tags are refused, as in encodeAVA.
            if (value.total != rest || (value.tag & 0x1F) == 0x1F) return tkErrBadEncoding;
            uint32_t chars = value.contents.length;
            if (value.tag == nameTagBMPString || value.tag == nameTagUniversalString) {
                const uint32_t width = value.tag == nameTagBMPString ? 2 : 4;
                // A fixed-width string must hold whole characters: 6 bytes of BMPString become 3
                // characters, while 7 bytes are refused.
                if (chars % width) return tkErrNotPrintable;
                chars /= width;
            }
            const uint8_t* oid = nullptr;
            // A nonzero result means the type is not in the table, so the name needs its own copy
            // of the OID; the input buffer may be gone before the AVA is. Table limits are not
            // applied while decoding.
            if (nameLookupAttribute(&oid, type.contents.data, type.contents.length)) {
                oid = recordType(types, type.contents.data, type.contents.length, &index);
                if (!oid) return tkErrMemory;
            }
            status = appendAVA(avas, oid, type.contents.length, value.tag, value.contents.data,
                               value.contents.length, chars, grouping, nullptr);
            if (status) return status;
            grouping = 0;
            q += atv.total;
            inside -= atv.total;
        }
        p += rdn.total;
        left -= rdn.total;
    }
    return 0;
}

// Name ::= SEQUENCE OF SET OF SEQUENCE { type OBJECT IDENTIFIER, value ANY }: what the DER
// canonicaliser checks a BER name against.
const cc_ber_template_entry nameTemplate[] = {
    {cc_ber_tag_sequence | cc_ber_of, nullptr, nullptr, 0, "Name"},
    {cc_ber_tag_set | cc_ber_of, nullptr, nullptr, 0, "RelativeDistinguishedName"},
    {cc_ber_tag_sequence, nullptr, nullptr, 0, "AttributeTypeAndValue"},
    {cc_ber_tag_oid, nullptr, nullptr, 0, "type"},
    {cc_ber_any, nullptr, nullptr, 0, "value"},
    {cc_ber_end, nullptr, nullptr, 0, nullptr},
};

// Replaces the name's contents by the decoded DER; the cache takes over *cache.
int loadName(NameObj* name, const uint8_t* der, uint32_t length, cc_bytes* cache) {
    // Decoding goes into new lists, so a malformed input or lack of memory leaves the name as it
    // was.
    ToolkitList* avas = listNew();
    ToolkitList* types = listNew();
    int status = tkErrMemory;
    try {
        if (avas && types) status = decodeName(avas, types, der, length);
    } catch (const std::bad_alloc&) {
        // Keeps the exception from leaving through the status-returning functions that call this
        // one.
        status = tkErrMemory;
    }
    if (status) {
        toolkitObjRelease(&avas);
        toolkitObjRelease(&types);
        return status;
    }
    toolkitObjRelease(&name->avas);
    toolkitObjRelease(&name->attrTypes);
    name->avas = avas;
    name->attrTypes = types;
    // The old cache is freed only after decoding, so der may point into it, as when a name is
    // reloaded from bytes it handed out itself.
    toolkitBytesFree(&name->der);
    name->der = *cache;
    *cache = {nullptr, 0};
    // Marks the cache as matching the new lists.
    name->modified = 0;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- the table

uint32_t directoryStringMaxBytes(uint32_t valueTag, uint32_t bound) {
    // The result is in the units of valueLen. A bound of 64 gives 256 bytes for UTF8String, 64
    // characters for PrintableString, UniversalString and BMPString, and 128 for TeletexString,
    // which never gets less than 16. Zero means the tag is not a permitted directory string.
    switch (valueTag) {
    case nameTagUTF8String: return bound * 4;
    case nameTagPrintableString:
    case nameTagUniversalString:
    case nameTagBMPString: return bound;
    case nameTagTeletexString: return bound >= 16 ? bound * 2 : 16;
    default: return 0;
    }
}

// typeOid may be null when only membership matters; it is left untouched when the type is unknown.
int nameLookupAttribute(const uint8_t** typeOid, const uint8_t* oid, uint32_t oidLen) {
    const AttributeRow* row = oid ? findRow(oid, oidLen) : nullptr;
    if (!row) return tkErrAttrType;
    if (typeOid) *typeOid = row->oid;
    return 0;
}

// Judges the type, string tag and length but never sees the value, so callers test PrintableString
// characters themselves. typeOid is already set when a later test fails. A countryName, for
// instance, must be a PrintableString of exactly 2 characters.
int nameCheckAttribute(const uint8_t** typeOid, const uint8_t* oid, uint32_t oidLen,
                       uint32_t valueTag, uint32_t valueLen) {
    const AttributeRow* row = oid ? findRow(oid, oidLen) : nullptr;
    if (!row) return tkErrAttrType;
    if (typeOid) *typeOid = row->oid;
    uint32_t limit = row->bound;
    switch (row->rule) {
    case Rule::printable:
    case Rule::country:
        if (valueTag != nameTagPrintableString) return tkErrStringType;
        break;
    case Rule::ia5:
        if (valueTag != nameTagIA5String) return tkErrStringType;
        break;
    case Rule::directory:
        limit = directoryStringMaxBytes(valueTag, row->bound);
        // Zero from directoryStringMaxBytes is a wrong string type, unlike a zero bound in the
        // other rows, which lifts the upper limit below, as for dnQualifier.
        if (!limit) return tkErrStringType;
        break;
    }
    if (valueLen < row->minLen || (limit && valueLen > limit)) return tkErrValueBounds;
    return 0;
}

// ---------------------------------------------------------------- the name object

NameObj* nameObjCreate(NameObj* record) {
    // A supplied record is zeroed without being released first, so it must not hold a live name.
    // It stays the caller's memory on failure, when only the lists are released.
    NameObj* name = record;
    if (name)
        cc_mem_set(name, 0, sizeof(NameObj));
    else
        name = static_cast<NameObj*>(toolkitAllocZeroed(sizeof(NameObj)));
    if (!name) return nullptr;
    name->head.destructors = &nameDestructors;
    name->tag = tkTagName;
    name->avas = listNew();
    name->attrTypes = listNew();
    if (!name->avas || !name->attrTypes) {
        nameCleanup(name);
        if (!record) cc_mem_free(name);
        return nullptr;
    }
    return name;
}

// A null handle counts as success and creates nothing. On failure the handle keeps its old value.
int nameObjNew(NameObj** handle) {
    if (!handle) return 0;
    NameObj* name = nameObjCreate(nullptr);
    if (!name) return tkErrMemory;
    *handle = name;
    return 0;
}

// Null handles and objects without the name tag are ignored and still give 0.
int nameObjRelease(NameObj** handle) {
    if (handle && isName(*handle)) toolkitObjRelease(handle);
    return 0;
}

int nameObjClear(NameObj* name) {
    if (!isName(name)) return tkErrNotName;
    // The lists themselves are kept, because other functions use them without a null check.
    listEmpty(name->avas, 1);
    listEmpty(name->attrTypes, 1);
    toolkitBytesFree(&name->der);
    name->modified = 0;
    return 0;
}

int nameObjAddAVA(NameObj* name, const uint8_t* oid, uint32_t oidLen, uint32_t valueTag,
                  const uint8_t* value, uint32_t valueLen, uint32_t grouping, uint32_t* index) {
    if (!isName(name)) return tkErrNotName;
    if (!oid || !oidLen || !value || !valueLen) return tkErrNullArgument;
    const uint8_t* typeOid = nullptr;
    int status = nameCheckAttribute(&typeOid, oid, oidLen, valueTag, valueLen);
    // An unknown type is not an error here; it only means the OID must be recorded below.
    if (status && status != tkErrAttrType) return status;
    const uint32_t width = valueTag == nameTagBMPString ? 2 : valueTag == nameTagUniversalString ? 4 : 1;
    // Keeps valueLen * width from wrapping. At width 4 the largest length accepted is 1073741823
    // characters.
    if (valueLen > UINT32_MAX / width) return tkErrValueBounds;
    if (valueTag == nameTagPrintableString && !cc_ber_is_printable(value, valueLen))
        return tkErrNotPrintable;
    // Recorded only after the value has passed its checks, so a rejected value adds no type. If
    // appending then fails, the record stays and is reused by the next AVA of that type.
    if (status == tkErrAttrType) {
        typeOid = recordType(name->attrTypes, oid, oidLen);
        if (!typeOid) return tkErrMemory;
    }
    status = appendAVA(name->avas, typeOid, oidLen, valueTag, value, valueLen * width, valueLen,
                       grouping, index);
    if (status) return status;
    // Set only after the append succeeded, so a failed call does not invalidate the cached DER.
    name->modified = 1;
    return 0;
}

int nameObjGetAVACount(const NameObj* name, uint32_t* count) {
    if (!isName(name)) return tkErrNotName;
    if (!count) return tkErrNullArgument;
    *count = name->avas->count;
    return 0;
}

// The returned pointers are borrowed from the name and must not be used after it is cleared,
// reloaded or released. Lengths follow valueLen, so BMPString and UniversalString values are
// counted in characters.
int nameObjGetAVA(const NameObj* name, uint32_t index, const uint8_t** oid, uint32_t* oidLen,
                  uint32_t* valueTag, const uint8_t** value, uint32_t* valueLen,
                  uint32_t* grouping) {
    if (!isName(name)) return tkErrNotName;
    if (!oid || !oidLen || !valueTag || !value || !valueLen || !grouping) return tkErrNullArgument;
    const auto* ava = static_cast<const AVA*>(listGet(name->avas, index));
    if (!ava) return tkErrIndex;
    *oid = ava->oid;
    *oidLen = ava->oidLen;
    *valueTag = ava->valueTag;
    *value = ava->value;
    *valueLen = ava->valueLen;
    *grouping = ava->grouping;
    return 0;
}

int nameObjGetDER(NameObj* name, const uint8_t** data, uint32_t* length) {
    if (!isName(name)) return tkErrNotName;
    if (!data || !length) return 0;
    // Every AVA is checked on each call, even if the cache is current, because decodeName accepts
    // values the table forbids. A commonName PrintableString of 65 characters can be loaded but
    // gives tkErrValueBounds here.
    for (uint32_t i = 0; i < name->avas->count; ++i) {
        const int status = checkAVA(static_cast<const AVA*>(name->avas->items[i]));
        if (status) return status;
    }
    // A name without AVAs is not encoded; the cache is returned as it stands, which is null and
    // zero for a new or cleared name. The bytes returned belong to the name.
    if (name->avas->count) {
        const int status = derRefreshCache(&name->der, &name->modified, name->avas, encodeName);
        if (status) return status;
    }
    *data = name->der.data;
    *length = name->der.length;
    return 0;
}

int nameObjSetDER(NameObj* name, const uint8_t* der, uint32_t length) {
    if (!der || !length) return tkErrInputMissing;
    if (!isName(name)) return tkErrNotName;
    // A private copy becomes the cache, so the caller keeps its buffer and later reads return the
    // very bytes that were loaded.
    cc_bytes cache{static_cast<uint8_t*>(toolkitAllocCopy(der, length)), length};
    if (!cache.data) return tkErrMemory;
    const int status = loadName(name, der, length, &cache);
    // After a successful load the cache has been emptied, so this frees the copy only when loading
    // failed.
    toolkitBytesFree(&cache);
    return status;
}

int nameObjSetBER(NameObj* name, const uint8_t* ber, uint32_t length) {
    if (!ber || !length) return tkErrInvalidValue;
    if (!isName(name)) return tkErrNotName;
    cc_bytes der{};
    int status = derNormalise(nameTemplate, ber, length, &der);
    if (status) return status;
    // The normalised buffer is both the input to decode and the future cache. Pointer and length
    // are passed by value, so loadName can empty der once it has taken the buffer over.
    status = loadName(name, der.data, der.length, &der);
    toolkitBytesFree(&der);
    return status;
}
