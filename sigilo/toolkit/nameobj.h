// The distinguished-name object of the certificate toolkit: an ordered list of attribute-value
// assertions grouped into relative distinguished names, its DER encoding and decoding, and the
// checks of attribute values against the X.520 attribute table.
#pragma once

#include <cstdint>

#include "sigilo/toolkit/tklist.h"

// Universal tags of the string types the checks know.
enum : uint32_t {
    nameTagUTF8String = 12,
    nameTagPrintableString = 19,
    nameTagTeletexString = 20,
    nameTagIA5String = 22,
    nameTagUniversalString = 28,
    nameTagBMPString = 30,
};

// One attribute-value assertion.
struct AVA {
    ToolkitObjHeader head;  // clean-up wipes and frees the value copy
    const uint8_t* oid;     // OID contents bytes in the X.520 table or the name's type list
    uint32_t oidLen;
    uint32_t valueTag;
    uint8_t* value;         // owned copy of the contents bytes
    uint32_t valueLen;      // characters for tags 28 (4 bytes) and 30 (2 bytes), else bytes
    uint32_t grouping;      // non-zero: begins a new RDN; 0: joins the RDN of the AVA before
};

// An attribute type that is not in the X.520 table, owned by the name that uses it.
struct NameAttrType {
    ToolkitObjHeader head;
    uint32_t length;
    uint8_t* oid;
};

struct NameObj {
    ToolkitObjHeader head;  // clean-up frees the cached encoding and releases both lists
    uint32_t tag;           // 1998
    cc_bytes der;           // cached DER encoding, owned
    int32_t modified;       // the cached encoding is stale
    ToolkitList* avas;      // AVA items in name order
    ToolkitList* attrTypes; // NameAttrType items
};

// A new empty name in the given record (zero-filled first), or in a new record when null; null
// when memory runs out. A given record must be a block of the crypto core's allocator
// (toolkitAllocZeroed), since releasing the name frees it.
NameObj* nameObjCreate(NameObj* record);
// 1792 when memory runs out; a null handle address creates nothing and returns 0.
int nameObjNew(NameObj** handle);
// Releases the object only when it is a name object.
int nameObjRelease(NameObj** handle);
int nameObjClear(NameObj* name);
int nameObjAddAVA(NameObj* name, const uint8_t* oid, uint32_t oidLen, uint32_t valueTag,
                  const uint8_t* value, uint32_t valueLen, uint32_t grouping, uint32_t* index);
int nameObjGetAVACount(const NameObj* name, uint32_t* count);
// The outputs point into the name and stay valid until it changes.
int nameObjGetAVA(const NameObj* name, uint32_t index, const uint8_t** oid, uint32_t* oidLen,
                  uint32_t* valueTag, const uint8_t** value, uint32_t* valueLen,
                  uint32_t* grouping);
// The cached encoding, re-encoded when stale; an empty name gives null and 0.
int nameObjGetDER(NameObj* name, const uint8_t** data, uint32_t* length);
int nameObjSetDER(NameObj* name, const uint8_t* der, uint32_t length);
// The input is normalised to DER first; the normalised copy becomes the cache.
int nameObjSetBER(NameObj* name, const uint8_t* ber, uint32_t length);

// Checks a value against the X.520 table: 1808 when the OID is not in it, 1805 for a string type
// the attribute does not allow, 1810 for a length of 0 or over the bound. The out argument
// receives the table's own copy of the OID.
int nameCheckAttribute(const uint8_t** typeOid, const uint8_t* oid, uint32_t oidLen,
                       uint32_t valueTag, uint32_t valueLen);
int nameLookupAttribute(const uint8_t** typeOid, const uint8_t* oid, uint32_t oidLen);
// The length a directory string of the tag may have for a bound in characters, or 0 when the tag
// is not a directory string type.
uint32_t directoryStringMaxBytes(uint32_t valueTag, uint32_t bound);
