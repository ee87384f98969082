// QVMd5Digest: RFC 1321 vectors and the bounds of its length.
#include "hostenroll/coremd5/qv_md5_digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/hostenroll/support/hex.h"

namespace {

TEST(QVMd5Digest, Rfc1321Vectors) {
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        uint8_t digest[16] = {};
        ASSERT_EQ(QVMd5Digest(int32_t(std::strlen(c.text)), c.text, digest), 0);
        EXPECT_EQ(testhex::hex(digest, 16), c.digest) << c.text;
    }
}

TEST(QVMd5Digest, LengthOutsideTheBoundsIsRefused) {
    uint8_t digest[16] = {};
    const std::string big(kQVMd5MaxLength + 1, 'x');
    EXPECT_EQ(QVMd5Digest(-1, "x", digest), 2);
    EXPECT_EQ(QVMd5Digest(kQVMd5MaxLength + 1, big.data(), digest), 2);
    EXPECT_EQ(QVMd5Digest(kQVMd5MaxLength, big.data(), digest), 0);
    EXPECT_EQ(QVMd5Digest(4, nullptr, digest), 2);
}

}  // namespace
