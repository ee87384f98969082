/*
 * Implements QVMd5Digest over MD5Buffer and counts every call; a length out of range gives 2 even
 * when failure 1 is requested.
 */
#include "tests/hostenroll/doubles/md5_double.h"

#include "hostenroll/coremd5/qv_md5_digest.h"
#include "hostenroll/digest/md5.h"

namespace {

Md5Double g_md5;

}  // namespace

Md5Double& md5_double() {
    return g_md5;
}

int QVMd5Digest(int32_t length, const void* data, uint8_t digest[16]) {
    ++g_md5.calls;
    if (length < 0 || length > kQVMd5MaxLength) return 2;
    if (g_md5.fail) return 1;
    MD5Buffer(digest, data, size_t(length));
    return 0;
}
