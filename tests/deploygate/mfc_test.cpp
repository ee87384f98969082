// The console form of the window-class library: strings, collections, dialogs and message boxes as
// a person sees them on standard output, scripted answers, and user-interface threads that are all
// joined at the end.
#include <gtest/gtest.h>

#include <cstdio>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/mfc/afxwin.h"
#include "tests/platform/temp_root.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Drives the console versions of strings, collections, message boxes, dialogs and threads, and
// checks their return values together with the text they print. Tests that print take standard
// output between CaptureStdout and GetCapturedStdout, while the Console fixture cuts off the
// terminal and writes the script that answers questions. The dialog and thread classes derived
// here count their callbacks, so a test can tell when the library ran them. The number of answers
// taken and the running threads belong to the whole process and carry over from one test to the
// next.
TEST(CString, EditsAndSearches) {
    CString s("setup.exe /q");
    EXPECT_EQ(s.GetLength(), 12);
    EXPECT_EQ(s.Find(' '), 9);
    EXPECT_EQ(s.Find("/q"), 10);
    // The only x is at index 7, so a search that starts at 8 misses it; a start past the end, such
    // as 100, gives -1 as well.
    EXPECT_EQ(s.Find("x", 8), -1);
    EXPECT_EQ(s.Find('e', 100), -1);
    EXPECT_EQ(s.ReverseFind('e'), 8);
    EXPECT_EQ(s.Left(5), "setup");
    EXPECT_EQ(s.Left(99), s);
    EXPECT_EQ(s.Mid(6), "exe /q");
    EXPECT_EQ(s.Mid(6, 3), "exe");
    EXPECT_EQ(s.Mid(40), "");
    EXPECT_EQ(s.Right(2), "/q");
    EXPECT_EQ(s.Right(-1), "");

    CString r("<Root>a <Root>b <Root>");
    // The new text contains the searched text, so Replace has to go on behind what it has just
    // inserted: three finds give three replacements, where searching the inserted text again would
    // never end.
    EXPECT_EQ(r.Replace("<Root>", "C:\\<Root>\\"), 3);
    EXPECT_EQ(r, "C:\\<Root>\\a C:\\<Root>\\b C:\\<Root>\\");
    EXPECT_EQ(r.Replace("", "x"), 0);

    EXPECT_EQ(CString("final").CompareNoCase("FINAL"), 0);
    EXPECT_LT(CString("abc").CompareNoCase("ABD"), 0);
    EXPECT_GT(CString("abcd").CompareNoCase("ABC"), 0);
    EXPECT_NE(CString("final").Compare("Final"), 0);
    EXPECT_EQ(CString("  \tx y \r\n").Trim(), "x y");
    EXPECT_EQ(CString("MiXeD").MakeUpper(), "MIXED");

    CString f;
    f.Format("%d|%s|%u", -5, "x", 3010u);
    EXPECT_EQ(f, "-5|x|3010");
    f.Format("%s", std::string(5000, 'a').c_str());
    EXPECT_EQ(f.GetLength(), 5000);

    CString t("0,3010,,7");
    std::vector<std::string> tokens;
    int pos = 0;
    // Tokenize moves pos past each token and makes it negative once none is left, so pos ends the
    // loop, not an empty token. The empty field between the two commas is skipped: three tokens,
    // not four.
    for (CString tok = t.Tokenize(",", pos); pos >= 0; tok = t.Tokenize(",", pos)) tokens.push_back(tok.str());
    EXPECT_EQ(tokens, (std::vector<std::string>{"0", "3010", "7"}));

    char* buf = f.GetBuffer(300);
    std::snprintf(buf, 300, "abc");
    // ReleaseBuffer without a length measures up to the zero that snprintf wrote, so the 5000
    // characters f held before shrink to 3.
    f.ReleaseBuffer();
    EXPECT_EQ(f, "abc");

    CStringW w(u"Wide");
    w += u" text";
    EXPECT_EQ(w.GetLength(), 9);
    EXPECT_EQ(w.Find(u"text"), 5);
}

