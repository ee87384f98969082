// MD5 of a bounded buffer for the node-secret authenticator. The crypto core's algorithm objects
// are not part of this build yet, so the digest comes from the agent library's own MD5, which
// gives the same 16 bytes.
#include "hostenroll/coremd5/qv_md5_digest.h"

#include "hostenroll/digest/md5.h"

int QVMd5Digest(int32_t length, const void* data, uint8_t digest[16]) {
    if (length < 0 || length > kQVMd5MaxLength || (length > 0 && !data) || !digest) return 2;
    MD5Buffer(digest, data, size_t(length));
    return 0;
}
