// Reading received certificates: their signature checked with a public key or with the public key
// of a CA certificate, and single fields (public key, issuer and subject commonName, serial) copied
// into the caller's buffer.
#include "cryptocore/core/cc_mem.h"
#include "cryptocore/core/cc_objects.h"
#include "hostenroll/certutil/cert_internal.h"
#include "hostenroll/certutil/cert_util.h"
#include "sigilo/toolkit/certobj.h"
#include "sigilo/toolkit/nameobj.h"

namespace {

// A CA public key whose DER is longer than this does not fit the buffer of QVCertVerifyWithCaCert,
// which then returns 19006.
constexpr int32_t kCaKeyCapacity = 4096;

// Which field read_field copies out.
enum class Field { issuer = 9, public_key = 10, subject = 12, serial = 13 };

struct LoadedCert {
    CertObj* cert = nullptr;
    ~LoadedCert() { certObjDestroy(&cert); }
};

// Copies bytes into the caller's buffer, with a terminating zero when asked. *length holds the
// capacity and returns the length needed.
int copy_field(const uint8_t* data, uint32_t size, bool terminate, int32_t* length, uint8_t* out) {
    // Counting in 64 bits keeps the added zero from wrapping a size of 0xFFFFFFFF to 0. A result
    // above INT32_MAX is refused before *length is touched.
    const uint64_t needed = uint64_t(size) + (terminate ? 1 : 0);
    if (needed > uint64_t(INT32_MAX)) return kQVCertBufferTooSmall;
    // The capacity is saved because *length now takes the needed size, also on failure. A
    // 5-character name needs 6 bytes: with a capacity of 5 the caller gets 19012 and 6, and
    // nothing is copied.
    const int32_t capacity = *length;
    *length = int32_t(needed);
    if (!out || capacity < *length) return kQVCertBufferTooSmall;
    cc_mem_copy(out, data, size);
    if (terminate) out[size] = 0;
    return 0;
}

// The certificate is parsed anew on every call and released on return, so the field has to be
// copied out before c goes away.
int read_field(Field field, int32_t cert_length, const uint8_t* cert_der, int32_t* length,
               uint8_t* out) {
    // *length must be set even when out is null, since it is read here. A negative certificate
    // length would turn into a huge one in the cast below.
    if (cert_length < 0 || !length || *length < 0) return kQVCertBadLength;
    LoadedCert c;
    if (certObjCreate(&c.cert, nullptr) != 0) return kQVCertNoMemory;
    certFields fields{};
    if (certObjSetBER(c.cert, cert_der, uint32_t(cert_length)) != 0 ||
        certObjGetFields(c.cert, &fields) != 0) {
        return kQVCertBadFields;
    }
    switch (field) {
        // DER carries its own length, so the key gets no terminating zero and the returned length
        // is exactly the DER's.
        case Field::public_key:
            return copy_field(fields.subjectPublicKey.data, fields.subjectPublicKey.length, false,
                              length, out);
        case Field::serial:
            // The serial's bytes are copied as they stand. The zero suits the text serials made by
            // QVCertMake, but a serial from elsewhere may contain zero bytes, so its size is the
            // returned length minus 1.
            return copy_field(fields.serialNumber.data, fields.serialNumber.length, true, length, out);
        case Field::issuer:
        case Field::subject: {
            const uint8_t *oid = nullptr, *value = nullptr;
            uint32_t oid_length = 0, tag = 0, value_length = 0, grouping = 0;
            if (nameObjGetAVA(field == Field::issuer ? fields.issuer : fields.subject, 0, &oid,
                              &oid_length, &tag, &value, &value_length, &grouping) != 0) {
                return kQVCertBadFields;
            }
            // The value is not converted: three BMPString characters come out as 6 bytes plus a
            // single zero byte, 7 in all.
            return copy_field(value, certutil::value_bytes(tag, value_length), true, length, out);
        }
    }
    // Reached only with a value outside the enumeration.
    return kQVCertBadFields;
}

// Checks the certificate's signature with a public key given as SubjectPublicKeyInfo DER.
int verify_with(int32_t key_length, const uint8_t* key_der, int32_t cert_length,
                const uint8_t* cert_der) {
    cc_key* key = nullptr;
    // A failed load can still leave a key object behind, so all paths run on to the single
    // cc_key_destroy at the end.
    const int loaded = QVKeyFromDer(key_der, key_length, &key, kQVKeyRsaPublic);
    int status = loaded == 0 ? 0 : kQVCertBadCaKey;
    if (status == 0) {
        LoadedCert c;
        // Failing to create the object, to load the certificate or to verify it gives the same
        // code, so 19007 alone does not prove a wrong signature.
        if (certObjCreate(&c.cert, nullptr) != 0 ||
            certObjSetBER(c.cert, cert_der, uint32_t(cert_length)) != 0 ||
            certVerifySignature(c.cert, key, nullptr) != 0) {
            status = kQVCertVerifyFailed;
        }
    }
    cc_key_destroy(&key);
    return status;
}

}  // namespace

int QVCertGetPublicKey(int32_t cert_length, const uint8_t* cert_der, int32_t* length, uint8_t* out) {
    return read_field(Field::public_key, cert_length, cert_der, length, out);
}

int QVCertGetIssuerName(int32_t cert_length, const uint8_t* cert_der, int32_t* length, uint8_t* out) {
    return read_field(Field::issuer, cert_length, cert_der, length, out);
}

int QVCertGetSubjectName(int32_t cert_length, const uint8_t* cert_der, int32_t* length, uint8_t* out) {
    return read_field(Field::subject, cert_length, cert_der, length, out);
}

int QVCertGetSerial(int32_t cert_length, const uint8_t* cert_der, int32_t* length, uint8_t* out) {
    return read_field(Field::serial, cert_length, cert_der, length, out);
}

int QVCertVerifyWithKey(int32_t key_length, const uint8_t* key_der, int32_t cert_length,
                        const uint8_t* cert_der) {
    // Only negative lengths stop here. A zero key length goes on to QVKeyFromDer, which refuses
    // it, and the caller sees 19006.
    if (key_length < 0 || cert_length < 0) return kQVCertBadLength;
    return verify_with(key_length, key_der, cert_length, cert_der);
}

int QVCertVerifyWithCaCert(int32_t ca_length, const uint8_t* ca_der, int32_t cert_length,
                           const uint8_t* cert_der) {
    if (ca_length < 0 || cert_length < 0) return kQVCertBadLength;
    auto* key = static_cast<uint8_t*>(cc_mem_alloc(kCaKeyCapacity));
    if (!key) return kQVCertBadCaKey;
    // Goes in as the buffer's capacity and comes back as the length of the key's DER, which
    // verify_with then uses.
    int32_t key_length = kCaKeyCapacity;
    int status = QVCertGetPublicKey(ca_length, ca_der, &key_length, key);
    if (status == 0) {
        status = verify_with(key_length, key, cert_length, cert_der);
    } else {
        // Whatever kept the key from being read, such as a certificate that does not load or a key
        // that is too large, is reported as a bad CA key, so the caller can tell it from a failure
        // of the checked certificate.
        status = kQVCertBadCaKey;
    }
    cc_mem_free(key);
    return status;
}
