// The admin connection against scripted servers on loopback addresses (127.0.0.x, one admin port):
// the server slot by mode, failover to the record server's aliases and to the list's servers in
// order, the record rewritten to the server reached, connecting by name, the failure codes, and the
// list folded into the record.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/hostenroll/admin/admin_fixture.h"

namespace {

using namespace admintest;
using Strings = std::vector<std::string>;

// Opens sessions against real record and list files and judges the result from outside: the
// status, the logged TCP attempts, the switch flags and the files read back. A typical test starts
// a ScriptedAdmin on the address that should win, writes failover.dat, calls open() and compares
// the attempts in order. Listed addresses without a listener play the servers that are down.
// Changes to record_ count only after write_record(). The by-name tests also need the emulated
// machine's hosts and services files, which write_etc replaces whole.
void write_etc(const char* file, const std::string& lines) {
    const std::string dir = win32::host_path(std::string(kDataDirectory) + "\\drivers\\etc");
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/" + file) << lines;
}

class Connection : public AdminTest {
protected:
    // failover.dat from entries {name, address, aliases...}, current index `current`.
    void write_list(const std::vector<Strings>& entries, int current = -1) {
        FailoverList list{};
        for (size_t i = 0; i < entries.size(); ++i) {
            const Strings& e = entries[i];
            // Missing aliases become empty strings, so {name, address} is a complete entry.
            // Strings after the fifth are ignored.
            const auto at = [&](size_t k) { return k < e.size() ? e[k].c_str() : ""; };
            // With current at its default of -1 no index matches, and no entry is marked current.
            AdmAddFailoverEntry(at(0), at(1), at(2), at(3), at(4), int(i) == current, &list);
        }
        // The final 0 writes the list alone; the test that folds the list into the record passes 1
        // instead.
        ASSERT_EQ(AdmWriteFailoverFile(kDataDirectory, &list, 0), 0);
    }
    // Opens a session; its status. The session is closed again when one came.
    int open() {
        ExternalObject* session = nullptr;
        const int status = AdmOpenRealm(&session);
        // Checks both directions: success must bring a session, and a failure must not leave one
        // behind.
        EXPECT_EQ(status == 0, session != nullptr);
        if (session) AdmCloseRealm(session);
        return status;
    }
    std::string port() { return std::to_string(port_); }
};

// Modes 1 to 3 take the slot of the same number, named or not. Mode 4 takes slot 0, or 3 when the
// master has no name; mode 5 takes slot 3, or 0 when the primary has none. Other modes give slot
// 0, even with both names empty.
TEST_F(Connection, SlotByServerMode) {
    const struct {
        int mode;
        bool master_named, primary_named;
        int slot;
    } cases[] = {
        {1, true, true, 1},  {2, true, true, 2},   {3, true, false, 3},  {4, true, true, 0},
        {4, false, true, 3}, {5, true, true, 3},   {5, true, false, 0},  {0, true, true, 0},
        {6, false, false, 0}, {-1, true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        QVConfigRecord r = record_;
        if (!c.master_named) r.server_name[0][0] = 0;
        if (!c.primary_named) r.server_name[3][0] = 0;
        AdmSetServerMode(c.mode);
        // No case expects -1, so a call that leaves the slot unset fails the comparison.
        int32_t slot = -1;
        EXPECT_EQ(AdmSelectServerSlot(&r, &slot), 0);
        EXPECT_EQ(slot, c.slot);
    }
}

TEST_F(Connection, PrimaryAnswersAndTheRecordStaysAsItWas) {
    ScriptedAdmin primary("127.0.0.13", port_);
    // The write time also reveals a rewrite with identical contents, which comparing records would
    // miss.
    const auto before = std::filesystem::last_write_time(system_file("qvconf.rec"));
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(plain_link().attempts, Strings{"primary.example.com@127.0.0.13"});
    EXPECT_EQ(plain_link().cert_directory, kDataDirectory);
    EXPECT_EQ(AdmServerSwitched(), 0);
    EXPECT_EQ(AdmServerChanged(), 0);
    EXPECT_EQ(std::filesystem::last_write_time(system_file("qvconf.rec")), before);
    EXPECT_EQ(plain_link().closed, 1);
}

TEST_F(Connection, ModeFiveWithoutPrimaryNameTakesTheActingMaster) {
    record_.server_name[3][0] = 0;
    write_record();
    ScriptedAdmin master("127.0.0.10", port_);
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(plain_link().attempts, Strings{"master.example.com@127.0.0.10"});
}

TEST_F(Connection, AliasOfTheRecordServerKeepsItsNameAndTakesTheAliasAddress) {
    ScriptedAdmin alias("127.0.0.24", port_);
    // The server's own entry is second and in other capitals. It must still be found, and its
    // aliases tried, before the unrelated first entry gets a turn.
    write_list({{"other.example.com", "127.0.0.31"},
                {"PRIMARY.example.com", "127.0.0.13", "127.0.0.23", "127.0.0.24"}});
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(plain_link().attempts,
              (Strings{"primary.example.com@127.0.0.13", "primary.example.com@127.0.0.23",
                       "primary.example.com@127.0.0.24"}));
    EXPECT_EQ(AdmServerSwitched(), 1);
    EXPECT_EQ(AdmServerChanged(), 0);
    QVConfigRecord expected = record_;
    expected.server_addr[3] = ip("127.0.0.24");
    EXPECT_EQ(read_record(), expected);
}

TEST_F(Connection, WalkTriesTheOtherServersInOrderWithTheirAliases) {
    ScriptedAdmin third("127.0.0.43", port_);
    write_list({{"primary.example.com", "127.0.0.13", "127.0.0.23"},
                {"other.example.com", "127.0.0.33", "127.0.0.34"},
                {"Primary.Example.COM", "127.0.0.99"},
                {"third.example.com", "127.0.0.43"},
                {"fourth.example.com", "127.0.0.53"}});
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(plain_link().attempts,
              (Strings{"primary.example.com@127.0.0.13", "primary.example.com@127.0.0.23",
                       "other.example.com@127.0.0.33", "other.example.com@127.0.0.34",
                       "third.example.com@127.0.0.43"}));
    QVConfigRecord expected = record_;
    // The new name is two characters shorter. Without clearing, the final "m" of
    // primary.example.com would stay behind the new terminator at index 18.
    std::memset(expected.server_name[3], 0, sizeof expected.server_name[3]);
    std::strcpy(expected.server_name[3], "third.example.com");
    expected.server_addr[3] = ip("127.0.0.43");
    EXPECT_EQ(read_record(), expected);
    EXPECT_EQ(AdmServerChanged(), 1);
    const std::string described = AdmDescribeServerSwitch();
    EXPECT_NE(described.find("primary.example.com\n127.0.0.13\n"), std::string::npos);
    EXPECT_NE(described.find("third.example.com\n127.0.0.43\n"), std::string::npos);
}

TEST_F(Connection, AnAliasOfALaterEntryTakesThatEntrysName) {
    ScriptedAdmin alias("127.0.0.34", port_);
    write_list({{"other.example.com", "127.0.0.33", "127.0.0.34"}});
    ASSERT_EQ(open(), 0);
    const QVConfigRecord r = read_record();
    EXPECT_STREQ(r.server_name[3], "other.example.com");
    EXPECT_EQ(r.server_addr[3], ip("127.0.0.34"));
}

// A server of the list that accepts TCP and then fails the handshake is not written into the
// record; once one passes it, the switch is written.
TEST_F(Connection, ASwitchIsWrittenOnlyAfterTheHandshake) {
    ScriptedAdmin other("127.0.0.33", port_);
    write_list({{"other.example.com", "127.0.0.33"}});
    const auto file = [&](const char* name) {
        std::ifstream in(system_file(name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    const auto record_file = file("qvconf.rec");
    const auto list_file = file("failover.dat");
    // Applies to all links from here on. The caller sees kAdmHandshakeFailed, not this number.
    plain_link().handshake_status = 20023;
    EXPECT_EQ(open(), kAdmHandshakeFailed);
    // The flag is already set although nothing was written, so it does not prove that the record
    // on disk changed.
    EXPECT_EQ(AdmServerSwitched(), 1);
    EXPECT_EQ(file("qvconf.rec"), record_file);
    EXPECT_EQ(file("failover.dat"), list_file);

    plain_link().handshake_status = 0;
    ASSERT_EQ(open(), 0);
    EXPECT_STREQ(read_record().server_name[3], "other.example.com");
    EXPECT_EQ(read_record().server_addr[3], ip("127.0.0.33"));
}

TEST_F(Connection, NobodyAnswers) {
    const auto before = std::filesystem::last_write_time(system_file("qvconf.rec"));
    EXPECT_EQ(open(), kAdmNoServer);  // no failover.dat
    write_list({{"other.example.com", "127.0.0.33"}});
    EXPECT_EQ(open(), kAdmNoServer);  // every server down
    EXPECT_EQ(std::filesystem::last_write_time(system_file("qvconf.rec")), before);
    // No TCP connection came about in either call, so no link had a socket to close.
    EXPECT_EQ(plain_link().closed, 0);
}

// The listed server is up, so a single attempt and kAdmNoServer show that the list was left alone.
TEST_F(Connection, WithoutFailoverTheListIsNotRead) {
    ScriptedAdmin other("127.0.0.33", port_);
    write_list({{"other.example.com", "127.0.0.33"}});
    AdmSetFailoverMode(0, 0);
    EXPECT_EQ(open(), kAdmNoServer);
    EXPECT_EQ(plain_link().attempts, Strings{"primary.example.com@127.0.0.13"});
}

TEST_F(Connection, UseCurrentStartsWithTheListsCurrentEntry) {
    ScriptedAdmin second("127.0.0.53", port_);
    // Index 1 marks second.example.com as current. Its address is the only one tried, and reaching
    // it counts as a switch although the first attempt succeeded.
    write_list({{"first.example.com", "127.0.0.43"}, {"second.example.com", "127.0.0.53"}}, 1);
    AdmSetFailoverMode(1, 1);
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(plain_link().attempts, Strings{"second.example.com@127.0.0.53"});
    EXPECT_EQ(AdmServerSwitched(), 1);
    EXPECT_STREQ(read_record().server_name[3], "second.example.com");
}

// A list of no entries has no current entry: it is refused, the record's own server is tried, and
// neither file changes, whether that server answers or not.
TEST_F(Connection, UseCurrentWithAnEmptyListKeepsTheRecordsServer) {
    // A file of full size with no entries, which is a different case from a missing failover.dat.
    const std::vector<uint8_t> zeros(kFailoverListSize, 0);
    std::ofstream(system_file("failover.dat"), std::ios::binary)
        .write(reinterpret_cast<const char*>(zeros.data()), std::streamsize(zeros.size()));
    const auto record_before = read_record();
    const auto file = [&](const char* name) {
        std::ifstream in(system_file(name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    const auto record_file = file("qvconf.rec");
    AdmSetFailoverMode(1, 1);
    AdmSetServerMode(5);
    EXPECT_EQ(open(), kAdmNoServer);
    EXPECT_EQ(plain_link().attempts, Strings{"primary.example.com@127.0.0.13"});
    EXPECT_EQ(AdmServerSwitched(), 0);
    {
        ScriptedAdmin primary("127.0.0.13", port_);
        ASSERT_EQ(open(), 0);
    }
    // The log runs on across both calls: one refused attempt, then one that connected.
    EXPECT_EQ(plain_link().attempts,
              (Strings{"primary.example.com@127.0.0.13", "primary.example.com@127.0.0.13"}));
    EXPECT_EQ(AdmServerSwitched(), 0);
    EXPECT_EQ(read_record(), record_before);
    EXPECT_EQ(file("qvconf.rec"), record_file);
    EXPECT_EQ(file("failover.dat"), zeros);
}

TEST_F(Connection, ByNameThePortComesFromTheServiceAndNoAliasIsTried) {
    write_etc("hosts", "127.0.0.13 primary.example.com\n127.0.0.43 third.example.com\n");
    write_etc("services", "qvadmin " + port() + "/tcp\n");
    record_.trusted = 1;
    record_.admin_port = 1;  // not used by name
    std::strcpy(record_.admin_servicename, "qvadmin");
    write_record();
    ScriptedAdmin third("127.0.0.43", port_);
    write_list({{"primary.example.com", "127.0.0.13", "127.0.0.43"},
                {"third.example.com", "127.0.0.99"}});
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(plain_link().attempts,
              (Strings{"primary.example.com@127.0.0.13", "third.example.com@127.0.0.43"}));
    EXPECT_STREQ(read_record().server_name[3], "third.example.com");

    std::strcpy(record_.admin_servicename, "nosuchservice");
    // Also puts primary.example.com back into slot 3, which the successful open had rewritten.
    write_record();
    EXPECT_EQ(open(), kAdmUnknownService);
}

TEST_F(Connection, FailureCodesLeaveNoSessionAndNoOpenLink) {
    {
        ScriptedAdmin primary("127.0.0.13", port_);
        plain_link().handshake_status = 20023;
        EXPECT_EQ(open(), kAdmHandshakeFailed);
        EXPECT_EQ(plain_link().closed, 1);
        plain_link().handshake_status = 0;
        plain_link().open_status = 20028;
        EXPECT_EQ(open(), kAdmNoTls);
        // Still the one attempt from the handshake case: a failed open of the link stops before
        // any TCP connection.
        EXPECT_EQ(plain_link().attempts.size(), 1u);
        plain_link().open_status = 0;
        // The status the server gives to request 1 comes back to the caller unchanged. This link
        // did connect, so the count of closed links rises from 1 to 2.
        primary.replies[1] = "(TOLV_ADM_SRV:(adm_ret_status:21011))";
        EXPECT_EQ(open(), 21011);
        EXPECT_EQ(plain_link().closed, 2);
    }
    std::filesystem::remove(system_file("qvconf.rec"));
    EXPECT_EQ(open(), kAdmNoRecord);
}

TEST_F(Connection, CertificateDirectoryWhenSet) {
    ScriptedAdmin primary("127.0.0.13", port_);
    AdmSetCertDirectory("C:\\Agent\\Enrolware");
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(plain_link().cert_directory, "C:\\Agent\\Enrolware");
    // The path has 18 characters and needs 19 bytes with its terminator, so 8 must be refused.
    char directory[8];
    EXPECT_EQ(AdmGetCertDirectory(directory, sizeof directory), kAdmDirectoryTooLong);
}

TEST_F(Connection, ListFoldedIntoTheRecordForTheConnectedServer) {
    {
        // The session comes first because the list is matched against the server connected to,
        // here 127.0.0.13.
        ScriptedAdmin primary("127.0.0.13", port_);
        ASSERT_EQ(open(), 0);
    }
    FailoverList list{};
    AdmAddFailoverEntry("renamed.example.com", "127.0.0.77", "127.0.0.13", "", "", 0, &list);
    EXPECT_EQ(AdmWriteFailoverFile(kDataDirectory, &list, 1), 0);
    QVConfigRecord r = read_record();
    EXPECT_STREQ(r.server_name[3], "renamed.example.com");
    EXPECT_EQ(r.server_addr[3], ip("127.0.0.13"));

    FailoverList stranger{};
    // Neither name nor address matches the connected server. Writing with the update asked for
    // reports this as an error, while applying the list directly returns 0 for nothing applied.
    AdmAddFailoverEntry("stranger", "127.0.0.88", "", "", "", 0, &stranger);
    EXPECT_EQ(AdmWriteFailoverFile(kDataDirectory, &stranger, 1), kAdmRecordNotUpdated);
    EXPECT_EQ(AdmApplyFailoverToConfig(kDataDirectory, &stranger), 0);
}

TEST_F(Connection, ByNameTheListSetsOnlyTheAddressOfTheSameHost) {
    write_etc("hosts", "127.0.0.13 primary.example.com\n");
    write_etc("services", "qvadmin " + port() + "/tcp\n");
    record_.trusted = 1;
    std::strcpy(record_.admin_servicename, "qvadmin");
    write_record();
    {
        ScriptedAdmin primary("127.0.0.13", port_);
        ASSERT_EQ(open(), 0);
    }
    FailoverList list{};
    AdmAddFailoverEntry("other", "127.0.0.66", "", "", "", 0, &list);
    AdmAddFailoverEntry("PRIMARY", "127.0.0.99", "", "", "", 0, &list);
    EXPECT_EQ(AdmApplyFailoverToConfig(kDataDirectory, &list), 1);
    const QVConfigRecord r = read_record();
    EXPECT_STREQ(r.server_name[3], "primary.example.com");
    EXPECT_EQ(r.server_addr[3], ip("127.0.0.99"));
}

}  // namespace
