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
