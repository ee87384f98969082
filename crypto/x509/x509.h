// X.509 certificates (RFC 2459 syntax) in memory: the certificate and its parts with their DER
// decoders and encoders, names with their one-line text, ordering and hash, the public-key and
// DSA codecs, signature checks over a re-encoded structure, and the accessors through which the rest
// of the toolkit looks at a certificate.
//
// Decoders and encoders follow the conventions of crypto/asn1/asn1.h. A certificate does not keep the
// bytes it was decoded from: X509_ENCODE_DER re-encodes it from its fields, which reproduces DER input
// exactly (names keep their own encoding, an explicit critical = FALSE is written back).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/err/err.h"
#include "crypto/asn1/asn1.h"

struct BIO;
struct BUF_MEM;
struct DSA;
struct EVP_MD;
struct EVP_PKEY;
struct INFO_LIST;
struct PTR_STACK;
struct RSA;

// ---------------------------------------------------------------------------------------------
// Records

struct X509_ALGOR {
    ASN1_OBJECT* algorithm;  // a new one holds the table's row 0
    ASN1_TYPE* parameter;    // null when absent
};

struct X509_VAL {
    ASN1_STRING* not_before;  // type 23 (UTCTime) or 24 (GeneralizedTime)
    ASN1_STRING* not_after;
};

struct X509_NAME_ENTRY {
    ASN1_OBJECT* object;
    ASN1_STRING* value;  // a new entry holds an empty OCTET STRING
    int32_t set;         // index of the RDN SET that held the entry, from 0
    int32_t size;        // encoder scratch: the content size of the entry's SET, on its first entry
};

struct X509_NAME {
    PTR_STACK* entries;        // X509_NAME_ENTRY, in encoding order
    mutable int32_t modified;  // 1 when the cached encoding is stale (a new name starts so)
    BUF_MEM* encoding;         // the name's complete DER, header included
    void* meth_data;           // the certificate's method data (see X509_set_meth_data)
};

struct X509_PUBKEY {
    X509_ALGOR* algorithm;
    ASN1_STRING* key_bits;  // BIT STRING
    EVP_PKEY* key;          // decoded from the key bits on first use, owned
};

struct X509_EXTENSION;
// Drops an extension's decoded value; nothing in this system sets one.
using X509_EXTENSION_FREE_FN = void (*)(X509_EXTENSION* extension);

struct X509_EXTENSION {
    ASN1_OBJECT* object;
    int16_t critical;        // the BOOLEAN's octet, 0 when absent
    int16_t explicit_false;  // 1 when the encoding carried critical = FALSE
    ASN1_STRING* value;      // OCTET STRING
    const void* method;
    void* decoded;
    X509_EXTENSION_FREE_FN free_decoded;
};

// The to-be-signed body.
struct X509_CINF {
    ASN1_STRING* version;  // INTEGER, null when absent (version 1)
    ASN1_STRING* serial;
    X509_ALGOR* signature;
    X509_NAME* issuer;
    X509_VAL* validity;
    X509_NAME* subject;
    X509_PUBKEY* key;
    ASN1_STRING* issuer_uid;   // BIT STRING or null
    ASN1_STRING* subject_uid;  // BIT STRING or null
    PTR_STACK* extensions;     // X509_EXTENSION, or null
};

// A certificate; reference counted under lock id 3, created with one reference.
struct X509 {
    int32_t kept_length;   // when nonzero, X509_ENCODE_DER writes kept_bytes instead of the fields
    uint8_t* kept_bytes;
    INFO_LIST* extra;      // extra items, created and freed with the certificate
    void* meth_data;       // an opaque word of the TLS layer
    X509_CINF* body;
    X509_ALGOR* sig_alg;
    ASN1_STRING* signature;  // BIT STRING
    int32_t valid;           // reserved: verification results are never kept in the certificate
    int references;
    char* subject_text;      // the subject's one-line text, rebuilt by every decode
};

// ---------------------------------------------------------------------------------------------
// Certificates and their parts

X509* X509_NEW();
// Drops one reference: the remaining count while references remain, 0 once freed; null gives 0.
int X509_RELEASE(X509* x);
// Adds one reference; the new count.
int X509_reference_inc(X509* x);
// Stores the word in the certificate and in its issuer and subject names.
void X509_set_meth_data(X509* x, void* data);
void* X509_get_meth_data(const X509* x);
X509* D2I_X509(X509** slot, const uint8_t** cursor, int32_t length);
int32_t X509_ENCODE_DER(const X509* x, uint8_t** cursor);

X509_CINF* X509_CINF_NEW();
void X509_CINF_RELEASE(X509_CINF* body);
X509_CINF* D2I_X509_CINF(X509_CINF** slot, const uint8_t** cursor, int32_t length);
int32_t X509_CINF_ENCODE_DER(const X509_CINF* body, uint8_t** cursor);

X509_ALGOR* X509_ALGOR_NEW();
void X509_ALGOR_RELEASE(X509_ALGOR* algor);
X509_ALGOR* D2I_X509_ALGOR(X509_ALGOR** slot, const uint8_t** cursor, int32_t length);
int32_t X509_ALGOR_ENCODE_DER(const X509_ALGOR* algor, uint8_t** cursor);

