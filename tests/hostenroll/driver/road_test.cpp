// The road of hostenroll against a scripted admin server: the settings it makes, the order of its
// requests under every option mask, the mapping of server codes to message ids, and the one event
// of a failed step, reported after the session is closed.
#include "hostenroll/driver/road.h"

#include <fstream>
#include <string>
#include <vector>

#include "hostenroll/driver/options.h"
#include "hostenroll/events/event_report.h"
#include "platform/win32/eventlog.h"
#include "tests/hostenroll/registration/registration_fixture.h"
#include "tests/hostenroll/support/hex.h"

namespace {

using namespace registration_test;

using Strings = std::vector<std::string>;

class Road : public RegistrationTest {
protected:
    void SetUp() override {
        // The base fixture goes first because arm() takes its answers from record_.
        RegistrationTest::SetUp();
        arm();
    }
    // A fresh scripted server whose answers equal the record: a refresh finds nothing changed.
    void arm() {
        // Tables of cases call arm() again for each row; the reset drops the calls, arguments and
        // statuses left by the row before.
        reset_admin_double();
        AdminDouble& server = admin_double();
        server.retries = record_.acmmaxretries;
        server.timeout = record_.acmbasetimeout;
        server.lookup_by_name = record_.trusted;
        server.port = record_.acmport;
        server.service = record_.acmservice;
        set_registry_value(kOasvcKey, nullptr, 0, nullptr, 0);
    }
    // With a node secret in place the road updates the host with request 47; without one it adds
    // the host with request 46.
    void give_node_secret() {
        const auto image = secret_image(record_.use_des);
        set_registry_value(kClientKey, "NodeSecret", REG_BINARY, image.data(), DWORD(image.size()));
    }
    // Runs the road; its exit code, with what it printed in out_.
    int run(int32_t mask) {
        // Fetching the captured text also ends the capture, so run() can be called repeatedly
        // within a test.
        testing::internal::CaptureStdout();
        const int code = RunRegistrationRoad(mask);
        out_ = testing::internal::GetCapturedStdout();
        return code;
    }
    bool printed(const std::string& text) const { return out_.find(text) != std::string::npos; }
    std::string out_;
};

// The session is opened, then the failover list is fetched and written without being applied.
const Strings kOpening = {"1", "50", "write failover.dat"};
// The order in which a refresh asks for retries, timeout, look-up by name, port and service.
const Strings kRefresh = {"16", "15", "21", "19", "20"};

Strings join(std::initializer_list<Strings> parts) {
    Strings all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(Road, MakesTheAdminClientSettingsFirst) {
    const std::string common = "SOFTWARE\\Zor Zirudire\\Zor Pallister\\CurrentVersion\\Common";
    const std::string install_path = "C:\\Agent\\";
    set_registry_value(common.c_str(), "InstallPath", REG_SZ, install_path.c_str(),
                       DWORD(install_path.size() + 1));
    EXPECT_EQ(run(kOptRegister), 0);
    const AdminDouble& server = admin_double();
    // The double starts these numbers at -1, so a setting the road forgot would not pass by
    // accident.
    EXPECT_EQ(server.connect_timeout, 10);
    EXPECT_EQ(server.data_directory, "C:\\WINDOWS\\system32");
    // The install path ends in a backslash, yet only one separator may appear before "Enrolware".
    EXPECT_EQ(server.cert_directory, "C:\\Agent\\Enrolware");
    EXPECT_EQ(server.failover, 1);
    EXPECT_EQ(server.use_current, 0);
    EXPECT_EQ(server.server_mode, 5);
    EXPECT_EQ(server.failover_directory, "C:\\WINDOWS\\system32");
    EXPECT_EQ(server.open_sessions, 0);
}

// Mask 0 refreshes and registers, like both options together, but without the line that announces
// the refresh. Configuration alone sends neither 46 nor 47. Every row ends with request 2, which
// closes the session.
TEST_F(Road, StepsFollowTheOptionMask) {
    const struct {
        int32_t mask;
        bool node_secret;
        Strings calls;
        bool refreshed_line;
    } cases[] = {
        {0, false, join({kOpening, kRefresh, {"46", "2"}}), false},
        {0, true, join({kOpening, kRefresh, {"47", "2"}}), false},
        {kOptRegister, false, join({kOpening, {"46", "2"}}), false},
        {kOptRegister, true, join({kOpening, {"47", "2"}}), false},
        {kOptConf, false, join({kOpening, kRefresh, {"2"}}), true},
        {kOptConf | kOptRegister, false, join({kOpening, kRefresh, {"46", "2"}}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mask) + (c.node_secret ? " with node secret" : ""));
        arm();
        if (c.node_secret) give_node_secret();
        EXPECT_EQ(run(c.mask), 0);
        EXPECT_EQ(admin_double().calls, c.calls);
        EXPECT_TRUE(printed("Command Line Option is :  " + std::to_string(c.mask) + "\n"));
        EXPECT_EQ(printed("Qvconf.rec successfully updated.\n"), c.refreshed_line);
        // The same line is printed whether the host was added with 46 or updated with 47.
        EXPECT_EQ(printed("Agent Host added successfully.\n"), c.mask != kOptConf);
        EXPECT_TRUE(printed("\nStart Registration API Configuration Handle:\n"));
        EXPECT_TRUE(win32::read_event_log().empty());
        EXPECT_EQ(admin_double().open_sessions, 0);
        // AgentDBIP is written only by a run that updated the host, that is, one with a node
        // secret.
        EXPECT_EQ(registry_value(kOasvcKey, "AgentDBIP").empty(), !c.node_secret);
        // The value and the file are removed so that the next row cannot find what this one left.
        delete_registry_value(kOasvcKey, "AgentDBIP");
        std::remove(system_file("qvacm").c_str());
    }
}

TEST_F(Road, ARefreshThatChangesAFieldRewritesTheRecord) {
    // arm() made all answers equal to the record, so these two values are the only differences the
    // refresh can find.
    admin_double().port = 7700;
    admin_double().service = "radius";
    EXPECT_EQ(run(kOptConf), 0);
    const QVConfigRecord read = read_record();
    EXPECT_EQ(read.acmport, 7700);
    EXPECT_STREQ(read.acmservice, "radius");
}

TEST_F(Road, TheFailoverListIsKeptOnlyWhenItArrives) {
    // The count travels in network byte order, so the list has to be scripted that way.
    admin_double().failover_list.count = htonl(1);
    std::strcpy(admin_double().failover_list.entries[0].name, "backup.example.com");
    EXPECT_EQ(run(kOptRegister), 0);
    ASSERT_EQ(admin_double().failover_written.size(), kFailoverListSize);
    // The first entry's name starts 8 bytes into the list; the string is read from there up to its
    // terminating zero.
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(admin_double().failover_written.data()) + 8),
        "backup.example.com");

