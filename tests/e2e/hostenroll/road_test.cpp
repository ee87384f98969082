// hostenroll run as a user runs it on a fresh emulated agent host, against the admin test server on
// loopback addresses, once with each of its TLS back ends (GnuTLS, and the project's own server
// role): -register then -conf, the server's log, the record and failover.dat afterwards, failover to
// the alias and to the next server, the failure paths with their exit codes and events, and every
// file the road reads or appends to (the registry hive and the logs included) replaced by a folder,
// FIFO, device or oversized file. Every output, log and event is searched for the node secret.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "hostenroll/admin/admin_connection.h"
#include "hostenroll/ciphers/qv_cipher.h"
#include "hostenroll/config/qvconf_record.h"
#include "hostenroll/registration/registration_handle.h"
#include "platform/win32/eventlog.h"
#include "platform/win32/machine.h"
#include "platform/win32/registry.h"
#include "tests/hostenroll/support/run_program.h"
#include "tests/hostenroll/support/server_process.h"
#include "tests/platform/hostile_files.h"
#include "tests/platform/temp_root.h"

namespace {

using Strings = std::vector<std::string>;

constexpr const char* kSystem = "C:\\WINDOWS\\system32";
constexpr const char* kSecretHex = "5a17c3e90b4d66f2a8103e7c94d2b05f";
const uint8_t kSecret[16] = {0x5a, 0x17, 0xc3, 0xe9, 0x0b, 0x4d, 0x66, 0xf2,
                             0xa8, 0x10, 0x3e, 0x7c, 0x94, 0xd2, 0xb0, 0x5f};

using testrun::read_text;

// One TLS back end of the admin test server, and the priority, in its own language, that leaves it
// no suite in common with the agent (which offers RC4 and 3DES only).
struct Backend {
    const char* name;  // --tls
    const char* no_shared_suite;
};

const Backend kBackends[] = {
    {"gnutls", "NONE:+VERS-TLS1.0:+AES-128-CBC:+RSA:+SHA1:+COMP-NULL:+SIGN-ALL"},
    {"engine", "AES128-SHA"},
};

class HostEnrollRoad : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        ASSERT_TRUE(win32::ensure_machine());
        source_ = testrun::env("PROJECT_SOURCE_DIR");
        bin_ = testrun::env("PROJECT_BINARY_DIR") + "/bin";
        server_dir_ = root_.path() + "/adminserver";
        make_credentials(server_dir_);
        std::filesystem::copy_file(server_dir_ + "/server.cer", system_file("server.cer"));
        char name[256] = {};
        ::gethostname(name, sizeof name - 1);
        write_etc_hosts("127.0.0.99 " + std::string(name) + ".example.com " + name + "\n");
        port_ = testrun::free_port();
        write_record();
        write_state("");
    }
    void TearDown() override {
        servers_.clear();
        // No output, log or event of the run holds the node secret.
        std::string all = outputs_ + read_text(server_dir_ + "/adminserver.log") +
                          read_text(win32::event_log_path());
        for (const auto& [address, server] : servers_) all += server->output();
        EXPECT_EQ(all.find(kSecretHex), std::string::npos);
        EXPECT_EQ(all.find(std::string(reinterpret_cast<const char*>(kSecret), 16)),
                  std::string::npos);
    }

    std::string system_file(const char* name) {
        return win32::host_path(std::string(kSystem) + "\\" + name);
    }
    void make_credentials(const std::string& dir) {
        ASSERT_EQ(testrun::run({"/bin/bash", source_ + "/tools/adminserver/make_credentials.sh", dir},
                               "")
                      .exit_code,
                  0);
    }
    void write_etc_hosts(const std::string& lines) {
        const std::string dir = win32::host_path(std::string(kSystem) + "\\drivers\\etc");
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/hosts") << lines;
    }
    void write_record() {
        QVConfigRecord r{};
        r.version = 10;
        r.version_extended = 14;
        r.acmmaxretries = 3;
        r.acmbasetimeout = 5;
        r.acmport = 5600;
        r.use_slave = 1;
        r.admin_port = port_;
        std::strcpy(r.acmservice, "qvacm");
        std::strcpy(r.acmprotocol, "udp");
        std::strcpy(r.server_name[0], "master.example.com");
        r.server_addr[0] = inet_addr("127.0.0.10");
        std::strcpy(r.server_name[3], "primary.example.com");
        r.server_addr[3] = inet_addr("127.0.0.13");
        int error_number = 0;
        ASSERT_EQ(QVWriteConfigRecord(std::string(kSystem) + "\\qvconf.rec", r, &error_number), 0);
    }
    QVConfigRecord record() {
        QVResetConfigCache();
        QVConfigRecord r{};
        int error_number = 0;
        EXPECT_EQ(QVReadConfigRecord(std::string(kSystem) + "\\qvconf.rec", 0, &r, &error_number), 0);
        return r;
    }
    void write_state(const std::string& extra, const char* fault = "none", int time_out = 5,
                     int drip_ms = 1000) {
        std::ofstream(server_dir_ + "/state.ini")
            << "[server]\nfault = " << fault << "\ndrip_ms = " << drip_ms
            << "\n[values]\nclient_time_out = " << time_out
            << "\nclient_num_retries = 3\nlookup_by_name = 0\n"
               "auth_udp_port = 5600\nauth_udp_service = qvacm\n"
               "[failover]\ncurrent = 0\n1 = primary.example.com, 127.0.0.13, 127.0.0.23\n"
               "2 = second.example.com, 127.0.0.33\n"
            << extra;
    }
    // An admin test server on address (the record's admin port), with the credentials and state
    // of `dir` (the agent's own server's when empty).
    void start_server(const std::string& address, const Strings& extra = {},
                      const std::string& dir = "") {
        const std::string data = dir.empty() ? server_dir_ : dir;
        Strings argv = {bin_ + "/adminserver", "--address", address, "--port",
                        std::to_string(port_), "--cert", data + "/server.cer", "--key",
                        data + "/server.key", "--data", data, "--tls",
                        GetParam().name};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto server = std::make_unique<testrun::ServerProcess>(
            argv, root_.path() + "/server-" + address + ".out");
        ASSERT_TRUE(server->wait_for("listening on " + address)) << server->output();
        servers_[address] = std::move(server);
    }
    int hostenroll(const std::string& option) {
        const testrun::Result r = testrun::run({bin_ + "/hostenroll", option}, "");
        outputs_ += r.out;
        return r.exit_code;
    }
    // hostenroll's road with the reply and handshake time-outs shortened.
    int hostenroll_short_deadlines(int reply_seconds, int handshake_seconds,
                                   const std::string& option) {
        const testrun::Result r = testrun::run({bin_ + "/hostenroll_short_deadlines",
                                                std::to_string(reply_seconds),
                                                std::to_string(handshake_seconds), option},
                                               "");
        outputs_ += r.out;
        return r.exit_code;
    }
    std::vector<win32::EventRecord> events() { return win32::read_event_log(); }
    std::string server_log() { return read_text(server_dir_ + "/adminserver.log"); }
    // The numbers of the requests the server logged, in order.
    Strings logged_requests() {
        Strings out;
        std::istringstream in(server_log());
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(" request ");
            if (at != std::string::npos) out.push_back(line.substr(at + 9, line.find(' ', at + 9) - at - 9));
        }
        return out;
    }
    // The 512 bytes of a node-secret file that holds kSecret.
    std::vector<uint8_t> node_secret_image() {
        std::vector<uint8_t> image(kNodeSecretImageSize, 0x33);
        std::memcpy(image.data() + kNodeSecretOffset, kSecret, 16);
        const auto key = RegNodeSecretKey();
        EXPECT_EQ(QVEncipher(std::span<uint8_t>(image.data() + kNodeSecretOffset, 16),
                             std::span<const uint8_t>(key.data(), key.size()), 0),
                  QV_CIPHER_OK);
        return image;
    }
    void give_node_secret() {
        const std::vector<uint8_t> image = node_secret_image();
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tolv\\QELCLIENT", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(k, "NodeSecret", 0, REG_BINARY, image.data(), DWORD(image.size()));
        RegCloseKey(k);
    }
    // failover.dat as the server's [failover] section of write_state sends it.
    void write_failover_list() {
        FailoverList l{};
        AdmAddFailoverEntry("primary.example.com", "127.0.0.13", "127.0.0.23", "", "", 0, &l);
        AdmAddFailoverEntry("second.example.com", "127.0.0.33", "", "", "", 0, &l);
        write_failover_file(l);
    }
    void write_failover_file(const FailoverList& l) {
        uint8_t list[kFailoverListSize];
        AdmFailoverToBytes(&l, list, false);
        std::ofstream(system_file("failover.dat"), std::ios::binary)
            .write(reinterpret_cast<const char*>(list), sizeof list);
    }
    void expect_failure_event(uint32_t id, const char* step) {
        const auto e = events();
        ASSERT_FALSE(e.empty());
        EXPECT_EQ(e.back().id, id);
        EXPECT_EQ(e.back().strings, Strings{step});
    }

    TempAgentRoot root_;
    std::string source_, bin_, server_dir_, outputs_;
    uint16_t port_ = 0;
    std::map<std::string, std::unique_ptr<testrun::ServerProcess>> servers_;
};

