// The application object of the window-class library. A program defines one object of a class
// derived from CWinApp and has its entry call AfxWinMain, which does what the library's WinMain
// does: InitInstance; when that says FALSE, ExitInstance; otherwise Run, which here, without a main
// window, returns ExitInstance at once. The program ends after every user-interface thread it
// started has been joined.
#pragma once

#include <string>

#include "platform/mfc/thread.h"
#include "platform/mfc/window.h"

class CWinApp : public CWinThread {
public:
    // The application's name, used as the caption of AfxMessageBox; the program's file name when
    // null.
    explicit CWinApp(LPCSTR app_name = nullptr);
    ~CWinApp() override;

    BOOL InitInstance() override;
    int Run() override;
    int ExitInstance() override;

    // The wait cursor: a count of open BeginWaitCursor calls (nothing is drawn on a console).
    void BeginWaitCursor();
    void EndWaitCursor();
    int wait_cursor_depth() const { return wait_cursor_; }

    LPCSTR m_pszAppName = nullptr;
    LPCSTR m_pszExeName = nullptr;
    LPSTR m_lpCmdLine = nullptr;  // the arguments after the program name, as one command line

private:
    friend int AfxWinMain(int argc, char** argv);
    void set_command_line(int argc, char** argv);

    std::string app_name_;
    std::string exe_name_;
    std::string command_line_;
    int wait_cursor_ = 0;
};

// The application object, or null.
CWinApp* AfxGetApp();
// Lets dialogs hold ActiveX controls; nothing to set up on a console.
void AfxEnableControlContainer();
// A message box captioned with the application's name.
int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT help_id = 0);
// The program's entry: runs the application object and returns the exit code.
int AfxWinMain(int argc, char** argv);
