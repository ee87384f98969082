// The random pool against a model built on nettle's SHA-1: O = SHA-1(X), then X = X + SHA-1(O)
// modulo 2^160, bytes handed out from the front of each O.
#include "hostenroll/digest/random_pool.h"
#include "platform/win32/machine.h"
#include "tests/platform/hostile_files.h"
#include "tests/platform/temp_root.h"

#include <gtest/gtest.h>
#include <nettle/sha1.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Block = std::array<uint8_t, 20>;

Block sha1(const Block& in) {
    sha1_ctx c;
    sha1_init(&c);
    sha1_update(&c, 20, in.data());
    Block out;
    sha1_digest(&c, 20, out.data());
    return out;
}

// a + b over five big-endian 32-bit words, modulo 2^160.
Block add(const Block& a, const Block& b) {
    Block out;
    uint64_t carry = 0;
    // Word 4 holds the lowest bytes, so the loop runs from the end towards the front. Two 32-bit
    // words and a carry fit easily in 64 bits, and the carry is 0 or 1. The carry out of word 0 is
    // dropped, which gives the modulo: FF..FF + 1 leaves 0 in each word and the last carry is
    // lost.
    for (int w = 4; w >= 0; --w) {
        uint64_t sum = carry;
        for (int k = 0; k < 4; ++k) sum += uint64_t(a[4 * w + k]) << (24 - 8 * k);
        for (int k = 0; k < 4; ++k) sum += uint64_t(b[4 * w + k]) << (24 - 8 * k);
        for (int k = 0; k < 4; ++k) out[4 * w + k] = uint8_t(sum >> (24 - 8 * k));
        carry = sum >> 32;
    }
    return out;
}

// The byte stream a pool seeded with `x` hands out.
std::vector<uint8_t> model_stream(Block x, size_t n) {
    std::vector<uint8_t> out;
    while (out.size() < n) {
        const Block o = sha1(x);
        out.insert(out.end(), o.begin(), o.end());
        // The state moves on as soon as its block is made, not when the block is used up. The
        // order matters, as the sum takes the hash of the block just handed out.
        x = add(x, sha1(o));
    }
    // Whole blocks are appended, so the surplus is cut off: 147 bytes need 8 blocks, or 160 bytes,
    // and lose 13.
    out.resize(n);
    return out;
}

Block pattern(uint8_t start) {
    Block b;
    // The values wrap modulo 256, and as 13 is odd the 20 bytes all differ, so a swapped or
    // skipped byte would show.
    for (int i = 0; i < 20; ++i) b[i] = uint8_t(start + 13 * i);
    return b;
}

TEST(RandomPool, SixteenFourOneComeFromTwoOutputBlocks) {
    const Block seed = pattern(1);
    RandomPool pool;
    ASSERT_EQ(RandomPoolSeed(&pool, seed.data(), 20), 0);
    uint8_t got[21];
    ASSERT_EQ(RandomPoolRead(&pool, got, 16), 0);
    ASSERT_EQ(RandomPoolRead(&pool, got + 16, 4), 0);
    // 16 + 4 use up the first block exactly. The next block is not made until a byte is asked for,
    // and that single byte then leaves 19.
    EXPECT_EQ(pool.bytes_left, 0);
    ASSERT_EQ(RandomPoolRead(&pool, got + 20, 1), 0);
    EXPECT_EQ(pool.bytes_left, 19);

    const Block o1 = sha1(seed);
    EXPECT_EQ(0, std::memcmp(got, o1.data(), 20));
    // The second block hashes the seed plus the hash of the first block, added modulo 2^160.
    const Block o2 = sha1(add(seed, sha1(o1)));
    EXPECT_EQ(got[20], o2[0]);
}

