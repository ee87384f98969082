// The slot table and the dispatch entries that read it. The table is written only during library
// start-up, before other threads use the toolkit, and read without a lock afterwards; its slots are
// atomic so that a reader never sees a torn pointer.
#include <atomic>

#include "common/mem/mem.h"
#include "crypto/sslcert/sslcert_local.h"

namespace {

// Holds the process-wide slot table and forwards each public entry to the operation registered in
// its slot. An entry passes its arguments unchanged to dispatch or dispatch_void, which loads the
// slot once, calls it, or records "not supported" and returns the entry's fallback. SSLCERT_DUP
// and SSLCERT_STORE_SET_VERIFY_CB read their slots themselves because they need two operations or
// stay silent. Registration has to come before the first entry is used, since every slot starts
// out empty. The array is indexed by slot number, so it has one element more than the highest
// number and element 0 stays unused.
std::atomic<SSLCERT_OPERATION> g_slots[SSLCERT_SLOT_COUNT + 1];

// SSLCERT_SLOT_COUNT is the highest number, not the number of usable slots, so the gaps are
// excluded one by one. 28 and 60 are accepted although they have no named constant and no type.
bool slot_exists(int slot) { return slot >= 1 && slot <= SSLCERT_SLOT_COUNT && slot != 20 && slot != 65 && slot != 66; }

// Calls a slot's operation; an empty slot records "not supported" and gives the fallback.
template <int Slot, class R, class... A>
R dispatch(int function, R fallback, A... args) {
    // The pointer is loaded once and kept, so the null test and the call see the same operation
    // even if the slot changes in between.
    auto* operation = sslcert_operation<Slot>();
    if (!operation) {
        // The error is the only way to tell an empty slot from an operation that itself returned
        // the fallback value.
        sslcert_not_supported(function);
        return fallback;
    }
    // The result is converted to R, the type of the fallback, so each entry picks its fallback's
    // type to match its own return type.
    return operation(args...);
}

// The same for entries without a result.
template <int Slot, class... A>
void dispatch_void(int function, A... args) {
    auto* operation = sslcert_operation<Slot>();
    if (!operation) {
        sslcert_not_supported(function);
        return;
    }
    // Any result is dropped here; the operations for FREE and REFERENCE_INC do return an int.
    operation(args...);
}

// Shortens the entries below. For example, f(SSLCERT_SLOT_GET_PUBKEY) is 100 + 12 = 112, the code
// listed as "GET_PUBKEY" in the function texts.
constexpr int f(int slot) { return SSLCERT_F(slot); }

}  // namespace

// The default file and line are taken where the call is written. For most entries that is inside
// dispatch or dispatch_void, so the function code, not the line, identifies the entry that failed.
void sslcert_not_supported(int function, const char* file, int line) {
    ERR_add_error(ERR_LIB_SSLCERT, function, ERR_R_NOT_SUPPORTED, file, line);
}

void SSLCERT_RESET() {
    // Slots are cleared one at a time, including the unused numbers. The table as a whole is not
    // swapped atomically, so a reader running meanwhile could find some slots filled and others
    // empty.
    for (auto& slot : g_slots) slot.store(nullptr, std::memory_order_release);
}

int SSLCERT_SET_SLOT(int slot, SSLCERT_OPERATION operation) {
    if (!slot_exists(slot)) return 0;
    // The release store pairs with the acquire load in SSLCERT_GET_SLOT: a thread that sees the
    // pointer also sees what was written before it was registered. A null operation is accepted
    // and empties the slot.
    g_slots[slot].store(operation, std::memory_order_release);
    return 1;
}

