/*
 * Loads, holds and writes the extensions of a certificate, CRL or OCSP message. extsSetDER copies
 * the DER, parses it into a new list of entries through the handlers of the matching registry row,
 * and swaps the list in once the whole input has been accepted. Loaded entries point into the
 * object's cached DER, so that block must outlive them or be replaced through encodeEntries, which
 * first gives them copies of their own. extsGetDER rebuilds the cache when the object is marked
 * modified and otherwise hands out the bytes it holds. Rows of the bound context are searched
 * before the built-in ones.
 */
#include "sigilo/toolkit/extobj.h"

#include <new>

#include "cryptocore/core/cc_mem.h"
#include "sigilo/toolkit/derbuild.h"
#include "sigilo/toolkit/extder.h"
#include "sigilo/toolkit/extvalues.h"

using namespace extder;

// ---- the registry

namespace {

// Twelve ASCII letters, not encoded arcs. An ordinary unknown OID does not match this row in a
// lookup; readExtension picks the row by its index instead.
constexpr uint8_t kOidUnknown[] = {'U', 'N', 'K', 'N', 'O', 'W', 'N', '_', 'T', 'Y', 'P', 'E'};
// These are the contents octets without tag and length. The first octet packs two arcs as 40 *
// first + second, so 0x55 = 85 = 2 * 40 + 5 and 55 1D 12 is 2.5.29.18.
constexpr uint8_t kOidIssuerAltName[] = {0x55, 0x1D, 0x12};
constexpr uint8_t kOidAuthorityKeyId[] = {0x55, 0x1D, 0x23};
constexpr uint8_t kOidBasicConstraints[] = {0x55, 0x1D, 0x13};
constexpr uint8_t kOidSubjectAltName[] = {0x55, 0x1D, 0x11};
constexpr uint8_t kOidCertificatePolicies[] = {0x55, 0x1D, 0x20};
constexpr uint8_t kOidPolicyConstraintsOld[] = {0x55, 0x1D, 0x22};
constexpr uint8_t kOidSubjectDirectoryAttributes[] = {0x55, 0x1D, 0x09};
constexpr uint8_t kOidSubjectKeyId[] = {0x55, 0x1D, 0x0E};
constexpr uint8_t kOidKeyUsage[] = {0x55, 0x1D, 0x0F};
constexpr uint8_t kOidPrivateKeyUsagePeriod[] = {0x55, 0x1D, 0x10};
constexpr uint8_t kOidCrlNumber[] = {0x55, 0x1D, 0x14};
constexpr uint8_t kOidDeltaCrlIndicator[] = {0x55, 0x1D, 0x1B};
constexpr uint8_t kOidHoldInstructionCode[] = {0x55, 0x1D, 0x17};
constexpr uint8_t kOidInvalidityDate[] = {0x55, 0x1D, 0x18};
constexpr uint8_t kOidReasonCode[] = {0x55, 0x1D, 0x15};
constexpr uint8_t kOidPolicyConstraints[] = {0x55, 0x1D, 0x24};
constexpr uint8_t kOidExtKeyUsage[] = {0x55, 0x1D, 0x25};
constexpr uint8_t kOidInhibitAnyPolicy[] = {0x55, 0x1D, 0x36};
constexpr uint8_t kOidNameConstraints[] = {0x55, 0x1D, 0x1E};
constexpr uint8_t kOidPolicyMappings[] = {0x55, 0x1D, 0x21};
constexpr uint8_t kOidCertificateIssuer[] = {0x55, 0x1D, 0x1D};
constexpr uint8_t kOidIssuingDistributionPoint[] = {0x55, 0x1D, 0x1C};
constexpr uint8_t kOidCrlDistributionPoints[] = {0x55, 0x1D, 0x1F};
// 0x2B = 43 = 1 * 40 + 3, so this one reads 1.3.6.1.5.5.7.1.1.
constexpr uint8_t kOidAuthorityInfoAccess[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x01};
constexpr uint8_t kOidOcspNonce[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x02};
constexpr uint8_t kOidOcspCrl[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x03};
constexpr uint8_t kOidOcspResponse[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x04};
constexpr uint8_t kOidOcspArchiveCutoff[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x06};
constexpr uint8_t kOidOcspNoCheck[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x05};

// Sets criticalityMayDiffer and callerHandlersAllowed to 1 for the built-in rows, so the refusals
// based on these two fields can only come from a context's row. The oid argument must be an array:
// sizeof on a pointer would give the pointer's size as the OID length.
#define EXT_ROW(oid, critical, usage, single, handlers, name) \
    {oid, sizeof oid, critical, 1, 1, usage, single, &handlers, name}

// Row 0 must stay first, because readExtension takes kRegistry[0] for unknown OIDs. The usage
// column adds up kExtUsage bits: 3 is certificate and CRL, 0x14 is CRL entry (4) plus OCSP single
// response (0x10). Two rows share the name policyConstraints, so a name does not identify a row;
// the OID does.
const ExtTypeRecord kRegistry[] = {
    EXT_ROW(kOidUnknown, 0, 0x1F, 1, kExtRawHandlers, "UNKNOWN_TYPE"),
    EXT_ROW(kOidIssuerAltName, 0, 3, 0, kGeneralNamesHandlers, "issuerAltName"),
    EXT_ROW(kOidAuthorityKeyId, 0, 3, 1, kAuthorityKeyIdHandlers, "authorityKeyIdentifier"),
    EXT_ROW(kOidBasicConstraints, 1, 1, 1, kBasicConstraintsHandlers, "basicConstraints"),
    EXT_ROW(kOidSubjectAltName, 0, 1, 0, kGeneralNamesHandlers, "subjectAltName"),
    EXT_ROW(kOidCertificatePolicies, 0, 1, 0, kCertificatePoliciesHandlers, "certificatePolicies"),
    EXT_ROW(kOidPolicyConstraintsOld, 1, 1, 1, kPolicyConstraintsOldHandlers, "policyConstraints"),
    EXT_ROW(kOidSubjectDirectoryAttributes, 0, 1, 0, kSubjectDirectoryAttributesHandlers,
            "subjectDirectoryAttributes"),
    EXT_ROW(kOidSubjectKeyId, 0, 1, 1, kKeyIdentifierHandlers, "subjectKeyIdentifier"),
    EXT_ROW(kOidKeyUsage, 1, 1, 1, kKeyUsageHandlers, "keyUsage"),
    EXT_ROW(kOidPrivateKeyUsagePeriod, 0, 1, 1, kPrivateKeyUsagePeriodHandlers,
            "privateKeyUsagePeriod"),
    EXT_ROW(kOidCrlNumber, 0, 2, 1, kCrlNumberHandlers, "cRLNumber"),
    EXT_ROW(kOidDeltaCrlIndicator, 1, 2, 1, kCrlNumberHandlers, "deltaCRLIndicator"),
    EXT_ROW(kOidHoldInstructionCode, 0, 0x14, 1, kHoldInstructionHandlers, "holdInstructionCode"),
    EXT_ROW(kOidInvalidityDate, 0, 0x14, 1, kInvalidityDateHandlers, "invalidityDate"),
    EXT_ROW(kOidReasonCode, 0, 0x14, 1, kReasonCodeHandlers, "reasonCode"),
    EXT_ROW(kOidPolicyConstraints, 0, 1, 1, kPolicyConstraintsHandlers, "policyConstraints"),
    EXT_ROW(kOidExtKeyUsage, 0, 1, 0, kExtKeyUsageHandlers, "extKeyUsage"),
    EXT_ROW(kOidInhibitAnyPolicy, 1, 1, 1, kInhibitAnyPolicyHandlers, "inhibitAnyPolicy"),
    EXT_ROW(kOidNameConstraints, 1, 1, 1, kNameConstraintsHandlers, "nameConstraints"),
    EXT_ROW(kOidPolicyMappings, 0, 1, 0, kPolicyMappingsHandlers, "policyMappings"),
    EXT_ROW(kOidCertificateIssuer, 1, 0x14, 0, kGeneralNamesHandlers, "certificateIssuer"),
    EXT_ROW(kOidIssuingDistributionPoint, 1, 2, 1, kIssuingDistributionPointHandlers,
            "issuingDistributionPoint"),
    EXT_ROW(kOidCrlDistributionPoints, 0, 1, 0, kCrlDistributionPointsHandlers,
            "cRLDistributionPoints"),
    EXT_ROW(kOidAuthorityInfoAccess, 0, 1, 0, kAuthorityInfoAccessHandlers, "authorityInfoAccess"),
    EXT_ROW(kOidOcspNonce, 0, 8, 1, kOcspNonceHandlers, "ocspNonce"),
    EXT_ROW(kOidOcspCrl, 0, 0x10, 1, kOcspCrlReferencesHandlers, "ocspCrlReferences"),
    EXT_ROW(kOidOcspResponse, 0, 8, 1, kOcspAcceptableResponsesHandlers, "ocspAcceptableResponses"),
    EXT_ROW(kOidOcspArchiveCutoff, 0, 0x10, 1, kOcspArchiveCutoffHandlers, "ocspArchiveCutoff"),
    EXT_ROW(kOidOcspNoCheck, 0, 1, 1, kOcspNoCheckHandlers, "ocspNoCheck"),
};

constexpr uint32_t kRegistryRows = sizeof kRegistry / sizeof kRegistry[0];
// Adding or removing a row stops the build until this number is changed too.
static_assert(kRegistryRows == 30);

// The lengths are compared first, so the byte comparison stays within both buffers.
bool sameOid(const uint8_t* a, uint32_t a_length, const uint8_t* b, uint32_t b_length) {
    return a_length == b_length && cc_mem_compare(a, b, a_length) == 0;
}

}  // namespace