TEST(Collections, ListKeepsOrderAndPositions) {
    CStringList list(10);
    list.AddTail("b");
    list.AddTail("c");
    list.AddHead("a");
    POSITION pc = list.Find("c");
    ASSERT_NE(pc, nullptr);
    // pc stays on "c" through the first insertion, so the second one still lands right behind it.
    list.InsertBefore(pc, "b2");
    list.InsertAfter(pc, "d");
    std::vector<std::string> seen;
    for (POSITION p = list.GetHeadPosition(); p;) seen.push_back(list.GetNext(p).str());
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "b2", "c", "d"}));
    list.RemoveAt(list.FindIndex(1));
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list.RemoveHead(), "a");
    EXPECT_EQ(list.RemoveTail(), "d");
    EXPECT_EQ(list.GetHead(), "b2");
    EXPECT_EQ(list.GetTail(), "c");
    // Appending a list to itself must not follow its own growth: b2, c becomes b2, c, b2, c. Index
    // 4 is then one past the last element.
    list.AddTail(&list);
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list.FindIndex(4), nullptr);
    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
}

TEST(Collections, ArrayAndMap) {
    CStringArray a;
    EXPECT_EQ(a.Add("0"), 0);
    EXPECT_EQ(a.Add("3010"), 1);
    a.InsertAt(1, "x", 2);
    a.RemoveAt(0);
    EXPECT_EQ(a.GetSize(), 3);
    EXPECT_EQ(a[0], "x");
    EXPECT_EQ(a.GetAt(2), "3010");
    EXPECT_THROW(a.GetAt(3), std::out_of_range);
    CStringArray b;
    b.Copy(a);
    b.Append(b);
    EXPECT_EQ(b.GetSize(), 6);

    CMapStringToString m(10);
    m.SetAt("1603", "first");
    // A second SetAt under the same key replaces the value, so the count ends at 2 with the key 5
    // that operator[] adds.
    m.SetAt("1603", "second");
    m["5"] = "five";
    CString v;
    EXPECT_TRUE(m.Lookup("1603", v));
    EXPECT_EQ(v, "second");
    EXPECT_FALSE(m.Lookup("16", v));
    EXPECT_EQ(m.GetCount(), 2);
    int visited = 0;
    for (POSITION p = m.GetStartPosition(); p;) {
        CString key, value;
        m.GetNextAssoc(p, key, value);
        EXPECT_TRUE(m.Lookup(key, v));
        EXPECT_EQ(v, value);
        ++visited;
    }
    EXPECT_EQ(visited, 2);
    EXPECT_TRUE(m.RemoveKey("5"));
    EXPECT_FALSE(m.RemoveKey("5"));
}

class Console : public ::testing::Test {
protected:
    // Questions are answered from a terminal when standard input is one: never in these tests.
    void SetUp() override { ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr); }
    void answers(const std::string& text) {
        std::filesystem::create_directories(root_.path() + "/mfc");
        // The stream is a temporary, closed at the end of this statement, so the whole script is
        // on disk before the next box opens. Each call replaces the earlier script.
        std::ofstream(root_.path() + "/mfc/answers") << text;
    }
    TempAgentRoot root_;
};

