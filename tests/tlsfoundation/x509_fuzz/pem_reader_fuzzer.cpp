// libFuzzer target on the PEM reader and the DER stream reader: PEM blocks are read from the input one
// after another (certificates decoded, encrypted blocks opened with a fixed pass phrase, never the
// console), and one DER element is read from it; all fail cleanly or give what they promise.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/bio/bio.h"
#include "common/err/err.h"
#include "common/lib/lib.h"
#include "common/mem/mem.h"
#include "crypto/pem/pem.h"
#include "crypto/pubkey/evp_pkey.h"
#include "crypto/x509/x509.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

int fixed_phrase(char* buffer, int size, int) {
    static const char phrase[] = "pass phrase 1024";
    require(size >= int(sizeof phrase));
    std::memcpy(buffer, phrase, sizeof phrase);
    return int(sizeof phrase) - 1;
}

void* any_bytes(void**, const uint8_t** cursor, int32_t length) {
    require(length > 0);
    *cursor += length;
    static int marker;
    return &marker;
}

void* private_key(int type, void** slot, const uint8_t** cursor, int32_t length) {
    return D2I_PRIVATEKEY(type, reinterpret_cast<EVP_PKEY**>(slot), cursor, length);
}

BIO* bio_over(const uint8_t* data, size_t size) {
    BIO* bio = BIO_new(BIO_memory_method());
    if (size) BIO_write(bio, data, static_cast<int>(size));
    return bio;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    LIB_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    BIO* bio = bio_over(data, size);
    for (int block = 0; block < 8; ++block) {
        char* name = nullptr;
        char* header = nullptr;
        uint8_t* body = nullptr;
        int32_t length = 0;
        if (!PEM_READ_BIO(bio, &name, &header, &body, &length)) break;
        require(name && header && body && length > 0);
        MEM_free(name);
        MEM_free(header);
        MEM_free(body);
    }
    BIO_release(bio);

    bio = bio_over(data, size);
    X509* x = X509_read_pem_bio(bio, nullptr, fixed_phrase);
    X509_RELEASE(x);
    BIO_release(bio);

    bio = bio_over(data, size);
    EVP_PKEY* key = static_cast<EVP_PKEY*>(PEM_ASN1_READ_BIO(private_key, "PRIVATE KEY", bio, nullptr, fixed_phrase));
    EVP_PKEY_RELEASE(key);
    BIO_release(bio);

    bio = bio_over(data, size);
    require(ASN1_d2i_bio(nullptr, any_bytes, bio, nullptr) == nullptr || size > 0);
    BIO_release(bio);
    ERR_clear_queue();
    return 0;
}