// The table is static and stays owned by this module; count may be null.
const ExtTypeRecord* extBuiltinRegistry(uint32_t* count) {
    if (count) *count = kRegistryRows;
    return kRegistry;
}

// One index runs over both tables, the context's rows first. With 2 context rows, i = 0 and 1 are
// theirs and i = 5 is built-in row 3. The first match ends the search, which is what lets a
// context row hide a built-in one.
const ExtTypeRecord* extTypeLookup(const ToolkitList* contextTypes, const uint8_t* oid,
                                   uint32_t oidLength, uint32_t* position, uint32_t* fromContext) {
    if (!oid || oidLength == 0) return nullptr;
    const uint32_t contextRows = contextTypes ? contextTypes->count : 0;
    for (uint32_t i = 0; i < contextRows + kRegistryRows; ++i) {
        const bool own = i < contextRows;
        const auto* row = own ? static_cast<const ExtTypeRecord*>(listGet(contextTypes, i))
                              : &kRegistry[i - contextRows];
        // Null items and rows without an OID are passed over. The two outputs are written on a
        // match alone, so a caller that reads them after a failed lookup must have set them
        // beforehand.
        if (row && row->oid && sameOid(row->oid, row->oidLength, oid, oidLength)) {
            if (position) *position = own ? i : i - contextRows;
            if (fromContext) *fromContext = own ? 1 : 0;
            return row;
        }
    }
    return nullptr;
}

