/*
 * Builds, loads, signs and verifies PKCS #10 certification requests on top of the signed-object
 * core. There are two ways in: certReqObjSetFields copies a record and encodes it as the bytes to
 * be signed, which certReqSign then signs, while certReqObjSetBER normalises a received request to
 * DER and decodes its fields from the result. SignedCore holds the encodings, CertReqFields the
 * decoded values. Setting fields discards an earlier signature, so certReqObjGetDER and
 * certReqVerifySignature fail after it until certReqSign has run.
 */
#include "sigilo/toolkit/certreq.h"

#include <utility>

#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_mem.h"

namespace {

// Used in two ways: certReqObjSetBER passes both bytes as a whole encoding, encodeInfo only the
// pointer with length 0, so that the attributes have a non-null pointer but no contents.
const uint8_t emptySet[] = {0x31, 0x00};

// Slots of the arrays that encodeInfo and certReqObjSetBER pass along with infoRows. Both arrays
// are written out in this order, so a new field needs the same position in the enum and in each
// array. Slot 0 is null and belongs to rows that carry no value.
enum : uint32_t { fVersion = 1, fSubject, fSpki, fAttributes, fInfoFieldCount };

constexpr cc_ber_template_entry endRow = {cc_ber_end, nullptr, nullptr, 0, nullptr};

// Drives both the encoding in encodeInfo and the decoding in certReqObjSetBER, so a change here
// alters both directions. Attributes travel as bare contents without their outer tag, hence
// attrsGetContents on one side and attrsSetFromContents on the other.
constexpr auto infoRows = concatRows(
    std::to_array<cc_ber_template_entry>({
        {cc_ber_tag_sequence, nullptr, nullptr, 0, "CertificationRequestInfo"},
        {cc_ber_tag_integer, berGetVersion, cc_ber_put_uint16, fVersion, "version"},
    }),
    nameRows(fSubject, "subject"), subjectPublicKeyInfoRows(fSpki),
    std::to_array<cc_ber_template_entry>({
        {0xA0 | cc_ber_implicit | cc_ber_implicit_set | cc_ber_of | cc_ber_optional,
         cc_ber_get_contents, cc_ber_put_contents, fAttributes, "attributes"},
    }),
    attributeRows(), std::to_array<cc_ber_template_entry>({endRow}));

// The endRow that comes with infoRows closes the inner CertificationRequestInfo; the one added
// here closes the whole request. certReqObjSetBER normalises with this table, then decodes the
// values with infoRows alone.
constexpr auto requestRows = concatRows(
    std::to_array<cc_ber_template_entry>({{cc_ber_tag_sequence, nullptr, nullptr, 0,
                                           "CertificationRequest"}}),
    infoRows, algorithmIdentifierRows(0, "signatureAlgorithm"),
    std::to_array<cc_ber_template_entry>({
        {cc_ber_tag_bit_string, nullptr, nullptr, 0, "signature"},
        endRow,
    }));

bool isRequest(const CertReqObj* request) { return request && request->tag == tkTagCertRequest; }

// Frees what the request owns. A new owned member of CertReqFields must be released here as well,
// or it leaks when the object goes.
void requestCleanup(void* object) {
    auto* request = static_cast<CertReqObj*>(object);
    signedCoreClear(&request->core);
    toolkitBytesFree(&request->fields.subjectPublicKey);
    nameObjRelease(&request->fields.subject);
    attrsRelease(&request->fields.attributes);
}

const ToolkitObjDestructors requestDestructors = {requestCleanup};

// Loads the key into a fresh key object, which the caller destroys.
int loadKey(cc_key** key, const cc_bytes& spki) {
    if (cc_key_create(key)) return tkErrMemory;
    return pubKeyCheck(*key, &spki);
}

// The digest of the signed CertificationRequestInfo with the digest of the algorithm id.
int tbsDigest(CertReqObj* request, uint32_t algorithmId, uint8_t* digest, uint32_t* digestLen,
              uint32_t digestSize, cc_caller_context* caller) {
    cc_info_getter digestInfo = nullptr;
    int status = sigAlgDigestById(algorithmId, nullptr, &digestInfo);
    // The core hands out the bytes set by certReqObjSetFields if it has them, otherwise the part
    // inside the signed encoding, so the digest works for built and for loaded requests.
    cc_bytes tbs{};
    if (!status) status = signedCoreGetTBS(&request->core, &tbs);
    if (!status) {
        status = toolkitDigest(tbs.data, tbs.length, digestInfo, digest, digestLen, digestSize,
                               defaultVerifyChooser, caller);
    }
    return status;
}

// Encodes the CertificationRequestInfo of the object's own fields.
int encodeInfo(CertReqObj* request, cc_bytes* out) {
    CertReqFields& f = request->fields;
    if (f.version != 0) return tkErrReqVersion;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    int status = f.subject ? nameObjGetDER(f.subject, &data, &length) : 0;
    if (status) return keepMemoryError(status, tkErrReqSubject);
    cc_bytes subject{const_cast<uint8_t*>(data), length};
    // A missing or empty subject is still written, as the empty name, because the subject is a
    // required part of the request.
    if (!data || !length) subject = {const_cast<uint8_t*>(emptyNameDER), sizeof emptyNameDER};
    uint32_t count = 0;
    cc_bytes attributes{const_cast<uint8_t*>(emptySet), 0};
    if (f.attributes && attrsCount(f.attributes, &count) == 0 && count) {
        status = attrsGetContents(f.attributes, &attributes);
        if (status) return keepMemoryError(status, tkErrReqAttributes);
    }
    uint16_t version = f.version;
    cc_bytes spki = f.subjectPublicKey;
    void* values[fInfoFieldCount] = {nullptr, &version, &subject, &spki, &attributes};
    return berEncodeTemplate(out, infoRows.data(), values);
}

}  // namespace

