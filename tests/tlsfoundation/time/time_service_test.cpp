// The time service: parsing and formatting every text form, raw seconds, arithmetic and comparison.
#include <cstring>
#include <ctime>
#include <string>

#include "common/lib/lib.h"
#include "common/time/time_service.h"
#include "tests/tlsfoundation/asn1/asn1_test_support.h"

namespace {

// Tables of cases drive the parsing, formatting, adding and comparing functions, and each row
// names the result code expected beside the value. Return codes differ: parsing and formatting
// give 0 on success and an LIB_E code on refusal, adding gives 1 or 0, comparing gives -1, 0 or 1.
// Moments are built as whole seconds plus nanoseconds counted forward from them, so -0.5 s is
// second -1 with 500000000 nanoseconds. Output objects start with recognisable values where a
// refusal must leave them alone. The last test installs the defaults and then goes through the
// public TIME functions, which has to happen in that order.
TIME_OBJ at(int64_t seconds, int64_t nanoseconds = 0) { return TIME_OBJ{seconds, nanoseconds}; }

// The length goes in separately, so the parser is told where the text ends and an empty string
// still arrives with a non-null pointer. That keeps refused texts apart from the null-argument
// cases, which call the parser directly.
int parse(const std::string& text, int format, TIME_OBJ& out) {
    return TIME_parse_impl(text.data(), text.size(), format, &out);
}

// In a refused row the seconds and nanoseconds are placeholders: the loop then compares the output
// with its starting value instead.
struct ParseCase {
    const char* text;
    int format;
    int code;
    // Seconds from 1970 in UTC, negative before it. Year 9999 ends at 253402300799, far beyond 32
    // bits.
    int64_t seconds;
    // Fractions are kept to the millisecond and the rest is dropped, so .123456 is expected as
    // 123000000.
    uint32_t nanoseconds;
};

// An offset is subtracted to reach UTC: 23:59+0100 is 22:59 UTC, so 946684740 becomes 946684740 -
// 3600 = 946681140, while 12:00-0130 adds 5400 to 1041422400 and gives 1041427800. Two-digit years
// 50 to 99 belong to the 1900s and 00 to 49 to the 2000s, which the rows for 49 and 50 pin from
// both sides.
TEST(TimeService, ParsesTheTextFormsWithinTheirLimits) {
    const ParseCase cases[] = {
        {"491231235959Z", 1, 0, 2524607999, 0},
        {"500101000000Z", 1, 0, -631152000, 0},
        {"700101000000Z", 1, 0, 0, 0},
        {"700101000000z", 23, 0, 0, 0},
        {"9912312359Z", 1, 0, 946684740, 0},         // no seconds: 23:59:00
        {"9912312359+0100", 1, 0, 946681140, 0},     // without seconds, with an offset
        {"991231235960Z", 1, 0, 946684799, 0},       // a leap second reads as :59
        {"20000229120000Z", 2, 0, 951825600, 0},
        {"20000229120000Z", 24, 0, 951825600, 0},
        {"20030101120000+0100", 2, 0, 1041418800, 0},
        {"20030101110000Z", 2, 0, 1041418800, 0},
        {"20030101120000-0130", 2, 0, 1041427800, 0},
        {"20030101120000", 2, 0, 1041422400, 0},     // no zone: UTC
        {"20030101120000.5Z", 2, 0, 1041422400, 500000000},
        {"20030101120000,25", 2, 0, 1041422400, 250000000},
        {"20030101120000.123456Z", 2, 0, 1041422400, 123000000},
        {"00000101000000Z", 2, 0, -62167219200, 0},
        {"00000229000000Z", 2, 0, -62162121600, 0},  // year 0 is a leap year
        {"99991231235959Z", 2, 0, 253402300799, 0},
        {"19691231235959Z", 2, 0, -1, 0},
        {"2003:01:01:12:00:00", 6, 0, 1041422400, 0},
        // Refused.
        {"20010229120000Z", 2, LIB_E_BAD_VALUE, 0, 0},
        {"21000229120000Z", 2, LIB_E_BAD_VALUE, 0, 0},
        {"20001301120000Z", 2, LIB_E_BAD_VALUE, 0, 0},
        {"20000001120000Z", 2, LIB_E_BAD_VALUE, 0, 0},
        {"20000100120000Z", 2, LIB_E_BAD_VALUE, 0, 0},
        {"20000101240000Z", 2, LIB_E_BAD_VALUE, 0, 0},
        {"20000101236000Z", 2, LIB_E_BAD_VALUE, 0, 0},
        {"20000101235961Z", 2, LIB_E_BAD_VALUE, 0, 0},
        {"20000101120000+1300", 2, LIB_E_BAD_VALUE, 0, 0},
        {"20000101120000+0060", 2, LIB_E_BAD_VALUE, 0, 0},
        {"20000101120000+01", 2, LIB_E_BAD_VALUE, 0, 0},
        {"20000101120000Q", 2, LIB_E_BAD_VALUE, 0, 0},
        {"20000101120000Z ", 2, LIB_E_BAD_VALUE, 0, 0},
        {"200001011200Z", 2, LIB_E_BAD_VALUE, 0, 0},   // seconds are required
        {"20000101120000.Z", 2, LIB_E_BAD_VALUE, 0, 0},
        {"0001011200", 1, LIB_E_BAD_VALUE, 0, 0},      // a zone is required
        {"00010112Z", 1, LIB_E_BAD_VALUE, 0, 0},       // fewer than five fields
        {"000101120000", 1, LIB_E_BAD_VALUE, 0, 0},
        {"0002301200Z", 1, LIB_E_BAD_VALUE, 0, 0},
        {"2000:01:01:12:00", 6, LIB_E_BAD_VALUE, 0, 0},
        {"2000:01:01:12:00:00Z", 6, LIB_E_BAD_VALUE, 0, 0},
        {"2000-01-01:12:00:00", 6, LIB_E_BAD_VALUE, 0, 0},
        {"", 2, LIB_E_BAD_VALUE, 0, 0},
        {"20000101120000Z", 4, LIB_E_UNKNOWN_FORMAT, 0, 0},
        {"20000101120000Z", 0, LIB_E_UNKNOWN_FORMAT, 0, 0},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " format " + std::to_string(c.format));
        // Values that no row expects, so a parser that writes part of its result before refusing
        // is caught.
        TIME_OBJ out = at(12345, 678);
        EXPECT_EQ(parse(c.text, c.format, out), c.code);
        if (c.code == 0) {
            EXPECT_EQ(out.seconds, c.seconds);
            EXPECT_EQ(out.nanoseconds, int64_t{c.nanoseconds});
        } else {
            EXPECT_EQ(out.seconds, 12345);  // left as it was
            EXPECT_EQ(out.nanoseconds, 678);
        }
    }
}