TEST_F(Console, MessageBoxesShowTextAndTakeScriptedAnswers) {
    // Standard input of a test is no terminal: without a script, a question is closed unanswered.
    CaptureStdout();
    EXPECT_EQ(MessageBoxA(nullptr, "Restart?", "Title", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "two\nlines", nullptr, MB_OK | MB_ICONSTOP), IDOK);
    EXPECT_EQ(MessageBoxA(nullptr, "Go on?", "T", MB_OKCANCEL), IDCANCEL);
    EXPECT_EQ(GetCapturedStdout(),
              "[Title] (question) Restart?\n[Title] -> No (no answer given)\n"
              "[Error] (stop) two\n[Error] lines\n[Error] -> OK\n"
              "[T] Go on?\n[T] -> Cancel (no answer given)\n");

    // The comment and the blank line are skipped, which leaves YES, maybe, n and retry for q1 to
    // q4. Letter case does not matter and n is enough for No. The word maybe fits no button, yet
    // it uses up its line and picks the default, the second button. q5 finds nothing left.
    answers("# answers of the test\nYES\n\nmaybe\nn\nretry\n");
    CaptureStdout();
    EXPECT_EQ(MessageBoxA(nullptr, "OK boxes take no answer", "T", MB_OK), IDOK);
    EXPECT_EQ(MessageBoxA(nullptr, "q1", "T", MB_YESNO), IDYES);
    EXPECT_EQ(MessageBoxA(nullptr, "q2", "T", MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "q3", "T", MB_YESNO), IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "q4", "T", MB_ABORTRETRYIGNORE), IDRETRY);
    EXPECT_EQ(MessageBoxA(nullptr, "q5", "T", MB_YESNOCANCEL), IDCANCEL);
    const std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("[T] q1\n[T] -> Yes (scripted)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[T] -> No (scripted \"maybe\" names no button: default)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[T] q5\n[T] -> Cancel (no answer given)\n"), std::string::npos) << out;

    // The answers are read up to 64 KiB: one byte more and the file scripts none, as one that
    // cannot be read. The file is all answers "y", so that one is left whichever answers this
    // process has taken before (the count of answers taken is the process's).
    constexpr size_t kAnswersBytes = 64 * 1024;
    const struct {
        size_t bytes;
        int answer;
        const char* shown;
    } capped[] = {
        {kAnswersBytes, IDYES, "[T] -> Yes (scripted)\n"},
        {kAnswersBytes + 1, IDNO, "[T] -> No (no answer given)\n"},
    };
    for (const auto& c : capped) {
        SCOPED_TRACE(c.bytes);
        std::string text;
        while (text.size() < c.bytes) text += "y\n";
        // The loop adds two characters at a time, so for 65537 it overshoots to 65538 and is cut
        // back here to the exact size.
        text.resize(c.bytes);
        answers(text);
        CaptureStdout();
        EXPECT_EQ(MessageBoxA(nullptr, "Restart?", "T", MB_YESNO), c.answer);
        EXPECT_EQ(GetCapturedStdout(), std::string("[T] Restart?\n") + c.shown);
    }
}

// The id 7 is the one InitDialog passes to CDialog, and 1000 and 1 are the controls the test
// addresses. The caption becomes the prefix of each printed line.
const mfc::DialogTemplate kTemplate = {
    7, "Status", 0, 0, 100, 50, WS_POPUP | WS_CAPTION, "MS Sans Serif", 10,
    {{1000, "STATIC", "", 7, 12, 80, 20, SS_LEFT | WS_VISIBLE},
     {1, "BUTTON", "OK", 7, 35, 40, 12, BS_DEFPUSHBUTTON | WS_VISIBLE}}};

class InitDialog : public CDialog {
public:
    InitDialog() : CDialog(7) {}
    BOOL OnInitDialog() override {
        ++inits;
        return CDialog::OnInitDialog();
    }
    int inits = 0;
};