const cc_ber_template_entry* const certReqTemplate = requestRows.data();

int certReqObjCreate(CertReqObj** handle) {
    if (!handle) return tkErrNotRequest;
    auto* request = static_cast<CertReqObj*>(toolkitAllocZeroed(sizeof(CertReqObj)));
    if (!request) return tkErrMemory;
    // Registered before the first step that can fail, so that the release below has a cleanup to
    // run on a half-built object.
    request->head.destructors = &requestDestructors;
    request->tag = tkTagCertRequest;
    int status = nameObjNew(&request->fields.subject);
    if (!status) status = attrsNew(&request->fields.attributes);
    if (status) {
        toolkitObjRelease(&request);
        return keepMemoryError(status, tkErrMemory);
    }
    *handle = request;
    return 0;
}

int certReqObjDestroy(CertReqObj** handle) {
    if (!handle || !isRequest(*handle)) return 0;
    return toolkitObjRelease(handle);
}

// Gives out a shallow copy: the name, attributes and key bytes still belong to the request and
// must not be freed by the caller. The key pointer goes stale once a later set or load replaces
// the key.
int certReqObjGetFields(CertReqObj* request, CertReqFields* fields) {
    if (!isRequest(request)) return tkErrNotRequest;
    if (!fields) return tkErrReqFields;
    *fields = request->fields;
    return 0;
}

