/*
 * Adapts the crypto core to the toolkit: wraps BER coding, signature algorithms, public keys and
 * digests, translating status codes, and implements SignedCore, the storage behind signed objects.
 * A SignedCore owns up to three buffers: signedDER, the whole signed encoding; tbsDER, newly set
 * bytes to sign; and receivedTBS, the to-be-signed bytes as they arrived. Its tbs, algId and
 * signature are mere pointers into signedDER, filled on demand by ensureParsed and valid while
 * parsed is 1. Whatever replaces signedDER must therefore refresh or drop them.
 */
#include "sigilo/toolkit/cryptoglue.h"

#include "cryptocore/ber/cc_ber_templates.h"
#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_entry.h"
#include "cryptocore/core/cc_key_formats.h"
#include "cryptocore/core/cc_mem.h"
#include "sigilo/toolkit/derbuild.h"
#include "sigilo/toolkit/toolkit.h"

// ---- BER/DER

int berDecodeTemplate(uint32_t* consumed, const cc_ber_template_entry* tmpl, void* const* fields,
                      const uint8_t* input, uint32_t length) {
    // A result smaller than length is not an error here, so a caller that must rule out trailing
    // bytes has to pass consumed and compare it.
    uint32_t used = 0;
    const int status = cc_ber_decode(tmpl, nullptr, input, length, &used, fields);
    if (status) return mapCryptoError(status);
    if (used > length) return tkErrBadEncoding;
    if (consumed) *consumed = used;
    return 0;
}

int berEncodeTemplate(cc_bytes* out, const cc_ber_template_entry* tmpl, void* const* fields) {
    *out = {nullptr, 0};
    return mapCryptoError(cc_ber_encode(tmpl, nullptr, fields, out));
}

int berDecodeNormalised(cc_bytes* out, const cc_ber_template_entry* tmpl, const uint8_t* input,
                        uint32_t length) {
    *out = {nullptr, 0};
    // Null input is refused before derNormalise sees it, with out already emptied.
    if (!input) return tkErrBadEncoding;
    return derNormalise(tmpl, input, length, out);
}

// The three outputs are written only on success; after an error they keep whatever the caller had
// in them.
int berReadHeader(const uint8_t* input, uint32_t length, uint32_t* total, uint32_t* tag,
                  cc_bytes* contents) {
    DerElement element{};
    const int status = berRead(&element, input, length);
    if (status) return status;
    *total = element.total;
    *tag = element.tag;
    *contents = element.contents;
    return 0;
}

int berExpectTag(cc_bytes* contents, uint32_t tag, const cc_bytes* encoding) {
    return mapCryptoError(cc_ber_expect_tag(tag, encoding->data, encoding->length, contents));
}

int berEncodeTLV(cc_bytes* out, const uint8_t* contents, uint32_t length, uint32_t tag) {
    *out = {nullptr, 0};
    return mapCryptoError(cc_ber_encode_tlv_alloc(tag, contents, length, &out->data, &out->length));
}

int berEmitElement(cc_ber_encoder* encoder, const uint8_t* contents, uint32_t length, uint32_t tag,
                   const uint8_t* extra) {
    return mapCryptoError(cc_ber_emit(encoder, tag, extra, contents, length));
}

int berGetBoolean(cc_ber_element* element, void* field) {
    // A BOOLEAN has one contents byte; one without any is not read past its end.
    if (element->contents_length == 0) return cc_err_malformed;
    *static_cast<int32_t*>(field) = element->contents[0] != 0 ? 1 : 0;
    return 0;
}

// Reads an INTEGER into 16 bits. Contents 00 02 give 2 and 01 00 give 256, while 01 00 00 or a
// negative number gives berVersionOutOfRange. That marker is stored with status 0, so decoding
// goes on and the caller can refuse the version with its own error code.
int berGetVersion(cc_ber_element* element, void* field) {
    const uint8_t* contents = element->contents;
    uint32_t length = element->contents_length;
    if (length == 0) return tkErrInputMissing;
    uint16_t version = berVersionOutOfRange;
    if ((contents[0] & 0x80) == 0) {
        // Leading zeros are stripped before the length is judged, but one byte is kept so that a
        // plain 0 still reads as 0.
        while (length > 1 && contents[0] == 0) {
            ++contents;
            --length;
        }
        if (length <= 2) version = uint16_t(length == 2 ? contents[0] << 8 | contents[1] : contents[0]);
    }
    *static_cast<uint16_t*>(field) = version;
    return 0;
}

