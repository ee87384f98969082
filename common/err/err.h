// The per-thread error queue and the error-text tables.
//
// Every failing toolkit function records why in a ring that belongs to the calling thread and returns
// 0, -1 or null; callers read the ring afterwards. An error is a packed 32-bit code: library (8 bits)
// << 24 | function (12 bits) << 12 | reason (12 bits); 0 means no error.
#pragma once

#include <cstdint>
#include <initializer_list>

constexpr uint32_t ERR_PACK(uint32_t library, uint32_t function, uint32_t reason) {
    return (library & 0xffu) << 24 | (function & 0xfffu) << 12 | (reason & 0xfffu);
}
constexpr int ERR_GET_LIB(uint32_t code) { return static_cast<int>(code >> 24 & 0xffu); }
constexpr int ERR_GET_FUNC(uint32_t code) { return static_cast<int>(code >> 12 & 0xfffu); }
constexpr int ERR_GET_REASON(uint32_t code) { return static_cast<int>(code & 0xfffu); }

// Library numbers.
inline constexpr int ERR_LIB_NONE = 0;
inline constexpr int ERR_LIB_UNKNOWN = 1;
inline constexpr int ERR_LIB_SYS = 2;
inline constexpr int ERR_LIB_BN = 3;
inline constexpr int ERR_LIB_RSA = 4;
inline constexpr int ERR_LIB_DH = 5;
inline constexpr int ERR_LIB_EVP = 6;
inline constexpr int ERR_LIB_BUF = 7;
inline constexpr int ERR_LIB_OBJ = 8;
inline constexpr int ERR_LIB_PEM = 9;
inline constexpr int ERR_LIB_DSA = 10;
inline constexpr int ERR_LIB_X509 = 11;
inline constexpr int ERR_LIB_METH = 12;
inline constexpr int ERR_LIB_ASN1 = 13;
inline constexpr int ERR_LIB_CONF = 14;
inline constexpr int ERR_LIB_SIO = 16;
inline constexpr int ERR_LIB_SSL = 20;
inline constexpr int ERR_LIB_HMAC = 24;
inline constexpr int ERR_LIB_X509TC = 25;
inline constexpr int ERR_LIB_SSLCERT = 26;
inline constexpr int ERR_LIB_PKEY = 27;
inline constexpr int ERR_LIB_ZORREF = 30;
inline constexpr int ERR_LIB_PROXY = 31;
inline constexpr int ERR_LIB_BIO = 32;
inline constexpr int ERR_LIB_PKCS7 = 33;
inline constexpr int ERR_LIB_WTLSCERT = 34;
inline constexpr int ERR_LIB_EX_DATA = 38;
inline constexpr int ERR_LIB_HARDWARE = 39;

// Reasons shared by all libraries.
inline constexpr int ERR_R_NESTED_ASN1_ERROR = 4;
inline constexpr int ERR_R_BAD_ASN1_OBJECT_HEADER = 5;
inline constexpr int ERR_R_BAD_GET_ASN1_OBJECT_CALL = 6;
inline constexpr int ERR_R_EXPECTING_AN_ASN1_SEQUENCE = 7;
inline constexpr int ERR_R_ASN1_LENGTH_MISMATCH = 8;
inline constexpr int ERR_R_MISSING_ASN1_EOS = 9;
inline constexpr int ERR_R_NOT_SUPPORTED = 14;
inline constexpr int ERR_R_BUFFER_TOO_SMALL = 16;
inline constexpr int ERR_R_FATAL = 32;
inline constexpr int ERR_R_MALLOC_FAILURE = 33;
inline constexpr int ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED = 34;
inline constexpr int ERR_R_PASSED_NULL_PARAMETER = 35;
inline constexpr int ERR_R_INTERNAL_ERROR = 36;
inline constexpr int ERR_R_FATAL_INTERNAL_ERROR = 42;
inline constexpr int ERR_R_INIT_NOT_CALLED = 45;
// A failure inside another library: 2048 + that library's number ("system lib", "BN lib", ...).
inline constexpr int ERR_R_LIB_BASE = 2048;
inline constexpr int ERR_R_SYS_LIB = ERR_R_LIB_BASE + ERR_LIB_SYS;
inline constexpr int ERR_R_BN_LIB = ERR_R_LIB_BASE + ERR_LIB_BN;
inline constexpr int ERR_R_RSA_LIB = ERR_R_LIB_BASE + ERR_LIB_RSA;
inline constexpr int ERR_R_DH_LIB = ERR_R_LIB_BASE + ERR_LIB_DH;
inline constexpr int ERR_R_EVP_LIB = ERR_R_LIB_BASE + ERR_LIB_EVP;
inline constexpr int ERR_R_BUF_LIB = ERR_R_LIB_BASE + ERR_LIB_BUF;
inline constexpr int ERR_R_OBJ_LIB = ERR_R_LIB_BASE + ERR_LIB_OBJ;
inline constexpr int ERR_R_PEM_LIB = ERR_R_LIB_BASE + ERR_LIB_PEM;
inline constexpr int ERR_R_DSA_LIB = ERR_R_LIB_BASE + ERR_LIB_DSA;
inline constexpr int ERR_R_X509_LIB = ERR_R_LIB_BASE + ERR_LIB_X509;
inline constexpr int ERR_R_ASN1_LIB = ERR_R_LIB_BASE + ERR_LIB_ASN1;
inline constexpr int ERR_R_SIO_LIB = ERR_R_LIB_BASE + ERR_LIB_SIO;
inline constexpr int ERR_R_SSL_LIB = ERR_R_LIB_BASE + ERR_LIB_SSL;
inline constexpr int ERR_R_X509TC_LIB = ERR_R_LIB_BASE + ERR_LIB_X509TC;
inline constexpr int ERR_R_SSLCERT_LIB = ERR_R_LIB_BASE + ERR_LIB_SSLCERT;
inline constexpr int ERR_R_PKEY_LIB = ERR_R_LIB_BASE + ERR_LIB_PKEY;
inline constexpr int ERR_R_METH_LIB = ERR_R_LIB_BASE + ERR_LIB_METH;
inline constexpr int ERR_R_CONF_LIB = ERR_R_LIB_BASE + ERR_LIB_CONF;
inline constexpr int ERR_R_PROXY_LIB = ERR_R_LIB_BASE + ERR_LIB_PROXY;
inline constexpr int ERR_R_PKCS7_LIB = ERR_R_LIB_BASE + ERR_LIB_PKCS7;
inline constexpr int ERR_R_BIO_LIB = ERR_R_LIB_BASE + ERR_LIB_BIO;