TEST_P(HostEnrollRoad, RegisterThenConf) {
    start_server("127.0.0.13");
    ASSERT_EQ(hostenroll("-register"), 0) << outputs_;
    EXPECT_EQ(logged_requests(), (Strings{"1", "50", "46", "2"}));
    EXPECT_NE(read_text(server_dir_ + "/state.ini").find(".example.com = 127.0.0.99, -"),
              std::string::npos);
    // failover.dat as an independent packer writes the server's list.
    const std::string expected = root_.path() + "/expected.dat";
    ASSERT_EQ(testrun::run({"/usr/bin/python3", source_ + "/tests/hostenroll/admin/failover_reference.py",
                            "pack", "2", "0", expected, "primary.example.com,127.0.0.13,127.0.0.23",
                            "second.example.com,127.0.0.33"},
                           "")
                  .exit_code,
              0);
    EXPECT_EQ(read_text(system_file("failover.dat")), read_text(expected));

    // The host the server added stays; the time-out changes.
    std::string hosts = read_text(server_dir_ + "/state.ini");
    hosts = hosts.substr(hosts.find("[hosts]"));
    write_state(hosts.substr(0, hosts.find("\n[", 1) + 1), "none", 9);
    ASSERT_EQ(hostenroll("-conf"), 0) << outputs_;
    EXPECT_NE(outputs_.find("Qvconf.rec successfully updated.\n"), std::string::npos);
    EXPECT_EQ(record().acmbasetimeout, 9);
    EXPECT_TRUE(events().empty());
}