// Takes deep copies from the record, then re-encodes the request. A record obtained from
// certReqObjGetFields can be edited and passed back: members that still point at the object's own
// data are recognised by their address and left alone.
int certReqObjSetFields(CertReqObj* request, const CertReqFields* record) {
    if (!isRequest(request)) return tkErrNotRequest;
    if (!record) return tkErrReqFields;
    if (record->version != 0) return tkErrReqVersion;
    CertReqFields& f = request->fields;
    int status = 0;
    // An equal handle means the record refers to this very object, so there is nothing to copy. A
    // null handle in the record empties the attributes instead.
    if (record->attributes != f.attributes) {
        if (!f.attributes && (status = attrsNew(&f.attributes))) return status;
        if (record->attributes) {
            const uint8_t* data = nullptr;
            uint32_t length = 0;
            status = attrsGetDER(record->attributes, &data, &length);
            cc_bytes der{const_cast<uint8_t*>(data), length};
            if (!status) status = attrsSetDER(f.attributes, &der);
        } else {
            status = attrsClear(f.attributes);
        }
        if (status) return keepMemoryError(status, tkErrReqAttributes);
    }
    if (record->subject != f.subject) {
        if (!f.subject && (status = nameObjNew(&f.subject))) return status;
        const uint8_t* data = nullptr;
        uint32_t length = 0;
        if (record->subject) status = nameObjGetDER(record->subject, &data, &length);
        if (!status) {
            // An absent name and an encoded empty name end in the same state, a cleared name
            // object.
            status = data && length && !isEmptyNameDER(data, length)
                         ? nameObjSetDER(f.subject, data, length)
                         : nameObjClear(f.subject);
        }
        if (status) return keepMemoryError(status, tkErrReqSubject);
    }
    if ((status = pubKeyCheckFresh(&record->subjectPublicKey))) return status;
    if (record->subjectPublicKey.data != f.subjectPublicKey.data) {
        // The copy is made before the old key is freed, so running out of memory leaves the old
        // key in place.
        auto* copy = static_cast<uint8_t*>(
            toolkitAllocCopy(record->subjectPublicKey.data, record->subjectPublicKey.length));
        if (!copy) return tkErrMemory;
        toolkitBytesFree(&f.subjectPublicKey);
        f.subjectPublicKey = {copy, record->subjectPublicKey.length};
    }
    if (record->reserved != 0) return tkErrReqFields;
    f.version = record->version;
    cc_bytes info{};
    if ((status = encodeInfo(request, &info))) return status;
    // The core takes ownership of info and drops the old signed encoding, whose signature no
    // longer covers the fields.
    signedCoreSetTBS(&request->core, info);
    return 0;
}

int certReqObjGetDER(CertReqObj* request, const uint8_t** certReqDER, uint32_t* certReqDERLen) {
    if (!isRequest(request)) return tkErrNotRequest;
    if (!certReqDER || !certReqDERLen) return tkErrNullArgument;
    cc_bytes der{};
    if (signedCoreGetDER(&request->core, &der)) return tkErrNoEncoding;
    *certReqDER = der.data;
    *certReqDERLen = der.length;
    return 0;
}