// The array goes on with 9999 after the Z, which would be refused as trailing text if the parser
// looked past its length. Length 15 ends at the Z, 14 leaves the zone out and reads as UTC, and 13
// cuts the seconds to a single digit.
TEST(TimeService, ParseReadsOnlyTheGivenLength) {
    TIME_OBJ out{};
    const char text[] = "20000101120000Z9999";
    EXPECT_EQ(TIME_parse_impl(text, 15, 2, &out), 0);
    EXPECT_EQ(TIME_parse_impl(text, 14, 2, &out), 0);
    EXPECT_EQ(TIME_parse_impl(text, 13, 2, &out), LIB_E_BAD_VALUE);
    EXPECT_EQ(TIME_parse_impl(nullptr, 4, 2, &out), LIB_E_NULL_ARGUMENT);
    EXPECT_EQ(TIME_parse_impl(text, 15, 2, nullptr), LIB_E_NULL_ARGUMENT);
}

// A null text marks a refused row, for which just the code is checked and not what the buffer
// holds.
struct FormatCase {
    int64_t seconds;
    int format;
    // The size told to the formatter, not that of the real array, so it must stay at or below 64.
    size_t buffer;
    int code;
    const char* text;
};

// Sizes include the terminator: the two-digit-year form has 13 characters and needs 14 bytes, the
// colon form has 19 and needs 20. The four-digit-year form is stricter than its 15 characters
// suggest, since 16 bytes are refused and 21 are accepted.
TEST(TimeService, FormatsTheTextFormsWithinTheirYearsAndBuffers) {
    // Times before 1970 need division that rounds down. Second -86401 is day -2 plus 86399
    // seconds, hence 30 December at 23:59:59; division that rounds towards zero would give day -1
    // and a negative time of day.
    const FormatCase cases[] = {
        {0, 1, 14, 0, "700101000000Z"},
        {0, 23, 64, 0, "700101000000Z"},
        {0, 1, 13, LIB_E_BUFFER_TOO_SMALL, nullptr},
        {0, 2, 16, LIB_E_BUFFER_TOO_SMALL, nullptr},
        {0, 2, 21, 0, "19700101000000Z"},
        {0, 24, 21, 0, "19700101000000Z"},
        {0, 6, 20, 0, "1970:01:01:00:00:00"},
        {0, 6, 19, LIB_E_BUFFER_TOO_SMALL, nullptr},
        {2524607999, 1, 14, 0, "491231235959Z"},
        {2524608000, 1, 14, LIB_E_OUT_OF_RANGE, nullptr},  // 2050
        {-631152000, 1, 14, 0, "500101000000Z"},
        {-631152001, 1, 14, LIB_E_OUT_OF_RANGE, nullptr},  // 1949
        {-1, 2, 21, 0, "19691231235959Z"},
        {-86401, 2, 21, 0, "19691230235959Z"},
        {951825600, 2, 21, 0, "20000229120000Z"},
        {4107542400, 2, 21, 0, "21000301000000Z"},
        {-62167219200, 2, 21, 0, "00000101000000Z"},
        {-62167219201, 2, 21, LIB_E_OUT_OF_RANGE, nullptr},
        {253402300799, 6, 20, 0, "9999:12:31:23:59:59"},
        {253402300800, 2, 21, LIB_E_OUT_OF_RANGE, nullptr},
        {INT64_MAX, 2, 21, LIB_E_OUT_OF_RANGE, nullptr},
        {INT64_MIN, 2, 21, LIB_E_OUT_OF_RANGE, nullptr},
        {0, 5, 64, LIB_E_UNKNOWN_FORMAT, nullptr},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " format " + std::to_string(c.format));
        char buffer[64];
        // With no zero bytes left in the buffer, the string comparison fails if the formatter
        // forgets its terminator.
        std::memset(buffer, 'x', sizeof buffer);
        // Just under a full second, so rounding up would show: 2524607999 would tip into 2050 and
        // be refused for the two-digit year.
        const TIME_OBJ t = at(c.seconds, 999999999);  // nanoseconds are not written
        EXPECT_EQ(TIME_format_impl(&t, c.format, buffer, c.buffer), c.code);
        if (c.text) {
            EXPECT_STREQ(buffer, c.text);
        }
    }
    char buffer[32];
    EXPECT_EQ(TIME_format_impl(nullptr, 2, buffer, sizeof buffer), LIB_E_NULL_ARGUMENT);
    const TIME_OBJ t = at(0);
    EXPECT_EQ(TIME_format_impl(&t, 2, nullptr, 32), LIB_E_NULL_ARGUMENT);
}