// ---- the extensions object

namespace {

// An encoding or value marked borrowed lies inside a block owned elsewhere and must not be freed
// here. The entry may be one that readExtension gave up halfway.
void entryCleanup(void* object) {
    auto* e = static_cast<ExtensionEntry*>(object);
    if (!e->encodingBorrowed) toolkitBytesFree(&e->encoding);
    if (!e->valueDERBorrowed) toolkitBytesFree(&e->valueDER);
    listObjRelease(&e->values);
    toolkitBytesFree(&e->oid);
}
constexpr ToolkitObjDestructors kEntryDestructors{entryCleanup};

// The cache can go before the entries, because entryCleanup does not free encodings marked
// borrowed.
void extensionsCleanup(void* object) {
    auto* obj = static_cast<ExtensionsObj*>(object);
    toolkitBytesFree(&obj->cachedDER);
    toolkitObjRelease(&obj->entries);
}
constexpr ToolkitObjDestructors kExtensionsDestructors{extensionsCleanup};

// The tag is read through the pointer, so a non-null argument must point to a live object; the
// test tells object types apart, not stale pointers.
bool isExtensions(const ExtensionsObj* obj) { return obj && obj->tag == tkTagExtensions; }

// An object without a list counts as having no entries, so loops bounded by this do not reach
// listGet.
uint32_t entryCount(const ExtensionsObj* obj) { return obj->entries ? obj->entries->count : 0; }

ExtensionEntry* entryAt(const ExtensionsObj* obj, uint32_t index) {
    return static_cast<ExtensionEntry*>(listGet(obj->entries, index));
}

// Fills a new entry from one Extension element; its encoding is borrowed from the element.
int readExtension(const Element& ext, uint32_t usageMask, const ToolkitList* contextTypes,
                  ExtensionEntry& entry) {
    Reader parts(ext);
    Element oid, critical, value;
    // The three parts are read in their fixed order: OID, optional BOOLEAN, OCTET STRING.
    if (parts.expect(kOid, oid) || oid.length == 0) return tkErrBadEncoding;
    if (parts.take_if(kBoolean, critical)) {
        if (critical.length == 0) return tkErrBadEncoding;
        // A first octet other than 0 counts as true, so 01 is accepted as well as FF. When the
        // entry is encoded anew, encodeEntry writes FF.
        entry.critical = critical.contents[0] != 0;
    }
    if (parts.expect(kOctetString, value) || !parts.done()) return tkErrBadEncoding;

    uint32_t fromContext = 0;
    const ExtTypeRecord* type =
        extTypeLookup(contextTypes, oid.contents, oid.length, nullptr, &fromContext);
    // A context row that lacks the permission is an error; the search does not go on to a built-in
    // row of the same OID.
    if (type && fromContext && !type->callerHandlersAllowed) return tkErrHandlersRefused;
    if (!type) {
        // An unknown extension is tolerated only when it is not critical. It then takes the
        // catch-all row, whose usage 0x1F fits the whole range of object masks and whose handlers
        // keep the value as raw bytes.
        if (entry.critical) return tkErrExtUnknownCritical;
        type = &kRegistry[0];
    } else if (!type->criticalityMayDiffer && uint32_t(entry.critical) != type->defaultCritical) {
        // The row fixes the criticality and the extension deviates from it. Both sides are 0 or 1,
        // since the BOOLEAN was reduced to that above.
        return tkErrExtCriticality;
    }
    // One common bit is enough. For a CRL object (mask 2), issuerAltName has 3 & 2 = 2 and passes,
    // while keyUsage has 1 & 2 = 0 and is refused.
    if (!(type->usageMask & usageMask)) return tkErrExtNotAllowed;
    const ExtValueHandlers* handlers = type->handlers;
    // A context row may bring an incomplete table, so the four functions are tested together
    // before the entry takes them over.
    if (!handlers || !handlers->value.copyIn || !handlers->value.freeValue || !handlers->encode ||
        !handlers->decode) {
        return tkErrHandlersMissing;
    }
    // The table is copied, so encodeEntry can later work from the entry without looking up the row
    // again.
    entry.handlers = *handlers;
    entry.singleValued = int32_t(type->singleValued);
    // The OID gets its own block, so it does not depend on the cached DER and survives a
    // replacement of the cache.
    entry.oid.data = static_cast<uint8_t*>(toolkitAllocCopy(oid.contents, oid.length));
    if (!entry.oid.data) return tkErrMemory;
    entry.oid.length = oid.length;
    // Tested after the registry checks, so an unknown critical extension with an empty value is
    // reported as unknown critical.
    if (value.length == 0) return tkErrBadEncoding;
    if (listObjNew(&entry.values)) return tkErrMemory;
    if (const int status = handlers->decode(entry.values, value.contents, value.length, handlers)) {
        return status;
    }
    uint32_t count = 0;
    listObjCount(entry.values, &count);
    // No values at all is accepted: the ocspNoCheck row is single-valued, yet its decoder yields
    // none.
    if (entry.singleValued && count > 1) return tkErrExtSingleValued;
    // valueDER is written anew from the decoded values and may differ from the received bytes,
    // which entry.encoding keeps. This also refuses values that cannot be written back: an
    // extKeyUsage with an empty SEQUENCE decodes to no values, and encoding an empty list fails.
    if (const int status = handlers->encode(entry.values, &entry.valueDER.data, &entry.valueDER.length)) {
        return status;
    }
    // Covers tag, length and contents and points into the block that loadExtensions makes the
    // cached DER. The cast only fits the pointer into cc_bytes; borrowed bytes are not to be
    // written or freed.
    entry.encoding = {const_cast<uint8_t*>(ext.start), ext.total};
    entry.encodingBorrowed = 1;
    return 0;
}

// Decodes the Extensions SEQUENCE held in copy into a new list of entries. An extension whose OID
// one before it has is refused (1793), found in an index of the OIDs read so far.
int readEntries(const cc_bytes& copy, uint32_t usageMask, const ToolkitList* contextTypes,
                ToolkitList* fresh) {
    Element seq;
    if (readElement(copy.data, copy.length, seq)) return tkErrBadEncoding;
    // The keys are the OID blocks owned by the entries in fresh, and those entries outlive the
    // index.
    DerBytesIndex oids;
    for (Reader r(seq); !r.done();) {
        Element ext;
        if (r.expect(kSequence, ext)) return tkErrBadEncoding;
        auto* entry = static_cast<ExtensionEntry*>(toolkitObjAlloc(sizeof(ExtensionEntry), 0));
        if (!entry) return tkErrMemory;
        // Set before the first possible release, so that releasing the entry runs entryCleanup.
        entry->head.destructors = &kEntryDestructors;
        // The entry joins the list before it is filled. From here on a failure just returns, and
        // the caller disposes of it by releasing fresh.
        if (listAppend(fresh, entry) < 0) {
            toolkitObjRelease(&entry);
            return tkErrMemory;
        }
        if (const int status = readExtension(ext, usageMask, contextTypes, *entry)) return status;
        if (!oids.insert(entry->oid).second) return tkErrBadEncoding;  // the same extension twice
    }
    return 0;
}

// The new list and copy are built apart from the object and swapped in after the last step that
// can fail. der may be the object's own cached DER, since it is copied before the old cache is
// freed.
int loadExtensions(ExtensionsObj* obj, const uint8_t* der, uint32_t length) {
    Element outer;
    if (readElement(der, length, outer) || !outer.is(kSequence)) return tkErrBadEncoding;
    // 30 00 leaves no entries, so a flag has to record that extsGetDER must write an empty
    // SEQUENCE and not return null.
    if (outer.length == 0) {
        listEmpty(obj->entries, 1);
        toolkitBytesFree(&obj->cachedDER);
        obj->explicitlyEmpty = 1;
        obj->modified = 1;  // written again as an empty SEQUENCE
        return 0;
    }
    // Takes just the outer element; bytes behind it in the input are dropped.
    cc_bytes copy{static_cast<uint8_t*>(toolkitAllocCopy(der, outer.total)), outer.total};
    ToolkitList* fresh = listNew();
    if (!copy.data || !fresh) {
        toolkitBytesFree(&copy);
        toolkitObjRelease(&fresh);
        return tkErrMemory;
    }
    // On failure the entries go before the copy they borrow from.
    if (const int status = readEntries(copy, obj->usageMask, obj->contextTypes, fresh)) {
        toolkitObjRelease(&fresh);
        toolkitBytesFree(&copy);
        return status;
    }
    // Nothing below can fail. The old entries are released while the old cache they may point into
    // still exists.
    toolkitObjRelease(&obj->entries);
    toolkitBytesFree(&obj->cachedDER);
    obj->entries = fresh;
    // The block changes owner without moving, so the borrowed encodings of the new entries stay
    // valid.
    obj->cachedDER = copy;
    obj->explicitlyEmpty = 0;
    // extsGetDER now returns the bytes exactly as received, without encoding them again.
    obj->modified = 0;
    return 0;
}

// The Extension encoding of an entry whose encoding is stale, from its OID, criticality and value.
int encodeEntry(ExtensionEntry* e) {
    if (e->valueDERStale || !e->valueDER.data) {
        cc_bytes value{};
        // The old value is dropped after the new one exists, so a failing encoder leaves the entry
        // as it was.
        if (const int status = e->handlers.encode(e->values, &value.data, &value.length)) return status;
        if (!e->valueDERBorrowed) toolkitBytesFree(&e->valueDER);
        e->valueDER = value;
        e->valueDERBorrowed = 0;
        e->valueDERStale = 0;
    }
    Bytes ext;
    put(ext, kOid, e->oid.data, e->oid.length);
    // FALSE is the default and DER leaves defaults out, so a non-critical entry has no BOOLEAN. A
    // critical keyUsage with value 03 02 05 A0 takes 5 bytes for the OID, 3 for TRUE and 6 for the
    // OCTET STRING: 14 bytes, headed 30 0E.
    if (e->critical) put(ext, kBoolean, Bytes{0xFF});
    put(ext, kOctetString, e->valueDER.data, e->valueDER.length);
    const Bytes whole = tlv(kSequence, ext);
    auto* block = static_cast<uint8_t*>(toolkitAllocCopy(whole.data(), uint32_t(whole.size())));
    if (!block) return tkErrMemory;
    if (!e->encodingBorrowed) toolkitBytesFree(&e->encoding);
    e->encoding = {block, uint32_t(whole.size())};
    // The entry now owns its encoding, so encodeEntries need not copy it away from the old cache.
    e->encodingBorrowed = 0;
    e->encodingStale = 0;
    return 0;
}

// The Extensions SEQUENCE of the entries' encodings in list order, as the new cached DER.
int encodeEntries(ExtensionsObj* obj) {
    Bytes body;
    for (uint32_t i = 0; i < entryCount(obj); ++i) {
        ExtensionEntry* e = entryAt(obj, i);
        if (e->encodingStale || !e->encoding.data) {
            if (const int status = encodeEntry(e)) return status;
        }
        // Entries that are not stale are copied byte for byte, so an unchanged extension keeps the
        // form in which it was received. Borrowed ones are read from the old cache, which must
        // therefore still exist.
        body.insert(body.end(), e->encoding.data, e->encoding.data + e->encoding.length);
    }
    const Bytes der = tlv(kSequence, body);
    auto* block = static_cast<uint8_t*>(toolkitAllocCopy(der.data(), uint32_t(der.size())));
    if (!block) return tkErrMemory;
    // Entries loaded earlier borrow from the old cache: they now point at their own copies.
    for (uint32_t i = 0; i < entryCount(obj); ++i) {
        ExtensionEntry* e = entryAt(obj, i);
        if (!e->encodingBorrowed) continue;
        void* own = toolkitAllocCopy(e->encoding.data, e->encoding.length);
        if (!own) {
            // Entries already handled keep their own copies and the rest still borrow from the old
            // cache, which has not been freed; the object stays consistent and the call can be
            // repeated.
            toolkitWipeFree(&block, uint32_t(der.size()));
            return tkErrMemory;
        }
        e->encoding.data = static_cast<uint8_t*>(own);
        e->encodingBorrowed = 0;
    }
    // By now no entry borrows from the old cache.
    toolkitBytesFree(&obj->cachedDER);
    obj->cachedDER = {block, uint32_t(der.size())};
    return 0;
}

// The context a new object is bound to: 1854 unless it is a service context (2006) or a toolkit
// context (2007), whose services record is stored; and the context's extension types.
int serviceContextOf(void* ctx, void** service, const ToolkitList** types) {
    *service = nullptr;
    *types = nullptr;
    if (!ctx) return 0;
    // ctx arrives untyped, so its tag is read under one context layout and then under the other.
    auto* full = static_cast<ToolkitCtx*>(ctx);
    if (full->tag == tkTagToolkitCtx) {
        *service = &full->services;
        *types = full->services.extTypes;
        return 0;
    }
    auto* serviceCtx = static_cast<ToolkitServiceCtx*>(ctx);
    if (serviceCtx->tag == tkTagServiceCtx) {
        *service = ctx;
        *types = serviceCtx->extTypes;
        return 0;
    }
    return tkErrNotContext;
}

}  // namespace

