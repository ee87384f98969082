// The command line of hostenroll: every spelling of the three options, unknown options, the usage
// text.
#include "hostenroll/driver/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The mask is checked for failing command lines too, because the parser hands out the bits it
// gathered before it stopped.
struct Case {
    std::vector<const char*> arguments;
    int status;
    int32_t mask;
};

TEST(ParseOptions, EverySpelling) {
    // The character after the dash decides, and the rest of the word is ignored: "-useless" counts
    // as usage. "--conf" is unknown because its second character is another dash, and the "-u"
    // after it is no longer looked at, so its bit stays clear.
    const Case cases[] = {
        {{}, kParseOk, 0},
        {{"-register"}, kParseOk, kOptRegister},
        {{"-r"}, kParseOk, kOptRegister},
        {{"-rx"}, kParseOk, kOptRegister},
        {{"-registered"}, kParseOk, kOptRegister},
        {{"-conf"}, kParseOk, kOptConf},
        {{"-c"}, kParseOk, kOptConf},
        {{"-config"}, kParseOk, kOptConf},
        {{"-usage"}, kParseOk, kOptUsage},
        {{"-u"}, kParseOk, kOptUsage},
        {{"-useless"}, kParseOk, kOptUsage},
        {{"-conf", "-register"}, kParseOk, kOptConf | kOptRegister},
        {{"-register", "-conf"}, kParseOk, kOptConf | kOptRegister},
        {{"-r", "-r", "-c"}, kParseOk, kOptConf | kOptRegister},
        {{"-register", "-usage"}, kParseOk, kOptRegister | kOptUsage},
        // Case counts, and an option needs its dash.
        {{"-C"}, kParseUnknownOption, 0},
        {{"-REGISTER"}, kParseUnknownOption, 0},
        {{"register"}, kParseUnknownOption, 0},
        {{"-"}, kParseUnknownOption, 0},
        {{""}, kParseUnknownOption, 0},
        {{"-x"}, kParseUnknownOption, 0},
        // The bits of the arguments before the unknown one are kept.
        {{"-conf", "-x"}, kParseUnknownOption, kOptConf},
        {{"-r", "-c", "--conf", "-u"}, kParseUnknownOption, kOptConf | kOptRegister},
    };
    for (const Case& c : cases) {
        // The program name takes the first place, as in main, so the case without arguments passes
        // a count of 1.
        std::vector<const char*> argv{"hostenroll"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        std::string shown;
        // The quotes keep an empty argument visible in a failure message.
        for (const char* a : c.arguments) shown += std::string(" '") + a + "'";
        // Starting from -1 proves that the parser writes the mask itself, even when the expected
        // result is 0.
        int32_t mask = -1;
        EXPECT_EQ(ParseOptions(int(argv.size()), argv.data(), &mask), c.status) << shown;
        EXPECT_EQ(mask, c.mask) << shown;
    }
    const char* argv[] = {"hostenroll", "-conf"};
    // Valid arguments do not help without a place for the mask; this has a status of its own.
    EXPECT_EQ(ParseOptions(2, argv, nullptr), kParseNoMask);
}

TEST(PrintUsage, PrintsTheSixLines) {
    testing::internal::CaptureStdout();
    PrintUsage();
    // The text is compared whole, so spacing counts as well, including the blank at the end of the
    // "update an" line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nusage:\n\n"
              "         -c/onf             Refresh volatile fields in the qvconf.rec\n"
              "                            file with updates from the Primary Zor Corvane.\n\n"
              "         -r/egister         Register a new agent host, or update an \n"
              "                            IP address of an existing agent.\n\n"
              "         -usage             This message.\n\n");
}

}  // namespace
