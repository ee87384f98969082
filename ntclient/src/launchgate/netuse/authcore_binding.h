// The binding of the agent runtime library authcore: loaded through the verified loader, with every
// entry point it must offer looked up. Only drivegate binds it, once per session-certificate check.
#pragma once

#include <string_view>

#include "platform/outside/authcore/authcore.h"

// The entry points the tool calls, valid while the library is bound.
struct AuthcoreCalls {
    QVAgentStartupFn QVAgentStartup = nullptr;
    CMCheckSessionCertFn CMCheckSessionCert = nullptr;
    QVAgentRundownFn QVAgentRundown = nullptr;
};

// Loads authcore.dll (QuickLoadLibrary, event source QELCLIENT) and looks up its 53 entry points:
// 1 when every one resolved except perhaps the two setting readers, or when the library is bound
// already; otherwise the library is released again and the result is 0.
int BindAuthcore();
// Releases the library; nothing when it is not bound.
void UnbindAuthcore();
// The called entry points of the bound library (all null while it is not bound).
const AuthcoreCalls& Authcore();

// QVAgentGetSetting and QVAgentGetCommonSetting, which the library may lack.
bool IsOptionalAuthcoreEntryPoint(std::string_view name);
