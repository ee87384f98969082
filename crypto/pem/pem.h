// PEM: certificates and keys as base64 text between "-----BEGIN <name>-----" and "-----END <name>-----"
// lines, optionally encrypted under a pass phrase (the "Proc-Type: 4,ENCRYPTED" and "DEK-Info:"
// headers), the console pass-phrase prompt, and the reading of one complete DER element from an I/O
// object.
#pragma once

#include <cstdint>

#include "common/err/err.h"

struct BIO;
struct EVP_CIPHER_CTX;
struct X509;

// ---------------------------------------------------------------------------------------------
// Base64 decoding (RFC 1421 / RFC 2045 alphabet), fed in pieces of any size.

inline constexpr int B64_PENDING_MAX = 80;  // characters held back between calls

struct B64_DECODE_CTX {
    int32_t pending;          // characters held in pending_chars
    int32_t block_length;     // expected block length: 30 after initialisation
    uint8_t pending_chars[B64_PENDING_MAX];
    int32_t line_chars;       // characters seen on the current line
    int32_t expect_newline;   // a full block of 64 was decoded: the next newline is swallowed
    int32_t line_ends_seen;   // bit 1 LF, bit 0 CR (recorded only)
};

// A zeroed context (to be initialised with B64_decode_init), or null; released with MEM_free.
B64_DECODE_CTX* B64_DECODE_CTX_create();
void B64_decode_init(B64_DECODE_CTX* ctx);
// Decodes what the input completes; out may be the input itself (decoding in place). -1 on a bad
// character or an overlong line, 0 at the end of the data ('=' or '-'), 1 when more is expected.
// *out_length receives the bytes written.
int B64_decode_update(B64_DECODE_CTX* ctx, uint8_t* out, int* out_length, const uint8_t* in, int in_length);
// Decodes one block of complete quadruples after trimming surrounding blanks: the bytes written (3 per
// quadruple, '=' positions written as 0), or -1.
int B64_decode_block(uint8_t* out, const uint8_t* in, int length);
// Decodes the characters still held: 1 (with *out_length set), or -1.
int B64_decode_final(B64_DECODE_CTX* ctx, uint8_t* out, int* out_length);

// ---------------------------------------------------------------------------------------------
// PEM blocks

// A pass-phrase callback: writes the pass phrase into buffer (at most size bytes) and returns its
// length; below 1 means failure.
using PEM_PASSWORD_CB = int (*)(char* buffer, int size, int verify);

// Reads the next PEM block: its name, its header lines and its decoded body, each owned by the caller
// (release with MEM_free; the body with MEM_free_clean when it may be secret). 1, or 0 with an error.
int PEM_READ_BIO(BIO* bio, char** name, char** header, uint8_t** data, int32_t* length);
// Sets the cipher context up from the header: 1 when the header names no encryption or was understood
// (the context then holds the cipher and IV, without a key), else 0.
int PEM_GET_EVP_CIPHER_CTX(const char* header, EVP_CIPHER_CTX* ctx);
// Reads 2 x iv_length hexadecimal digits at *cursor into iv (most significant nibble first) and moves
// the cursor past them; 1, or 0 on another character.
int LOAD_IV(const char** cursor, uint8_t* iv, int iv_length);
// Decrypts data in place when the context holds a cipher, asking the callback (or the console) for the
// pass phrase; *length becomes the decrypted length. 1, or 0.
int PEM_DO_HEADER(EVP_CIPHER_CTX* ctx, uint8_t* data, int32_t* length, PEM_PASSWORD_CB callback);

// Decoders that PEM_ASN1_READ_BIO hands the block to: a plain one (slot, cursor, length), or, for
// "PRIVATE KEY", a keyed one that also takes the key type (6 RSA, 116 DSA) from the block's name.
using PEM_D2I_FN = void* (*)(void** slot, const uint8_t** cursor, int32_t length);
using PEM_D2I_KEY_FN = void* (*)(int type, void** slot, const uint8_t** cursor, int32_t length);