SSLCERT_OPERATION SSLCERT_GET_SLOT(int slot) {
    // A number outside the table gives null just as an empty slot does, and never indexes the
    // array.
    return slot_exists(slot) ? g_slots[slot].load(std::memory_order_acquire) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Entries

void SSLCERT_FREE(X509* x) { dispatch_void<SSLCERT_SLOT_FREE>(f(SSLCERT_SLOT_FREE), x); }

int32_t SSLCERT_TO_BINARY(const X509* x, uint8_t** cursor) {
    // With an empty slot the length is 0, which no encoded certificate can have, so callers can
    // treat 0 or less as failure.
    return dispatch<SSLCERT_SLOT_TO_BINARY>(f(SSLCERT_SLOT_TO_BINARY), int32_t{0}, x, cursor);
}

X509* SSLCERT_FROM_BINARY(X509** slot, const uint8_t** cursor, int32_t length) {
    // The cast gives the fallback the pointer type; from a bare nullptr, R would be deduced as
    // nullptr_t and the operation's result could not be returned.
    return dispatch<SSLCERT_SLOT_FROM_BINARY>(f(SSLCERT_SLOT_FROM_BINARY), static_cast<X509*>(nullptr), slot, cursor,
                                              length);
}

// Copies a certificate by encoding it and decoding the bytes, so the result is an independent
// object and not another reference. Anything that is not part of the encoding has to be set again
// on the copy. Null is returned on any failure.
X509* SSLCERT_DUP(const X509* x) {
    auto* encode = sslcert_operation<SSLCERT_SLOT_TO_BINARY>();
    auto* decode = sslcert_operation<SSLCERT_SLOT_FROM_BINARY>();
    // Both operations are checked before any work starts. Duplication has no slot of its own, so
    // the error is recorded under the code of the NEW slot, 101.
    if (!encode || !decode) {
        sslcert_not_supported(f(SSLCERT_SLOT_NEW));
        return nullptr;
    }
    // The first pass has no output and only measures. If it gives 900, a 900-byte buffer is
    // allocated and the second pass must give 900 again.
    const int32_t length = encode(x, nullptr);
    if (length <= 0) return nullptr;
    auto* bytes = static_cast<uint8_t*>(MEM_alloc(static_cast<size_t>(length)));
    if (!bytes) return nullptr;
    // The encoder gets a separate cursor because it may advance it; bytes has to keep the start of
    // the block for the decoder and for MEM_free.
    uint8_t* out = bytes;
    X509* copy = nullptr;
    // A second pass that fails or gives another length skips the decoder, and copy stays null.
    if (encode(x, &out) == length) {
        const uint8_t* in = bytes;
        copy = decode(nullptr, &in, length);
    }
    // Runs whether or not decoding succeeded. The decoded certificate must not keep pointers into
    // this block.
    MEM_free(bytes);
    return copy;
}

void SSLCERT_REFERENCE_INC(X509* x) { dispatch_void<SSLCERT_SLOT_REFERENCE_INC>(f(SSLCERT_SLOT_REFERENCE_INC), x); }

int SSLCERT_GET_SIGNATURE_TYPE(const X509* x) {
    return dispatch<SSLCERT_SLOT_GET_SIGNATURE_TYPE>(f(SSLCERT_SLOT_GET_SIGNATURE_TYPE), 0, x);
}

X509_NAME* SSLCERT_GET_ISSUER_NAME(const X509* x) {
    return dispatch<SSLCERT_SLOT_GET_ISSUER_NAME>(f(SSLCERT_SLOT_GET_ISSUER_NAME), static_cast<X509_NAME*>(nullptr), x);
}

X509_NAME* SSLCERT_GET_SUBJECT_NAME(const X509* x) {
    return dispatch<SSLCERT_SLOT_GET_SUBJECT_NAME>(f(SSLCERT_SLOT_GET_SUBJECT_NAME), static_cast<X509_NAME*>(nullptr),
                                                   x);
}

EVP_PKEY* SSLCERT_GET_PUBKEY(X509* x) {
    // Null stands for both an empty slot and an operation that found no key, so callers must check
    // for it before using the key.
    return dispatch<SSLCERT_SLOT_GET_PUBKEY>(f(SSLCERT_SLOT_GET_PUBKEY), static_cast<EVP_PKEY*>(nullptr), x);
}

void SSLCERT_NAME_FREE(X509_NAME* name) { dispatch_void<SSLCERT_SLOT_NAME_FREE>(f(SSLCERT_SLOT_NAME_FREE), name); }

X509_NAME* SSLCERT_NAME_DUP(const X509_NAME* name) {
    return dispatch<SSLCERT_SLOT_NAME_DUP>(f(SSLCERT_SLOT_NAME_DUP), static_cast<X509_NAME*>(nullptr), name);
}

int SSLCERT_NAME_CMP(const X509_NAME* a, const X509_NAME* b) {
    return dispatch<SSLCERT_SLOT_NAME_CMP>(f(SSLCERT_SLOT_NAME_CMP), 0, a, b);
}

X509_NAME* SSLCERT_NAME_FROM_BINARY(X509_NAME** slot, const uint8_t** cursor, int32_t length) {
    return dispatch<SSLCERT_SLOT_NAME_FROM_BINARY>(f(SSLCERT_SLOT_NAME_FROM_BINARY), static_cast<X509_NAME*>(nullptr),
                                                   slot, cursor, length);
}

int32_t SSLCERT_NAME_TO_BINARY(const X509_NAME* name, uint8_t** cursor) {
    return dispatch<SSLCERT_SLOT_NAME_TO_BINARY>(f(SSLCERT_SLOT_NAME_TO_BINARY), int32_t{0}, name, cursor);
}

int SSLCERT_STORE_GET_BY_SUBJECT(X509_STORE_CTX* ctx, int type, const X509_NAME* name, STORE_OBJECT* out) {
    // With an empty slot nothing is written to out, so a caller may read it only after a non-zero
    // result.
    return dispatch<SSLCERT_SLOT_STORE_GET_BY_SUBJECT>(f(SSLCERT_SLOT_STORE_GET_BY_SUBJECT), 0, ctx, type, name, out);
}

int SSLCERT_DO_APPLICATION_CB(SSL* ssl, PTR_STACK* chain, SSLCERT_APPLICATION_CHECK check, void* argument,
                              int32_t* result) {
    return dispatch<SSLCERT_SLOT_DO_APPLICATION_CB>(f(SSLCERT_SLOT_DO_APPLICATION_CB), 0, ssl, chain, check, argument,
                                                    result);
}

int SSLCERT_DO_VERIFY_CB(SSL* ssl, PTR_STACK* chain, X509_STORE* store, SSLCERT_CHAIN_VERIFY_CB callback,
                         void* argument, int32_t* result) {
    // With an empty slot the entry returns 0, the callback does not run and *result is not
    // written. Callers should set *result beforehand or read it only after success.
    return dispatch<SSLCERT_SLOT_DO_VERIFY_CB>(f(SSLCERT_SLOT_DO_VERIFY_CB), 0, ssl, chain, store, callback, argument,
                                               result);
}

int SSLCERT_CHECK_PKEY(X509* x, EVP_PKEY* key) {
    return dispatch<SSLCERT_SLOT_CHECK_PKEY>(f(SSLCERT_SLOT_CHECK_PKEY), 0, x, key);
}

X509_STORE* SSLCERT_STORE_NEW() {
    return dispatch<SSLCERT_SLOT_STORE_NEW>(f(SSLCERT_SLOT_STORE_NEW), static_cast<X509_STORE*>(nullptr));
}

void SSLCERT_STORE_FREE(X509_STORE* store) {
    dispatch_void<SSLCERT_SLOT_STORE_FREE>(f(SSLCERT_SLOT_STORE_FREE), store);
}

// Uses the slot directly instead of dispatch_void, which would record an error, and drops the
// operation's int result.
void SSLCERT_STORE_SET_VERIFY_CB(X509_STORE* store, SSLCERT_STORE_VERIFY_CB callback) {
    // An empty slot here is silent: contexts set the callback whether or not a store exists.
    if (auto* operation = sslcert_operation<SSLCERT_SLOT_STORE_SET_VERIFY_CB>()) operation(store, callback);
}

X509_STORE_CTX* SSLCERT_STORE_CTX_NEW() {
    return dispatch<SSLCERT_SLOT_STORE_CTX_NEW>(f(SSLCERT_SLOT_STORE_CTX_NEW), static_cast<X509_STORE_CTX*>(nullptr));
}

void SSLCERT_STORE_CTX_INIT(X509_STORE_CTX* ctx, X509_STORE* store, X509* x, PTR_STACK* untrusted) {
    dispatch_void<SSLCERT_SLOT_STORE_CTX_INIT>(f(SSLCERT_SLOT_STORE_CTX_INIT), ctx, store, x, untrusted);
}

void SSLCERT_STORE_CTX_FREE(X509_STORE_CTX* ctx) {
    dispatch_void<SSLCERT_SLOT_STORE_CTX_FREE>(f(SSLCERT_SLOT_STORE_CTX_FREE), ctx);
}

void SSLCERT_STORE_CTX_CLEANUP(X509_STORE_CTX* ctx) {
    dispatch_void<SSLCERT_SLOT_STORE_CTX_CLEANUP>(f(SSLCERT_SLOT_STORE_CTX_CLEANUP), ctx);
}

int SSLCERT_STORE_CTX_GET_EX_NEW_INDEX(int32_t argl, void* argp, EX_DATA_NEW_FN new_fn, EX_DATA_DUP_FN dup_fn,
                                       EX_DATA_FREE_FN free_fn) {
    // The fallback is -1 and not 0, matching the failure value of SSL_VERIFY_CALLBACK_EX_INDEX, so
    // that a failure cannot be mistaken for an index.
    return dispatch<SSLCERT_SLOT_STORE_CTX_GET_EX_NEW_INDEX>(f(SSLCERT_SLOT_STORE_CTX_GET_EX_NEW_INDEX), -1, argl, argp,
                                                             new_fn, dup_fn, free_fn);
}

EVP_PKEY* SSLCERT_PKEY_NEW() {
    return dispatch<SSLCERT_SLOT_PKEY_NEW>(f(SSLCERT_SLOT_PKEY_NEW), static_cast<EVP_PKEY*>(nullptr));
}

void SSLCERT_PKEY_FREE(EVP_PKEY* key) { dispatch_void<SSLCERT_SLOT_PKEY_FREE>(f(SSLCERT_SLOT_PKEY_FREE), key); }

void SSLCERT_PKEY_REFERENCE_INC(EVP_PKEY* key) {
    dispatch_void<SSLCERT_SLOT_PKEY_REFERENCE_INC>(f(SSLCERT_SLOT_REFERENCE_INC), key);
}

void* SSLCERT_get_meth_data(const X509* x) {
    return dispatch<SSLCERT_SLOT_GET_METH_DATA>(f(SSLCERT_SLOT_SET_METH_DATA), static_cast<void*>(nullptr), x);
}

void SSLCERT_set_meth_data(X509* x, void* data) {
    dispatch_void<SSLCERT_SLOT_SET_METH_DATA>(f(SSLCERT_SLOT_SET_METH_DATA), x, data);
}

// ---------------------------------------------------------------------------------------------
// Function names, by slot

#define SSLCERT_TEXT(slot, name) {ERR_PACK(0, SSLCERT_F(slot), 0), name}

// The codes are packed with library 0 and reason 0, leaving only the function number, and the {0,
// nullptr} entry marks the end. The table is kept by hand: a new slot needs its constant, its
// SlotType line and its text here, and a higher SSLCERT_SLOT_COUNT if its number is above 68.
ERR_STRING_DATA SSLCERT_function_texts[] = {
    SSLCERT_TEXT(1, "NEW"),
    SSLCERT_TEXT(2, "FREE"),
    SSLCERT_TEXT(3, "VERIFY"),
    SSLCERT_TEXT(4, "DIGEST"),
    SSLCERT_TEXT(5, "TO_BINARY"),
    SSLCERT_TEXT(6, "FROM_BINARY"),
    SSLCERT_TEXT(7, "REFERENCE_INC"),
    SSLCERT_TEXT(8, "GET_SIGNATURE_TYPE"),
    SSLCERT_TEXT(9, "SUBJECT_NAME_CMP"),
    SSLCERT_TEXT(10, "GET_ISSUER_NAME"),
    SSLCERT_TEXT(11, "GET_SUBJECT_NAME"),
    SSLCERT_TEXT(12, "GET_PUBKEY"),
    SSLCERT_TEXT(13, "GET_SERIALNUMBER_INFO"),
    SSLCERT_TEXT(14, "GET_NOTAFTER"),
    SSLCERT_TEXT(15, "GET_NOTBEFORE"),
    SSLCERT_TEXT(16, "NAME_NEW"),
    SSLCERT_TEXT(17, "NAME_FREE"),
    SSLCERT_TEXT(18, "NAME_DUP"),
    SSLCERT_TEXT(19, "NAME_HASH"),
    SSLCERT_TEXT(21, "NAME_CMP"),
    SSLCERT_TEXT(22, "NAME_FROM_BINARY"),
    SSLCERT_TEXT(23, "NAME_GET_INFO"),
    SSLCERT_TEXT(24, "NAME_GET_ENTRY_COUNT"),
    SSLCERT_TEXT(25, "NAME_GET_ENTRY"),
    SSLCERT_TEXT(26, "NAME_ENTRY_GET_INFO"),
    SSLCERT_TEXT(27, "STORE_GET_BY_SUBJECT"),
    SSLCERT_TEXT(29, "DO_APPLICATION_CB"),
    SSLCERT_TEXT(30, "DO_VERIFY_CB"),
    SSLCERT_TEXT(31, "NAME_TO_BINARY"),
    SSLCERT_TEXT(32, "CHECK_PKEY"),
    SSLCERT_TEXT(33, "PEM_READ_BIO"),
    SSLCERT_TEXT(34, "FROM_BINARY_BIO"),
    SSLCERT_TEXT(35, "STORE_NEW"),
    SSLCERT_TEXT(36, "STORE_FREE"),
    SSLCERT_TEXT(37, "STORE_LOAD_LOCATIONS"),
    SSLCERT_TEXT(38, "STORE_SET_DEFAULT_PATHS"),
    SSLCERT_TEXT(39, "STORE_SET_VERIFY_CB"),
    SSLCERT_TEXT(40, "STORE_CTX_NEW"),
    SSLCERT_TEXT(41, "STORE_CTX_INIT"),
    SSLCERT_TEXT(42, "STORE_CTX_FREE"),
    SSLCERT_TEXT(43, "STORE_CTX_CLEANUP"),
    SSLCERT_TEXT(44, "STORE_CTX_GET_EX_NEW_INDEX"),
    SSLCERT_TEXT(45, "STORE_CTX_CLEANUP_EX_DATA"),
    SSLCERT_TEXT(46, "STORE_CTX_SET_EX_DATA"),
    SSLCERT_TEXT(47, "STORE_CTX_GET_EX_DATA"),
    SSLCERT_TEXT(48, "STORE_CTX_GET_ERROR"),
    SSLCERT_TEXT(49, "STORE_CTX_SET_ERROR"),
    SSLCERT_TEXT(50, "STORE_CTX_GET_ERROR_DEPTH"),
    SSLCERT_TEXT(51, "STORE_CTX_GET_CURRENT_CERT"),
    SSLCERT_TEXT(52, "PKEY_FROM_BINARY"),
    SSLCERT_TEXT(53, "PKEY_NEW"),
    SSLCERT_TEXT(54, "PKEY_FREE"),
    SSLCERT_TEXT(55, "PKEY_FROM_PUBKEY_BINARY"),
    SSLCERT_TEXT(56, "REFERENCE_INC"),
    SSLCERT_TEXT(57, "SSLCERT_get_version"),
    SSLCERT_TEXT(58, "NAME_ONELINE"),
    SSLCERT_TEXT(59, "SSLCERT_get_extension"),
    SSLCERT_TEXT(61, "SSLCERT_get_meth_data"),
    SSLCERT_TEXT(62, "SSLCERT_set_meth_data"),
    SSLCERT_TEXT(63, "SSLCERT_STORE_set_meth_data"),
    SSLCERT_TEXT(64, "SSLCERT_STORE_add_SSLCERT"),
    SSLCERT_TEXT(67, "SSLCERT_PKEY_set_info"),
    SSLCERT_TEXT(68, "SSLCERT_PKEY_get_info"),
    {0, nullptr},
};

#undef SSLCERT_TEXT

// Holds the one reason that sslcert_not_supported records; a new reason has to go before the
// terminating entry.
ERR_STRING_DATA SSLCERT_reason_texts[] = {
    {ERR_R_NOT_SUPPORTED, "not supported"},
    {0, nullptr},
};