int extensionsObjCreate(ExtensionsObj** handle, uint32_t usageMask, void* ctx) {
    if (!handle) return tkErrNotExtensions;
    // The first test refuses 0 and masks made up of higher bits alone, the second the rest: 33 &
    // 0x1F = 1 passes the first but 33 >= 32 fails.
    if ((usageMask & 0x1F) == 0 || usageMask >= 32) return tkErrExtUsageMask;
    void* service = nullptr;
    const ToolkitList* types = nullptr;
    if (const int status = serviceContextOf(ctx, &service, &types)) return status;
    auto* obj = static_cast<ExtensionsObj*>(toolkitObjAlloc(sizeof(ExtensionsObj), tkTagExtensions));
    if (!obj) return tkErrMemory;
    // Set before the list is made, so that the release after a failed listNew runs
    // extensionsCleanup.
    obj->head.destructors = &kExtensionsDestructors;
    obj->tag = tkTagExtensions;
    obj->usageMask = usageMask;
    obj->modified = 1;
    obj->serviceCtx = service;
    // Not copied: later loads and extsFindUnknownCritical read this list, so the context must
    // outlive the object.
    obj->contextTypes = types;
    obj->entries = listNew();
    if (!obj->entries) {
        toolkitObjRelease(&obj);
        return tkErrMemory;
    }
    *handle = obj;
    return 0;
}

