// User-interface threads of the window-class library. A thread class derives from CWinThread,
// answers TRUE from InitInstance to run the library's message loop (Run), and is started by class
// with AfxBeginThread. The loop takes thread messages until WM_QUIT; the thread object deletes
// itself when the thread ends (m_bAutoDelete).
//
// Every thread started so is joined before the program ends: the program's end
// (AfxWinMain, or mfc::end_user_interface_threads) sends WM_QUIT to those still running and waits
// for them.
#pragma once

#include <memory>

#include "platform/mfc/object.h"
#include "platform/mfc/user.h"
#include "platform/win32/types.h"

constexpr int THREAD_PRIORITY_NORMAL = 0;

class CWnd;
class CWinThread;

namespace mfc::detail {
struct MessageQueue;
// Makes `t` the calling thread's CWinThread (the application does so on the main thread).
void set_current_thread(CWinThread* t);
}

class CWinThread : public CObject {
public:
    CWinThread();
    ~CWinThread() override;
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    // FALSE ends the thread at once (through ExitInstance); TRUE runs the message loop.
    virtual BOOL InitInstance();
    // The message loop: waits for messages until WM_QUIT, then returns ExitInstance().
    virtual int Run();
    virtual int ExitInstance();

    // Starts the thread (flags 0 only: no suspended start here). FALSE when it cannot start.
    BOOL CreateThread(DWORD flags = 0, UINT stack_size = 0, LPSECURITY_ATTRIBUTES security = nullptr);
    // Queues a message for the thread's loop.
    BOOL PostThreadMessage(UINT message, WPARAM wparam, LPARAM lparam);

    BOOL m_bAutoDelete = TRUE;
    CWnd* m_pMainWnd = nullptr;

protected:
    // Waits for the next message; FALSE for WM_QUIT.
    BOOL GetMessage(MSG& message);

private:
    friend struct ThreadStart;
    std::shared_ptr<mfc::detail::MessageQueue> queue_;
};

// A new object of the class, started as a user-interface thread; null when the class is not a
// thread class or the thread cannot start.
CWinThread* AfxBeginThread(CRuntimeClass* thread_class, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stack_size = 0, DWORD flags = 0,
                           LPSECURITY_ATTRIBUTES security = nullptr);
// The calling thread's CWinThread (the application on the main thread), or null.
CWinThread* AfxGetThread();
// Queues WM_QUIT for the calling thread's loop.
void AfxPostQuitMessage(int exit_code);

namespace mfc {

// Sends WM_QUIT to every user-interface thread started and not yet joined, and waits for them.
void end_user_interface_threads();
// How many started user-interface threads have not been joined yet.
size_t user_interface_threads();

}  // namespace mfc
