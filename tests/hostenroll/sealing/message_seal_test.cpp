// The sealing object: round trips of every length, the frame's layout, refusal of every changed
// byte and of malformed lengths, room and buffer checks, and the plain framing.
#include "hostenroll/sealing/message_seal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/bytes.h"

namespace {

// A caller's buffer: `prefix` bytes before the data, the data, then `room` bytes.
struct Buffer {
    std::vector<uint8_t> bytes;
    SealBuffer b{};

    // Filling with 0xEE makes bytes that a call should not touch recognisable. With 25 data bytes,
    // room 33 and prefix 11, the capacity is 69 and the data starts at offset 11.
    Buffer(const std::vector<uint8_t>& data, size_t room, size_t prefix = 0)
        : bytes(prefix + data.size() + room, 0xEE) {
        std::copy(data.begin(), data.end(), bytes.begin() + std::ptrdiff_t(prefix));
        b = {bytes.data(), bytes.size(), bytes.data() + prefix, data.size()};
    }
    // A copy points into its own bytes, at the same place.
    Buffer(const Buffer& o)
        : bytes(o.bytes),
          b{bytes.data(), bytes.size(), bytes.data() + (o.b.data - o.b.start), o.b.data_length} {}
    // Returns what the view covers at this moment: the whole frame after a wrap, the message after
    // an unwrap.
    std::vector<uint8_t> data() const { return {b.data, b.data + b.data_length}; }
};

std::vector<uint8_t> text(const char* s) {
    return {s, s + std::strlen(s)};
}

// Steps by 13 modulo 256, so neighbouring bytes differ and a shifted or swapped result does not
// compare equal by chance. A length of 0 gives an empty message.
std::vector<uint8_t> message(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> m(n);
    for (size_t i = 0; i < n; ++i) m[i] = uint8_t(seed + i * 13);
    return m;
}

class Seal : public ::testing::Test {
protected:
    // Each test gets its own context with tag 0x5A and the 16-byte key; TearDown frees it, so
    // tests must not free context_ themselves.
    void SetUp() override { ASSERT_EQ(SealCreate(0x5A, &key_.b, &context_), SEAL_OK); }
    void TearDown() override { SealFree(context_); }
    Buffer key_{text("sealing-key-0123"), 0};
    SealContext* context_ = nullptr;
};

TEST_F(Seal, RoundTripOfEveryLengthInAnExactBuffer) {
    for (size_t n = 0; n <= 100; ++n) {
        const auto m = message(n);
        // The room is exactly what the frame adds, so a wrap that needed one byte more would fail
        // here.
        Buffer buf(m, SealedSize(n) - n);
        ASSERT_EQ(SealWrap(context_, &buf.b), SEAL_OK) << n;
        // Padding is 1 to 8 bytes and fills header and message up to whole blocks. For n = 5, 21 %
        // 8 is 5, so 3 bytes are added and the frame is 16 + 5 + 3 + 10 = 34 bytes.
        const size_t padding = 8 - (16 + n) % 8;
        ASSERT_EQ(buf.b.data_length, 16 + n + padding + 10) << n;
        // The frame opens with the tag, three zero bytes and a big-endian length that counts the
        // whole frame, header and MAC included.
        EXPECT_EQ(buf.bytes[0], 0x5A);
        EXPECT_EQ(buf.bytes[1] | buf.bytes[2] | buf.bytes[3], 0);
        EXPECT_EQ(base::load_be32(buf.bytes.data() + 4), uint32_t(buf.b.data_length));
        ASSERT_EQ(SealUnwrap(context_, &buf.b), SEAL_OK) << n;
        EXPECT_EQ(buf.data(), m) << n;
        // Unwrapping puts the message back where the frame began; the 16 bytes behind it must read
        // zero, not leftovers of the frame.
        for (size_t i = n; i < n + 16; ++i) EXPECT_EQ(buf.bytes[i], 0) << n;
    }
}

TEST_F(Seal, AMultipleOfEightGetsAWholeBlockOfPadding) {
    EXPECT_EQ(SealedSize(0), 16u + 8 + 10);
    // Lengths 16 and 17 both give 50 bytes: the first takes 8 bytes of padding, the second 7.
    EXPECT_EQ(SealedSize(16), 16u + 16 + 8 + 10);
    EXPECT_EQ(SealedSize(17), 16u + 17 + 7 + 10);
}

TEST_F(Seal, EveryChangedByteIsRefusedAndLeavesTheFrameAsItWas) {
    for (size_t n : {0, 5, 8, 37}) {
        Buffer sealed(message(n), SealedSize(n) - n);
        ASSERT_EQ(SealWrap(context_, &sealed.b), SEAL_OK);
        for (size_t at = 0; at < sealed.b.data_length; ++at) {
            // None of the masks is zero, so the byte really changes: its lowest bit, its highest
            // bit, or all eight.
            for (uint8_t flip : {0x01, 0x80, 0xFF}) {
                // Works on a fresh copy each time, since a successful unwrap would rewrite the
                // frame in place.
                Buffer changed = sealed;
                changed.bytes[at] ^= flip;
                const std::vector<uint8_t> before = changed.bytes;
                const int status = SealUnwrap(context_, &changed.b);
                // The tag is checked first, the length field before the MAC, the MAC before
                // anything is deciphered.
                const bool length_field = at >= 4 && at < 8;
                // Two statuses are accepted for the length field because a changed length can
                // still be well-formed. In a 34-byte frame, flipping the low bit of byte 7 gives
                // 35, more than the data holds, which is a bad length.
                EXPECT_TRUE(at == 0        ? status == SEAL_WRONG_TAG
                            : length_field ? status == SEAL_BAD_LENGTH || status == SEAL_BAD_MAC
                                           : status == SEAL_BAD_MAC)
                    << "length " << n << ", byte " << at << ": " << status;
                EXPECT_EQ(changed.bytes, before);
                EXPECT_EQ(changed.b.data_length, sealed.b.data_length);
            }
        }
    }
}

TEST_F(Seal, LengthsAreCheckedBeforeTheyAreUsed) {
    // A 20-byte message takes 4 bytes of padding, so the frame and total are 50. A field of 42
    // leaves 32 bytes before the MAC, which are whole blocks, so only the MAC check can refuse it;
    // 49 leaves 39, which are not.
    Buffer sealed(message(20), SealedSize(20) - 20);
    ASSERT_EQ(SealWrap(context_, &sealed.b), SEAL_OK);
    const uint32_t total = uint32_t(sealed.b.data_length);
    const struct {
        size_t data_length;
        uint32_t total_field;
        int status;
    } cases[] = {
        {total - 1, total, SEAL_BAD_LENGTH},  // the frame is cut short
        {7, total, SEAL_BAD_LENGTH},          // not even a header
        {0, total, SEAL_BAD_LENGTH},
        {total, total + 8, SEAL_BAD_LENGTH},  // longer than the data
        {total, 33, SEAL_BAD_LENGTH},         // below the smallest frame
        {total, 9, SEAL_BAD_LENGTH},
        {total, total - 1, SEAL_BAD_LENGTH},  // not whole blocks before the MAC
        {total, total - 8, SEAL_BAD_MAC},     // well-formed, but the MAC is elsewhere
        {total + 8, total, SEAL_OK},          // bytes after the frame are left alone
    };
    for (const auto& c : cases) {
        // The 8 spare bytes let the last case claim 58 bytes of data while staying inside the
        // capacity.
        Buffer buf(sealed.data(), 8);
        buf.b.data_length = c.data_length;
        base::store_be32(buf.bytes.data() + 4, c.total_field);
        if (c.status == SEAL_OK) base::store_be32(buf.bytes.data() + 4, total);
        EXPECT_EQ(SealUnwrap(context_, &buf.b), c.status) << c.data_length << " " << c.total_field;
    }
}

TEST_F(Seal, RoomBuffersAndKeys) {
    const auto m = message(30);
    // 30 bytes seal to 58, so 28 bytes of room are needed and 27 are given. The refusal must come
    // before anything is written, which the comparison with the saved bytes checks.
    Buffer short_room(m, SealedSize(30) - 30 - 1);
    const std::vector<uint8_t> before = short_room.bytes;
    EXPECT_EQ(SealWrap(context_, &short_room.b), SEAL_NO_ROOM);
    EXPECT_EQ(short_room.bytes, before);

    Buffer bad(m, 64);
    bad.b.data = bad.b.start - 1;
    EXPECT_EQ(SealWrap(context_, &bad.b), SEAL_BAD_BUFFER);
    // The data now begins inside the buffer, but one byte of offset plus the full capacity ends
    // one byte past it.
    bad.b.data = bad.b.start + 1;
    bad.b.data_length = bad.b.capacity;
    EXPECT_EQ(SealWrap(context_, &bad.b), SEAL_BAD_BUFFER);
    EXPECT_EQ(SealUnwrap(context_, &bad.b), SEAL_BAD_BUFFER);
    EXPECT_EQ(SealWrap(context_, nullptr), SEAL_BAD_BUFFER);
    EXPECT_EQ(SealWrap(nullptr, &short_room.b), SEAL_BAD_BUFFER);

    // Two seals of one message differ (a fresh IV each), and both open.
    Buffer first(m, 64), second(m, 64);
    ASSERT_EQ(SealWrap(context_, &first.b), SEAL_OK);
    ASSERT_EQ(SealWrap(context_, &second.b), SEAL_OK);
    EXPECT_NE(first.data(), second.data());

    // Only the first 16 key bytes count; another key or tag does not open the frame.
    SealContext *longer = nullptr, *other = nullptr, *other_tag = nullptr;
    // The longer key repeats the fixture's 16 bytes and adds a 17th. The other key differs in one
    // bit of byte 15, the last one that counts.
    Buffer longer_key(text("sealing-key-0123!"), 0), other_key(key_.data(), 0);
    other_key.bytes[15] ^= 1;
    ASSERT_EQ(SealCreate(0x5A, &longer_key.b, &longer), SEAL_OK);
    ASSERT_EQ(SealCreate(0x5A, &other_key.b, &other), SEAL_OK);
    ASSERT_EQ(SealCreate(0x15A, &key_.b, &other_tag), SEAL_OK);  // the tag's low byte is used
    Buffer copy = first;
    // A refused unwrap leaves the frame intact, so the same copy can be opened by the next
    // context.
    EXPECT_EQ(SealUnwrap(other, &copy.b), SEAL_BAD_MAC);
    EXPECT_EQ(SealUnwrap(longer, &copy.b), SEAL_OK);
    EXPECT_EQ(copy.data(), m);
    EXPECT_EQ(SealUnwrap(other_tag, &second.b), SEAL_OK);
    SealFree(longer);
    SealFree(other);
    SealFree(other_tag);
    EXPECT_EQ(SealCreate(1, nullptr, &other), SEAL_BAD_BUFFER);
}

TEST_F(Seal, TheFrameStartsAtTheDataPointer) {
    // Sealed with bytes before the data, opened from a buffer that starts with the frame.
    const auto m = message(25);
    // The room is counted from the data pointer, so the 11 bytes in front of it do not help to
    // hold the frame.
    Buffer with_prefix(m, SealedSize(25) - 25, 11);
    ASSERT_EQ(SealWrap(context_, &with_prefix.b), SEAL_OK);
    EXPECT_EQ(with_prefix.b.data_length, SealedSize(25));
    Buffer received(with_prefix.data(), 0);
    ASSERT_EQ(SealUnwrap(context_, &received.b), SEAL_OK);
    EXPECT_EQ(received.data(), m);
    ASSERT_EQ(SealUnwrap(context_, &with_prefix.b), SEAL_OK);
    EXPECT_EQ(with_prefix.data(), m);
    // Neither sealing nor opening may write in front of the data pointer.
    for (size_t i = 0; i < 11; ++i) EXPECT_EQ(with_prefix.bytes[i], 0xEE);
}

TEST(SealPlain, FrameAndUnframe) {
    SealPlainContext* plain = nullptr;
    // The plain framing works without a key, and of the tag 0x107 only the low byte 0x07 reaches
    // the frame.
    ASSERT_EQ(SealPlainCreate(0x107, nullptr, &plain), SEAL_OK);
    const auto m = message(12);
    // The plain frame is an 8-byte header and the message, with no padding or MAC: 12 + 8 = 20
    // bytes, so room 8 is just enough and room 7 below is not.
    Buffer buf(m, 8);
    ASSERT_EQ(SealPlainWrap(plain, &buf.b), SEAL_OK);
    EXPECT_EQ(buf.b.data_length, 20u);
    EXPECT_EQ(std::vector<uint8_t>(buf.bytes.begin(), buf.bytes.begin() + 8),
              (std::vector<uint8_t>{0x07, 0, 0, 0, 0, 0, 0, 20}));
    ASSERT_EQ(SealPlainUnwrap(plain, &buf.b), SEAL_OK);
    EXPECT_EQ(buf.data(), m);
    // The 8 bytes freed when the message moves back over the header are cleared.
    for (size_t i = 12; i < 20; ++i) EXPECT_EQ(buf.bytes[i], 0);

    Buffer no_room(m, 7);
    EXPECT_EQ(SealPlainWrap(plain, &no_room.b), SEAL_NO_ROOM);
    // A length of 7 is smaller than the header and 9 is more than the 8 bytes present. In the last
    // case 9 covers the header and 'x', so 'y' is left out.
    const struct {
        std::vector<uint8_t> frame;
        int status;
    } cases[] = {
        {{0x07, 0, 0, 0, 0, 0, 0, 7}, SEAL_BAD_LENGTH},
        {{0x07, 0, 0, 0, 0, 0, 0, 9}, SEAL_BAD_LENGTH},
        {{0x08, 0, 0, 0, 0, 0, 0, 8}, SEAL_WRONG_TAG},
        {{0x07, 0, 0, 0, 0, 0, 0}, SEAL_BAD_LENGTH},
        {{0x07, 0, 0, 0, 0, 0, 0, 8}, SEAL_OK},
        {{0x07, 0, 0, 0, 0, 0, 0, 9, 'x', 'y'}, SEAL_OK},  // the length field decides
    };
    for (const auto& c : cases) {
        Buffer f(c.frame, 0);
        EXPECT_EQ(SealPlainUnwrap(plain, &f.b), c.status);
        if (c.status == SEAL_OK) {
            EXPECT_EQ(f.b.data_length, size_t(c.frame.size() > 8 ? c.frame[7] - 8 : 0));
        }
    }
    EXPECT_EQ(SealPlainFree(plain), SEAL_OK);
}

TEST(SealMethodsTable, OperationsInOrder) {
    // Checks that each slot holds its own function; slots of the same signature could otherwise be
    // swapped without a compile error.
    EXPECT_EQ(kSealMethods.plain_create, &SealPlainCreate);
    EXPECT_EQ(kSealMethods.plain_wrap, &SealPlainWrap);
    EXPECT_EQ(kSealMethods.plain_unwrap, &SealPlainUnwrap);
    EXPECT_EQ(kSealMethods.plain_free, &SealPlainFree);
    EXPECT_EQ(kSealMethods.create, &SealCreate);
    EXPECT_EQ(kSealMethods.wrap, &SealWrap);
    EXPECT_EQ(kSealMethods.unwrap, &SealUnwrap);
    EXPECT_EQ(kSealMethods.free, &SealFree);
    EXPECT_NE(std::memcmp(SealCipherKeySuffix().data(), SealMacKeySuffix().data(), 8), 0);
}

}  // namespace