int extensionsObjRelease(ExtensionsObj** handle) {
    if (!handle || !isExtensions(*handle)) return 0;
    return toolkitObjRelease(handle);
}

int extsCount(ExtensionsObj* obj, uint32_t* count) {
    if (!isExtensions(obj)) return tkErrNotExtensions;
    if (!count) return tkErrNullArgument;
    *count = entryCount(obj);
    return 0;
}

int extsFindByOID(ExtensionsObj* obj, const uint8_t* oid, uint32_t oidLength, uint32_t* index) {
    if (!isExtensions(obj)) return tkErrNotExtensions;
    if (!index || !oid || oidLength == 0) return tkErrNullArgument;
    // Loading refuses repeated OIDs, so the first match in a loaded object is the sole one. index
    // is left alone when nothing matches.
    for (uint32_t i = 0; i < entryCount(obj); ++i) {
        const ExtensionEntry* e = entryAt(obj, i);
        if (sameOid(e->oid.data, e->oid.length, oid, oidLength)) {
            *index = i;
            return 0;
        }
    }
    return tkErrNotFound;
}

// Encodes on demand. The returned pointer is the cache itself and holds until the object is
// loaded, cleared, encoded again or released.
int extsGetDER(ExtensionsObj* obj, const uint8_t** der, uint32_t* length) {
    if (!isExtensions(obj)) return tkErrNotExtensions;
    if (!der || !length) return tkErrNullArgument;
    try {
        if (obj->modified) {
            // With entries the SEQUENCE is built; after loading an empty one, 30 00 is written; a
            // new object without entries yields null and 0.
            if (entryCount(obj) || obj->explicitlyEmpty) {
                if (const int status = encodeEntries(obj)) return status;
            } else {
                toolkitBytesFree(&obj->cachedDER);
            }
            // Reached only on success, so a failed call leaves the mark set and the next one
            // encodes again.
            obj->modified = 0;
        }
    } catch (const std::bad_alloc&) {
        return tkErrMemory;
    }
    *der = obj->cachedDER.data;
    *length = obj->cachedDER.length;
    return 0;
}

