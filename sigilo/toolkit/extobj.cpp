#include "sigilo/toolkit/extobj.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/wipe.h"
#include "cryptocore/core/cc_mem.h"
#include "sigilo/toolkit/extder.h"
#include "sigilo/toolkit/extvalues.h"

using namespace extder;

// ---- value lists

ExtValueList::~ExtValueList() { extValueListClear(this); }

int extValueListAdopt(ExtValueList* list, void* value, const ExtValueHandlers* handlers) {
    if (!value) return 0;
    try {
        list->items.push_back({value, handlers->free});
    } catch (const std::bad_alloc&) {
        handlers->free(value);
        return kExtMemory;
    }
    return 0;
}

int extValueListAdd(ExtValueList* list, const void* input, const ExtValueHandlers* handlers) {
    if (!input) return kExtBadInput;
    if (!handlers || !handlers->copyIn || !handlers->free) return kExtNoHandlers;
    void* copy = nullptr;
    if (const int status = handlers->copyIn(&copy, input)) return status;
    return extValueListAdopt(list, copy, handlers);
}

uint32_t extValueListCount(const ExtValueList* list) { return uint32_t(list->items.size()); }

const void* extValueListGet(const ExtValueList* list, uint32_t index) {
    return index < list->items.size() ? list->items[index].value : nullptr;
}

void extValueListClear(ExtValueList* list) {
    for (auto& item : list->items) {
        if (item.free && item.value) item.free(item.value);
    }
    list->items.clear();
}

int extReportNull(void*, const char*, int, const char*) { return kExtNullArgument; }

// ---- the registry

namespace {

constexpr uint8_t kOidUnknown[] = {'U', 'N', 'K', 'N', 'O', 'W', 'N', '_', 'T', 'Y', 'P', 'E'};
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
constexpr uint8_t kOidAuthorityInfoAccess[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x01};
constexpr uint8_t kOidOcspNonce[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x02};
constexpr uint8_t kOidOcspCrl[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x03};
constexpr uint8_t kOidOcspResponse[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x04};
constexpr uint8_t kOidOcspArchiveCutoff[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x06};
constexpr uint8_t kOidOcspNoCheck[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x30, 0x01, 0x05};

#define EXT_ROW(oid, critical, usage, single, handlers, name) \
    {oid, sizeof oid, critical, 1, 1, usage, single, &handlers, name}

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
static_assert(kRegistryRows == 30);

bool sameOid(const uint8_t* a, uint32_t a_length, const uint8_t* b, uint32_t b_length) {
    return a_length == b_length && std::memcmp(a, b, a_length) == 0;
}

}  // namespace

const ExtTypeRecord* extBuiltinRegistry(uint32_t* count) {
    if (count) *count = kRegistryRows;
    return kRegistry;
}

const ExtTypeRecord* extTypeLookup(void*, const uint8_t* oid, uint32_t oidLength, uint32_t* position,
                                   uint32_t* fromContext) {
    if (!oid || oidLength == 0) return nullptr;
    for (uint32_t i = 0; i < kRegistryRows; ++i) {
        if (sameOid(kRegistry[i].oid, kRegistry[i].oidLength, oid, oidLength)) {
            if (position) *position = i;
            if (fromContext) *fromContext = 0;
            return &kRegistry[i];
        }
    }
    return nullptr;
}

// ---- the extensions object

namespace {

constexpr uint32_t kExtensionsTag = 2005;

struct ExtensionEntry {
    const uint8_t* encoding = nullptr;  // the whole Extension, inside the object's cached DER
    uint32_t encodingLength = 0;
    ExtValueHandlers handlers{};
    Bytes oid;
    uint32_t critical = 0;
    Bytes valueDER;  // the value re-encoded from the value list
    uint32_t singleValued = 0;
    ExtValueList values;
};

}  // namespace

