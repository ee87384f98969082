// The admin test server run as a program and spoken to by a libgnutls client: its answers from the
// state file, the hosts it adds and updates (with the node-secret authenticator), its log of one
// line per request with no secret in it, and the faults it plays (drop, stall, refuse, a suite it
// does not share).
#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>

#include "hostenroll/admin/admin_connection.h"
#include "hostenroll/digest/md5.h"
#include "hostenroll/nml/message_layer.h"
#include "tests/hostenroll/support/run_program.h"
#include "tests/hostenroll/support/server_process.h"
#include "tools/adminserver/gnutls_client.h"

namespace {

// The same sixteen bytes as kSecret, in the spelling state.ini uses. Change the two together: the
// server checks updates against this form, while the test builds its authenticators from the
// array, so a mismatch would make the valid update fail with 21041.
constexpr const char* kSecretHex = "0a43208ed4e45777555bbfe10c843f13";
const uint8_t kSecret[16] = {0x0a, 0x0d, 0x00, 0xff, 0x0d, 0x0a, 0x1a, 0x7f,
                             0x80, 0x0a, 0x41, 0x0d, 0x0d, 0x0a, 0x0a, 0x00};

using testrun::read_text;

// The GnuTLS client on 127.0.0.1.
class Client : public adminserver::GnutlsAdminClient {
public:
    // Fixes the host and supplies a default priority string, so that a test names only the port
    // and the expected certificate. NoSharedSuite is the one test that passes a priority of its
    // own.
    bool connect(uint16_t port, const std::string& expected_der,
                 const char* priority = adminserver::kAgentLikePriority) {
        return GnutlsAdminClient::connect("127.0.0.1", port, expected_der, priority);
    }
};

// Gives each test its own temporary folder with fresh credentials and a state.ini, which the
// server is pointed at through --data. Starting the server is left to start() rather than SetUp,
// so a test can rewrite the state or choose a priority first.
class AdminServer : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/adminserver-test.XXXXXX";
        dir_ = mkdtemp(pattern);
        const std::string source = testrun::env("PROJECT_SOURCE_DIR");
        ASSERT_EQ(testrun::run({"/bin/bash", source + "/tools/adminserver/make_credentials.sh", dir_},
                               "")
                      .exit_code,
                  0);
        // Read only after the script has succeeded. The client is given these bytes as the
        // certificate to expect, and the server is started with the same file.
        cert_ = read_text(dir_ + "/server.cer");
        write_state("none");
    }
    void TearDown() override {
        // The server object goes first, because the process has its log, output and state files in
        // the folder that is removed next.
        server_.reset();
        std::filesystem::remove_all(dir_);
    }
    // Replaces the whole file, so hosts the server has added or updated since are lost. The text
    // before extra ends in a newline, which lets extra open a section of its own. The stream is a
    // temporary, closed at the end of the statement, so the new state is on disk before a test
    // makes its next connection.
    void write_state(const std::string& fault, const std::string& extra = "") {
        std::ofstream(dir_ + "/state.ini")
            << "[server]\nrealm_handle = 500\nfault = " << fault
            << "\n[values]\nclient_time_out = 7\nclient_num_retries = 4\nlookup_by_name = 1\n"
               "auth_udp_port = 5599\nauth_udp_service = tokenauth\n"
               "[hosts]\nagent7.example.com = 10.20.30.40, "
            << kSecretHex
            << "\n[failover]\ncurrent = 1\n1 = primary.example.com, 127.0.0.1, 127.0.0.2\n"
               "2 = second.example.com, 127.0.0.3\n"
            << extra;
    }
    void start(const std::string& priority = "") {
        // Port 0 lets the system pick a free port, so test runs do not collide. The number
        // actually bound is then read back from the server's output.
        std::vector<std::string> argv = {testrun::env("PROJECT_BINARY_DIR") + "/bin/adminserver",
                                         "--port", "0", "--cert", dir_ + "/server.cer", "--key",
                                         dir_ + "/server.key", "--data", dir_};
        if (!priority.empty()) argv.insert(argv.end(), {"--priority", priority});
        server_ = std::make_unique<testrun::ServerProcess>(argv, dir_ + "/stdout.txt");
        ASSERT_TRUE(server_->wait_for(" on 127.0.0.1:")) << server_->output();
        std::smatch m;
        const std::string out = server_->output();
        ASSERT_TRUE(std::regex_search(out, m, std::regex(":([0-9]+)\n")));
        port_ = uint16_t(std::stoi(m[1]));
    }
    std::string log() { return read_text(dir_ + "/adminserver.log"); }

    std::string dir_, cert_;
    uint16_t port_ = 0;
    std::unique_ptr<testrun::ServerProcess> server_;
};

