// The built-in resource list and the module steps that its first row runs. A component joins
// start-up by adding its row to g_default_resources (at the place its kind has in the list), and its
// module-wide set-up or clean-up by adding one line to g_module_start or g_module_cleanup.
#include "common/err/err.h"
#include "common/lib/lib.h"
#include "common/mem/mem.h"
#include "common/modexp/modexp.h"
#include "common/rand/prng.h"
#include "common/time/time_service.h"
#include "crypto/pubkey/dh.h"
#include "crypto/pubkey/dsa.h"
#include "crypto/pubkey/evp_pkey.h"
#include "crypto/pubkey/rsa.h"
#include "crypto/pubkey/ssl_keys.h"
#include "crypto/sslcert/sslcert.h"
#include "ssl/ssl.h"
#include "startup/evp_names.h"

namespace {

using ModuleStart = int (*)();  // 0 or a LIB_CODE
using ModuleCleanup = void (*)();

int clear_flags() { return LIB_FLAGS_clear() == 1 ? LIB_OK : LIB_E_FAILED_EXPECTATION; }
void clear_flags_quietly() { LIB_FLAGS_clear(); }
void drop_own_error_queue() { ERR_drop_thread_state(0); }

// Run in order by the first row's init: the name aliases of digests and ciphers, the library flags,
// the time hooks, the TLS engine (its error texts and its view of a connection for the certificate
// slots).
constexpr ModuleStart g_module_start[] = {
    EVP_register_default_aliases,
    clear_flags,
    [] { return TIME_install_defaults() == 1 ? int{LIB_OK} : int{LIB_E_FAILED_EXPECTATION}; },
    [] { return SSL_ENGINE_REGISTER() == 1 ? int{LIB_OK} : int{LIB_E_FAILED_EXPECTATION}; },
};

// LIB_cleanup_modules, in order: the temporary-key cache of the TLS layer, the name registry of
// ciphers and digests, the name table, the added object identifiers, the extra-data slots of the
// certificate-store context class, the library flags, the calling thread's error queue, the error
// texts. Every step must be harmless when repeated.
constexpr ModuleCleanup g_module_cleanup[] = {
    SSL_FREE_TMP_RSA_CACHE,
    EVP_clear_name_registry,
    [] { NAME_REGISTRY_cleanup(-1); },
    SSLCERT_STORE_CTX_CLEANUP_EX_DATA,
    clear_flags_quietly,
    drop_own_error_queue,
    ERR_free_texts,
};

int load_certificate_slots(const LIB_RESOURCE*, const LIB_RESOURCE*, void**) {
    return SSLCERT_LOAD_X509_METHOD() == 1 ? int{LIB_OK} : int{LIB_E_FAILED_EXPECTATION};
}

int modules_init(const LIB_RESOURCE*, const LIB_RESOURCE*, void**) {
    for (ModuleStart step : g_module_start)
        if (const int code = step()) return code;
    return LIB_OK;
}
void modules_cleanup(const LIB_RESOURCE*, const LIB_RESOURCE*, void**) { LIB_cleanup_modules(); }

void* default_dispatch(void*) { return reinterpret_cast<void*>(&LIB_resource_dispatch); }

// The last row's clean-up: a list that was itself allocated goes with the context.
void free_allocated_list(const LIB_RESOURCE* list, const LIB_RESOURCE* row, void**) {
    if (row->id == LIB_LIST_ALLOCATED) MEM_free(const_cast<LIB_RESOURCE*>(list));
}

// slot, subtype, flags, id, init, cleanup, getter A, getter B
constexpr LIB_RESOURCE g_default_resources[] = {
    {28, 0, 0, 0, modules_init, modules_cleanup, nullptr, nullptr},
    // Slot 6: exponentiation engines and key methods, then the null cipher, the ciphers, the digests.
    {6, 0, 0, 0, MODEXP_startup_register, nullptr, nullptr, nullptr},
    {6, 0, 0, 0, RSA_startup_default_method, nullptr, nullptr, nullptr},
    {6, 0, 0, 0, RSA_startup_keygen_method, nullptr, nullptr, nullptr},
    {6, 0, 0, 0, DSA_startup_install, nullptr, nullptr, nullptr},
    {6, 0, 0, 0, DH_startup_default_method, nullptr, nullptr, nullptr},
    {6, 0, 0, 0, DH_startup_paramgen_method, nullptr, nullptr, nullptr},
    EVP_cipher_row<NULL_CIPHER>(),
    EVP_cipher_row<RC2_ECB_CIPHER>(),
    EVP_cipher_row<RC2_CFB_CIPHER>(),
    EVP_cipher_row<RC2_OFB_CIPHER>(),
    EVP_cipher_row<RC2_CBC_CIPHER>(),
    EVP_cipher_row<RC2_40_CBC_CIPHER_5>(),
    EVP_cipher_row<RC2_40_CBC_CIPHER>(),
    EVP_cipher_row<RC4_CIPHER>(),
    EVP_cipher_row<RC4_40_CIPHER>(),
    EVP_cipher_row<DES_CBC_CIPHER>(),
    EVP_cipher_row<DES_ECB_CIPHER>(),
    EVP_cipher_row<DES_CFB_CIPHER>(),
    EVP_cipher_row<DES_OFB_CIPHER>(),
    EVP_cipher_row<DES_EDE3_CBC_CIPHER>(),
    EVP_cipher_row<DES_EDE3_CIPHER>(),
    EVP_cipher_row<DES_EDE3_CFB_CIPHER>(),
    EVP_cipher_row<DES_EDE3_OFB_CIPHER>(),
    EVP_cipher_row<DES_EDE_CBC_CIPHER>(),
    EVP_cipher_row<DES_EDE_CIPHER>(),
    EVP_cipher_row<DES_EDE_CFB_CIPHER>(),
    EVP_cipher_row<DES_EDE_OFB_CIPHER>(),
    EVP_cipher_row<DESX_CBC_CIPHER>(),
    EVP_cipher_row<AES128_CBC_CIPHER>(),
    EVP_cipher_row<AES256_CBC_CIPHER>(),
    EVP_cipher_row<AES192_CBC_CIPHER>(),
    EVP_cipher_row<AES128_OFB_CIPHER>(),
    EVP_cipher_row<AES192_OFB_CIPHER>(),
    EVP_cipher_row<AES256_OFB_CIPHER>(),
    EVP_cipher_row<AES128_CFB_CIPHER>(),
    EVP_cipher_row<AES192_CFB_CIPHER>(),
    EVP_cipher_row<AES256_CFB_CIPHER>(),
    EVP_cipher_row<AES128_ECB_CIPHER>(),
    EVP_cipher_row<AES192_ECB_CIPHER>(),
    EVP_cipher_row<AES256_ECB_CIPHER>(),
    EVP_digest_row<MD2_DIGEST_plain>(),
    EVP_digest_row<MD2_DIGEST_signing>(),
    EVP_digest_row<MD5_DIGEST_plain>(),
    EVP_digest_row<MD5_DIGEST_signing>(),
    EVP_digest_row<SHA1_DIGEST_plain>(),
    EVP_digest_row<SHA1_DIGEST_signing>(),
    EVP_digest_row<DSA_SHA1_DIGEST>(),
    // Slot 28: the certificate-slot table of the TLS layer.
    {28, 0, 0, 0, load_certificate_slots, nullptr, nullptr, nullptr},
    // Slot 23: the default random generator.
    {23, 0, 0, 0, nullptr, PRNG_free_default, PRNG_default_getter, nullptr},
    {1, 0, 0, 0, nullptr, nullptr, default_dispatch, nullptr},
    {0, 0, 0, LIB_LIST_STATIC, nullptr, free_allocated_list, nullptr, nullptr},
};

}  // namespace

const LIB_RESOURCE* LIB_default_resources() { return g_default_resources; }

void LIB_cleanup_modules() {
    for (ModuleCleanup step : g_module_cleanup) step();
}
