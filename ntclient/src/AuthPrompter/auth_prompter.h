// The agent's prompt interface: what an authentication front end asks of the user while a token
// logon runs. Each prompting operation returns kPromptObtained when it got the input and
// kPromptNotObtained otherwise; the console form is CommandLineInteraction (PasscodeInteraction/).
#pragma once

#include <string>

inline constexpr int kPromptObtained = 1;
inline constexpr int kPromptNotObtained = 2;

class AuthPrompter {
public:
    // `mode` is kept for the implementation; the console form does not look at it.
    explicit AuthPrompter(int mode) : mode_(mode) {}
    virtual ~AuthPrompter() = default;
    AuthPrompter(const AuthPrompter&) = delete;
    AuthPrompter& operator=(const AuthPrompter&) = delete;

    virtual int GetNextToken(std::string& tokencode) = 0;
    virtual int GetNewPin(std::string& pin) = 0;
    virtual int GetReservePassword(std::string& password) = 0;
    // `user` and `domain` name whom the passcode is for.
    virtual int GetNextPasscode(std::string& passcode, const std::string& user, const std::string& domain) = 0;
    virtual int GetWindowsPassword(std::u16string& password) = 0;
    // Shows message `number` (1 to 12) of the message library.
    virtual int DisplayUserMessage(int number) = 0;

    int mode() const { return mode_; }

private:
    int mode_;
};
