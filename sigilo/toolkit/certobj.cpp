/*
 * Holds one X.509 certificate as a signed core with its encoding, plus a record of decoded fields,
 * and keeps the two in step. One row table, tbsRows, serves both directions: loading runs
 * decodeTbs and then applyTbs, while setting fields runs buildTbs and gives the result to the
 * core. Signing and verifying work on the core, so an encoding has to be loaded or built first.
 * Loading takes BER; when a loaded certificate is read back, checkEncoding first requires that the
 * received to-be-signed bytes equal their DER form. Failures are logged against the object's
 * toolkit context, which may be null.
 */
#include "sigilo/toolkit/certobj.h"

#include <utility>

#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_mem.h"
#include "sigilo/toolkit/asn1pub.h"
#include "sigilo/toolkit/extobj.h"

namespace {

const char* const modCertObj = "certobj";
const char* const modSignCert = "signcert";
const char* const modVeriCert = "vericert";

// Times from this one on (2050-01-01 00:00:00 UTC) are written as GeneralizedTime.
constexpr uint32_t generalizedTimeFrom = 2524608000u;

const uint8_t zeroSerial[] = {0x00};

// A validity time: either UTCTime or GeneralizedTime.
struct CertTime {
    uint32_t seconds;
    // Set to 1 by timeDecode on success. A separate flag is needed because 0 seconds is itself a
    // valid time, 1970-01-01 00:00:00.
    int32_t present;
};

// The validity rows accept any tag, so the choice of time type is made here from the element's own
// tag: 0x17 is UTCTime, 0x18 GeneralizedTime. Another tag leaves the preset tkErrBadEncoding in
// place.
int timeDecode(cc_ber_element* element, void* field) {
    auto* time = static_cast<CertTime*>(field);
    int status = tkErrBadEncoding;
    if (element->tag == 0x17) status = asn1UTCTimeDecodeHandler(element, &time->seconds);
    if (element->tag == 0x18) status = asn1GeneralizedTimeDecodeHandler(element, &time->seconds);
    if (status == 0) time->present = 1;
    return status;
}

// The row's tag is ignored because the row says "any"; the tag written follows from the value.
// 2524607999 (2049-12-31 23:59:59) goes out as UTCTime 0x17, and 2524608000, one second later, as
// GeneralizedTime 0x18. A two-digit UTCTime year cannot express 2050, since 50 reads as 1950.
int timeEncode(cc_ber_encoder* encoder, uint32_t, const uint8_t*, const void* value) {
    if (!value) return 0;
    const uint32_t* seconds = &static_cast<const CertTime*>(value)->seconds;
    return *seconds < generalizedTimeFrom
               ? asn1UTCTimeEncodeHandler(encoder, 0x17, nullptr, seconds)
               : asn1GeneralizedTimeEncodeHandler(encoder, 0x18, nullptr, seconds);
}

// Slot numbers shared by the template rows and the pointer arrays in decodeTbs and buildTbs. Those
// arrays are filled by position, so adding or moving a name here means changing both arrays in the
// same way. Slot 0 is null in both and serves rows that carry no value of their own.
enum : uint32_t {
    fVersionWrap = 1,
    fVersion,
    fSerial,
    fSigAlg,
    fIssuer,
    fNotBefore,
    fNotAfter,
    fSubject,
    fSpki,
    fIssuerUid,
    fSubjectUid,
    fExtensionsWrap,
    fExtensions,
    fTbsFieldCount
};

constexpr uint32_t opt = cc_ber_optional;
constexpr uint32_t seq = cc_ber_tag_sequence;
constexpr cc_ber_template_entry endRow = {cc_ber_end, nullptr, nullptr, 0, nullptr};

// Row order is the element order of the TBSCertificate, and each endRow closes a constructed
// element opened above it. The extensions are taken as one byte string through fExtensions; the
// rows inside an Extension have slot 0 and only describe its structure, since the extensions
// object parses the contents. Both validity times are marked optional here, so decodeTbs has to
// check that they were present.
constexpr auto tbsRows = concatRows(
    std::to_array<cc_ber_template_entry>({
        {seq, nullptr, nullptr, 0, "TBSCertificate"},
        {0xA0 | opt, nullptr, nullptr, fVersionWrap, "version"},
        {cc_ber_tag_integer, berGetVersion, cc_ber_put_uint16, fVersion, "version"},
        {cc_ber_tag_integer, cc_ber_get_signed, cc_ber_put_signed, fSerial, "serialNumber"},
    }),
    algorithmIdentifierRows(fSigAlg, "signature"), nameRows(fIssuer, "issuer"),
    std::to_array<cc_ber_template_entry>({
        {seq, nullptr, nullptr, 0, "validity"},
        {cc_ber_any | opt, timeDecode, timeEncode, fNotBefore, "notBefore"},
        {cc_ber_any | opt, timeDecode, timeEncode, fNotAfter, "notAfter"},
        endRow,
    }),
    nameRows(fSubject, "subject"), subjectPublicKeyInfoRows(fSpki),
    std::to_array<cc_ber_template_entry>({
        {0x81 | opt, cc_ber_get_bit_string, cc_ber_put_bit_string, fIssuerUid, "issuerUniqueID"},
        {0x82 | opt, cc_ber_get_bit_string, cc_ber_put_bit_string, fSubjectUid, "subjectUniqueID"},
        {0xA3 | opt, nullptr, nullptr, fExtensionsWrap, "extensions"},
        {seq | cc_ber_of, nullptr, nullptr, fExtensions, "Extensions"},
        {seq, nullptr, nullptr, 0, "Extension"},
        {cc_ber_tag_oid, nullptr, nullptr, 0, "extnID"},
        {0x01 | opt, nullptr, nullptr, 0, "critical"},
        {cc_ber_tag_octet_string, nullptr, nullptr, 0, "extnValue"},
        endRow,
        endRow,
    }));

// Wraps the same TBS rows, with their slot numbers unchanged, in the outer SEQUENCE with the
// signature algorithm and signature value. The added rows use slot 0, so they deliver no values.
constexpr auto certRows = concatRows(
    std::to_array<cc_ber_template_entry>({{seq, nullptr, nullptr, 0, "Certificate"}}), tbsRows,
    algorithmIdentifierRows(0, "signatureAlgorithm"),
    std::to_array<cc_ber_template_entry>({
        {cc_ber_tag_bit_string, nullptr, nullptr, 0, "signatureValue"},
        endRow,
    }));

// The values of one TBSCertificate; byte strings point into the decoded encoding.
struct TbsValues {
    // The encoded number, one less than the usual name: 0 is v1, 1 is v2, 2 is v3. The default 0
    // stands when the optional version element is absent.
    uint16_t version = 0;
    cc_bytes serial{}, sigAlg{}, issuer{}, subject{}, spki{}, extensions{};
    CertTime notBefore{}, notAfter{};
    cc_ber_bits issuerUid{}, subjectUid{};
    uint32_t algorithmId = 0;
};

bool isEmptyName(const cc_bytes& der) { return isEmptyNameDER(der.data, der.length); }

// Decodes a TBSCertificate and checks what can be checked without building objects. outerAlgId,
// when given, is the signatureAlgorithm of the enclosing certificate.
int decodeTbs(const cc_bytes& tbs, const cc_bytes* outerAlgId, TbsValues& v) {
    // The two null wrapper slots receive nothing. The byte-string results borrow from tbs, so v
    // may be used only while that encoding is alive.
    void* fields[fTbsFieldCount] = {nullptr,        nullptr,     &v.version,   &v.serial,
                                    &v.sigAlg,      &v.issuer,   &v.notBefore, &v.notAfter,
                                    &v.subject,     &v.spki,     &v.issuerUid, &v.subjectUid,
                                    nullptr,        &v.extensions};
    int status = berDecodeTemplate(nullptr, tbsRows.data(), fields, tbs.data, tbs.length);
    if (status) return status;
    if (v.version > 2) return tkErrVersion;
    // The template lets a missing time pass, so absence is caught here, before the seconds are
    // compared.
    if (!v.notBefore.present || !v.notAfter.present) return tkErrBadEncoding;
    // Equal times pass on decoding, whereas buildTbs requires notBefore to be strictly earlier.
    if (v.notAfter.seconds < v.notBefore.seconds) return tkErrValidity;
    // X.509 states the algorithm twice, and the two must agree. The comparison covers the whole
    // AlgorithmIdentifier byte for byte, so the same OID with NULL parameters on one side and none
    // on the other is refused.
    if (outerAlgId && (outerAlgId->length != v.sigAlg.length ||
                       cc_mem_compare(outerAlgId->data, v.sigAlg.data, v.sigAlg.length) != 0)) {
        return tkErrBadEncoding;
    }
    return sigAlgIdByDER(&v.algorithmId, nullptr, &v.sigAlg);
}

// An owned copy of a byte string; an empty input gives an empty copy.
int copyBytes(cc_bytes* out, const uint8_t* data, uint32_t length) {
    *out = {nullptr, 0};
    // The output was emptied first, so after any return, including a failed allocation, the caller
    // can free it without checking the status.
    if (!data || length == 0) return 0;
    out->data = static_cast<uint8_t*>(toolkitAllocCopy(data, length));
    if (!out->data) return tkErrMemory;
    out->length = length;
    return 0;
}

int copyBits(cc_ber_bits* out, const cc_ber_bits& in) {
    cc_bytes copy{};
    // On failure or empty input the copy has no data, and unused_bits is then forced to 0 so that
    // it never refers to a last byte that does not exist.
    const int status = copyBytes(&copy, in.data, in.length);
    *out = {copy.data, copy.length, copy.data ? in.unused_bits : 0};
    return status;
}

void freeBits(cc_ber_bits* bits) {
    cc_bytes b{bits->data, bits->length};
    toolkitBytesFree(&b);
    *bits = {nullptr, 0, 0};
}

// Loads a name's DER into a fresh name object; an empty name (30 00) only where allowed.
int loadName(NameObj** out, const cc_bytes& der, bool emptyAllowed, int refusal) {
    // The new object belongs to the caller even when a later step fails; in applyTbs the Staged
    // destructor releases it.
    int status = nameObjNew(out);
    if (status) return status;
    if (isEmptyName(der)) return emptyAllowed ? 0 : refusal;
    status = nameObjSetDER(*out, der.data, der.length);
    return status == 0 ? 0 : keepMemoryError(status, refusal);
}

// What applying decoded values builds before anything of the object changes.
struct Staged {
    NameObj* issuer = nullptr;
    NameObj* subject = nullptr;
    cc_bytes serial{}, spki{};
    cc_ber_bits issuerUid{}, subjectUid{};
    ~Staged() {
        nameObjRelease(&issuer);
        nameObjRelease(&subject);
        toolkitBytesFree(&serial);
        toolkitBytesFree(&spki);
        freeBits(&issuerUid);
        freeBits(&subjectUid);
    }
};

// Gives a name object the contents of another; the handle the caller holds stays valid.
void takeName(NameObj*& own, NameObj*& staged) {
    if (!own) {
        std::swap(own, staged);
        return;
    }
    std::swap(*own, *staged);
}

// Applies decoded values to the object: nothing changes unless every check passes.
int applyTbs(CertObj* cert, const TbsValues& v) {
    Staged s;
    // Empty names are allowed only in v3 certificates (version 2); otherwise the error tells which
    // of the two names was at fault.
    int status = loadName(&s.issuer, v.issuer, v.version == 2, tkErrIssuer);
    if (!status) status = loadName(&s.subject, v.subject, v.version == 2, tkErrSubject);
    if (status) return status;
    // Unique identifiers came with v2 and extensions with v3, so v1 refuses the former and
    // anything but version 2 refuses the latter.
    if (v.version == 0 && (v.issuerUid.data || v.subjectUid.data)) return tkErrVersion;
    if (v.extensions.data && v.version != 2) return tkErrVersion;
    // The values in v point into the encoding, so owned copies are made before the object takes
    // them over.
    if ((status = copyBytes(&s.serial, v.serial.data, v.serial.length)) ||
        (status = copyBytes(&s.spki, v.spki.data, v.spki.length)) ||
        (status = copyBits(&s.issuerUid, v.issuerUid)) ||
        (status = copyBits(&s.subjectUid, v.subjectUid))) {
        return status;
    }
    certFields& f = cert->fields;
    if (!f.extensions) {
        status = extensionsObjCreate(&f.extensions, kExtUsageCertificate, cert->ctx);
        if (status) return keepMemoryError(status, tkErrExtensions);
    }
    if (v.extensions.data) {
        status = extsSetDER(f.extensions, v.extensions.data, v.extensions.length);
        // Memory, resource, unknown-critical and criticality errors keep their own codes; other
        // failures of the extension parser are reported as tkErrExtensions.
        if (status && status != tkErrMemory && status != tkErrResource &&
            status != tkErrExtUnknownCritical && status != tkErrExtCriticality) {
            status = tkErrExtensions;
        }
        if (status) return status;
    } else {
        extsClear(f.extensions);
    }
    // From here on no step can fail, so the scalar fields, byte strings and names change together.
    f.version = v.version;
    std::swap(f.serialNumber, s.serial);
    std::swap(f.subjectPublicKey, s.spki);
    std::swap(f.issuerUniqueID, s.issuerUid);
    std::swap(f.subjectUniqueID, s.subjectUid);
    f.signatureAlgorithm = v.algorithmId;
    f.notBefore = v.notBefore.seconds;
    f.notAfter = v.notAfter.seconds;
    takeName(f.issuer, s.issuer);
    takeName(f.subject, s.subject);
    return 0;
}

bool isContextOf(void* ctx, uint32_t tag) {
    if (tag == tkTagToolkitCtx) return static_cast<ToolkitCtx*>(ctx)->tag == tkTagToolkitCtx;
    return static_cast<ToolkitServiceCtx*>(ctx)->tag == tkTagServiceCtx;
}

void certCleanup(void* object) {
    auto* cert = static_cast<CertObj*>(object);
    // Also serves an object that certObjCreate could not finish, as the destructors are registered
    // before its first name is created.
    certFields& f = cert->fields;
    signedCoreClear(&cert->core);
    toolkitBytesFree(&f.serialNumber);
    nameObjRelease(&f.issuer);
    nameObjRelease(&f.subject);
    extensionsObjRelease(&f.extensions);
    toolkitBytesFree(&f.subjectPublicKey);
    freeBits(&f.issuerUniqueID);
    freeBits(&f.subjectUniqueID);
    cc_mem_set(&f, 0, sizeof f);
}

const ToolkitObjDestructors certDestructors = {certCleanup};

bool isCert(const CertObj* cert) { return cert && cert->tag == tkTagCertificate; }

int report(const CertObj* cert, int code, const char* module, uint32_t line) {
    return toolkitLogError(cert ? cert->ctx : nullptr, code, tkSeverityError, module, line);
}

// The DER of a name for the TBS: 30 00 for an empty name where allowed.
int nameDER(NameObj* name, bool emptyAllowed, int refusal, cc_bytes* out) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    if (name && nameObjGetDER(name, &data, &length) != 0) return refusal;
    if (!data || length == 0) {
        if (!emptyAllowed) return refusal;
        data = emptyNameDER;
        length = sizeof emptyNameDER;
    }
    *out = {const_cast<uint8_t*>(data), length};
    return 0;
}