// Moves on by one character after each match, so overlapping matches count too: "aa" occurs twice
// in "aaa".
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Computes the client's side of what authenticator_matches checks. For 1700000000, "%xd" prints
// the hex digits and then a literal d, giving "6553f100d"; n is 9, so the text hashed is "100d",
// followed by the sixteen secret bytes.
std::string authenticator_for(int32_t time, const uint8_t* secret) {
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%xd", unsigned(time));
    std::string input(text + n - 4, 4);
    input.append(reinterpret_cast<const char*>(secret), 16);
    uint8_t digest[16];
    MD5Buffer(digest, input.data(), input.size());
    // The text form's byte value: base64.
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Sixteen bytes make five full groups of three and one byte over, so the result has 24
    // characters and ends in "==".
    for (int i = 0; i < 16; i += 3) {
        const uint32_t v = uint32_t(digest[i]) << 16 | (i + 1 < 16 ? digest[i + 1] << 8 : 0) |
                           (i + 2 < 16 ? digest[i + 2] : 0);
        out += b64[v >> 18 & 63];
        out += b64[v >> 12 & 63];
        out += i + 1 < 16 ? b64[v >> 6 & 63] : '=';
        out += i + 2 < 16 ? b64[v & 63] : '=';
    }
    return out;
}

TEST_F(AdminServer, AnswersTheRoadsRequestsAndLogsEachInOneLine) {
    start();
    Client c;
    ASSERT_TRUE(c.connect(port_, cert_));
    // The handle 500 comes from realm_handle in state.ini. Request 1 does not look the client up
    // among the hosts, so the short name "agent7" is enough. Each reply that ask returns is
    // released with EodFree.
    ExternalObject* reply = c.ask("(TOLV_ADM_SRV:(client_name:\"agent7\")(adm_req_type:1))");
    ASSERT_NE(reply, nullptr);
    int32_t value = 0;
    EXPECT_EQ(EodGetInt(reply, "adm_ret_status", &value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(EodGetInt(reply, "realm_handle", &value), 0);
    EXPECT_EQ(value, 500);
    EodFree(reply);

    reply = c.ask("(TOLV_ADM_SRV:(realm_handle:500)(adm_req_type:50))");
    ASSERT_NE(reply, nullptr);
    uint8_t bytes[kFailoverListSize];
    // Goes in as the buffer's capacity and comes back as the number of bytes stored, which has to
    // be the full list size before the list is unpacked.
    size_t length = sizeof bytes;
    ASSERT_EQ(EodGetBytes(reply, "failover_fld", bytes, &length), 0);
    EXPECT_EQ(length, kFailoverListSize);
    FailoverList list{};
    ASSERT_TRUE(AdmFailoverFromBytes(bytes, &list, true));
    EXPECT_EQ(list.count, 2u);
    EXPECT_EQ(list.current, 1u);
    EXPECT_STREQ(list.entries[0].name, "primary.example.com");
    EXPECT_EQ(list.entries[0].aliases[0], inet_addr("127.0.0.2"));
    EXPECT_EQ(list.entries[1].address, inet_addr("127.0.0.3"));
    EodFree(reply);

    // The first four values differ from the server's fallbacks (4 against 3, 7 against 5, 1
    // against 0, 5599 against 5600), which shows they were read from state.ini. The 10 for request
    // 14 is the fallback itself, as the file has no such entry.
    const struct {
        int number;
        const char* field;
        int32_t value;
    } ints[] = {{16, "client_num_retries_fld", 4}, {15, "client_time_out_fld", 7},
                {21, "lookup_by_name_fld", 1},     {19, "auth_udp_port_fld", 5599},
                {14, "qvconf_version_fld", 10}};
    for (const auto& q : ints) {
        reply = c.ask("(TOLV_ADM_SRV:(realm_handle:500)(adm_req_type:" + std::to_string(q.number) +
                      "))");
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(EodGetInt(reply, q.field, &value), 0);
        EXPECT_EQ(value, q.value) << q.field;
        EodFree(reply);
    }
    reply = c.ask("(TOLV_ADM_SRV:(realm_handle:500)(adm_req_type:20))");
    char text[32];
    length = sizeof text;
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(EodGetString(reply, "auth_udp_service_fld", text, &length), 0);
    EXPECT_STREQ(text, "tokenauth");
    EodFree(reply);

    // Adding a host, once.
    const std::string add = "(TOLV_ADM_SRV:(realm_handle:500)(client_name_fld:\"new.example.com\")"
                            "(client_address_fld:\"10.9.9.9\")(open_to_all_fld:1)"
                            "(cli_encrypt_type_fld:0)(adm_req_type:46))";
    // The same text is sent twice: the first adds the host and the second finds it there. The "-"
    // looked for in the file stands where a host's node secret would be, since an added host has
    // none.
    EXPECT_EQ(c.status_of(add), 0);
    EXPECT_EQ(c.status_of(add), 21015);
    EXPECT_NE(read_text(dir_ + "/state.ini").find("new.example.com = 10.9.9.9, -"),
              std::string::npos);

    // Updating one with the node-secret authenticator.
    const int32_t now = 1700000000;
    const auto update = [&](const std::string& authenticator, const char* name) {
        return "(TOLV_ADM_SRV:(realm_handle:500)(current_time_fld:" + std::to_string(now) +
               ")(cli_authenticator_fld:|" + authenticator + ")(client_name_fld:\"" + name +
               "\")(client_address_fld:\"10.20.30.99\")(adm_req_type:47))";
    };
    // One flipped bit in the secret must be enough for a refusal. The request after it carries a
    // valid authenticator but an unknown name, and gets 21020 because the host is looked up before
    // the authenticator is checked.
    uint8_t wrong[16];
    std::copy(std::begin(kSecret), std::end(kSecret), wrong);
    wrong[0] ^= 1;
    EXPECT_EQ(c.status_of(update(authenticator_for(now, wrong), "agent7.example.com")), 21041);
    EXPECT_EQ(c.status_of(update(authenticator_for(now, kSecret), "nobody")), 21020);
    EXPECT_EQ(c.status_of(update(authenticator_for(now, kSecret), "agent7.example.com")), 0);
    EXPECT_NE(read_text(dir_ + "/state.ini").find("agent7.example.com = 10.20.30.99, "),
              std::string::npos);

    // Request 500 has no reply; the next request gets its own.
    reply = c.ask("(TOLV_ADM_SRV:(msg_sl_fld:3)(login_sl_fld:\"jdoe\")(adm_req_type:500))", 1);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(c.status_of("(TOLV_ADM_SRV:(realm_handle:500)(adm_req_type:2))"), 0);
    c.close();
    // The expected list ends with this line, so the log is read only once the server has noticed
    // the close.
    ASSERT_TRUE(server_->wait_for("connection closed"));

    const std::string logged = log();
    const std::vector<std::string> order = {
        "request 1 (client_name \"agent7\") -> status 0",
        "request 50 (realm_handle 500) -> status 0",
        "request 16 ", "request 15 ", "request 21 ", "request 19 ", "request 14 ", "request 20 ",
        "request 46 (realm_handle 500) (client_name_fld \"new.example.com\") (client_address_fld "
        "\"10.9.9.9\") (open_to_all_fld 1) (cli_encrypt_type_fld 0) -> status 0",
        "-> status 21015",
        "(cli_authenticator_fld <16 bytes>)",
        "request 500 (msg_sl_fld 3) (login_sl_fld \"jdoe\") -> no reply",
        "request 2 (realm_handle 500) -> status 0",
        "connection closed",
    };
    // Each search starts where the last match began, which checks the order and still lets two
    // entries match within one log line.
    size_t at = 0;
    for (const auto& line : order) {
        const size_t found = logged.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << logged;
        at = found;
    }
    for (const std::string& where : {logged, server_->output()})
        EXPECT_EQ(where.find(kSecretHex), std::string::npos);
}

TEST_F(AdminServer, ScriptedStatusWins) {
    // Both numbers are ones the server would otherwise answer with 0, so the statuses seen can
    // only come from the [status] section.
    write_state("none", "[status]\n16 = 21046\n46 = 21049\n");
    start();
    Client c;
    ASSERT_TRUE(c.connect(port_, cert_));
    EXPECT_EQ(c.status_of("(TOLV_ADM_SRV:(realm_handle:1)(adm_req_type:16))"), 21046);
    EXPECT_EQ(c.status_of("(TOLV_ADM_SRV:(realm_handle:1)(client_name_fld:\"x\")"
                          "(client_address_fld:\"1.2.3.4\")(adm_req_type:46))"),
              21049);
    // A request answered with a scripted failure must not leave its host in the file.
    EXPECT_EQ(read_text(dir_ + "/state.ini").find("x = 1.2.3.4"), std::string::npos);
}

// Rewrites the state while the server runs, so each fault has to take effect without a restart.
// The inner blocks end each client before the next fault is set.
TEST_F(AdminServer, Faults) {
    start();
    write_state("drop");
    {
        Client c;
        EXPECT_FALSE(c.connect(port_, cert_));
    }
    write_state("stall");
    {
        Client c;
        ASSERT_TRUE(c.connect(port_, cert_));
        EXPECT_EQ(c.ask("(TOLV_ADM_SRV:(client_name:\"a\")(adm_req_type:1))", 1), nullptr);
    }
    write_state("refuse");
    // The refusal has to be in force before the client tries, or the connection could still be
    // accepted.
    ASSERT_TRUE(server_->wait_for("refusing connections"));
    {
        Client c;
        EXPECT_FALSE(c.connect(port_, cert_));
    }
    write_state("none");
    // Waiting for the text alone would succeed at once, since start() already caused one
    // "listening on" line. The second one marks the end of the refusal; the loop allows 250 waits
    // of 20 ms, about five seconds.
    for (int i = 0; i < 250 && count(server_->output(), "listening on") < 2; ++i) ::usleep(20000);
    ASSERT_EQ(count(server_->output(), "listening on"), 2) << server_->output() << log();
    Client c;
    EXPECT_TRUE(c.connect(port_, cert_));
    EXPECT_NE(log().find("connection dropped"), std::string::npos);
    EXPECT_NE(log().find("(stalled: not sent)"), std::string::npos);
}

TEST_F(AdminServer, NoSharedSuite) {
    // The two priority strings differ only in the cipher, ARCFOUR-128 here and 3DES-CBC for the
    // client, so that alone makes the handshake fail.
    start("NONE:+VERS-TLS1.0:+ARCFOUR-128:+RSA:+SHA1:+COMP-NULL:+SIGN-ALL");
    Client c;
    EXPECT_FALSE(c.connect(port_, cert_, "NONE:+VERS-TLS1.0:+3DES-CBC:+RSA:+SHA1:+COMP-NULL:+SIGN-ALL"));
    EXPECT_TRUE(server_->wait_for("handshake failed"));
}

}  // namespace
