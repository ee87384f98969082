// QVCertErrorText: the 43 texts exactly as callers and their logs know them, and "Unknown error" for
// every other code.
#include <gtest/gtest.h>

#include <string>

#include "hostenroll/certutil/cert_util.h"

namespace {

// The texts are compared character by character, so wording, spelling and the full stop that some
// of them end in are all part of the expected result. Changing a text in the function means
// changing its row here as well.
TEST(QVCertErrorText, EveryCodeHasItsText) {
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {
        {0, "Success"},
        {1, "Internal Md5 error"},
        {2, "Bad MD5 Input length"},
        {3, "Md5 function out of memory"},
        {19401, "Bad buffer length"},
        {19402, "Internal random number error"},
        {19501, "Bad input key size"},
        {19502, "Invalid key data"},
        {19503, "RSA key function out of memory"},
        {19504, "Internal RSA key error"},
        {19505, "Invalid key type parameter"},
        {19506, "Allocate more memory for key data"},
        {19201, "Bad encryption type."},
        {19202, "Encryption function out of memory"},
        {19203, "An internal error occurred during encryption"},
        {19204, "An internal error occurred during decryption"},
        {19205, "Invalid DES block length"},
        {19206, "Invalid key length"},
        {19207, "The the decrypted cipher text did pass the integity check."},
        {19208, "Invalid DER format for RSA key"},
        {19209, "Invalid input length"},
        {19210, "Invalid max output length"},
        {19001, "certifificate function out of memory"},
        {19002, "Passed in key is of unexpected or incorrect format"},
        {19003, "Could not generate random number object"},
        {19004, "File not found"},
        {19005, "An input length is invalid"},
        {19006, "CA Public key in unrecognizable format"},
        {19007, "Verification failed on certificate"},
        {19008, "Signing key is bad"},
        {19009, "Key passed in to sign is bad"},
        {19010, "An internal error occured while generating a certificate"},
        {19011, "Unable to extract certificate fields from passed in certificate"},
        {19012, "Allocate more memory for certificate data"},
        {19013, "Unable to set name in certificate"},
        {19014, "Input certificate request has a bad format"},
        {19015, "Unable to set certificate fields into new certificate"},
        {19016, "An error occurred signing certificate"},
        {19017, "Bad input subject name"},
        {19018, "Bad input CA name"},
        {19019, "Vni Extension not found in certificate"},
        {19020, "Unable to set fields into new certificate request."},
        {19021, "An error occurred signing certificate request"},
    };
    // A row added or dropped without adjusting the 43 stops the build. The count does not notice a
    // code listed twice, so a new row still has to be checked against the codes already in the
    // table.
    static_assert(sizeof cases / sizeof cases[0] == 43);
    // A mismatch does not end the loop, so one run reports each wrong text together with its code.
    for (const auto& c : cases) EXPECT_STREQ(QVCertErrorText(c.code), c.text) << c.code;
}

// Codes next to the table's, the key-file codes without a text, and codes of other components.
TEST(QVCertErrorText, OtherCodesAreUnknown) {
    // Most values sit just outside a block of the table: 19000 and 19022 frame 19001 to 19021,
    // 19200 and 19211 frame 19201 to 19210, 19400 and 19403 frame 19401 and 19402, 19500 and 19507
    // frame 19501 to 19506. The two limits of int32_t show that the lookup copes with any distance
    // from the table.
    for (int32_t code : {-1, 4, 1000, 19000, 19022, 19200, 19211, 19301, 19303, 19304, 19400,
                         19403, 19500, 19507, 19999, 20001, INT32_MIN, INT32_MAX}) {
        // The fallback is a real string, never a null pointer, so callers can print the result
        // without testing it first.
        EXPECT_STREQ(QVCertErrorText(code), "Unknown error") << code;
    }
}

}  // namespace