// Builds the TBSCertificate encoding of a fields record.
int buildTbs(const certFields& f, cc_bytes* tbs) {
    if (f.version > 2) return tkErrVersion;
    const bool hasIssuerUid = f.issuerUniqueID.data && f.issuerUniqueID.length;
    const bool hasSubjectUid = f.subjectUniqueID.data && f.subjectUniqueID.length;
    // Tests the data pointers alone, so a v1 record is refused even when an identifier has a
    // pointer but length 0. In later versions such an identifier is simply left out.
    if (f.version == 0 && (f.issuerUniqueID.data || f.subjectUniqueID.data)) return tkErrVersion;
    cc_bytes extensions{};
    if (f.extensions) {
        uint32_t count = 0;
        int status = extsCount(f.extensions, &count);
        if (status) return status;
        // An extensions object without entries is accepted in any version, which matters because
        // certObjCreate gives each certificate one. A single entry already requires version 2.
        if (count && f.version != 2) return tkErrVersion;
        if (f.version == 2) {
            const uint8_t* data = nullptr;
            uint32_t length = 0;
            if (extsGetDER(f.extensions, &data, &length)) return tkErrExtensions;
            extensions = {const_cast<uint8_t*>(data), length};
        }
    }
    cc_bytes serial = f.serialNumber;
    // A missing serial number is written as the INTEGER 0 (contents 00), because the element is
    // mandatory and an INTEGER needs at least one content byte.
    if (!serial.data || serial.length == 0) serial = {const_cast<uint8_t*>(zeroSerial), 1};
    if (f.notBefore >= f.notAfter) return tkErrValidity;
    cc_bytes sigAlg{};
    int status = sigAlgSetById(nullptr, f.signatureAlgorithm, &sigAlg);
    if (status) return status;
    cc_bytes issuer{}, subject{};
    if ((status = nameDER(f.issuer, f.version == 2, tkErrIssuer, &issuer)) ||
        (status = nameDER(f.subject, f.version == 2, tkErrSubject, &subject)) ||
        (status = pubKeyCheckFresh(&f.subjectPublicKey))) {
        return status;
    }
    // The value array holds non-const pointers while f is const, so the encoder is given local
    // copies of the fields; the bytes they point to are still those of the record.
    uint16_t version = f.version;
    CertTime notBefore{f.notBefore, 1}, notAfter{f.notAfter, 1};
    cc_bytes spki = f.subjectPublicKey;
    cc_ber_bits issuerUid = f.issuerUniqueID, subjectUid = f.subjectUniqueID;
    const bool hasExtensions = extensions.data && extensions.length;
    // Slots follow the enum order. DER omits a default value, so version 0 skips the whole version
    // wrapper instead of writing [0] with 0. The extensions wrapper is skipped in the same way
    // when there are no extension bytes, which avoids an empty [3]. Null drops an optional unique
    // identifier.
    void* values[fTbsFieldCount] = {
        nullptr,
        version == 0 ? &cc_ber_skip : nullptr,
        &version,
        &serial,
        &sigAlg,
        &issuer,
        &notBefore,
        &notAfter,
        &subject,
        &spki,
        hasIssuerUid ? &issuerUid : nullptr,
        hasSubjectUid ? &subjectUid : nullptr,
        hasExtensions ? nullptr : &cc_ber_skip,
        &extensions,
    };
    return berEncodeTemplate(tbs, tbsRows.data(), values);
}

