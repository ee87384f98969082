// The coded-prompt translator: the table case by case, the record operations, replacing and
// substituting, and a comparison with a plain model of the translation on random prompts.
#include "hostenroll/prompt/coded_prompt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The outcome of one call. The text is filled in when the status is CP_OK and is left empty
// otherwise, so a table row that expects a failure pairs its status with "".
struct Translation {
    int status;
    std::string text;
};

// Runs CpTranslate on a buffer of exactly the stated capacity, so a write past the end leaves the
// heap block and a sanitizer can see it. On success the reported length must agree with the
// position of the terminating zero.
Translation translate(const char* coded, int capacity = 256) {
    // A capacity below one still gets one byte, which keeps data() a real pointer. The '#' fill
    // means that the terminating zero has to come from the call itself, not from a buffer that was
    // zero to begin with.
    std::vector<char> out(size_t(capacity < 1 ? 1 : capacity), '#');
    int length = -1;
    const int status = CpTranslate(out.data(), capacity, &length, coded);
    if (status != CP_OK) return {status, ""};
    EXPECT_EQ(length, int(std::strlen(out.data()))) << coded;
    return {status, out.data()};
}

// Does the same for a text the caller supplies. The text's length is passed apart from the text,
// so a case can claim fewer or more characters than there are, or a negative count.
Translation translate_text(const char* text, int text_length, const char* coded,
                           int continue_flag) {
    char out[256];
    int length = -1;
    const int status =
        CpTranslateText(out, sizeof out, &length, text, text_length, coded, continue_flag);
    if (status != CP_OK) return {status, ""};
    EXPECT_EQ(length, int(std::strlen(out)));
    return {status, out};
}

// The arguments in the rows differ from one another, as in "05 4 8", so swapped placeholders would
// show. The line feeds, double spaces and trailing spaces in the expected texts are compared too.
TEST(CodedPrompt, EveryTableTextWithItsArguments) {
    const struct {
        const char* coded;
        const char* text;
    } table[] = {
        {"01", "Enter PASSCODE:"},
        {"02", "Wait for the tokencode to change,\nthen enter the new tokencode:"},
        {"03",
         "You must select a new PIN.\nDo you want the system to generate\nyour new PIN? (y/n) "
         "[n] "},
        {"04 12", "Enter a new PIN of 12 alphanumeric\ncharacters:"},
        {"05 4 8", "Enter a new PIN between 4 and 8 alphanumeric\ncharacters:"},
        {"06 6", "Enter a new PIN of 6 digits:"},
        {"07 4 8", "Enter a new PIN between 4 and 8 digits:"},
        {"08",
         "To continue, you must accept a new PIN generated\nby the system. Are you ready to have "
         "the\n"
         "system  generate your PIN? (y/n) [n]"},
        {"09", "Re-enter new PIN to confirm:"},
        {"10 30 7319",
         "Your screen will automatically clear in 30 seconds.\nYour new PIN is: 7319\n"},
        {"11 a1b2c3",
         "Your new PIN is a1b2c3. Wait for the tokencode\nto change, then enter a new PASSCODE:"},
        {"12", "Wait for the tokencode to change,\nthen enter a new PASSCODE: "},
        {"13", "PIN accepted. Wait for the tokencode to\nchange, then enter a new PASSCODE:"},
        {"14",
         "To continue you must enter a new PIN.\nAre you ready to enter a new PIN? (y/n) [n]"},
        {"15", "Successful authentication"},
        {"16", "PASSCODE accepted.\n"},
        {"17", "Access denied.\n"},
        {"18", "User not found."},
        {"19", "User is currently authenticating from another process."},
        {"20", "User is not scheduled to authenticate."},
        {"21", "User does not have a token."},
        {"22", "Token is expired."},
        {"23", "Authentication session timed out."},
        {"24", "Token is disabled."},
        {"25", "Invalid PASSCODE."},
        {"26", "Invalid tokencode."},
        {"27", "New PIN procedure cancelled."},
        {"28", "Unexpected authentication error.\n"},
        {"29", "Invalid PIN.\n"},
        {"30", "PIN did not match."},
        {"31", "PIN did not match confirmation. Press Enter to continue.\n"},
        {"32", "Invalid argument.\n"},
        {"33", "Program error: buffer too small"},
        {"34", "User is not an administrator."},
        {"35", "Unexpected administrator lookup error."},
        {"36",
         "The Zor Corvane does not allow the use of this token type. Contact your administrator."},
        {"37", "This realm does not allow remote administrative connections."},
        {"38",
         "Version mismatch. The Zor Corvane and remote application must be the same version."},
    };
    // Ties the rows to the table's size: a text added to the table without a row here stops the
    // test before the loop. The numbers run from 01 to 38 without a gap.
    ASSERT_EQ(std::size(table), size_t(kCpTableSize));
    for (const auto& row : table) {
        const Translation t = translate(row.coded);
        EXPECT_EQ(t.status, CP_OK) << row.coded;
        EXPECT_EQ(t.text, row.text) << row.coded;
    }
}

