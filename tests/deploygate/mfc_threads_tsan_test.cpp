// User-interface threads under ThreadSanitizer: threads started while others take messages, messages
// posted from the main thread, console lines from several threads, and the joins at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/mfc/afxwin.h"

namespace {

class EchoThread : public CWinThread {
    DECLARE_DYNCREATE(EchoThread)
public:
    BOOL InitInstance() override { return TRUE; }
    int Run() override {
        MSG m;
        while (GetMessage(m)) {
            mfc::show_lines("tsan", "message");
            received.fetch_add(1);
        }
        return ExitInstance();
    }
    static std::atomic<int> received;
};
std::atomic<int> EchoThread::received{0};
IMPLEMENT_DYNCREATE(EchoThread, CWinThread)

TEST(MfcThreads, StartPostAndJoin) {
    std::vector<CWinThread*> threads;
    for (int i = 0; i < 4; ++i) {
        CWinThread* t = AfxBeginThread(RUNTIME_CLASS(EchoThread));
        ASSERT_NE(t, nullptr);
        t->m_bAutoDelete = FALSE;
        threads.push_back(t);
    }
    std::thread other([] {
        for (int i = 0; i < 4; ++i) AfxBeginThread(RUNTIME_CLASS(EchoThread));
    });
    for (int round = 0; round < 50; ++round)
        for (CWinThread* t : threads) t->PostThreadMessage(WM_USER, WPARAM(round), 0);
    other.join();
    mfc::end_user_interface_threads();
    EXPECT_EQ(EchoThread::received.load(), 200);
    EXPECT_EQ(mfc::user_interface_threads(), 0u);
    for (CWinThread* t : threads) delete t;
}

}  // namespace