// The size asked for is the number of bytes written. A wider size is filled with copies of the
// sign, and a size too narrow for the signed value is refused: 128 needs the two bytes 00 80,
// because 80 alone means -128.
TEST(TimeService, RawSecondsAreBigEndianTwosComplement) {
    const struct {
        int64_t seconds;
        size_t size;
        int code;
        const char* bytes;
    } cases[] = {
        {0, 1, 0, "00"},
        {0, 0, LIB_E_BUFFER_TOO_SMALL, ""},
        {1, 4, 0, "00 00 00 01"},
        {-1, 4, 0, "FF FF FF FF"},
        {-1, 1, 0, "FF"},
        {-1, 10, 0, "FF FF FF FF FF FF FF FF FF FF"},
        {127, 1, 0, "7F"},
        {128, 1, LIB_E_BUFFER_TOO_SMALL, ""},
        {128, 2, 0, "00 80"},
        {-128, 1, 0, "80"},
        {-129, 1, LIB_E_BUFFER_TOO_SMALL, ""},
        {0x123456789A, 5, 0, "12 34 56 78 9A"},
        {0x123456789A, 4, LIB_E_BUFFER_TOO_SMALL, ""},
        {INT64_MIN, 8, 0, "80 00 00 00 00 00 00 00"},
        {INT64_MAX, 9, 0, "00 7F FF FF FF FF FF FF FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        char buffer[16] = {};
        const TIME_OBJ t = at(c.seconds);
        EXPECT_EQ(TIME_format_impl(&t, TIME_FORMAT_RAW_SECONDS, buffer, c.size), c.code);
        // A refused row has no bytes to compare or read back.
        if (c.code != 0) continue;
        EXPECT_EQ(asn1_test::to_hex(reinterpret_cast<uint8_t*>(buffer), c.size), c.bytes);
        // Read back: up to 8 bytes, zero-extended.
        if (c.size <= 8) {
            TIME_OBJ back = at(77);
            ASSERT_EQ(TIME_parse_impl(buffer, c.size, TIME_FORMAT_RAW_SECONDS, &back), 0);
            // Reading does not restore the sign below 8 bytes: -1 written as the single byte FF
            // comes back as 255. The mask keeps the low 8 * size bits, and size 8 is handled apart
            // because shifting a 64-bit value by 64 is undefined.
            const uint64_t expected = c.size == 8 ? static_cast<uint64_t>(c.seconds)
                                                  : static_cast<uint64_t>(c.seconds) & ((uint64_t{1} << (8 * c.size)) - 1);
            EXPECT_EQ(static_cast<uint64_t>(back.seconds), expected);
            EXPECT_EQ(back.nanoseconds, 0);
        }
    }
    TIME_OBJ out{};
    // Nine bytes are refused on reading even though the formatter will write that many.
    EXPECT_EQ(TIME_parse_impl("123456789", 9, TIME_FORMAT_RAW_SECONDS, &out), LIB_E_BAD_VALUE);
    EXPECT_EQ(TIME_parse_impl("", 0, TIME_FORMAT_RAW_SECONDS, &out), 0);
    EXPECT_EQ(out.seconds, 0);
}

// The nanoseconds of a result lie between 0 and 999999999 whatever the signs of the inputs. Adding
// -3500000000 to zero gives second -4 with 500000000, because -4 + 0.5 = -3.5.
TEST(TimeService, AddCarriesNanosecondsAndRefusesOverflow) {
    const struct {
        int64_t seconds;
        uint32_t nanoseconds;
        // The nanoseconds to add are signed and may exceed a second, so they need more than 32
        // bits.
        int64_t add_seconds, add_nanoseconds;
        int64_t result_seconds;
        uint32_t result_nanoseconds;
    } cases[] = {
        {10, 0, 5, 0, 15, 0},
        {10, 900000000, 0, 200000000, 11, 100000000},
        {10, 100000000, 0, -200000000, 9, 900000000},
        {10, 0, -20, 0, -10, 0},
        {-1, 500000000, 0, 700000000, 0, 200000000},  // -0.5 s + 0.7 s = 0.2 s
        {-2, 500000000, 1, -600000000, -2, 900000000},  // -1.5 s + 0.4 s = -1.1 s
        {0, 0, 0, 3500000000, 3, 500000000},
        {0, 0, 0, -3500000000, -4, 500000000},
        {0x7fffffff, 0, 1, 0, 0x80000000, 0},          // carries into the high word
        {0x100000000, 0, -1, 0, 0xffffffff, 0},
        {INT64_MAX, 0, 0, 999999999, INT64_MAX, 999999999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + "+" + std::to_string(c.add_seconds));
        const TIME_OBJ t = at(c.seconds, c.nanoseconds);
        TIME_OBJ result{};
        ASSERT_EQ(TIME_add_impl(&result, &t, c.add_seconds, c.add_nanoseconds), 1);
        EXPECT_EQ(result.seconds, c.result_seconds);
        EXPECT_EQ(result.nanoseconds, int64_t{c.result_nanoseconds});
    }
    TIME_OBJ result = at(5);
    // Half a second below the limit: 600000000 more makes 1.1 s and the carry passes INT64_MAX.
    // The last table row, where 999999999 causes no carry, is still accepted.
    const TIME_OBJ big = at(INT64_MAX, 500000000);
    EXPECT_EQ(TIME_add_impl(&result, &big, 0, 600000000), 0);  // past 64 bits
    EXPECT_EQ(TIME_add_impl(&result, &big, 1, 0), 0);
    EXPECT_EQ(result.seconds, 5);  // untouched
    EXPECT_EQ(TIME_add_impl(&result, nullptr, 42, 7), 1);  // a null time counts as zero
    EXPECT_EQ(result.seconds, 42);
    EXPECT_EQ(result.nanoseconds, 7);
    EXPECT_EQ(TIME_add_impl(nullptr, &big, 1, 0), 0);
}

// The chosen seconds would be misordered by a comparison of 32-bit halves done wrongly:
// 0x100000000 has a zero low half, and 0xffffffff read as a signed 32-bit number would equal -1.
TEST(TimeService, CompareOrdersBySecondsThenNanoseconds) {
    const TIME_OBJ a = at(-1), b = at(0), c = at(0, 1), d = at(0x100000000), e = at(0xffffffff);  // high and low words
    EXPECT_EQ(TIME_cmp_impl(&a, &b), -1);
    EXPECT_EQ(TIME_cmp_impl(&b, &a), 1);
    EXPECT_EQ(TIME_cmp_impl(&b, &c), -1);
    EXPECT_EQ(TIME_cmp_impl(&c, &c), 0);
    EXPECT_EQ(TIME_cmp_impl(&d, &e), 1);  // the high word decides
    EXPECT_EQ(TIME_cmp_impl(&e, &a), 1);  // the low word is unsigned
    // A null first time gives 0 whatever the second is, so 0 does not prove that two times are
    // equal. A null second time gives -1, and swapping the arguments therefore does not swap the
    // sign.
    EXPECT_EQ(TIME_cmp_impl(nullptr, &b), 0);
    EXPECT_EQ(TIME_cmp_impl(&a, nullptr), -1);
    EXPECT_EQ(TIME_cmp_impl(nullptr, nullptr), 0);
}

// The clock reading cannot be known in advance, so it is checked against readings taken just
// before and after. The bounds are inclusive since all three often fall in the same second.
TEST(TimeService, NowIsTheSystemTimeAndStartUpInstallsTheService) {
    TIME_OBJ now{};
    // time() reads the kernel's coarse clock, which can lag the precise one by a tick across a
    // second boundary: bracket the call with the precise clock the service reads.
    const auto realtime_seconds = [] {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<int64_t>(ts.tv_sec);
    };
    const int64_t before = realtime_seconds();
    // The call hands back its own argument on success, and null when given null.
    ASSERT_EQ(TIME_now_impl(&now), &now);
    const int64_t after = realtime_seconds();
    EXPECT_GE(now.seconds, before);
    EXPECT_LE(now.seconds, after);
    EXPECT_GE(now.nanoseconds, 0);
    EXPECT_LT(now.nanoseconds, 1000000000);
    EXPECT_EQ(TIME_now_impl(nullptr), nullptr);
    // Through the hooks, once installed.
    ASSERT_EQ(TIME_install_defaults(), 1);
    TIME_OBJ* t = TIME_new();
    ASSERT_NE(t, nullptr);
    TIME_OBJ later{};
    // The value held by the new object is not assumed; the test relies just on a time 60 seconds
    // later comparing as greater.
    EXPECT_EQ(TIME_add(&later, t, 60, 0), 1);
    EXPECT_EQ(TIME_cmp(&later, t), 1);
    // 13 is the text without its terminator. Writing the result in the other form shows that the
    // century was settled while parsing, as 49 comes out as 2049.
    EXPECT_EQ(TIME_from_text("491231235959Z", 13, TIME_FORMAT_UTCTIME, &later), 0);
    EXPECT_EQ(later.seconds, 2524607999);
    char text[32];
    EXPECT_EQ(TIME_format(&later, TIME_FORMAT_GENERALIZEDTIME, text, sizeof text), 0);
    EXPECT_STREQ(text, "20491231235959Z");
    TIME_free(t);
}

}  // namespace