// Loads a request in any BER form and keeps its DER form, so certReqObjGetDER may return other
// bytes than were passed in. A failure at any stage after the argument checks clears the core: the
// old encoding is gone, although the old fields remain.
int certReqObjSetBER(CertReqObj* request, const uint8_t* ber, uint32_t length) {
    if (!isRequest(request)) return tkErrNotRequest;
    if (!ber || length == 0) return tkErrInputMissing;
    int status = signedCoreLoadNormalised(&request->core, ber, length, certReqTemplate);
    if (status) {
        signedCoreClear(&request->core);
        return status;
    }
    // Everything is built aside first, so a refused request leaves the fields as they were.
    NameObj* subject = nullptr;
    AttributesObj* attributes = nullptr;
    cc_bytes spkiCopy{};
    uint16_t version = 0;
    cc_bytes subjectDER{}, spki{}, attributeContents{};
    cc_bytes tbs{};
    // These bytes belong to the core's signed encoding, which therefore has to stay in place until
    // the decoded parts have been copied below.
    status = signedCoreGetTBS(&request->core, &tbs);
    if (!status) {
        void* fields[fInfoFieldCount] = {nullptr, &version, &subjectDER, &spki, &attributeContents};
        status = berDecodeTemplate(nullptr, infoRows.data(), fields, tbs.data, tbs.length);
        if (status) status = keepMemoryError(status, tkErrBadEncoding);
    }
    if (!status && version != 0) status = tkErrReqVersion;
    if (!status) status = pubKeyCheckFresh(&spki);
    if (!status && !(status = attrsNew(&attributes))) {
        // A null pointer means the optional attributes were absent; they are then loaded as an
        // empty set, so the object has attributes in both cases.
        if (attributeContents.data) {
            status = attrsSetFromContents(attributes, &attributeContents);
        } else {
            const cc_bytes empty{const_cast<uint8_t*>(emptySet), sizeof emptySet};
            status = attrsSetDER(attributes, &empty);
        }
        if (status) status = keepMemoryError(status, tkErrReqAttributes);
    }
    if (!status && !(status = nameObjNew(&subject)) &&
        !isEmptyNameDER(subjectDER.data, subjectDER.length)) {
        status = nameObjSetDER(subject, subjectDER.data, subjectDER.length);
        if (status) status = keepMemoryError(status, tkErrReqSubject);
    }
    if (!status) {
        spkiCopy.data = static_cast<uint8_t*>(toolkitAllocCopy(spki.data, spki.length));
        spkiCopy.length = spki.length;
        if (!spkiCopy.data) status = tkErrMemory;
    }
    if (status) {
        nameObjRelease(&subject);
        attrsRelease(&attributes);
        signedCoreClear(&request->core);
        return status;
    }
    // Nothing from here on can fail, so the fields change together or not at all.
    CertReqFields& f = request->fields;
    f.version = version;
    // The object's own name and attribute objects take the new contents, so handles a caller got
    // from certReqObjGetFields stay valid.
    if (f.subject) std::swap(*f.subject, *subject); else std::swap(f.subject, subject);
    if (f.attributes) std::swap(*f.attributes, *attributes); else std::swap(f.attributes, attributes);
    // After a swap the locals hold the object's former contents, which are freed here.
    nameObjRelease(&subject);
    attrsRelease(&attributes);
    toolkitBytesFree(&f.subjectPublicKey);
    f.subjectPublicKey = spkiCopy;
    return 0;
}

// Needs bytes to sign, from certReqObjSetFields or a loaded request. The private key must match
// fields.subjectPublicKey, since certReqVerifySignature checks with that key. The signature is
// stored before the digest is computed, so a digest error can come back from a request that is
// already signed.
int certReqSign(CertReqObj* request, cc_key* privateKey, cc_algorithm* randomObj,
                uint32_t algorithmId, uint8_t* digest, uint32_t* digestLen, uint32_t digestSize,
                cc_caller_context* caller) {
    if (!isRequest(request)) return tkErrNotRequest;
    if (!privateKey) return tkErrSignKey;
    int status = signedCoreSign(&request->core, algorithmId, privateKey, randomObj,
                                defaultSignChooser, caller);
    if (!status && digest) {
        status = tbsDigest(request, algorithmId, digest, digestLen, digestSize, caller);
    }
    return status;
}

int certReqVerifySignature(CertReqObj* request, uint8_t* digest, uint32_t* digestLen,
                           uint32_t digestSize, cc_caller_context* caller) {
    if (!isRequest(request)) return tkErrNotRequest;
    cc_key* key = nullptr;
    int status = loadKey(&key, request->fields.subjectPublicKey);
    if (status) status = keepMemoryError(status, tkErrVerifyKey);
    if (!status) {
        status = signedCoreVerify(&request->core, key, defaultVerifyChooser, caller);
        // Reached when the key is usable but there is no signed encoding, for example after
        // certReqObjSetFields without certReqSign.
        if (status == tkErrNoEncoding) {
            status = tkErrNotRequest;
        } else if (status && status != tkErrVerifyKey) {
            status = keepMemoryError(status, tkErrBadSignature);
        }
    }
    uint32_t algorithmId = 0;
    // The digest is written only after the signature has verified, and its algorithm comes from
    // the request itself, not from the caller.
    if (!status && digest && !(status = signedCoreGetAlgorithm(&request->core, &algorithmId))) {
        status = tbsDigest(request, algorithmId, digest, digestLen, digestSize, caller);
    }
    cc_key_destroy(&key);
    return status;
}
