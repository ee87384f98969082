// Name and address look-ups through the emulated machine's hosts file. The system resolver is
// switched off, so every answer comes from the hosts file each test writes and no query leaves the
// machine. The server layout (for the record's host name) is built once per program, so the
// machine is set up once for all tests.
#include "hostenroll/host/host_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "hostenroll/config/qvconf_record.h"
#include "platform/win32/windows.h"
#include "tests/platform/temp_root.h"

namespace {

std::unique_ptr<TempAgentRoot> g_root;

class HostMachine : public ::testing::Environment {
public:
    void SetUp() override {
        g_root = std::make_unique<TempAgentRoot>();
        ASSERT_TRUE(win32::ensure_machine());
        win32::set_system_resolver(false);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                                  "SOFTWARE\\Zor Zirudire\\Zor Corvane\\CurrentVersion", 0, nullptr,
                                  0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const char location[] = "C:\\Zor\\Corvane";
        ASSERT_EQ(RegSetValueExA(key, "Location", 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(location), sizeof location),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        std::filesystem::create_directories(g_root->path() + "/c/Zor/Corvane/data");
    }
    void TearDown() override {
        win32::set_system_resolver(true);
        g_root.reset();
    }
};

const auto* const g_machine = ::testing::AddGlobalTestEnvironment(new HostMachine);

std::string local_host_name() {
    char name[256];
    EXPECT_EQ(win32::gethostname(name, sizeof name), 0);
    return name;
}

uint32_t address_of(const char* dotted) {
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1) << dotted;
    return a.s_addr;
}

std::string dotted(uint32_t address) {
    char text[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, &address, text, sizeof text);
}

class HostNames : public ::testing::Test {
protected:
    void SetUp() override {
        // Reverse look-ups take the first line of an address; forward look-ups every line of a
        // name.
        write_hosts(
            "10.1.2.3    agenthost.example.com agenthost   # the agent\n"
            "10.1.2.9    realhost.example.com\n"
            "10.1.2.9    sharedname.example.com sharedname\n"
            "10.0.0.5    Agent.corp.example\n"
            "10.0.0.5    age agent\n"
            "10.0.0.6    build\n"
            "10.0.0.6    build.corp.example\n"
            "10.0.0.7    other.corp.example\n"
            "10.0.0.7    other.elsewhere.example\n"
            "10.3.3.3    thisnode.example.com thisnode\n"
            "10.3.3.4    formernode.example.com\n"
            "10.4.4.4    a-rather-long-host-name.example.com\n"
            "10.5.5.5    " +
            local_host_name() + ".local.example " + local_host_name() + "\n");
        QVResetConfigCache();
        QVResetConfigHostNameCache();
        std::filesystem::remove(g_root->path() + "/c/Zor/Corvane/data/qvconf.rec");
    }
    static void write_hosts(const std::string& text) {
        std::ofstream(g_root->path() + "/c/WINDOWS/system32/drivers/etc/hosts") << text;
    }
    static void write_server_record(const char* this_node_name, const char* this_node_address) {
        QVConfigRecord record{};
        record.version = kQVConfigVersion;
        std::strcpy(record.server_name[QV_SLOT_THIS_NODE], this_node_name);
        record.server_addr[QV_SLOT_THIS_NODE] = address_of(this_node_address);
        int error_number = 0;
        ASSERT_EQ(QVWriteServerConfigRecord(record, &error_number), 0);
        QVResetConfigCache();
    }
};

TEST_F(HostNames, ForwardAndReverseAgreement) {
    const struct {
        const char* name;
        int verified;         // QVGetVerifiedAddress
        const char* address;  // its address out, or null when none is written
        int matches;          // QVNameMatchesReverse
    } cases[] = {
        {"agenthost", 1, "10.1.2.3", 1},
        {"AGENTHOST.example.com", 1, "10.1.2.3", 1},
        // The address's reverse entry is another name: it resolves both ways, but does not agree.
        {"sharedname", 1, "10.1.2.9", 0},
        // A dotted text resolves forward to itself; this address has no reverse entry.
        {"10.7.7.7", 0, "10.7.7.7", 0},
        {"10.1.2.3", 1, "10.1.2.3", 0},
        {"nosuchhost", 0, nullptr, 0},
    };
    for (const auto& c : cases) {
        uint32_t verified_address = 0, match_address = 0;
        EXPECT_EQ(QVGetVerifiedAddress(c.name, &verified_address), c.verified) << c.name;
        EXPECT_EQ(QVNameMatchesReverse(c.name, &match_address), c.matches) << c.name;
        const uint32_t expected = c.address ? address_of(c.address) : 0;
        EXPECT_EQ(verified_address, expected) << c.name;
        EXPECT_EQ(match_address, expected) << c.name;
    }
    EXPECT_EQ(QVLastSocketError(), WSAHOST_NOT_FOUND);
}

TEST_F(HostNames, ReverseNameMatchesByFirstLabelWhenOnlyOneSideHasADomain) {
    const struct {
        const char* name;
        int matches;
    } cases[] = {
        {"agent", 1},                    // short name; reverse "Agent.corp.example"
        {"age", 0},                      // only a prefix of the reverse name's first label
        {"agent.corp.example", 1},       // both with a domain: whole names, case ignored
        {"build.corp.example", 1},       // reverse "build" has no domain: the given name's label
        {"other.elsewhere.example", 0},  // both with domains that differ
    };
    for (const auto& c : cases) {
        uint32_t address = 0;
        EXPECT_EQ(QVNameMatchesReverse(c.name, &address), c.matches) << c.name;
    }
}

TEST_F(HostNames, CanonicalNameIsTheOfficialNameCopiedWhole) {
    char name[64];
    ASSERT_EQ(QVGetCanonicalName("agenthost", name, sizeof name), 1);
    EXPECT_STREQ(name, "agenthost.example.com");
    char small[21];  // one byte short of the name and its terminator
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(QVGetCanonicalName("agenthost", small, sizeof small), 0);
    EXPECT_EQ(QVGetCanonicalName("nosuchhost", name, sizeof name), 0);
}

TEST_F(HostNames, ResolveHostAndAddress) {
    const std::string local = local_host_name() + ".local.example";
    const struct {
        const char* name;
        int status;
        std::string canonical, address;
    } cases[] = {
        {"agenthost", QV_HOST_OK, "agenthost.example.com", "10.1.2.3"},
        {"10.1.2.3", QV_HOST_OK, "agenthost.example.com", "10.1.2.3"},
        {"010.001.002.003", QV_HOST_OK, "agenthost.example.com", "10.1.2.3"},  // decimal, not octal
        {"", QV_HOST_OK, local, "10.5.5.5"},
        {"nosuchhost", QV_HOST_NOT_FOUND, "", ""},
        // The platform reads three parts as an address, but this function wants four.
        {"10.1.3", QV_HOST_BAD_ADDRESS, "", ""},
        {"10.1.2.3.4", QV_HOST_NOT_FOUND, "", ""},
        // A part above 255 is no address to the platform: it is looked up as a name.
        {"10.1.2.256", QV_HOST_NOT_FOUND, "", ""},
        {"10.7.7.7", QV_HOST_BAD_ADDRESS, "", ""},  // no reverse entry
    };
    for (const auto& c : cases) {
        char name[256] = "unchanged", address[16] = "unchanged";
        EXPECT_EQ(QVResolveHostAndAddress(c.name, name, address, sizeof name, sizeof address),
                  c.status)
            << c.name;
        if (c.status == QV_HOST_OK) {
            EXPECT_EQ(name, c.canonical) << c.name;
            EXPECT_EQ(address, c.address) << c.name;
        } else {
            EXPECT_STREQ(address, "unchanged") << c.name;
        }
    }
}

TEST_F(HostNames, CanonicalFromAddressCutsToTheCallersBuffers) {
    const uint32_t agent = address_of("10.1.2.3");
    char name[256], address[16];
    ASSERT_EQ(QVCanonicalFromAddress(reinterpret_cast<const uint8_t*>(&agent), name, address,
                                     sizeof name, sizeof address),
              QV_HOST_OK);
    EXPECT_STREQ(name, "agenthost.example.com");
    EXPECT_STREQ(address, "10.1.2.3");

    // A reverse name cut to a small buffer no longer resolves forward.
    const uint32_t long_one = address_of("10.4.4.4");
    char small_name[12];
    EXPECT_EQ(QVCanonicalFromAddress(reinterpret_cast<const uint8_t*>(&long_one), small_name,
                                     address, sizeof small_name, sizeof address),
              QV_HOST_NOT_FOUND);
    EXPECT_STREQ(small_name, "a-rather-lo");

    // The reverse name cut to "agent" names another host in the hosts file: its official name and
    // address are given, each cut to its buffer and terminated.
    char five[6], short_address[5];
    ASSERT_EQ(QVCanonicalFromAddress(reinterpret_cast<const uint8_t*>(&agent), five, short_address,
                                     sizeof five, sizeof short_address),
              QV_HOST_OK);
    EXPECT_STREQ(five, "age");
    EXPECT_STREQ(short_address, "10.0");
    EXPECT_EQ(QVCanonicalFromAddress(reinterpret_cast<const uint8_t*>(&agent), nullptr, address, 0,
                                     sizeof address),
              QV_HOST_BAD_ADDRESS);
}

TEST_F(HostNames, LocalHostAndAddress) {
    char name[256], address[16];
    ASSERT_EQ(QVGetLocalHostAndAddress(name, address, sizeof name, sizeof address), QV_HOST_OK);
    EXPECT_EQ(name, local_host_name() + ".local.example");
    EXPECT_STREQ(address, "10.5.5.5");
    write_hosts("10.1.2.3 agenthost\n");
    EXPECT_EQ(QVGetLocalHostAndAddress(name, address, sizeof name, sizeof address),
              QV_HOST_LOCAL_NOT_FOUND);
}

TEST_F(HostNames, NormalizeDottedQuad) {
    const struct {
        const char* text;
        int result;
        const char* after;
    } cases[] = {
        {"10.1.2.3", 1, "10.1.2.3"},   {"010.001.002.003", 1, "10.1.2.3"},
        {"1.0.0.0", 1, "1.0.0.0"},     {"224.255.255.255", 1, "224.255.255.255"},
        {"225.1.1.1", 0, "225.1.1.1"}, {"127.0.0.1", 0, "127.0.0.1"},
        {"0.1.2.3", 0, "0.1.2.3"},     {"10.1.2.256", 0, "10.1.2.256"},
        {"10.1.2", 0, "10.1.2"},       {"10.1.2.3.4", 0, "10.1.2.3.4"},
        {"10.1.2.3 ", 0, "10.1.2.3 "}, {"10..2.3", 0, "10..2.3"},
        {"a.b.c.d", 0, "a.b.c.d"},     {"", 0, ""},
    };
    for (const auto& c : cases) {
        char text[64];
        std::strcpy(text, c.text);
        EXPECT_EQ(QVNormalizeDottedQuad(text), c.result) << c.text;
        EXPECT_STREQ(text, c.after) << c.text;
    }
}

TEST_F(HostNames, ConfigHostNameComesFromTheServerRecord) {
    char name[256];
    EXPECT_EQ(QVGetConfigHostName(name, sizeof name), QV_CONFIG_CANNOT_OPEN);

    write_server_record("thisnode", "10.9.9.9");
    // The first caller has a small buffer: it gets the name cut, the cache keeps it whole.
    char small[5];
    ASSERT_EQ(QVGetConfigHostName(small, sizeof small), 0);
    EXPECT_STREQ(small, "this");
    ASSERT_EQ(QVGetConfigHostName(name, sizeof name), 0);
    EXPECT_STREQ(name, "thisnode.example.com");
    // The cache answers for the process, even once the record changes.
    write_server_record("formernode.example.com", "10.3.3.4");
    ASSERT_EQ(QVGetConfigHostName(name, sizeof name), 0);
    EXPECT_STREQ(name, "thisnode.example.com");

    // The name does not resolve: the address's reverse entry answers.
    QVResetConfigHostNameCache();
    write_server_record("gone", "10.3.3.4");
    ASSERT_EQ(QVGetConfigHostName(name, sizeof name), 0);
    EXPECT_STREQ(name, "formernode.example.com");

    // Neither resolves: the socket error.
    QVResetConfigHostNameCache();
    write_server_record("gone", "10.8.8.8");
    EXPECT_EQ(QVGetConfigHostName(name, sizeof name), WSAHOST_NOT_FOUND);
}

TEST_F(HostNames, ConfigCanonicalNameFallsBackToTheLocalHost) {
    char name[64] = "unchanged";
    QVGetConfigCanonicalName(name, sizeof name);  // no record: the empty name, the local host
    EXPECT_EQ(name, local_host_name() + ".local.example");

    write_server_record("thisnode", "10.3.3.3");
    QVGetConfigCanonicalName(name, sizeof name);
    EXPECT_STREQ(name, "thisnode.example.com");
    char small[9];
    QVGetConfigCanonicalName(small, sizeof small);
    EXPECT_STREQ(small, "thisnode");
}

TEST_F(HostNames, ResolveNameOrAddress) {
    write_server_record("thisnode", "10.3.3.3");
    const struct {
        const char* text;
        int result;
        const char* after;
        const char* address;
        int was_address;
    } cases[] = {
        {"10.1.2.3", 1, "agenthost.example.com", "10.1.2.3", 1},
        {"agenthost", 1, "agenthost", "10.1.2.3", 0},
        {"", 1, "thisnode.example.com", "10.3.3.3", 0},  // the record's host
        {"0.0.0.0", 1, "thisnode.example.com", "10.3.3.3", 0},
        {"10.7.7.7", 0, "10.7.7.7", nullptr, -1},  // no reverse entry
        {"nosuchhost", 0, "nosuchhost", nullptr, -1},
        {"sharedname", 1, "sharedname", "10.1.2.9", 0},  // resolves both ways, another name
    };
    for (const auto& c : cases) {
        char text[kQVNameOrAddressSize] = {};
        std::strcpy(text, c.text);
        uint32_t address = 0;
        int was_address = -1;
        EXPECT_EQ(QVResolveNameOrAddress(text, &address, &was_address), c.result) << c.text;
        EXPECT_STREQ(text, c.after) << c.text;
        EXPECT_EQ(was_address, c.was_address) << c.text;
        if (c.address) {
            EXPECT_EQ(dotted(address), c.address) << c.text;
        }
    }
}

}  // namespace
