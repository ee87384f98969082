/*
 * Runs each started CWinThread on a std::thread with its own message queue. AfxBeginThread creates
 * the object and CreateThread starts ThreadStart::run, which calls InitInstance and, on TRUE, Run
 * until WM_QUIT is taken. The queue is shared between the thread object and the list of started
 * threads, so WM_QUIT can be posted at the end even when the object has deleted itself.
 */
#include "platform/mfc/thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32/process.h"

namespace mfc::detail {

// First in, first out: WM_QUIT is taken only after the messages posted before it.
struct MessageQueue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<MSG> messages;

    void post(const MSG& m) {
        {
            std::lock_guard lock(mu);
            messages.push_back(m);
        }
        cv.notify_one();
    }
    MSG take() {
        std::unique_lock lock(mu);
        // The condition covers a message posted before the wait began and wakeups without one.
        cv.wait(lock, [&] { return !messages.empty(); });
        MSG m = messages.front();
        messages.pop_front();
        return m;
    }
};

}  // namespace mfc::detail

namespace {

using mfc::detail::MessageQueue;

thread_local CWinThread* t_current = nullptr;

struct Started {
    std::thread thread;
    std::shared_ptr<MessageQueue> queue;
};

std::mutex g_started_mu;
std::vector<Started>& started() {
    // Never destroyed, because destroying a std::thread that is still joinable would terminate the
    // program.
    static auto* s = new std::vector<Started>;  // emptied by end_user_interface_threads
    return *s;
}

}  // namespace

struct ThreadStart {
    static void run(CWinThread* t) {
        t_current = t;
        if (t->InitInstance()) t->Run();
        else t->ExitInstance();
        t_current = nullptr;
        // Last use of `t`: with m_bAutoDelete set, pointers to the object are dead from here on.
        if (t->m_bAutoDelete) delete t;
    }
};

// The queue exists before the thread does, so earlier posts wait for the loop.
CWinThread::CWinThread() : queue_(std::make_shared<MessageQueue>()) {}
CWinThread::~CWinThread() = default;

BOOL CWinThread::InitInstance() { return FALSE; }
int CWinThread::ExitInstance() { return 0; }

int CWinThread::Run() {
    MSG m;
    while (GetMessage(m)) {
        // No windows belong to these threads: other messages have nobody to go to.
    }
    return ExitInstance();
}

BOOL CWinThread::GetMessage(MSG& message) {
    message = queue_->take();
    return message.message != WM_QUIT;
}

BOOL CWinThread::PostThreadMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    queue_->post(MSG{nullptr, message, wparam, lparam});
    return TRUE;
}

BOOL CWinThread::CreateThread(DWORD flags, UINT, LPSECURITY_ATTRIBUTES) {
    if (flags & CREATE_SUSPENDED) return FALSE;
    // Held until the thread is recorded, so the end cannot miss one that is just starting.
    std::lock_guard lock(g_started_mu);
    try {
        started().push_back({std::thread(ThreadStart::run, this), queue_});
    } catch (const std::system_error&) {
        return FALSE;
    }
    return TRUE;
}

CWinThread* AfxBeginThread(CRuntimeClass* thread_class, int, UINT stack_size, DWORD flags,
                           LPSECURITY_ATTRIBUTES security) {
    if (!thread_class) return nullptr;
    CObject* object = thread_class->CreateObject();
    // Gives null both for no object and for a class that is not a thread class.
    auto* thread = dynamic_cast<CWinThread*>(object);
    if (!thread) {
        delete object;
        return nullptr;
    }
    if (!thread->CreateThread(flags, stack_size, security)) {
        // The thread never ran, so nothing else deletes the object.
        delete thread;
        return nullptr;
    }
    return thread;
}

CWinThread* AfxGetThread() { return t_current; }

void AfxPostQuitMessage(int exit_code) {
    if (t_current) t_current->PostThreadMessage(WM_QUIT, WPARAM(exit_code), 0);
}

namespace mfc {

void end_user_interface_threads() {
    std::vector<Started> ending;
    {
        std::lock_guard lock(g_started_mu);
        // The list is taken out under the lock and joined without it, since an ending thread may
        // need that lock itself.
        ending.swap(started());
    }
    // All are told before the first join, so they wind down side by side.
    for (Started& s : ending) s.queue->post(MSG{nullptr, WM_QUIT, 0, 0});
    for (Started& s : ending) s.thread.join();
}

size_t user_interface_threads() {
    std::lock_guard lock(g_started_mu);
    // Includes threads that have ended but were not joined.
    return started().size();
}

}  // namespace mfc

namespace mfc::detail {
void set_current_thread(CWinThread* t) { t_current = t; }
}  // namespace mfc::detail
