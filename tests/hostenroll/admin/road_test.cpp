// hostenroll's road over the real admin client (the plain-socket link standing in for TLS) against
// a scripted admin server: the requests with their fields in order, failover.dat as the server sent
// it, the refreshed record, a failover with the record rewritten, and the events of failed steps.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "hostenroll/driver/options.h"
#include "hostenroll/driver/road.h"
#include "platform/win32/eventlog.h"
#include "tests/hostenroll/admin/admin_fixture.h"
#include "tests/hostenroll/doubles/host_double.h"

namespace {

using namespace admintest;
using Strings = std::vector<std::string>;

// Fixture that runs the whole road in-process. Each test starts a ScriptedAdmin on the address it
// wants reached, runs the road with an option mask, then looks at the requests, the files, the
// output and the event log.
class Road : public AdminTest {
protected:
    // The record and script() have to agree: retries 3, timeout 5, port 5600 and service qvacm are
    // also what the scripted server reports. A test that wants a visible change in the record
    // overrides a reply after calling script().
    void SetUp() override {
        AdminTest::SetUp();
        reset_host_double();
        write_hosts_file("10.20.30.40 agent7.example.com agent7\n");
        host_double().local_name = "agent7";
        record_.acmmaxretries = 3;
        record_.acmbasetimeout = 5;
        record_.acmport = 5600;
        std::strcpy(record_.acmservice, "qvacm");
        write_record();
    }
    // Returns the road's exit code and leaves what it printed in out_, which holds the output of
    // the latest run only.
    int run(int32_t mask) {
        testing::internal::CaptureStdout();
        const int code = RunRegistrationRoad(mask);
        out_ = testing::internal::GetCapturedStdout();
        return code;
    }
    // A server whose volatile values equal the record's, and whose failover list names it.
    void script(ScriptedAdmin& server) {
        server.replies[16] = "(TOLV_ADM_SRV:(adm_ret_status:0)(client_num_retries_fld:3))";
        server.replies[15] = "(TOLV_ADM_SRV:(adm_ret_status:0)(client_time_out_fld:5))";
        server.replies[21] = "(TOLV_ADM_SRV:(adm_ret_status:0)(lookup_by_name_fld:0))";
        server.replies[19] = "(TOLV_ADM_SRV:(adm_ret_status:0)(auth_udp_port_fld:5600))";
        server.replies[20] = "(TOLV_ADM_SRV:(adm_ret_status:0)(auth_udp_service_fld:\"qvacm\"))";
        FailoverList list{};
        AdmAddFailoverEntry("primary.example.com", "127.0.0.13", "127.0.0.23", "", "", 0, &list);
        // A list built by AdmAddFailoverEntry already has its counts in network order, so false
        // copies them without swapping.
        AdmFailoverToBytes(&list, list_bytes_, false);
        // The handler reads list_bytes_ through this. The buffer is a fixture member and the
        // server a local of the test, so the bytes outlive the server. Returning nullptr leaves
        // the other numbers to the replies table.
        server.answer = [this](int number, ExternalObject*) -> ExternalObject* {
            if (number != 50) return nullptr;
            ExternalObject* reply = nullptr;
            EodCreate(&reply, "TOLV_ADM_SRV");
            EodAddInt(reply, "adm_ret_status", 0);
            EodAddBytes(reply, "failover_fld", list_bytes_, sizeof list_bytes_);
            return reply;
        };
    }
    std::vector<uint8_t> failover_file() {
        std::ifstream in(system_file("failover.dat"), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The request numbers the server saw, in order.
    static Strings numbers(const Strings& requests) {
        // The type is the last field, so the text after its 14-character tag runs up to the two
        // closing brackets. For a tail of "(adm_req_type:46))" that is 18 - 16 = 2 characters,
        // "46".
        Strings out;
        for (const auto& r : requests) {
            const size_t at = r.rfind("(adm_req_type:");
            out.push_back(r.substr(at + 14, r.size() - at - 16));
        }
        return out;
    }

    std::string out_;
    uint8_t list_bytes_[kFailoverListSize] = {};
};

TEST_F(Road, RegisterAddsTheHostAndKeepsTheServersList) {
    ScriptedAdmin server("127.0.0.13", port_);
    script(server);
    ASSERT_EQ(run(kOptRegister), 0);
    const Strings requests = server.requests();
    // Open, fetch the failover list, add the host, close: the list is fetched before the step that
    // was asked for.
    EXPECT_EQ(numbers(requests), (Strings{"1", "50", "46", "2"}));
    EXPECT_EQ(requests.at(2),
              "(TOLV_ADM_SRV:(realm_handle:4711)(client_name_fld:\"agent7.example.com\")"
              "(client_address_fld:\"10.20.30.40\")(open_to_all_fld:1)(cli_encrypt_type_fld:0)"
              "(adm_req_type:46))");
    EXPECT_EQ(failover_file(), std::vector<uint8_t>(list_bytes_, list_bytes_ + kFailoverListSize));
    EXPECT_NE(out_.find("Agent Host added successfully.\n"), std::string::npos);
    EXPECT_TRUE(win32::read_event_log().empty());
}

TEST_F(Road, ConfRefreshesTheRecordFromTheServer) {
    ScriptedAdmin server("127.0.0.13", port_);
    script(server);
    // Port and service now differ from the record's 5600 and qvacm, so finding 7700 and radius in
    // it proves that the road wrote them.
    server.replies[19] = "(TOLV_ADM_SRV:(adm_ret_status:0)(auth_udp_port_fld:7700))";
    server.replies[20] = "(TOLV_ADM_SRV:(adm_ret_status:0)(auth_udp_service_fld:\"radius\"))";
    ASSERT_EQ(run(kOptConf), 0);
    EXPECT_EQ(numbers(server.requests()), (Strings{"1", "50", "16", "15", "21", "19", "20", "2"}));
    const QVConfigRecord r = read_record();
    EXPECT_EQ(r.acmport, 7700);
    EXPECT_STREQ(r.acmservice, "radius");
    EXPECT_NE(out_.find("Qvconf.rec successfully updated.\n"), std::string::npos);
}

TEST_F(Road, FailsOverToTheAliasAndRewritesTheRecord) {
    FailoverList list{};
    AdmAddFailoverEntry("primary.example.com", "127.0.0.13", "127.0.0.23", "", "", 0, &list);
    ASSERT_EQ(AdmWriteFailoverFile(kDataDirectory, &list, 0), 0);
    ScriptedAdmin alias("127.0.0.23", port_);
    script(alias);
    ASSERT_EQ(run(kOptConf), 0);
    EXPECT_EQ(plain_link().attempts,
              (Strings{"primary.example.com@127.0.0.13", "primary.example.com@127.0.0.23"}));
    // The record takes the address that answered but keeps the entry's name, since an alias in the
    // list is only an address.
    EXPECT_EQ(read_record().server_addr[3], ip("127.0.0.23"));
    EXPECT_STREQ(read_record().server_name[3], "primary.example.com");
}

// The inner block ends the server's life before the second run, which therefore finds nobody at
// either address of the list saved by the first run.
TEST_F(Road, FailedStepsReportTheirEventAfterClosingTheSession) {
    {
        ScriptedAdmin server("127.0.0.13", port_);
        script(server);
        server.replies[46] = "(TOLV_ADM_SRV:(adm_ret_status:21015))";
        EXPECT_EQ(run(kOptRegister), 1);
        // The refused request 46 is still followed by 2, so a failed step does not leave the realm
        // open.
        EXPECT_EQ(numbers(server.requests()), (Strings{"1", "50", "46", "2"}));
        const auto events = win32::read_event_log();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].id, 1006u);
        EXPECT_EQ(events[0].strings, Strings{"Registration"});
    }
    // Nobody answers: the session does not open; qvconf.rec and failover.dat stay as they were.
    const auto list_before = failover_file();
    // Comparing the write time also catches a rewrite of the record with identical contents, which
    // a comparison of bytes would miss.
    const auto before = std::filesystem::last_write_time(system_file("qvconf.rec"));
    EXPECT_EQ(run(kOptConf), 1);
    const auto events = win32::read_event_log();
    // The log still holds the event of the first run, so the new one is at index 1.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].id, 1009u);
    EXPECT_EQ(events[1].strings, Strings{"Opening Realm"});
    EXPECT_EQ(failover_file(), list_before);
    EXPECT_EQ(std::filesystem::last_write_time(system_file("qvconf.rec")), before);
}

}  // namespace
