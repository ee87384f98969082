// The requests made with the handle, against a scripted admin server: the refresh of the volatile
// fields, requests 46 and 47 with the authenticator (checked against an independent Python
// computation), and AgentDBIP.
#include <fstream>
#include <string>

#include "tests/hostenroll/registration/registration_fixture.h"
#include "tests/hostenroll/support/hex.h"
#include "tests/hostenroll/support/run_program.h"

namespace {

using namespace registration_test;
using testhex::hex;

using Requests = RegistrationTest;

// Kept at file level because the time source is a plain function that takes no argument. A test
// sets it before each request to fix the time that goes into the authenticator.
int64_t g_now = 0;
int64_t fixed_clock() {
    return g_now;
}

// Each row gives the server's answers and the state of the flag before and after. The refresh only
// sets the flag and does not clear it: the second row starts at 1 with equal fields and stays at
// 1.
TEST_F(Requests, VolatileFieldsSetTheChangedFlagOnlyWhenOneDiffers) {
    const struct {
        const char* what;
        int32_t retries, timeout, lookup, port;
        std::string service;
        int changed_before, changed_after;
        // Null means that the expected name is the first 31 characters of the server's answer.
        const char* stored_service;
    } cases[] = {
        {"all equal", 3, 5, 0, 5600, "qvacm", 0, 0, "qvacm"},
        {"all equal, flag already set", 3, 5, 0, 5600, "qvacm", 1, 1, "qvacm"},
        {"retries", 4, 5, 0, 5600, "qvacm", 0, 1, "qvacm"},
        {"timeout", 3, 6, 0, 5600, "qvacm", 0, 1, "qvacm"},
        {"lookup by name", 3, 5, 1, 5600, "qvacm", 0, 1, "qvacm"},
        {"port", 3, 5, 0, 5601, "qvacm", 0, 1, "qvacm"},
        {"service", 3, 5, 0, 5600, "qvacm2", 0, 1, "qvacm2"},
        {"31 characters fill the field", 3, 5, 0, 5600, std::string(31, 's'), 0, 1, nullptr},
        {"longer names are cut to 31", 3, 5, 0, 5600, std::string(31, 't') + "tail", 0, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new handle for each row, so that fields fetched by the row before are not carried over
        // in memory.
        RegistrationHandle* h = create();
        ASSERT_NE(h, nullptr);
        AdminDouble& server = admin_double();
        server.calls.clear();
        server.retries = c.retries;
        server.timeout = c.timeout;
        server.lookup_by_name = c.lookup;
        server.port = c.port;
        server.service = c.service;
        int changed = c.changed_before;
        EXPECT_EQ(RegFetchVolatileFields(h, &changed), 0);
        EXPECT_EQ(changed, c.changed_after);
        // The order of the requests is fixed, and a later test relies on it to tell which fields
        // were filled before a failure.
        EXPECT_EQ(server.calls, (std::vector<std::string>{"16", "15", "21", "19", "20"}));
        EXPECT_EQ(h->config.acmmaxretries, c.retries);
        EXPECT_EQ(h->config.acmbasetimeout, c.timeout);
        EXPECT_EQ(h->config.trusted, c.lookup);
        EXPECT_EQ(h->config.acmport, c.port);
        const std::string stored = c.stored_service ? c.stored_service : c.service.substr(0, 31);
        EXPECT_EQ(std::string(h->config.acmservice), stored);
        // The last byte of the 32-byte field stays zero even when 31 characters fill the rest.
        EXPECT_EQ(h->config.acmservice[31], 0);
        EXPECT_STREQ(h->config.acmprotocol, "udp");  // the field after acmservice is untouched
        RegFreeHandle(h);
    }
    // A long answer whose first 31 characters equal the stored name is no change.
    record_.acmservice[0] = 0;
    // The 32 bytes are 31 letters and the terminator, so the stored name fills its field.
    std::memcpy(record_.acmservice, std::string(31, 'u').c_str(), 32);
    write_record(record_);
    RegistrationHandle* h = create();
    // The other answers match the record, which leaves the service name as the only possible cause
    // of a change. It is compared after the cut to 31, so 40 letters count as equal.
    admin_double().retries = 3, admin_double().timeout = 5, admin_double().port = 5600;
    admin_double().service = std::string(40, 'u');
    int changed = 0;
    EXPECT_EQ(RegFetchVolatileFields(h, &changed), 0);
    EXPECT_EQ(changed, 0);
    RegFreeHandle(h);
}

TEST_F(Requests, AFailedRequestEndsTheRefreshAtOnce) {
    const struct {
        int failing;
        std::vector<std::string> calls;
        int32_t retries, timeout;
        int changed;
    } cases[] = {
        {16, {"16"}, 3, 5, 0},
        {15, {"16", "15"}, 9, 5, 0},  // the record keeps what was fetched so far
        {20, {"16", "15", "21", "19", "20"}, 9, 8, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        // Clears the failure set by the row before; otherwise two requests would fail in the later
        // rows.
        reset_admin_double();
        // These answers differ from the record's 3 and 5, so a field shows whether it was fetched
        // or still holds the old value.
        admin_double().retries = 9;
        admin_double().timeout = 8;
        admin_double().port = 5600;
        admin_double().status[c.failing] = 21034;
        RegistrationHandle* h = create();
        int changed = 0;
        // The server's status reaches the caller unchanged.
        EXPECT_EQ(RegFetchVolatileFields(h, &changed), 21034);
        EXPECT_EQ(admin_double().calls, c.calls);
        EXPECT_EQ(h->config.acmmaxretries, c.retries);
        EXPECT_EQ(h->config.acmbasetimeout, c.timeout);
        // The flag does not follow each field at once: when 15 fails, retries is already 9 in the
        // handle but the flag is still 0. When 20 fails, the earlier differences have set it to 1.
        EXPECT_EQ(changed, c.changed);
        RegFreeHandle(h);
    }
    RegistrationHandle blank{};
    int changed = 0;
    EXPECT_EQ(RegFetchVolatileFields(&blank, &changed), kRegNotInitialized);
    EXPECT_EQ(RegFetchVolatileFields(nullptr, &changed), kRegNoHandle);
}

TEST_F(Requests, ChangedRecordIsWrittenBack) {
    RegistrationHandle* h = create();
    // Only the handle's copy changes here; RegWriteConfigRecord carries it to the file, which is
    // read back after the handle is gone.
    h->config.acmport = 6600;
    std::strcpy(h->config.acmservice, "radius");
    EXPECT_EQ(RegWriteConfigRecord(h), 0);
    RegFreeHandle(h);
    const QVConfigRecord read = read_record();
    EXPECT_EQ(read.acmport, 6600);
    EXPECT_STREQ(read.acmservice, "radius");
}

TEST_F(Requests, AddAgentHostSendsNameAddressAndCipherType) {
    record_.use_des = 1;
    write_record(record_);
    RegistrationHandle* h = create();
    // The double records the arguments even when it answers with a failure, so one call checks
    // both the status passed through and the fields sent.
    admin_double().status[46] = 21015;
    EXPECT_EQ(RegAddAgentHost(h), 21015);
    EXPECT_EQ(admin_double().calls, std::vector<std::string>{"46"});
    EXPECT_EQ(admin_double().host_name, "agent7.example.com");
    EXPECT_EQ(admin_double().address, "10.20.30.40");
    EXPECT_EQ(admin_double().open_to_all, 1);
    // Comes from use_des in the record, which was set to 1 above.
    EXPECT_EQ(admin_double().encrypt_type, 1);
    RegFreeHandle(h);
    RegistrationHandle blank{};
    EXPECT_EQ(RegAddAgentHost(&blank), kRegNotInitialized);
    EXPECT_EQ(RegAddAgentHost(nullptr), kRegNoHandle);
}

TEST_F(Requests, UpdateProvesTheNodeSecretAndThenWritesAgentDbIp) {
    std::ofstream(system_file("qvacm"), std::ios::binary)
        .write(reinterpret_cast<const char*>(secret_image(0).data()), kNodeSecretImageSize);
    // Creates the key without a value, since the address is written only where the key is present.
    set_registry_value(kOasvcKey, nullptr, 0, nullptr, 0);
    // Times whose "%xd" text differs in length and in its last characters.
    const int64_t times[] = {0x12345678, 0x7fffffff, 256, 0x1000, 1700000000};
    std::vector<std::string> argv = {
        "/usr/bin/python3",
        testrun::env("PROJECT_SOURCE_DIR") +
            "/tests/hostenroll/registration/authenticator_reference.py",
        hex(kSecret.data(), kSecret.size())};
    // The times go to the script in decimal, and it prints one line for each in the same order. In
    // the "%xd" form the d is a plain letter after the hex digits: 256 gives "100d", 1700000000
    // gives "6553f100d".
    for (int64_t t : times) argv.push_back(std::to_string(t));
    const testrun::Result reference = testrun::run(argv, "");
    ASSERT_EQ(reference.exit_code, 0);
    ASSERT_EQ(reference.lines().size(), std::size(times));
    QVSetTimeSource(fixed_clock);
    for (size_t i = 0; i < std::size(times); ++i) {
        const int64_t t = times[i];
        SCOPED_TRACE(t);
        g_now = t;
        reset_admin_double();
        // A new handle and a reset double for each time, so the list of calls holds just the one
        // request 47.
        RegistrationHandle* h = create();
        ASSERT_EQ(h->HasNodeSecret, 1);
        EXPECT_EQ(RegUpdateWithNodeSecret(h), 0);
        EXPECT_EQ(admin_double().calls, std::vector<std::string>{"47"});
        EXPECT_EQ(admin_double().current_time, t);
        EXPECT_EQ(admin_double().host_name, "agent7.example.com");
        EXPECT_EQ(admin_double().address, "10.20.30.40");
        EXPECT_EQ(hex(admin_double().authenticator), reference.lines()[i]);
        RegFreeHandle(h);
    }
    // The value is 16 bytes long: the 11 characters of the address and five zeros.
    std::vector<uint8_t> expected(16, 0);
    std::memcpy(expected.data(), "10.20.30.40", 11);
    EXPECT_EQ(registry_value(kOasvcKey, "AgentDBIP"), expected);
}

TEST_F(Requests, AgentDbIpOnlyAfterASuccessfulUpdate) {
    std::ofstream(system_file("qvacm"), std::ios::binary)
        .write(reinterpret_cast<const char*>(secret_image(0).data()), kNodeSecretImageSize);
    set_registry_value(kOasvcKey, nullptr, 0, nullptr, 0);
    RegistrationHandle* h = create();
    admin_double().status[47] = 21020;
    EXPECT_EQ(RegUpdateWithNodeSecret(h), 21020);
    // The key exists, so the missing value is due to the refused request alone.
    EXPECT_TRUE(registry_value(kOasvcKey, "AgentDBIP").empty());
    // The authenticator cannot be made: nothing is sent.
    admin_double().calls.clear();
    md5_double().fail = true;
    EXPECT_EQ(RegUpdateWithNodeSecret(h), kRegDigestFailed);
    md5_double().fail = false;
    QVSetTimeSource(fixed_clock);
    // The two values just outside the accepted times: 255 has only two hex digits and gives "ffd",
    // one character shorter than the "100d" of 256, and 0x80000000 is one more than 0x7fffffff.
    // The test above passes with 256 and 0x7fffffff.
    for (int64_t t : {int64_t(255), int64_t(0x80000000)}) {
        g_now = t;
        EXPECT_EQ(RegUpdateWithNodeSecret(h), kRegDigestFailed) << t;
    }
    EXPECT_TRUE(admin_double().calls.empty());
    RegFreeHandle(h);

    // Without a node secret the update cannot be made.
    std::remove(system_file("qvacm").c_str());
    // A new handle is needed because the first one loaded the secret when it was created and would
    // not notice that the file is gone.
    h = create();
    EXPECT_EQ(RegUpdateWithNodeSecret(h), kRegNoNodeSecret);
    RegFreeHandle(h);
}

TEST_F(Requests, AgentDbIpNeedsTheAgentKey) {
    // Without the key the call returns 0 and does not create it; with the key it returns 1.
    // 0xc0a80101 is 192.168.1.1.
    EXPECT_EQ(RegWriteAgentDbIp(htonl(0xc0a80101u)), 0);
    EXPECT_TRUE(registry_value(kOasvcKey, "AgentDBIP").empty());
    set_registry_value(kOasvcKey, nullptr, 0, nullptr, 0);
    EXPECT_EQ(RegWriteAgentDbIp(htonl(0xc0a80101u)), 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kOasvcKey, 0, KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    // Asks for type and size only, with no buffer for the data.
    EXPECT_EQ(RegQueryValueExA(key, "AgentDBIP", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 16u);
    // The zeros that pad the value to 16 bytes end the string. The temporary vector lives until
    // the comparison is done.
    EXPECT_STREQ(reinterpret_cast<const char*>(registry_value(kOasvcKey, "AgentDBIP").data()),
                 "192.168.1.1");
}

}  // namespace