TEST_F(Console, ModelessDialogShowsItsStaticText) {
    mfc::add_dialog_template(kTemplate);
    InitDialog dlg;
    CaptureStdout();
    EXPECT_FALSE(dlg.ShowWindow(SW_SHOW)) << "no window before Create";
    dlg.SetDlgItemText(1000, "before create");
    ASSERT_TRUE(dlg.Create());
    EXPECT_FALSE(dlg.Create()) << "the window exists";
    EXPECT_EQ(dlg.inits, 1);
    // Text set while the window is hidden is kept and printed by ShowWindow, after the shown line.
    // From then on a new text of the static control prints at once, while the button's text and an
    // empty text print nothing.
    dlg.SetDlgItemText(1000, "hidden text");
    dlg.ShowWindow(SW_SHOW);
    dlg.SetDlgItemText(1000, "Installing");
    dlg.SetDlgItemText(1, "button texts are not shown");
    dlg.SetDlgItemText(1000, "");
    ASSERT_NE(dlg.GetDlgItem(1000), nullptr);
    EXPECT_EQ(dlg.GetDlgItem(2), nullptr);
    EXPECT_TRUE(dlg.IsWindowVisible());
    dlg.DestroyWindow();
    EXPECT_FALSE(dlg.DestroyWindow());
    EXPECT_EQ(dlg.GetSafeHwnd(), nullptr);
    EXPECT_EQ(GetCapturedStdout(),
              "[Status] (shown)\n[Status] hidden text\n[Status] Installing\n[Status] (closed)\n");

    CDialog missing;
    EXPECT_FALSE(missing.Create(99));
}

// Relies on the inherited Run loop and only counts endings. The counter is static and atomic
// because ExitInstance runs on each thread while the tests read it from their own.
class CountingThread : public CWinThread {
    DECLARE_DYNCREATE(CountingThread)
public:
    BOOL InitInstance() override { return TRUE; }
    int ExitInstance() override {
        ++ended;
        return 0;
    }
    static std::atomic<int> ended;
};
std::atomic<int> CountingThread::ended{0};
IMPLEMENT_DYNCREATE(CountingThread, CWinThread)

TEST(Threads, UserInterfaceThreadsRunUntilTheProgramEndsThem) {
    CountingThread::ended = 0;
    for (int i = 0; i < 3; ++i) ASSERT_NE(AfxBeginThread(RUNTIME_CLASS(CountingThread)), nullptr);
    EXPECT_EQ(mfc::user_interface_threads(), 3u);
    EXPECT_EQ(CountingThread::ended, 0) << "the loops wait for messages";
    mfc::end_user_interface_threads();
    EXPECT_EQ(CountingThread::ended, 3);
    EXPECT_EQ(mfc::user_interface_threads(), 0u);
    EXPECT_EQ(AfxBeginThread(nullptr), nullptr);
}

// InitInstance returns FALSE, so AfxWinMain skips the message loop and goes on to ExitInstance,
// whose 7 becomes the program's result.
class TestApp : public CWinApp {
public:
    TestApp() : CWinApp("Test App") {}
    BOOL InitInstance() override {
        AfxEnableControlContainer();
        BeginWaitCursor();
        AfxBeginThread(RUNTIME_CLASS(CountingThread));
        EndWaitCursor();
        seen_cmd = m_lpCmdLine;
        AfxMessageBox("from the app");
        return FALSE;
    }
    int ExitInstance() override { return 7; }
    std::string seen_cmd;
};

TEST(Application, WinMainRunsInitInstanceAndJoinsThreads) {
    CountingThread::ended = 0;
    TestApp app;
    EXPECT_EQ(AfxGetApp(), &app);
    char a0[] = "/x/deploygate", a1[] = "two words", a2[] = "plain";
    char* argv[] = {a0, a1, a2, nullptr};
    CaptureStdout();
    EXPECT_EQ(AfxWinMain(3, argv), 7);
    EXPECT_EQ(GetCapturedStdout(), "[Test App] from the app\n[Test App] -> OK\n");
    // The command line leaves out the program path and puts quotes back round the argument with a
    // blank, so its two words stay one argument.
    EXPECT_EQ(app.seen_cmd, "\"two words\" plain");
    EXPECT_EQ(std::string(app.m_pszExeName), "deploygate");
    EXPECT_EQ(app.wait_cursor_depth(), 0);
    // The thread that InitInstance started is ended and joined before AfxWinMain returns.
    EXPECT_EQ(CountingThread::ended, 1);
    EXPECT_EQ(mfc::user_interface_threads(), 0u);
}

}  // namespace
