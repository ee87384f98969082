// The authentication server's directory layout below its install location, and the process
// settings taken from the server's environment file env.ini. Every path is built on its first
// request from the install location as it is then, and kept for the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// install location (or "<Unknown>" without install information) + "\" + name.
std::string QVServerSubdir(std::string_view name);

// The base directories.
const std::string& QVServerDataDir();        // location\data
const std::string& QVServerProgDir();        // location\prog
const std::string& QVServerUtilsDir();       // location\utils
const std::string& QVServerRdbmsDir();       // location\rdbms32
const std::string& QVServerRdbmsBinDir();    // location\rdbms32\bin

// Below data.
const std::string& QVRollingUpgradeDir();
const std::string& QVRollingUpgradeLogPath();
const std::string& QVLdapJobsDir();
const std::string& QVLdapSslCertsDir();
const std::string& QVLdapCertPath();         // $ZOR_LDAP_CERT_PATH when set, else data\ldapjobs\sslcerts
const std::string& QVReplicaPackageDir();
const std::string& QVReplicaDatabaseDir();
const std::string& QVReplicaServDbPath();
const std::string& QVJobFilesDir();
const std::string& QVJobTransferDir();
const std::string& QVJobSubmittedDir();
const std::string& QVNoLoginPath();
const std::string& QVServerConfigPath();     // data\qvconf.rec
const std::string& QVServDbPath();
const std::string& QVLogDbPath();
const std::string& QVSyncTracePath();
const std::string& QVServerTracePath();
const std::string& QVServerCertPath();
// Below utils, prog and rdbms32.
const std::string& QVToolkitDir();
const std::string& QVRadiusDir();
const std::string& QVRadiusAdminDir();
const std::string& QVSyncDaemonPath();
const std::string& QVTacplusDaemonPath();
const std::string& QVNsConfigPath();
const std::string& QVMproSrvPath();
const std::string& QVDbUtilPath();
const std::string& QVProUtilPath();
const std::string& QVMprShutPath();

// Once per process: builds every path above, then loads `section` of env.ini.
void QVInitServerPaths(const char* section);
// Puts every name=value line of `section` of data\env.ini into the process environment (a later
// line wins over an earlier one of the same name; lines without "=" are skipped). A section that
// does not fit 65535 bytes is not applied at all.
void QVLoadEnvSection(const char* section);

// The text without its double-quote characters.
std::string QVStripQuotes(std::string_view text);

// Back-end count: $NUMBER_BES (1 when it is 0 or less), else 2 for one processor and 2n + 1 for n.
int32_t QVNumberOfBackEnds();
// Back-end port range: $MINIMUM_BE_PORT and $MAXIMUM_BE_PORT when set and not negative, else 0
// and 65535; a minimum not below the maximum gives 0 and 65535.
void QVBackEndPortRange(int32_t* minimum, int32_t* maximum);
// The number of processors, at least 1.
int32_t QVCpuCount();