struct ExtensionsObj {
    uint32_t typeTag = kExtensionsTag;
    uint32_t usageMask = 0;
    uint32_t modified = 1;
    Bytes cachedDER;
    void* serviceCtx = nullptr;
    std::vector<std::unique_ptr<ExtensionEntry>> entries;
    uint32_t explicitlyEmpty = 0;

    ~ExtensionsObj() { base::secure_wipe(cachedDER); }
};

namespace {

bool isExtensions(const ExtensionsObj* obj) { return obj && obj->typeTag == kExtensionsTag; }

// Reads one Extension element into a new entry (not yet holding its encoding's final address).
int readExtension(const Element& ext, uint32_t usageMask, void* ctx, ExtensionEntry& entry) {
    Reader parts(ext);
    Element oid, critical, value;
    if (parts.expect(kOid, oid) || oid.length == 0) return kExtBadEncoding;
    if (parts.take_if(kBoolean, critical)) {
        if (critical.length == 0) return kExtBadEncoding;
        entry.critical = critical.contents[0] != 0;
    }
    if (parts.expect(kOctetString, value) || !parts.done()) return kExtBadEncoding;

    const ExtTypeRecord* type = extTypeLookup(ctx, oid.contents, oid.length, nullptr, nullptr);
    if (!type) {
        if (entry.critical) return kExtUnknownCritical;
        type = &kRegistry[0];
    } else if (!type->criticalityMayDiffer && entry.critical != type->defaultCritical) {
        return kExtCriticality;
    }
    if (!(type->usageMask & usageMask)) return kExtUsage;
    const ExtValueHandlers* handlers = type->handlers;
    if (!handlers || !handlers->copyIn || !handlers->free || !handlers->encode || !handlers->decode) {
        return kExtNoHandlers;
    }
    entry.handlers = *handlers;
    entry.singleValued = type->singleValued;
    entry.oid = oid.body();
    if (value.length == 0) return kExtBadEncoding;
    if (const int status = handlers->decode(&entry.values, value.contents, value.length, handlers)) {
        return status;
    }
    if (entry.singleValued && extValueListCount(&entry.values) > 1) return kExtSingleValued;
    uint8_t* der = nullptr;
    uint32_t length = 0;
    if (const int status = handlers->encode(&entry.values, &der, &length)) return status;
    entry.valueDER.assign(der, der + length);
    cc_mem_free(der);
    entry.encoding = ext.start;
    entry.encodingLength = ext.total;
    return 0;
}

int loadExtensions(ExtensionsObj* obj, const uint8_t* der, uint32_t length) {
    Element outer;
    if (readElement(der, length, outer) || !outer.is(kSequence)) return kExtBadEncoding;
    if (outer.length == 0) {
        obj->entries.clear();
        base::secure_wipe(obj->cachedDER);
        obj->explicitlyEmpty = 1;
        obj->modified = 1;
        return 0;
    }
    Bytes copy(der, der + outer.total);
    Element seq;
    readElement(copy.data(), uint32_t(copy.size()), seq);
    std::vector<std::unique_ptr<ExtensionEntry>> fresh;
    int status = 0;
    for (Reader r(seq); !status && !r.done();) {
        Element ext;
        if (r.expect(kSequence, ext)) {
            status = kExtBadEncoding;
            break;
        }
        ExtensionEntry& entry = *fresh.emplace_back(std::make_unique<ExtensionEntry>());
        status = readExtension(ext, obj->usageMask, obj->serviceCtx, entry);
        for (size_t i = 0; !status && i + 1 < fresh.size(); ++i) {
            if (fresh[i]->oid == entry.oid) status = kExtBadEncoding;  // duplicate extension
        }
    }
    if (status) return status;
    base::secure_wipe(obj->cachedDER);
    obj->entries = std::move(fresh);
    obj->cachedDER = std::move(copy);  // the entries' encodings point into this buffer
    obj->explicitlyEmpty = 0;
    obj->modified = 0;
    return 0;
}

// The Extensions SEQUENCE of the entries' encodings, in list order.
void encodeEntries(ExtensionsObj* obj) {
    Bytes body;
    for (const auto& e : obj->entries) {
        if (e->encoding) {
            body.insert(body.end(), e->encoding, e->encoding + e->encodingLength);
            continue;
        }
        Bytes ext;
        put(ext, kOid, e->oid);
        if (e->critical) put(ext, kBoolean, Bytes{0xFF});
        put(ext, kOctetString, e->valueDER);
        put(body, kSequence, ext);
    }
    Bytes der;
    put(der, kSequence, body);
    base::secure_wipe(obj->cachedDER);
    obj->cachedDER = std::move(der);
}

}  // namespace

