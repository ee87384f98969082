// Error codes of the RSA (4), DH (5) and DSA (10) libraries and of the TLS layer's key wrappers,
// and the text tables that start-up installs.
#pragma once

#include "common/err/err.h"

// RSA functions.
inline constexpr int RSA_F_RSA_DUP = 100;
// The numbers are written out instead of counted, so the gap after 100 stays and adding a constant
// doesn't shift the others.
inline constexpr int RSA_F_RSA_GENERATE_KEY = 105;
inline constexpr int RSA_F_RSA_MEMORY_LOCK = 106;
// RSA_new_meth queues this code with ERR_R_NOT_SUPPORTED for a null method and with
// ERR_R_MALLOC_FAILURE when the key can't be built.
inline constexpr int RSA_F_RSA_NEW_METH = 107;
inline constexpr int RSA_F_RSA_PADDING_ADD_NONE = 108;
inline constexpr int RSA_F_RSA_PADDING_ADD_PKCS1_TYPE_1 = 109;
inline constexpr int RSA_F_RSA_PADDING_ADD_PKCS1_TYPE_2 = 110;
inline constexpr int RSA_F_RSA_PADDING_ADD_SSLV23 = 111;
inline constexpr int RSA_F_RSA_PADDING_CHECK_NONE = 112;
inline constexpr int RSA_F_RSA_PADDING_CHECK_PKCS1_TYPE_1 = 113;
inline constexpr int RSA_F_RSA_PADDING_CHECK_PKCS1_TYPE_2 = 114;
inline constexpr int RSA_F_RSA_PADDING_CHECK_SSLV23 = 115;
// Numbers 116 to 119, 121 and 122 have no constant here and no row in RSA_function_texts.
inline constexpr int RSA_F_RSA_SIGN_PKCS1 = 120;
inline constexpr int RSA_F_RSA_VERIFY_PKCS1 = 123;
inline constexpr int RSA_F_RSA_PRINT = 124;
inline constexpr int RSA_F_RSA_PRINT_FP = 125;
inline constexpr int RSA_F_RSA_SIGN = 126;
inline constexpr int RSA_F_RSA_VERIFY = 127;
inline constexpr int RSA_F_RSA_SIGN_ASN1_OCTET_STRING = 128;
inline constexpr int RSA_F_RSA_VERIFY_ASN1_OCTET_STRING = 129;

// RSA reasons.
inline constexpr int RSA_R_BAD_E_VALUE = 100;
// Reasons count from 100 independently of the functions: 105 is both RSA_F_RSA_GENERATE_KEY and
// RSA_R_BLOCK_TYPE_IS_NOT_01, told apart only by which field of the packed code holds it.
inline constexpr int RSA_R_BAD_FIXED_HEADER_DECRYPT = 101;
inline constexpr int RSA_R_BAD_PAD_BYTE_COUNT = 102;
inline constexpr int RSA_R_BAD_SIGNATURE = 103;
inline constexpr int RSA_R_BAD_ZERO_BYTE = 104;
inline constexpr int RSA_R_BLOCK_TYPE_IS_NOT_01 = 105;
inline constexpr int RSA_R_BLOCK_TYPE_IS_NOT_02 = 106;
inline constexpr int RSA_R_DATA_GREATER_THAN_MOD_LEN = 107;
inline constexpr int RSA_R_DATA_TOO_LARGE = 108;
inline constexpr int RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE = 109;
inline constexpr int RSA_R_DATA_TOO_SMALL = 110;
inline constexpr int RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY = 111;
inline constexpr int RSA_R_INITIALISATION_FAILURE = 112;
inline constexpr int RSA_R_NULL_BEFORE_BLOCK_MISSING = 113;
inline constexpr int RSA_R_PADDING_CHECK_FAILED = 114;
inline constexpr int RSA_R_SSLV3_ROLLBACK_ATTACK = 115;
inline constexpr int RSA_R_UNKNOWN_PADDING_TYPE = 116;
inline constexpr int RSA_R_WRONG_SIGNATURE_LENGTH = 117;
inline constexpr int RSA_R_ALGORITHM_MISMATCH = 118;
// Listed ahead of 119, so take the next free number from the values and not from the last line.
inline constexpr int RSA_R_UNKNOWN_ALGORITHM_TYPE = 120;
inline constexpr int RSA_R_UNKNOWN_MD_OID = 119;

