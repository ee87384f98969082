// The console form of the agent's prompt interface: prompts on standard output, reads with masked
// input, and takes its message texts from the message library promptres.
#pragma once

#include <string>

#include "ntclient/src/AuthPrompter/auth_prompter.h"
#include "platform/win32/types.h"

class CommandLineInteraction : public AuthPrompter {
public:
    // Loads promptres.dll through the verified loader.
    explicit CommandLineInteraction(int mode);
    ~CommandLineInteraction() override;

    // "Enter next tokencode:"; the code in ANSI.
    int GetNextToken(std::string& tokencode) override;
    // The console does not offer New PIN mode: always kPromptNotObtained.
    int GetNewPin(std::string& pin) override;
    // "Enter reserve password:"; the password in ANSI.
    int GetReservePassword(std::string& password) override;
    // "Enter passcode:"; the passcode in ANSI. `user` and `domain` are not shown.
    int GetNextPasscode(std::string& passcode, const std::string& user, const std::string& domain) override;
    // "Enter Windows password:". Empty input leaves `password` as it was and still gives
    // kPromptObtained; Ctrl-C gives kPromptNotObtained.
    int GetWindowsPassword(std::u16string& password) override;
    // Prints message `number` (1 to 12) of promptres on standard error; an empty text when the
    // library or the string is missing. kPromptNotObtained for a number outside 1 to 12.
    int DisplayUserMessage(int number) override;

    // The string id in promptres of message `number`, or 0 for a number outside 1 to 12.
    static UINT MessageStringId(int number);

private:
    HMODULE messages_ = nullptr;
};