// Skips blocks until one whose name is accepted for the requested one, decrypts it when its header
// says so, and decodes it; the object, or null with an error.
void* PEM_ASN1_READ_BIO(PEM_D2I_FN decoder, const char* name, BIO* bio, void** slot, PEM_PASSWORD_CB callback);
void* PEM_ASN1_READ_BIO(PEM_D2I_KEY_FN decoder, const char* name, BIO* bio, void** slot,
                        PEM_PASSWORD_CB callback);

// True when a block named block_name may stand for the requested name.
bool PEM_name_accepted(const char* block_name, const char* requested);

// ---------------------------------------------------------------------------------------------
// Pass phrases from the terminal

inline constexpr int PEM_MIN_PASS_PHRASE = 4;
inline constexpr int PEM_PASS_PHRASE_MAX = 1024;

// The default pass-phrase callback: prompts (the process-wide prompt, else "Enter PEM pass phrase:")
// until a pass phrase of at least 4 characters is typed; its length, or -1 (buffer wiped).
int DEF_CB(char* buffer, int size, int verify);
// Reads a pass phrase with the given prompt (null: the process-wide prompt); 0 ok, nonzero failure.
int PASS_PHRASE_read(char* buffer, int size, const char* prompt, int verify);
// Reads from the terminal (/dev/tty, else standard input) with echo off, the terminal and the signal
// handlers restored on every way out; with verify, a second entry must match. 0 ok, 1 failure.
int CONSOLE_read_pass_phrase(char* buffer, char* verify_buffer, int size, const char* prompt, int verify);
// The process-wide prompt text (not copied; null restores the default).
void PEM_set_prompt(const char* prompt);
const char* PEM_get_prompt();

// ---------------------------------------------------------------------------------------------
// DER streams

using ASN1_NEW_FN = void* (*)();

// Reads exactly one complete BER element (definite or indefinite length) from the I/O object and
// decodes it; the object, or null with an error. The buffer grows as bytes arrive, never to a size a
// header announces, and an element larger than ASN1_D2I_BIO_MAX fails.
inline constexpr int32_t ASN1_D2I_BIO_MAX = 1 << 20;
void* ASN1_d2i_bio(ASN1_NEW_FN constructor, PEM_D2I_FN decoder, BIO* bio, void** slot);

X509* X509_read_der_bio(BIO* bio, X509** slot);
X509* X509_read_pem_bio(BIO* bio, X509** slot, PEM_PASSWORD_CB callback);

// ---------------------------------------------------------------------------------------------
// Errors of the PEM library (9, "PEM routines")

enum PEM_FUNCTION : int {
    PEM_F_DEF_CB = 100,
    PEM_F_LOAD_IV = 101,
    PEM_F_PEM_ASN1_READ_BIO = 102,
    PEM_F_PEM_DO_HEADER = 103,
    PEM_F_PEM_GET_EVP_CIPHER_CTX = 104,
    PEM_F_PEM_READ_BIO = 105,
};

enum PEM_REASON : int {
    PEM_R_BAD_BASE64_DECODE = 100,
    PEM_R_BAD_DECRYPT = 101,
    PEM_R_BAD_END_LINE = 102,
    PEM_R_BAD_IV_CHARS = 103,
    PEM_R_BAD_PASSWORD_READ = 104,
    PEM_R_NOT_DEK_INFO = 105,
    PEM_R_NOT_ENCRYPTED = 106,
    PEM_R_NOT_PROC_TYPE = 107,
    PEM_R_NO_START_LINE = 108,
    PEM_R_PROBLEMS_GETTING_PASSWORD = 109,
    PEM_R_SHORT_HEADER = 112,
    PEM_R_UNSUPPORTED_ENCRYPTION = 114,
    PEM_R_BLOCK_TOO_LONG = 115,
};

// The DER stream reader reports in the ASN1 library under its own function code.
inline constexpr int ASN1_F_ASN1_D2I_BIO = 225;
inline constexpr int ASN1_R_NOT_ENOUGH_DATA = 128;

extern ERR_STRING_DATA PEM_function_texts[];
extern ERR_STRING_DATA PEM_reason_texts[];
extern ERR_STRING_DATA PEM_asn1_stream_function_texts[];
extern ERR_STRING_DATA PEM_asn1_stream_reason_texts[];
