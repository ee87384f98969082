// Building the registration handle: host name with retries, canonical name and verified address
// over the emulated hosts file, qvconf.rec, the accessors and the dump.
#include <cstdio>
#include <string>

#include "platform/win32/eventlog.h"
#include "tests/hostenroll/registration/registration_fixture.h"

namespace {

using namespace registration_test;

using Handle = RegistrationTest;

// Follows the short name "agent7" through the hosts file to the canonical name and address, and
// checks that the record was copied into the handle whole.
TEST_F(Handle, IsBuiltFromTheCanonicalNameItsVerifiedAddressAndTheRecord) {
    RegistrationHandle* h = create();
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->agent_host_name, "agent7.example.com");
    // 0x0a, 0x14, 0x1e and 0x28 are 10, 20, 30 and 40; the handle holds the address in network
    // byte order.
    EXPECT_EQ(h->agent_address, htonl(0x0a141e28u));
    EXPECT_STREQ(h->agent_address_text, "10.20.30.40");
    EXPECT_EQ(h->config, record_);
    EXPECT_EQ(h->session, session_);
    EXPECT_STREQ(h->data_directory, "C:\\WINDOWS\\system32\\");
    EXPECT_EQ(h->IsInitialized, 1);
    // Slot 0 is the master, so the walk over further servers starts at slot 1.
    EXPECT_EQ(h->iServerCount, 1);
    EXPECT_EQ(h->HasNodeSecret, 0);
    EXPECT_EQ(RegHasNodeSecret(h), 0);
    EXPECT_EQ(host_double().host_name_calls, 1);
    EXPECT_EQ(RegFreeHandle(h), 0);
    // Freeing a null handle counts as success.
    EXPECT_EQ(RegFreeHandle(nullptr), 0);
}

TEST_F(Handle, HostNameIsAskedForUpToTwentyFiveTimes) {
    host_double().host_name_failures = 24;  // the 25th try answers
    RegistrationHandle* h = create();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(host_double().host_name_calls, 25);
    RegFreeHandle(h);

    // The reset also takes back the host name set in SetUp, so it is given again. With 25 failures
    // the last permitted try fails too, and the call count shows that no 26th is made.
    reset_host_double();
    host_double().local_name = "agent7";
    host_double().host_name_failures = 25;
    // A made-up pointer that is never followed. It shows that a failing call sets the output to
    // null and does not just leave it alone.
    h = reinterpret_cast<RegistrationHandle*>(1);
    EXPECT_EQ(RegCreateHandle(session_, &h), kRegNoHostName);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(host_double().host_name_calls, 25);
}

TEST_F(Handle, FailuresLeaveNoHandle) {
    RegistrationHandle* h = nullptr;
    // The session and the place for the result are checked separately, each with its own status.
    EXPECT_EQ(RegCreateHandle(nullptr, &h), kRegNoAdminServer);
    EXPECT_EQ(RegCreateHandle(session_, nullptr), kRegNoHandle);

    // A name that does not resolve, and an address without a reverse entry (a dotted name
    // resolves forward to itself).
    const struct {
        const char* local_name;
        int status;
    } cases[] = {{"gone.invalid", kRegNoHostName}, {"10.7.7.7", kRegNoHostAddress}};
    // The first name fails at the forward lookup, the second passes it and fails at the reverse
    // lookup, hence the two statuses.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local_name);
        host_double().local_name = c.local_name;
        h = reinterpret_cast<RegistrationHandle*>(1);
        EXPECT_EQ(RegCreateHandle(session_, &h), c.status);
        EXPECT_EQ(h, nullptr);
    }
}

TEST_F(Handle, MissingOrDamagedRecordIsReportedWithItsStatus) {
    const struct {
        const char* what;
        size_t size;  // bytes of the file; 0: no file
        const char* insertion;
    } cases[] = {{"missing", 0, "Message Status: 18"}, {"bad size", 100, "Message Status: 19"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the record written by SetUp or left by the row before, and the event log with
        // it. Without the second removal the next row would find two events where it expects one.
        std::remove(system_file("qvconf.rec").c_str());
        std::remove(win32::event_log_path().c_str());
        if (c.size) {
            std::FILE* f = std::fopen(system_file("qvconf.rec").c_str(), "wb");
            std::fwrite(std::string(c.size, 'x').data(), 1, c.size, f);
            std::fclose(f);
        }
        RegistrationHandle* h = nullptr;
        // Both rows return the same status. Only the text in the event log, 18 or 19, tells a
        // missing file from one of the wrong size.
        EXPECT_EQ(RegCreateHandle(session_, &h), kRegNoConfigFile);
        EXPECT_EQ(h, nullptr);
        const auto events = win32::read_event_log();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].id, uint32_t(kRegConfigReadFailed));
        EXPECT_EQ(events[0].strings, std::vector<std::string>{c.insertion});
    }
}

