// The object identifier table: 198 built-in rows (identifiers 0-197), each an ASN1_OBJECT with short
// name, long name and DER body, and the look-ups between identifiers, names and bodies. The
// identifier is the toolkit's common currency for key, digest and cipher types.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/asn1/asn1.h"

inline constexpr int OBJ_NUM_IDS = 198;

// Identifiers the toolkit names in code.
enum OBJ_ID : int {
    OBJ_ID_UNDEF = 0,
    OBJ_ID_MD2 = 3,
    OBJ_ID_MD5 = 4,
    OBJ_ID_RC4 = 5,
    OBJ_ID_RSA_ENCRYPTION = 6,
    OBJ_ID_MD2_WITH_RSA = 7,
    OBJ_ID_MD5_WITH_RSA = 8,
    OBJ_ID_COMMON_NAME = 13,
    OBJ_ID_COUNTRY_NAME = 14,
    OBJ_ID_LOCALITY_NAME = 15,
    OBJ_ID_STATE_OR_PROVINCE_NAME = 16,
    OBJ_ID_ORGANIZATION_NAME = 17,
    OBJ_ID_ORGANIZATIONAL_UNIT_NAME = 18,
    OBJ_ID_RSA = 19,
    OBJ_ID_DH_KEY_AGREEMENT = 28,
    OBJ_ID_DES_CBC = 31,
    OBJ_ID_RC2_CBC = 37,
    OBJ_ID_SHA = 41,
    OBJ_ID_SHA_WITH_RSA = 42,
    OBJ_ID_DES_EDE3_CBC = 44,
    OBJ_ID_EMAIL_ADDRESS = 48,
    OBJ_ID_SHA1 = 64,
    OBJ_ID_SHA1_WITH_RSA = 65,
    OBJ_ID_DSA_WITH_SHA = 66,
    OBJ_ID_DSA_OLD = 67,
    OBJ_ID_DSA_WITH_SHA1_OLD = 70,
    OBJ_ID_BASIC_CONSTRAINTS = 87,
    OBJ_ID_DSA_WITH_SHA1 = 113,
    OBJ_ID_SHA1_WITH_RSA_OIW = 115,
    OBJ_ID_DSA = 116,
    OBJ_ID_AES128_CBC = 142,
    OBJ_ID_AES256_CBC = 150,
};

// The row of an identifier (never freed by callers), its short and long name. Row 0 always answers;
// an empty row answers null and queues "unknown nid"; an identifier outside 0-197 answers null quietly.
ASN1_OBJECT* OBJ_NID2OBJ(int id);
const char* OBJ_NID2SN(int id);
const char* OBJ_NID2LN(int id);

// The identifier of an object: its own when set, else the row with the same body; 0 when none.
int OBJ_obj2nid(const ASN1_OBJECT* object);
// Orders objects by body length, then body bytes: <0, 0 or >0.
int OBJ_compare(const ASN1_OBJECT* a, const ASN1_OBJECT* b);
// The object as text into a buffer of size bytes: its long name (or short name) when the table knows
// it, else the dotted form. The text is truncated to the buffer and always zero-terminated; the result
// is the length of the whole text. A body that does not decode (a subidentifier past 64 bits, a
// truncated last one) gives an empty text, 0 and a queued error.
int OBJ_object_text(char* buffer, int size, const ASN1_OBJECT* object);

// The digest registered under the short name of an identifier's row (so a signature algorithm's row
// finds its digest), or null; by object: through OBJ_obj2nid.
struct EVP_MD;
const EVP_MD* OBJ_digest_by_nid(int id);
const EVP_MD* OBJ_digest_by_object(const ASN1_OBJECT* object);

// Binary search over a sorted array: compare(key, element) < 0 when the key sorts before the element.
using OBJ_COMPARE_FN = int (*)(const void* key, const void* element);
const void* OBJ_binary_search(const void* key, const void* array, int count, size_t element_size,
                              OBJ_COMPARE_FN compare);

// The sorted index: the identifiers of the rows that have a body, ordered as OBJ_compare orders them.
int OBJ_index_count();
int OBJ_index_at(int position);

// Function codes and reasons of the OBJ library ("object identifier routines").
enum OBJ_FUNCTION : int {
    OBJ_F_OBJ_NID2LN = 100,
    OBJ_F_OBJ_NID2OBJ = 101,
    OBJ_F_OBJ_NID2SN = 102,
    OBJ_F_OBJ_OBJECT_TEXT = 103,
};
enum OBJ_REASON : int {
    OBJ_R_UNKNOWN_NID = 101,
    OBJ_R_BAD_OBJECT_IDENTIFIER = 102,
};

struct ERR_STRING_DATA;
extern ERR_STRING_DATA OBJ_function_texts[];
extern ERR_STRING_DATA OBJ_reason_texts[];
