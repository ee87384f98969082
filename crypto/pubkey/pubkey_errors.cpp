// Error texts of the RSA, DH and DSA libraries.
#include "crypto/pubkey/pubkey_errors.h"

// Maps numeric error codes to readable text, as one table of functions and one of reasons for each
// of the three libraries. Function rows hold the number packed by ERR_PACK with library and reason
// left at 0, while reason rows hold the plain number. No row carries its library, so whoever
// installs a table has to know which library it belongs to: function 105 is RSA_generate_key,
// DH_new or DSA_sign depending on the table. Each table ends with a row of 0 and a null text, and
// new rows must go before it.
ERR_STRING_DATA RSA_function_texts[] = {
    {ERR_PACK(0, RSA_F_RSA_DUP, 0), "RSA_dup"},
    {ERR_PACK(0, RSA_F_RSA_GENERATE_KEY, 0), "RSA_generate_key"},
    {ERR_PACK(0, RSA_F_RSA_MEMORY_LOCK, 0), "RSA_memory_lock"},
    {ERR_PACK(0, RSA_F_RSA_NEW_METH, 0), "RSA_new_meth"},
    {ERR_PACK(0, RSA_F_RSA_PADDING_ADD_NONE, 0), "RSA_padding_add_none"},
    {ERR_PACK(0, RSA_F_RSA_PADDING_ADD_PKCS1_TYPE_1, 0), "RSA_padding_add_PKCS1_type_1"},
    {ERR_PACK(0, RSA_F_RSA_PADDING_ADD_PKCS1_TYPE_2, 0), "RSA_padding_add_PKCS1_type_2"},
    {ERR_PACK(0, RSA_F_RSA_PADDING_ADD_SSLV23, 0), "RSA_padding_add_SSLv23"},
    {ERR_PACK(0, RSA_F_RSA_PADDING_CHECK_NONE, 0), "RSA_padding_check_none"},
    {ERR_PACK(0, RSA_F_RSA_PADDING_CHECK_PKCS1_TYPE_1, 0), "RSA_padding_check_PKCS1_type_1"},
    {ERR_PACK(0, RSA_F_RSA_PADDING_CHECK_PKCS1_TYPE_2, 0), "RSA_padding_check_PKCS1_type_2"},
    {ERR_PACK(0, RSA_F_RSA_PADDING_CHECK_SSLV23, 0), "RSA_padding_check_SSLv23"},
    {ERR_PACK(0, RSA_F_RSA_SIGN_PKCS1, 0), "RSA_sign_pkcs1"},
    {ERR_PACK(0, RSA_F_RSA_VERIFY_PKCS1, 0), "RSA_verify_pkcs1"},
    {ERR_PACK(0, RSA_F_RSA_PRINT, 0), "RSA_print"},
    {ERR_PACK(0, RSA_F_RSA_PRINT_FP, 0), "RSA_print_fp"},
    {ERR_PACK(0, RSA_F_RSA_SIGN, 0), "RSA_sign"},
    {ERR_PACK(0, RSA_F_RSA_VERIFY, 0), "RSA_verify"},
    {ERR_PACK(0, RSA_F_RSA_SIGN_ASN1_OCTET_STRING, 0), "RSA_sign_ASN1_OCTET_STRING"},
    {ERR_PACK(0, RSA_F_RSA_VERIFY_ASN1_OCTET_STRING, 0), "RSA_verify_ASN1_OCTET_STRING"},
    {0, nullptr},
};

