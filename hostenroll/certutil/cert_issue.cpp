// Certificates and certificate requests with a single commonName subject, made over the
// certificate toolkit and signed with RSA over MD5 (the toolkit's signature algorithm 7):
// QVCertMake issues from a public key, QVCertIssueFromRequest from a verified request,
// QVCertReqCreate makes a signed request and QVCertReqVerify checks one.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/bytes.h"
#include "cryptocore/core/cc_mem.h"
#include "cryptocore/core/cc_objects.h"
#include "hostenroll/certutil/cert_internal.h"
#include "hostenroll/certutil/cert_util.h"
#include "sigilo/toolkit/certobj.h"
#include "sigilo/toolkit/certreq.h"
#include "sigilo/toolkit/nameobj.h"

namespace {

constexpr uint8_t kCommonNameOid[] = {0x55, 0x04, 0x03};  // 2.5.4.3
// Both signing paths use this number: issue stores it in the certificate's fields, while
// QVCertReqCreate passes it straight to certReqSign.
constexpr uint32_t kSignatureMd5Rsa = 7;
// 20 * 365 * 86400 seconds. Leap days are not counted, so a certificate ends a few days before its
// twentieth anniversary.
constexpr uint32_t kValiditySeconds = 630720000;  // 20 years of 365 days
constexpr size_t kMaxNameLength = 255;

// The length of a name text when it is present and at most kMaxNameLength characters long; a
// larger value otherwise.
size_t name_length(const char* name) {
    // A missing name gives 256, the same as one that is too long, so callers catch both with a
    // single comparison.
    if (!name) return kMaxNameLength + 1;
    // The search covers 256 bytes, one more than the longest name, because the terminating zero of
    // a 255-character name sits at index 255. A longer text is not read past that point.
    const void* end = std::memchr(name, 0, kMaxNameLength + 1);
    return end ? size_t(static_cast<const char*>(end) - name) : kMaxNameLength + 1;
}

// The text must already be known to end in a zero, since strlen has no bound here: callers check
// it with name_length or terminate it themselves. The value is written as PrintableString whatever
// string type it came from.
int add_common_name(NameObj* name, const char* text) {
    return nameObjAddAVA(name, kCommonNameOid, sizeof kCommonNameOid, nameTagPrintableString,
                         reinterpret_cast<const uint8_t*>(text), uint32_t(std::strlen(text)), 1,
                         nullptr);
}

// What one issue holds, released on every path.
struct IssueObjects {
    // The members start as null because issue and QVCertReqCreate can return before all of them
    // are made. QVKeyFromDer may leave a key object behind even when it fails, and the destructor
    // releases that one too.
    cc_key* key = nullptr;
    cc_algorithm* random = nullptr;
    CertObj* cert = nullptr;
    ~IssueObjects() {
        cc_key_destroy(&key);
        cc_algorithm_destroy(&random);
        certObjDestroy(&cert);
    }
};

// The serial: the 16 characters of the current time and the first 4 bytes of the public key DER
// (read as a little-endian number), each as 8 upper-case hexadecimal digits.
void make_serial(char serial[17], uint32_t now, const uint8_t* public_key, int32_t length) {
    uint8_t head[4] = {};
    // A key shorter than 4 bytes leaves the remaining bytes of head at zero.
    for (int32_t i = 0; i < 4 && i < length; ++i) head[i] = public_key[i];
    // For the time 0x65000000 and a key starting 30 81 9F 30, the little-endian read gives
    // 0x309F8130 and the serial is "65000000309F8130". The size 17 includes the terminating zero.
    std::snprintf(serial, 17, "%08X%08X", unsigned(now), unsigned(base::load_le32(head)));
}

// Issues a certificate for the subject and public key, signed with the issuer's private key.
int issue(int32_t key_length, const uint8_t* signing_key, const char* issuer, int32_t public_length,
          const uint8_t* public_key, const char* subject, int32_t* out_length, uint8_t** out_der) {
    // The steps depend on each other: names and fields go in first, then the signature that covers
    // them, and only then is the DER read. The caller's outputs are written by copy_out at the
    // very end, so a failure leaves them unchanged.
    IssueObjects o;
    if (QVKeyFromDer(signing_key, key_length, &o.key, kQVKeyRsaPrivate) != 0) {
        return kQVCertBadSigningKey;
    }
    if (QVRandomObjectCreate(&o.random) != 0) return kQVCertNoRandom;
    certFields fields{};
    // The fields are read from the still empty certificate because they bring the issuer and
    // subject name objects that are filled next. The zeroed struct alone has none.
    if (certObjCreate(&o.cert, nullptr) != 0 || certObjGetFields(o.cert, &fields) != 0) {
        return kQVCertNoMemory;
    }
    if (add_common_name(fields.issuer, issuer) != 0) return kQVCertBadIssuer;
    if (add_common_name(fields.subject, subject) != 0) return kQVCertNameNotSet;

    // The sum is made in 64 bits so that it can be compared with the 32-bit limit instead of
    // wrapping. The latest time that passes is 4294967295 - 630720000 = 3664247295.
    const uint64_t now = uint64_t(std::time(nullptr));
    if (now + kValiditySeconds > UINT32_MAX) return kQVCertFieldsNotSet;  // beyond the 32-bit field
    char serial[17];
    make_serial(serial, uint32_t(now), public_key, public_length);
    // X.509 counts versions from zero, so 2 means version 3.
    fields.version = 2;
    // The serial field gets the 16 characters themselves, not the number they spell, and leaves
    // out the terminating zero.
    fields.serialNumber = {reinterpret_cast<uint8_t*>(serial), 16};
    fields.signatureAlgorithm = kSignatureMd5Rsa;
    fields.notBefore = uint32_t(now);
    fields.notAfter = uint32_t(now + kValiditySeconds);
    fields.subjectPublicKey = {const_cast<uint8_t*>(public_key), uint32_t(public_length)};
    if (certObjSetFields(o.cert, &fields) != 0) return kQVCertFieldsNotSet;
    if (certSign(o.cert, o.key, o.random, nullptr) != 0) return kQVCertSignFailed;
    const uint8_t* der = nullptr;
    uint32_t der_length = 0;
    if (certObjGetDER(o.cert, &der, &der_length) != 0) return kQVCertFieldsNotSet;
    // The copy is made before the destructor of o releases the certificate that the DER was read
    // from.
    return certutil::copy_out(der, der_length, out_der, out_length);
}

struct RequestObject {
    CertReqObj* request = nullptr;
    ~RequestObject() { certReqObjDestroy(&request); }
};

// Loads a request and checks its self-signature.
int load_request(RequestObject& r, int32_t length, const uint8_t* der) {
    if (certReqObjCreate(&r.request) != 0) return kQVCertNoMemory;
    // The signature is checked only once the request has loaded, and both failures give the same
    // code. A good self-signature shows that the requester holds the private key belonging to the
    // public key in the request.
    if (certReqObjSetBER(r.request, der, uint32_t(length)) != 0 ||
        certReqVerifySignature(r.request, nullptr, nullptr, 0, nullptr) != 0) {
        return kQVCertBadRequest;
    }
    return 0;
}

}  // namespace

