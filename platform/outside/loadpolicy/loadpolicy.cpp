// Stand-in of the agent's load policy library: asked whether to stop after a library failed its
// check. The system directory's loadpolicy.ini decides:
//
//   [Policy]
//   Stop = 1     ; 1 (the default): stop; 0: go on
#include <string>

#include "platform/win32/ini_file.h"
#include "platform/win32/machine.h"
#include "platform/win32/types.h"

extern "C" __attribute__((visibility("default"))) int ShouldStop(LPCWSTR) {
    win32::IniFile policy;
    policy.load(win32::host_path(std::string(win32::kSystemDirectory) + "\\loadpolicy.ini"));
    return policy.get_number("Policy", "Stop", 1) != 0 ? 1 : 0;
}
