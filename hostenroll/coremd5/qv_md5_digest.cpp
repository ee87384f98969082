// MD5 of a bounded buffer through the crypto core's algorithm object, with a chooser that permits
// the core's MD5 method alone.
#include "hostenroll/coremd5/qv_md5_digest.h"

#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_entry.h"
#include "cryptocore/core/cc_objects.h"

namespace {

// Init, update and final on a created object; 0 or 1.
int digest_with(cc_algorithm* object, int32_t length, const void* data, uint8_t digest[16]) {
    const cc_method* chooser[] = {&cc_method_md5, nullptr};
    if (cc_digest_init(object, nullptr, chooser, nullptr) != cc_ok) return 1;
    if (cc_digest_update(object, static_cast<const uint8_t*>(data), uint32_t(length), nullptr) !=
        cc_ok) {
        return 1;
    }
    uint32_t written = 0;
    if (cc_digest_final(object, digest, &written, 16, nullptr) != cc_ok || written != 16) return 1;
    return 0;
}

}  // namespace

int QVMd5Digest(int32_t length, const void* data, uint8_t digest[16]) {
    if (length < 0 || length > kQVMd5MaxLength || (length > 0 && !data) || !digest) return 2;
    static const uint8_t nothing = 0;
    if (length == 0) data = &nothing;
    cc_algorithm* object = nullptr;
    if (cc_algorithm_create(&object) != cc_ok) return 3;
    int result = 3;
    if (cc_algorithm_set_info(object, cc_alginfo_md5, nullptr) == cc_ok) {
        uint8_t out[16];
        result = digest_with(object, length, data, out);
        if (result == 0) {
            for (int i = 0; i < 16; ++i) digest[i] = out[i];
        }
    }
    cc_algorithm_destroy(&object);
    return result;
}
