// The certificate toolkit's binding to the crypto core: template-driven BER decoding and DER
// encoding, the signature-algorithm table, the check that a SubjectPublicKeyInfo can be used,
// digesting, and the signed-object core that certificate and request objects embed (the encodings
// of a SEQUENCE { to-be-signed part, signatureAlgorithm, signature } with signing and verifying).
//
// Every code returned is a toolkit code (1792-2047) or, where the crypto core answers with a code
// the toolkit does not translate, that code unchanged.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "cryptocore/ber/cc_ber.h"
#include "cryptocore/ber/cc_ber_handlers.h"
#include "cryptocore/core/cc_handlers.h"
#include "cryptocore/core/cc_objects.h"

// ---- BER/DER through the crypto core's codec

// cc_ber_decode with the codes mapped; a consumed length beyond the input is 1793.
int berDecodeTemplate(uint32_t* consumed, const cc_ber_template_entry* tmpl, void* const* fields,
                      const uint8_t* input, uint32_t length);
// cc_ber_encode into a new allocation (freed with cc_mem_free).
int berEncodeTemplate(cc_bytes* out, const cc_ber_template_entry* tmpl, void* const* fields);
// Checks the input against the template and returns its DER form in a new allocation: a copy when
// it already is DER, else a re-encoding with SET OF members sorted. A bad outer header and any
// failure other than memory are 1793.
int berDecodeNormalised(cc_bytes* out, const cc_ber_template_entry* tmpl, const uint8_t* input,
                        uint32_t length);
// One element header (berRead): its total length (through indefinite lengths), tag octet and
// contents. Null input and bad length form 1797, truncation 1798.
int berReadHeader(const uint8_t* input, uint32_t length, uint32_t* total, uint32_t* tag,
                  cc_bytes* contents);
int berExpectTag(cc_bytes* contents, uint32_t tag, const cc_bytes* encoding);
int berEncodeTLV(cc_bytes* out, const uint8_t* contents, uint32_t length, uint32_t tag);
// Adds one element to a running template encoding; for the toolkit's encode handlers.
int berEmitElement(cc_ber_encoder* encoder, const uint8_t* contents, uint32_t length, uint32_t tag,
                   const uint8_t* extra);

// BOOLEAN element handlers over an int32_t field: decoding gives 1 when the contents byte is not
// 0 (a BOOLEAN without contents is refused); encoding writes FF for a non-zero field and leaves the
// element out for 0.
int berGetBoolean(cc_ber_element* element, void* field);
int berPutBoolean(cc_ber_encoder* encoder, uint32_t tag, const uint8_t* tagOctets, const void* value);

// A version INTEGER read into a uint16_t field. A value outside 16 bits (negative, or above 65535)
// is read as berVersionOutOfRange, which no version takes, so the owner refuses it with its own
// version code instead of as a bad encoding; an INTEGER without contents is 1797.
inline constexpr uint16_t berVersionOutOfRange = 0xFFFF;
int berGetVersion(cc_ber_element* element, void* field);

// ---- the signature-algorithm table

struct SigAlgTableRow {
    uint32_t id;
    cc_info_getter signatureInfo;
    cc_info_getter identifierInfo;
    const uint8_t* der;  // the AlgorithmIdentifier written and matched
    uint32_t derLength;
    cc_info_getter digestInfo;
};

inline constexpr uint32_t sigAlgRowCount = 8;
extern const SigAlgTableRow SigAlgTable[sigAlgRowCount];

// The signature algorithm ids of the table.
enum : uint32_t {
    sigAlgMd2Rsa = 6,
    sigAlgMd5Rsa = 7,
    sigAlgSha1Rsa = 8,
    sigAlgSha1RsaOiw = 9,
    sigAlgDsaSha1 = 10,
};

// Sets the signature info of the first row with that id on the algorithm object (none is set when
// the object is null) and returns the row's AlgorithmIdentifier (pointing into the table). 1826 for
// an id not in the table, 1792 when the info cannot be set.
int sigAlgSetById(cc_algorithm* algorithm, uint32_t id, cc_bytes* outDER);
// Sets the signature info of the row whose AlgorithmIdentifier equals the bytes. 1826 when none
// does; a failed set is 1792 for memory, else 1793.
int sigAlgSetByDER(cc_algorithm* algorithm, const cc_bytes* der);
// The id of the row whose AlgorithmIdentifier equals the bytes, and whether it is a legacy row
// (accepted when verifying, refused in an encoding check). 1826 when none does.
int sigAlgIdByDER(uint32_t* id, int32_t* legacy, const cc_bytes* der);
int sigAlgDigestById(uint32_t id, cc_info_getter* signatureInfo, cc_info_getter* digestInfo);

// Loads the SubjectPublicKeyInfo into the key object as an RSA or DSA public key. A key of a kind
// the crypto core does not load is still accepted, with the key object left empty, when its
// algorithm is dhpublicnumber. Null or empty input 1823, unknown algorithm 1819, a key that does
// not load 1823, memory 1792.
int pubKeyCheck(cc_key* key, const cc_bytes* spki);
// pubKeyCheck on a fresh key object, which is destroyed again (1792 when it cannot be made).
int pubKeyCheckFresh(const cc_bytes* spki);

// Digests the data with a digest info type through the crypto core. Any failure is 1817 (1792
// for memory).
int toolkitDigest(const uint8_t* data, uint32_t length, cc_info_getter digestInfo, uint8_t* out,
                  uint32_t* outLength, uint32_t maximum, cc_chooser chooser,
                  cc_caller_context* caller);

// ---- the signed-object core

