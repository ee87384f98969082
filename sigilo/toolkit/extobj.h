// The extensions object (type 2005): a certificate's extensions as an ordered list of entries, each
// with its OID, criticality, values and encoding, loaded from and written to the Extensions DER; and
// the registry of extension types that says where each OID may appear, whether its criticality is
// fixed, whether it takes one value or several, and which handlers decode, encode, copy and free
// its values.
#pragma once

#include <cstdint>

#include "sigilo/toolkit/tklist.h"
#include "sigilo/toolkit/toolkit.h"

// Usage mask bits of a registry row and of an extensions object.
enum : uint32_t {
    kExtUsageCertificate = 1,
    kExtUsageCrl = 2,
    kExtUsageCrlEntry = 4,
    kExtUsageOcspRequest = 8,
    kExtUsageOcspSingleResponse = 0x10,
};

// The value handlers of one extension type: copy-in (an owned, checked copy of one value) and free;
// encode writes the extension value (the contents of extnValue) of a value list into a new block
// (cc_mem); decode parses an extension value into a value list, emptying it first.
struct ExtValueHandlers {
    ValueHandlers value;
    int (*encode)(const ListObj* values, uint8_t** der, uint32_t* length);
    int (*decode)(ListObj* values, const uint8_t* der, uint32_t length, const ExtValueHandlers* self);
};

// One registry row.
struct ExtTypeRecord {
    const uint8_t* oid;  // contents bytes
    uint32_t oidLength;
    uint32_t defaultCritical;
    uint32_t criticalityMayDiffer;
    uint32_t callerHandlersAllowed;
    uint32_t usageMask;
    uint32_t singleValued;  // 1: the value list must hold exactly one value
    const ExtValueHandlers* handlers;
    const char* name;
};

// The built-in registry: row 0 is the catch-all for OIDs that no row names.
const ExtTypeRecord* extBuiltinRegistry(uint32_t* count);

// The registry row of an OID, searched in the context's own extension types first (items
// ExtTypeRecord*, null for none) and then in the built-in registry, with its position in the list
// it came from and whether that was the context's; null when no row names the OID. A context row
// takes the place of a built-in row of the same OID; its handlers are used only when the row
// allows caller-supplied handlers (loading an extension of that OID is 1858 otherwise).
const ExtTypeRecord* extTypeLookup(const ToolkitList* contextTypes, const uint8_t* oid,
                                   uint32_t oidLength, uint32_t* position, uint32_t* fromContext);

// One extension: its whole encoding (borrowed from the object's cached DER when loaded), handlers,
// OID, criticality, and its value as DER and as a list of values.
struct ExtensionEntry {
    ToolkitObjHeader head;
    cc_bytes encoding;
    int32_t encodingStale;
    int32_t encodingBorrowed;
    ExtValueHandlers handlers;
    cc_bytes oid;
    int32_t critical;
    cc_bytes valueDER;
    int32_t valueDERStale;
    int32_t valueDERBorrowed;
    int32_t singleValued;
    ListObj* values;
};

struct ExtensionsObj {
    ToolkitObjHeader head;
    uint32_t tag;  // 2005
    uint32_t usageMask;
    int32_t modified;
    cc_bytes cachedDER;  // owned; the loaded entries' encodings lie inside it
    void* serviceCtx;
    ToolkitList* entries;  // ExtensionEntry items in encoding order
    int32_t explicitlyEmpty;
    const ToolkitList* contextTypes;  // the bound context's extension types (not owned), or null
};

// A new empty object with the usage mask (1..31) bound to a context (null, 2006 or 2007).
int extensionsObjCreate(ExtensionsObj** handle, uint32_t usageMask, void* ctx);
// Releases an extensions object and clears the handle; other objects are left alone (0).
int extensionsObjRelease(ExtensionsObj** handle);
int extsCount(ExtensionsObj* obj, uint32_t* count);
int extsFindByOID(ExtensionsObj* obj, const uint8_t* oid, uint32_t oidLength, uint32_t* index);
// The Extensions DER (null and 0 when there is nothing); the data stays owned by the object.
int extsGetDER(ExtensionsObj* obj, const uint8_t** der, uint32_t* length);
// Replaces the contents with the extensions of a DER Extensions SEQUENCE; on failure the object is
// unchanged.
int extsSetDER(ExtensionsObj* obj, const uint8_t* der, uint32_t length);
// Releases every entry and the cached DER (an empty SEQUENCE loaded before included): a cleared
// object writes nothing.
void extsClear(ExtensionsObj* obj);
// The first entry that is critical and of an unregistered type: its index (0 when none) and
// whether one was found.
int extsFindUnknownCritical(ExtensionsObj* obj, uint32_t* index, uint32_t* found);

