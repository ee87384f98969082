// SSLv2 record protection: the session keys (two halves of the key material), the record cipher and
// the record MAC, MD5 over the sender's write key, the data with its padding and the 32-bit sequence
// number of the record.

#include "base/bytes.h"
#include "common/evp/evp.h"
#include "ssl/s2_state.h"
#include "ssl/ssl_err.h"

namespace {

// Makes (or reuses) the MAC and cipher contexts of one direction; 1 or 0.
int prepare_direction(SSL_CIPHER_STATE& state, const EVP_MD* md) {
    if (!state.mac) state.mac = EVP_MD_CTX_NEW();
    if (!state.cipher) state.cipher = EVP_CIPHER_CTX_NEW();
    if (!state.mac || !state.cipher) return 0;
    if (!EVP_MD_CTX_SET_DIGEST(state.mac, md)) return 0;
    state.mac_size = EVP_MD_DIGEST_SIZE(md);
    EVP_CIPHER_CTX_WIPE(state.cipher);
    return state.mac_size > 0;
}

}  // namespace

int SSL2_ENC_INIT(SSL* ssl, int client) {
    SSL2_CONN_STATE* s2 = ssl->s2;
    SSL_SESSION* session = ssl->session;
    const EVP_CIPHER* cipher = nullptr;
    const EVP_MD* md = nullptr;
    if (!session || !session->cipher || !SSL_CIPHER_GET_EVP(session->cipher, &cipher, &md)) {
        SSL2_RETURN_ERROR(ssl, SSL2_PE_NO_CIPHER);
        SSL_error(SSL_F_SSL2_ENC_INIT, SSL2_R_PROBLEMS_MAPPING_CIPHER_FUNCTIONS);
        return 0;
    }
    if (!prepare_direction(ssl->read_state, md) || !prepare_direction(ssl->write_state, md)) {
        SSL_error(SSL_F_SSL2_ENC_INIT, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    ssl->mac_free = EVP_MD_CTX_RELEASE;

    const int key_length = cipher->key_length;
    const int iv_length = cipher->iv_length;
    if (key_length <= 0 || 2 * key_length > SSL2_MAX_KEY_MATERIAL_LENGTH || iv_length > SSL_MAX_KEY_ARG_LENGTH) {
        SSL_error(SSL_F_SSL2_ENC_INIT, SSL2_R_PROBLEMS_MAPPING_CIPHER_FUNCTIONS);
        return 0;
    }
    s2->key_material_length = 2 * key_length;
    if (!SSL2_GENERATE_KEY_MATERIAL(ssl)) {
        SSL_error(SSL_F_SSL2_ENC_INIT, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    // The first half is the server's write key, the second the client's.
    uint8_t* server_write = s2->key_material;
    uint8_t* client_write = s2->key_material + key_length;
    s2->read_key = client ? server_write : client_write;
    s2->write_key = client ? client_write : server_write;

    if (!EVP_ENCRYPTINIT(ssl->write_state.cipher, cipher, s2->write_key, session->key_arg) ||
        !EVP_DECRYPTINIT(ssl->read_state.cipher, cipher, s2->read_key, session->key_arg)) {
        SSL_error(SSL_F_SSL2_ENC_INIT, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    return 1;
}

int SSL2_ENC(SSL* ssl, int send) {
    SSL2_CONN_STATE* s2 = ssl->s2;
    EVP_CIPHER_CTX* ctx = send ? ssl->write_state.cipher : ssl->read_state.cipher;
    if (!ctx) return 1;
    // The whole body: MAC, data and padding.
    const size_t length = send ? size_t(ssl->write_state.mac_size + s2->wact_data_length) : size_t(s2->rlength);
    const int block = EVP_CIPHER_CTX_block_len(ctx);
    if (block <= 0 || length % size_t(block) != 0) return 0;
    size_t produced = 0;
    return EVP_CIPHER_UPDATE(ctx, s2->mac_data, &produced, s2->mac_data, length) && produced == length;
}

void SSL2_MAC(SSL* ssl, uint8_t* md, int send) {
    SSL2_CONN_STATE* s2 = ssl->s2;
    const SSL_CIPHER_STATE& state = send ? ssl->write_state : ssl->read_state;
    const uint8_t* key = send ? s2->write_key : s2->read_key;
    const uint8_t* data = send ? s2->wact_data : s2->ract_data;
    // Data and padding: everything of the body after the MAC.
    const size_t length = send ? size_t(s2->wact_data_length) : size_t(s2->rlength - state.mac_size);
    uint8_t sequence[4];
    base::store_be32(sequence, send ? s2->write_sequence : s2->read_sequence);
    unsigned produced = 0;
    EVP_DIGESTINIT(state.mac, nullptr);
    EVP_DIGESTADD(state.mac, key, size_t(EVP_CIPHER_CTX_key_len_used(state.cipher)));
    EVP_DIGESTADD(state.mac, data, length);
    EVP_DIGESTADD(state.mac, sequence, sizeof sequence);
    EVP_DIGESTFINISH(state.mac, md, &produced);
}