TEST_F(Handle, ForAGivenHostTakesNameAndAddressAsTheyAre) {
    RegistrationHandle* h = nullptr;
    ASSERT_EQ(RegCreateHandleFor(session_, &h, "unknown.example.net", "192.0.2.7", nullptr), 0);
    EXPECT_STREQ(h->agent_host_name, "unknown.example.net");
    EXPECT_EQ(h->agent_address, htonl(0xc0000207u));
    EXPECT_EQ(h->HasNodeSecret, 0);
    RegFreeHandle(h);
    // The pointer still holds the freed handle at this point, so the null below must come from the
    // failing call.
    EXPECT_EQ(RegCreateHandleFor(session_, &h, "x", "not an address", nullptr), kRegNoHostAddress);
    EXPECT_EQ(h, nullptr);
}

TEST_F(Handle, AccessorsCheckTheHandleFirst) {
    RegistrationHandle* h = create();
    ASSERT_NE(h, nullptr);
    int32_t v = 0;
    // The integer accessors share one signature, so one loop runs the same four checks on each:
    // good call, null handle, null buffer and a handle that was not initialized.
    const struct {
        int (*get)(const RegistrationHandle*, int32_t*);
        int32_t expected;
    } ints[] = {{RegGetVersion, 10},    {RegGetMaxRetries, 3}, {RegGetMaxServers, 4},
                {RegGetBaseTimeout, 5}, {RegGetNoBadPrns, 0},  {RegGetAcmPort, 5600},
                {RegGetSpareInt, 77}};
    RegistrationHandle blank{};
    for (const auto& c : ints) {
        EXPECT_EQ(c.get(h, &v), 0);
        EXPECT_EQ(v, c.expected);
        EXPECT_EQ(c.get(nullptr, &v), kRegNoHandle);
        EXPECT_EQ(c.get(h, nullptr), kRegNoBuffer);
        EXPECT_EQ(c.get(&blank, &v), kRegNotInitialized);
    }
    char text[64];
    EXPECT_EQ(RegGetAcmService(h, text, sizeof text), 0);
    EXPECT_STREQ(text, "qvacm");
    // Four bytes hold three characters and the terminator. Cutting the text still returns 0, so a
    // caller cannot tell from the status that something is missing.
    EXPECT_EQ(RegGetAcmService(h, text, 4), 0);  // cut, and terminated
    EXPECT_STREQ(text, "qva");
    EXPECT_EQ(RegGetAcmProtocol(h, text, sizeof text), 0);
    EXPECT_STREQ(text, "udp");
    EXPECT_EQ(RegGetActingMasterName(h, text, sizeof text), 0);
    EXPECT_STREQ(text, "master.example.com");
    // The acting master is slot 0 of the record and the acting slave slot 1, shown as dotted text.
    EXPECT_EQ(RegGetActingMasterAddress(h, text, sizeof text), 0);
    EXPECT_STREQ(text, "10.0.0.1");
    EXPECT_EQ(RegGetActingSlaveAddress(h, text, sizeof text), 0);
    EXPECT_STREQ(text, "10.0.0.2");
    EXPECT_EQ(RegGetDataDirectory(h, text, sizeof text), 0);
    EXPECT_STREQ(text, "C:\\WINDOWS\\system32\\");
    uint32_t address = 0;
    EXPECT_EQ(RegGetAgentAddress(h, &address), 0);
    EXPECT_EQ(address, htonl(0x0a141e28u));
    EXPECT_EQ(RegGetAcmService(&blank, text, sizeof text), kRegNotInitialized);
    EXPECT_EQ(RegGetAcmService(h, nullptr, 8), kRegNoBuffer);
    EXPECT_EQ(RegCheckHandle(h), 0);
    EXPECT_EQ(RegCheckHandle(&blank), kRegNotInitialized);
    EXPECT_EQ(RegCheckHandle(nullptr), kRegNoHandle);

    // These calls return the answer itself and put the status behind the pointer. It starts at -1
    // so that a status of 0 must have been written by the call.
    int status = -1;
    EXPECT_EQ(RegIsAgentAddress(h, htonl(0x0a141e28u), &status), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(RegIsAgentAddress(h, 0, &status), 0);
    EXPECT_EQ(RegUsesDes(h, &status), 0);
    // Changed in the handle only, not in the file: the accessors read the handle's own copy of the
    // record.
    h->config.use_des = 1;
    h->config.trusted = 1;
    EXPECT_EQ(RegUsesDes(h, &status), 1);
    EXPECT_EQ(RegIsTrusted(h, &status), 1);
    // Without a place for the status the answer is 0, although trusted is 1.
    EXPECT_EQ(RegIsTrusted(h, nullptr), 0);
    EXPECT_EQ(RegIsTrusted(&blank, &status), 0);
    EXPECT_EQ(status, kRegNotInitialized);
    EXPECT_EQ(RegIsTrusted(nullptr, &status), 0);
    EXPECT_EQ(status, kRegNoHandle);
    RegFreeHandle(h);
}

// The master is not part of the walk. With acmmaxservers at 2 it gives slot 1, then slot 2, and
// stays there; with 4 or 9 it ends at slot 3, the last one there is.
TEST_F(Handle, NextServerNameWalksTheSlotsAndStaysOnTheLast) {
    for (int32_t max_servers : {4, 2, 9}) {
        SCOPED_TRACE(max_servers);
        record_.acmmaxservers = max_servers;
        write_record(record_);
        RegistrationHandle* h = create();
        ASSERT_NE(h, nullptr);
        std::vector<std::string> names;
        char text[64];
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(RegGetNextServerName(h, text, sizeof text), 0);
            names.push_back(text);
        }
        const std::vector<std::string> expected =
            max_servers == 2
                ? std::vector<std::string>{"slave.example.com", "thisnode.example.com",
                                           "thisnode.example.com", "thisnode.example.com"}
                : std::vector<std::string>{"slave.example.com", "thisnode.example.com",
                                           "primary.example.com", "primary.example.com"};
        EXPECT_EQ(names, expected);
        // Asking for the slave goes back to slot 1 and leaves the count at 2, wherever the walk
        // had got to.
        EXPECT_EQ(RegGetActingSlaveName(h, text, sizeof text), 0);
        EXPECT_STREQ(text, "slave.example.com");
        EXPECT_EQ(h->iServerCount, 2);
        RegFreeHandle(h);
    }
}

