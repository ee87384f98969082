/*
 * Turns command-line arguments into a bit mask through a small option table, and prints the usage
 * text. Parsing stops at the first argument that no table row matches.
 */
#include "hostenroll/driver/options.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

struct OptionGroup {
    const char* long_form;
    const char* short_prefix;
};

// A group's bit is 2 to the power of its position.
constexpr OptionGroup kOptions[] = {
    {"-register", "-r"},
    {"-conf", "-c"},
    {"-usage", "-u"},
};

// The prefix test accepts longer text as well: "-c", "-conf" and "-cxyz" all select the second
// group.
bool matches(const char* argument, const OptionGroup& group) {
    return std::strcmp(argument, group.long_form) == 0 ||
           std::strncmp(argument, group.short_prefix, std::strlen(group.short_prefix)) == 0;
}

}  // namespace

int ParseOptions(int argc, const char* const* argv, int32_t* mask) {
    if (!mask) return kParseNoMask;
    *mask = 0;
    for (int i = 1; i < argc; ++i) {
        // A null entry is read as an empty string, which matches no group and so ends in
        // kParseUnknownOption.
        const char* argument = argv[i] ? argv[i] : "";
        int32_t bit = 0;
        // The row position gives the bit, so the table order must agree with HostEnrollOption:
        // "-u" is row 2, 1 << 2 = kOptUsage. Repeating an option leaves the mask unchanged.
        for (size_t g = 0; g < std::size(kOptions) && !bit; ++g)
            if (matches(argument, kOptions[g])) bit = int32_t(1) << g;
        if (!bit) return kParseUnknownOption;
        *mask |= bit;
    }
    return kParseOk;
}

void PrintUsage() {
    std::fputs("\nusage:\n\n", stdout);
    std::fputs("         -c/onf             Refresh volatile fields in the qvconf.rec\n", stdout);
    std::fputs("                            file with updates from the Primary Zor Corvane.\n\n",
               stdout);
    std::fputs("         -r/egister         Register a new agent host, or update an \n", stdout);
    std::fputs("                            IP address of an existing agent.\n\n", stdout);
    std::fputs("         -usage             This message.\n\n", stdout);
}
