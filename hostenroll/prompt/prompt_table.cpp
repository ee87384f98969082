// The table of prompt texts, exactly as the server's prompt numbers expect them, and its look-up.
#include <cstring>

#include "hostenroll/prompt/coded_prompt.h"

namespace {

// Texts 1 to 38. Texts 3 and 12 end with a space; text 8 has two spaces before "generate".
constexpr const char* kPromptTable[kCpTableSize] = {
    "Enter PASSCODE:",
    "Wait for the tokencode to change,\nthen enter the new tokencode:",
    "You must select a new PIN.\nDo you want the system to generate\nyour new PIN? (y/n) [n] ",
    "Enter a new PIN of %1 alphanumeric\ncharacters:",
    "Enter a new PIN between %1 and %2 alphanumeric\ncharacters:",
    "Enter a new PIN of %1 digits:",
    "Enter a new PIN between %1 and %2 digits:",
    "To continue, you must accept a new PIN generated\nby the system. Are you ready to have the\n"
    "system  generate your PIN? (y/n) [n]",
    "Re-enter new PIN to confirm:",
    "Your screen will automatically clear in %1 seconds.\nYour new PIN is: %2\n",
    "Your new PIN is %1. Wait for the tokencode\nto change, then enter a new PASSCODE:",
    "Wait for the tokencode to change,\nthen enter a new PASSCODE: ",
    "PIN accepted. Wait for the tokencode to\nchange, then enter a new PASSCODE:",
    "To continue you must enter a new PIN.\nAre you ready to enter a new PIN? (y/n) [n]",
    "Successful authentication",
    "PASSCODE accepted.\n",
    "Access denied.\n",
    "User not found.",
    "User is currently authenticating from another process.",
    "User is not scheduled to authenticate.",
    "User does not have a token.",
    "Token is expired.",
    "Authentication session timed out.",
    "Token is disabled.",
    "Invalid PASSCODE.",
    "Invalid tokencode.",
    "New PIN procedure cancelled.",
    "Unexpected authentication error.\n",
    "Invalid PIN.\n",
    "PIN did not match.",
    "PIN did not match confirmation. Press Enter to continue.\n",
    "Invalid argument.\n",
    "Program error: buffer too small",
    "User is not an administrator.",
    "Unexpected administrator lookup error.",
    "The Zor Corvane does not allow the use of this token type. Contact your administrator.",
    "This realm does not allow remote administrative connections.",
    "Version mismatch. The Zor Corvane and remote application must be the same version.",
};

}  // namespace

// Gives the text with its placeholders still in it; CpSubstitute fills them in afterwards. Both
// checks come before any write, so a refused call leaves out and length unchanged.
int CpLookupText(char* out, int size, int* length, int number) {
    // The full 256 bytes are asked for even when the chosen text is short. This is the only thing
    // that bounds the copy below, so a text added to the table must stay within 255 characters.
    if (!out || !length || size < kCpPromptTextSize) return CP_BAD_ARGUMENT;
    // Narrower than the range CpGetNumber accepts: 39 to 50 are valid in a coded prompt but have
    // no text here. The test also keeps the index below within 0 to 37.
    if (number < 1 || number > kCpTableSize) return CP_BAD_NUMBER;
    // Prompt numbers start at 1 and the array at 0, so number 5 reads entry 4. The order of the
    // table is therefore part of its meaning.
    const char* text = kPromptTable[number - 1];
    const size_t n = std::strlen(text);
    // The extra byte carries the terminating zero, which the reported length leaves out.
    std::memcpy(out, text, n + 1);
    *length = int(n);
    return CP_OK;
}