TEST_F(Handle, DumpShowsTheHandleButNeverTheNodeSecret) {
    const auto image = secret_image(0);
    // Must be on disk before the handle is created, since the secret is loaded during creation.
    std::FILE* f = std::fopen(system_file("qvacm").c_str(), "wb");
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
    RegistrationHandle* h = create();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->HasNodeSecret, 1);

    char* dump = nullptr;
    size_t dump_size = 0;
    std::FILE* out = open_memstream(&dump, &dump_size);
    RegDumpHandle(h, out);
    // The buffer and its size are only dependable after the stream is flushed or closed, so the
    // close comes before they are read.
    std::fclose(out);
    char* record_dump = nullptr;
    size_t record_size = 0;
    out = open_memstream(&record_dump, &record_size);
    // The record part is produced by the same function the handle dump is expected to use, so this
    // test pins the text around it and not the record's own layout.
    QVDumpConfigRecord(out, h->config);
    std::fclose(out);
    const std::string expected = std::string("\nStart Registration API Configuration Handle:\n\n") +
                                 "\tStart QV Configuration Record:\n" + record_dump +
                                 "\tEnd   QV Configuration Record\n\n"
                                 "\tAgent Host Name    : agent7.example.com\n"
                                 "\tAgent Host IP      : 10.20.30.40\n"
                                 "\tAgent Host IP (u32): " +
                                 std::to_string(int32_t(htonl(0x0a141e28u))) +
                                 "\n"
                                 "\tHasNodeSecret  : 1\n"
                                 "Qel Data Directory:  C:\\WINDOWS\\system32\\\n"
                                 "IsInitialized: 1\n"
                                 "iServerCount:  1\n"
                                 "Realm Handle Address:  4711\n"
                                 "\nEnd Registration API Configuration Handle:\n\n";
    EXPECT_EQ(std::string(dump, dump_size), expected);
    // Built with an explicit length, as are the search strings below: the secret has a zero as its
    // third byte, which would otherwise end the pattern after two bytes.
    const std::string shown(dump, dump_size);
    EXPECT_EQ(shown.find(std::string(reinterpret_cast<const char*>(kSecret.data()), 8)),
              std::string::npos);
    // The enciphered form must not appear either.
    EXPECT_EQ(shown.find(std::string(reinterpret_cast<const char*>(h->node_secret), 8)),
              std::string::npos);
    // The buffers made by open_memstream belong to the caller.
    std::free(dump);
    std::free(record_dump);

    RegistrationHandle blank{};
    // These calls name no stream, so standard output is captured to show that a blank handle and a
    // null one print nothing.
    testing::internal::CaptureStdout();
    RegDumpHandle(&blank);
    RegDumpHandle(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    RegFreeHandle(h);
}

}  // namespace
