/*
 * Drives the whole setup from InitInstance, one gate after another: find the program's folder,
 * check that the ini file is there, load its sections, let the pre-install check refuse, then run
 * the steps. A gate that fails shows its text and ends the program. The setup folder is stored
 * first, because the ini path is built from it and RunSetupSteps later puts it in place of
 * "<Root>".
 */
#include "deploygate/deploygate_app.h"

#include <string>
#include <vector>

#include "deploygate/ini_section_reader.h"
#include "deploygate/setup_runner.h"
#include "platform/outside/sysprobe/sysprobe.h"
#include "platform/win32/find.h"
#include "platform/win32/library.h"
#include "platform/win32/security.h"

namespace {

constexpr const char* kIniFileName = "deploygate.ini";
constexpr const char* kIniMissing = "Error: Unable to locate deploygate.ini file. Exiting";
constexpr const char* kRebootFailed = "Error : Failed to re-boot the system.";

void show_error(const CString& text, UINT extra = 0) { MessageBoxA(nullptr, text, "Error", MB_OK | MB_ICONSTOP | extra); }

// The running program's path, however long it is.
CString program_path() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), DWORD(buffer.size()));
        // A path that does not fit makes the call answer the full buffer size, so only a smaller
        // answer is a whole path; otherwise 260 grows to 520, 1040 and so on.
        if (n < buffer.size()) return CString(buffer.data(), int(n));
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

CDeployGateApp::CDeployGateApp() : CWinApp("deploygate") {}

BOOL CDeployGateApp::InitInstance() {
    AfxEnableControlContainer();

    const CString program = program_path();
    SetSetupFolder(program.Left(program.ReverseFind('\\')) + "\\");
    const CString ini_path = SetupFolder() + kIniFileName;

    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(ini_path, &found);
    if (search == INVALID_HANDLE_VALUE) {
        show_error(kIniMissing);
        return FALSE;
    }
    FindClose(search);

    std::vector<ReadSection> sections;
    IniSectionReader reader;
    const CString error = reader.loadAllSections(ini_path, sections);
    if (!error.IsEmpty()) {
        show_error(error);
        return FALSE;
    }

    CString refusal;
    if (doPreInstallCheck(sections, refusal) != 0) {
        show_error(refusal);
        return FALSE;
    }

    const SetupOutcome outcome = RunSetupSteps(sections);
    // The kind of end is tested first because a failed step may also carry 5 or 6 as its code.
    if (outcome.end == SetupOutcome::End::Final) {
        // 5: restart allowed and the privilege enabled; 6: the privilege could not be enabled. A
        // restart that the platform refuses is reported the same way.
        if ((outcome.result == 5 && !ExitWindowsEx(EWX_REBOOT, 0)) || outcome.result == 6)
            show_error(kRebootFailed, MB_SYSTEMMODAL);
    }
    return FALSE;
}
