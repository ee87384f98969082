// Registration of descriptors under the names their identifiers have in the object table.
#include "common/evp/evp.h"
#include "crypto/objects/objects.h"
#include "startup/evp_names.h"

int EVP_register_digest(const EVP_MD* digest) {
    if (!digest) return 0;
    const ASN1_OBJECT* names = OBJ_NID2OBJ(digest->type);
    if (!names) return 0;
    if (!NAME_REGISTRY_add(names->short_name, NAME_KIND_DIGEST, digest)) return 0;
    NAME_REGISTRY_add(names->long_name, NAME_KIND_DIGEST, digest);
    // A key type of 0, or one equal to the digest's own type, adds no names; with an equal type
    // the alias would only map the short name to itself.
    if (digest->key_type != 0 && digest->key_type != digest->type) {
        // The signature algorithm's names find the digest through its short name.
        const ASN1_OBJECT* key = OBJ_NID2OBJ(digest->key_type);
        if (!key) return 0;
        if (!EVP_register_digest_alias(names->short_name, key->short_name)) return 0;
        EVP_register_digest_alias(names->short_name, key->long_name);
    }
    return 1;
}

int EVP_register_cipher(const EVP_CIPHER* cipher) {
    if (!cipher) return 0;
    const ASN1_OBJECT* names = OBJ_NID2OBJ(cipher->nid);
    if (!names) return 0;
    if (!NAME_REGISTRY_add(names->short_name, NAME_KIND_CIPHER, cipher)) return 0;
    // Both names have to be taken for a cipher: a refusal of either one gives 0.
    return NAME_REGISTRY_add(names->long_name, NAME_KIND_CIPHER, cipher);
}

int EVP_cipher_row_init(const LIB_RESOURCE*, const LIB_RESOURCE* row, void** data) {
    if (!row->getter_a) return LIB_OK;
    // The cast from void* is correct only if the row's getter returns an EVP_CIPHER, as
    // evp_rows::cipher_getter does. That getter ignores its argument.
    const auto* cipher = static_cast<const EVP_CIPHER*>(row->getter_a(data ? *data : nullptr));
    // Each 0 becomes LIB_E_NO_MEMORY, including the one for a getter that returned null or an
    // identifier without names.
    return EVP_register_cipher(cipher) ? LIB_OK : LIB_E_NO_MEMORY;
}

int EVP_digest_row_init(const LIB_RESOURCE*, const LIB_RESOURCE* row, void** data) {
    if (!row->getter_a) return LIB_OK;
    // Here the getter has to return an EVP_MD.
    const auto* digest = static_cast<const EVP_MD*>(row->getter_a(data ? *data : nullptr));
    return EVP_register_digest(digest) ? LIB_OK : LIB_E_NO_MEMORY;
}
