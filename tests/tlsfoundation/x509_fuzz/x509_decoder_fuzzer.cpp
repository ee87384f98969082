// libFuzzer target on the certificate decoder: any input either fails cleanly or gives a certificate
// whose every accessor works, whose encoding has exactly the predicted size and decodes again, and
// whose key, signature, names and extensions can be read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/err/err.h"
#include "common/lib/lib.h"
#include "common/mem/mem.h"
#include "crypto/sslcert/sslcert.h"
#include "crypto/x509/x509.h"

namespace {

// A failed check stops the process with a trap instruction, which libFuzzer reports as a crash and
// saves the input; unlike assert, it also works in builds that define NDEBUG.
void require(bool condition) {
    if (!condition) __builtin_trap();
}

// Encodes in two passes: a null output asks for the size, then the second call must return the
// same size and leave the cursor exactly at the buffer's end.
std::vector<uint8_t> encode(const X509* x) {
    const int32_t size = X509_ENCODE_DER(x, nullptr);
    require(size > 0);
    std::vector<uint8_t> out(static_cast<size_t>(size));
    uint8_t* p = out.data();
    require(X509_ENCODE_DER(x, &p) == size);
    require(p == out.data() + out.size());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    LIB_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const uint8_t* p = data;
    X509* x = D2I_X509(nullptr, &p, static_cast<int32_t>(size));
    if (!x) {
        // A failed decode must leave the cursor where it was. The error queue is cleared because
        // many inputs run in one process.
        require(p == data);
        ERR_clear_queue();
        return 0;
    }
    // Bytes may follow the certificate in the input, so the cursor may stop early; the re-encoding
    // below must be consumed whole.
    require(p > data && p <= data + size);
    const std::vector<uint8_t> der = encode(x);
    const uint8_t* q = der.data();
    X509* again = D2I_X509(nullptr, &q, static_cast<int32_t>(der.size()));
    require(again != nullptr && q == der.data() + der.size());
    X509_RELEASE(again);
    require(X509_matches_der(x, der.data(), static_cast<int32_t>(der.size())) == 1);

    char* text = X509_NAME_oneline(X509_get_subject(x), nullptr, 0);
    MEM_free(text);
    char line[64];
    X509_NAME_oneline(X509_get_issuer(x), line, sizeof line);
    X509_NAME_md5_hash(X509_get_issuer(x));
    char serial[128];
    X509_get_serial_text(x, serial, sizeof serial);
    X509_version_number(x);
    X509_get_not_before_text(x);
    X509_get_key_bits(x);
    // The result is ignored, since a mutated certificate may verify or not; only crashes and
    // sanitizer reports count here.
    X509_verify_signature(x, X509_get_public_key(x));
    int critical = 0, ca = 0;
    uint32_t path_length = 0;
    SSLCERT_get_basic_constraints(x, &critical, &path_length, &ca);
    X509_NAME* copy = X509_NAME_clone(X509_get_subject(x));
    X509_NAME_compare(copy, X509_get_subject(x));
    X509_NAME_RELEASE(copy);
    X509_RELEASE(x);
    ERR_clear_queue();
    return 0;
}