TEST(RandomPool, SeededPoolsRepeatTheModelStream) {
    const Block seed = pattern(77);
    RandomPool a, b;
    RandomPoolSeed(&a, seed.data(), 20);
    RandomPoolSeed(&b, seed.data(), 20);
    std::vector<uint8_t> from_a, from_b;
    // The counts add up to 147 and don't line up with the 20-byte blocks. The read of 33, for
    // example, starts at offset 28 and ends at 60, so it takes the rest of one block, a whole one
    // and the first byte of a third.
    for (int count : {1, 7, 20, 33, 3, 64, 19}) {
        std::vector<uint8_t> chunk(static_cast<size_t>(count));
        ASSERT_EQ(RandomPoolRead(&a, chunk.data(), count), 0);
        from_a.insert(from_a.end(), chunk.begin(), chunk.end());
        ASSERT_EQ(RandomPoolRead(&b, chunk.data(), count), 0);
        from_b.insert(from_b.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(from_a, from_b);
    EXPECT_EQ(from_a, model_stream(seed, from_a.size()));
}

TEST(RandomPool, PoolValueAdditionCarriesAcrossAllBytes) {
    Block ones;
    ones.fill(0xff);
    RandomPool pool;
    RandomPoolSeed(&pool, ones.data(), 20);
    uint8_t byte;
    // One byte is enough to make a block and so to update X, which can then be compared at once.
    RandomPoolRead(&pool, &byte, 1);
    // FF..FF + d is d - 1: every byte of the addition carries into the next.
    const Block expected = add(ones, sha1(sha1(ones)));
    EXPECT_EQ(0, std::memcmp(pool.X, expected.data(), 20));
    Block one{};
    one[19] = 1;
    EXPECT_EQ(add(ones, one), Block{});  // the model's own carry
}

TEST(RandomPool, ResultCodes) {
    RandomPool pool;
    const Block seed = pattern(3);
    uint8_t out[4];
    EXPECT_EQ(RandomPoolSeed(nullptr, seed.data(), 20), 27);
    EXPECT_EQ(RandomPoolSeed(&pool, seed.data(), 19), 27);
    // A null seed is refused only together with a length of 20; null with length 0 is the request
    // to gather a seed, used in the tests below.
    EXPECT_EQ(RandomPoolSeed(&pool, nullptr, 20), 27);
    ASSERT_EQ(RandomPoolSeed(&pool, seed.data(), 20), 0);
    EXPECT_EQ(RandomPoolRead(nullptr, out, 4), -2);
    EXPECT_EQ(RandomPoolRead(&pool, nullptr, 4), -3);
    EXPECT_EQ(RandomPoolRead(&pool, out, -5), -1);

    // A request for nothing changes nothing.
    RandomPoolRead(&pool, out, 3);
    RandomPool before = pool;
    EXPECT_EQ(RandomPoolRead(&pool, out, 0), -1);
    EXPECT_EQ(0, std::memcmp(&before, &pool, sizeof pool));
}

TEST(RandomPool, GatheredPoolsDiffer) {
    RandomPool a, b;
    ASSERT_EQ(RandomPoolSeed(&a, nullptr, 0), 0);
    ASSERT_EQ(RandomPoolSeed(&b, nullptr, 0), 0);
    // Gathering fills X but makes no output yet, so the first read starts with a new block.
    EXPECT_EQ(a.bytes_left, 0);
    EXPECT_NE(0, std::memcmp(a.X, b.X, 20));
}

TEST(RandomPool, GatheringReadsLargeInitialisationFilesWithinItsBuffer) {
    TempAgentRoot root;
    ASSERT_TRUE(win32::ensure_machine());
    for (const char* name : {"system.ini", "win.ini"}) {
        // The files have to be in place before RandomPoolSeed, which does the gathering. An
        // ofstream makes no folders, so the WINDOWS folder must exist by this point.
        std::ofstream out(root.path() + "/c/WINDOWS/" + name, std::ios::binary);
        out << std::string(5000, 'x');
    }
    RandomPool pool;
    ASSERT_EQ(RandomPoolSeed(&pool, nullptr, 0), 0);
    // 40 bytes are two full blocks, so the pool is also shown to go on past its first one.
    uint8_t out[40];
    EXPECT_EQ(RandomPoolRead(&pool, out, sizeof out), 0);
}

// A folder, FIFO, device or 1 GiB file as system.ini and win.ini: gathering goes on at once.
TEST(RandomPool, GatheringSkipsInitialisationFilesThatAreNoRegularFiles) {
    alarm(60);  // a read that waited on the FIFO or read /dev/zero without end never returns
    TempAgentRoot root;
    ASSERT_TRUE(win32::ensure_machine());
    for (const auto& k : hostile::kKinds) {
        SCOPED_TRACE(k.what);
        for (const char* name : {"system.ini", "win.ini"}) {
            const std::string host = root.path() + "/c/WINDOWS/" + name;
            // The entry left by the previous kind has to go before the next can be made under the
            // same name.
            hostile::remove(host);
            ASSERT_TRUE(hostile::make(k.kind, host));
        }
        RandomPool pool;
        ASSERT_EQ(RandomPoolSeed(&pool, nullptr, 0), 0);
    }
    // Cancels the pending alarm, whose signal would otherwise end the process during a later test.
    alarm(0);
}

TEST(RandomPool, ProcessPoolHandsOutFreshBytes) {
    EXPECT_EQ(RandomPoolInit(), 0);
    // Both buffers start as zeros, so a call that reported success without writing would leave
    // them equal and fail the comparison below.
    uint8_t first[16] = {}, second[16] = {};
    RandomPoolRequest request{{nullptr, 0}, {first, sizeof first}};
    EXPECT_EQ(RandomPoolGetBytes(&request), 0);
    request.output.data = second;
    EXPECT_EQ(RandomPoolGetBytes(&request), 0);
    EXPECT_NE(0, std::memcmp(first, second, 16));
    // RandomPoolRead answers a count of 0 with -1, yet the process-wide call returns 0, so its
    // result can't be used to detect an empty request.
    request.output.length = 0;  // the pool's own code for this is not passed on
    EXPECT_EQ(RandomPoolGetBytes(&request), 0);
}

}  // namespace
