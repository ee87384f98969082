// libFuzzer target: the certificate loader. What loads is checked against its DER re-encoding,
// verified with the key it carries, and what comes back from the check loads again to the same
// bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cryptocore/core/cc_key_formats.h"
#include "sigilo/toolkit/certobj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    CertObj* cert = nullptr;
    if (certObjCreate(&cert, nullptr) != 0) return 0;
    if (certObjSetBER(cert, data, uint32_t(size)) == 0) {
        certFields fields{};
        certObjGetFields(cert, &fields);
        cc_key* key = nullptr;
        if (cc_key_create(&key) == 0 && pubKeyCheck(key, &fields.subjectPublicKey) == 0) {
            certVerifySignature(cert, key, nullptr);
        }
        cc_key_destroy(&key);
        const uint8_t* der = nullptr;
        uint32_t length = 0;
        if (certObjGetDER(cert, &der, &length) == 0) {
            if (length > size || std::memcmp(der, data, length) != 0) __builtin_trap();
            CertObj* again = nullptr;
            const uint8_t* der2 = nullptr;
            uint32_t length2 = 0;
            if (certObjCreate(&again, nullptr) != 0) __builtin_trap();
            if (certObjSetBER(again, der, length) != 0 ||
                certObjGetDER(again, &der2, &length2) != 0 || length2 != length ||
                std::memcmp(der, der2, length) != 0) {
                __builtin_trap();
            }
            certObjDestroy(&again);
        }
    }
    certObjDestroy(&cert);
    return 0;
}