TEST(CodedPrompt, TranslationOfWellFormedAndMalformedPrompts) {
    const std::string long_argument(124, 'x');  // "04 " and 124 characters: 127 in all
    // The form of the prompt is judged before its length: 128 ones are malformed, because the
    // third character is not a space, while "05 " followed by 125 ones, also 128 characters, is
    // too long. The number is two digits, so "5" and " 05" fail, and a lone space after it adds no
    // visible argument.
    const struct {
        std::string coded;
        int status;
        std::string text;
    } cases[] = {
        {"01", CP_OK, "Enter PASSCODE:"},
        {"01 ", CP_OK, "Enter PASSCODE:"},
        {"01 unused arguments", CP_OK, "Enter PASSCODE:"},
        {"05 4 8", CP_OK, "Enter a new PIN between 4 and 8 alphanumeric\ncharacters:"},
        {"07  8", CP_OK,
         "Enter a new PIN between  and 8 digits:"},  // an empty argument closes the gap
        {"07 4", CP_OK,
         "Enter a new PIN between 4 and %2 digits:"},  // a missing one leaves its place
        {"04 %1%1", CP_OK,
         "Enter a new PIN of %1%1 alphanumeric\ncharacters:"},  // never replaced again
        {"04 " + long_argument, CP_OK,
         "Enter a new PIN of " + long_argument + " alphanumeric\ncharacters:"},
        {"04 " + long_argument + "x", CP_TOO_LONG, ""},
        {"38", CP_OK,
         "Version mismatch. The Zor Corvane and remote application must be the same version."},
        {"39", CP_BAD_NUMBER, ""},  // a valid number for a record, but not in the table
        {"50", CP_BAD_NUMBER, ""},
        {"51", CP_BAD_NUMBER, ""},
        {"00", CP_BAD_NUMBER, ""},
        {"0a", CP_MALFORMED, ""},
        {"5", CP_MALFORMED, ""},
        {"", CP_MALFORMED, ""},
        {"05x4", CP_MALFORMED, ""},
        {" 05", CP_MALFORMED, ""},
        {std::string(128, '1'), CP_MALFORMED, ""},
        {"05 " + std::string(125, '1'), CP_TOO_LONG, ""},
    };
    // The text is compared for the failing rows as well, where translate hands back "".
    for (const auto& c : cases) {
        const Translation t = translate(c.coded.c_str());
        EXPECT_EQ(t.status, c.status) << c.coded;
        EXPECT_EQ(t.text, c.text) << c.coded;
    }
    int length = 0;
    char out[256];
    // A null prompt gets the same status as the empty one in the table above. It is called
    // directly because translate would stream the null pointer into its failure message.
    EXPECT_EQ(CpTranslate(out, sizeof out, &length, nullptr), CP_MALFORMED);
}

