// The X.509 implementation of the slot table: registration at start-up, the adapters that shape X.509
// data into slot items, the verification road from the protocol engine, basicConstraints, and the
// store-context extra-data index that carries the connection during a run.
#include <atomic>
#include <mutex>

#include "common/buffer/buf_mem.h"
#include "common/mem/mem.h"
#include "common/stack/ptr_stack.h"
#include "crypto/pubkey/evp_pkey.h"
#include "crypto/sslcert/sslcert_local.h"
#include "crypto/x509/x509.h"
#include "crypto/x509/x509_store.h"

namespace {

// Holds a borrowed pointer and takes no ownership. Only the pointer swap is atomic, so the view it
// names must stay alive and unchanged in meaning while SSL_get_handle_info or
// SSLCERT_X509_DO_VERIFY may be using it. Null is a normal state, and both readers also check each
// function pointer in the view before calling it.
std::atomic<const SSLCERT_CONNECTION_VIEW*> g_connection_view{nullptr};

// Guards g_verify_index, where a negative value means that no index has been obtained yet.
std::mutex g_verify_index_mutex;
int g_verify_index = -1;

constexpr char kVerifyIndexDescription[] = "SSL for verify callback";

// The DER body of 2.5.29.19, basicConstraints.
constexpr char kBasicConstraints[] = "\x55\x1d\x13";

// Makes a shallow item: the bytes stay with the string, so the item is good only as long as the
// certificate that owns the string. On a null argument the result is 0 and out is left untouched,
// which lets the adapters pass on an accessor's null without a check of their own.
int fill_item(SSLCERT_ITEM* out, const ASN1_STRING* string) {
    if (!out || !string) return 0;
    *out = SSLCERT_ITEM{string->type, string->length, string->data};
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Registration

int SSLCERT_LOAD_X509_METHOD() {
    SSLCERT_RESET();
    sslcert_register<SSLCERT_SLOT_NEW>(X509_NEW);
    sslcert_register<SSLCERT_SLOT_FREE>(X509_RELEASE);
    sslcert_register<SSLCERT_SLOT_VERIFY>(X509_verify_signature);
    sslcert_register<SSLCERT_SLOT_DIGEST>(X509_der_digest);
    sslcert_register<SSLCERT_SLOT_TO_BINARY>(X509_ENCODE_DER);
    sslcert_register<SSLCERT_SLOT_FROM_BINARY>(D2I_X509);
    sslcert_register<SSLCERT_SLOT_REFERENCE_INC>(X509_reference_inc);
    sslcert_register<SSLCERT_SLOT_GET_SIGNATURE_TYPE>(X509_signature_key_type);
    sslcert_register<SSLCERT_SLOT_SUBJECT_NAME_CMP>(X509_compare_subjects);
    sslcert_register<SSLCERT_SLOT_GET_ISSUER_NAME>(X509_get_issuer);
    sslcert_register<SSLCERT_SLOT_GET_SUBJECT_NAME>(X509_get_subject);
    sslcert_register<SSLCERT_SLOT_GET_PUBKEY>(X509_get_public_key);
    // The serial and the two dates go through adapters because the X.509 accessors return an
    // ASN1_STRING pointer, while these slots fill an item supplied by the caller and report 1 or
    // 0.
    sslcert_register<SSLCERT_SLOT_GET_SERIALNUMBER_INFO>(SSLCERT_X509_SERIAL_ITEM);
    sslcert_register<SSLCERT_SLOT_GET_NOTAFTER>(SSLCERT_X509_NOT_AFTER_ITEM);
    sslcert_register<SSLCERT_SLOT_GET_NOTBEFORE>(SSLCERT_X509_NOT_BEFORE_ITEM);
    sslcert_register<SSLCERT_SLOT_NAME_NEW>(X509_NAME_NEW);
    sslcert_register<SSLCERT_SLOT_NAME_FREE>(X509_NAME_RELEASE);
    sslcert_register<SSLCERT_SLOT_NAME_DUP>(X509_NAME_clone);
    sslcert_register<SSLCERT_SLOT_NAME_HASH>(X509_NAME_md5_hash);
    sslcert_register<SSLCERT_SLOT_NAME_CMP>(X509_NAME_compare);
    sslcert_register<SSLCERT_SLOT_NAME_FROM_BINARY>(D2I_X509_NAME);
    sslcert_register<SSLCERT_SLOT_NAME_GET_INFO>(SSLCERT_X509_NAME_DER_ITEM);
    sslcert_register<SSLCERT_SLOT_NAME_GET_ENTRY_COUNT>(X509_NAME_count_entries);
    sslcert_register<SSLCERT_SLOT_NAME_GET_ENTRY>(X509_NAME_entry_at);
    sslcert_register<SSLCERT_SLOT_NAME_ENTRY_GET_INFO>(SSLCERT_X509_NAME_ENTRY_ITEMS);
    sslcert_register<SSLCERT_SLOT_STORE_GET_BY_SUBJECT>(X509_STORE_find_by_subject);
    sslcert_register<SSLCERT_SLOT_DO_APPLICATION_CB>(SSLCERT_X509_APPLICATION_CB);
    sslcert_register<SSLCERT_SLOT_DO_VERIFY_CB>(SSLCERT_X509_DO_VERIFY);
    sslcert_register<SSLCERT_SLOT_NAME_TO_BINARY>(X509_NAME_ENCODE_DER);
    sslcert_register<SSLCERT_SLOT_CHECK_PKEY>(X509_match_private_key);
    sslcert_register<SSLCERT_SLOT_PEM_READ_BIO>(X509_read_pem_bio);
    sslcert_register<SSLCERT_SLOT_FROM_BINARY_BIO>(X509_read_der_bio);
    sslcert_register<SSLCERT_SLOT_STORE_NEW>(X509_STORE_create);
    sslcert_register<SSLCERT_SLOT_STORE_FREE>(X509_STORE_release);
    sslcert_register<SSLCERT_SLOT_STORE_LOAD_LOCATIONS>(X509_LOAD_LOCATIONS);
    sslcert_register<SSLCERT_SLOT_STORE_SET_DEFAULT_PATHS>(X509_STORE_add_default_lookups);
    sslcert_register<SSLCERT_SLOT_STORE_SET_VERIFY_CB>(SSLCERT_X509_STORE_SET_VERIFY_CB);
    sslcert_register<SSLCERT_SLOT_STORE_CTX_NEW>(X509_STORE_CTX_NEW);
    sslcert_register<SSLCERT_SLOT_STORE_CTX_INIT>(X509_STORE_CTX_prepare);
    sslcert_register<SSLCERT_SLOT_STORE_CTX_FREE>(X509_STORE_CTX_release);
    sslcert_register<SSLCERT_SLOT_STORE_CTX_CLEANUP>(X509_STORE_CTX_reset);
    sslcert_register<SSLCERT_SLOT_STORE_CTX_GET_EX_NEW_INDEX>(X509_STORE_CTX_new_ex_slot);
    // SSLCERT_STORE_CTX_CLEANUP_EX_DATA calls through this slot and then forgets the cached verify
    // index. Calling the registered function directly would skip that second step and leave a
    // stale index behind.
    sslcert_register<SSLCERT_SLOT_STORE_CTX_CLEANUP_EX_DATA>(X509_STORE_CTX_free_ex_indexes);
    sslcert_register<SSLCERT_SLOT_STORE_CTX_SET_EX_DATA>(X509_STORE_CTX_put_ex_value);
    sslcert_register<SSLCERT_SLOT_STORE_CTX_GET_EX_DATA>(X509_STORE_CTX_ex_value);
    sslcert_register<SSLCERT_SLOT_STORE_CTX_GET_ERROR>(X509_STORE_CTX_error_code);
    sslcert_register<SSLCERT_SLOT_STORE_CTX_SET_ERROR>(X509_STORE_CTX_store_error);
    sslcert_register<SSLCERT_SLOT_STORE_CTX_GET_ERROR_DEPTH>(X509_STORE_CTX_error_depth);
    sslcert_register<SSLCERT_SLOT_STORE_CTX_GET_CURRENT_CERT>(X509_STORE_CTX_current_cert);
    sslcert_register<SSLCERT_SLOT_PKEY_FROM_BINARY>(D2I_PRIVATEKEY);
    sslcert_register<SSLCERT_SLOT_PKEY_NEW>(X509_SSLCERT_PKEY_NEW);
    sslcert_register<SSLCERT_SLOT_PKEY_FREE>(X509_SSLCERT_PKEY_FREE);
    sslcert_register<SSLCERT_SLOT_PKEY_FROM_PUBKEY_BINARY>(SSLCERT_X509_PKEY_FROM_PUBKEY);
    sslcert_register<SSLCERT_SLOT_PKEY_REFERENCE_INC>(X509_SSLCERT_PKEY_REFERENCE_INC);
    sslcert_register<SSLCERT_SLOT_GET_VERSION>(X509_version_number);
    sslcert_register<SSLCERT_SLOT_NAME_ONELINE>(X509_NAME_oneline);
    // SSLCERT_get_basic_constraints finds its extension through this slot, so a replacement must
    // accept the identifier as zero-terminated content octets and return the value without copying
    // it for the caller to free.
    sslcert_register<SSLCERT_SLOT_GET_EXTENSION>(X509_get_ext_by_text);
    sslcert_register<SSLCERT_SLOT_GET_METH_DATA>(X509_get_meth_data);
    sslcert_register<SSLCERT_SLOT_SET_METH_DATA>(X509_set_meth_data);
    sslcert_register<SSLCERT_SLOT_STORE_SET_METH_DATA>(X509_STORE_set_meth_data);
    sslcert_register<SSLCERT_SLOT_STORE_ADD_CERT>(X509_STORE_ADD_CERT);
    sslcert_register<SSLCERT_SLOT_PKEY_SET_INFO>(EVP_PKEY_SET_INFO);
    sslcert_register<SSLCERT_SLOT_PKEY_GET_INFO>(EVP_PKEY_GET_INFO);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Item adapters

int SSLCERT_X509_SERIAL_ITEM(const X509* x, SSLCERT_ITEM* out) { return fill_item(out, X509_get_serial_number(x)); }
int SSLCERT_X509_NOT_AFTER_ITEM(const X509* x, SSLCERT_ITEM* out) { return fill_item(out, X509_get_not_after(x)); }
int SSLCERT_X509_NOT_BEFORE_ITEM(const X509* x, SSLCERT_ITEM* out) { return fill_item(out, X509_get_not_before(x)); }

int SSLCERT_X509_NAME_DER_ITEM(const X509_NAME* name, SSLCERT_ITEM* out) {
    if (!name || !out) return 0;
    // Called for its side effect as well as the length: a modified name is re-encoded here, so
    // name->encoding must not be read before this call. The length covers the complete DER, header
    // included, and the resulting item points into the name's own cache, which a later change and
    // re-encoding may replace.
    const int32_t length = X509_NAME_ENCODE_DER(name, nullptr);
    if (length < 0) return 0;
    *out = SSLCERT_ITEM{SSLCERT_ITEM_NAME_DER, length, reinterpret_cast<const uint8_t*>(name->encoding->data)};
    return 1;
}

// Either output may be null when the caller wants just the other part; asking for neither gives 0.
// The items point into the entry's own object and value, so nothing is to be freed through them.
int SSLCERT_X509_NAME_ENTRY_ITEMS(const X509_NAME_ENTRY* entry, SSLCERT_ITEM* object_out, SSLCERT_ITEM* value_out) {
    if (!entry) return 0;
    if (object_out && entry->object)
        *object_out = SSLCERT_ITEM{ASN1_TAG_OBJECT, entry->object->length, entry->object->data};
    if (value_out && entry->value) *value_out = SSLCERT_ITEM{entry->value->type, entry->value->length, entry->value->data};
    if (value_out) return 1;
    return object_out ? 1 : 0;
}

// The key type argument is ignored, since the decoded structure carries its own algorithm. When
// the structure or the key in it does not decode, the result is null and *key_out keeps its old
// key.
EVP_PKEY* SSLCERT_X509_PKEY_FROM_PUBKEY(int, EVP_PKEY** key_out, const uint8_t** cursor, int32_t length) {
    X509_PUBKEY* key_info = D2I_X509_PUBKEY(nullptr, cursor, length);
    if (!key_info) return nullptr;
    EVP_PKEY* key = X509_PUBKEY_get(key_info);
    // The key outlives the decoded structure through a reference of its own, the caller's.
    if (key) EVP_PKEY_REFERENCE_INC(key);
    X509_PUBKEY_RELEASE(key_info);
    if (key && key_out) {
        // The key previously held in the slot is given up before being replaced. The returned
        // pointer and *key_out then share the single reference taken above, so the caller releases
        // it once, not twice.
        EVP_PKEY_RELEASE(*key_out);
        *key_out = key;
    }
    return key;
}

EVP_PKEY* X509_SSLCERT_PKEY_NEW() { return EVP_PKEY_NEW(); }
void X509_SSLCERT_PKEY_FREE(EVP_PKEY* key) { EVP_PKEY_RELEASE(key); }
void X509_SSLCERT_PKEY_REFERENCE_INC(EVP_PKEY* key) {
    if (key) EVP_PKEY_REFERENCE_INC(key);
}

int SSLCERT_X509_STORE_SET_VERIFY_CB(X509_STORE* store, SSLCERT_STORE_VERIFY_CB callback) {
    if (store) store->verify_cb = callback;
    return 1;
}

void MEM_FREE_IF_SET(void* pointer) {
    if (pointer) MEM_free(pointer);
}

// ---------------------------------------------------------------------------------------------
// Connections and verification

void SSLCERT_set_connection_view(const SSLCERT_CONNECTION_VIEW* view) { g_connection_view.store(view); }

// Codes 1 and 4 are answered by the connection view, and give a null word with status 0 when no
// view or no handle_word is set. Codes 2 and 3 are accepted but have nothing to report. A null
// argument gives 10017 and an unlisted code 10011, both without writing *out.
int SSL_get_handle_info(const SSL* ssl, int code, void** out) {
    if (!ssl || !out) return 10017;
    const SSLCERT_CONNECTION_VIEW* view = g_connection_view.load();
    switch (code) {
        case 1:
        case 4:
            *out = view && view->handle_word ? view->handle_word(ssl, code) : nullptr;
            return 0;
        case 2:
        case 3:
            *out = nullptr;
            return 0;
        default:
            return 10011;
    }
}

int SSL_VERIFY_CALLBACK_EX_INDEX() {
    // The lock is held across the allocation, so two threads arriving first together cannot each
    // obtain an index and store the connection under different numbers. A negative result leaves
    // the variable below 0, and the next call tries again.
    std::lock_guard<std::mutex> lock(g_verify_index_mutex);
    if (g_verify_index < 0)
        g_verify_index = SSLCERT_STORE_CTX_GET_EX_NEW_INDEX(0, const_cast<char*>(kVerifyIndexDescription), nullptr,
                                                            nullptr, nullptr);
    return g_verify_index;
}

void SSLCERT_STORE_CTX_CLEANUP_EX_DATA() {
    auto* operation = sslcert_operation<SSLCERT_SLOT_STORE_CTX_CLEANUP_EX_DATA>();
    // Without an operation no index has been released, so the cached verify index is left as it
    // is.
    if (!operation) {
        sslcert_not_supported(SSLCERT_F(SSLCERT_SLOT_STORE_CTX_CLEANUP_EX_DATA));
        return;
    }
    operation();
    // The index numbers start again from 0, so the connection's index is made afresh on next use.
    std::lock_guard<std::mutex> lock(g_verify_index_mutex);
    g_verify_index = -1;
}

int SSLCERT_X509_APPLICATION_CB(SSL* ssl, PTR_STACK* chain, SSLCERT_APPLICATION_CHECK check, void* argument,
                                int32_t* result) {
    // Without a check function the answer is 0 and *result is not written. Otherwise the check
    // receives the stack's own item array, not a copy, and its return value is passed on
    // unchanged.
    if (!check) return 0;
    auto** certificates = chain ? reinterpret_cast<X509**>(chain->items) : nullptr;
    return check(ssl, certificates, PTR_STACK_count(chain), argument, result);
}

int SSLCERT_X509_DO_VERIFY(SSL* ssl, PTR_STACK* chain, X509_STORE* store, SSLCERT_CHAIN_VERIFY_CB callback,
                           void* argument, int32_t* result_out) {
    X509_STORE_CTX ctx;
    // Element 0 of the chain is the certificate to verify, and the whole chain goes along as
    // material for building the path. The context lives on this stack frame, so a callback must
    // not keep its address.
    X509_STORE_CTX_prepare(&ctx, store, static_cast<X509*>(PTR_STACK_value(chain, 0)), chain);
    const SSLCERT_CONNECTION_VIEW* view = g_connection_view.load();
    // Here -1 stands for no limit from the connection, whether there is no connection, no view or
    // no verify_depth function. A depth of 0 is a real limit and is applied.
    const int depth = ssl && view && view->verify_depth ? view->verify_depth(ssl) : -1;
    if (depth >= 0) X509_STORE_CTX_limit_depth(&ctx, depth);
    // Must come after the context is prepared and before verification runs: a callback gets back
    // to its connection by reading this value under the index from SSL_VERIFY_CALLBACK_EX_INDEX.
    X509_STORE_CTX_put_ex_value(&ctx, SSL_VERIFY_CALLBACK_EX_INDEX(), ssl);
    // A callback replaces X509_verify_cert entirely rather than following it, so its return value
    // becomes the result and the error reported below is whatever it left in the context.
    const int result = callback ? callback(&ctx, argument) : X509_verify_cert(&ctx);
    // Copied out before the reset, while the context still holds the outcome of the run.
    if (result_out) *result_out = ctx.error;
    X509_STORE_CTX_reset(&ctx);
    return result;
}

// Gives 1 when the extension is present and decodes, else 0. *path_length is written only when the
// field is encoded, so the caller should preset it to a value meaning no limit. The lookup fills
// *critical before decoding starts, so it may be set even when the result is 0.
int SSLCERT_get_basic_constraints(const X509* x, int* critical, uint32_t* path_length, int* ca) {
    auto* lookup = sslcert_operation<SSLCERT_SLOT_GET_EXTENSION>();
    if (!lookup) {
        sslcert_not_supported(SSLCERT_F(SSLCERT_SLOT_REFERENCE_INC));
        return 0;
    }
    const uint8_t* value = nullptr;
    int32_t value_length = 0;
    // The negative length check matters because the length is cast to unsigned below, where -1
    // would become 4294967295.
    if (!lookup(x, kBasicConstraints, critical, &value, &value_length) || !value || value_length < 0) return 0;

    // BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE, pathLenConstraint INTEGER OPTIONAL }
    SSLCERT_DER_HEADER outer;
    if (SSLCERT_read_der_header(&outer, value, static_cast<uint32_t>(value_length)) != SSLCERT_DER_OK) return 0;
    // Applies the DEFAULT FALSE before any element is read, so an empty SEQUENCE (30 00) succeeds
    // with *ca at 0.
    if (ca) *ca = 0;
    if (outer.content_length == 0) return 1;
    const uint8_t* p = outer.content;
    uint32_t left = outer.content_length;

    SSLCERT_DER_HEADER element;
    if (SSLCERT_read_der_header(&element, p, left) != SSLCERT_DER_OK) return 0;
    if (element.tag == ASN1_TAG_BOOLEAN) {
        if (element.content_length == 0) return 0;  // a BOOLEAN has one octet
        // The raw octet is handed over: DER TRUE is FF and arrives as 255, so callers should test
        // for nonzero rather than compare with 1.
        if (ca) *ca = element.content[0];
    }
    // For content 01 01 FF 02 01 00 the BOOLEAN takes 2 header octets and 1 content octet, so p
    // moves on by 3 and the 3 octets left are the path length INTEGER.
    const uint32_t skipped = element.header_length + element.content_length;
    p += skipped;
    left -= skipped;
    if (left == 0) return 1;

    // More than 4 octets would not fit the 32-bit number built below. This check also runs when
    // the caller did not ask for the path length, so a malformed field is refused either way.
    if (SSLCERT_read_der_header(&element, p, left) != SSLCERT_DER_OK || element.content_length > 4) return 0;
    if (!path_length) return 1;
    uint32_t number = 0;
    // Octets are taken most significant first: 01 2C gives 1, then 1 * 256 + 44 = 300.
    for (uint32_t i = 0; i < element.content_length; ++i) number = number << 8 | element.content[i];
    *path_length = number;
    return 1;
}
