// The certificate named by the build setting QVCERT_BUILTIN_CA, handed out as a new buffer.
#include "hostenroll/certutil/builtin_ca_setting.h"
#include "hostenroll/certutil/cert_internal.h"
#include "hostenroll/certutil/cert_util.h"

namespace {

constexpr uint8_t kBuiltinCa[] = {QVCERT_BUILTIN_CA_BYTES};

}  // namespace

int QVCertGetBuiltinCa(uint8_t** out, int32_t* length) {
    if (!out || !length) return kQVCertBadLength;
    return certutil::copy_out(kBuiltinCa, sizeof kBuiltinCa, out, length);
}