TEST(CodedPrompt, TranslationMustFitTheCapacity) {
    // Text 10 is 73 characters with its two placeholders; two arguments of 60 make it 189.
    const std::string a(60, 'a'), b(60, 'b');
    // The prompt is 3 + 60 + 1 + 60 = 124 characters, under the limit of 127, so this case tests
    // the room for the result and not the length of the record.
    const std::string coded = "10 " + a + " " + b;
    const std::string expected =
        "Your screen will automatically clear in " + a + " seconds.\nYour new PIN is: " + b + "\n";
    EXPECT_EQ(translate(coded.c_str()).text, expected);
    // The capacity is refused before the result is measured: the same prompt gives fewer than 200
    // characters, which 255 bytes would hold.
    EXPECT_EQ(translate(coded.c_str(), 255).status, CP_BAD_ARGUMENT);  // under 256 bytes

    // A text near the capacity: the last replacement would not fit.
    std::string text(200, 't');
    // The text is now 202 characters. Replacing "%1" by 55 characters gives 200 + 55 = 255, which
    // with the terminating zero fills the 256 bytes exactly; 56 characters need one byte more.
    text += "%1";
    Translation t =
        translate_text(text.c_str(), int(text.size()), ("01 " + std::string(55, 'r')).c_str(), 1);
    EXPECT_EQ(t.text.size(), 255u);
    t = translate_text(text.c_str(), int(text.size()), ("01 " + std::string(56, 'r')).c_str(), 1);
    EXPECT_EQ(t.status, CP_TOO_LONG);
    // A text that does not fit with its terminating zero.
    const std::string too_long(256, 't');
    EXPECT_EQ(translate_text(too_long.c_str(), int(too_long.size()), "01", 1).status,
              CP_BAD_ARGUMENT);
}

// The flag decides where the search for the next placeholder begins: at the start of the text when
// it is 0, behind the previous argument's last replacement when it is 1. For "%1%2" with the
// arguments "%2" and "y", the first step gives "%2%2"; a search from the start turns both into
// "y", a search from position 2 only the second.
TEST(CodedPrompt, OwnTextsWithTheContinueFlag) {
    const struct {
        const char* text;
        const char* coded;
        int continue_flag;
        int status;
        const char* result;
    } cases[] = {
        {"%1 and %2", "01 a b", 1, CP_OK, "a and b"},
        {"%2 then %1", "01 a b", 0, CP_OK, "b then a"},
        // With the flag, the search for %2 starts after the last %1: one before it stays.
        {"%2 then %1", "01 a b", 1, CP_OK, "%2 then a"},
        {"%1, %1 and %1", "01 x", 1, CP_OK, "x, x and x"},
        {"%1%2", "01 %2 y", 0, CP_OK, "yy"},  // without the flag a replacement can be reached
        {"%1%2", "01 %2 y", 1, CP_OK, "%2y"},
        // A pattern is plain text: "%1" is also the start of "%10".
        {"%10 %1", "01 a b c d e f g h i j", 0, CP_OK, "a0 a"},
        {"no places", "01 a", 1, CP_OK, "no places"},
        {"%1", "39 a", 1, CP_OK, "a"},  // the number is checked, not looked up
        {"%1", "51 a", 1, CP_BAD_NUMBER, ""},
        {"%1", "1", 1, CP_MALFORMED, ""},
    };
    for (const auto& c : cases) {
        const Translation t =
            translate_text(c.text, int(std::strlen(c.text)), c.coded, c.continue_flag);
        EXPECT_EQ(t.status, c.status) << c.text << " / " << c.coded;
        EXPECT_EQ(t.text, c.result) << c.text << " / " << c.coded;
    }
    // The caller's length counts, but never past the text's own end.
    EXPECT_EQ(translate_text("%1 and more", 2, "01 a", 1).text, "a");
    // A length of 1000 is held to the text's two characters. A negative one is refused instead of
    // being taken as "up to the end".
    EXPECT_EQ(translate_text("%1", 1000, "01 a", 1).text, "a");
    EXPECT_EQ(translate_text("%1", -1, "01 a", 1).status, CP_BAD_ARGUMENT);
}

