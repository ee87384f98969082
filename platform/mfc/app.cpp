/*
 * Keeps a pointer to the program's one application object and drives it through its life. The
 * object registers itself when constructed, so it must exist before AfxWinMain runs; AfxWinMain
 * then hands it the command line, makes it the current thread object and calls its virtual
 * methods.
 */
#include "platform/mfc/app.h"

#include <cstdio>
#include <vector>

#include "platform/win32/process.h"

namespace {
CWinApp* g_app = nullptr;
}

CWinApp::CWinApp(LPCSTR app_name) {
    if (app_name) {
        app_name_ = app_name;
        m_pszAppName = app_name_.c_str();
    }
    g_app = this;
}

CWinApp::~CWinApp() {
    // Clears the pointer only if it still names this object, since a later construction may have
    // replaced it.
    if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::Run() { return ExitInstance(); }
int CWinApp::ExitInstance() { return 0; }

void CWinApp::BeginWaitCursor() { ++wait_cursor_; }
void CWinApp::EndWaitCursor() {
    if (wait_cursor_ > 0) --wait_cursor_;
}

void CWinApp::set_command_line(int argc, char** argv) {
    std::string program = argc > 0 && argv[0] ? argv[0] : "";
    // "/opt/bin/tool" gives "tool". Without a slash, npos + 1 wraps to 0 and the whole name is
    // kept.
    exe_name_ = program.substr(program.find_last_of('/') + 1);
    m_pszExeName = exe_name_.c_str();
    if (!m_pszAppName) {
        app_name_ = exe_name_;
        m_pszAppName = app_name_.c_str();
    }
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    command_line_ = args.empty() ? std::string() : win32::join_command_line(args);
    m_lpCmdLine = command_line_.data();
}

CWinApp* AfxGetApp() { return g_app; }

void AfxEnableControlContainer() {}

int AfxMessageBox(LPCSTR text, UINT type, UINT) {
    CWinApp* app = AfxGetApp();
    return MessageBoxA(nullptr, text, app && app->m_pszAppName ? app->m_pszAppName : "", type);
}

int AfxWinMain(int argc, char** argv) {
    CWinApp* app = AfxGetApp();
    if (!app) {
        std::fputs("no application object\n", stderr);
        return -1;
    }
    app->set_command_line(argc, argv);
    mfc::detail::set_current_thread(app);
    const int code = app->InitInstance() ? app->Run() : app->ExitInstance();
    // User-interface threads end while the application object is still registered as current.
    mfc::end_user_interface_threads();
    mfc::detail::set_current_thread(nullptr);
    return code;
}
