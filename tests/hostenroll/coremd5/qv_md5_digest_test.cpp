// QVMd5Digest: RFC 1321 vectors, pycryptodome on random data, the bounds of its length and the
// codes of a failing crypto core.
#include "hostenroll/coremd5/qv_md5_digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cryptocore/core/cc_mem.h"
#include "hostenroll/digest/md5.h"
#include "tests/hostenroll/support/hex.h"
#include "tests/hostenroll/support/run_program.h"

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

// Random data of every length to 300 and longer ones up to the bound, against pycryptodome's MD5.
TEST(QVMd5Digest, MatchesPycryptodome) {
    std::mt19937 rng(1127);
    std::vector<int32_t> lengths;
    for (int32_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (int i = 0; i < 16; ++i) lengths.push_back(int32_t(rng() % uint32_t(kQVMd5MaxLength + 1)));
    lengths.push_back(kQVMd5MaxLength);
    std::string requests;
    std::vector<std::string> digests;
    for (const int32_t n : lengths) {
        std::string data(size_t(n), '\0');
        for (char& c : data) c = char(rng());
        uint8_t digest[16] = {};
        ASSERT_EQ(QVMd5Digest(n, data.data(), digest), 0) << n;
        digests.push_back(testhex::hex(digest, 16));
        requests += testhex::hex(reinterpret_cast<const uint8_t*>(data.data()), data.size()) + "\n";
    }
    const auto r = testrun::run({"/usr/bin/python3", "-c",
                                 "import sys\n"
                                 "from Cryptodome.Hash import MD5\n"
                                 "for line in sys.stdin: print(MD5.new(bytes.fromhex(line.strip())).hexdigest())"},
                                requests);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const auto lines = r.lines();
    ASSERT_EQ(lines.size(), digests.size());
    for (size_t i = 0; i < digests.size(); ++i) EXPECT_EQ(digests[i], lines[i]) << lengths[i] << " bytes";
}

TEST(QVMd5Digest, LengthOutsideTheBoundsIsRefused) {
    uint8_t digest[16] = {};
    const std::string big(kQVMd5MaxLength + 1, 'x');
    EXPECT_EQ(QVMd5Digest(-1, "x", digest), 2);
    EXPECT_EQ(QVMd5Digest(kQVMd5MaxLength + 1, big.data(), digest), 2);
    EXPECT_EQ(QVMd5Digest(kQVMd5MaxLength, big.data(), digest), 0);
    EXPECT_EQ(QVMd5Digest(4, nullptr, digest), 2);
}

TEST(QVMd5Digest, EmptyInputWithoutABuffer) {
    uint8_t digest[16] = {};
    ASSERT_EQ(QVMd5Digest(0, nullptr, digest), 0);
    EXPECT_EQ(testhex::hex(digest, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

// The crypto core's object road gives the agent library's own MD5 bytes.
TEST(QVMd5Digest, SameBytesAsTheAgentLibraryMd5) {
    std::string data;
    for (int32_t length = 0; length < 300; length += 7) {
        data.resize(size_t(length));
        for (int32_t i = 0; i < length; ++i) data[size_t(i)] = char(i * 31 + length);
        uint8_t core[16] = {}, own[16] = {};
        ASSERT_EQ(QVMd5Digest(length, data.data(), core), 0);
        MD5Buffer(own, data.data(), data.size());
        EXPECT_EQ(testhex::hex(core, 16), testhex::hex(own, 16)) << length;
    }
}

// Each allocation of the crypto core failed in turn: 3 while the object cannot be made or given
// its info, 1 once the digest steps fail, never a digest reported that was not computed.
TEST(QVMd5Digest, FailingAllocationsGiveTheirCodes) {
    uint8_t digest[16] = {};
    cc_mem_fail_nth(1);
    EXPECT_EQ(QVMd5Digest(3, "abc", digest), 3);
    for (uint32_t n = 1;; ++n) {
        cc_mem_fail_nth(n);
        const int result = QVMd5Digest(3, "abc", digest);
        const uint32_t made = cc_mem_allocations_since_armed();
        if (made < n) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(testhex::hex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
            break;
        }
        EXPECT_TRUE(result == 1 || result == 3) << n << ": " << result;
        ASSERT_LT(n, 100u);
    }
    cc_mem_fail_nth(0);
}

}  // namespace