// The check of a loaded encoding: normalised to DER in a scratch object, decoded, applied and
// re-checked there; the bytes signed must be that DER.
int checkEncoding(CertObj* cert) {
    CertObj* scratch = nullptr;
    // A scratch object takes the decoded values, so a failed check leaves the certificate's own
    // fields untouched.
    int status = certObjCreate(&scratch, cert->ctx);
    if (status) return status;
    status = signedCoreLoadNormalised(&scratch->core, cert->core.signedDER.data,
                                      cert->core.signedDER.length, certTemplate);
    TbsValues v;
    cc_bytes tbs{}, algId{};
    if (!status) status = signedCoreGetTBS(&scratch->core, &tbs);
    if (!status) status = signedCoreGetAlgId(&scratch->core, &algId);
    if (!status) status = decodeTbs(tbs, &algId, v);
    if (!status) status = applyTbs(scratch, v);
    cc_bytes name{};
    if (!status) status = nameDER(scratch->fields.issuer, v.version == 2, tkErrIssuer, &name);
    if (!status) status = nameDER(scratch->fields.subject, v.version == 2, tkErrSubject, &name);
    int32_t legacy = 0;
    // Loading does not ask for the legacy flag, so an algorithm encoding that sets it can be
    // loaded but is refused here, when the DER is requested.
    if (!status) status = sigAlgIdByDER(nullptr, &legacy, &algId);
    if (!status && legacy) status = tkErrBadEncoding;
    if (!status) status = pubKeyCheckFresh(&scratch->fields.subjectPublicKey);
    // The signature covers the bytes as received. If a length arrived as 81 05 where DER has 05,
    // the normalised TBS differs and the result is tkErrNoEncoding. The comparison comes before
    // the scratch object is destroyed because tbs was obtained from its core.
    const cc_bytes& received = cert->core.receivedTBS;
    if (!status && (received.length != tbs.length ||
                    cc_mem_compare(received.data, tbs.data, tbs.length) != 0)) {
        status = tkErrNoEncoding;
    }
    certObjDestroy(&scratch);
    return status;
}

}  // namespace

