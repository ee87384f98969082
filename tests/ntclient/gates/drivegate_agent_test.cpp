// What drivegate asks of the agent host before the passcode: the domain list (NetApi32, or the
// cached domain and the network's containers), the search for the user's domain in it, the binding
// of authcore with each variant of the library, and the session-certificate check, which speaks
// only for the calling user.
#include <gtest/gtest.h>

#include "ntclient/src/launchgate/netuse/authcore_binding.h"
#include "ntclient/src/launchgate/netuse/domain_list.h"
#include "ntclient/src/launchgate/netuse/net_use_app.h"
#include "platform/win32/systime.h"
#include "tests/ntclient/gates/gates_fixture.h"

namespace {

using gates_test::WideArgs;
namespace fs = std::filesystem;

// Runs drivegate's checks against a simulated machine: the fixture's helpers describe the network,
// the session and the authcore variant, then the code under test runs and its results, trace and
// call log are compared. GetDomains builds a list, FindDomainIndex finds a user's domain in it,
// and verifySameUser binds authcore, starts the agent, asks for a session certificate or prompts,
// and unbinds. The binding and the sleep scale live outside the test object, so they have to be
// reset between tests.
TEST(DomainSearch, Table) {
    // Case is ignored, and a dotted name matches either by its first label (corp.example.com finds
    // CORP) or as a whole with hyphens for dots (eu.corp.example finds eu-corp-example). Doubled
    // and trailing dots make no difference. A listed name is not shortened in turn: EMEA does not
    // find EMEA.SALES.
    const DomainList list = {"CORP", "VM1", "SALES", "eu-corp-example", "EMEA.SALES"};
    struct Case {
        const char* domain;
        int index;
    } cases[] = {
        {"CORP", 0},           {"corp", 0},           {"corp.example.com", 0}, {"CORPX", -1},
        {"CORP-X.example", -1}, {"sales", 2},          {"vm1", 1},              {"eu.corp.example", 3},
        {"EU..Corp.Example.", 3}, {"emea.sales", 4},    {"EMEA", -1},            {"", -1},
        {"sales.", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(FindDomainIndex(list, c.domain), c.index) << c.domain;
    EXPECT_EQ(FindDomainIndex({}, "CORP"), -1);
}

class DrivegateAgent : public gates_test::GateMachine {
protected:
    std::string computer() { return win32::computer_name(); }
    // Names a server in the registry, which makes GetDomains leave the computer out of the list
    // outside safe mode.
    void server_setting() {
        logon_test::set_string(HKEY_LOCAL_MACHINE,
                               u"SOFTWARE\\Zor Zirudire\\Zor Pallister\\CurrentVersion\\Settings\\QVNETWORK", u"Server",
                               u"AUTH1");
    }
    // Runs even when an ASSERT ends a test early, so neither a bound library nor a shortened sleep
    // reaches the next test.
    void TearDown() override {
        UnbindAuthcore();
        win32::set_sleep_scale(-1);
        GateMachine::TearDown();
    }
};

TEST_F(DrivegateAgent, DomainsThroughNetApi32) {
    network("[Workstation]\nLanGroup = CORP\n[Trusted domains]\nNames = SALES, EU-CORP\n");
    DomainList list;
    EXPECT_EQ(GetDomains(list, kMaxDomains), 1);
    // The order is part of the result: the workstation's domain, then the computer, then the
    // trusted domains as they were given.
    EXPECT_EQ(list, (DomainList{"CORP", computer(), "SALES", "EU-CORP"}));

    server_setting();  // a server is named: the computer is no domain of its own
    list.clear();
    EXPECT_EQ(GetDomains(list, kMaxDomains), 1);
    EXPECT_EQ(list, (DomainList{"CORP", "SALES", "EU-CORP"}));

    // The server setting from above is still in place, so this shows that safe mode outweighs it.
    logon_test::write_file(root_.path() + "/boot/cleanboot", "1\n");  // but in safe mode it is
    list.clear();
    EXPECT_EQ(GetDomains(list, kMaxDomains), 1);
    EXPECT_EQ(list, (DomainList{"CORP", computer(), "SALES", "EU-CORP"}));

    list.clear();
    // The limit cuts the list at two names without turning the result into a failure; the trusted
    // domains are what is lost.
    EXPECT_EQ(GetDomains(list, 2), 1);
    EXPECT_EQ(list, (DomainList{"CORP", computer()}));
}

TEST_F(DrivegateAgent, QueriesThatFailLeaveTheirNamesOut) {
    // At this scale twenty waits of one second take about 20 ms instead of 20 s.
    win32::set_sleep_scale(0.001);  // twenty tries a second apart
    network("[Workstation]\nAvailable = no\n[Trusted domains]\nNames = SALES\nAvailable = no\n");
    DomainList list;
    // Both queries fail, yet the call still reports success, because the computer's own name needs
    // neither of them.
    EXPECT_EQ(GetDomains(list, kMaxDomains), 1);
    EXPECT_EQ(list, DomainList{computer()});
    EXPECT_NE(trace().find("NetWkstaGetInfo failed (2138)"), std::string::npos);
    EXPECT_NE(trace().find("NetEnumerateTrustedDomains failed (2453)"), std::string::npos);
}

TEST_F(DrivegateAgent, DomainsWithoutNetApi32) {
    // Without NetApi32 the first name comes from this cached entry instead of the workstation
    // query.
    logon_test::write_file(host("C:\\WINDOWS\\win.ini"), "[Winlogon]\r\nCachePrimaryDomain=CORP\r\n");
    network("[Network]\nContainers = CORP, SALES, WORKGROUP\nBusy = 2\n", false);
    DomainList list;
    win32::set_sleep_scale(0.001);
    EXPECT_EQ(GetDomains(list, kMaxDomains), 1);
    // CORP appears twice, once from the cache and once as a container: duplicates are kept, so
    // positions in the list are not unique per name.
    EXPECT_EQ(list, (DomainList{"CORP", computer(), "CORP", "SALES", "WORKGROUP"}));

    network("[Network]\nAvailable = no\n", false);
    list.clear();
    // A result of 0 does not mean an empty list: the cached domain and the computer were added
    // although the containers could not be read.
    EXPECT_EQ(GetDomains(list, kMaxDomains), 0);
    EXPECT_EQ(list, (DomainList{"CORP", computer()}));
}

TEST_F(DrivegateAgent, BindingWithEachVariant) {
    struct Case {
        const char* variant;  // installed as authcore.dll; null: none
        int bound;
    } cases[] = {
        {"authcore.dll", 1},
        {"authcore_without_setting.dll", 1},
        {"authcore_without_hostip.dll", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant ? c.variant : "none");
        // Clears the previous case's library, so that the null case really finds none.
        fs::remove(system_dir() + "/authcore.dll");
        if (c.variant) agent("", 0, c.variant);
        EXPECT_EQ(BindAuthcore(), c.bound);
        // Binding is all or nothing: one missing required entry point leaves even those the
        // library does export null.
        EXPECT_EQ(Authcore().QVAgentStartup != nullptr, c.bound == 1);
        EXPECT_EQ(Authcore().CMCheckSessionCert != nullptr, c.bound == 1);
        if (c.bound) {
            // Binding again while bound succeeds and only notes in the trace that the library was
            // loaded.
            EXPECT_EQ(BindAuthcore(), 1);
            EXPECT_NE(trace().find("authcore was loaded"), std::string::npos);
        }
        UnbindAuthcore();
        EXPECT_EQ(Authcore().QVAgentRundown, nullptr);
    }
    // The trace spans all four cases, so the next line also covers the variant without the
    // setting: a missing optional entry point is not reported.
    EXPECT_NE(trace().find("authcore.dll lacks XvGetHostIP"), std::string::npos);
    EXPECT_EQ(trace().find("authcore.dll lacks QVAgentGetSetting"), std::string::npos);
    EXPECT_TRUE(IsOptionalAuthcoreEntryPoint("QVAgentGetCommonSetting"));
    EXPECT_FALSE(IsOptionalAuthcoreEntryPoint("QVAgentStartup"));
}

TEST_F(DrivegateAgent, SessionCertificateOnlyForTheCaller) {
    const std::string me = gates_test::caller();
    network("[Workstation]\nLanGroup = CORP\n");
    // The session carries a DNS name, but the certificate check is expected to receive CORP, the
    // matching entry of the domain list.
    session(1, u"corp.example.com");
    // bob holds a certificate too, so being prompted in his case shows that the check is skipped
    // for anyone but the caller, not that it came back negative.
    agent("CORP\\" + me + ", SALES\\bob");
    struct Case {
        const char* what;
        std::vector<std::u16string> args;
        // What QVAgentStartup returns; any value but 0 skips the certificate check and leads to
        // the prompt, while QVAgentRundown is still called.
        int startup;
        std::string keys;  // typed at the prompt
        int result;
        bool held, prompted;
        std::vector<std::string> calls;
    } cases[] = {
        {"the caller, who holds one", {u"Z:", u"\\\\FILES\\share"}, 0, "", 0, true, false,
         {"QVAgentStartup 1 0 0 -> 0", "CMCheckSessionCert " + me + " CORP -> 1", "QVAgentRundown"}},
        {"another user who holds one", {u"Z:", u"\\\\FILES\\share", u"/user:SALES\\bob"}, 0, "4711\r", 0, false, true,
         {"QVAgentStartup 1 0 0 -> 0", "QVAgentRundown"}},
        {"a failed start-up", {u"Z:", u"\\\\FILES\\share"}, 5, "4711\r", 0, false, true,
         {"QVAgentStartup 1 0 0 -> 5", "QVAgentRundown"}},
        {"a domain not in the list", {u"Z:", u"\\\\FILES\\share", u"/user:OTHER\\bob"}, 0, "4711\r", 0, false, true,
         {"QVAgentStartup 1 0 0 -> 0", "QVAgentRundown"}},
        {"nothing typed", {u"Z:", u"\\\\FILES\\share", u"/user:SALES\\bob"}, 0, "\r", kVerifyNoPasscode, false, true,
         {"QVAgentStartup 1 0 0 -> 0", "QVAgentRundown"}},
        {"Ctrl-C", {u"Z:", u"\\\\FILES\\share", u"/user:SALES\\bob"}, 0, "47\x03", kVerifyNoPasscode, false, true,
         {"QVAgentStartup 1 0 0 -> 0", "QVAgentRundown"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log is compared whole, so calls from the previous case must be gone.
        fs::remove(root_.path() + "/authcore/calls.log");
        agent("CORP\\" + me + ", SALES\\bob", c.startup);
        WideArgs args("drivegate", c.args);
        ZorNetUseApp app;
        ASSERT_EQ(app.parseCommandLine(args.argc(), args.argv()), 0);
        ASSERT_EQ(app.tokenNeeded, 1);
        // The keys have to be in place before verifySameUser reads the prompt. Ctrl-C after "47"
        // drops what was typed and gives the same result as an empty line.
        gates_test::StdinKeys keys(c.keys);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(app.verifySameUser(), c.result);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        keep_output("verify", out + err);
        EXPECT_EQ(app.sessionCertHeld, c.held);
        EXPECT_EQ(out.find("Enter your Zor Quorvid passcode/password: ") != std::string::npos, c.prompted) << out;
        EXPECT_EQ(gates_test::lines_of(win32::read_record("authcore", "calls.log")), c.calls);
        EXPECT_EQ(app.pass, 0);
        // A result of 0 covers two outcomes, a held certificate or a typed passcode; only the
        // second leaves a passcode in the logon object.
        if (c.result == 0 && c.prompted) {
            EXPECT_EQ(std::u16string(app.logon->getPasscode()), u"4711");
            EXPECT_TRUE(app.passcodeGiven);
        }
        EXPECT_EQ(err.find("QVAgentStartup failed") != std::string::npos, c.startup != 0);
        EXPECT_EQ(Authcore().QVAgentStartup, nullptr) << "unbound at the end";
    }
}

TEST_F(DrivegateAgent, RetryPassChecksNoCertificate) {
    const std::string me = gates_test::caller();
    network("[Workstation]\nLanGroup = CORP\n");
    session(1, u"CORP");
    agent("CORP\\" + me);
    WideArgs args("drivegate", {u"Z:", u"\\\\FILES\\share"});
    ZorNetUseApp app;
    ASSERT_EQ(app.parseCommandLine(args.argc(), args.argv()), 0);
    // Any pass after the first goes straight to the prompt. The flag is set by hand to show that a
    // certificate found earlier no longer counts.
    app.pass = 2;
    app.sessionCertHeld = true;
    gates_test::StdinKeys keys("9876\r");
    testing::internal::CaptureStdout();
    EXPECT_EQ(app.verifySameUser(), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("passcode/password"), std::string::npos);
    EXPECT_FALSE(app.sessionCertHeld);
    // The agent is run down although this pass never started it.
    EXPECT_EQ(agent_calls(), std::vector<std::string>{"QVAgentRundown"});
}

TEST_F(DrivegateAgent, MissingAuthcoreFailsTheCheck) {
    network("[Workstation]\nLanGroup = CORP\n");
    session(1, u"CORP");
    WideArgs args("drivegate", {u"Z:", u"\\\\FILES\\share"});
    ZorNetUseApp app;
    ASSERT_EQ(app.parseCommandLine(args.argc(), args.argv()), 0);
    testing::internal::CaptureStderr();
    // Goes through authenticateUser rather than verifySameUser, so the failed load must surface
    // both as the exit code and as two messages: the cause, then the failed verification.
    EXPECT_EQ(app.authenticateUser(), kNetUseUserNotVerified);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\nFailed to load authcore.dll.\n"), std::string::npos);
    EXPECT_NE(err.find("\nVerify user failed \n"), std::string::npos);
}

}  // namespace
