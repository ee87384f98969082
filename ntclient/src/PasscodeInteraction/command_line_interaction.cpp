/*
 * Runs console prompts for a token logon and prints numbered messages from a string library. The
 * three prompts that want ANSI text share one helper, while the Windows password is read by its
 * own method and stays UTF-16. Both routes hold the typed text in a scoped buffer that is wiped on
 * every return, so a caller keeps only what was copied into its string. The message library is
 * loaded once at construction, serves message display alone and is released with the object.
 */
#include "ntclient/src/PasscodeInteraction/command_line_interaction.h"

#include <cstdio>

#include "base/wipe.h"
#include "ntclient/src/PasscodeInteraction/masked_input.h"
#include "ntclient/src/clntsrc/library_loader.h"
#include "ntclient/src/clntsrc/qvtrace.h"
#include "ntclient/src/clntsrc/text_convert.h"
#include "platform/win32/library.h"
#include "platform/win32/resources.h"
#include "platform/win32/text.h"

namespace {

constexpr int kInputChars = 256;
constexpr int kMessageChars = 1024;
// String ids in promptres of the messages 1 to 12.
constexpr UINT kMessageIds[12] = {4039, 2, 3, 4, 6, 7, 2456, 2458, 133, 2453, 2454, 2449};

// The typed text of one prompt, wiped when it leaves scope.
struct MaskedInput {
    char16_t text[kInputChars] = {};
    int count = 0;

    explicit MaskedInput(const char* prompt) {
        std::fputs(prompt, stdout);
        // The prompt has no newline, so without the flush it could sit in the stdio buffer while
        // the read already waits.
        std::fflush(stdout);
        count = ReadMaskedInput(text);
    }
    ~MaskedInput() { SecureWipe(text, sizeof text); }
    MaskedInput(const MaskedInput&) = delete;
    MaskedInput& operator=(const MaskedInput&) = delete;

    bool cancelled() const { return count < 0; }
    // Also true after a cancel, since a negative count is below 1; code that treats the two cases
    // differently must test cancelled() first.
    bool empty() const { return count <= 0; }

    // The text in ANSI, written into `out`; the conversion buffer is wiped.
    void to_ansi(std::string& out) const {
        // 256 * 4 = 1024 bytes, which leaves four ANSI bytes for each UTF-16 unit of the input
        // buffer.
        char ansi[kInputChars * 4] = {};
        out.clear();
        if (WideToAnsi(text, ansi, sizeof ansi) > 0) out.assign(ansi);
        SecureWipe(ansi, sizeof ansi);
    }
};

// One masked prompt whose input goes out as ANSI text: kPromptObtained with one character or more.
// Empty input is traced as an unknown action; so is Ctrl-C when `trace_cancel` says so.
int ask_ansi(const char* operation, const char* prompt, const char* received, bool trace_cancel, std::string& out) {
    QV_TRACE_ENTER("Entering CommandLineInteraction::%s()", operation);
    MaskedInput input(prompt);
    int result = kPromptNotObtained;
    // Zero and negative counts both skip this branch, so `out` then keeps whatever the caller had
    // in it.
    if (!input.empty()) {
        QV_TRACE_DETAIL("%s", received);
        input.to_ansi(out);
        result = kPromptObtained;
    } else if (trace_cancel || !input.cancelled()) {
        QV_TRACE_DETAIL("ERROR: unknown action was received.");
    }
    QV_TRACE_EXIT("CommandLineInteraction::%s() exited, dwStatus=%d", operation, result);
    return result;
}

}  // namespace

UINT CommandLineInteraction::MessageStringId(int number) {
    // The range check comes before the table access: 1 reads index 0 and gives 4039, 12 reads
    // index 11 and gives 2449, while 0 or 13 gives 0, which no table entry uses.
    return number >= 1 && number <= 12 ? kMessageIds[number - 1] : 0;
}

