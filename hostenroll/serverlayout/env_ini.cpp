// The server's environment file env.ini in the server data directory: one section of name=value
// lines copied into the process environment, where programs started later see it too.
#include <mutex>
#include <string>
#include <vector>

#include "hostenroll/serverlayout/server_paths.h"
#include "platform/win32/profile.h"
#include "platform/win32/windows.h"

void QVLoadEnvSection(const char* section) {
    constexpr DWORD kSectionBuffer = 65535;
    const std::string path = QVServerDataDir() + "\\" + "env.ini";
    std::vector<char> buffer(kSectionBuffer, '\0');
    const DWORD n = GetPrivateProfileSectionA(section, buffer.data(), kSectionBuffer, path.c_str());
    if (n == kSectionBuffer - 2) return;  // the section did not fit: apply none of it
    for (size_t at = 0; at < n && buffer[at] != '\0';) {
        const std::string line(buffer.data() + at);
        at += line.size() + 1;
        const size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        const std::string name = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        // As with the runtime's putenv, "NAME=" removes the variable.
        SetEnvironmentVariableA(name.c_str(), value.empty() ? nullptr : value.c_str());
    }
}

void QVInitServerPaths(const char* section) {
    static std::once_flag once;
    std::call_once(once, [section] {
        for (auto path : {QVServerDataDir, QVServerProgDir, QVServerUtilsDir, QVServerRdbmsDir, QVServerRdbmsBinDir,
                          QVRollingUpgradeDir, QVRollingUpgradeLogPath, QVLdapJobsDir, QVLdapSslCertsDir,
                          QVLdapCertPath, QVToolkitDir, QVReplicaPackageDir, QVReplicaDatabaseDir,
                          QVReplicaServDbPath, QVJobFilesDir, QVJobTransferDir, QVJobSubmittedDir, QVRadiusDir,
                          QVRadiusAdminDir, QVNoLoginPath, QVServerConfigPath, QVServDbPath, QVLogDbPath,
                          QVSyncDaemonPath, QVSyncTracePath, QVTacplusDaemonPath, QVServerTracePath,
                          QVNsConfigPath, QVServerCertPath, QVDbUtilPath, QVProUtilPath, QVMproSrvPath,
                          QVMprShutPath})
            path();
        QVLoadEnvSection(section);
    });
}