struct SignedCore {
    cc_bytes signedDER;     // owned: SEQUENCE { tbs, signatureAlgorithm, signature }
    cc_bytes tbsDER;        // owned: set when the owner's fields changed; what gets signed
    int32_t parsed;         // the parts below are valid
    cc_bytes tbs;           // into signedDER
    cc_bytes algId;         // into signedDER, the whole AlgorithmIdentifier
    cc_ber_bits signature;  // into signedDER
    cc_bytes receivedTBS;   // owned: the to-be-signed bytes exactly as loaded, until checked
};

// Parses the input (1797 when it is not a signed object), keeps a copy of it up to the end of the
// signature (bytes after it are dropped) and a copy of its to-be-signed bytes.
int signedCoreLoad(SignedCore* core, const uint8_t* input, uint32_t length);
// Normalises the input to DER against the object's full template and keeps the DER form; the
// stored to-be-signed encoding is dropped.
int signedCoreLoadNormalised(SignedCore* core, const uint8_t* input, uint32_t length,
                             const cc_ber_template_entry* fullTemplate);
int signedCoreGetDER(SignedCore* core, cc_bytes* out);        // 1825 when there is none
int signedCoreGetTBS(SignedCore* core, cc_bytes* out);        // 1825 when there is nothing
int signedCoreGetAlgId(SignedCore* core, cc_bytes* out);      // 1827 when nothing is loaded
int signedCoreGetAlgorithm(SignedCore* core, uint32_t* id);
// Takes ownership of a new to-be-signed encoding (ignored when empty); drops the signature.
void signedCoreSetTBS(SignedCore* core, cc_bytes tbs);
void signedCoreClear(SignedCore* core);
// Drops the received to-be-signed copy (the owner's encoding check has passed).
void signedCoreDropReceived(SignedCore* core);
int signedCoreSign(SignedCore* core, uint32_t algorithmId, cc_key* privateKey, cc_algorithm* random,
                   cc_chooser chooser, cc_caller_context* caller);
// 0 when the signature verifies; 1818 nothing loaded, 1829 no match, 1823 unusable key, 1826
// unknown algorithm, 1792 memory.
int signedCoreVerify(SignedCore* core, cc_key* publicKey, cc_chooser chooser,
                     cc_caller_context* caller);

// ---- template rows shared by the certificate and request templates

// The rows of several templates one after the other.
template <size_t... N>
constexpr auto concatRows(const std::array<cc_ber_template_entry, N>&... parts) {
    std::array<cc_ber_template_entry, (N + ...)> out{};
    size_t at = 0;
    ((std::copy(parts.begin(), parts.end(), out.begin() + at), at += N), ...);
    return out;
}

// AlgorithmIdentifier SEQUENCE { OBJECT IDENTIFIER, ANY OPTIONAL }, kept whole in the field.
constexpr std::array<cc_ber_template_entry, 4> algorithmIdentifierRows(uint32_t field,
                                                                        const char* name) {
    return {{{cc_ber_tag_sequence, nullptr, nullptr, field, name},
             {cc_ber_tag_oid, nullptr, nullptr, 0, "algorithm"},
             {cc_ber_any | cc_ber_optional, nullptr, nullptr, 0, "parameters"},
             {cc_ber_end, nullptr, nullptr, 0, nullptr}}};
}

// The empty Name, written where a certificate or request has no issuer or subject.
inline constexpr uint8_t emptyNameDER[] = {0x30, 0x00};
bool isEmptyNameDER(const uint8_t* data, uint32_t length);

// Name ::= SEQUENCE OF SET OF SEQUENCE { type OBJECT IDENTIFIER, value ANY }, kept whole in the
// field; the SET members are sorted when an encoding is normalised.
constexpr std::array<cc_ber_template_entry, 6> nameRows(uint32_t field, const char* name) {
    return {{{cc_ber_tag_sequence | cc_ber_of, nullptr, nullptr, field, name},
             {cc_ber_tag_set | cc_ber_of, nullptr, nullptr, 0, "RelativeDistinguishedName"},
             {cc_ber_tag_sequence, nullptr, nullptr, 0, "AttributeTypeAndValue"},
             {cc_ber_tag_oid, nullptr, nullptr, 0, "type"},
             {cc_ber_any, nullptr, nullptr, 0, "value"},
             {cc_ber_end, nullptr, nullptr, 0, nullptr}}};
}

// Attribute ::= SEQUENCE { type OBJECT IDENTIFIER, values SET OF ANY }: the repeated unit of an
// attribute set (request attributes, the attribute set object).
constexpr std::array<cc_ber_template_entry, 5> attributeRows() {
    return {{{cc_ber_tag_sequence, nullptr, nullptr, 0, "Attribute"},
             {cc_ber_tag_oid, nullptr, nullptr, 0, "type"},
             {cc_ber_tag_set | cc_ber_of, nullptr, nullptr, 0, "values"},
             {cc_ber_any, nullptr, nullptr, 0, "value"},
             {cc_ber_end, nullptr, nullptr, 0, nullptr}}};
}

// SubjectPublicKeyInfo SEQUENCE { AlgorithmIdentifier, BIT STRING }, kept whole in the field.
constexpr std::array<cc_ber_template_entry, 7> subjectPublicKeyInfoRows(uint32_t field) {
    return {{{cc_ber_tag_sequence, nullptr, nullptr, field, "subjectPublicKeyInfo"},
             {cc_ber_tag_sequence, nullptr, nullptr, 0, "algorithm"},
             {cc_ber_tag_oid, nullptr, nullptr, 0, "algorithm"},
             {cc_ber_any | cc_ber_optional, nullptr, nullptr, 0, "parameters"},
             {cc_ber_end, nullptr, nullptr, 0, nullptr},
             {cc_ber_tag_bit_string, nullptr, nullptr, 0, "subjectPublicKey"},
             {cc_ber_end, nullptr, nullptr, 0, nullptr}}};
}