// DH functions and reasons.
inline constexpr int DH_F_DH_COMPUTE_KEY = 102;
// Function numbers need to be unique only within one library; 105 to 110 are used by RSA, DH and
// DSA alike.
inline constexpr int DH_F_DH_GENERATE_KEY = 103;
inline constexpr int DH_F_DH_GENERATE_PARAMETERS = 104;
inline constexpr int DH_F_DH_NEW = 105;
inline constexpr int DH_F_DH_FREE = 106;
inline constexpr int DH_F_DH_SIZE = 107;
// Lacks the second DH of its neighbours, and its text is likewise just "PARAMS_DUP"; the DSA
// counterpart has the prefix in both places.
inline constexpr int DH_F_PARAMS_DUP = 108;
inline constexpr int DH_F_DHPARAMS_PRINT = 109;
inline constexpr int DH_F_DHPARAMS_PRINT_FP = 110;
// Shares the value 100 with RSA_R_BAD_E_VALUE and DSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE, so a reason
// means something only together with its library.
inline constexpr int DH_R_NO_PRIVATE_VALUE = 100;

// DSA functions and reasons.
inline constexpr int DSA_F_DSA_IS_PRIME = 102;
inline constexpr int DSA_F_DSA_FREE = 103;
inline constexpr int DSA_F_DSA_NEW = 104;
inline constexpr int DSA_F_DSA_SIGN = 105;
inline constexpr int DSA_F_DSA_SIGN_SETUP = 106;
inline constexpr int DSA_F_DSA_SIZE = 107;
inline constexpr int DSA_F_DSA_VERIFY = 108;
inline constexpr int DSA_F_DSA_PARAMS_DUP = 109;
inline constexpr int DSA_F_DSAPARAMS_PRINT = 110;
inline constexpr int DSA_F_DSAPARAMS_PRINT_FP = 111;
inline constexpr int DSA_F_DSA_PRINT = 112;
inline constexpr int DSA_F_DSA_PRINT_FP = 113;
// Not the same value as the RSA reason with the same ending, which is 109.
inline constexpr int DSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE = 100;

// Function codes of the TLS layer's key wrappers (library 20); the protocol library's function
// table names them.
inline constexpr int SSL_F_SSL_RSA_NEW = 300;
// These wrapper codes have no row in the tables declared below, which cover only RSA, DH and DSA.
inline constexpr int SSL_F_SSL_RSA_SET_METH_DATA = 301;
inline constexpr int SSL_F_SSL_DH_NEW = 302;
inline constexpr int SSL_F_SSL_DH_SET_METH_DATA = 303;
inline constexpr int SSL_F_SSL_DSA_NEW = 304;
inline constexpr int SSL_F_SSL_DSA_SET_METH_DATA = 305;

// Only a redeclaration: pubkey_errors.cpp fills whole rows with no include but this header, so the
// full definition has to come in through err.h.
struct ERR_STRING_DATA;
// The array bound isn't visible to includers, so sizeof can't give the row count; a reader walks
// the rows until the null text.
extern ERR_STRING_DATA RSA_function_texts[];
extern ERR_STRING_DATA RSA_reason_texts[];
extern ERR_STRING_DATA DH_function_texts[];
extern ERR_STRING_DATA DH_reason_texts[];
extern ERR_STRING_DATA DSA_function_texts[];
extern ERR_STRING_DATA DSA_reason_texts[];
