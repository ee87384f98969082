/*
 * Maps a numeric algorithm identifier to its short and long names by scanning a constant table,
 * whose numbers match the nid fields of the cipher descriptors.
 */
#include "common/evp/algorithm_names.h"

namespace {

// The numbers have gaps, so a row's position is not its identifier: 7 is the fifth row and 6 has
// none.
constexpr EVP_ALGORITHM_NAMES kNames[] = {
    {0, "UNDEF", "undefined"},
    {3, "MD2", "md2"},
    {4, "MD5", "md5"},
    {5, "RC4", "rc4"},
    {7, "RSA-MD2", "md2WithRSAEncryption"},
    {8, "RSA-MD5", "md5WithRSAEncryption"},
    {29, "DES-ECB", "des-ecb"},
    {30, "DES-CFB", "des-cfb"},
    {31, "DES-CBC", "des-cbc"},
    {32, "DES-EDE", "des-ede"},
    {33, "DES-EDE3", "des-ede3"},
    {37, "RC2-CBC", "rc2-cbc"},
    {38, "RC2-ECB", "rc2-ecb"},
    {39, "RC2-CFB", "rc2-cfb"},
    {40, "RC2-OFB", "rc2-ofb"},
    {43, "DES-EDE-CBC", "des-ede-cbc"},
    {44, "DES-EDE3-CBC", "des-ede3-cbc"},
    {45, "DES-OFB", "des-ofb"},
    {60, "DES-EDE-CFB", "des-ede-cfb"},
    {61, "DES-EDE3-CFB", "des-ede3-cfb"},
    {62, "DES-EDE-OFB", "des-ede-ofb"},
    {63, "DES-EDE3-OFB", "des-ede3-ofb"},
    {64, "SHA1", "sha1"},
    {65, "RSA-SHA1", "sha1WithRSAEncryption"},
    {80, "DESX-CBC", "desx-cbc"},
    {97, "RC4-40", "rc4-40"},
    {98, "RC2-40-CBC", "rc2-40-cbc"},
    {113, "DSA-SHA1", "dsaWithSHA1"},
    {116, "DSA", "dsaEncryption"},
    {141, "AES128-ECB", "aes128-ecb"},
    {142, "AES128-CBC", "aes128-cbc"},
    {143, "AES128-OFB", "aes128-ofb"},
    {144, "AES128-CFB", "aes128-cfb"},
    {145, "AES192-ECB", "aes192-ecb"},
    {146, "AES192-CBC", "aes192-cbc"},
    {147, "AES192-OFB", "aes192-ofb"},
    {148, "AES192-CFB", "aes192-cfb"},
    {149, "AES256-ECB", "aes256-ecb"},
    {150, "AES256-CBC", "aes256-cbc"},
    {151, "AES256-OFB", "aes256-ofb"},
    {152, "AES256-CFB", "aes256-cfb"},
};

}  // namespace

// Returns a pointer into the static table, which the caller must not free. Identifier 0 yields the
// "UNDEF" row rather than null, while an unlisted one such as 6 yields null, so callers must test
// for both.
const EVP_ALGORITHM_NAMES* EVP_algorithm_names(int nid) {
    for (const EVP_ALGORITHM_NAMES& row : kNames)
        if (row.nid == nid) return &row;
    return nullptr;
}