// Follows one record through its life: it must be loaded by CpInit or CpParse before it is used,
// and its number must be read before its arguments. The refused calls in between also check that a
// failure leaves the record as it was.
TEST(CodedPrompt, BuildingAndReadingARecord) {
    // Zeroed, so the record counts as not loaded and the next two calls must refuse it.
    CpRecord r{};
    int number = 0;
    char argument[16];
    EXPECT_EQ(CpGetNumber(&r, &number), CP_NOT_LOADED);
    EXPECT_EQ(CpAddArg(&r, "x", CP_ARG_TEXT, 5), CP_NOT_LOADED);
    EXPECT_EQ(CpInit(&r, 0), CP_BAD_NUMBER);
    EXPECT_EQ(CpInit(&r, 51), CP_BAD_NUMBER);
    ASSERT_EQ(CpInit(&r, 7), CP_OK);
    EXPECT_STREQ(CpText(&r), "07");
    EXPECT_EQ(CpLength(&r), 2);
    // CpInit has loaded the record, but CpGetNumber has not yet succeeded on it, so reading an
    // argument is out of order.
    EXPECT_EQ(CpNextArg(&r, argument, sizeof argument), CP_NUMBER_NOT_READ);

    // The smallest int, written as a difference because 2147483648 itself does not fit an int. It
    // gives the longest decimal text an int can have, 11 characters with the sign.
    const int four = 4, minus = -2147483647 - 1;
    // The last parameter limits the length of a text argument. It is 0 here and the integer is
    // still added, so the limit does not apply to CP_ARG_INT.
    EXPECT_EQ(CpAddArg(&r, &four, CP_ARG_INT, 0), CP_OK);
    EXPECT_EQ(CpAddArg(&r, &minus, CP_ARG_INT, 0), CP_OK);
    // An empty argument adds its separating space and nothing else, which is why two spaces stand
    // before "pin" in the text checked below.
    EXPECT_EQ(CpAddArg(&r, "", CP_ARG_TEXT, 0), CP_OK);
    EXPECT_EQ(CpAddArg(&r, "pin", CP_ARG_TEXT, 3), CP_OK);
    // The limit is inclusive: "pin" fits a limit of 3, and "pins" is refused whole instead of
    // being cut to three characters.
    EXPECT_EQ(CpAddArg(&r, "pins", CP_ARG_TEXT, 3), CP_BAD_ARGUMENT);
    EXPECT_EQ(CpAddArg(&r, "pin", CP_ARG_TEXT, -1), CP_BAD_ARGUMENT);
    EXPECT_EQ(CpAddArg(&r, nullptr, CP_ARG_TEXT, 3), CP_BAD_ARGUMENT);
    EXPECT_EQ(CpAddArg(&r, "pin", 3, 3), CP_BAD_KIND);
    EXPECT_EQ(CpAddArg(nullptr, "pin", CP_ARG_TEXT, 3), CP_NO_RECORD);
    // Shows the four arguments that were accepted and no trace of the refused calls after them.
    EXPECT_STREQ(CpText(&r), "07 4 -2147483648  pin");

    ASSERT_EQ(CpGetNumber(&r, &number), CP_OK);
    EXPECT_EQ(number, 7);
    // This refused call must not disturb the reading position: the loop below still starts at the
    // first argument.
    EXPECT_EQ(CpGetNumber(&r, nullptr), CP_BAD_ARGUMENT);
    const char* expected[] = {"4", "-2147483648", "", "pin"};
    // The third argument comes back as an empty string with CP_OK, so an empty result does not
    // mean the end. The end is reported by CP_NO_MORE.
    for (const char* e : expected) {
        ASSERT_EQ(CpNextArg(&r, argument, sizeof argument), CP_OK);
        EXPECT_STREQ(argument, e);
    }
    EXPECT_EQ(CpNextArg(&r, argument, sizeof argument), CP_NO_MORE);

    // An argument must be shorter than the buffer.
    ASSERT_EQ(CpParse(&r, "07 12345"), CP_OK);
    ASSERT_EQ(CpGetNumber(&r, &number), CP_OK);
    // Five characters and the terminating zero need 6 bytes. The two refused calls do not use the
    // argument up: the call with room for 6 still gets "12345".
    EXPECT_EQ(CpNextArg(&r, argument, 5), CP_BAD_ARGUMENT);
    EXPECT_EQ(CpNextArg(&r, nullptr, 5), CP_BAD_ARGUMENT);
    ASSERT_EQ(CpNextArg(&r, argument, 6), CP_OK);
    EXPECT_STREQ(argument, "12345");

    // Appending stops short of 128 characters.
    ASSERT_EQ(CpInit(&r, 1), CP_OK);
    // The length is chosen so that the record ends at 126 characters, leaving room for exactly one
    // more separating space.
    const std::string fill(123, 'f');
    EXPECT_EQ(CpAddArg(&r, fill.c_str(), CP_ARG_TEXT, 200), CP_OK);  // 2 + 1 + 123 = 126
    EXPECT_EQ(CpAddArg(&r, "", CP_ARG_TEXT, 200), CP_OK);            // 127
    EXPECT_EQ(CpAddArg(&r, "", CP_ARG_TEXT, 200), CP_TOO_LONG);      // would be 128
    // The refused append has added nothing, not even its space.
    EXPECT_EQ(CpLength(&r), 127);

    EXPECT_EQ(CpInit(nullptr, 1), CP_NO_RECORD);
    EXPECT_EQ(CpParse(nullptr, "01"), CP_NO_RECORD);
    EXPECT_EQ(CpGetNumber(nullptr, &number), CP_NO_RECORD);
    EXPECT_EQ(CpNextArg(nullptr, argument, 6), CP_NO_RECORD);
    // These two have no status to return, so a missing record shows as a null text and a length of
    // 0.
    EXPECT_EQ(CpText(nullptr), nullptr);
    EXPECT_EQ(CpLength(nullptr), 0);
}