// False and null write nothing, which suits a field whose default is FALSE: DER leaves out default
// values. True is written as FF, the one form DER allows.
int berPutBoolean(cc_ber_encoder* encoder, uint32_t tag, const uint8_t*, const void* value) {
    if (!value || *static_cast<const int32_t*>(value) == 0) return 0;
    static const uint8_t trueByte = 0xFF;
    return cc_ber_emit(encoder, tag, nullptr, &trueByte, 1);
}

// ---- the signature-algorithm table

namespace {

// Whole AlgorithmIdentifier encodings, compared byte for byte by rowByDER. The same algorithm with
// another identifier or other parameters matches only if it has a row of its own.
const uint8_t md2RsaDER[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                             0xF7, 0x0D, 0x01, 0x01, 0x02, 0x05, 0x00};
const uint8_t md5RsaDER[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                             0xF7, 0x0D, 0x01, 0x01, 0x04, 0x05, 0x00};
const uint8_t sha1RsaDER[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                              0xF7, 0x0D, 0x01, 0x01, 0x05, 0x05, 0x00};
const uint8_t sha1RsaOiwDER[] = {0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1D, 0x05, 0x00};
const uint8_t dsaSha1DER[] = {0x30, 0x09, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x03};
const uint8_t dsaSha1NullDER[] = {0x30, 0x0B, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                  0xCE, 0x38, 0x04, 0x03, 0x05, 0x00};
const uint8_t dsaSha1OiwDER[] = {0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1B, 0x05, 0x00};
const uint8_t md5RsaOiwDER[] = {0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x03, 0x05, 0x00};

// Rows 7 and 8 (indices 6 and 7): verified, but refused in an encoding check.
constexpr uint32_t firstLegacyRow = 6;

// Returns the first row with the id, so the order of the table decides which encoding is written
// when several rows share one. sigAlgDsaSha1 stands at indices 4, 5 and 6 and yields dsaSha1DER.
const SigAlgTableRow* rowById(uint32_t id) {
    for (const SigAlgTableRow& row : SigAlgTable) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

// Lengths are compared first, so cc_mem_compare never runs past the shorter of the two encodings.
const SigAlgTableRow* rowByDER(const cc_bytes* der) {
    if (!der || !der->data) return nullptr;
    for (const SigAlgTableRow& row : SigAlgTable) {
        if (row.derLength == der->length && cc_mem_compare(row.der, der->data, der->length) == 0) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

// Order matters twice: the first row of an id supplies the encoding used for signing, and rows
// from firstLegacyRow on are reported as legacy. Inserting a row before index 6 means moving that
// constant too.
const SigAlgTableRow SigAlgTable[sigAlgRowCount] = {
    {sigAlgMd2Rsa, cc_alginfo_md2_rsa, cc_alginfo_md2_rsa_ber, md2RsaDER, sizeof md2RsaDER,
     cc_alginfo_md2},
    {sigAlgMd5Rsa, cc_alginfo_md5_rsa, cc_alginfo_md5_rsa_ber, md5RsaDER, sizeof md5RsaDER,
     cc_alginfo_md5},
    {sigAlgSha1Rsa, cc_alginfo_sha1_rsa, cc_alginfo_sha1_rsa_ber, sha1RsaDER, sizeof sha1RsaDER,
     cc_alginfo_sha1},
    {sigAlgSha1RsaOiw, cc_alginfo_sha1_rsa, cc_alginfo_sha1_rsa_ber, sha1RsaOiwDER,
     sizeof sha1RsaOiwDER, cc_alginfo_sha1},
    {sigAlgDsaSha1, cc_alginfo_dsa_sha1, cc_alginfo_dsa_sha1_ber, dsaSha1DER, sizeof dsaSha1DER,
     cc_alginfo_sha1},
    {sigAlgDsaSha1, cc_alginfo_dsa_sha1, cc_alginfo_dsa_sha1_ber, dsaSha1NullDER,
     sizeof dsaSha1NullDER, cc_alginfo_sha1},
    {sigAlgDsaSha1, cc_alginfo_dsa_sha1, cc_alginfo_dsa_sha1_ber, dsaSha1OiwDER,
     sizeof dsaSha1OiwDER, cc_alginfo_sha1},
    {sigAlgMd5Rsa, cc_alginfo_md5_rsa, cc_alginfo_md5_rsa_ber, md5RsaOiwDER, sizeof md5RsaOiwDER,
     cc_alginfo_md5},
};

// The algorithm may be null when just the encoding is wanted. outDER points into the static table,
// so the caller must not free or change it.
int sigAlgSetById(cc_algorithm* algorithm, uint32_t id, cc_bytes* outDER) {
    const SigAlgTableRow* row = rowById(id);
    if (!row) return tkErrSigAlg;
    if (algorithm && cc_algorithm_set_info(algorithm, row->signatureInfo, nullptr) != 0) {
        return tkErrMemory;
    }
    *outDER = {const_cast<uint8_t*>(row->der), row->derLength};
    return 0;
}

int sigAlgSetByDER(cc_algorithm* algorithm, const cc_bytes* der) {
    const SigAlgTableRow* row = rowByDER(der);
    if (!row) return tkErrSigAlg;
    const int status = cc_algorithm_set_info(algorithm, row->signatureInfo, nullptr);
    if (status == 0) return 0;
    return status == cc_err_memory ? tkErrMemory : tkErrBadEncoding;
}

int sigAlgIdByDER(uint32_t* id, int32_t* legacy, const cc_bytes* der) {
    const SigAlgTableRow* row = rowByDER(der);
    if (!row) return tkErrSigAlg;
    if (id) *id = row->id;
    // The row's position decides: md5RsaOiwDER at index 7 is legacy, md5RsaDER at index 1 is not,
    // although both give the id sigAlgMd5Rsa.
    if (legacy) *legacy = uint32_t(row - SigAlgTable) >= firstLegacyRow ? 1 : 0;
    return 0;
}

int sigAlgDigestById(uint32_t id, cc_info_getter* signatureInfo, cc_info_getter* digestInfo) {
    const SigAlgTableRow* row = rowById(id);
    if (!row) return tkErrSigAlg;
    if (signatureInfo) *signatureInfo = row->signatureInfo;
    if (digestInfo) *digestInfo = row->digestInfo;
    return 0;
}

// ---- keys and digests

namespace {

// dhpublicnumber 1.2.840.10046.2.1: accepted by its identifier, the key itself is not read.
const uint8_t dhPublicNumberOid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3E, 0x02, 0x01};

}  // namespace

// Tries the key as RSA, then as DSA, and leaves it loaded in key on a match. A Diffie-Hellman key
// also returns 0, but then nothing has been loaded, so success alone does not mean that the key
// can verify a signature.
int pubKeyCheck(cc_key* key, const cc_bytes* spki) {
    if (!spki || !spki->data || spki->length == 0) return tkErrVerifyKey;
    for (cc_info_getter type : {cc_keyinfo_rsa_public_ber, cc_keyinfo_dsa_public_ber}) {
        const int status = cc_key_set_info(key, type, spki);
        if (status == 0) return 0;
        if (status == cc_err_memory) return tkErrMemory;
        // Only cc_err_key_material moves on to the next type; other errors end the search at once.
        if (status != cc_err_key_material) return tkErrVerifyKey;
    }
    // Neither type matched, so the structure is decoded to tell a malformed key (tkErrVerifyKey)
    // from a well-formed one of an unsupported algorithm (tkErrPubKeyAlg).
    cc_bytes oid{}, parameters{};
    cc_ber_bits bits{};
    void* fields[] = {nullptr, &oid, &parameters, &bits};
    const int status = cc_ber_decode(cc_ber_tmpl_subject_public_key_info, nullptr, spki->data,
                                     spki->length, nullptr, fields);
    if (status) return mapCryptoError(status) == tkErrMemory ? tkErrMemory : tkErrVerifyKey;
    if (oid.length == sizeof dhPublicNumberOid &&
        cc_mem_compare(oid.data, dhPublicNumberOid, oid.length) == 0) {
        return 0;
    }
    return tkErrPubKeyAlg;
}

// Checks a key without keeping it: the key object is a throwaway, and only the status of
// pubKeyCheck survives.
int pubKeyCheckFresh(const cc_bytes* spki) {
    cc_key* key = nullptr;
    if (cc_key_create(&key)) return tkErrMemory;
    const int status = pubKeyCheck(key, spki);
    cc_key_destroy(&key);
    return status;
}

// Null data returns false, so a caller for whom a missing name counts as empty has to test for
// that separately.
bool isEmptyNameDER(const uint8_t* data, uint32_t length) {
    return data && length == sizeof emptyNameDER &&
           cc_mem_compare(data, emptyNameDER, length) == 0;
}

// Each step runs only if the ones before it succeeded, and the algorithm object is destroyed on
// either path. Apart from lack of memory, failures are reported alike as tkErrDigestFailed.
int toolkitDigest(const uint8_t* data, uint32_t length, cc_info_getter digestInfo, uint8_t* out,
                  uint32_t* outLength, uint32_t maximum, cc_chooser chooser,
                  cc_caller_context* caller) {
    cc_algorithm* algorithm = nullptr;
    int status = cc_algorithm_create(&algorithm);
    if (!status) status = cc_algorithm_set_info(algorithm, digestInfo, nullptr);
    if (!status) status = cc_digest_init(algorithm, nullptr, chooser, caller);
    if (!status) status = cc_digest_update(algorithm, data, length, caller);
    if (!status) status = cc_digest_final(algorithm, out, outLength, maximum, caller);
    cc_algorithm_destroy(&algorithm);
    if (status == 0) return 0;
    return status == cc_err_memory ? tkErrMemory : tkErrDigestFailed;
}

// ---- the signed-object core

namespace {

// Slots for signedTemplate. The fields array in SignedParts and the values array in signedCoreSign
// list their entries in this order and must change with it.
enum : uint32_t { fTbs = 1, fAlgId, fAlgOid, fAlgParameters, fSignature, fSignedFieldCount };

// SEQUENCE { tbs SEQUENCE (kept whole, contents not examined), signatureAlgorithm SEQUENCE
// { OBJECT IDENTIFIER, ANY OPTIONAL } (kept whole), signature BIT STRING }
const cc_ber_template_entry signedTemplate[] = {
    {cc_ber_tag_sequence, nullptr, nullptr, 0, "signed"},
    {cc_ber_tag_sequence, nullptr, nullptr, fTbs, "tbs"},
    {cc_ber_end, nullptr, nullptr, 0, nullptr},
    {cc_ber_tag_sequence, nullptr, nullptr, fAlgId, "signatureAlgorithm"},
    {cc_ber_tag_oid, cc_ber_get_contents, cc_ber_put_contents, fAlgOid, "algorithm"},
    {cc_ber_any | cc_ber_optional, nullptr, nullptr, fAlgParameters, "parameters"},
    {cc_ber_end, nullptr, nullptr, 0, nullptr},
    {cc_ber_tag_bit_string, cc_ber_get_bit_string, cc_ber_put_bit_string, fSignature, "signature"},
    {cc_ber_end, nullptr, nullptr, 0, nullptr},
};

// The parts of one signed encoding; the pointers lead into it.
struct SignedParts {
    cc_bytes tbs{}, algId{}, oid{}, parameters{};
    cc_ber_bits signature{};
    // Points at the members of this same object. A copied SignedParts would still decode into the
    // original, so it is passed by reference.
    void* fields[fSignedFieldCount] = {nullptr, &tbs, &algId, &oid, &parameters, &signature};
};

int parseSigned(SignedParts& parts, const uint8_t* data, uint32_t length, uint32_t* consumed) {
    return cc_ber_decode(signedTemplate, nullptr, data, length, consumed, parts.fields) ? tkErrInputMissing
                                                                                          : 0;
}

// Copies pointers, not bytes: parts must have been parsed from the buffer that is, or is just
// becoming, core->signedDER.
void takeParts(SignedCore* core, const SignedParts& parts) {
    core->tbs = parts.tbs;
    core->algId = parts.algId;
    core->signature = parts.signature;
    core->parsed = 1;
}

// Must follow each change of signedDER that does not bring new parts, or the pointers would lead
// into freed memory.
void dropParts(SignedCore* core) {
    core->parsed = 0;
    core->tbs = {nullptr, 0};
    core->algId = {nullptr, 0};
    core->signature = {nullptr, 0, 0};
}

// Parses the stored signed encoding when its parts are not valid.
int ensureParsed(SignedCore* core) {
    if (core->parsed) return 0;
    SignedParts parts;
    const int status = parseSigned(parts, core->signedDER.data, core->signedDER.length, nullptr);
    if (status) return status;
    takeParts(core, parts);
    return 0;
}

uint8_t* copyOf(const uint8_t* data, uint32_t length) {
    return static_cast<uint8_t*>(toolkitAllocCopy(data, length));
}

// The signing and verifying codes of the crypto core that mean the key cannot be used.
bool unusableKey(int status) {
    // The first test is a range, so it relies on the numeric order of the crypto core's error
    // codes: a code added between the two bounds counts as a key error.
    return (status >= cc_err_no_conversion && status <= cc_err_getter) ||
           status == cc_err_key_material;
}

}  // namespace

// Stores the encoding as received, without normalising it, and ignores bytes after the first
// element. The core is untouched until both copies exist, so a failed load keeps the old contents,
// and input may even lie inside the core's own buffers.
int signedCoreLoad(SignedCore* core, const uint8_t* input, uint32_t length) {
    SignedParts first;
    uint32_t consumed = 0;
    if (!input || parseSigned(first, input, length, &consumed)) return tkErrInputMissing;
    uint8_t* copy = copyOf(input, consumed);
    if (!copy) return tkErrMemory;
    // Parsed a second time because the first set of pointers leads into the caller's buffer, which
    // need not outlive this call.
    SignedParts parts;
    if (parseSigned(parts, copy, consumed, nullptr)) {
        cc_mem_wipe_free(copy, consumed);
        return tkErrInputMissing;
    }
    // A separate copy, since signedCoreLoadNormalised may later replace signedDER while the
    // signature still covers the bytes that arrived.
    uint8_t* received = copyOf(parts.tbs.data, parts.tbs.length);
    if (!received) {
        cc_mem_wipe_free(copy, consumed);
        return tkErrMemory;
    }
    signedCoreClear(core);
    core->signedDER = {copy, consumed};
    core->receivedTBS = {received, parts.tbs.length};
    takeParts(core, parts);
    return 0;
}

// Replaces the encoding with its DER form under the full template. receivedTBS is deliberately
// left alone: after signedCoreLoad it still holds the original bytes for signedCoreVerify. The old
// buffers go only once the new encoding has parsed.
int signedCoreLoadNormalised(SignedCore* core, const uint8_t* input, uint32_t length,
                             const cc_ber_template_entry* fullTemplate) {
    cc_bytes der{};
    int status = berDecodeNormalised(&der, fullTemplate, input, length);
    if (status) return status;
    SignedParts parts;
    if (parseSigned(parts, der.data, der.length, nullptr)) {
        cc_mem_wipe_free(der.data, der.length);
        return tkErrInputMissing;
    }
    toolkitBytesFree(&core->signedDER);
    toolkitBytesFree(&core->tbsDER);
    core->signedDER = der;
    takeParts(core, parts);
    return 0;
}

// The result is borrowed: it stays owned by the core and ends with the next call that replaces or
// clears the encoding.
int signedCoreGetDER(SignedCore* core, cc_bytes* out) {
    if (!core->signedDER.data) return tkErrNoSigned;
    *out = core->signedDER;
    return 0;
}

// Freshly set bytes take precedence over the part inside the signed encoding. In both cases the
// result is borrowed from the core.
int signedCoreGetTBS(SignedCore* core, cc_bytes* out) {
    if (core->tbsDER.data) {
        *out = core->tbsDER;
        return 0;
    }
    if (!core->signedDER.data) return tkErrNoSigned;
    if (ensureParsed(core)) return tkErrNoSigned;
    *out = core->tbs;
    return 0;
}

// Returns the complete AlgorithmIdentifier, header included, which is the form the table lookup by
// DER expects.
int signedCoreGetAlgId(SignedCore* core, cc_bytes* out) {
    if (!core->signedDER.data || ensureParsed(core)) return tkErrNoSigAlg;
    *out = core->algId;
    return 0;
}

int signedCoreGetAlgorithm(SignedCore* core, uint32_t* id) {
    cc_bytes algId{};
    const int status = signedCoreGetAlgId(core, &algId);
    return status ? status : sigAlgIdByDER(id, nullptr, &algId);
}

// Takes ownership of tbs, which must be an allocated buffer and not a part of this core, whose
// buffers are freed first. An empty tbs is ignored and changes nothing. The signed encoding goes
// too, because its signature belongs to the former bytes.
void signedCoreSetTBS(SignedCore* core, cc_bytes tbs) {
    if (!tbs.data || tbs.length == 0) return;
    toolkitBytesFree(&core->tbsDER);
    toolkitBytesFree(&core->signedDER);
    core->tbsDER = tbs;
    dropParts(core);
}

void signedCoreClear(SignedCore* core) {
    toolkitBytesFree(&core->signedDER);
    toolkitBytesFree(&core->tbsDER);
    toolkitBytesFree(&core->receivedTBS);
    dropParts(core);
}

void signedCoreDropReceived(SignedCore* core) { toolkitBytesFree(&core->receivedTBS); }

// Signs the current to-be-signed bytes and stores a new complete encoding. An object that was
// loaded can be signed again without setting its bytes anew, as signedCoreGetTBS then takes them
// from the old encoding. A failure leaves that old encoding in place.
int signedCoreSign(SignedCore* core, uint32_t algorithmId, cc_key* privateKey, cc_algorithm* random,
                   cc_chooser chooser, cc_caller_context* caller) {
    cc_bytes tbs{};
    int status = signedCoreGetTBS(core, &tbs);
    if (status) return status;
    cc_algorithm* algorithm = nullptr;
    if (cc_algorithm_create(&algorithm)) return tkErrMemory;
    cc_bytes algId{};
    status = sigAlgSetById(algorithm, algorithmId, &algId);
    // Room for an RSA signature of up to 4096 bits (512 * 8); the size is passed to cc_sign_final
    // as its limit.
    uint8_t signature[512];
    uint32_t signatureLength = 0;
    if (!status) {
        int crypto = cc_sign_init(algorithm, privateKey, chooser, caller);
        if (!crypto) crypto = cc_sign_update(algorithm, tbs.data, tbs.length, caller);
        if (!crypto) {
            crypto = cc_sign_final(algorithm, signature, &signatureLength, sizeof signature, random,
                                   caller);
        }
        if (crypto) {
            status = unusableKey(crypto)           ? tkErrSignKey
                     : crypto == cc_err_memory ? tkErrMemory
                                               : tkErrSignFailed;
        }
    }
    cc_algorithm_destroy(&algorithm);
    if (status) return status;
    cc_ber_bits bits{signature, signatureLength, 0};
    // The algorithm identifier is supplied whole from the table, so the slots for its inner
    // identifier and parameters stay null.
    void* values[fSignedFieldCount] = {nullptr, &tbs, &algId, nullptr, nullptr, &bits};
    cc_bytes encoded{};
    status = berEncodeTemplate(&encoded, signedTemplate, values);
    if (status) return status;
    // Freed only now, after encoding, because tbs may point into this buffer.
    toolkitBytesFree(&core->signedDER);
    core->signedDER = encoded;
    // The new encoding is not parsed here; ensureParsed does so when a part is first asked for.
    dropParts(core);
    return 0;
}

int signedCoreVerify(SignedCore* core, cc_key* publicKey, cc_chooser chooser,
                     cc_caller_context* caller) {
    if (!core->signedDER.data || ensureParsed(core)) return tkErrNoEncoding;
    // The signature covers the bytes the signer encoded. If normalising changed them, a check over
    // the DER form would fail, so the received bytes are preferred when there are any.
    const cc_bytes signed_ = core->receivedTBS.data ? core->receivedTBS : core->tbs;
    // A signature fills whole bytes, so a BIT STRING with unused bits is refused before any key
    // work.
    if (core->signature.unused_bits != 0) return tkErrVerifyInternal;
    cc_algorithm* algorithm = nullptr;
    if (cc_algorithm_create(&algorithm)) return tkErrMemory;
    int status = sigAlgSetByDER(algorithm, &core->algId);
    // An unknown algorithm and lack of memory keep their own codes; other set-up errors become
    // tkErrVerifyInternal.
    if (status && status != tkErrSigAlg && status != tkErrMemory) status = tkErrVerifyInternal;
    if (!status) {
        int crypto = cc_verify_init(algorithm, publicKey, chooser, caller);
        if (!crypto) crypto = cc_verify_update(algorithm, signed_.data, signed_.length, caller);
        if (!crypto) {
            crypto = cc_verify_final(algorithm, core->signature.data, core->signature.length,
                                     nullptr, caller);
        }
        if (crypto) {
            // A signature that does not match also ends as tkErrVerifyInternal, so callers
            // translate that code themselves, as certReqVerifySignature does with
            // tkErrBadSignature.
            status = unusableKey(crypto)           ? tkErrVerifyKey
                     : crypto == cc_err_memory ? tkErrMemory
                                               : tkErrVerifyInternal;
        }
    }
    cc_algorithm_destroy(&algorithm);
    return status;
}