CommandLineInteraction::CommandLineInteraction(int mode) : AuthPrompter(mode) {
    QV_TRACE_ENTER("Entering CommandLineInteraction::CommandLineInteraction()");
    // A failed load is only traced; the object stays usable because the prompts never touch this
    // handle.
    messages_ = QuickLoadLibrary(u"promptres.dll", kClientEventSource);
    if (!messages_) QV_TRACE_DETAIL("Did not promptres.dll successfully.");
    QV_TRACE_EXIT("CommandLineInteraction::CommandLineInteraction() exited, dwStatus=%d", messages_ ? 0 : 1);
}

CommandLineInteraction::~CommandLineInteraction() {
    // The object owns the handle, and the base class forbids copying, so it is freed once.
    if (messages_) FreeLibrary(messages_);
}

int CommandLineInteraction::GetNextToken(std::string& tokencode) {
    return ask_ansi("GetNextToken", "Enter next tokencode:", "Received next tokencode.", true, tokencode);
}

int CommandLineInteraction::GetNewPin(std::string&) {
    QV_TRACE_ENTER("Entering CommandLineInteraction::GetNewPin(). NOT IMPLETMENTED.");
    std::fputs("Zor Quorvid New PIN mode is not supported.\n", stderr);
    QV_TRACE_EXIT("CommandLineInteraction::GetNewPin() exited, dwStatus=%d", kPromptNotObtained);
    return kPromptNotObtained;
}

int CommandLineInteraction::GetReservePassword(std::string& password) {
    return ask_ansi("GetReservePassword", "Enter reserve password:", "Received reserve password", false, password);
}

int CommandLineInteraction::GetNextPasscode(std::string& passcode, const std::string&, const std::string&) {
    return ask_ansi("GetNextPasscode", "Enter passcode:", "Authenticate successfully", false, passcode);
}

int CommandLineInteraction::GetWindowsPassword(std::u16string& password) {
    QV_TRACE_ENTER("Entering CommandLineInteraction::GetWindowsPassword()");
    MaskedInput input("Enter Windows password:");
    int result = kPromptObtained;
    // Cancel has to be tested before empty(), which would also match it and let Ctrl-C return
    // kPromptObtained.
    if (input.cancelled()) {
        result = kPromptNotObtained;
    } else if (input.empty()) {
        QV_TRACE_DETAIL("ERROR: unknown action was received.");
    } else {
        QV_TRACE_DETAIL("Get user entered password successfully.");
        // The length comes from the count, not from a search for the terminator, and no conversion
        // takes place.
        password.assign(input.text, size_t(input.count));
    }
    QV_TRACE_EXIT("CommandLineInteraction::GetWindowsPassword() exited, dwStatus=%d", result);
    return result;
}

int CommandLineInteraction::DisplayUserMessage(int number) {
    QV_TRACE_ENTER("Entering CommandLineInteraction::DisplayUserMessage()");
    const UINT id = MessageStringId(number);
    if (id == 0) {
        QV_TRACE_EXIT("CommandLineInteraction::DisplayUserMessage() exited, dwStatus=%d", kPromptNotObtained);
        return kPromptNotObtained;
    }
    char16_t text[kMessageChars] = {};
    const int n = LoadStringW(messages_, id, text, kMessageChars);
    // LoadStringW cuts a long string to the buffer and returns the length without the terminator,
    // so 1023 here signals likely truncation; a text of exactly 1023 characters is traced too. The
    // text is printed either way.
    if (n == kMessageChars - 1) {
        QV_TRACE_DETAIL("Message too long.  Message ID = %d", int(id));
    } else if (n == 0) {
        QV_TRACE_DETAIL("Error getting message (%d).  Using default.  Message ID = %d", int(GetLastError()), int(id));
        text[0] = u'\0';
    }
    std::fprintf(stderr, "%s\n", win32::to_utf8(win32::view(text)).c_str());
    QV_TRACE_EXIT("CommandLineInteraction::DisplayUserMessage() exited, dwStatus=%d", kPromptObtained);
    return kPromptObtained;
}
