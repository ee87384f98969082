// The time service against Python's datetime: the UTCTime century switch, leap days, month lengths,
// offsets and random moments of years 1-9999 parse to the seconds datetime gives, and format back.
#include <string>

#include "common/lib/lib.h"
#include "common/time/time_service.h"
#include "tests/tlsfoundation/asn1/asn1_test_support.h"

namespace {

using namespace asn1_test;

TEST(TimePeer, ParseAndFormatAgreeWithPythonDatetime) {
    std::string output;
    const std::string command =
        "/usr/bin/python3 " + source_path("tests/tlsfoundation/time/datetime_peer.py") + " 11";
    ASSERT_EQ(run_command(command, output), 0) << output;
    int parsed = 0, refused = 0, formatted = 0;
    for (const std::string& text : split(output, '\n')) {
        if (text.empty()) continue;
        const std::vector<std::string> f = split(text, '|');
        SCOPED_TRACE(text);
        const int format = std::stoi(f[0]);
        TIME_OBJ t{};
        const int code = TIME_parse_impl(f[1].data(), f[1].size(), format, &t);
        if (f[2] == "invalid") {
            EXPECT_EQ(code, LIB_E_BAD_VALUE);
            ++refused;
            continue;
        }
        ASSERT_EQ(code, 0);
        EXPECT_EQ(t.seconds, std::stoll(f[2]));
        EXPECT_EQ(t.nanoseconds, std::stoll(f[3]));
        ++parsed;
        // A canonical text (UTC, no fraction, seconds given) formats back to itself.
        const bool canonical = (format == 6) || (f[1].back() == 'Z' && f[1].find('.') == std::string::npos &&
                                                 f[1].size() == (format == 1 ? 13u : 15u));
        if (canonical) {
            char buffer[32];
            ASSERT_EQ(TIME_format_impl(&t, format, buffer, sizeof buffer), 0);
            EXPECT_EQ(std::string(buffer), f[1]);
            ++formatted;
        }
    }
    EXPECT_GT(parsed, 2000);
    EXPECT_GT(refused, 40);
    EXPECT_GT(formatted, 1000);
}

}  // namespace