TEST(CodedPrompt, LookupText) {
    char out[256];
    int length = 0;
    ASSERT_EQ(CpLookupText(out, sizeof out, &length, 12), CP_OK);
    EXPECT_STREQ(out, "Wait for the tokencode to change,\nthen enter a new PASSCODE: ");
    // The length counts the line feed and the trailing space, but not the terminating zero: 34
    // characters up to and including the line feed, then 27.
    EXPECT_EQ(length, 61);
    // 0 and 39 are the neighbours of the table's range of 1 to 38.
    EXPECT_EQ(CpLookupText(out, sizeof out, &length, 0), CP_BAD_NUMBER);
    EXPECT_EQ(CpLookupText(out, sizeof out, &length, 39), CP_BAD_NUMBER);
    // The fixed minimum of 256 bytes holds here too, although text 1 is just 15 characters long.
    EXPECT_EQ(CpLookupText(out, 255, &length, 1), CP_BAD_ARGUMENT);
    EXPECT_EQ(CpLookupText(nullptr, 256, &length, 1), CP_BAD_ARGUMENT);
    EXPECT_EQ(CpLookupText(out, 256, nullptr, 1), CP_BAD_ARGUMENT);
}

// The offset is read and written: the search starts there, and afterwards it points behind the
// last replacement. With offset 2 in "a%1b%1c" the search starts inside the first "%1" and misses
// it; the second, at 4, becomes "XYZ" and the offset ends at 4 + 3 = 7. Replaced text is not
// searched again, so "%1" can be replaced by "%1%1" without running on for ever.
TEST(CodedPrompt, ReplaceAll) {
    // Must differ from the negative offset -5, which is a real input in one of the rows.
    constexpr int kNone = -1000;  // no offset given
    const struct {
        const char* text;
        const char* pattern;
        const char* replacement;
        int offset;
        int status;
        const char* result;
        int offset_after;
    } cases[] = {
        {"a%1b%1c", "%1", "XYZ", kNone, CP_OK, "aXYZbXYZc", kNone},
        {"a%1b%1c", "%1", "", kNone, CP_OK, "abc", kNone},
        {"a%1b%1c", "%1", "XYZ", 0, CP_OK, "aXYZbXYZc", 8},
        {"a%1b%1c", "%1", "XYZ", 2, CP_OK, "a%1bXYZc", 7},
        {"a%1b", "%2", "XYZ", 1, CP_OK, "a%1b", 1},  // nothing found: the offset stays
        {"%1%1%1", "%1", "%1%1", kNone, CP_OK, "%1%1%1%1%1%1", kNone},
        {"abc", "", "x", kNone, CP_BAD_ARGUMENT, "abc", kNone},  // an empty pattern
        {"abc", "b", "x", 4, CP_BAD_ARGUMENT, "abc", kNone},     // an offset past the text
        {"abc", "b", "x", -5, CP_BAD_ARGUMENT, "abc", kNone},
    };
    for (const auto& c : cases) {
        char buffer[256];
        std::strcpy(buffer, c.text);
        int length = int(std::strlen(c.text));
        // A copy, since the call writes the new offset back and the row is const.
        int offset = c.offset;
        EXPECT_EQ(CpReplaceAll(buffer, sizeof buffer, &length, c.pattern, c.replacement,
                               c.offset == kNone ? nullptr : &offset),
                  c.status)
            << c.text << " " << c.pattern;
        // The refused rows are compared as well: their text must come through unchanged.
        EXPECT_STREQ(buffer, c.result) << c.text << " " << c.pattern;
        EXPECT_EQ(length, int(std::strlen(buffer)));
        if (c.offset_after != kNone) {
            EXPECT_EQ(offset, c.offset_after) << c.text << " " << c.pattern;
        }
    }
    // Replacements made before the one that does not fit stay, and the length follows them.
    char buffer[256];
    // 250 dashes and two placeholders make 254 characters. Turning "%1" into "ab" keeps that
    // length; "ab" into "abc" then adds one each time, so the first replacement reaches 255, the
    // most that 256 bytes hold, and the second has no room.
    std::string text(250, '-');
    text += "%1%1";
    std::strcpy(buffer, text.c_str());
    int length = int(text.size());
    EXPECT_EQ(CpReplaceAll(buffer, sizeof buffer, &length, "%1", "ab", nullptr), CP_OK);
    EXPECT_EQ(length, 254);
    EXPECT_EQ(CpReplaceAll(buffer, sizeof buffer, &length, "ab", "abc", nullptr), CP_TOO_LONG);
    EXPECT_EQ(length, 255);
    EXPECT_EQ(std::string(buffer), std::string(250, '-') + "abcab");
    EXPECT_EQ(CpReplaceAll(buffer, 255, &length, "a", "b", nullptr), CP_BAD_ARGUMENT);
    length = 256;  // no room for the terminating zero
    EXPECT_EQ(CpReplaceAll(buffer, sizeof buffer, &length, "a", "b", nullptr), CP_BAD_ARGUMENT);
}

