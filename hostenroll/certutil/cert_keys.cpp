// RSA keys between DER (PKCS#8 PrivateKeyInfo, SubjectPublicKeyInfo) and crypto-core key objects,
// the module's output buffers and its reserved entry.
#include "cryptocore/core/cc_key_formats.h"
#include "cryptocore/core/cc_mem.h"
#include "cryptocore/core/cc_objects.h"
#include "hostenroll/certutil/cert_internal.h"
#include "hostenroll/certutil/cert_util.h"

namespace {

// Loading and exporting share this choice, so a type is accepted in both directions or in neither;
// null stands for an unknown type.
cc_info_getter key_getter(int32_t type) {
    if (type == kQVKeyRsaPrivate) return cc_keyinfo_rsa_private_ber;
    if (type == kQVKeyRsaPublic) return cc_keyinfo_rsa_public_ber;
    return nullptr;
}

}  // namespace

int QVKeyFromDer(const uint8_t* der, int32_t length, cc_key** key, int32_t type) {
    if (!key) return kQVKeyInvalidData;
    *key = nullptr;
    // The object is made before the type and data are checked, so the later error returns still
    // leave one that the caller must destroy.
    if (cc_key_create(key) != cc_ok) return kQVKeyNoMemory;
    const cc_info_getter getter = key_getter(type);
    if (!getter) return kQVKeyBadType;
    // A negative or zero length would reach the decoder as a huge or empty buffer.
    if (!der || length <= 0) return kQVKeyInvalidData;
    cc_bytes info{const_cast<uint8_t*>(der), uint32_t(length)};
    if (cc_key_set_info(*key, getter, &info) != cc_ok) return kQVKeyInvalidData;
    return 0;
}

int QVKeyToDer(uint8_t* out, int32_t* length, cc_key* key, int32_t type) {
    const cc_info_getter getter = key_getter(type);
    // *length is written only after the key has given its DER, so the errors 19504 and 19505 leave
    // it unchanged.
    if (!getter) return kQVKeyBadType;
    if (!length) return kQVKeyBufferTooSmall;
    void* info = nullptr;
    if (cc_key_get_info(&info, key, getter) != cc_ok || !info) return kQVKeyInternal;
    const auto* der = static_cast<const cc_bytes*>(info);
    if (der->length > uint32_t(INT32_MAX)) return kQVKeyInternal;
    // The capacity is saved before *length is overwritten with the needed size. With room for 100
    // bytes and a DER of 162, the caller gets 19506 and 162, and nothing is copied.
    const int32_t capacity = *length;
    *length = int32_t(der->length);
    if (!out || capacity < *length) return kQVKeyBufferTooSmall;
    cc_mem_copy(out, der->data, der->length);
    return 0;
}

namespace certutil {

int copy_out(const uint8_t* data, uint32_t length, uint8_t** out, int32_t* out_length) {
    // The outputs are set only after both failure checks, so callers have nothing to free on
    // error.
    if (length > uint32_t(INT32_MAX)) return kQVCertNoMemory;
    auto* copy = static_cast<uint8_t*>(cc_mem_alloc(length));
    if (!copy) return kQVCertNoMemory;
    cc_mem_copy(copy, data, length);
    *out = copy;
    *out_length = int32_t(length);
    return 0;
}

}  // namespace certutil

// Buffers from copy_out come from cc_mem_alloc, so they must go back through cc_mem_free and not
// through free or delete.
void QVCertFree(void* buffer) { cc_mem_free(buffer); }

int QVCertReservedEntry(const void* /*first*/, const void* /*second*/, int32_t* result) {
    if (result) *result = 0;
    return 0;
}
