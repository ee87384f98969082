// Stand-in of the agent runtime library authcore. It reads authcore.ini in the emulated system
// directory at each call:
//
//   [Agent]
//   Startup = 0                     ; what QVAgentStartup answers
//   [Session certificates]
//   Holders = CORP\alice, SALES\bob ; DOMAIN\user of each user holding a session certificate
//
// and records each call of the three entry points the tools call as one line in
// $AGENT_ROOT/authcore/calls.log ("QVAgentStartup 1 0 0 -> 0", "CMCheckSessionCert alice CORP -> 1",
// "QVAgentRundown"). Every other entry point answers kNotOffered. The variants of the library are
// this source with one entry point renamed (see CMakeLists.txt).
#include "platform/outside/authcore/authcore.h"

#include <string>

#include "platform/win32/ini_file.h"
#include "platform/win32/machine.h"
#include "platform/win32/records.h"
#include "platform/win32/text.h"

namespace {

constexpr int32_t kNotOffered = -1;

win32::IniFile settings() {
    win32::IniFile ini;
    ini.load(win32::host_path(std::string(win32::kSystemDirectory) + "\\authcore.ini"));
    return ini;
}

void record(const std::string& line) { win32::append_record("authcore", "calls.log", line); }

bool holds_certificate(const std::string& user, const std::string& domain) {
    const std::string wanted = domain + "\\" + user;
    for (const std::string& holder : settings().get_list("Session certificates", "Holders"))
        if (win32::equal_ignore_case(holder, wanted)) return true;
    return false;
}

}  // namespace

extern "C" int32_t QVAgentStartup(int32_t mode, int32_t reserved1, int32_t reserved2) {
    const int32_t result = int32_t(settings().get_number("Agent", "Startup", 0));
    record("QVAgentStartup " + std::to_string(mode) + " " + std::to_string(reserved1) + " " +
           std::to_string(reserved2) + " -> " + std::to_string(result));
    return result;
}

extern "C" int32_t CMCheckSessionCert(const char* user, const char* domain) {
    const std::string u = user ? user : "", d = domain ? domain : "";
    const int32_t held = holds_certificate(u, d) ? 1 : 0;
    record("CMCheckSessionCert " + u + " " + d + " -> " + std::to_string(held));
    return held;
}

extern "C" int32_t QVAgentRundown() {
    record("QVAgentRundown");
    return 0;
}

#define AUTHCORE_STUB(name) \
    extern "C" int32_t name() { return kNotOffered; }
AUTHCORE_OTHER_ENTRY_POINTS(AUTHCORE_STUB)
