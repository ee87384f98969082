// drivegate's command line: what the parser accepts and refuses, the decision whether a token check
// is needed, and the arguments built for net from it - the password always as "*".
#include <gtest/gtest.h>

#include "ntclient/src/launchgate/netuse/net_use_app.h"
#include "tests/ntclient/gates/gates_fixture.h"

namespace {

using gates_test::WideArgs;

// The fixture adds only the caller's name to GateMachine. Each test writes the session values
// first and then gives its arguments to a new ZorNetUseApp, because the parser takes the default
// domain from that session.
class DrivegateCommandLine : public gates_test::GateMachine {
protected:
    // Expected users are computed rather than written out, since the name depends on the account
    // the tests run under.
    std::u16string me() { return win32::to_utf16(gates_test::caller()); }
};

constexpr int kUsage = kNetUseUsage;

TEST_F(DrivegateCommandLine, ParsingAndTheTokenDecision) {
    // The domain is the session's own, CORP, so this argument names the caller and sameUser must
    // stay true although /user: is present.
    const std::u16string caller_named = u"/user:CORP\\" + me();
    // Indexes count from argv[0], the program name: with Z:, a path, /passcode:1234 and
    // /user:SALES\bob the passcode is at 3. insertIndex is the position in front of which a star
    // may go, such as 3 for Z:, a path and /user:, and stays -1 when a passcode argument is there.
    // In rows with status kUsage the columns after status, except message, are fillers that
    // nothing compares.
    struct Case {
        const char* what;
        DWORD logon_type;
        std::vector<std::u16string> args;
        int status;
        // In the accepted rows a path costs the caller no check after a Windows logon (type 0) but
        // one after a token logon (type 1), while another user with a path needs one even after
        // type 0. Without a path, naming another user needs none; after a token logon, /home or a
        // /passcode: argument does.
        int token_needed;
        bool same_user;
        int passcode_index, insert_index;
        std::u16string user, domain;
        const char* message;  // a part of what goes to standard error
    } cases[] = {
        {"no arguments", 1, {}, 0, 0, true, -1, -1, me(), u"CORP", ""},
        {"drive and path after a Windows logon", 0, {u"Z:", u"\\\\FILES\\share"}, 0, 0, true, -1, -1, me(), u"CORP", ""},
        {"drive and path after a token logon", 1, {u"Z:", u"\\\\FILES\\share"}, 0, 1, true, -1, -1, me(), u"CORP", ""},
        {"another user", 0, {u"Z:", u"\\\\FILES\\share", u"/user:SALES\\bob"}, 0, 1, false, -1, 3, u"bob", u"SALES", ""},
        {"another user as a UPN-less plain name", 0, {u"Z:", u"\\\\FILES\\share", u"/USER:bob"}, 0, 1, false, -1, 3,
         u"bob", u"CORP", ""},
        {"passcode before the user", 0, {u"Z:", u"\\\\FILES\\share", u"/passcode:1234", u"/user:SALES\\bob"}, 0, 1,
         false, 3, -1, u"bob", u"SALES", ""},
        {"another user without a path", 0, {u"Z:", u"/user:SALES\\bob"}, 0, 0, false, -1, 2, u"bob", u"SALES", ""},
        {"the caller named, Windows logon", 0, {u"Z:", u"\\\\FILES\\share", caller_named}, 0, 0, true, -1, 3, me(),
         u"CORP", ""},
        {"the caller named, token logon", 1, {u"Z:", u"\\\\FILES\\share", caller_named}, 0, 1, true, -1, 3, me(),
         u"CORP", ""},
        {"user first", 0, {u"/user:SALES\\bob", u"Z:"}, kUsage, 1, false, -1, -1, u"", u"",
         "Failed to provide user name in correct order\n"},
        {"user name too long", 0, {u"Z:", u"\\\\F\\s", u"/user:SALES\\" + std::u16string(32, u'b')}, kUsage, 1, false,
         -1, -1, u"", u"", "Failed to parse user name and domain name. Correct it and try again. \n"},
        {"delete last", 1, {u"Z:", u"/delete"}, 0, 0, true, -1, -1, me(), u"CORP", ""},
        {"delete with a passcode", 1, {u"Z:", u"/passcode:1", u"/DELETE"}, 0, 1, true, 2, -1, me(), u"CORP", ""},
        {"delete not last", 1, {u"Z:", u"/delete", u"\\\\F\\s"}, kUsage, 1, false, -1, -1, u"", u"", "DRIVEGATE USAGE"},
        {"persistent alone", 1, {u"/PERSISTENT:YES"}, 0, 0, true, -1, -1, me(), u"CORP", ""},
        {"persistent last", 1, {u"Z:", u"\\\\F\\s", u"/persistent:no"}, 0, 1, true, -1, -1, me(), u"CORP", ""},
        {"persistent not last", 1, {u"/PERSISTENT:YES", u"Z:"}, kUsage, 1, false, -1, -1, u"", u"", "DRIVEGATE USAGE"},
        {"persistent with delete", 1, {u"Z:", u"/delete", u"/PERSISTENT:NO"}, kUsage, 1, false, -1, -1, u"", u"",
         "DRIVEGATE USAGE"},
        {"a last star", 1, {u"\\\\F\\s", u"*"}, kUsage, 1, false, -1, -1, u"", u"", "DRIVEGATE USAGE"},
        {"home", 1, {u"Z:", u"/home"}, 0, 1, true, -1, 2, me(), u"CORP", ""},
        {"home with a passcode", 1, {u"Z:", u"/passcode:99", u"/HOME"}, 0, 1, true, 2, -1, me(), u"CORP", ""},
        {"home in the wrong place", 1, {u"Z:", u"\\\\F\\s", u"/home"}, kUsage, 1, false, -1, -1, u"", u"",
         "DRIVEGATE USAGE"},
        {"question mark", 1, {u"?"}, kUsage, 1, false, -1, -1, u"", u"", "DRIVEGATE USAGE"},
        {"slash question mark", 1, {u"Z:", u"/?"}, kUsage, 1, false, -1, -1, u"", u"", "DRIVEGATE USAGE"},
        {"help", 1, {u"/Help"}, kUsage, 1, false, -1, -1, u"", u"", "Is the Zor Quorvid passcode needed to access"},
        {"seven arguments", 1, {u"a", u"b", u"c", u"d", u"e", u"f", u"g"}, kUsage, 1, false, -1, -1, u"", u"",
         "DRIVEGATE USAGE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The logon type differs between rows, so the session values are rewritten before each
        // parse.
        session(c.logon_type, u"CORP");
        // Each row gets its own copy of the arguments, because the parser writes into them when it
        // wipes a passcode and the table must stay as it is.
        WideArgs args("drivegate", c.args);
        ZorNetUseApp app;
        testing::internal::CaptureStderr();
        const int status = app.parseCommandLine(args.argc(), args.argv());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // A refused line prints the usage text even when a more exact message comes with it, such
        // as the one for a 32-character user name. The logon record is not looked at after a
        // refusal.
        if (status != 0) {
            EXPECT_NE(err.find("DRIVEGATE USAGE"), std::string::npos) << err;
            continue;
        }
        EXPECT_EQ(err, "");
        EXPECT_EQ(app.tokenNeeded, c.token_needed);
        EXPECT_EQ(app.sameUser, c.same_user);
        EXPECT_EQ(app.passcodeIndex, c.passcode_index);
        EXPECT_EQ(app.insertIndex, c.insert_index);
        // Position 0 is the program name and -1 means no passcode argument, so an index above 0
        // and passcodeGiven must always agree.
        EXPECT_EQ(app.passcodeGiven, c.passcode_index > 0);
        EXPECT_EQ(std::u16string(app.logon->getUser()), c.user);
        EXPECT_EQ(std::u16string(app.logon->getDomain()), c.domain);
        // An accepted line leaves pass at 1; the output scan is what sets it to 2 when net has to
        // run again.
        EXPECT_EQ(app.pass, 1);
    }
}

TEST_F(DrivegateCommandLine, SessionDomainFallsBackToTheDnsDomain) {
    // session() writes USERDNSDOMAIN only when it is given a third argument that is not empty, so
    // the other tests here never set that value.
    session(1, u"", u"corp.example.com");
    WideArgs args("drivegate", {u"Z:", u"\\\\FILES\\share"});
    ZorNetUseApp app;
    ASSERT_EQ(app.parseCommandLine(args.argc(), args.argv()), 0);
    EXPECT_EQ(std::u16string(app.logon->getDomain()), u"corp.example.com");
}

TEST_F(DrivegateCommandLine, GivenPasscodeMovesIntoTheLogonRecord) {
    session(1, u"CORP");
    const std::string passcode = secret("73194682");
    // The passcode ends up in argv[3], after the program name, the drive and the path.
    WideArgs args("drivegate", {u"Z:", u"\\\\FILES\\share", u"/passcode:" + win32::to_utf16(passcode)});
    ZorNetUseApp app;
    ASSERT_EQ(app.parseCommandLine(args.argc(), args.argv()), 0);
    EXPECT_EQ(win32::to_utf8(app.logon->getPasscode()), passcode);
    // argv() points into the strings WideArgs owns, so what the parser overwrites can be seen
    // here.
    EXPECT_EQ(win32::to_utf8(args.argv()[3]).find(passcode), std::string::npos) << "the argument copy is wiped";
    // The first 10 characters are exactly "/passcode:", so the wipe has to start behind the colon
    // and leave the option itself readable.
    EXPECT_EQ(std::u16string(args.argv()[3]).substr(0, 10), u"/passcode:");
}

TEST_F(DrivegateCommandLine, BuiltCommandPutsAStarWhereThePasswordGoes) {
    // The star takes the place of /passcode:, or goes in front of /user: when the passcode was
    // typed, and the passcode itself never appears in the command. Both the star and
    // passwordToChild need another user, a passcode and no session certificate; if one of them is
    // lacking, as for the caller's own passcode, the argument is dropped without a star.
    struct Case {
        const char* what;
        std::vector<std::u16string> args;
        bool typed_passcode;  // a passcode was typed at the prompt
        bool session_cert;
        std::vector<std::u16string> command;
        bool password_to_child;
    } cases[] = {
        {"no arguments", {}, false, false, {u"use"}, false},
        {"another user, passcode typed",
         {u"Z:", u"\\\\FILES\\share", u"/user:SALES\\bob"}, true, false,
         {u"use", u"Z:", u"\\\\FILES\\share", u"*", u"/user:SALES\\bob"}, true},
        {"another user, nothing typed",
         {u"Z:", u"\\\\FILES\\share", u"/user:SALES\\bob"}, false, false,
         {u"use", u"Z:", u"\\\\FILES\\share", u"/user:SALES\\bob"}, false},
        {"another user, passcode given",
         {u"Z:", u"\\\\FILES\\share", u"/passcode:1234", u"/user:SALES\\bob"}, false, false,
         {u"use", u"Z:", u"\\\\FILES\\share", u"*", u"/user:SALES\\bob"}, true},
        {"another user, session certificate",
         {u"Z:", u"\\\\FILES\\share", u"/passcode:1234", u"/user:SALES\\bob"}, false, true,
         {u"use", u"Z:", u"\\\\FILES\\share", u"/user:SALES\\bob"}, false},
        {"the caller, passcode given", {u"Z:", u"\\\\FILES\\share", u"/passcode:1234"}, false, false,
         {u"use", u"Z:", u"\\\\FILES\\share"}, false},
        {"home, passcode typed", {u"Z:", u"/home"}, true, false, {u"use", u"Z:", u"/home"}, false},
        {"delete", {u"Z:", u"/delete"}, false, false, {u"use", u"Z:", u"/delete"}, false},
        {"spaces and quotes stay one argument", {u"Z:", u"\\\\FILES\\my share", u"/user:SALES\\bob"}, true, false,
         {u"use", u"Z:", u"\\\\FILES\\my share", u"*", u"/user:SALES\\bob"}, true},
    };
    session(1, u"CORP");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WideArgs args("drivegate", c.args);
        ZorNetUseApp app;
        ASSERT_EQ(app.parseCommandLine(args.argc(), args.argv()), 0);
        // The prompt is not run here. Its effect is set by hand after the parse, which raises this
        // flag only for a /passcode: argument, and a passcode given that way must stay counted.
        app.passcodeGiven = app.passcodeGiven || c.typed_passcode;
        app.sessionCertHeld = c.session_cert;
        // buildCommand goes through the same argv again, by then with the passcode wiped, and
        // relies on the positions the parse stored, so it has to come second.
        app.buildCommand(args.argc(), args.argv());
        EXPECT_EQ(app.command, c.command);
        EXPECT_EQ(app.passwordToChild, c.password_to_child);
    }
    WideArgs args("drivegate", {u"Z:", u"\\\\FILES\\my share", u"/passcode:55", u"/user:SALES\\bob"});
    ZorNetUseApp app;
    ASSERT_EQ(app.parseCommandLine(args.argc(), args.argv()), 0);
    app.buildCommand(args.argc(), args.argv());
    // Quoting happens only in this one-string form: the path with a space gets quotes and the rest
    // stay bare, while app.command keeps the path unquoted. The passcode 55 shows up as the star.
    EXPECT_EQ(app.commandLine(), u"net use Z: \"\\\\FILES\\my share\" * /user:SALES\\bob");
    // The program is named by its full path in the system directory, although the command line
    // begins with plain net.
    EXPECT_EQ(ZorNetUseApp::netProgram(), u"C:\\WINDOWS\\system32\\net.exe");
}

}  // namespace