int QVCertMake(int32_t key_length, const uint8_t* signing_key, const char* issuer,
               int32_t public_length, const uint8_t* public_key, const char* subject,
               int32_t count, const void* /*reserved*/, int32_t* out_length, uint8_t** out_der) {
    if (key_length <= 0 || public_length <= 0 || !signing_key || !public_key || !out_length ||
        !out_der) {
        return kQVCertBadLength;
    }
    const size_t subject_length = name_length(subject);
    // "abc" is refused as too short, and a null subject is refused as too long because name_length
    // returns 256 for it.
    if (subject_length < 4 || subject_length > kMaxNameLength) return kQVCertBadSubject;
    // The issuer has no minimum length here, so an empty one passes on to add_common_name.
    if (name_length(issuer) > kMaxNameLength) return kQVCertBadIssuer;
    if (count < 0) return kQVCertBadLength;
    return issue(key_length, signing_key, issuer, public_length, public_key, subject, out_length,
                 out_der);
}

int QVCertIssueFromRequest(int32_t key_length, const uint8_t* signing_key, const char* issuer,
                           int32_t request_length, const uint8_t* request, int32_t* out_length,
                           uint8_t** out_der) {
    if (key_length <= 0 || request_length <= 0 || !signing_key || !request || !out_length ||
        !out_der) {
        return kQVCertBadLength;
    }
    if (name_length(issuer) > kMaxNameLength) return kQVCertBadIssuer;
    // The fields and the name value read below come from this request object, so it has to stay
    // alive until the subject has been copied.
    RequestObject r;
    int status = load_request(r, request_length, request);
    if (status != 0) return status;
    CertReqFields fields{};
    if (certReqObjGetFields(r.request, &fields) != 0) return kQVCertBadRequest;
    uint8_t* public_key = nullptr;
    int32_t public_length = 0;
    // From here on public_key is a plain buffer with no owner object, so each later return has to
    // free it.
    status = certutil::copy_out(fields.subjectPublicKey.data, fields.subjectPublicKey.length,
                                &public_key, &public_length);
    if (status != 0) return status;
    const uint8_t *oid = nullptr, *value = nullptr;
    uint32_t oid_length = 0, tag = 0, value_length = 0, grouping = 0;
    // Index 0 takes the first entry of the subject. Its type comes back in oid but is not
    // compared, and issue writes the value as a commonName.
    if (nameObjGetAVA(fields.subject, 0, &oid, &oid_length, &tag, &value, &value_length,
                      &grouping) != 0) {
        QVCertFree(public_key);
        return kQVCertBadRequest;
    }
    // Five BMPString characters count as 10 bytes. Latin letters in that form carry zero bytes
    // ("A" is 00 41), so such a name is refused by the check below.
    const uint32_t value_bytes = certutil::value_bytes(tag, value_length);
    // A zero byte inside the name would cut the subject short: the certificate would name someone
    // the request did not.
    if (std::memchr(value, 0, value_bytes)) {
        QVCertFree(public_key);
        return kQVCertBadRequest;
    }
    // The extra byte is for the zero that add_common_name needs to find the end of the text.
    auto* subject = static_cast<char*>(cc_mem_alloc(value_bytes + 1));
    if (!subject) {
        QVCertFree(public_key);
        return kQVCertNoMemory;
    }
    cc_mem_copy(subject, value, value_bytes);
    subject[value_bytes] = 0;
    // The issued DER is a buffer of its own, so both temporary copies can be freed whether this
    // succeeds or fails.
    status = issue(key_length, signing_key, issuer, public_length, public_key, subject, out_length,
                   out_der);
    cc_mem_free(subject);
    QVCertFree(public_key);
    return status;
}

