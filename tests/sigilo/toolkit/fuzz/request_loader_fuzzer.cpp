// libFuzzer target: the request loader. What loads is kept in its DER form, which loads again to
// the same bytes; its self-signature is checked with the key it carries.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sigilo/toolkit/certreq.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    CertReqObj* request = nullptr;
    if (certReqObjCreate(&request) != 0) return 0;
    if (certReqObjSetBER(request, data, uint32_t(size)) == 0) {
        uint8_t digest[20];
        uint32_t digestLength = 0;
        certReqVerifySignature(request, digest, &digestLength, sizeof digest, nullptr);
        const uint8_t* der = nullptr;
        uint32_t length = 0;
        if (certReqObjGetDER(request, &der, &length) != 0) __builtin_trap();
        CertReqObj* again = nullptr;
        const uint8_t* der2 = nullptr;
        uint32_t length2 = 0;
        if (certReqObjCreate(&again) != 0) __builtin_trap();
        if (certReqObjSetBER(again, der, length) != 0 ||
            certReqObjGetDER(again, &der2, &length2) != 0 || length2 != length ||
            std::memcmp(der, der2, length) != 0) {
            __builtin_trap();
        }
        certReqObjDestroy(&again);
    }
    certReqObjDestroy(&request);
    return 0;
}