TEST_P(HostEnrollRoad, RegisteredHostUpdatesWithTheNodeSecret) {
    give_node_secret();
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    write_state("[hosts]\n" + std::string(name) + ".example.com = 10.1.1.1, " + kSecretHex + "\n");
    start_server("127.0.0.13");
    ASSERT_EQ(hostenroll("-register"), 0) << outputs_;
    EXPECT_EQ(logged_requests(), (Strings{"1", "50", "47", "2"}));
    EXPECT_NE(server_log().find("(cli_authenticator_fld <16 bytes>)"), std::string::npos);
    EXPECT_NE(read_text(server_dir_ + "/state.ini").find(".example.com = 127.0.0.99, "),
              std::string::npos);
}

TEST_P(HostEnrollRoad, FailsOverToTheAliasThenToTheNextServer) {
    write_failover_list();

    start_server("127.0.0.23");
    ASSERT_EQ(hostenroll("-conf"), 0) << outputs_;
    EXPECT_EQ(record().server_addr[3], inet_addr("127.0.0.23"));
    EXPECT_STREQ(record().server_name[3], "primary.example.com");

    servers_.clear();
    start_server("127.0.0.33");
    ASSERT_EQ(hostenroll("-conf"), 0) << outputs_;
    EXPECT_STREQ(record().server_name[3], "second.example.com");
    EXPECT_EQ(record().server_addr[3], inet_addr("127.0.0.33"));
}