    arm();
    // When the list is refused, the file is not written at all, and the run goes on to
    // registration and still ends with 0.
    admin_double().status[50] = 21055;
    EXPECT_EQ(run(kOptRegister), 0);
    EXPECT_EQ(admin_double().calls, Strings({"1", "50", "46", "2"}));
    // A failed write of the list is passed over too.
    arm();
    admin_double().write_failover_status = 21058;
    EXPECT_EQ(run(kOptRegister), 0);
}

// One failed step: its event id and name, the requests made, and the exit code 1.
struct Failure {
    const char* what;
    int32_t mask;
    bool node_secret;
    int request;  // the request that answers with `status`
    int status;
    // The id expected in the event log, which often differs from the server's status.
    uint32_t event;
    const char* step;
};

// The step that fails influences the mapping: 21046 becomes 1022 in a refresh or in request 46 but
// 1021 in request 47, and 21034 passes unchanged through a refresh but becomes 1009 in request 46.
// Codes without a mapping of their own, such as 21999, end as 1009 for request 46.
TEST_F(Road, EachFailedStepIsReportedOnceAfterTheSessionIsClosed) {
    const Failure cases[] = {
        {"session does not open", 0, false, 1, 21031, 1009, "Opening Realm"},
        {"refresh refused", 0, false, 16, 21046, 1022, "Configuration Update"},
        {"refresh fails", kOptConf, false, 20, 21034, 21034, "Configuration Update"},
        {"host name too long", kOptRegister, false, 46, 21014, 1018, "Registration"},
        {"host exists", 0, false, 46, 21015, 1006, "Registration"},
        {"auto registration refused", kOptRegister, false, 46, 21046, 1022, "Registration"},
        {"secondary exists (46)", kOptRegister, false, 46, 21049, 1005, "Registration"},
        {"unknown code of 46", kOptRegister, false, 46, 21999, 1009, "Registration"},
        {"session lost during 46", kOptRegister, false, 46, 21034, 1009, "Registration"},
        {"host not found", kOptRegister, true, 47, 21020, 1004, "Registration"},
        {"secondary exists (47)", kOptRegister, true, 47, 21049, 1005, "Registration"},
        {"unknown code of 47", 0, true, 47, 21046, 1021, "Registration"},
        {"session lost during 47", kOptRegister, true, 47, 21033, 1021, "Registration"},
    };
    for (const Failure& c : cases) {
        SCOPED_TRACE(c.what);
        arm();
        if (c.node_secret) give_node_secret();
        // The log is deleted before each case, so the single event counted below belongs to this
        // run.
        std::remove(win32::event_log_path().c_str());
        admin_double().status[c.request] = c.status;
        EXPECT_EQ(run(c.mask), 1);
        const auto events = win32::read_event_log();
        // This has to stop the test on a mismatch, because the lines below index the first event.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].id, c.event);
        EXPECT_EQ(events[0].strings, Strings{c.step});
        EXPECT_EQ(admin_double().open_sessions, 0);
        const Strings& calls = admin_double().calls;
        if (c.request == 1) {
            // No session was opened, so there is none to close and events_at_close keeps its
            // initial value.
            EXPECT_EQ(calls, Strings{"1"});  // nothing else is tried
        } else {
            // Zero shows that the close happened and came before the report; a session never
            // closed would leave SIZE_MAX here.
            EXPECT_EQ(admin_double().events_at_close, 0u);
            EXPECT_EQ(calls.back(), "2");
            // Only the close may follow the failed request. If 16 fails under mask 0, the calls
            // end with "16", "2": neither the other refresh requests nor the registration are
            // tried.
            EXPECT_EQ(calls[calls.size() - 2], std::to_string(c.request));
        }
        EXPECT_FALSE(printed("Agent Host added successfully."));
        EXPECT_TRUE(registry_value(kOasvcKey, "AgentDBIP").empty());
        std::remove(system_file("qvacm").c_str());
    }
}

