/*
 * Runs the sections one after another and reports how the run ended. RunSetupSteps builds each
 * command, hands it to the launcher, and compares the StepResult with the section's success codes;
 * the first failure shows a message and stops the run. A "final" section launches nothing: it asks
 * about a restart and ends the run, so sections after it are not reached. The setup folder and the
 * status flag are file-wide state, and the folder must be set before the run.
 */
#include "deploygate/setup_runner.h"

#include <cstdlib>
#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/handles.h"
#include "platform/win32/process.h"
#include "platform/win32/security.h"

namespace {

CString g_setup_folder;
// Kept per process, not per dialog, so ShowStatus must get the same dialog until it has closed it.
bool g_status_shown = false;

constexpr const char* kRootMarker = "<Root>";

// The decimal conversion of the C library: leading blanks, a sign, digits up to the first other
// character; no digits give 0.
int32_t decimal_value(const CString& text) {
    long long v = std::strtoll(text, nullptr, 10);
    // Keeps the low 32 bits, so "4294967295" and "-1" both match exit code 0xFFFFFFFF.
    return int32_t(uint32_t(uint64_t(v)));
}

bool counts_as_success(const ReadSection& section, const StepResult& result) {
    // Without this test a start failure with system error 2 would pass in a section that lists 2
    // as success.
    if (result.kind != StepResult::Kind::Exited) return false;
    const CStringArray& codes = section.getSuccessCodes();
    for (INT_PTR i = 0; i < codes.GetSize(); ++i)
        if (decimal_value(codes[i]) == int32_t(result.code)) return true;
    return false;
}

// What ended a step that did not even give an exit code, for the second line of its message.
CString failure_detail(const StepResult& result) {
    CString detail;
    switch (result.kind) {
        case StepResult::Kind::Exited:
            break;
        case StepResult::Kind::Signalled:
            detail.Format("(The program was ended by signal %d.)", win32::signal_of_exit_code(result.code));
            break;
        case StepResult::Kind::StartFailed: {
            const char* text = win32::error_text(result.code);
            detail.Format("(The program could not be started: error %u%s%s)", unsigned(result.code),
                          text ? ", " : ".", text ? text : "");
            break;
        }
        case StepResult::Kind::WaitFailed:
            detail.Format("(Waiting for the program failed: %u.)", unsigned(result.code));
            break;
    }
    return detail;
}

void show_step_failure(const ReadSection& section, const StepResult& result) {
    CString code_text;
    // Signed, so exit code 0xFFFFFFFF looks for an APP_ERROR entry under "-1".
    code_text.Format("%d", int32_t(result.code));
    CString message;
    if (result.kind != StepResult::Kind::Exited || !section.getErrorMessages().Lookup(code_text, message))
        message = section.getDefaultErrorMessage();
    const CString detail = failure_detail(result);
    if (!detail.IsEmpty()) message += "\n" + detail;
    MessageBoxA(nullptr, message, section.getMessageTitle(), MB_OK | MB_ICONSTOP);
}

}  // namespace

const CString& SetupFolder() { return g_setup_folder; }
void SetSetupFolder(const CString& folder) { g_setup_folder = folder; }
bool StatusShown() { return g_status_shown; }

SetupOutcome RunSetupSteps(std::vector<ReadSection> sections) { return RunSetupSteps(std::move(sections), RunAndWait); }

SetupOutcome RunSetupSteps(std::vector<ReadSection> sections, const StepLauncher& launch) {
    CStatusDlg dialog;
    for (const ReadSection& section : sections) {
        if (section.getSectionName().CompareNoCase("final") == 0) {
            return {SetupOutcome::End::Final,
                    PromptReboot(section.getSectionName(), section.getMessageTitle(), section.getAppMessage())};
        }
        CString command = section.getAppName() + " " + section.getAppArgs();
        command.Replace(kRootMarker, g_setup_folder);

        if (section.getSilentInstall().CompareNoCase("YES") == 0 && !section.getAppMessage().IsEmpty())
            ShowStatus(section.getAppMessage(), dialog);
        const StepResult result = launch(command);
        // Closes the dialog before a failure message can appear; it does nothing for a step that
        // showed none.
        ShowStatus(CString(), dialog);

        if (counts_as_success(section, result)) continue;
        show_step_failure(section, result);
        return {SetupOutcome::End::StepFailed, int32_t(result.code)};
    }
    return {SetupOutcome::End::AllDone, 0};
}

StepResult RunAndWait(const CString& command_line) {
    // CreateProcessA takes a writable command line, hence the copy. With no separate program name
    // passed, the program is the first item of this line, so a path with blanks needs quotes.
    std::string line = command_line.str();
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return {StepResult::Kind::StartFailed, GetLastError()};
    CloseHandle(info.hThread);

    StepResult result{StepResult::Kind::Exited, 0};
    const DWORD waited = WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    if (waited != WAIT_OBJECT_0) {
        result = {StepResult::Kind::WaitFailed, waited == WAIT_TIMEOUT ? 2u : waited == WAIT_FAILED ? 3u : 4u};
    } else if (!GetExitCodeProcess(info.hProcess, &code)) {
        // The error is read before CloseHandle, which could replace it.
        result = {StepResult::Kind::WaitFailed, GetLastError()};
    } else if (win32::signal_of_exit_code(code) != 0) {
        // Tested before the plain exit, so a signalled program fails even if its code is listed in
        // APP_SUCCESS.
        result = {StepResult::Kind::Signalled, code};
    } else {
        result = {StepResult::Kind::Exited, code};
    }
    CloseHandle(info.hProcess);
    return result;
}

void ShowStatus(const CString& text, CStatusDlg& dialog) {
    CWinApp* app = AfxGetApp();
    // From hidden, a text creates the dialog and falls through to set it; from shown, a text only
    // replaces the old one. The wait cursor begins and ends with the dialog, so the calls stay
    // paired.
    if (!g_status_shown) {
        if (text.IsEmpty()) return;
        if (app) app->BeginWaitCursor();
        dialog.Create(IDD_INSTALL_STATUS);
        dialog.ShowWindow(SW_SHOW);
        AfxBeginThread(RUNTIME_CLASS(CStatusThread), THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
        g_status_shown = true;
    }
    if (!text.IsEmpty()) {
        dialog.SetDlgItemText(IDC_STATUS_TEXT, text);
        return;
    }
    dialog.DestroyWindow();
    if (app) app->EndWaitCursor();
    g_status_shown = false;
}

// Only asks and prepares the privilege; the restart itself is left to the caller, which acts on 5.
int PromptReboot(const CString&, const CString& message_title, const CString& app_message) {
    if (MessageBoxA(nullptr, app_message, message_title, MB_YESNO | MB_ICONQUESTION | MB_SYSTEMMODAL) != IDYES)
        return 0;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return 6;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    DWORD error = ERROR_SUCCESS;
    if (!LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid)) {
        error = GetLastError();
    } else {
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
        // AdjustTokenPrivileges can report success without granting the privilege, and only the
        // last error tells. It must be read at once, before CloseHandle.
        error = GetLastError();
    }
    CloseHandle(token);
    return error == ERROR_SUCCESS ? 5 : 6;
}
