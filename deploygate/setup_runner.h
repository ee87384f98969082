// Runs the setup steps: each section's program in file order, waited for, with the status dialog
// for silent steps, stopping at the first exit code that the section does not count as success,
// and asking at the section "final" whether to restart.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "deploygate/read_section.h"
#include "deploygate/status_dialog.h"
#include "platform/mfc/cstring.h"

// How a step's program ended. Only an exit code can count as success: a program that could not be
// started, could not be waited for or was killed by a signal is a failed step whatever its number.
struct StepResult {
    enum class Kind {
        Exited,       // code: the exit code
        Signalled,    // code: the platform's exit code of a signalled child (0xC0000000 + signal)
        StartFailed,  // code: the system error of the start
        WaitFailed,   // code: 2 timed out, 3 the wait failed, 4 any other wait result; or the
                      // system error of reading the exit code
    };
    Kind kind;
    uint32_t code;
};

// How the run ended: every step done (result 0), a step failed (result: its code), or the section
// "final" was reached (result: PromptReboot's answer, 0, 5 or 6). A failed step's code never reads
// as a restart answer.
struct SetupOutcome {
    enum class End { AllDone, StepFailed, Final };
    End end;
    int32_t result;
};

using StepLauncher = std::function<StepResult(const CString& command_line)>;

// The setup folder: the program's folder with a trailing '\', which "<Root>" stands for.
const CString& SetupFolder();
void SetSetupFolder(const CString& folder);

SetupOutcome RunSetupSteps(std::vector<ReadSection> sections);
// The same with another way of running a step's command.
SetupOutcome RunSetupSteps(std::vector<ReadSection> sections, const StepLauncher& launch);

// Starts the command line (split by the Windows rules, never by a shell) and waits for it.
StepResult RunAndWait(const CString& command_line);

// A non-empty text shows the dialog (making it, with the wait cursor and a status thread, when it
// is not shown) with that text; an empty text closes a shown dialog and does nothing otherwise.
void ShowStatus(const CString& text, CStatusDlg& dialog);
// Whether the status dialog is shown.
bool StatusShown();

// Asks the restart question; 0 not to restart, 5 to restart with the shutdown privilege enabled,
// 6 when the privilege could not be enabled.
int PromptReboot(const CString& section_name, const CString& message_title, const CString& app_message);