const cc_ber_template_entry* const certTemplate = certRows.data();

int certObjCreate(CertObj** handle, void* ctx) {
    if (!handle) return tkErrNotCert;
    ToolkitCtx* bound = nullptr;
    void* service = nullptr;
    if (ctx) {
        // A toolkit context supplies both the log target and its embedded services. A bare service
        // context supplies services only, so ctx stays null and later errors are logged without a
        // context.
        if (isContextOf(ctx, tkTagToolkitCtx)) {
            bound = static_cast<ToolkitCtx*>(ctx);
            service = &bound->services;
        } else if (isContextOf(ctx, tkTagServiceCtx)) {
            service = ctx;
        } else {
            return tkErrNotContext;
        }
    }
    auto* cert = static_cast<CertObj*>(toolkitObjAlloc(sizeof(CertObj), tkTagCertificate));
    if (!cert) return toolkitLogError(bound, tkErrMemory, tkSeverityError, modCertObj, __LINE__);
    // Set before anything else is created, so that releasing the object on a later failure also
    // frees the parts already made.
    cert->head.destructors = &certDestructors;
    cert->tag = tkTagCertificate;
    cert->serviceCtx = service;
    cert->ctx = bound;
    // New certificates start as v3, the version that permits extensions and empty names.
    cert->fields.version = 2;
    int status = nameObjNew(&cert->fields.issuer);
    if (!status) status = nameObjNew(&cert->fields.subject);
    if (!status) status = extensionsObjCreate(&cert->fields.extensions, kExtUsageCertificate, ctx);
    if (status) {
        toolkitObjRelease(&cert);
        return toolkitLogError(bound, keepMemoryError(status, tkErrMemory), tkSeverityError,
                               modCertObj, __LINE__);
    }
    *handle = cert;
    return 0;
}