int extsSetDER(ExtensionsObj* obj, const uint8_t* der, uint32_t length) {
    // The input is tested before the object, so null input is reported as such even with a wrong
    // object.
    if (!der || length == 0) return tkErrInputMissing;
    if (!isExtensions(obj)) return tkErrNotExtensions;
    try {
        return loadExtensions(obj, der, length);
    } catch (const std::bad_alloc&) {
        return tkErrMemory;
    }
}

// The usage mask and the context binding stay, so the object can be loaded again.
void extsClear(ExtensionsObj* obj) {
    if (!isExtensions(obj)) return;
    listEmpty(obj->entries, 1);
    toolkitBytesFree(&obj->cachedDER);
    // An empty SEQUENCE loaded earlier is cleared as well: a cleared object writes nothing.
    obj->explicitlyEmpty = 0;
    // The cache is already empty, so extsGetDER returns null and 0 without encoding.
    obj->modified = 0;
}

// Index 0 is also a real position, so found has to be consulted. Loading already refuses such
// extensions; a hit means that the entry or the context's type list has changed since.
int extsFindUnknownCritical(ExtensionsObj* obj, uint32_t* index, uint32_t* found) {
    if (!isExtensions(obj)) return tkErrNotExtensions;
    if (index) *index = 0;
    if (found) *found = 0;
    for (uint32_t i = 0; i < entryCount(obj); ++i) {
        const ExtensionEntry* e = entryAt(obj, i);
        // The lookup itself does not fall back to the catch-all row, so an OID handled as raw
        // bytes still counts as unknown here.
        if (e->critical && !extTypeLookup(obj->contextTypes, e->oid.data, e->oid.length, nullptr, nullptr)) {
            if (index) *index = i;
            if (found) *found = 1;
            break;
        }
    }
    return 0;
}