int QVCertReqCreate(int32_t private_length, const uint8_t* private_key, int32_t public_length,
                    const uint8_t* public_key, const char* subject, int32_t count,
                    const void* /*reserved*/, int32_t* out_length, uint8_t** out_der) {
    if (private_length <= 0 || public_length <= 0 || !private_key || !public_key || !out_length ||
        !out_der) {
        return kQVCertBadLength;
    }
    const size_t subject_length = name_length(subject);
    if (subject_length < 4 || subject_length > kMaxNameLength) return kQVCertBadSubject;
    if (count < 0) return kQVCertBadLength;
    IssueObjects o;
    RequestObject r;
    if (QVKeyFromDer(private_key, private_length, &o.key, kQVKeyRsaPrivate) != 0) {
        return kQVCertBadSigningKey;
    }
    // The crypto core's code is returned unchanged here, whereas issue turns the same failure into
    // 19003.
    const int status = QVRandomObjectCreate(&o.random);
    if (status != 0) return status;
    CertReqFields fields{};
    // As in issue, reading the fields of the empty request supplies the subject name object to
    // fill.
    if (certReqObjCreate(&r.request) != 0 || certReqObjGetFields(r.request, &fields) != 0) {
        return kQVCertNoMemory;
    }
    if (add_common_name(fields.subject, subject) != 0) return kQVCertReqFieldsNotSet;
    // PKCS#10 numbers its version 1 as 0.
    fields.version = 0;
    fields.subjectPublicKey = {const_cast<uint8_t*>(public_key), uint32_t(public_length)};
    if (certReqObjSetFields(r.request, &fields) != 0) return kQVCertReqFieldsNotSet;
    // The private key must belong to public_key. The pair is not compared here, and a request made
    // from two unrelated keys fails later in QVCertReqVerify.
    if (certReqSign(r.request, o.key, o.random, kSignatureMd5Rsa, nullptr, nullptr, 0, nullptr) != 0) {
        return kQVCertReqSignFailed;
    }
    const uint8_t* der = nullptr;
    uint32_t der_length = 0;
    if (certReqObjGetDER(r.request, &der, &der_length) != 0) return kQVCertNoMemory;
    return certutil::copy_out(der, der_length, out_der, out_length);
}

int QVCertReqVerify(int32_t request_length, const uint8_t* request) {
    if (request_length <= 0 || !request) return kQVCertBadLength;
    RequestObject r;
    return load_request(r, request_length, request);
}
