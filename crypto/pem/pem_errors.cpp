// Error texts of the PEM library ("PEM routines") and of the DER stream reader, installed at start-up.
#include "crypto/pem/pem.h"

// Tables pairing numeric error codes with readable texts, kept apart for functions and reasons.
// Function rows pack their code between two zero fields, while reason rows hold the bare code. A
// row with code 0 and a null text ends each table, so new rows belong before it.
#define PEM_FUNCTION_TEXT(code, name) {ERR_PACK(0, code, 0), name}

ERR_STRING_DATA PEM_function_texts[] = {
    PEM_FUNCTION_TEXT(PEM_F_DEF_CB, "DEF_CB"),
    PEM_FUNCTION_TEXT(PEM_F_LOAD_IV, "LOAD_IV"),
    PEM_FUNCTION_TEXT(PEM_F_PEM_ASN1_READ_BIO, "PEM_ASN1_READ_BIO"),
    PEM_FUNCTION_TEXT(PEM_F_PEM_DO_HEADER, "PEM_DO_HEADER"),
    PEM_FUNCTION_TEXT(PEM_F_PEM_GET_EVP_CIPHER_CTX, "PEM_GET_EVP_CIPHER_CTX"),
    PEM_FUNCTION_TEXT(PEM_F_PEM_READ_BIO, "PEM_READ_BIO"),
    {0, nullptr},
};

ERR_STRING_DATA PEM_reason_texts[] = {
    {PEM_R_BAD_BASE64_DECODE, "bad base64 decode"},
    {PEM_R_BAD_DECRYPT, "bad decrypt"},
    {PEM_R_BAD_END_LINE, "bad end line"},
    {PEM_R_BAD_IV_CHARS, "bad iv chars"},
    {PEM_R_BAD_PASSWORD_READ, "bad password read"},
    {PEM_R_NOT_DEK_INFO, "not dek info"},
    {PEM_R_NOT_ENCRYPTED, "not encrypted"},
    {PEM_R_NOT_PROC_TYPE, "not proc type"},
    {PEM_R_NO_START_LINE, "no start line"},
    {PEM_R_PROBLEMS_GETTING_PASSWORD, "problems getting password"},
    {PEM_R_SHORT_HEADER, "short header"},
    {PEM_R_UNSUPPORTED_ENCRYPTION, "unsupported encryption"},
    {PEM_R_BLOCK_TOO_LONG, "block too long"},
    {0, nullptr},
};

// Separate from the PEM tables because the stream reader reports under ERR_LIB_ASN1, where its
// function code 225 belongs.
ERR_STRING_DATA PEM_asn1_stream_function_texts[] = {
    PEM_FUNCTION_TEXT(ASN1_F_ASN1_D2I_BIO, "ASN1_d2i_bio"),
    {0, nullptr},
};

// Holds the one reason code that pem.h defines for the ASN1 library.
ERR_STRING_DATA PEM_asn1_stream_reason_texts[] = {
    {ASN1_R_NOT_ENOUGH_DATA, "not enough data"},
    {0, nullptr},
};

#undef PEM_FUNCTION_TEXT