// Null, an empty handle or an object without the certificate tag counts as nothing to do and
// returns 0.
int certObjDestroy(CertObj** handle) {
    if (!handle || !isCert(*handle)) return 0;
    return toolkitObjRelease(handle);
}

// The copy is shallow: names, extensions and byte strings in the record still belong to the
// certificate, so the caller must not free them. The record can be edited and passed to
// certObjSetFields, which recognises untouched members by their pointers.
int certObjGetFields(CertObj* cert, certFields* fields) {
    if (!isCert(cert)) return tkErrNotCert;
    if (!fields) {
        return toolkitLogError(cert->ctx, tkErrNullArgument, tkSeverityError, modCertObj, __LINE__,
                               "certFields");
    }
    *fields = cert->fields;
    return 0;
}

int certObjSetFields(CertObj* cert, const certFields* record) {
    if (!isCert(cert)) return tkErrNotCert;
    if (!record) return report(cert, tkErrCertFields, modCertObj, __LINE__);
    cc_bytes tbs{};
    // Encoding the new record first doubles as its validation, so a bad version, validity, name or
    // key is refused before the object is touched.
    int status = buildTbs(*record, &tbs);
    if (status) return report(cert, status, modCertObj, __LINE__);
    certFields& f = cert->fields;
    // Copies first, so a failure leaves the object's own fields as they were.
    cc_bytes serial{}, spki{};
    cc_ber_bits issuerUid{}, subjectUid{};
    // An equal data pointer means the record still carries the object's own value, as after
    // certObjGetFields. Such a value stays in place; copying and freeing it would invalidate the
    // pointer the caller holds.
    const bool newSerial = record->serialNumber.data != f.serialNumber.data;
    const bool newSpki = record->subjectPublicKey.data != f.subjectPublicKey.data;
    const bool newIssuerUid = record->issuerUniqueID.data != f.issuerUniqueID.data;
    const bool newSubjectUid = record->subjectUniqueID.data != f.subjectUniqueID.data;
    if ((newSerial && (status = copyBytes(&serial, record->serialNumber.data,
                                          record->serialNumber.length))) ||
        (newSpki && (status = copyBytes(&spki, record->subjectPublicKey.data,
                                        record->subjectPublicKey.length))) ||
        (newIssuerUid && (status = copyBits(&issuerUid, record->issuerUniqueID))) ||
        (newSubjectUid && (status = copyBits(&subjectUid, record->subjectUniqueID)))) {
        toolkitBytesFree(&serial);
        toolkitBytesFree(&spki);
        freeBits(&issuerUid);
        freeBits(&subjectUid);
        toolkitBytesFree(&tbs);
        return report(cert, status, modCertObj, __LINE__);
    }
    f.version = record->version;
    // The new copies go in; the locals then hold the replaced values (or nothing) and free them.
    if (newSerial) std::swap(f.serialNumber, serial);
    if (newSpki) std::swap(f.subjectPublicKey, spki);
    if (newIssuerUid) std::swap(f.issuerUniqueID, issuerUid);
    if (newSubjectUid) std::swap(f.subjectUniqueID, subjectUid);
    toolkitBytesFree(&serial);
    toolkitBytesFree(&spki);
    freeBits(&issuerUid);
    freeBits(&subjectUid);
    f.signatureAlgorithm = record->signatureAlgorithm;
    f.notBefore = record->notBefore;
    f.notAfter = record->notAfter;
    // Names and extensions given as other objects are copied into the object's own.
    const struct {
        NameObj* given;
        NameObj* own;
        int refusal;
    } names[] = {{record->issuer, f.issuer, tkErrIssuer}, {record->subject, f.subject, tkErrSubject}};
    for (const auto& n : names) {
        // The same object on both sides needs no copy; setting a name from its own DER would have
        // source and target overlap.
        if (n.given == n.own || !n.own) continue;
        cc_bytes der{};
        // Empty names are allowed here whatever the version, since buildTbs has already applied
        // the version rule to this record.
        status = nameDER(n.given, true, n.refusal, &der);
        if (!status) {
            status = isEmptyName(der) ? nameObjClear(n.own) : nameObjSetDER(n.own, der.data, der.length);
        }
        if (status) {
            toolkitBytesFree(&tbs);
            return report(cert, keepMemoryError(status, n.refusal), modCertObj, __LINE__);
        }
    }
    // A null extensions member empties the certificate's own list but keeps the object, so handles
    // given out earlier remain valid.
    if (record->extensions != f.extensions && f.extensions) {
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        if (record->extensions) extsGetDER(record->extensions, &data, &length);
        if (data && length) {
            status = extsSetDER(f.extensions, data, length);
        } else {
            extsClear(f.extensions);
        }
        if (status) {
            toolkitBytesFree(&tbs);
            return report(cert, keepMemoryError(status, tkErrExtensions), modCertObj, __LINE__);
        }
    }
    // The core takes over tbs, which is why the failure paths above free it and this one does not.
    // Dropping the received bytes goes with it: they describe the former certificate, and while
    // they are present certObjGetDER would run checkEncoding.
    signedCoreSetTBS(&cert->core, tbs);
    signedCoreDropReceived(&cert->core);
    return 0;
}