TEST_P(HostEnrollRoad, FailurePathsLeaveNothingHalfWritten) {
    const std::string record_before = read_text(system_file("qvconf.rec"));
    // A different certificate with the same subject and key size.
    const std::string other = root_.path() + "/other";
    make_credentials(other);
    std::filesystem::copy_file(other + "/server.cer", system_file("server.cer"),
                               std::filesystem::copy_options::overwrite_existing);
    start_server("127.0.0.13");
    EXPECT_EQ(hostenroll("-conf"), 1);
    expect_failure_event(1009, "Opening Realm");
    std::filesystem::copy_file(server_dir_ + "/server.cer", system_file("server.cer"),
                               std::filesystem::copy_options::overwrite_existing);

    // No suite in common.
    servers_.clear();
    start_server("127.0.0.13", {"--priority", GetParam().no_shared_suite});
    EXPECT_EQ(hostenroll("-conf"), 1);
    expect_failure_event(1009, "Opening Realm");
    EXPECT_NE(servers_["127.0.0.13"]->output().find("handshake failed"), std::string::npos);

    // A non-zero status.
    servers_.clear();
    write_state("[status]\n46 = 21015\n");
    start_server("127.0.0.13");
    EXPECT_EQ(hostenroll("-register"), 1);
    expect_failure_event(1006, "Registration");

    // The server is down and failover.dat is cut short: it is deleted, and no server is found.
    servers_.clear();
    std::string list = read_text(system_file("failover.dat"));
    ASSERT_EQ(list.size(), kFailoverListSize);
    std::ofstream(system_file("failover.dat"), std::ios::binary) << list.substr(0, 3000);
    EXPECT_EQ(hostenroll("-conf"), 1);
    expect_failure_event(1009, "Opening Realm");
    EXPECT_FALSE(std::filesystem::exists(system_file("failover.dat")));
    EXPECT_EQ(read_text(system_file("qvconf.rec")), record_before);
}

