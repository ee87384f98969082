/*
 * Derives the server's fixed paths from the install location and reads process settings from the
 * environment. A path function takes its parent directory and appends one name, so a first call
 * also builds the parents it needs, up to location(), which reads the install information or falls
 * back to its defaults. The results are kept in function-local statics, so a later change of the
 * install location does not reach a path already built. The processor, back-end and port functions
 * keep nothing and look again on each call.
 */
#include "hostenroll/serverlayout/server_paths.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "hostenroll/serverlayout/decimal.h"
#include "hostenroll/serverlayout/install_info.h"
#include "platform/win32/sysinfo.h"
#include "platform/win32/windows.h"

namespace {

std::string location() {
    QVInstallInfo info{};
    if (!QVInstallInfoRead(&info)) QVInstallInfoDefaults(&info);
    // The scan stops at 260 bytes, so a location that fills that room without a terminating zero
    // byte is still read within bounds.
    return std::string(info.location, strnlen(info.location, 260));
}

std::string join(const std::string& dir, std::string_view name) {
    std::string path = dir;
    path += '\\';
    path += name;
    return path;
}

// Reads an environment variable through the layer; empty when it is not set.
bool environment(const char* name, std::string& value) {
    char buffer[1024];
    const DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    // A value of 1024 characters or more counts as not set: the call then returns the size it
    // needs, terminator included. A variable set to nothing gives 0 and counts as not set too. On
    // false, value keeps its old text.
    if (n == 0 || n >= sizeof buffer) return false;
    value.assign(buffer, n);
    return true;
}

int32_t decimal(const std::string& text) { return hostenroll::serverlayout::parse_decimal(text.c_str()); }

}  // namespace

std::string QVServerSubdir(std::string_view name) { return join(location(), name); }

// Each path function keeps its own text, built on the first call.
#define QV_SERVER_PATH(function, parent, name)           \
    const std::string& function() {                      \
        static const std::string path = join(parent, name); \
        return path;                                     \
    }

// The parent expression runs only while the static is initialised, which C++ does once even when
// several threads make the first call together.
QV_SERVER_PATH(QVServerDataDir, location(), "data")
QV_SERVER_PATH(QVServerProgDir, location(), "prog")
QV_SERVER_PATH(QVServerUtilsDir, location(), "utils")
QV_SERVER_PATH(QVServerRdbmsDir, location(), "rdbms32")
QV_SERVER_PATH(QVServerRdbmsBinDir, QVServerRdbmsDir(), "bin")
QV_SERVER_PATH(QVRollingUpgradeDir, QVServerDataDir(), "rolling_upgrade")
QV_SERVER_PATH(QVRollingUpgradeLogPath, QVRollingUpgradeDir(), "rolling_upgrade.log")
QV_SERVER_PATH(QVLdapJobsDir, QVServerDataDir(), "ldapjobs")
QV_SERVER_PATH(QVLdapSslCertsDir, QVLdapJobsDir(), "sslcerts")
QV_SERVER_PATH(QVToolkitDir, QVServerUtilsDir(), "toolkit")
QV_SERVER_PATH(QVReplicaPackageDir, QVServerDataDir(), "replica_package")
QV_SERVER_PATH(QVReplicaDatabaseDir, QVReplicaPackageDir(), "database")
QV_SERVER_PATH(QVReplicaServDbPath, QVReplicaDatabaseDir(), "qvserv")
QV_SERVER_PATH(QVJobFilesDir, QVServerDataDir(), "jobfiles")
QV_SERVER_PATH(QVJobTransferDir, QVJobFilesDir(), "transfer")
QV_SERVER_PATH(QVJobSubmittedDir, QVJobFilesDir(), "submitted")
QV_SERVER_PATH(QVRadiusDir, QVServerProgDir(), "radius")
QV_SERVER_PATH(QVRadiusAdminDir, QVRadiusDir(), "admin")
QV_SERVER_PATH(QVNoLoginPath, QVServerDataDir(), "nologin")
QV_SERVER_PATH(QVServerConfigPath, QVServerDataDir(), "qvconf.rec")
QV_SERVER_PATH(QVServDbPath, QVServerDataDir(), "qvserv")
QV_SERVER_PATH(QVLogDbPath, QVServerDataDir(), "qvlog")
QV_SERVER_PATH(QVSyncDaemonPath, QVServerProgDir(), "qelsyncd")
QV_SERVER_PATH(QVSyncTracePath, QVServerDataDir(), "qelsyncd.trace")
QV_SERVER_PATH(QVTacplusDaemonPath, QVServerProgDir(), "_qvtacplusd")
QV_SERVER_PATH(QVServerTracePath, QVServerDataDir(), "qelserver.trace")
QV_SERVER_PATH(QVNsConfigPath, QVServerProgDir(), "nsconfig.conf")
QV_SERVER_PATH(QVServerCertPath, QVServerDataDir(), "server.cer")
QV_SERVER_PATH(QVDbUtilPath, QVServerRdbmsBinDir(), "_dbutil.exe")
QV_SERVER_PATH(QVProUtilPath, QVServerRdbmsBinDir(), "_proutil.exe")
QV_SERVER_PATH(QVMproSrvPath, QVServerProgDir(), "_mprosrv.exe")
QV_SERVER_PATH(QVMprShutPath, QVServerRdbmsBinDir(), "_mprshut.exe")

#undef QV_SERVER_PATH

const std::string& QVLdapCertPath() {
    // Kept once it is known; the variable, when set, wins over the layout.
    static std::string path;
    // Both branches below leave a non-empty path, so one pass settles it and a later change of the
    // variable is ignored.
    if (path.empty()) {
        std::string from_environment;
        if (environment("ZOR_LDAP_CERT_PATH", from_environment)) path = from_environment.substr(0, 260);
        else path = QVLdapSslCertsDir();
    }
    return path;
}

std::string QVStripQuotes(std::string_view text) {
    std::string out;
    // Quotes are dropped wherever they stand, not just at the ends: "C:\a b"\c becomes C:\a b\c.
    for (char c : text)
        if (c != '"') out += c;
    return out;
}

int32_t QVCpuCount() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? int32_t(info.dwNumberOfProcessors) : 1;
}

int32_t QVNumberOfBackEnds() {
    std::string text;
    if (environment("NUMBER_BES", text)) {
        const int32_t n = decimal(text);
        // A variable that is set decides alone: 0 gives 1 and does not fall through to the
        // processor count.
        return n > 0 ? n : 1;
    }
    const int32_t cpus = QVCpuCount();
    // Four processors give 9; one gives 2, not the 3 of the formula.
    return cpus <= 1 ? 2 : 2 * cpus + 1;
}

void QVBackEndPortRange(int32_t* minimum, int32_t* maximum) {
    *minimum = 0;
    *maximum = 65535;
    std::string text;
    if (environment("MINIMUM_BE_PORT", text) && decimal(text) >= 0) *minimum = decimal(text);
    // When this variable is missing, text may still hold the minimum's value, so the && must stop
    // it from being parsed as the maximum.
    if (environment("MAXIMUM_BE_PORT", text) && decimal(text) >= 0) *maximum = decimal(text);
    // Equal ends are refused too: 7000 and 7000 give 0 and 65535, as does a minimum of 7000 with a
    // maximum of 6000.
    if (*minimum >= *maximum) {
        *minimum = 0;
        *maximum = 65535;
    }
}