int extensionsObjCreate(ExtensionsObj** handle, uint32_t usageMask, void* ctx) {
    if (!handle) return kExtNotExtensions;
    if ((usageMask & 0x1F) == 0 || usageMask >= 32) return kExtBadUsageMask;
    if (ctx) return kExtNotContext;
    try {
        auto* obj = new ExtensionsObj;
        obj->usageMask = usageMask;
        obj->serviceCtx = ctx;
        *handle = obj;
    } catch (const std::bad_alloc&) {
        return kExtMemory;
    }
    return 0;
}

int extensionsObjRelease(ExtensionsObj** handle) {
    if (!handle || !isExtensions(*handle)) return 0;
    delete *handle;
    *handle = nullptr;
    return 0;
}

int extsCount(ExtensionsObj* obj, uint32_t* count) {
    if (!isExtensions(obj)) return kExtNotExtensions;
    if (!count) return kExtNullArgument;
    *count = uint32_t(obj->entries.size());
    return 0;
}

int extsFindByOID(ExtensionsObj* obj, const uint8_t* oid, uint32_t oidLength, uint32_t* index) {
    if (!isExtensions(obj)) return kExtNotExtensions;
    if (!index || !oid || oidLength == 0) return kExtNullArgument;
    for (uint32_t i = 0; i < obj->entries.size(); ++i) {
        const Bytes& have = obj->entries[i]->oid;
        if (sameOid(have.data(), uint32_t(have.size()), oid, oidLength)) {
            *index = i;
            return 0;
        }
    }
    return kExtNotFound;
}

int extsGetDER(ExtensionsObj* obj, const uint8_t** der, uint32_t* length) {
    if (!isExtensions(obj)) return kExtNotExtensions;
    if (!der || !length) return kExtNullArgument;
    try {
        if (obj->modified) {
            if (!obj->entries.empty() || obj->explicitlyEmpty) {
                encodeEntries(obj);
            } else {
                base::secure_wipe(obj->cachedDER);
            }
            obj->modified = 0;
        }
    } catch (const std::bad_alloc&) {
        return kExtMemory;
    }
    *der = obj->cachedDER.empty() ? nullptr : obj->cachedDER.data();
    *length = uint32_t(obj->cachedDER.size());
    return 0;
}

int extsSetDER(ExtensionsObj* obj, const uint8_t* der, uint32_t length) {
    if (!der || length == 0) return kExtBadInput;
    if (!isExtensions(obj)) return kExtNotExtensions;
    try {
        return loadExtensions(obj, der, length);
    } catch (const std::bad_alloc&) {
        return kExtMemory;
    }
}

void extsClear(ExtensionsObj* obj) {
    if (!isExtensions(obj)) return;
    obj->entries.clear();
    base::secure_wipe(obj->cachedDER);
}

int extsFindUnknownCritical(ExtensionsObj* obj, uint32_t* index, uint32_t* found) {
    if (!isExtensions(obj)) return kExtNotExtensions;
    if (index) *index = 0;
    if (found) *found = 0;
    for (uint32_t i = 0; i < obj->entries.size(); ++i) {
        const ExtensionEntry* e = obj->entries[i].get();
        if (e->critical &&
            !extTypeLookup(obj->serviceCtx, e->oid.data(), uint32_t(e->oid.size()), nullptr, nullptr)) {
            if (index) *index = i;
            if (found) *found = 1;
            break;
        }
    }
    return 0;
}
