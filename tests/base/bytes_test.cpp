/*
 * Exercises bounded reading and writing of byte ranges, mostly at the point where the space runs
 * out. The reader tests move one cursor through successive calls, so each expected value depends
 * on the reads before it. The writer tests use a fixed array and then a growing vector.
 */
#include "base/bytes.h"

#include <gtest/gtest.h>

namespace {

TEST(ByteReader, ReadsEachWidthInItsOrderAndRefusesPastTheEnd) {
    const uint8_t data[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    base::ByteReader r(data, sizeof data);
    uint16_t be16 = 0;
    uint32_t le32 = 0;
    ASSERT_TRUE(r.read_u16be(be16));
    EXPECT_EQ(be16, 0x0102);
    ASSERT_TRUE(r.read_u32le(le32));
    // Bytes 2 to 5 are 03 04 05 06, least significant first, which leaves the cursor at 6 of 7.
    EXPECT_EQ(le32, 0x06050403u);
    uint32_t v = 0xdead;
    EXPECT_FALSE(r.read_u32be(v));  // one byte left
    EXPECT_EQ(v, 0xdeadu);          // output untouched
    EXPECT_EQ(r.offset(), 6u);      // position untouched
    uint32_t u24 = 0;
    EXPECT_FALSE(r.read_uint_be(3, u24));
    uint8_t last = 0;
    ASSERT_TRUE(r.read_u8(last));
    EXPECT_EQ(last, 7);
    EXPECT_TRUE(r.empty());
}

TEST(ByteReader, LengthsFromInputCannotReachPastTheRange) {
    const uint8_t data[] = {0xff, 0xff, 0xff, 0xff, 'a', 'b'};
    base::ByteReader r(data, sizeof data);
    uint32_t n = 0;
    ASSERT_TRUE(r.read_u32be(n));
    std::span<const uint8_t> s;
    EXPECT_FALSE(r.read_span(n, s));
    base::ByteReader sub;
    // With the cursor at 4, a check of offset plus length would wrap to 3 and wrongly pass.
    EXPECT_FALSE(r.sub(SIZE_MAX, sub));
    EXPECT_TRUE(r.sub(2, sub));
    EXPECT_EQ(sub.size(), 2u);
    EXPECT_TRUE(r.empty());
}

TEST(ByteWriter, FixedBufferRefusesOverflowAndStaysFailed) {
    uint8_t buf[5] = {};
    base::ByteWriter w(buf, sizeof buf);
    EXPECT_TRUE(w.put_u32be(0x0a0b0c0d));
    EXPECT_FALSE(w.put_u16le(0x1234));  // would need 6 bytes
    // One byte is still free, so only the earlier failure can refuse this.
    EXPECT_FALSE(w.put_u8(1));          // stays failed
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(w.size(), 4u);
    EXPECT_EQ(buf[0], 0x0a);
    EXPECT_EQ(buf[4], 0);
}

TEST(ByteWriter, GrowsAVectorAndChecksWidths) {
    std::vector<uint8_t> out;
    base::ByteWriter w(out);
    EXPECT_TRUE(w.put_uint_be(3, 0x010203));
    EXPECT_FALSE(w.put_uint_be(2, 0x10000));  // does not fit 16 bits
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