// A plain model of the translation: every "%i" replaced, in order, searching on from the previous
// argument's last replacement.
std::string model_translation(std::string text, const std::vector<std::string>& arguments) {
    // Kept across the arguments and not reset, as with the continue flag set. For "%1 %2" with
    // "%2" and "b", the first step gives "%2 %2" and moves this to 2, so the result is "%2 b".
    size_t from = 0;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string pattern = "%" + std::to_string(i + 1);
        for (size_t at; (at = text.find(pattern, from)) != std::string::npos;) {
            text.replace(at, pattern.size(), arguments[i]);
            // Steps over the inserted text, so an argument that itself contains "%1" is not
            // replaced again and the loop ends. With an empty argument the search goes on from the
            // same place.
            from = at + arguments[i].size();
        }
    }
    return text;
}

TEST(CodedPrompt, RandomPromptsAgreeWithAPlainModel) {
    // A fixed seed, so a failing round comes back on the next run.
    std::mt19937 random(20240611);
    // Holds '%', '1' and '2' so that arguments often contain placeholders themselves, the case
    // where the place to search on from matters.
    const char alphabet[] = "abc%12 xyz";
    for (int round = 0; round < 3000; ++round) {
        CpRecord r{};
        const int number = 1 + int(random() % kCpTableSize);
        ASSERT_EQ(CpInit(&r, number), CP_OK);
        std::vector<std::string> arguments;
        const int count = int(random() % 4);
        for (int i = 0; i < count; ++i) {
            std::string a;
            for (int k = int(random() % 12); k > 0; --k) {
                const char c = alphabet[random() % (sizeof alphabet - 1)];
                // A space would split the argument in two when the prompt is read back, and the
                // model's list would no longer match it. Dropping it also makes some arguments
                // empty.
                if (c != ' ') a += c;
            }
            // The model gets just what the record accepted. Three arguments of at most 11
            // characters make no more than 2 + 3 * 12 = 38, far below the record's limit.
            if (CpAddArg(&r, a.c_str(), CP_ARG_TEXT, 100) == CP_OK) arguments.push_back(a);
        }
        char text[256];
        int text_length = 0;
        // The model starts from the library's own table text, so this test judges the replacing
        // and not the wording, which the first test covers.
        ASSERT_EQ(CpLookupText(text, sizeof text, &text_length, number), CP_OK);
        const std::string expected = model_translation(text, arguments);
        // The prompt built by CpAddArg is parsed again by the translator, so the two must agree on
        // the format, empty arguments included.
        const Translation t = translate(CpText(&r));
        ASSERT_EQ(t.status, CP_OK) << CpText(&r);
        EXPECT_EQ(t.text, expected) << CpText(&r);
    }
}

}  // namespace
