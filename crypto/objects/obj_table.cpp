// The built-in object table and its sorted index, both computed at compile time from the rows below
// (identifier, short name, long name, dotted object identifier; an empty identifier means no body).
#include <algorithm>
#include <array>

#include "crypto/objects/obj_table.h"

namespace {

// Builds the object table during compilation: dotted identifiers become DER bodies, bodies become
// rows indexed by identifier, and the rows that have a body are listed in a sorted index of
// one-byte row numbers. The constants depend on each other in that order, so kBodies must precede
// kRows, and kRows must precede kIndex. Rows point into the shared body bytes and the source
// strings, and nothing is allocated or written at run time. The accessors at the end hand out rows
// and index entries without checking their arguments. New entries belong in the source list, and
// the counts asserted below it must follow.
struct RowSource {
    int id;
    const char* short_name;
    const char* long_name;
    const char* dotted;
};

// Rows 127-136, 138, 165, 190 and 191 are empty.
constexpr RowSource kRowSources[] = {
    {0, "UNDEF", "undefined", "0.0"},
    {1, "ardenz", "ardenz", "1.2.840.113549"},
    {2, "pkcs", "pkcs", "1.2.840.113549.1"},
    {3, "MD2", "md2", "1.2.840.113549.2.2"},
    {4, "MD5", "md5", "1.2.840.113549.2.5"},
    {5, "RC4", "rc4", "1.2.840.113549.3.4"},
    {6, "rsaEncryption", "rsaEncryption", "1.2.840.113549.1.1.1"},
    {7, "RSA-MD2", "md2WithRSAEncryption", "1.2.840.113549.1.1.2"},
    {8, "RSA-MD5", "md5WithRSAEncryption", "1.2.840.113549.1.1.4"},
    {9, "pbeWithMD2AndDES-CBC", "pbeWithMD2AndDES-CBC", "1.2.840.113549.1.5.1"},
    {10, "pbeWithMD5AndDES-CBC", "pbeWithMD5AndDES-CBC", "1.2.840.113549.1.5.3"},
    {11, "X500", "directory services (X.500)", "2.5"},
    {12, "X509", "X509", "2.5.4"},
    {13, "CN", "commonName", "2.5.4.3"},
    {14, "C", "countryName", "2.5.4.6"},
    {15, "L", "localityName", "2.5.4.7"},
    {16, "ST", "stateOrProvinceName", "2.5.4.8"},
    {17, "O", "organizationName", "2.5.4.10"},
    {18, "OU", "organizationalUnitName", "2.5.4.11"},
    {19, "RSA", "rsa", "2.5.8.1.1"},
    {20, "pkcs7", "pkcs7", "1.2.840.113549.1.7"},
    {21, "pkcs7-data", "pkcs7-data", "1.2.840.113549.1.7.1"},
    {22, "pkcs7-signedData", "pkcs7-signedData", "1.2.840.113549.1.7.2"},
    {23, "pkcs7-envelopedData", "pkcs7-envelopedData", "1.2.840.113549.1.7.3"},
    {24, "pkcs7-signedAndEnvelopedData", "pkcs7-signedAndEnvelopedData", "1.2.840.113549.1.7.4"},
    {25, "pkcs7-digestData", "pkcs7-digestData", "1.2.840.113549.1.7.5"},
    {26, "pkcs7-encryptedData", "pkcs7-encryptedData", "1.2.840.113549.1.7.6"},
    {27, "pkcs3", "pkcs3", "1.2.840.113549.1.3"},
    {28, "dhKeyAgreement", "dhKeyAgreement", "1.2.840.113549.1.3.1"},
    {29, "DES-ECB", "des-ecb", "1.3.14.3.2.6"},
    {30, "DES-CFB", "des-cfb", "1.3.14.3.2.9"},
    {31, "DES-CBC", "des-cbc", "1.3.14.3.2.7"},
    {32, "DES-EDE", "des-ede", "1.3.14.3.2.17"},
    {33, "DES-EDE3", "des-ede3", ""},
    {34, "IDEA-CBC", "idea-cbc", "1.3.6.1.4.1.188.7.1.1.2"},
    {35, "IDEA-CFB", "idea-cfb", ""},
    {36, "IDEA-ECB", "idea-ecb", ""},
    {37, "RC2-CBC", "rc2-cbc", "1.2.840.113549.3.2"},
    {38, "RC2-ECB", "rc2-ecb", ""},
    {39, "RC2-CFB", "rc2-cfb", ""},
    {40, "RC2-OFB", "rc2-ofb", ""},
    {41, "SHA", "sha", "1.3.14.3.2.18"},
    {42, "RSA-SHA", "shaWithRSAEncryption", "1.3.14.3.2.15"},
    {43, "DES-EDE-CBC", "des-ede-cbc", ""},
    {44, "DES-EDE3-CBC", "des-ede3-cbc", "1.2.840.113549.3.7"},
    {45, "DES-OFB", "des-ofb", "1.3.14.3.2.8"},
    {46, "IDEA-OFB", "idea-ofb", ""},
    {47, "pkcs9", "pkcs9", "1.2.840.113549.1.9"},
    {48, "EMAIL", "emailAddress", "1.2.840.113549.1.9.1"},
    {49, "unstructuredName", "unstructuredName", "1.2.840.113549.1.9.2"},
    {50, "contentType", "contentType", "1.2.840.113549.1.9.3"},
    {51, "messageDigest", "messageDigest", "1.2.840.113549.1.9.4"},
    {52, "signingTime", "signingTime", "1.2.840.113549.1.9.5"},
    {53, "countersignature", "countersignature", "1.2.840.113549.1.9.6"},
    {54, "challengePassword", "challengePassword", "1.2.840.113549.1.9.7"},
    {55, "unstructuredAddress", "unstructuredAddress", "1.2.840.113549.1.9.8"},
    {56, "extendedCertificateAttributes", "extendedCertificateAttributes", "1.2.840.113549.1.9.9"},
    {57, "Netscape", "Netscape Communications Corp.", "2.16.840.1.113730"},
    {58, "nsCertExt", "Netscape Certificate Extension", "2.16.840.1.113730.1"},
    {59, "nsDataType", "Netscape Data Type", "2.16.840.1.113730.2"},
    {60, "DES-EDE-CFB", "des-ede-cfb", ""},
    {61, "DES-EDE3-CFB", "des-ede3-cfb", ""},
    {62, "DES-EDE-OFB", "des-ede-ofb", ""},
    {63, "DES-EDE3-OFB", "des-ede3-ofb", ""},
    {64, "SHA1", "sha1", "1.3.14.3.2.26"},
    {65, "RSA-SHA1", "sha1WithRSAEncryption", "1.2.840.113549.1.1.5"},
    {66, "DSA-SHA", "dsaWithSHA", "1.3.14.3.2.13"},
    {67, "DSA-old", "dsaEncryption-old", "1.3.14.3.2.12"},
    {68, "pbeWithSHA1AndRC2-CBC", "pbeWithSHA1AndRC2-CBC", "1.2.840.113549.1.5.11"},
    {69, "pbeWithSHA1AndRC4", "pbeWithSHA1AndRC4", "1.2.840.113549.1.12.1.1"},
    {70, "DSA-SHA1-old", "dsaWithSHA1-old", "1.3.14.3.2.27"},
    {71, "nsCertType", "Netscape Cert Type", "2.16.840.1.113730.1.1"},
    {72, "nsBaseUrl", "Netscape Base Url", "2.16.840.1.113730.1.2"},
    {73, "nsRevocationUrl", "Netscape Revocation Url", "2.16.840.1.113730.1.3"},
    {74, "nsCaRevocationUrl", "Netscape CA Revocation Url", "2.16.840.1.113730.1.4"},
    {75, "nsRenewalUrl", "Netscape Renewal Url", "2.16.840.1.113730.1.7"},
    {76, "nsCaPolicyUrl", "Netscape CA Policy Url", "2.16.840.1.113730.1.8"},
    {77, "nsSslServerName", "Netscape SSL Server Name", "2.16.840.1.113730.1.12"},
    {78, "nsComment", "Netscape Comment", "2.16.840.1.113730.1.13"},
    {79, "nsCertSequence", "Netscape Certificate Sequence", "2.16.840.1.113730.2.5"},
    {80, "DESX-CBC", "desx-cbc", "1.2.840.113549.3.6"},
    {81, "id-ce", "id-ce", "2.5.29"},
    {82, "subjectKeyIdentifier", "X509v3 Subject Key Identifier", "2.5.29.14"},
    {83, "keyUsage", "X509v3 Key Usage", "2.5.29.15"},
    {84, "privateKeyUsagePeriod", "X509v3 Private Key Usage Period", "2.5.29.16"},
    {85, "subjectAltName", "X509v3 Subject Alternative Name", "2.5.29.17"},
    {86, "issuerAltName", "X509v3 Issuer Alternative Name", "2.5.29.18"},
    {87, "basicConstraints", "X509v3 Basic Constraints", "2.5.29.19"},
    {88, "crlNumber", "X509v3 CRL Number", "2.5.29.20"},
    {89, "certificatePolicies", "X509v3 Certificate Policies", "2.5.29.32"},
    {90, "authorityKeyIdentifier", "X509v3 Authority Key Identifier", "2.5.29.35"},
    {91, "BF-CBC", "bf-cbc", "1.3.6.1.4.1.3029.1.2"},
    {92, "BF-ECB", "bf-ecb", ""},
    {93, "BF-CFB", "bf-cfb", ""},
    {94, "BF-OFB", "bf-ofb", ""},
    {95, "MDC2", "mdc2", "2.5.8.3.101"},
    {96, "RSA-MDC2", "mdc2withRSA", "2.5.8.3.100"},
    {97, "RC4-40", "rc4-40", ""},
    {98, "RC2-40-CBC", "rc2-40-cbc", ""},
    {99, "G", "givenName", "2.5.4.42"},
    {100, "SN", "surname", "2.5.4.4"},
    {101, "I", "initials", "2.5.4.43"},
    {102, "X500UID", "uniqueIdentifier", "2.5.4.45"},
    {103, "crlDistributionPoints", "X509v3 CRL Distribution Points", "2.5.29.31"},
    {104, "RSA-NP-MD5", "md5WithRSA", "1.3.14.3.2.3"},
    {105, "SERIAL", "serialNumber", "2.5.4.5"},
    {106, "T", "title", "2.5.4.12"},
    {107, "D", "description", "2.5.4.13"},
    {108, "CAST5-CBC", "cast5-cbc", "1.2.840.113533.7.66.10"},
    {109, "CAST5-ECB", "cast5-ecb", ""},
    {110, "CAST5-CFB", "cast5-cfb", ""},
    {111, "CAST5-OFB", "cast5-ofb", ""},
    {112, "pbeWithMD5AndCast5CBC", "pbeWithMD5AndCast5CBC", "1.2.840.113533.7.66.12"},
    {113, "DSA-SHA1", "dsaWithSHA1", "1.2.840.10040.4.3"},
    {114, "MD5-SHA1", "md5-sha1", ""},
    {115, "RSA-SHA1-2", "sha1WithRSA", "1.3.14.3.2.29"},
    {116, "DSA", "dsaEncryption", "1.2.840.10040.4.1"},
    {117, "RIPEMD160", "ripemd160", "1.3.36.3.2.1"},
    {118, "RC5-CBC-NO-PAD", "rc5-cbc-no-pad", "1.2.840.113549.3.8"},
    {119, "RSA-RIPEMD160", "ripemd160WithRSA", "1.3.36.3.3.1.2"},
    {120, "RC5-CBC", "rc5-cbc", "1.2.840.113549.3.9"},
    {121, "RC5-ECB", "rc5-ecb", ""},
    {122, "RC5-CFB", "rc5-cfb", ""},
    {123, "RC5-OFB", "rc5-ofb", ""},
    {124, "RLE", "run length compression", "1.1.1.1.666"},
    {125, "ZLIB", "zlib compression", "1.1.1.1.666"},
    {126, "extendedKeyUsage", "X509v3 Extended Key Usage", "2.5.29.37"},
    {137, "msSGC", "Microsoft Server Gated Crypto", "1.3.6.1.4.1.311.10.3.3"},
    {139, "nsSGC", "Netscape Server Gated Crypto", "2.16.840.1.113730.4.1"},
    {140, "nistAlgorithms1", "nistAlgorithms1", "2.16.840.1.101.3.4.1"},
    {141, "AES128-ECB", "aes128-ecb", "2.16.840.1.101.3.4.1.1"},
    {142, "AES128-CBC", "aes128-cbc", "2.16.840.1.101.3.4.1.2"},
    {143, "AES128-OFB", "aes128-ofb", "2.16.840.1.101.3.4.1.3"},
    {144, "AES128-CFB", "aes128-cfb", "2.16.840.1.101.3.4.1.4"},
    {145, "AES192-ECB", "aes192-ecb", "2.16.840.1.101.3.4.1.21"},
    {146, "AES192-CBC", "aes192-cbc", "2.16.840.1.101.3.4.1.22"},
    {147, "AES192-OFB", "aes192-ofb", "2.16.840.1.101.3.4.1.23"},
    {148, "AES192-CFB", "aes192-cfb", "2.16.840.1.101.3.4.1.24"},
    {149, "AES256-ECB", "aes256-ecb", "2.16.840.1.101.3.4.1.41"},
    {150, "AES256-CBC", "aes256-cbc", "2.16.840.1.101.3.4.1.42"},
    {151, "AES256-OFB", "aes256-ofb", "2.16.840.1.101.3.4.1.43"},
    {152, "AES256-CFB", "aes256-cfb", "2.16.840.1.101.3.4.1.44"},
    {153, "idMGF", "mgf1", "1.2.840.113549.1.1.8"},
    {154, "idpSPEC", "pSpecified", "1.2.840.113549.1.1.9"},
    {155, "OAEP", "rsaesOaep", "1.2.840.113549.1.1.7"},
    {156, "DES-40-CBC", "des-40-cbc", ""},
    {157, "DES-40-CFB", "des-40-cfb", ""},
    {158, "RC6-ECB", "rc6-ecb", ""},
    {159, "RC6-CBC", "rc6-cbc", ""},
    {160, "RC6-OFB", "rc6-ofb", ""},
    {161, "RC6-CFB", "rc6-cfb", ""},
    {162, "SHA256", "sha256", "2.16.840.1.101.3.4.2.1"},
    {163, "SHA384", "sha384", "2.16.840.1.101.3.4.2.2"},
    {164, "SHA512", "sha512", "2.16.840.1.101.3.4.2.3"},
    {166, "STREET", "streetAddress", "2.5.4.9"},
    {167, "GQ", "generationQualifier", "2.5.4.44"},
    {168, "DNQ", "dnQualifier", "2.5.4.46"},
    {169, "UID", "userId", "0.9.2342.19200300.100.1.1"},
    {170, "DC", "domainComponent", "0.9.2342.19200300.100.1.25"},
    {171, "reasonCode", "X509v3 CRL Reason Code", "2.5.29.21"},
    {172, "instructionCode", "Hold Instruction Code", "2.5.29.23"},
    {173, "invalidityDate", "Invalidity Date", "2.5.29.24"},
    {174, "deltaCRLIndicator", "X509v3 Delta CRL Indicator", "2.5.29.27"},
    {175, "issuingDistributionPoint", "X509v3 Issuing Distribution Point", "2.5.29.28"},
    {176, "certificateIssuer", "X509v3 Certificate Issuer", "2.5.29.29"},
    {177, "nameConstraints", "X509v3 Name Constraints", "2.5.29.30"},
    {178, "ecc", "ecPublicKey", "1.2.840.10045.2.1"},
    {179, "ECDSA-with-SHA1", "ecdsa-with-SHA1", "1.2.840.10045.4.1"},
    {180, "id_kp", "id-kp", "1.3.6.1.5.5.7.3"},
    {181, "serverAuth", "TLS Web Server Authentication", "1.3.6.1.5.5.7.3.1"},
    {182, "clientAuth", "TLS Web Client Authentication", "1.3.6.1.5.5.7.3.2"},
    {183, "codeSigning", "Code Signing", "1.3.6.1.5.5.7.3.3"},
    {184, "emailProtection", "E-mail Protection", "1.3.6.1.5.5.7.3.4"},
    {185, "ipsecEndSystem", "IPSec End System", "1.3.6.1.5.5.7.3.5"},
    {186, "ipsecTunnel", "IPSec Tunnel", "1.3.6.1.5.5.7.3.6"},
    {187, "ipsecUser", "IPSec User", "1.3.6.1.5.5.7.3.7"},
    {188, "timeStamping", "Time Stamping", "1.3.6.1.5.5.7.3.8"},
    {189, "oscpSigning", "OCSP Signing", "1.3.6.1.5.5.7.3.9"},
    {192, "SXNetID", "Strong Extranet ID", "1.3.101.1.4.1"},
    {193, "ecdsaWithSHA_1", "ecdsaWithSHA-1", "1.2.840.10045.4.1"},
    {194, "sigECDSAec163a01", "sigECDSAec163a01", "1.3.132"},
    {195, "sigECDSAec239a01", "sigECDSAec239a01", "1.3.132"},
    {196, "sigECDSAec163b01", "sigECDSAec163b01", "1.3.132"},
    {197, "gostR3411WithGost", "GOST R 34.11-94 with GOST R 34.10-94", "1.2.643.2.2.4"},
};

// Appends the DER content of a dotted identifier to out (when given) and returns its size: the first
// two arcs make one subidentifier (40 x first + second), each in base-128 digits, most significant
// first, bit 7 set on all but the last.
constexpr size_t encode_dotted(const char* dotted, uint8_t* out) {
    // Room for 32 arcs. The table is evaluated at compile time, so a longer identifier would write
    // past the array and stop the build instead of corrupting memory.
    uint64_t arcs[32] = {};
    size_t count = 0;
    // Each pass reads one number and the dot after it. A character that is neither digit nor dot
    // would never be passed, so arcs would fill up and the build would fail.
    for (const char* p = dotted; *p;) {
        uint64_t v = 0;
        while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint64_t>(*p++ - '0');
        arcs[count++] = v;
        if (*p == '.') ++p;
    }
    size_t size = 0;
    // Starts at the second arc because the first is folded into it. No arcs, or a single one,
    // yields size 0, which the rest of the code reads as "no body".
    for (size_t i = count ? 1 : 0; i < count; ++i) {
        // 1.2 becomes 42 (2A), 2.5 becomes 85 (55) and 2.16 becomes 96 (60).
        const uint64_t value = i == 1 ? arcs[0] * 40 + arcs[1] : arcs[i];
        // Counts the base-128 digits, at least one, so that an arc of 0 still takes a byte. For
        // 840, 840 >> 7 is 6, which makes two digits.
        int digits = 1;
        for (uint64_t v = value >> 7; v; v >>= 7) ++digits;
        for (int d = digits - 1; d >= 0; --d) {
            // The shift picks digit d, and every digit but the last (d = 0) gets bit 7. 840 is 6 x
            // 128 + 72, written 86 48; 113549 is written 86 F7 0D.
            if (out) out[size] = static_cast<uint8_t>((value >> (7 * d) & 0x7f) | (d ? 0x80 : 0));
            // Size grows even without an output buffer, so the measuring pass and the writing pass
            // agree.
            ++size;
        }
    }
    return size;
}

// A measuring pass over the rows with no output, because the size of the byte array has to be
// known before the bodies can be stored in it.
constexpr size_t total_body_size() {
    size_t total = 0;
    for (const RowSource& row : kRowSources) total += encode_dotted(row.dotted, nullptr);
    return total;
}

// All bodies lie back to back in bytes, in the order of the source rows, while offset and length
// are indexed by identifier. Identifiers without a row keep length 0, the same as rows without a
// body.
struct Bodies {
    std::array<uint8_t, total_body_size()> bytes{};
    std::array<size_t, OBJ_NUM_IDS> offset{};
    std::array<int32_t, OBJ_NUM_IDS> length{};
};

// Encodes each row right after the previous one. Row 0 takes 1 byte at offset 0, row 1
// (1.2.840.113549) takes 6 at offset 1, and row 2 takes 7 at offset 7, so row 3 starts at 14.
constexpr Bodies build_bodies() {
    Bodies b;
    size_t at = 0;
    for (const RowSource& row : kRowSources) {
        // Identifiers must be below OBJ_NUM_IDS, or the build stops, and each must be used once: a
        // repeated one would replace the earlier offset and length and be listed twice in the
        // index.
        b.offset[row.id] = at;
        b.length[row.id] = static_cast<int32_t>(encode_dotted(row.dotted, b.bytes.data() + at));
        at += static_cast<size_t>(b.length[row.id]);
    }
    return b;
}

// Needs static storage, since the rows keep pointers into its bytes and a compile-time constant
// cannot point at a local object.
constexpr Bodies kBodies = build_bodies();

// Places each row at its own identifier, whatever the order of the source list, so that a look-up
// is a plain array access.
constexpr std::array<ASN1_OBJECT, OBJ_NUM_IDS> build_rows() {
    // Zero-filled first: identifiers without a source row keep nid 0 and null names, which is how
    // defined_row recognises an empty row.
    std::array<ASN1_OBJECT, OBJ_NUM_IDS> rows{};
    for (const RowSource& row : kRowSources) {
        const int32_t length = kBodies.length[row.id];
        // The final 0 is the flags field. With no ownership flag set, ASN1_OBJECT_release frees
        // nothing of a row, so a row can stand wherever a decoded object is expected. A row
        // without a body gets a null data pointer, not one into its neighbour's bytes.
        rows[row.id] = ASN1_OBJECT{row.short_name, row.long_name, row.id, length,
                                   length ? kBodies.bytes.data() + kBodies.offset[row.id] : nullptr, 0};
    }
    return rows;
}

constexpr std::array<ASN1_OBJECT, OBJ_NUM_IDS> kRows = build_rows();

// Gives the index its exact length. It uses the same "size is not 0" test as build_index, so the
// index is filled completely and no leftover zero entry stands for row 0.
constexpr size_t rows_with_body() {
    size_t n = 0;
    for (const RowSource& row : kRowSources) n += encode_dotted(row.dotted, nullptr) ? 1 : 0;
    return n;
}

// Among rows with equal bodies the index keeps this order: 124, 125; 193, 179; 196, 194, 195.
constexpr int tie_rank(int id) {
    // Some rows share one body: 124 and 125 are both 1.1.1.1.666, 179 and 193 are both
    // 1.2.840.10045.4.1, and 194 to 196 are all 1.3.132. The search stops at the first match it
    // probes, so their order influences which identifier a decoded object gets.
    switch (id) {
        case 125: case 179: case 194: return 1;
        case 195: return 2;
        // A new row that repeats an existing body needs a rank of its own; two equal bodies of
        // equal rank would have no defined order, as std::sort is not stable.
        default: return 0;
    }
}

// A compile-time counterpart of OBJ_compare, since std::memcmp cannot be used in a constant
// expression. Both must give the same order, length before content: 2.5.4 (55 04) comes before
// 1.2.840.113549 (2A 86 48 86 F7 0D) because it is shorter, although 55 is greater than 2A.
constexpr int compare_bodies(const ASN1_OBJECT& a, const ASN1_OBJECT& b) {
    if (a.length != b.length) return a.length - b.length;
    // Bytes are compared as unsigned values, as memcmp does, so 86 sorts after 2A.
    for (int32_t i = 0; i < a.length; ++i)
        if (a.data[i] != b.data[i]) return a.data[i] < b.data[i] ? -1 : 1;
    return 0;
}

// Collects the rows that have a body in source order, then sorts them for OBJ_binary_search. An
// entry is one byte, so identifiers have to stay at 255 or below; a larger one would be cut by the
// cast and name another row.
constexpr std::array<uint8_t, rows_with_body()> build_index() {
    std::array<uint8_t, rows_with_body()> index{};
    size_t n = 0;
    for (const RowSource& row : kRowSources)
        if (kBodies.length[row.id]) index[n++] = static_cast<uint8_t>(row.id);
    // The entries are row numbers, so the comparison goes through kRows to reach the bodies; only
    // the bytes of the index are moved.
    std::sort(index.begin(), index.end(), [](uint8_t a, uint8_t b) {
        const int c = compare_bodies(kRows[a], kRows[b]);
        // The body decides first, and the rank only separates equal bodies: 196, 194 and 195 have
        // ranks 0, 1 and 2 and end up in that order.
        return c != 0 ? c < 0 : tie_rank(a) < tie_rank(b);
    });
    return index;
}

constexpr std::array<uint8_t, rows_with_body()> kIndex = build_index();

// Adding or removing a row means updating this count, which makes an accidental change to the list
// fail the build.
static_assert(std::size(kRowSources) == 184, "184 rows are defined");
// The other 30 rows have names but no body, so they can be reached by identifier but not by
// searching for a body.
static_assert(rows_with_body() == 154, "154 rows have a body");

}  // namespace

// The id must lie from 0 to OBJ_NUM_IDS - 1. An empty row comes back as a zeroed object rather
// than null, so callers that need a defined row must check its nid, as defined_row does.
const ASN1_OBJECT* obj_table_row(int id) { return &kRows[static_cast<size_t>(id)]; }
int OBJ_index_count() { return static_cast<int>(kIndex.size()); }
// Takes a position in body order, from 0 to OBJ_index_count() - 1, and returns the identifier
// stored there, which can be passed to obj_table_row.
int OBJ_index_at(int position) { return kIndex[static_cast<size_t>(position)]; }
// Points at OBJ_index_count() entries of one byte each, hence the element size of 1 in
// OBJ_obj2nid. The array is static, so the pointer stays valid and must not be freed.
const uint8_t* obj_table_index() { return kIndex.data(); }
