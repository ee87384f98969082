// The error texts that start-up installs, library by library. A library adds its texts by declaring
// its two tables in its own header and adding one line to ERR_library_texts below (the TLS protocol
// library to ERR_ssl_library_texts).
#include "common/err/err_libraries.h"

#include "common/bio/bio.h"
#include "common/bn/bn.h"
#include "common/buffer/buf_mem.h"
#include "common/evp/evp_errors.h"
#include "common/sio/sio.h"
#include "crypto/asn1/asn1.h"
#include "crypto/objects/objects.h"
#include "crypto/pubkey/pubkey_errors.h"
#include "crypto/pem/pem.h"
#include "crypto/sslcert/sslcert.h"
#include "crypto/x509/x509.h"
#include "ssl/ssl_err.h"

namespace {

ERR_STRING_DATA g_conf_functions[] = {
    {ERR_PACK(0, 100, 0), "CONF_load"},
    {ERR_PACK(0, 101, 0), "STR_COPY"},
    {0, nullptr},
};
ERR_STRING_DATA g_conf_reasons[] = {
    {100, "missing close square bracket"},
    {101, "missing equal sign"},
    {102, "no close brace"},
    {103, "unable to create new section"},
    {104, "variable has no value"},
    {0, nullptr},
};
ERR_STRING_DATA g_proxy_functions[] = {
    {ERR_PACK(0, 100, 0), "ADD_NOPROXY"},
    {ERR_PACK(0, 101, 0), "PROXY_ENTRY_new"},
    {ERR_PACK(0, 102, 0), "PROXY_ENTRY_set_server"},
    {0, nullptr},
};
ERR_STRING_DATA g_x509tc_functions[] = {
    {ERR_PACK(0, 100, 0), "X509TC_DUMMY"},
    {0, nullptr},
};

}  // namespace

// Start-up order of the toolkit's libraries (the shared tables come first, on their own): OBJ, PEM,
// X509, ASN1, configuration files, proxy, SSLCERT, BN, BUF, BIO, SIO, EVP, RSA, DH, DSA, X509TC.
const ERR_LIBRARY_TEXTS ERR_library_texts[] = {
    {ERR_LIB_OBJ, OBJ_function_texts, OBJ_reason_texts},
    {ERR_LIB_PEM, PEM_function_texts, PEM_reason_texts},
    {ERR_LIB_X509, X509_function_texts, X509_reason_texts},
    {ERR_LIB_ASN1, ASN1_function_texts, ASN1_reason_texts},
    {ERR_LIB_ASN1, PEM_asn1_stream_function_texts, PEM_asn1_stream_reason_texts},
    {ERR_LIB_CONF, g_conf_functions, g_conf_reasons},
    {ERR_LIB_PROXY, g_proxy_functions, nullptr},
    {ERR_LIB_SSLCERT, SSLCERT_function_texts, SSLCERT_reason_texts},
    {ERR_LIB_BN, BN_function_texts, BN_reason_texts},
    {ERR_LIB_BUF, BUF_function_texts, nullptr},
    {ERR_LIB_BIO, BIO_function_texts, BIO_reason_texts},  // under 32, the number its errors carry
    {ERR_LIB_SIO, SIO_function_texts, SIO_reason_texts},
    {ERR_LIB_EVP, EVP_function_texts, EVP_reason_texts},
    {ERR_LIB_RSA, RSA_function_texts, RSA_reason_texts},
    {ERR_LIB_DH, DH_function_texts, DH_reason_texts},
    {ERR_LIB_DSA, DSA_function_texts, DSA_reason_texts},
    {ERR_LIB_X509TC, g_x509tc_functions, nullptr},
    {0, nullptr, nullptr},
};

const ERR_LIBRARY_TEXTS ERR_ssl_library_texts[] = {
    {ERR_LIB_SSL, SSL_function_texts, SSL_reason_texts},
    {0, nullptr, nullptr},
};
