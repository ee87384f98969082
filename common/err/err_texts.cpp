// The error-text table: {packed code, text} rows keyed by the code, installed by start-up. Library
// names sit under (library, 0, 0), function names under (library, function, 0), reasons under
// (library, 0, reason) and the reasons every library shares under (0, 0, reason).
#include <atomic>

#include "common/err/err.h"
#include "common/err/err_libraries.h"
#include "common/lhash/lhash.h"
#include "common/os/lock/lock.h"

namespace {

// Guarded by lock id 2 ("err_hash").
LHASH* g_texts = nullptr;
// Set once the shared tables, or all tables, are installed; cleared when the table is freed.
std::atomic<bool> g_shared_installed{false};
std::atomic<bool> g_all_installed{false};

// Folds the function and library fields into the code and then spreads the result. With both
// fields 0 and code 65, h is 65, 65 % 19 is 8, and the hash is 65 + 8 * 257 = 2121. Only the code
// is read, so a key without text hashes like the stored row.
uint32_t text_hash(const void* item) {
    const uint32_t l = static_cast<const ERR_STRING_DATA*>(item)->code;
    const uint32_t h = l ^ static_cast<uint32_t>(ERR_GET_FUNC(l)) ^ static_cast<uint32_t>(ERR_GET_LIB(l));
    return h + (h % 19) * 257;
}
// Gives 0 for equal codes and 1 otherwise. It tests equality only and gives no order. The text
// takes no part, which lets lookup search with a null text.
int text_comp(const void* a, const void* b) {
    return static_cast<const ERR_STRING_DATA*>(a)->code != static_cast<const ERR_STRING_DATA*>(b)->code;
}

// This table and the two after it are not const because install_rows writes the library bits into
// their codes. The final row with code 0 is the end mark that stops its loop.
ERR_STRING_DATA g_library_names[] = {
    {ERR_PACK(ERR_LIB_UNKNOWN, 0, 0), "unknown library"},
    {ERR_PACK(ERR_LIB_SYS, 0, 0), "system library"},
    {ERR_PACK(ERR_LIB_BN, 0, 0), "bignum routines"},
    {ERR_PACK(ERR_LIB_RSA, 0, 0), "rsa routines"},
    {ERR_PACK(ERR_LIB_DH, 0, 0), "Diffie-Hellman routines"},
    {ERR_PACK(ERR_LIB_EVP, 0, 0), "digital envelope routines"},
    {ERR_PACK(ERR_LIB_BUF, 0, 0), "memory buffer routines"},
    {ERR_PACK(ERR_LIB_BIO, 0, 0), "BIO routines"},
    {ERR_PACK(ERR_LIB_OBJ, 0, 0), "object identifier routines"},
    {ERR_PACK(ERR_LIB_PEM, 0, 0), "PEM routines"},
    {ERR_PACK(ERR_LIB_ASN1, 0, 0), "asn1 encoding routines"},
    {ERR_PACK(ERR_LIB_X509, 0, 0), "x509 certificate routines"},
    {ERR_PACK(ERR_LIB_CONF, 0, 0), "configuation file routines"},
    {ERR_PACK(ERR_LIB_METH, 0, 0), "X509 lookup 'method' routines"},
    {ERR_PACK(ERR_LIB_SSL, 0, 0), "SSL routines"},
    {ERR_PACK(ERR_LIB_ZORREF, 0, 0), "Zorref routines"},
    {ERR_PACK(ERR_LIB_PROXY, 0, 0), "Proxy routines"},
    {ERR_PACK(ERR_LIB_BIO, 0, 0), "BIO routines"},
    {ERR_PACK(ERR_LIB_PKCS7, 0, 0), "PKCS7 routines"},
    {ERR_PACK(ERR_LIB_SIO, 0, 0), "SIO routines"},
    {ERR_PACK(ERR_LIB_X509TC, 0, 0), "X509TC routines"},
    {ERR_PACK(ERR_LIB_SSLCERT, 0, 0), "SSLCERT routines"},
    {ERR_PACK(ERR_LIB_PKEY, 0, 0), "PKEY routines"},
    {ERR_PACK(ERR_LIB_WTLSCERT, 0, 0), "WTLSCERT routines"},
    {ERR_PACK(ERR_LIB_HARDWARE, 0, 0), "Hardware support routines"},
    {0, nullptr},
};

// In table order; where a code repeats, the later row replaces the earlier one.
ERR_STRING_DATA g_shared_reasons[] = {
    {ERR_R_FATAL, "fatal"},
    {ERR_R_SYS_LIB, "system lib"},
    {ERR_R_BN_LIB, "BN lib"},
    {ERR_R_RSA_LIB, "RSA lib"},
    {ERR_R_DH_LIB, "DH lib"},
    {ERR_R_EVP_LIB, "EVP lib"},
    {ERR_R_BUF_LIB, "BUF lib"},
    {ERR_R_BIO_LIB, "BIO lib"},
    {ERR_R_OBJ_LIB, "OBJ lib"},
    {ERR_R_PEM_LIB, "PEM lib"},
    {ERR_R_X509_LIB, "X509 lib"},
    {ERR_R_METH_LIB, "METH lib"},
    {ERR_R_ASN1_LIB, "ASN1 lib"},
    {ERR_R_CONF_LIB, "CONF lib"},
    {ERR_R_SSL_LIB, "SSL lib"},
    {ERR_R_PROXY_LIB, "PROXY lib"},
    {ERR_R_BIO_LIB, "BIO lib"},
    {ERR_R_PKCS7_LIB, "PKCS7 lib"},
    {ERR_R_SIO_LIB, "SIO lib"},
    {ERR_R_X509TC_LIB, "X509TC lib"},
    {ERR_R_SSLCERT_LIB, "SSLCERT lib"},
    {ERR_R_PKEY_LIB, "PKEY lib"},
    {ERR_R_PKEY_LIB, "WTLSCERT lib"},
    {ERR_R_MALLOC_FAILURE, "Malloc failure"},
    {ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED, "called a fuction you should not call"},
    {ERR_R_INTERNAL_ERROR, "suffered a general internal failure"},
    {ERR_R_PASSED_NULL_PARAMETER, "passed a null parameter"},
    {ERR_R_NESTED_ASN1_ERROR, "nested asn1 error"},
    {ERR_R_BAD_ASN1_OBJECT_HEADER, "bad asn1 object header"},
    {ERR_R_BAD_GET_ASN1_OBJECT_CALL, "bad get asn1 object call"},
    {ERR_R_EXPECTING_AN_ASN1_SEQUENCE, "expecting an asn1 sequence"},
    {ERR_R_ASN1_LENGTH_MISMATCH, "asn1 length mismatch"},
    {ERR_R_MISSING_ASN1_EOS, "missing asn1 eos"},
    {ERR_R_FATAL_INTERNAL_ERROR, "fatal internal error"},
    {ERR_R_INIT_NOT_CALLED, "init not called"},
    {ERR_R_NOT_SUPPORTED, "not supported"},
    {ERR_R_BUFFER_TOO_SMALL, "buffer too small"},
    {0, nullptr},
};

// The library field is left 0 here and filled in on installation: the fopen row becomes
// (ERR_LIB_SYS, SYS_F_FOPEN, 0), which is the key ERR_function_text builds.
ERR_STRING_DATA g_sys_functions[] = {
    {ERR_PACK(0, SYS_F_FOPEN, 0), "fopen"},
    {ERR_PACK(0, SYS_F_CONNECT, 0), "connect"},
    {ERR_PACK(0, SYS_F_GETSERVBYNAME, 0), "getservbyname"},
    {ERR_PACK(0, SYS_F_SOCKET, 0), "socket"},
    {ERR_PACK(0, SYS_F_IOCTLSOCKET, 0), "ioctlsocket"},
    {ERR_PACK(0, SYS_F_BIND, 0), "bind"},
    {ERR_PACK(0, SYS_F_LISTEN, 0), "listen"},
    {ERR_PACK(0, SYS_F_ACCEPT, 0), "accept"},
    {ERR_PACK(0, SYS_F_WSASTARTUP, 0), "WSAstartup"},
    {0, nullptr},
};

// Creates the hash table on first use and enters each row by address, so the row array must be
// writable and must outlive the table. If the table cannot be created, nothing is installed and no
// failure is reported to the caller.
void install_rows(int library, ERR_STRING_DATA* table) {
    LOCK_apply(LOCK_WRITE_LOCK, LOCK_ERR_HASH);
    if (!g_texts) g_texts = LHASH_new(text_hash, text_comp);
    if (g_texts) {
        const uint32_t lib_bits = ERR_PACK(static_cast<uint32_t>(library), 0, 0);
        // A row whose code is 0 ends the table, so no real entry may have that code before its
        // library bits are added.
        for (ERR_STRING_DATA* row = table; row->code != 0; ++row) {
            // The bits must be in place before the insert, because the hash is computed from the
            // code. Adding them by OR makes a second installation of the same table leave the
            // codes unchanged.
            row->code |= lib_bits;
            LHASH_insert(g_texts, row);
        }
    }
    LOCK_apply(LOCK_WRITE_UNLOCK, LOCK_ERR_HASH);
}

void install_shared_texts() {
    // Fast path that avoids the lock once the flag is set.
    if (g_shared_installed.load()) return;
    LOCK_apply(LOCK_WRITE_LOCK, LOCK_ERR);
    // Several threads can pass the test above together; the exchange returns false to just one of
    // them, and that one does the installing.
    const bool first = !g_shared_installed.exchange(true);
    // LOCK_ERR is released before install_rows takes LOCK_ERR_HASH, so the two locks are not
    // nested here.
    LOCK_apply(LOCK_WRITE_UNLOCK, LOCK_ERR);
    if (!first) return;
    install_rows(ERR_LIB_NONE, g_library_names);
    install_rows(ERR_LIB_NONE, g_shared_reasons);
    install_rows(ERR_LIB_SYS, g_sys_functions);
}

// Walks a list that ends at library 0. A library may lack either table, so each pointer is tested
// on its own.
void install_list(const ERR_LIBRARY_TEXTS* list) {
    for (const ERR_LIBRARY_TEXTS* l = list; l->library != 0; ++l) {
        if (l->functions) ERR_install_texts(l->library, l->functions);
        if (l->reasons) ERR_install_texts(l->library, l->reasons);
    }
}

// Finds the text for an exact packed code; null means there is no table or no such row. The key
// needs no text since hash and comparison look at the code alone.
const char* lookup(uint32_t code) {
    ERR_STRING_DATA key{code, nullptr};
    LOCK_apply(LOCK_READ_LOCK, LOCK_ERR_HASH);
    const auto* row = g_texts ? static_cast<const ERR_STRING_DATA*>(LHASH_retrieve(g_texts, &key)) : nullptr;
    // The row is read while the read lock is held; only the string pointer leaves the function.
    const char* text = row ? row->text : nullptr;
    LOCK_apply(LOCK_READ_UNLOCK, LOCK_ERR_HASH);
    return text;
}

}  // namespace