TEST_F(Road, AHandleThatCannotBeBuiltEndsTheRunAfterClosingTheSession) {
    // The handle needs this file, so removing it makes the run fail after the session and the
    // failover list but before any refresh or registration.
    std::remove(system_file("qvconf.rec").c_str());
    EXPECT_EQ(run(0), 1);
    EXPECT_EQ(admin_double().calls, join({kOpening, {"2"}}));
    const auto events = win32::read_event_log();
    // Two events are expected: the failed read with its status, then the road's own report naming
    // the step.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, uint32_t(kRegConfigReadFailed));
    EXPECT_EQ(events[0].strings, Strings{"Message Status: 18"});
    EXPECT_EQ(events[1].id, uint32_t(kRegNoConfigFile));
    EXPECT_EQ(events[1].strings, Strings{"Initialization"});
    EXPECT_FALSE(printed("Command Line Option"));
}

TEST_F(Road, SecretsReachNeitherTheEventsNorTheFallbackLogNorTheDump) {
    give_node_secret();
    // Request 47 carries the authenticator, and the double stores it before refusing, so there is
    // a real value to search for after a failed run.
    admin_double().status[47] = 21999;
    EXPECT_EQ(run(kOptRegister), 1);
    // Created only after the run, so that the run's own event goes to the ordinary log and the
    // next report to the fallback.
    std::ofstream(root_.path() + "/eventlog/fail-register").close();
    EvtReportError(1009, "Opening Realm");  // into the fallback log as well
    std::ifstream log(win32::event_log_path(), std::ios::binary);
    std::string everything((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    std::ifstream fallback(win32::host_path("C:\\WINDOWS\\TOLVEvent.log"), std::ios::binary);
    everything +=
        std::string((std::istreambuf_iterator<char>(fallback)), std::istreambuf_iterator<char>());
    everything += out_;
    // Without an authenticator the search below would read 16 bytes from an empty vector.
    ASSERT_FALSE(admin_double().authenticator.empty());
    // Looks for the bytes both as they are and as hex text, since a log or dump could show them
    // either way.
    const auto contains = [&](const uint8_t* p, size_t n) {
        const std::string raw(reinterpret_cast<const char*>(p), n);
        return everything.find(raw) != std::string::npos ||
               everything.find(testhex::hex(p, n)) != std::string::npos;
    };
    EXPECT_FALSE(contains(kSecret.data(), kSecret.size()));
    EXPECT_FALSE(contains(admin_double().authenticator.data(), 16));
    const auto key = RegNodeSecretKey();
    EXPECT_FALSE(contains(key.data(), key.size()));
    // The counterpart to the checks above: text that was written is found, so the search is not
    // simply looking at nothing.
    EXPECT_TRUE(contains(reinterpret_cast<const uint8_t*>("Registration"), 12));
}

// Needs no fixture: both functions turn away a null handle with their own code.
TEST(RoadCodes, NullHandles) {
    EXPECT_EQ(RegDoConfigUpdate(nullptr), kRegNoHandle);
    EXPECT_EQ(RegDoRegistration(nullptr), kRegNoHandle);
}

}  // namespace