X509_VAL* X509_VAL_NEW();
void X509_VAL_RELEASE(X509_VAL* validity);
X509_VAL* D2I_X509_VAL(X509_VAL** slot, const uint8_t** cursor, int32_t length);
int32_t X509_VAL_ENCODE_DER(const X509_VAL* validity, uint8_t** cursor);

X509_NAME* X509_NAME_NEW();
void X509_NAME_RELEASE(X509_NAME* name);
X509_NAME* D2I_X509_NAME(X509_NAME** slot, const uint8_t** cursor, int32_t length);
// The DER length of the name (re-encoded first when modified; -1 when that fails), copied to the
// cursor when one is given.
int32_t X509_NAME_ENCODE_DER(const X509_NAME* name, uint8_t** cursor);

X509_NAME_ENTRY* X509_NAME_ENTRY_NEW();
void X509_NAME_ENTRY_RELEASE(X509_NAME_ENTRY* entry);
X509_NAME_ENTRY* D2I_X509_NAME_ENTRY(X509_NAME_ENTRY** slot, const uint8_t** cursor, int32_t length);
int32_t X509_NAME_ENTRY_ENCODE_DER(const X509_NAME_ENTRY* entry, uint8_t** cursor);

X509_PUBKEY* X509_PUBKEY_NEW();
void X509_PUBKEY_RELEASE(X509_PUBKEY* key_info);
X509_PUBKEY* D2I_X509_PUBKEY(X509_PUBKEY** slot, const uint8_t** cursor, int32_t length);
int32_t X509_PUBKEY_ENCODE_DER(const X509_PUBKEY* key_info, uint8_t** cursor);
// The cached key (no reference added), decoded on first use; null without key bits or when they do
// not decode.
EVP_PKEY* X509_PUBKEY_get(X509_PUBKEY* key_info);

X509_EXTENSION* X509_EXTENSION_NEW();
void X509_EXTENSION_RELEASE(X509_EXTENSION* extension);
X509_EXTENSION* D2I_X509_EXTENSION(X509_EXTENSION** slot, const uint8_t** cursor, int32_t length);
int32_t X509_EXTENSION_ENCODE_DER(const X509_EXTENSION* extension, uint8_t** cursor);

// The name as "/C=US/O=Acme": without a buffer a new one (the caller's, freed with MEM_free; null when
// memory runs out), else the caller's buffer limited to size - 1 characters (complete entries only).
// A null name gives the constant text "NO X509_NAME".
char* X509_NAME_oneline(const X509_NAME* name, char* buffer, int size);

// ---------------------------------------------------------------------------------------------
// Keys

// A key holder with an RSA or DSA public key decoded from DER, or null.
EVP_PKEY* D2I_PUBLICKEY(int type, EVP_PKEY** slot, const uint8_t** cursor, int32_t length);
// A key holder with an RSA or DSA private key decoded from DER, or null.
EVP_PKEY* D2I_PRIVATEKEY(int type, EVP_PKEY** slot, const uint8_t** cursor, int32_t length);
// RSAPublicKey { modulus, publicExponent } into an RSA key's items (16,16) and (16,17).
RSA* D2I_RSA_public(RSA** slot, const uint8_t** cursor, int32_t length);
DSA* D2I_DSAPUBLICKEY(DSA** slot, const uint8_t** cursor, int32_t length);
DSA* D2I_DSAPRIVATEKEY(DSA** slot, const uint8_t** cursor, int32_t length);
DSA* D2I_DSAPARAMS(DSA** slot, const uint8_t** cursor, int32_t length);
int32_t I2D_DSAPARAMS(const DSA* dsa, uint8_t** cursor);

// ---------------------------------------------------------------------------------------------
// Signatures and digests

// Checks a signature over the DER that encoder gives for data: 1 valid, 0 invalid, -1 error.
int ASN1_VERIFY(ASN1_I2D_FN encoder, const X509_ALGOR* algorithm, const ASN1_STRING* signature, const void* data,
                EVP_PKEY* key, void* meth_data);
// The digest of the DER that encoder gives for object: 1, or 0.
int ASN1_encode_digest(ASN1_I2D_FN encoder, const EVP_MD* digest, const void* object, uint8_t* out,
                       unsigned* out_length, void* meth_data);

// ---------------------------------------------------------------------------------------------
// Accessors (no reference is added; results live as long as the certificate)

ASN1_STRING* X509_get_signature(const X509* x);
X509_NAME* X509_get_subject(const X509* x);
X509_NAME* X509_get_issuer(const X509* x);
ASN1_STRING* X509_get_not_before(const X509* x);
ASN1_STRING* X509_get_not_after(const X509* x);
// The zero-terminated time texts as encoded (e.g. 030101120000Z), or null.
const char* X509_get_not_before_text(const X509* x);
const char* X509_get_not_after_text(const X509* x);
ASN1_STRING* X509_get_serial_number(const X509* x);
int X509_get_extension_count(const X509* x);
// The version INTEGER as an int: 0 when absent or not an INTEGER, -1 when longer than 4 octets, else
// its value (negative for a negative INTEGER); a v3 certificate gives 2.
int X509_version_number(const X509* x);
int X509_NAME_count_entries(const X509_NAME* name);
X509_NAME_ENTRY* X509_NAME_entry_at(const X509_NAME* name, int index);
// The key type of the signature algorithm: 116 for the DSA signature algorithms, 0 for the RSA ones.
int X509_signature_key_type(const X509* x);

