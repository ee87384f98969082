// The server layout's paths, built once from the install location of an emulated machine that this
// test program sets up before anything asks for a path, and the record at its place.
#include "hostenroll/serverlayout/server_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "hostenroll/config/qvconf_record.h"
#include "hostenroll/serverlayout/run_process.h"
#include "platform/win32/windows.h"
#include "tests/platform/temp_root.h"

namespace {

class ServerMachine : public ::testing::Environment {
public:
    void SetUp() override {
        root_ = std::make_unique<TempAgentRoot>();
        ASSERT_TRUE(win32::ensure_machine());
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zor Zirudire\\Zor Corvane\\CurrentVersion", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const char location[] = "C:\\Zor\\Corvane";
        // sizeof counts the terminating NUL, which belongs to a REG_SZ value: 14 characters and
        // the NUL make 15 bytes.
        ASSERT_EQ(RegSetValueExA(key, "Location", 0, REG_SZ, reinterpret_cast<const BYTE*>(location), sizeof location),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        // Has to be set before the first path is built, since paths are kept. It replaces the LDAP
        // certificate path as a whole; the table expects nothing of the install location in it.
        setenv("ZOR_LDAP_CERT_PATH", "E:\\certs\\ldap", 1);
        // Drive C is the directory c under the root. The data directory must exist because
        // std::ofstream, which writes env.ini, creates no parent directories.
        std::filesystem::create_directories(root_->path() + "/c/Zor/Corvane/data");
    }
    void TearDown() override {
        unsetenv("ZOR_LDAP_CERT_PATH");
        root_.reset();
    }

private:
    std::unique_ptr<TempAgentRoot> root_;
};

// The initializer registers the environment before RUN_ALL_TESTS starts. GoogleTest owns the
// object from then on, so it must not be deleted here.
const auto* const g_machine = ::testing::AddGlobalTestEnvironment(new ServerMachine);

TEST(ServerPaths, EveryPathOfTheLayout) {
    const struct {
        const std::string& (*function)();
        const char* path;
    } table[] = {
        {QVServerDataDir, "C:\\Zor\\Corvane\\data"},
        {QVServerProgDir, "C:\\Zor\\Corvane\\prog"},
        {QVServerUtilsDir, "C:\\Zor\\Corvane\\utils"},
        {QVServerRdbmsDir, "C:\\Zor\\Corvane\\rdbms32"},
        {QVServerRdbmsBinDir, "C:\\Zor\\Corvane\\rdbms32\\bin"},
        {QVRollingUpgradeDir, "C:\\Zor\\Corvane\\data\\rolling_upgrade"},
        {QVRollingUpgradeLogPath, "C:\\Zor\\Corvane\\data\\rolling_upgrade\\rolling_upgrade.log"},
        {QVLdapJobsDir, "C:\\Zor\\Corvane\\data\\ldapjobs"},
        {QVLdapSslCertsDir, "C:\\Zor\\Corvane\\data\\ldapjobs\\sslcerts"},
        {QVLdapCertPath, "E:\\certs\\ldap"},
        {QVToolkitDir, "C:\\Zor\\Corvane\\utils\\toolkit"},
        {QVReplicaPackageDir, "C:\\Zor\\Corvane\\data\\replica_package"},
        {QVReplicaDatabaseDir, "C:\\Zor\\Corvane\\data\\replica_package\\database"},
        {QVReplicaServDbPath, "C:\\Zor\\Corvane\\data\\replica_package\\database\\qvserv"},
        {QVJobFilesDir, "C:\\Zor\\Corvane\\data\\jobfiles"},
        {QVJobTransferDir, "C:\\Zor\\Corvane\\data\\jobfiles\\transfer"},
        {QVJobSubmittedDir, "C:\\Zor\\Corvane\\data\\jobfiles\\submitted"},
        {QVRadiusDir, "C:\\Zor\\Corvane\\prog\\radius"},
        {QVRadiusAdminDir, "C:\\Zor\\Corvane\\prog\\radius\\admin"},
        {QVNoLoginPath, "C:\\Zor\\Corvane\\data\\nologin"},
        {QVServerConfigPath, "C:\\Zor\\Corvane\\data\\qvconf.rec"},
        {QVServDbPath, "C:\\Zor\\Corvane\\data\\qvserv"},
        {QVLogDbPath, "C:\\Zor\\Corvane\\data\\qvlog"},
        {QVSyncDaemonPath, "C:\\Zor\\Corvane\\prog\\qelsyncd"},
        {QVSyncTracePath, "C:\\Zor\\Corvane\\data\\qelsyncd.trace"},
        {QVTacplusDaemonPath, "C:\\Zor\\Corvane\\prog\\_qvtacplusd"},
        {QVServerTracePath, "C:\\Zor\\Corvane\\data\\qelserver.trace"},
        {QVNsConfigPath, "C:\\Zor\\Corvane\\prog\\nsconfig.conf"},
        {QVServerCertPath, "C:\\Zor\\Corvane\\data\\server.cer"},
        {QVDbUtilPath, "C:\\Zor\\Corvane\\rdbms32\\bin\\_dbutil.exe"},
        {QVProUtilPath, "C:\\Zor\\Corvane\\rdbms32\\bin\\_proutil.exe"},
        {QVMproSrvPath, "C:\\Zor\\Corvane\\prog\\_mprosrv.exe"},
        {QVMprShutPath, "C:\\Zor\\Corvane\\rdbms32\\bin\\_mprshut.exe"},
    };
    for (const auto& row : table) EXPECT_EQ(row.function(), row.path);
}

TEST(ServerPaths, KeptForTheProcess) {
    // A copy, because a reference would later compare the kept string with itself. The call also
    // ensures the path is built before Location changes.
    const std::string before = QVServerDataDir();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zor Zirudire\\Zor Corvane\\CurrentVersion", 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    const char moved[] = "D:\\Elsewhere";
    // The new value stays for tests that run later; they remain on drive C because they use the
    // kept paths.
    RegSetValueExA(key, "Location", 0, REG_SZ, reinterpret_cast<const BYTE*>(moved), sizeof moved);
    RegCloseKey(key);
    EXPECT_EQ(QVServerDataDir(), before);
    EXPECT_EQ(&QVServerDataDir(), &QVServerDataDir());
    EXPECT_EQ(QVServerSubdir("data"), "D:\\Elsewhere\\data");  // not cached
}

// Replaces the whole env.ini, as opening the stream truncates it. The temporary stream closes at
// the end of its statement, so the text is in the file before the caller loads a section.
void write_env_ini(const std::string& text) {
    std::string host;
    ASSERT_TRUE(win32::host_path(QVServerDataDir() + "\\env.ini", host));
    std::ofstream(host, std::ios::binary) << text;
}

std::string variable(const char* name) {
    const char* v = getenv(name);
    return v ? v : "<unset>";
}

TEST(EnvIni, OneSectionIntoTheEnvironment) {
    write_env_ini(
        "[other]\r\nZOR_ENV_B=from other\r\n"
        "[Server]\r\nZOR_ENV_A=first\r\nno equals sign here\r\nZOR_ENV_C=c value\r\nZOR_ENV_A=second\r\n"
        "ZOR_ENV_D=\r\n");
    // Set beforehand so that finding it unset later proves the empty value removed it, not that
    // the line was skipped.
    setenv("ZOR_ENV_D", "removed by an empty value", 1);
    QVLoadEnvSection("server");
    EXPECT_EQ(variable("ZOR_ENV_A"), "second");  // the later line wins
    EXPECT_EQ(variable("ZOR_ENV_C"), "c value");
    EXPECT_EQ(variable("ZOR_ENV_B"), "<unset>");
    EXPECT_EQ(variable("ZOR_ENV_D"), "<unset>");
    EXPECT_EQ(variable("no equals sign here"), "<unset>");
    QVLoadEnvSection("missing");
    EXPECT_EQ(variable("ZOR_ENV_A"), "second");
    for (const char* name : {"ZOR_ENV_A", "ZOR_ENV_C"}) unsetenv(name);
}

TEST(EnvIni, ASectionThatDoesNotFitIsNotApplied) {
    std::string text = "[big]\nZOR_ENV_BIG=set\n";
    // The fillers add 98,890 bytes. ZOR_ENV_BIG comes first and is short, so finding it unset
    // shows that an oversized section is dropped whole, not cut off at the limit.
    for (int i = 0; i < 4000; ++i) text += "ZOR_FILLER_" + std::to_string(i) + "=xxxxxxxx\n";
    write_env_ini(text);
    QVLoadEnvSection("big");
    EXPECT_EQ(variable("ZOR_ENV_BIG"), "<unset>");
    EXPECT_EQ(variable("ZOR_FILLER_0"), "<unset>");
}

TEST(EnvIni, InitOnceBuildsThePathsAndLoadsTheSection) {
    write_env_ini("[first]\nNUMBER_BES=3\n[second]\nNUMBER_BES=4\n");
    QVInitServerPaths("first");
    // A second load would turn NUMBER_BES into 4. Another test calling QVInitServerPaths earlier
    // would use up the one load.
    QVInitServerPaths("second");  // once per process
    EXPECT_EQ(QVNumberOfBackEnds(), 3);
    // A program started later sees the variable.
    int32_t status = -1;
    // The splitting turns each escaped quote into a plain one, so the script reaches sh as one
    // argument. The child expands NUMBER_BES from its inherited environment and exits with 0 only
    // if it is 3.
    ASSERT_EQ(QVRunProcess("sh -c \"test \\\"$NUMBER_BES\\\" = 3\"", nullptr, &status, 1), 0u);
    EXPECT_EQ(status, 0);
    unsetenv("NUMBER_BES");
}

TEST(ServerPaths, TheServerRecordLivesInTheDataDirectory) {
    QVResetConfigCache();
    QVConfigRecord r{};
    r.version = 10;
    r.acmport = 5600;
    int err = 0;
    ASSERT_EQ(QVWriteServerConfigRecord(r, &err), 0) << err;
    QVConfigRecord back;
    ASSERT_EQ(QVReadServerConfigRecord(0, &back, &err), 0);
    EXPECT_EQ(back.acmport, 5600);
    EXPECT_EQ(back.version_extended, 14);
    // The Windows path maps to the emulated machine's drive C; names match without regard to case.
    QVDisableConfigCache();
    // With the cache disabled, the record has to come from the file, so the differently cased path
    // is really looked up.
    ASSERT_EQ(QVReadConfigRecord("c:\\zor\\corvane\\DATA\\QVCONF.REC", 0, &back, &err), 0);
    EXPECT_EQ(back.acmport, 5600);
    QVResetConfigCache();
}

}  // namespace
