// The command line of hostenroll: options to a bit mask, and the usage text.
#pragma once

#include <cstdint>

enum HostEnrollOption : int32_t {
    kOptRegister = 1,  // "-register", or any argument beginning "-r"
    kOptConf = 2,      // "-conf", or any argument beginning "-c"
    kOptUsage = 4,     // "-usage", or any argument beginning "-u"
};

enum ParseOptionsStatus : int { kParseOk = 0, kParseNoMask = 2, kParseUnknownOption = 3 };

// ORs the bit of every argument after the program name into *mask (which starts at 0). An
// argument matches an option when it equals the long form or begins with the short prefix (case
// counts). kParseUnknownOption at the first argument that matches none; *mask then holds the bits
// of the arguments before it.
int ParseOptions(int argc, const char* const* argv, int32_t* mask);

// Prints the usage text to standard output.
void PrintUsage();