// Function codes of the system library (library 2).
inline constexpr int SYS_F_FOPEN = 1;
inline constexpr int SYS_F_CONNECT = 2;
inline constexpr int SYS_F_GETSERVBYNAME = 3;
inline constexpr int SYS_F_SOCKET = 4;
inline constexpr int SYS_F_IOCTLSOCKET = 5;
inline constexpr int SYS_F_BIND = 6;
inline constexpr int SYS_F_LISTEN = 7;
inline constexpr int SYS_F_ACCEPT = 8;
inline constexpr int SYS_F_WSASTARTUP = 9;

inline constexpr int ERR_NUM_ERRORS = 16;  // ring slots; at most 15 errors are held
inline constexpr int ERR_TXT_MALLOCED = 1;  // data flag: the text is owned by the queue
inline constexpr int ERR_TXT_STRING = 2;    // data flag: the data is text

// One thread's error queue. The ring is empty when top == bottom; entries run from bottom + 1 (the
// oldest) to top (the newest).
struct ERR_THREAD_STATE {
    uint32_t thread_id;
    uint32_t codes[ERR_NUM_ERRORS];
    char* data[ERR_NUM_ERRORS];
    int data_flags[ERR_NUM_ERRORS];
    const char* files[ERR_NUM_ERRORS];  // source-file base names, not copied
    int lines[ERR_NUM_ERRORS];
    int top;
    int bottom;
};

// Records an error in the calling thread's ring, overwriting the oldest when 15 are held. The file is
// reduced to its base name (the text after its last path separator).
void ERR_add_error(int library, int function, int reason,
                   const char* file = __builtin_FILE(), int line = __builtin_LINE());
// Joins the non-null texts into one owned text attached to the newest entry.
void ERR_add_error_text(std::initializer_list<const char*> texts);

// The oldest code, or 0 when the ring is empty; with remove, the entry is taken out. File and line
// are given only when both outputs are present ("NA" and 0 when the error had no file); data gives
// the attached text ("" and flags 0 when none).
uint32_t ERR_fetch_error(bool remove, const char** file, int* line, const char** data, int* flags);
uint32_t ERR_take_error();   // the oldest code, removed; 0 when empty
uint32_t ERR_peek_oldest();  // the oldest code, left in place; 0 when empty
void ERR_clear_queue();

// The calling thread's state, created on first use (a shared static state when memory runs out).
ERR_THREAD_STATE* ERR_thread_state();
// Removes and frees a thread's state (0: the calling thread), with its owned texts.
void ERR_drop_thread_state(uint32_t thread_id);

// One row of an error-text table; a table ends with a row of code 0. Installing a table writes the
// library number into its rows' codes, so the tables are writable static arrays.
struct ERR_STRING_DATA {
    uint32_t code;
    const char* text;
};

// Installs a table under a library number (an equal code already present is replaced), then makes
// sure the shared tables (library names, shared reasons, system functions) are there.
void ERR_install_texts(int library, ERR_STRING_DATA* table);
// The texts of every library but the TLS protocol library, in start-up order; once until the texts
// are freed.
void ERR_install_all_texts();
// The texts of the TLS protocol library.
void ERR_install_SSL_texts();
// Frees the text table (not the rows); a later install starts afresh.
void ERR_free_texts();

// Text look-ups for diagnostics: the library's name, the function's name and the reason (a shared
// reason when the library has none of that number); null when not installed.
const char* ERR_library_text(uint32_t code);
const char* ERR_function_text(uint32_t code);
const char* ERR_reason_text(uint32_t code);