// The certificate's public key (not a new reference), decoded on first use; or null.
EVP_PKEY* X509_get_public_key(X509* x);
// RSA: modulus bytes x 8; DSA: the bit count of p; otherwise 0.
int X509_get_key_bits(X509* x);
// The serial as upper-case hexadecimal text into buffer (at most size - 1 characters); null when no
// memory I/O object can be made (the buffer then holds an empty text).
char* X509_get_serial_text(const X509* x, char* buffer, int size);
// Writes the string's bytes as upper-case hexadecimal pairs ("00" when empty), with a backslash and a
// newline after every 35 bytes; the characters written, or -1.
int ASN1_STRING_print_hex(BIO* bio, const ASN1_STRING* string);
// 1 valid, 0 invalid, -1 error: the certificate's signature over its body, checked with key.
int X509_verify_signature(const X509* x, EVP_PKEY* key);

// 0 when equal, else a signed difference: entry counts, then from the last entry to the first the value
// lengths, value bytes and set numbers, then the objects.
int X509_NAME_compare(const X509_NAME* a, const X509_NAME* b);
int X509_compare_subjects(const X509* a, const X509* b);
// The first four bytes of the MD5 digest of the name's DER, little-endian; 0 when no digest can be made.
uint32_t X509_NAME_md5_hash(const X509_NAME* name);
X509_NAME* X509_NAME_clone(const X509_NAME* name);

// Looks an extension up by its object identifier's content octets (a zero-terminated string, e.g.
// "\x55\x1d\x13" for basicConstraints): 1 found (critical flag and value given back through the
// pointers that are not null), 0 not found (outputs untouched).
int X509_get_ext_by_text(const X509* x, const char* body, int* critical, const uint8_t** value,
                         int32_t* value_length);
// The index of the first extension after last_position whose object equals object; -1 when none.
int X509_EXT_find_by_object(const PTR_STACK* extensions, const ASN1_OBJECT* object, int last_position);
X509_EXTENSION* X509_EXT_at(const PTR_STACK* extensions, int index);
ASN1_STRING* X509_EXT_value(const X509_EXTENSION* extension);
int X509_EXT_critical(const X509_EXTENSION* extension);

// 1 when the private key belongs to the certificate's public key, else 0.
int X509_match_private_key(X509* x, EVP_PKEY* key);
// The digest of the certificate's DER: 1, or 0.
int X509_der_digest(const X509* x, const EVP_MD* digest, uint8_t* out, unsigned* out_length);

// 1 when the certificate encodes to exactly the stored DER (a whole-certificate comparison: names,
// dates, serial, key and signature all count), else 0. The stored bytes are compared as they are,
// length included: a stored file in another encoding of the same certificate, or with anything
// after it, does not match.
int X509_matches_der(const X509* x, const uint8_t* der, int32_t length);

// ---------------------------------------------------------------------------------------------
// Errors of the X509 library (11, "x509 certificate routines")

enum X509_FUNCTION : int {
    X509_F_ADD_CERT_DIR = 100,
    X509_F_BY_FILE_CTRL = 101,
    X509_F_DIR_CTRL = 102,
    X509_F_GET_CERT_BY_SUBJECT = 103,
    X509_F_X509_LOAD_CERT_FILE = 104,
    X509_F_X509_LOAD_LOCATIONS = 105,
    X509_F_X509_NAME_ONELINE = 106,
    X509_F_X509_STORE_ADD_CERT = 107,
    X509_F_X509_STORE_CTX_NEW = 108,
    X509_F_X509_VERIFY_CERT = 109,
    X509_F_X509_CHAIN_FILL_KEY_PARAMETERS = 236,  // no name in the table
};

enum X509_REASON : int {
    X509_R_BAD_X509_FILETYPE = 154,
    X509_R_CERT_ALREADY_IN_HASH_TABLE = 155,
    X509_R_LOADING_CERT_DIR = 156,
    X509_R_LOADING_DEFAULTS = 157,
    X509_R_LOCATION_IS_NOT_SPECIFIED = 158,
    X509_R_NO_CERT_SET_FOR_US_TO_VERIFY = 159,
    X509_R_SHOULD_RETRY = 160,
    X509_R_WRONG_LOOKUP_TYPE = 163,
    X509_R_UNABLE_TO_GET_CERTS_PUBLIC_KEY = 164,    // no text in the table
    X509_R_UNABLE_TO_FIND_PARAMETERS_IN_CHAIN = 165,  // no text in the table
};

extern ERR_STRING_DATA X509_function_texts[];
extern ERR_STRING_DATA X509_reason_texts[];
