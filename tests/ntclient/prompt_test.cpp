// Masked input's key handling (keys from a pipe: no terminal involved) and the console prompt
// class with its message library.
#include "ntclient/src/PasscodeInteraction/command_line_interaction.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "ntclient/src/PasscodeInteraction/masked_input.h"
#include "tests/ntclient/logon_fixture.h"

namespace {

// Standard input replaced by a pipe that holds the given keys, for the life of the object.
class KeysOnStdin {
public:
    // Writes the keys before anything reads them, so they must fit in the pipe's buffer or the
    // write would block for good. Tests pass short strings.
    explicit KeysOnStdin(const std::string& keys) {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        EXPECT_EQ(write(p[1], keys.data(), keys.size()), ssize_t(keys.size()));
        // With the write end closed, a reader that runs past the last key gets end of input
        // instead of waiting forever.
        close(p[1]);
        // Keeps a copy of the real standard input, because dup2 closes descriptor 0 before reusing
        // it.
        saved_ = dup(STDIN_FILENO);
        dup2(p[0], STDIN_FILENO);
        close(p[0]);
    }
    // Putting the saved copy back on descriptor 0 also drops the last reference to the pipe, so
    // unread keys cannot leak into the next test.
    ~KeysOnStdin() {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }

private:
    int saved_ = -1;
};

// What one call of ReadMaskedInput left behind. The count is in UTF-16 units, or -1 after Ctrl-C,
// in which case the text stays empty.
struct Typed {
    int count;
    std::u16string text;
    std::string screen;
};

Typed type_keys(const std::string& keys) {
    KeysOnStdin in(keys);
    // Eight extra units follow the space ReadMaskedInput may use. They are filled with a marker,
    // and the first is checked afterwards to catch a write past the end.
    char16_t buffer[kMaskedInputBufferChars + 8];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    testing::internal::CaptureStdout();
    const int n = ReadMaskedInput(buffer);
    // The buffer is read as text only when the count says it was ended with a zero. Fetching the
    // output also ends the capture, so it has to happen after a failed read too.
    Typed t{n, n >= 0 ? std::u16string(buffer) : std::u16string(), testing::internal::GetCapturedStdout()};
    if (n >= 0) {
        EXPECT_EQ(buffer[n], u'\0');
    }
    EXPECT_EQ(buffer[kMaskedInputBufferChars], u'#') << "written past the buffer";
    return t;
}

TEST(MaskedInputKeys, Table) {
    // The count is in UTF-16 units while the screen shows one star per character: "a", a key
    // symbol and "b" count 4 but print three stars. A removed star is wiped with backspace, blank,
    // backspace, and Backspace on an empty line prints nothing. Characters past 16 units are
    // dropped without a star. With 15 units held, a two-unit character would make 17, so it is
    // dropped whole instead of being split.
    struct Case {
        const char* what;
        std::string keys;
        int count;
        std::u16string text;
        std::string screen;
    } cases[] = {
        {"Enter ends", "abc\r", 3, u"abc", "***\n"},
        {"line feed ends", "abc\nxyz", 3, u"abc", "***\n"},
        {"Enter at once", "\r", 0, u"", "\n"},
        {"20 characters keep 16", "abcdefghijklmnopqrst\r", 16, u"abcdefghijklmnop", std::string(16, '*') + "\n"},
        {"Backspace at the start", "\b\x7f" "ab\r", 2, u"ab", "**\n"},
        {"Backspace drops the last", "ab\bc\r", 2, u"ac", "**\b \b*\n"},
        {"Delete key as Backspace", "ab\x7f\x7f\x7f" "d\r", 1, u"d", "**\b \b\b \b*\n"},
        {"Ctrl-C", "ab\x03" "cd\r", -1, u"", "**\n"},
        {"Ctrl-C at once", "\x03", -1, u"", "\n"},
        {"end of input", "abc", 3, u"abc", "***\n"},
        {"beyond ASCII", "\xc3\xa9\xe2\x82\xac\r", 2, u"\u00e9\u20ac", "**\n"},
        {"outside the basic plane", "a\xf0\x9f\x94\x91" "b\r", 4, u"a\U0001F511b", "***\n"},
        {"pair dropped whole", "a\xf0\x9f\x94\x91\b\r", 1, u"a", "**\b \b\n"},
        {"pair that no longer fits", "abcdefghijklmno\xf0\x9f\x94\x91\r", 15, u"abcdefghijklmno",
         std::string(15, '*') + "\n"},
    };
    for (const Case& c : cases) {
        Typed t = type_keys(c.keys);
        EXPECT_EQ(t.count, c.count) << c.what;
        if (c.count >= 0) {
            EXPECT_EQ(t.text, c.text) << c.what;
        }
        EXPECT_EQ(t.screen, c.screen) << c.what;
    }
}

TEST(MaskedInputKeys, CtrlCWipesWhatWasTyped) {
    KeysOnStdin in("secret\x03");
    // Starts zeroed, so a non-zero unit afterwards can only come from the typed keys.
    char16_t buffer[kMaskedInputBufferChars] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(ReadMaskedInput(buffer), -1);
    // The output is not needed, but the capture must be ended before another one can start.
    testing::internal::GetCapturedStdout();
    for (char16_t c : buffer) {
        if (c != u'\0') {
            // Reports the failure without printing the character itself.
            ADD_FAILURE() << "a typed character is left";
        }
    }
    // A null buffer gives the same -1 as a cancelled prompt.
    EXPECT_EQ(ReadMaskedInput(nullptr), -1);
}

class Prompts : public logon_test::LogonMachine {
protected:
    void SetUp() override {
        // The base set-up goes first, because it prepares the machine that install_module writes
        // to.
        LogonMachine::SetUp();
        install_module("promptres.dll");
    }
    // Runs one prompt with the keys and keeps what it printed on the machine for the search.
    template <class F>
    int run(const std::string& keys, F prompt, std::string* out = nullptr, std::string* err = nullptr) {
        // Standard input is replaced for this one prompt and restored when run returns, so each
        // call begins with its own keys.
        KeysOnStdin in(keys);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int r = prompt();
        const std::string o = testing::internal::GetCapturedStdout(), e = testing::internal::GetCapturedStderr();
        keep_output("stdout" + std::to_string(runs_), o);
        // The number goes up after the second name, so both outputs of a run share it: stdout0
        // with stderr0, then stdout1 with stderr1.
        keep_output("stderr" + std::to_string(runs_++), e);
        if (out) *out = o;
        if (err) *err = e;
        return r;
    }
    int runs_ = 0;
};

TEST_F(Prompts, TokenReservePasscodeAndWindowsPassword) {
    CommandLineInteraction ui(0);
    // The starting text shows whether a prompt touched the caller's value. One variable serves
    // several prompts, so each expected value also proves that the prompt replaced the one before.
    std::string value = "old", out;
    EXPECT_EQ(run(secret("48261937") + "\r", [&] { return ui.GetNextToken(value); }, &out), kPromptObtained);
    EXPECT_EQ(value, "48261937");
    EXPECT_EQ(out, "Enter next tokencode:********\n");
    EXPECT_EQ(run("\x03", [&] { return ui.GetNextToken(value); }), kPromptNotObtained);
    // An empty line counts as no token, and like Ctrl-C it leaves the earlier value in place.
    EXPECT_EQ(run("\r", [&] { return ui.GetNextToken(value); }), kPromptNotObtained);
    EXPECT_EQ(value, "48261937");

    EXPECT_EQ(run(secret("res-pw-5521") + "\r", [&] { return ui.GetReservePassword(value); }, &out), kPromptObtained);
    EXPECT_EQ(value, "res-pw-5521");
    EXPECT_EQ(out, "Enter reserve password:***********\n");
    EXPECT_EQ(run("x\x03", [&] { return ui.GetReservePassword(value); }), kPromptNotObtained);

    // The passcode comes back as UTF-8. Its umlaut takes two bytes but one star, so "pc-ä-42"
    // shows seven.
    EXPECT_EQ(run(secret("pc-\xc3\xa4-42") + "\r", [&] { return ui.GetNextPasscode(value, "alice", "CORP"); }, &out),
              kPromptObtained);
    EXPECT_EQ(value, "pc-\xc3\xa4-42");
    EXPECT_EQ(out, "Enter passcode:*******\n");
    EXPECT_EQ(run("\r", [&] { return ui.GetNextPasscode(value, "alice", "CORP"); }), kPromptNotObtained);

    std::u16string password = u"keep";
    // Unlike the other prompts, an empty Windows password line counts as obtained, and the
    // caller's password stays as it was.
    EXPECT_EQ(run("\r", [&] { return ui.GetWindowsPassword(password); }), kPromptObtained);
    EXPECT_EQ(password, u"keep");
    EXPECT_EQ(run(secret("Win-pw-8") + "\r", [&] { return ui.GetWindowsPassword(password); }, &out), kPromptObtained);
    EXPECT_EQ(password, u"Win-pw-8");
    EXPECT_EQ(out, "Enter Windows password:********\n");
    EXPECT_EQ(run("ab\x03", [&] { return ui.GetWindowsPassword(password); }), kPromptNotObtained);
    EXPECT_EQ(password, u"Win-pw-8");

    std::string err;
    // No keys are needed: this prompt reads nothing useful, reports to standard error and returns
    // as not obtained.
    EXPECT_EQ(run("", [&] { return ui.GetNewPin(value); }, nullptr, &err), kPromptNotObtained);
    EXPECT_EQ(err, "Zor Quorvid New PIN mode is not supported.\n");

    const std::string t = trace();
    // The lines are matched letter for letter, spelling included. The unknown action line comes
    // from the empty entries above, not from Ctrl-C, as the next test shows.
    for (const char* line : {"Entering CommandLineInteraction::GetNextToken()", "Received next tokencode.",
                             "ERROR: unknown action was received.", "Received reserve password",
                             "Authenticate successfully", "Get user entered password successfully.",
                             "Entering CommandLineInteraction::GetNewPin(). NOT IMPLETMENTED.",
                             "CommandLineInteraction::GetWindowsPassword() exited, dwStatus=2"}) {
        EXPECT_NE(t.find(line), std::string::npos) << line;
    }
}

TEST_F(Prompts, CtrlCIsNotTracedAsAnUnknownAction) {
    CommandLineInteraction ui(0);
    std::string value;
    // Both prompts are ended by Ctrl-C alone, with no empty entry, so the error line must be
    // absent from the trace.
    EXPECT_EQ(run("\x03", [&] { return ui.GetReservePassword(value); }), kPromptNotObtained);
    EXPECT_EQ(run("\x03", [&] { return ui.GetNextPasscode(value, "", ""); }), kPromptNotObtained);
    EXPECT_EQ(trace().find("ERROR: unknown action was received."), std::string::npos);
}

TEST_F(Prompts, MessagesFromTheMessageLibrary) {
    // Message numbers start at 1, so number n maps to ids[n - 1]; 0 and 13 lie outside and map to
    // 0.
    const UINT ids[] = {4039, 2, 3, 4, 6, 7, 2456, 2458, 133, 2453, 2454, 2449};
    for (int n = 1; n <= 12; ++n) EXPECT_EQ(CommandLineInteraction::MessageStringId(n), ids[n - 1]);
    EXPECT_EQ(CommandLineInteraction::MessageStringId(0), 0u);
    EXPECT_EQ(CommandLineInteraction::MessageStringId(13), 0u);

    // Makes message 9 (id 133) unavailable and message 12 (id 2449) longer than the display
    // buffer.
    write_ini("promptres.ini", "[Strings]\n133 = <missing>\n2449 = " + std::string(1100, 'm') + "\n");
    CommandLineInteraction ui(0);
    std::string err;
    EXPECT_EQ(run("", [&] { return ui.DisplayUserMessage(2); }, nullptr, &err), kPromptObtained);
    EXPECT_EQ(err, "Access denied.\n");
    // A message without text still counts as shown: a blank line is printed and the trace carries
    // the load error and the id.
    EXPECT_EQ(run("", [&] { return ui.DisplayUserMessage(9); }, nullptr, &err), kPromptObtained);
    EXPECT_EQ(err, "\n");
    EXPECT_EQ(run("", [&] { return ui.DisplayUserMessage(12); }, nullptr, &err), kPromptObtained);
    // The 1100 characters are cut to 1023, and the cut is traced.
    EXPECT_EQ(err, std::string(1023, 'm') + "\n");
    EXPECT_EQ(run("", [&] { return ui.DisplayUserMessage(13); }), kPromptNotObtained);
    const std::string t = trace();
    EXPECT_NE(t.find("Error getting message (1814).  Using default.  Message ID = 133"), std::string::npos);
    EXPECT_NE(t.find("Message too long.  Message ID = 2449"), std::string::npos);
}

TEST_F(Prompts, WithoutTheMessageLibrary) {
    // Has to happen before the object is built, since the constructor loads the library and traces
    // the failure.
    logon_test::fs::remove(system_dir() + "/promptres.dll");
    CommandLineInteraction ui(1);
    EXPECT_EQ(ui.mode(), 1);
    EXPECT_NE(trace().find("Did not promptres.dll successfully."), std::string::npos);
    std::string err;
    // With no library the prompt still succeeds and prints a blank line; the trace names id 4039,
    // the one behind message 1.
    EXPECT_EQ(run("", [&] { return ui.DisplayUserMessage(1); }, nullptr, &err), kPromptObtained);
    EXPECT_EQ(err, "\n");
    EXPECT_NE(trace().find("Message ID = 4039"), std::string::npos);
}

}  // namespace