int certObjGetDER(CertObj* cert, const uint8_t** certDER, uint32_t* certDERLen) {
    if (!isCert(cert)) return tkErrNotCert;
    if (!certDER) {
        return toolkitLogError(cert->ctx, tkErrNullArgument, tkSeverityError, modCertObj, __LINE__,
                               "certDER");
    }
    if (!certDERLen) {
        return toolkitLogError(cert->ctx, tkErrNullArgument, tkSeverityError, modCertObj, __LINE__,
                               "certDERLen");
    }
    // Received bytes exist only after a load. Once the check has passed they are dropped, so later
    // calls skip it; after a failure they stay and the next call checks again.
    if (cert->core.receivedTBS.data) {
        const int status = checkEncoding(cert);
        if (status) return report(cert, status, modCertObj, __LINE__);
        signedCoreDropReceived(&cert->core);
    }
    cc_bytes der{};
    const int status = signedCoreGetDER(&cert->core, &der);
    if (status) return report(cert, status, modCertObj, __LINE__);
    *certDER = der.data;
    *certDERLen = der.length;
    return 0;
}

int certObjSetBER(CertObj* cert, const uint8_t* ber, uint32_t length) {
    if (!isCert(cert)) return tkErrNotCert;
    if (!ber || length == 0) return report(cert, tkErrInputMissing, modCertObj, __LINE__);
    // The core is loaded first because the TBS and algorithm are read from it, and the values in v
    // point into it until applyTbs has copied them.
    int status = signedCoreLoad(&cert->core, ber, length);
    cc_bytes tbs{}, algId{};
    TbsValues v;
    if (!status) status = signedCoreGetTBS(&cert->core, &tbs);
    if (!status) status = signedCoreGetAlgId(&cert->core, &algId);
    if (!status) status = decodeTbs(tbs, &algId, v);
    if (!status) status = applyTbs(cert, v);
    if (status) {
        // A certificate that fails to decode leaves no encoding behind, so a later export or
        // verification cannot use the refused bytes.
        signedCoreClear(&cert->core);
        return report(cert, status, modCertObj, __LINE__);
    }
    return 0;
}

