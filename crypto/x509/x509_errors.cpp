// Error texts of the X509 library ("x509 certificate routines"), installed at start-up.
#include "crypto/x509/x509.h"

// Pairs the numeric codes of the certificate library with readable names in two static tables, one
// for functions and one for reasons. The macro puts a function code into the packed form that
// serves as its key, with the other two fields zero, while reasons are listed by their bare code.
// Both tables close with a zero code and a null text.
#define X509_FUNCTION_TEXT(code, name) {ERR_PACK(0, code, 0), name}

ERR_STRING_DATA X509_function_texts[] = {
    X509_FUNCTION_TEXT(X509_F_ADD_CERT_DIR, "ADD_CERT_DIR"),
    X509_FUNCTION_TEXT(X509_F_BY_FILE_CTRL, "BY_FILE_CTRL"),
    X509_FUNCTION_TEXT(X509_F_DIR_CTRL, "DIR_CTRL"),
    X509_FUNCTION_TEXT(X509_F_GET_CERT_BY_SUBJECT, "GET_CERT_BY_SUBJECT"),
    X509_FUNCTION_TEXT(X509_F_X509_LOAD_CERT_FILE, "X509_LOAD_CERT_FILE"),
    X509_FUNCTION_TEXT(X509_F_X509_LOAD_LOCATIONS, "X509_LOAD_LOCATIONS"),
    X509_FUNCTION_TEXT(X509_F_X509_NAME_ONELINE, "X509_NAME_oneline"),
    X509_FUNCTION_TEXT(X509_F_X509_STORE_ADD_CERT, "X509_STORE_ADD_CERT"),
    X509_FUNCTION_TEXT(X509_F_X509_STORE_CTX_NEW, "X509_STORE_CTX_NEW"),
    X509_FUNCTION_TEXT(X509_F_X509_VERIFY_CERT, "X509_verify_cert"),
    {0, nullptr},
};

// The closing row has to stay last, since the array carries no count of its own.
ERR_STRING_DATA X509_reason_texts[] = {
    {X509_R_BAD_X509_FILETYPE, "bad x509 filetype"},
    {X509_R_CERT_ALREADY_IN_HASH_TABLE, "cert already in hash table"},
    {X509_R_LOADING_CERT_DIR, "loading cert dir"},
    {X509_R_LOADING_DEFAULTS, "loading defaults"},
    {X509_R_LOCATION_IS_NOT_SPECIFIED, "location is not specified"},
    {X509_R_NO_CERT_SET_FOR_US_TO_VERIFY, "no cert set for us to verify"},
    {X509_R_SHOULD_RETRY, "should retry"},
    {X509_R_WRONG_LOOKUP_TYPE, "wrong lookup type"},
    {0, nullptr},
};

#undef X509_FUNCTION_TEXT
