// The agent's certificate and key utilities: RSA keys between DER and crypto-core key objects, an
// MD5-based random object with a process-wide seed, certificates and certificate requests with a
// single commonName subject made, issued, verified and read over the certificate toolkit, and the
// texts of the module's 19xxx codes. Every operation returns 0 for success or a 19xxx code (the
// random object returns the crypto core's code). DER handed back is a new buffer that the caller
// releases with QVCertFree.
#pragma once

#include <cstdint>

struct cc_algorithm;
struct cc_key;

// Key types of QVKeyFromDer and QVKeyToDer.
inline constexpr int32_t kQVKeyRsaPrivate = 101;  // PKCS#8 PrivateKeyInfo
inline constexpr int32_t kQVKeyRsaPublic = 102;   // SubjectPublicKeyInfo

// Status codes of the module.
enum : int32_t {
    kQVCertNoMemory = 19001,
    kQVCertNoRandom = 19003,
    kQVCertBadLength = 19005,
    kQVCertBadCaKey = 19006,
    kQVCertVerifyFailed = 19007,
    kQVCertBadSigningKey = 19008,
    kQVCertBadFields = 19011,
    kQVCertBufferTooSmall = 19012,
    kQVCertNameNotSet = 19013,
    kQVCertBadRequest = 19014,
    kQVCertFieldsNotSet = 19015,
    kQVCertSignFailed = 19016,
    kQVCertBadSubject = 19017,
    kQVCertBadIssuer = 19018,
    kQVCertReqFieldsNotSet = 19020,
    kQVCertReqSignFailed = 19021,
    kQVKeyInvalidData = 19502,
    kQVKeyNoMemory = 19503,
    kQVKeyInternal = 19504,
    kQVKeyBadType = 19505,
    kQVKeyBufferTooSmall = 19506,
};

// The text of a code of this module, of QVMd5Digest (1-3) and of the agent's cipher and key codes;
// "Unknown error" for any other. The text is static.
const char* QVCertErrorText(int32_t code);

// A new copy of the certificate named by the build setting QVCERT_BUILTIN_CA (by default the
// certificate of this project's test authority) with its length; 19001 when it cannot be allocated.
int QVCertGetBuiltinCa(uint8_t** out, int32_t* length);

// ---- certificates and requests
// Names are single commonName entries written as PrintableString; signatures are RSA over MD5 (the
// certificate toolkit's algorithm 7), written with the identifier md5WithRSAEncryption
// 1.2.840.113549.1.1.4 and NULL parameters. Certificates and requests signed under the older
// identifier of the same algorithm, 1.3.14.3.2.3 (md5WithRSA, NULL parameters), verify as well.

// Checks the certificate's signature with the public key of a CA certificate (19006 when that key
// cannot be taken) or with a SubjectPublicKeyInfo (19006 when it is no RSA public key); 19007 when
// the certificate does not load or its signature does not verify; 19005 for a negative length.
// Only the signature is checked: names, validity and the CA's rights are the caller's to judge.
int QVCertVerifyWithCaCert(int32_t ca_length, const uint8_t* ca_der, int32_t cert_length,
                           const uint8_t* cert_der);
int QVCertVerifyWithKey(int32_t key_length, const uint8_t* key_der, int32_t cert_length,
                        const uint8_t* cert_der);

// Issues a version 3 certificate for the subject's public key (SubjectPublicKeyInfo DER), signed
// with the issuer's private key (PKCS#8 DER): issuer and subject are commonNames, the serial is the
// 16 hexadecimal characters of the time and the first 4 bytes of the public key DER, valid from now
// for 630720000 seconds. 19005 for a missing key or a negative count; 19017 unless the subject has
// 4 to 255 characters; 19018 for an issuer above 255; then 19008 bad signing key, 19003 no random
// object, 19001, 19018 or 19013 a name the certificate refuses (a commonName holds at most 64
// printable characters), 19015, 19016 signing failed. The count and the reserved argument are not
// used further.
int QVCertMake(int32_t key_length, const uint8_t* signing_key, const char* issuer,
               int32_t public_length, const uint8_t* public_key, const char* subject, int32_t count,
               const void* reserved, int32_t* out_length, uint8_t** out_der);

// Issues a certificate as QVCertMake from a request whose self-signature verifies, for its public
// key and the value of its subject's first entry. 19014 for a request that does not load or verify,
// or whose first name entry is missing or holds a zero byte.
int QVCertIssueFromRequest(int32_t key_length, const uint8_t* signing_key, const char* issuer,
                           int32_t request_length, const uint8_t* request, int32_t* out_length,
                           uint8_t** out_der);

// A PKCS#10 request for the public key with a commonName subject, signed with the private key.
// 19005, 19017, 19008 as QVCertMake; the random object's own code; 19001; 19020 fields refused;
// 19021 signing failed.
int QVCertReqCreate(int32_t private_length, const uint8_t* private_key, int32_t public_length,
                    const uint8_t* public_key, const char* subject, int32_t count,
                    const void* reserved, int32_t* out_length, uint8_t** out_der);

// 0 when the request loads and its self-signature verifies; 19005 for no request, 19001, 19014.
int QVCertReqVerify(int32_t request_length, const uint8_t* request);

// A field of a certificate copied into the caller's buffer. *length holds the capacity and returns
// the length needed: the public key's DER length, or the serial's or name value's length plus a
// terminating zero (a name is the value of its first entry). 19012 when the field does not fit (a
// null buffer asks for the length); 19005 for a negative length; 19001; 19011 when the certificate
// does not load or the name has no entry.
int QVCertGetPublicKey(int32_t cert_length, const uint8_t* cert_der, int32_t* length, uint8_t* out);
int QVCertGetIssuerName(int32_t cert_length, const uint8_t* cert_der, int32_t* length, uint8_t* out);
int QVCertGetSubjectName(int32_t cert_length, const uint8_t* cert_der, int32_t* length,
                         uint8_t* out);
int QVCertGetSerial(int32_t cert_length, const uint8_t* cert_der, int32_t* length, uint8_t* out);

// ---- keys

// Makes a key object into *key and loads the RSA key `der` of the given type into it. The object is
// the caller's whenever it was made, also when loading fails: release it with cc_key_destroy.
// 19503 when it cannot be made; 19505 for another type; 19502 when the DER is missing, empty or not
// such a key.
int QVKeyFromDer(const uint8_t* der, int32_t length, cc_key** key, int32_t type);

// The key's DER of the given type. *length holds the buffer's capacity and always returns the DER
// length; the DER is copied only when it fits (else 19506; a null buffer asks for the length). 19505
// for another type; 19504 when the key cannot give that form.
int QVKeyToDer(uint8_t* out, int32_t* length, cc_key* key, int32_t type);

// ---- random object

// A new MD5 random object, seeded from the process seed and already advanced by 16 bytes; the seed
// moves on with those bytes, so no two objects start alike. The seed is gathered from the machine
// on first use. The object is the caller's (cc_algorithm_destroy); null after a failure.
int QVRandomObjectCreate(cc_algorithm** random);

// ---- buffers

// Releases a buffer returned by this module; null does nothing.
void QVCertFree(void* buffer);

// ---- reserved

// An entry of the module that callers may still link against: it stores 0 through its third
// argument (when not null) and returns 0; the first two arguments are not used.
int QVCertReservedEntry(const void* first, const void* second, int32_t* result);