// Signs what the core holds, using the algorithm from the fields, so certObjSetFields or
// certObjSetBER has to succeed first. Failures are logged under "signcert" rather than "certobj".
int certSign(CertObj* cert, cc_key* issuerKey, cc_algorithm* randomObj, cc_caller_context* caller) {
    if (!isCert(cert)) return tkErrNotCert;
    if (!issuerKey) return report(cert, tkErrSignKey, modSignCert, __LINE__);
    const int status = signedCoreSign(&cert->core, cert->fields.signatureAlgorithm, issuerKey,
                                      randomObj, defaultSignChooser, caller);
    return status ? report(cert, status, modSignCert, __LINE__) : 0;
}

// Checks the signature alone: the validity period and the issuer name are not looked at here and
// remain the caller's task.
int certVerifySignature(CertObj* cert, cc_key* publicKey, cc_caller_context* caller) {
    if (!isCert(cert)) return tkErrNotCert;
    if (!publicKey) return report(cert, tkErrVerifyKey, modVeriCert, __LINE__);
    // X.509 requires a certificate with an unrecognised critical extension to be rejected, so this
    // comes before any work with the key.
    if (cert->fields.extensions) {
        uint32_t index = 0, found = 0;
        if (extsFindUnknownCritical(cert->fields.extensions, &index, &found)) {
            return report(cert, tkErrNotCert, modVeriCert, __LINE__);
        }
        if (found) return report(cert, tkErrExtUnknownCritical, modVeriCert, __LINE__);
    }
    int status = signedCoreVerify(&cert->core, publicKey, defaultVerifyChooser, caller);
    // A key problem is returned under its own code and not logged here, which lets the caller tell
    // it from a bad signature. Below, a missing encoding becomes tkErrNotCert, memory errors keep
    // their code and the rest become tkErrBadSignature.
    if (status == 0 || status == tkErrVerifyKey) return status;
    if (status == tkErrNoEncoding) status = tkErrNotCert;
    else status = keepMemoryError(status, tkErrBadSignature);
    return report(cert, status, modVeriCert, __LINE__);
}
