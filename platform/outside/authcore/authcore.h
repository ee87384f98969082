// The agent runtime library authcore, as drivegate uses it: it looks up these 53 entry points when
// it loads the library and calls three of them - the agent start-up, the session-certificate check
// and the rundown. What the other entry points take and give is the library's own business.
#pragma once

#include <cstdint>

// The three entry points that are called.
#define AUTHCORE_CALLED_ENTRY_POINTS(X) X(QVAgentStartup) X(CMCheckSessionCert) X(QVAgentRundown)

// The others, looked up only.
#define AUTHCORE_OTHER_ENTRY_POINTS(X)                                                                      \
    X(QVAgentGetSetting) X(QVAgentGetCommonSetting) X(XVDesktopAuthenticateUser) X(XVDesktopQelProxy)      \
    X(XVSubauthAuthenticateUser) X(XVSubAuthUIProxy) X(XVSubauthTest) X(SMStartup) X(SMRundown)            \
    X(SMClientOpenSession) X(SMServerListen) X(SMDeleteContext) X(SMGetHostByName) X(CMInitDCSide)         \
    X(CMShutdownDCSide) X(CMAgentStoreDCCert) X(CMAgentGetDCCert) X(CMAgentDeleteDCCert) X(CMDestroyCert)  \
    X(CMGetCertSubjectName) X(CMClearSessionCerts) X(CMClearPOA) X(CMGetCertInfo) X(CMDestroyCertInfo)     \
    X(CMCheckPrivateKey) X(CMDestroySubjectName) X(CMCheckCertWithRoot) X(errQVCertReadFromFile)           \
    X(errQVKeyFileGetPrivateKeyEx) X(vQVCertFreeCert) X(getChallengeType) X(getChallengeGroup)             \
    X(freeChallengeGroup) X(IsTerminalServicesInstalled) X(IsSingleUserTerminalServices)                   \
    X(InitUserInterfaceService) X(TermUserInterfaceService) X(ShutdownUserInterfaceService)                \
    X(NotifyUserInterfaceService) X(WaitForUserInterfaceEvent) X(XvSetLoginPW) X(XvSetLoginPWChanged)      \
    X(XvStartDownload) X(XvGetLastOATime) X(XvOfflineAuth) X(XvVerifyQelAuth) X(XvSetUserPolicy)           \
    X(XvGetUserPolicy) X(XvTokenInfo) X(XvGetHostIP)

#define AUTHCORE_ENTRY_POINTS(X) AUTHCORE_CALLED_ENTRY_POINTS(X) AUTHCORE_OTHER_ENTRY_POINTS(X)

// Starts the agent runtime: 0 on success.
using QVAgentStartupFn = int32_t (*)(int32_t mode, int32_t reserved1, int32_t reserved2);
// Non-zero when `user` (ANSI) of `domain` (the ANSI entry of the domain list) holds a session
// certificate of the agent.
using CMCheckSessionCertFn = int32_t (*)(const char* user, const char* domain);
using QVAgentRundownFn = int32_t (*)();
