// Stand-in of the system's net program, for "net use". It answers as net.ini in the system
// directory scripts it:
//
//   [Net]
//   Answers = check, success   ; the answer of each run in turn; the last one repeats (default check)
//   Password = Winter-2024     ; the password the share takes, for the answer "check"
//   Listing = 0                ; lines of connection listing written before the answer
//
// Runs are numbered in the order they start (the count is kept in $AGENT_ROOT/net/runs.count).
// Answers: success ("The command completed successfully."), password (system error 86), logon
// (system error 1326), syntax (the syntax of "net use"), check (success when the password read from
// standard input is the share's, else system error 86; success when none was asked for) and hang
// (no answer: the run waits until it is stopped).
//
// As "net use" does, a "*" in place of the password makes it read the password from standard
// input (one line); it prints no prompt, since its input is not a console. Each run appends a line
// to $AGENT_ROOT/net/runs.log:
//
//   run=<n> <TAB> args=<argument>|<argument>... <TAB> input=<bytes read> <TAB> password=<matched,
//   wrong or none> <TAB> answer=<answer>
//
// in which '\', '|' and control characters of an argument are escaped (\\ \| \t \xHH). What arrived
// on standard input is never recorded, only its length.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/wipe.h"
#include "platform/win32/ini_file.h"
#include "platform/win32/machine.h"
#include "platform/win32/records.h"
#include "platform/win32/text.h"

namespace {

constexpr size_t kMaxPasswordBytes = 1024;

const char kCompleted[] = "The command completed successfully.\r\n\r\n";
const char kError86[] =
    "System error 86 has occurred.\r\n\r\nThe specified network password is not correct.\r\n\r\n";
const char kError1326[] =
    "System error 1326 has occurred.\r\n\r\nLogon failure: unknown user name or bad password.\r\n\r\n";
const char kUseSyntax[] =
    "The syntax of this command is:\r\n\r\n\r\n"
    "NET USE\r\n"
    "[devicename | *] [\\\\computername\\sharename[\\volume] [password | *]]\r\n"
    "        [/USER:[domainname\\]username]\r\n"
    "        [/USER:[dotted domain name\\]username]\r\n"
    "        [/USER:[username@dotted domain name]\r\n"
    "        [[/DELETE] | [/PERSISTENT:{YES | NO}]]\r\n\r\n"
    "NET USE {devicename | *} [password | *] /HOME\r\n\r\n"
    "NET USE [/PERSISTENT:{YES | NO}]\r\n\r\n\r\n";
const char kNetSyntax[] =
    "The syntax of this command is:\r\n\r\n\r\n"
    "NET [ ACCOUNTS | COMPUTER | CONFIG | CONTINUE | FILE | GROUP | HELP |\r\n"
    "      HELPMSG | LOCALGROUP | NAME | PAUSE | PRINT | SEND | SESSION |\r\n"
    "      SHARE | START | STATISTICS | STOP | TIME | USE | USER | VIEW ]\r\n\r\n";

std::string escape(const std::string& arg) {
    std::string out;
    for (unsigned char c : arg) {
        if (c == '\\' || c == '|') {
            out += '\\';
            out += char(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

// One line of standard input without its line end, at most kMaxPasswordBytes bytes.
base::SecretString read_line(size_t& bytes) {
    base::SecretString line;
    bytes = 0;
    char c;
    while (read(STDIN_FILENO, &c, 1) == 1) {
        ++bytes;
        if (c == '\n') break;
        if (line.size() < kMaxPasswordBytes) line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}


}  // namespace

int main(int argc, char** argv) {
    win32::IniFile config;
    config.load(win32::host_path(std::string(win32::kSystemDirectory) + "\\net.ini"));
    // Runs at once take their numbers in turn: the count lives in runs.count, under a lock.
    const size_t run = size_t(win32::next_record_number("net", "runs.count"));
    if (run == 0) {
        std::fputs("net: the run could not be counted\r\n", stderr);
        return 2;
    }
    std::vector<std::string> answers = config.get_list("Net", "Answers");
    if (answers.empty()) answers.push_back("check");
    std::string answer = answers[std::min(run, answers.size()) - 1];

    std::vector<std::string> args(argv + 1, argv + argc);
    const bool use = !args.empty() && win32::equal_ignore_case(args[0], std::string_view("use"));
    bool asks_password = false;
    for (size_t i = 1; use && i < args.size(); ++i) asks_password |= args[i] == "*";

    size_t input = 0;
    std::string password_state = "none";
    if (asks_password) {
        base::SecretString typed = read_line(input);
        const std::string expected = config.get("Net", "Password").value_or("");
        password_state = typed.size() == expected.size() && base::ct_equal(typed.data(), expected.data(), typed.size())
                             ? "matched"
                             : "wrong";
    }
    if (!use) answer = "net-syntax";
    else if (answer == "check") answer = password_state == "wrong" ? "password" : "success";

    std::string record = "run=" + std::to_string(run) + "\targs=";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) record += '|';
        record += escape(args[i]);
    }
    record += "\tinput=" + std::to_string(input) + "\tpassword=" + password_state + "\tanswer=" + answer;
    win32::append_record("net", "runs.log", record);

    const long long listing = config.get_number("Net", "Listing", 0);
    if (listing > 0) {
        std::fputs("New connections will be remembered.\r\n\r\n", stdout);
        for (long long i = 0; i < listing; ++i)
            std::printf("OK           Z:        \\\\FILES\\share%06lld          Microsoft Windows Network\r\n", i);
    }
    if (answer == "hang") {
        std::fflush(stdout);
        for (;;) pause();
    }
    const char* text = answer == "success"    ? kCompleted
                       : answer == "password" ? kError86
                       : answer == "logon"    ? kError1326
                       : answer == "syntax"   ? kUseSyntax
                                              : kNetSyntax;
    std::fputs(text, stdout);
    std::fflush(stdout);
    return answer == "success" ? 0 : answer == "net-syntax" || answer == "syntax" ? 1 : 2;
}
