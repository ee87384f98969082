/*
 * Checks the conversions between UTF-8 and UTF-16, the Windows code page calls, case-blind
 * comparison and the wmain shim. Ill-formed UTF-8 bytes are carried through UTF-16 as escape
 * units, so any byte string must come back unchanged; fixed cases and random bytes both test this.
 * For well-formed text, iconv supplies the expected result from the same UTF-32 input. The reverse
 * is not lossless: some unpaired surrogates turn into replacement characters.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <random>
#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/text.h"

namespace {

struct Case {
    std::string utf8;
    std::u16string utf16;
};

TEST(Text, WellFormedUtf8MatchesItsUtf16) {
    // The rows cover each UTF-8 length from one to four bytes, up to the last code point. U+1D11E
    // needs the surrogate pair D834 DD1E. The last row gives explicit lengths, so that the NUL
    // inside counts as text.
    const Case cases[] = {
        {"", u""},
        {"A", u"A"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xEF\xBF\xBF", u"\uFFFF"},
        {"\xF0\x9D\x84\x9E", u"\U0001D11E"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win32::to_utf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(win32::to_utf8(c.utf16), c.utf8) << c.utf8;
    }
}

TEST(Text, IllFormedBytesBecomeEscapesAndComeBack) {
    // Each byte that belongs to no well-formed sequence becomes the unit 0xDC00 plus its value, so
    // 0x80 gives DC80. A bad sequence is escaped byte by byte, while valid text beside it converts
    // normally, as the last row shows.
    const Case cases[] = {
        {"\x80", u"\xDC80"},
        {"\xFF", u"\xDCFF"},
        {"\xC0\xAF", u"\xDCC0\xDCAF"},                      // overlong '/'
        {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},             // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},  // above U+10FFFF
        {"x\xE2\x82", u"x\xDCE2\xDC82"},                    // cut short
        {"\xE2\x82\xAC\x80", u"\u20AC\xDC80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win32::to_utf16(c.utf8), c.utf16);
        EXPECT_EQ(win32::to_utf8(c.utf16), c.utf8);
    }
}

TEST(Text, UnpairedSurrogatesOutsideTheEscapeRangeBecomeReplacementCharacters) {
    EXPECT_EQ(win32::to_utf8(u"\xD800"), "\xEF\xBF\xBD");
    // Escapes occupy DC80 to DCFF only, so DC00 stands for no byte and cannot be turned back into
    // one.
    EXPECT_EQ(win32::to_utf8(u"a\xDC00z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(win32::to_utf8(u"\xDBFF"), "\xEF\xBF\xBD");
}

TEST(Text, AnyByteStringSurvivesTheWideForm) {
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(rng() % 24, '\0');
        // About three bytes in four have the high bit set, so most strings are ill-formed, with
        // valid sequences arising by chance.
        for (char& b : bytes) b = char(rng() % 4 == 0 ? rng() % 128 : 0x80 + rng() % 128);
        ASSERT_EQ(win32::to_utf8(win32::to_utf16(bytes)), bytes);
    }
}

// glibc's iconv is an independent converter: random texts of every plane must agree with it.
TEST(Text, AgreesWithIconvOnRandomTexts) {
    // The names state the byte order, so iconv writes no byte order mark that would spoil the
    // comparison. Little-endian input matches the loop below, which appends the low byte first.
    iconv_t to8 = iconv_open("UTF-8", "UTF-32LE");
    iconv_t to16 = iconv_open("UTF-16LE", "UTF-32LE");
    ASSERT_NE(to8, iconv_t(-1));
    ASSERT_NE(to16, iconv_t(-1));
    auto run = [](iconv_t cd, std::string in) {
        // Four input bytes give at most four output bytes in either encoding, so this is ample.
        // iconv lowers `ol` by what it writes, and the resize cuts off the unused rest.
        std::string out(in.size() * 2 + 8, '\0');
        char* ip = in.data();
        char* op = out.data();
        size_t il = in.size(), ol = out.size();
        EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), size_t(-1));
        out.resize(out.size() - ol);
        return out;
    };
    std::mt19937 rng(11);
    for (int round = 0; round < 500; ++round) {
        std::string utf32;
        for (int i = 0; i < 12; ++i) {
            uint32_t cp;
            // One case for each UTF-8 length, so that short and long forms are equally likely. The
            // upper ends are 0x7F, 0x7FF, 0xFFFF and 0x10FFFF.
            switch (rng() % 4) {
                case 0: cp = rng() % 0x80; break;
                case 1: cp = 0x80 + rng() % 0x780; break;
                case 2: cp = 0x800 + rng() % 0xF800; break;
                default: cp = 0x10000 + rng() % 0x100000; break;
            }
            // Surrogates are not characters and iconv would reject them, so they are replaced by
            // the next code point after their range.
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xE000;
            for (int k = 0; k < 4; ++k) utf32 += char(cp >> (8 * k));
        }
        std::string utf8 = run(to8, utf32);
        std::string utf16_bytes = run(to16, utf32);
        std::u16string utf16(utf16_bytes.size() / 2, u'\0');
        // The casts to uint8_t matter: a byte such as 0xAC may be negative as char, and its sign
        // bits would overwrite the high byte.
        for (size_t i = 0; i < utf16.size(); ++i)
            utf16[i] = char16_t(uint8_t(utf16_bytes[2 * i]) | uint8_t(utf16_bytes[2 * i + 1]) << 8);
        ASSERT_EQ(win32::to_utf16(utf8), utf16);
        ASSERT_EQ(win32::to_utf8(utf16), utf8);
    }
    iconv_close(to8);
    iconv_close(to16);
}

TEST(Text, CodePageCallsFollowTheWindowsSizeRules) {
    // -1 counts the terminator; a destination size of 0 asks for the size.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "h\xC3\xA9", -1, nullptr, 0), 3);
    char16_t w[8] = {};
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, w, 8), 3);
    EXPECT_EQ(std::u16string(w), u"h\u00E9");
    // An explicit length of 5 counts no terminator. Two units cannot hold the text, so the call
    // returns 0 and leaves the reason in the last error.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "hello", 5, w, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // With this flag a bad byte is an error and is not escaped.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xFF", 1, w, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "a", 1, w, 8), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    char n[8] = {};
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u20AC", -1, nullptr, 0, nullptr, nullptr), 4);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u20AC", -1, n, 8, nullptr, nullptr), 4);
    EXPECT_STREQ(n, "\xE2\x82\xAC");
    // The euro sign takes three bytes, one more than the buffer offers.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u20AC", 1, n, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, u"\xD800", 1, n, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(Text, NamesCompareWithoutRegardToCase) {
    EXPECT_TRUE(win32::equal_ignore_case(u"Software\u00E9", u"SOFTWARE\u00C9"));
    EXPECT_TRUE(win32::equal_ignore_case("InstallPath", "INSTALLPATH"));
    EXPECT_TRUE(win32::equal_ignore_case("caf\xC3\xA9", "CAF\xC3\x89"));
    EXPECT_FALSE(win32::equal_ignore_case("a", "ab"));
    EXPECT_FALSE(win32::equal_ignore_case(u"[", u"{"));  // not letters: 0x5B and 0x7B differ by 32
    EXPECT_LT(win32::compare_ignore_case(u"alpha", u"BETA"), 0);
    EXPECT_GT(win32::compare_ignore_case(u"b", u"A"), 0);
    EXPECT_EQ(win32::compare_ignore_case(u"Zor", u"zOR"), 0);
}

int g_argc;
std::u16string g_args;
// Leaves what it received in globals, since its signature has no room for a context. The bar after
// each argument keeps an empty one visible, and 42 is returned only if the array ends with a null
// pointer.
int record_args(int argc, char16_t** argv) {
    g_argc = argc;
    g_args.clear();
    for (int i = 0; i < argc; ++i) g_args += std::u16string(argv[i]) + u"|";
    return argv[argc] == nullptr ? 42 : -1;
}

TEST(Text, WmainShimHandsOverUtf16Arguments) {
    char a0[] = "drivegate", a1[] = "/user:J\xC3\xBCrgen", a2[] = "";
    char* argv[] = {a0, a1, a2, nullptr};
    EXPECT_EQ(win32::run_wmain(3, argv, record_args), 42);
    EXPECT_EQ(g_argc, 3);
    // The two bars at the end show that the empty third argument was handed over.
    EXPECT_EQ(g_args, u"drivegate|/user:J\u00FCrgen||");
}

}  // namespace