// A null table is allowed and then just the shared texts are installed. The table is kept by
// reference and modified, as install_rows describes.
void ERR_install_texts(int library, ERR_STRING_DATA* table) {
    if (table) install_rows(library, table);
    install_shared_texts();
}

void ERR_install_all_texts() {
    // The flag is raised before the work starts, so later calls return at once until
    // ERR_free_texts clears it.
    if (g_all_installed.exchange(true)) return;
    install_shared_texts();
    install_list(ERR_library_texts);
}

// Has no flag of its own: a repeated call enters the same rows again under the same codes.
void ERR_install_SSL_texts() { install_list(ERR_ssl_library_texts); }

// Drops the table and lets a later installation start afresh. Without clearing the flags, the
// install functions would return early and leave the shared rows out of the new table.
void ERR_free_texts() {
    LOCK_apply(LOCK_WRITE_LOCK, LOCK_ERR_HASH);
    LHASH_free(g_texts);
    g_texts = nullptr;
    g_shared_installed.store(false);
    g_all_installed.store(false);
    LOCK_apply(LOCK_WRITE_UNLOCK, LOCK_ERR_HASH);
}

// Masks out function and reason, so every code of one library leads to the same name row.
const char* ERR_library_text(uint32_t code) { return lookup(ERR_PACK(static_cast<uint32_t>(ERR_GET_LIB(code)), 0, 0)); }

const char* ERR_function_text(uint32_t code) {
    return lookup(ERR_PACK(static_cast<uint32_t>(ERR_GET_LIB(code)), static_cast<uint32_t>(ERR_GET_FUNC(code)), 0));
}

// Tries the library's own reason first and falls back to the shared row. A malloc failure raised
// in the EVP library is looked up as (EVP, 0, reason) and, if that library has no such row, as (0,
// 0, reason), giving "Malloc failure".
const char* ERR_reason_text(uint32_t code) {
    const uint32_t reason = static_cast<uint32_t>(ERR_GET_REASON(code));
    const char* text = lookup(ERR_PACK(static_cast<uint32_t>(ERR_GET_LIB(code)), 0, reason));
    return text ? text : lookup(ERR_PACK(0, 0, reason));
}