// The primary is down and the one server of the list accepts TCP at the admin port, then fails the
// handshake: it speaks no TLS (closes at once), or shows another certificate than server.cer. That
// server is never written into the record: the run fails with the opening's event, and qvconf.rec
// and failover.dat stay byte for byte, so the next run starts from the configured server again.
TEST_P(HostEnrollRoad, AFailoverServerThatFailsTheHandshakeIsNotWrittenIntoTheRecord) {
    FailoverList l{};
    AdmAddFailoverEntry("rogue", "127.0.0.1", "", "", "", 0, &l);
    write_failover_file(l);
    const std::string record_before = read_text(system_file("qvconf.rec"));
    const std::string list_before = read_text(system_file("failover.dat"));
    const std::string rogue = root_.path() + "/rogue";
    make_credentials(rogue);
    const struct {
        const char* name;
        const char* fault;
    } cases[] = {{"no TLS", "drop"}, {"another certificate", "none"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(rogue + "/state.ini") << "[server]\nfault = " << c.fault << "\n";
        std::filesystem::remove(rogue + "/adminserver.log");
        servers_.clear();
        start_server("127.0.0.1", {}, rogue);
        EXPECT_EQ(hostenroll("-conf"), 1);
        expect_failure_event(1009, "Opening Realm");
        EXPECT_TRUE(read_text(system_file("qvconf.rec")) == record_before) << "qvconf.rec changed";
        EXPECT_TRUE(read_text(system_file("failover.dat")) == list_before) << "failover.dat changed";
        // The run did reach that server, and asked it nothing.
        const std::string log = read_text(rogue + "/adminserver.log");
        EXPECT_FALSE(log.empty());
        EXPECT_EQ(log.find(" request "), std::string::npos) << log;
    }
}

// A damaged failover.dat that counts one entry of zero bytes (no name, address 0.0.0.0), the
// primary down and a server of the right certificate on 127.0.0.1: a connect to 0.0.0.0 is refused
// (as Winsock refuses it), not taken to the local host, so no server is reached and neither file
// changes.
TEST_P(HostEnrollRoad, AnAllZeroFailoverEntryReachesNoServer) {
    std::string list(kFailoverListSize, '\0');
    list[3] = 1;
    std::ofstream(system_file("failover.dat"), std::ios::binary) << list;
    const std::string record_before = read_text(system_file("qvconf.rec"));
    start_server("127.0.0.1");
    EXPECT_EQ(hostenroll("-conf"), 1);
    expect_failure_event(1009, "Opening Realm");
    EXPECT_TRUE(read_text(system_file("qvconf.rec")) == record_before) << "qvconf.rec changed";
    EXPECT_TRUE(read_text(system_file("failover.dat")) == list) << "failover.dat changed";
    EXPECT_EQ(server_log(), "") << "the server on 127.0.0.1 was reached";
}

// Every file the road reads, with a folder, a FIFO, a link to /dev/zero or a 1 GiB file in its
// place, one back end: each run ends within the test's bound and memory limit. A file that the
// road cannot use fails its step with the step's event, and qvconf.rec and failover.dat stay byte
// for byte as they were. The formats that are read from their start (the record, failover.dat, the
// node-secret file) take a longer file as its first bytes, so there the oversized kind runs on
// after the content it starts with.
class HostileFiles : public HostEnrollRoad {
protected:
    // hostenroll killed after 20 seconds, with at most 1 GiB of memory: an address-space limit, or
    // under AddressSanitizer (whose shadow memory alone passes such a limit) its own limits on the
    // resident memory and on one allocation. Its standard error goes into the outputs.
    int bounded_hostenroll(const std::string& option, const Strings& extra_env = {}) {
        Strings argv = {"/usr/bin/timeout", "-s", "KILL", "20"};
        Strings env = extra_env;
#if defined(__SANITIZE_ADDRESS__)
        env.push_back("ASAN_OPTIONS=" + testrun::env("ASAN_OPTIONS") +
                      ":hard_rss_limit_mb=1024:max_allocation_size_mb=1024");
#else
        argv.insert(argv.end(), {"/usr/bin/prlimit", "--as=1073741824", "--"});
#endif
        argv.insert(argv.end(), {bin_ + "/hostenroll", option});
        const testrun::Result r = testrun::run(argv, "", env, true);
        outputs_ += r.out;
        return r.exit_code;
    }
};

TEST_P(HostileFiles, EachRunEndsWithTheStepsEventAndLeavesTheFilesAsTheyWere) {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    // A registered host: one that has lost its node secret asks to be added and is refused.
    write_state("[hosts]\n" + std::string(name) + ".example.com = 10.1.1.1, " + kSecretHex + "\n");
    const std::vector<uint8_t> image = node_secret_image();
    write_failover_list();
    // The files as they are before each run; the node-secret file is named by acmservice.
    const std::map<std::string, std::string> originals = {
        {"server.cer", read_text(system_file("server.cer"))},
        {"qvconf.rec", read_text(system_file("qvconf.rec"))},
        {"failover.dat", read_text(system_file("failover.dat"))},
        {"qvacm", std::string(image.begin(), image.end())},
    };
    const struct {
        const char* file;
        const char* server;  // the one admin server that runs
        const char* option;
        bool read_from_start;  // a longer file is read as its first bytes, and the run goes on
        uint32_t event;        // of the step that cannot use the file
        const char* step;
    } cases[] = {
        {"server.cer", "127.0.0.13", "-conf", false, 1009, "Opening Realm"},
        {"qvconf.rec", "127.0.0.13", "-conf", true, 1009, "Opening Realm"},
        // The record's server is down, so the list is needed; its alias answers.
        {"failover.dat", "127.0.0.23", "-conf", true, 1009, "Opening Realm"},
        {"qvacm", "127.0.0.13", "-register", true, 1006, "Registration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        servers_.clear();
        start_server(c.server);
        for (const auto& k : hostile::kKinds) {
            SCOPED_TRACE(k.what);
            for (const auto& [file, content] : originals) {
                hostile::remove(system_file(file.c_str()));
                std::ofstream(system_file(file.c_str()), std::ios::binary) << content;
            }
            const std::string place = system_file(c.file);
            hostile::remove(place);
            ASSERT_TRUE(hostile::make(k.kind, place, originals.at(c.file)));
            const size_t events_before = events().size();

            const bool runs_on = c.read_from_start && k.kind == hostile::Kind::oversized;
            EXPECT_EQ(bounded_hostenroll(c.option), runs_on ? 0 : 1) << outputs_;
            const auto e = events();
            EXPECT_EQ(e.size(), events_before + (runs_on ? 0 : 1));
            if (runs_on) continue;
            if (e.size() > events_before) {
                EXPECT_EQ(e.back().id, c.event);
                EXPECT_EQ(e.back().strings, Strings{c.step});
            }
            EXPECT_TRUE(hostile::still_there(k.kind, place));
            for (const char* kept : {"qvconf.rec", "failover.dat"}) {
                if (kept != std::string(c.file)) {
                    EXPECT_EQ(read_text(system_file(kept)), originals.at(kept)) << kept;
                }
            }
        }
    }
}

// The machine's own files in the road: the registry hive, which here holds the node secret, and
// the event log and the fallback log, which take the failure's entry. A folder, a FIFO or a link to
// /dev/zero in their place (and a 1 GiB hive) ends the run within the bound as a failed read or
// write: a hive that cannot be read holds no node secret, so the registered host asks to be added
// and is refused; an event that cannot be written is told on standard error; an entry for a
// fallback log that cannot be opened is lost. The thing stays, and so do qvconf.rec and
// failover.dat.
TEST_P(HostileFiles, TheMachinesOwnFilesFailAsAReadOrAWrite) {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    write_state("[hosts]\n" + std::string(name) + ".example.com = 10.1.1.1, " + kSecretHex + "\n");
    write_failover_list();
    give_node_secret();
    const std::string hive = root_.path() + "/registry/HKLM.reg";
    const std::string hive_text = read_text(hive);
    const std::string record = read_text(system_file("qvconf.rec"));
    const std::string list = read_text(system_file("failover.dat"));
    const char* const kRefused = "\nError Reporting Event to Event Service.\n";
    const struct {
        const char* what;
        std::string place;
        bool server_up;
        const char* option;
        Strings env;
        uint32_t event;  // the step's event in the event log, or 0 when the log is not written
        bool told;       // the refused event is told on standard error
    } cases[] = {
        {"registry hive", hive, true, "-register", {}, 1006, false},
        {"event log", win32::event_log_path(), false, "-conf", {}, 0, true},
        {"fallback log", win32::host_path("C:\\WINDOWS\\TOLVEvent.log"), false, "-conf",
         {"AGENT_EVENTLOG_FAIL_REGISTER=1"}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        servers_.clear();
        if (c.server_up) start_server("127.0.0.13");
        for (const auto& k : hostile::kKinds) {
            // A large log is a regular file and takes the entry.
            if (k.kind == hostile::Kind::oversized && c.place != hive) continue;
            SCOPED_TRACE(k.what);
            hostile::remove(c.place);
            ASSERT_TRUE(hostile::make(k.kind, c.place, c.place == hive ? hive_text : ""));
            const size_t events_before = c.event ? events().size() : 0;
            const size_t output_before = outputs_.size();

            EXPECT_EQ(bounded_hostenroll(c.option, c.env), 1) << outputs_;
            EXPECT_EQ(outputs_.find(kRefused, output_before) != std::string::npos, c.told)
                << outputs_.substr(output_before);
            if (c.event) {
                const auto e = events();
                EXPECT_EQ(e.size(), events_before + 1);
                if (e.size() > events_before) {
                    EXPECT_EQ(e.back().id, c.event);
                    EXPECT_EQ(e.back().strings, Strings{"Registration"});
                }
            }
            EXPECT_TRUE(hostile::still_there(k.kind, c.place));
            EXPECT_TRUE(read_text(system_file("qvconf.rec")) == record) << "qvconf.rec changed";
            EXPECT_TRUE(read_text(system_file("failover.dat")) == list) << "failover.dat changed";
        }
        hostile::remove(c.place);
    }
}

// failover.dat, replaced with the server's list, takes its mode only from a regular file in its
// place: through a link to /dev/zero or to a file elsewhere that anyone may write, the new list gets
// the usual mode, writable by its owner alone, and the file elsewhere stays as it was. A regular
// failover.dat keeps its own mode.
TEST_P(HostileFiles, AReplacedFailoverListTakesNoModeThroughALink) {
    start_server("127.0.0.13");
    const std::string place = system_file("failover.dat");
    const hostile::OutsideFile outside;
    const struct {
        const char* what;
        std::function<bool()> make;
        mode_t mode;  // of the new list
    } cases[] = {
        {"link to /dev/zero", [&] { return hostile::make(hostile::Kind::device_link, place); }, 0644},
        {"link to a writable file elsewhere", [&] { return outside.link_from(place); }, 0644},
        {"regular file of mode 0640",
         [&] {
             write_failover_list();
             return chmod(place.c_str(), 0640) == 0;
         },
         0640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hostile::remove(place);
        ASSERT_TRUE(c.make());
        EXPECT_EQ(bounded_hostenroll("-conf"), 0) << outputs_;
        struct stat st {};
        ASSERT_EQ(lstat(place.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_size, off_t(kFailoverListSize));
        EXPECT_TRUE(outside.unchanged());
    }
}

// The event log and the fallback log as links to a file outside the machine: neither is followed.
// The entry is lost as for a log that cannot be written (a refused event is told on standard
// error, a fallback entry is not), the run ends as it would, and the file outside stays as it was.
TEST_P(HostileFiles, TheLogsAreNotFollowedOutOfTheMachine) {
    const char* const kRefused = "\nError Reporting Event to Event Service.\n";
    const struct {
        const char* what;
        std::string place;
        Strings env;
        bool told;
    } cases[] = {
        {"event log", win32::event_log_path(), {}, true},
        {"fallback log", win32::host_path("C:\\WINDOWS\\TOLVEvent.log"),
         {"AGENT_EVENTLOG_FAIL_REGISTER=1"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const hostile::OutsideFile outside;
        hostile::remove(c.place);
        ASSERT_TRUE(outside.link_from(c.place));
        const size_t output_before = outputs_.size();
        EXPECT_EQ(bounded_hostenroll("-conf", c.env), 1) << outputs_;
        EXPECT_EQ(outputs_.find(kRefused, output_before) != std::string::npos, c.told)
            << outputs_.substr(output_before);
        EXPECT_TRUE(outside.unchanged());
        hostile::remove(c.place);
    }
}

INSTANTIATE_TEST_SUITE_P(GnuTLS, HostileFiles, ::testing::Values(kBackends[0]),
                         [](const auto& info) { return std::string(info.param.name); });

// The stall is played above the TLS back end (the server reads the request and answers none), and
// the agent waits its whole reply bound before it gives up: hostenroll's road with the reply bound
// shortened to two seconds (the handshake keeps twenty). One back end suffices.
class StallingServer : public HostEnrollRoad {};

TEST_P(StallingServer, AServerThatStallsAfterTheHandshakeEndsTheRun) {
    write_failover_list();
    const std::string record_before = read_text(system_file("qvconf.rec"));
    const std::string failover_before = read_text(system_file("failover.dat"));
    write_state("", "stall");
    start_server("127.0.0.13");
    EXPECT_EQ(hostenroll_short_deadlines(2, 20, "-conf"), 1);
    expect_failure_event(1009, "Opening Realm");
    EXPECT_NE(server_log().find("(stalled: not sent)"), std::string::npos);
    EXPECT_TRUE(read_text(system_file("qvconf.rec")) == record_before) << "qvconf.rec changed";
    EXPECT_TRUE(read_text(system_file("failover.dat")) == failover_before)
        << "failover.dat changed";
}

// A server that sends every byte alone, each well within any wait for one byte: the run ends at the
// handshake or reply time-out (the one that is played shortened to two seconds, the other to
// twenty), long before the server would have sent all, with the failure event and the record and
// failover.dat as they were.
class DrippingServer : public HostEnrollRoad {
protected:
    void expect_run_ends_early(const char* fault, int drip_ms, int reply_seconds,
                               int handshake_seconds) {
        uint8_t list[kFailoverListSize];
        FailoverList l{};
        AdmAddFailoverEntry("primary.example.com", "127.0.0.13", "", "", "", 0, &l);
        AdmFailoverToBytes(&l, list, false);
        std::ofstream(system_file("failover.dat"), std::ios::binary)
            .write(reinterpret_cast<const char*>(list), sizeof list);
        const std::string record_before = read_text(system_file("qvconf.rec"));
        const std::string failover_before = read_text(system_file("failover.dat"));
        write_state("", fault, 5, drip_ms);
        // The server itself waits as long as the dripping takes.
        start_server("127.0.0.13", {"--handshake-timeout", "600"});
        EXPECT_EQ(hostenroll_short_deadlines(reply_seconds, handshake_seconds, "-conf"), 1);
        expect_failure_event(1009, "Opening Realm");
        EXPECT_TRUE(read_text(system_file("qvconf.rec")) == record_before) << "qvconf.rec changed";
        EXPECT_TRUE(read_text(system_file("failover.dat")) == failover_before)
            << "failover.dat changed";
        // The agent went away while the server still had bytes for it.
        ASSERT_TRUE(servers_["127.0.0.13"]->wait_for(" not sent")) << server_log();
        const std::string log = server_log();
        const size_t at = log.find(" bytes dripped, ");
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_GT(std::stoul(log.substr(at + 16)), 0u) << log;
    }
};

// The server's first flight (some 800 bytes) would take 40 seconds.
TEST_P(DrippingServer, AHandshakeThatDripsEndsTheRunAtTheHandshakeTimeOut) {
    expect_run_ends_early("drip_handshake", 50, 20, 2);
}

// The answer to request 1 (some 100 bytes in one record) would take 20 seconds; after the time-out
// the agent's close waits for the server's close-notify a few seconds at most.
TEST_P(DrippingServer, AReplyThatDripsEndsTheRunAtTheReplyTimeOut) {
    expect_run_ends_early("drip_reply", 200, 2, 20);
    EXPECT_NE(server_log().find("request 1 (client_name "), std::string::npos) << server_log();
    EXPECT_NE(server_log().find("(dripping)"), std::string::npos);
}

std::string backend_name(const ::testing::TestParamInfo<Backend>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Backends, HostEnrollRoad, ::testing::ValuesIn(kBackends), backend_name);
INSTANTIATE_TEST_SUITE_P(GnuTLS, StallingServer, ::testing::Values(kBackends[0]), backend_name);
INSTANTIATE_TEST_SUITE_P(GnuTLS, DrippingServer, ::testing::Values(kBackends[0]), backend_name);

}  // namespace