// Reasons are stored unpacked, so the first row's code is simply 100. The general ERR_R_ reasons
// that RSA_new_meth queues have no row here; only the RSA_R_ numbers do.
ERR_STRING_DATA RSA_reason_texts[] = {
    {RSA_R_BAD_E_VALUE, "bad e value"},
    {RSA_R_BAD_FIXED_HEADER_DECRYPT, "bad fixed header decrypt"},
    {RSA_R_BAD_PAD_BYTE_COUNT, "bad pad byte count"},
    {RSA_R_BAD_SIGNATURE, "bad signature"},
    {RSA_R_BAD_ZERO_BYTE, "bad zero byte"},
    {RSA_R_BLOCK_TYPE_IS_NOT_01, "block type is not 01"},
    {RSA_R_BLOCK_TYPE_IS_NOT_02, "block type is not 02"},
    {RSA_R_DATA_GREATER_THAN_MOD_LEN, "data greater than mod len"},
    {RSA_R_DATA_TOO_LARGE, "data too large"},
    {RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE, "data too large for key size"},
    {RSA_R_DATA_TOO_SMALL, "data too small"},
    {RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY, "digest too big for rsa key"},
    {RSA_R_INITIALISATION_FAILURE, "initialisation failure"},
    {RSA_R_NULL_BEFORE_BLOCK_MISSING, "null before block missing"},
    {RSA_R_PADDING_CHECK_FAILED, "padding check failed"},
    {RSA_R_SSLV3_ROLLBACK_ATTACK, "sslv3 rollback attack"},
    {RSA_R_UNKNOWN_PADDING_TYPE, "unknown padding type"},
    {RSA_R_WRONG_SIGNATURE_LENGTH, "wrong signature length"},
    {RSA_R_ALGORITHM_MISMATCH, "algorithm mismatch"},
    {RSA_R_UNKNOWN_MD_OID, "the asn1 object identifier is not known for this md"},
    {RSA_R_UNKNOWN_ALGORITHM_TYPE, "unknown algorithm type"},
    {0, nullptr},
};

// The numbers 102 to 110 overlap those of the DSA table below with other meanings, for example 103
// is DH_generate_key here and DSA_free there.
ERR_STRING_DATA DH_function_texts[] = {
    {ERR_PACK(0, DH_F_DH_COMPUTE_KEY, 0), "DH_compute_key"},
    {ERR_PACK(0, DH_F_DH_GENERATE_KEY, 0), "DH_generate_key"},
    {ERR_PACK(0, DH_F_DH_GENERATE_PARAMETERS, 0), "DH_generate_parameters"},
    {ERR_PACK(0, DH_F_DH_NEW, 0), "DH_new"},
    {ERR_PACK(0, DH_F_DH_FREE, 0), "DH_free"},
    {ERR_PACK(0, DH_F_DH_SIZE, 0), "DH_size"},
    {ERR_PACK(0, DH_F_PARAMS_DUP, 0), "PARAMS_DUP"},
    {ERR_PACK(0, DH_F_DHPARAMS_PRINT, 0), "DHparams_print"},
    {ERR_PACK(0, DH_F_DHPARAMS_PRINT_FP, 0), "DHparams_print_fp"},
    {0, nullptr},
};

// The only DH reason has the number 100, which means "bad e value" for RSA, so this text is right
// only when looked up under DH.
ERR_STRING_DATA DH_reason_texts[] = {
    {DH_R_NO_PRIVATE_VALUE, "no private value"},
    {0, nullptr},
};

// Rows follow the numbers 102 to 113 without a gap. A function code added to the header needs its
// own row here, as nothing ties the two lists together at build time.
ERR_STRING_DATA DSA_function_texts[] = {
    {ERR_PACK(0, DSA_F_DSA_IS_PRIME, 0), "DSA_is_prime"},
    {ERR_PACK(0, DSA_F_DSA_FREE, 0), "DSA_free"},
    {ERR_PACK(0, DSA_F_DSA_NEW, 0), "DSA_new"},
    {ERR_PACK(0, DSA_F_DSA_SIGN, 0), "DSA_sign"},
    {ERR_PACK(0, DSA_F_DSA_SIGN_SETUP, 0), "DSA_sign_setup"},
    {ERR_PACK(0, DSA_F_DSA_SIZE, 0), "DSA_size"},
    {ERR_PACK(0, DSA_F_DSA_VERIFY, 0), "DSA_verify"},
    {ERR_PACK(0, DSA_F_DSA_PARAMS_DUP, 0), "DSA_PARAMS_DUP"},
    {ERR_PACK(0, DSA_F_DSAPARAMS_PRINT, 0), "DSAparams_print"},
    {ERR_PACK(0, DSA_F_DSAPARAMS_PRINT_FP, 0), "DSAparams_print_fp"},
    {ERR_PACK(0, DSA_F_DSA_PRINT, 0), "DSA_print"},
    {ERR_PACK(0, DSA_F_DSA_PRINT_FP, 0), "DSA_print_fp"},
    {0, nullptr},
};

// The text equals that of an RSA reason, but the number is 100 here and 109 there, so the two
// constants can't stand in for each other.
ERR_STRING_DATA DSA_reason_texts[] = {
    {DSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE, "data too large for key size"},
    {0, nullptr},
};
