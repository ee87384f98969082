// QVCertGetBuiltinCa hands out a fresh copy of exactly the file the build setting names, and
// certtool reads that file as a CA certificate.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hostenroll/certutil/cert_util.h"
#include "tests/hostenroll/support/run_program.h"

namespace {

// Opens the file in binary mode so that no byte is translated on the way in. A path that cannot be
// opened gives an empty vector instead of an error, which is why the test below refuses an empty
// result before comparing anything with it.
std::vector<uint8_t> setting_file() {
    std::ifstream in(testrun::env("QVCERT_BUILTIN_CA"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(QVCertGetBuiltinCa, CopiesTheSettingsCertificate) {
    const std::vector<uint8_t> expected = setting_file();
    ASSERT_FALSE(expected.empty());
    uint8_t* first = nullptr;
    uint8_t* second = nullptr;
    int32_t first_length = 0, second_length = 0;
    ASSERT_EQ(QVCertGetBuiltinCa(&first, &first_length), 0);
    ASSERT_EQ(QVCertGetBuiltinCa(&second, &second_length), 0);
    // Both buffers are still held here, so equal pointers would mean the two calls share storage.
    EXPECT_NE(first, second);
    ASSERT_EQ(size_t(first_length), expected.size());
    EXPECT_EQ(std::vector<uint8_t>(first, first + first_length), expected);
    first[0] ^= 1;  // the caller's own copy
    // The flipped bit in the first buffer must not show in the second.
    EXPECT_EQ(std::vector<uint8_t>(second, second + second_length), expected);
    QVCertFree(first);
    QVCertFree(second);
    QVCertFree(nullptr);
}

TEST(QVCertGetBuiltinCa, CerttoolReadsACaCertificate) {
    const auto r = testrun::run({"/usr/bin/certtool", "--certificate-info", "--inder", "--infile",
                                 testrun::env("QVCERT_BUILTIN_CA")},
                                "");
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Certificate Authority (CA): TRUE"), std::string::npos) << r.out;
}

// The certificate utilities read the default authority's certificate and check its self-signature.
TEST(QVCertGetBuiltinCa, DefaultAuthorityReadsAndVerifiesItself) {
    uint8_t* ca = nullptr;
    int32_t length = 0;
    ASSERT_EQ(QVCertGetBuiltinCa(&ca, &length), 0);
    // The same buffer serves as CA and as certificate, so success means its signature verifies
    // under the key it carries.
    EXPECT_EQ(QVCertVerifyWithCaCert(length, ca, length, ca), 0);
    char name[128] = {};
    int32_t name_length = sizeof name;
    // The expected name belongs to the test certificate, so a build that names another file skips
    // the name check but still gets the signature check.
    if (testrun::env("QVCERT_BUILTIN_CA").ends_with("/hostenroll/certutil/test_ca.der")) {
        ASSERT_EQ(QVCertGetSubjectName(length, ca, &name_length, reinterpret_cast<uint8_t*>(name)), 0);
        EXPECT_STREQ(name, "Agent Test Authority");
    }
    QVCertFree(ca);
}

}  // namespace
