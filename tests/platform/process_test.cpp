/*
 * Tests the emulated process calls: splitting and joining command lines, starting, waiting for and
 * ending children, and moving data through pipes. Many tests start the helper platform_test_child,
 * whose first argument picks what it does, and compare its output or exit code with an exact
 * value. run carries the common path: it makes the pipes, starts the child, feeds its input and
 * drains its output. The parent must close its own copy of a pipe's write end after the start, or
 * reading would not reach the end of the output.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/win32/files.h"
#include "platform/win32/machine.h"
#include "platform/win32/process.h"
#include "platform/win32/text.h"
#include "tests/platform/temp_root.h"

namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, SplitsByTheWindowsRules) {
    // Backslashes matter only in front of a quote, where each pair gives one. Three and a quote,
    // as in a\\\"b, give one backslash and a literal quote, a\"b. Four and a quote give two
    // backslashes, and the quote starts a group. A doubled quote inside a group gives one quote
    // and the group goes on, so a"b"" c d is a single argument up to the end of the line.
    struct Case {
        const char* line;
        Args args;
    } cases[] = {
        // The published table of the C runtime, each behind a program name.
        {"p \"abc\" d e", {"p", "abc", "d", "e"}},
        {"p a\\\\b d\"e f\"g h", {"p", "a\\\\b", "de fg", "h"}},
        {"p a\\\\\\\"b c d", {"p", "a\\\"b", "c", "d"}},
        {"p a\\\\\\\\\"b c\" d e", {"p", "a\\\\b c", "d", "e"}},
        {"p a\"b\"\" c d", {"p", "ab\" c d"}},
        // Empty arguments, spacing and tabs.
        {"p \"\" \"\"", {"p", "", ""}},
        {"p   a\t\tb  ", {"p", "a", "b"}},
        {"p", {"p"}},
        {"", {""}},
        {"p \"unterminated arg", {"p", "unterminated arg"}},
        {"p a\\b\\ c\\", {"p", "a\\b\\", "c\\"}},
        {"p \"a\\\\\" b", {"p", "a\\", "b"}},
        // The program name: quotes group, backslashes are plain.
        {"\"C:\\Program Files\\net.exe\" use", {"C:\\Program Files\\net.exe", "use"}},
        {"C:\\tools\\x\\ a", {"C:\\tools\\x\\", "a"}},
        {"\"a b\"c d", {"a bc", "d"}},
        // Shell syntax is text.
        {"net use Z: \\\\srv\\share pw;rm -rf / $(id) `id` | & >f", {"net", "use", "Z:", "\\\\srv\\share", "pw;rm", "-rf", "/", "$(id)", "`id`", "|", "&", ">f"}},
    };
    // An empty line still gives one argument, an empty program name, so the result has a first
    // element even then.
    for (const Case& c : cases) EXPECT_EQ(win32::split_command_line(c.line), c.args) << c.line;
}

TEST(CommandLine, JoinedArgumentsSplitBackExactly) {
    // The fixed seed makes every run try the same 3000 argument lists, so a failure can be
    // repeated.
    std::mt19937 rng(3);
    // Blanks, tabs, quotes and backslashes decide how a line is split. Quote and backslash stand
    // here twice, which makes runs of them more frequent.
    const char alphabet[] = "ab \t\\\"\"\\;$'x";
    for (int round = 0; round < 3000; ++round) {
        Args args = {"prog"};
        for (int i = rng() % 5; i > 0; --i) {
            std::string a;
            // sizeof counts the literal's terminator, so 1 is taken off to keep zero bytes out of
            // the arguments. The length can come out as 0, which covers empty arguments.
            for (int k = rng() % 7; k > 0; --k) a += alphabet[rng() % (sizeof alphabet - 1)];
            args.push_back(a);
        }
        ASSERT_EQ(win32::split_command_line(win32::join_command_line(args)), args)
            << win32::join_command_line(args);
    }
    EXPECT_EQ(win32::join_command_line({"C:\\Program Files\\x", "a b", "c\\", "d\"e", ""}),
              "\"C:\\Program Files\\x\" \"a b\" c\\ \"d\\\"e\" \"\"");
}

// What a run left behind. When the start itself fails, out stays empty and exit_code holds
// 0xDEAD0000 combined with the error code, for example 0xDEAD0002 for ERROR_FILE_NOT_FOUND.
struct Result {
    DWORD exit_code = 0;
    std::string out;
};

// Starts a command line with standard output (and error) on a pipe and standard input from
// `input`; collects everything.
Result run(std::string command_line, const std::string& input = "", DWORD flags = 0,
           LPVOID environment = nullptr, LPCSTR directory = nullptr) {
    Result r;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out_read, out_write, in_read, in_write;
    EXPECT_TRUE(CreatePipe(&out_read, &out_write, &inherit, 0));
    EXPECT_TRUE(CreatePipe(&in_read, &in_write, &inherit, 0));
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    si.hStdInput = in_read;
    si.hStdOutput = out_write;
    si.hStdError = out_write;
    PROCESS_INFORMATION pi{};
    // The call takes a writable command line, so run works on its own copy of the string.
    BOOL started = CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, flags,
                                  environment, directory, &si, &pi);
    // The child has its own copies of these two ends. If the parent kept out_write open, out_read
    // would not report the end of the data after the child is gone.
    CloseHandle(out_write);
    CloseHandle(in_read);
    if (!started) {
        r.exit_code = 0xDEAD0000 | GetLastError();
        CloseHandle(out_read);
        CloseHandle(in_write);
        return r;
    }
    DWORD written;
    // The whole input is written before any output is read, so it must fit into the pipe. With a
    // large input and a child that answers while it reads, both sides could block on full pipes.
    // The longest input used here has 18 bytes.
    EXPECT_TRUE(WriteFile(in_write, input.data(), DWORD(input.size()), &written, nullptr));
    // Closing this end tells a child that reads to the end of its input that nothing more will
    // come.
    CloseHandle(in_write);
    // Waiting and reading must go together: a child that has filled the pipe blocks until somebody
    // reads, so a plain wait could run into its limit of 60 seconds.
    EXPECT_EQ(win32::wait_and_drain(pi.hProcess, out_read, 60000, r.out), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &r.exit_code));
    CloseHandle(out_read);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return r;
}

// The name carries no folder, so each start also relies on the search in the folder of the running
// program.
const std::string kChild = "platform_test_child";

// An inheritable pipe for a child's standard output and error.
struct OutputPipe {
    // There is no destructor, so a test that does not call collect has to close both ends itself.
    HANDLE rd = nullptr, wr = nullptr;
    OutputPipe() {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        EXPECT_TRUE(CreatePipe(&rd, &wr, &inherit, 0));
    }
    template <class StartupInfo>
    StartupInfo startup() const {
        // The narrow and wide records share these field names, so one template serves both.
        // Standard input stays null.
        StartupInfo si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = wr;
        si.hStdError = wr;
        return si;
    }
    // Lets go of the write end the child now holds, waits for the child and takes its output.
    std::string collect(PROCESS_INFORMATION& pi) {
        // Both pipe ends and both handles in pi are closed in here, so collect can be called once
        // for each child.
        CloseHandle(wr);
        std::string out;
        EXPECT_EQ(win32::wait_and_drain(pi.hProcess, rd, 60000, out), WAIT_OBJECT_0);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        CloseHandle(rd);
        return out;
    }
};

TEST(Process, ArgumentsArriveLiterallyWithoutAShell) {
    TempAgentRoot root;
    // If a shell saw one of the first three arguments, touch would create this file. Its absence
    // at the end shows that none did.
    const std::string marker = root.path() + "/pwned";
    Args args = {"a;touch " + marker, "$(touch " + marker + ")", "`touch " + marker + "`", "|", "&&",
                 "*", "'q'", "\"dq\"", "back\\slash\\", "", "J\xC3\xBCrgen", "%PATH%"};
    Args line = {kChild, "args"};
    line.insert(line.end(), args.begin(), args.end());
    Result r = run(win32::join_command_line(line));
    EXPECT_EQ(r.exit_code, 0u);
    std::string expected;
    // The child prints each argument as its length in bytes, a colon and the text. An empty
    // argument therefore shows as "0:", and J\xC3\xBCrgen counts 7 bytes for its 6 letters.
    for (const auto& a : args) expected += std::to_string(a.size()) + ":" + a + "\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Process, ExitCodesAndSignalsAreToldApart) {
    struct Case {
        std::string args;
        DWORD code;
    } cases[] = {
        {"exit 0", 0},
        {"exit 1", 1},
        {"exit 255", 255},
        {"signal " + std::to_string(SIGTERM), win32::exit_code_for_signal(SIGTERM)},
        {"signal " + std::to_string(SIGKILL), win32::exit_code_for_signal(SIGKILL)},
    };
    for (const Case& c : cases) {
        Result r = run(kChild + " " + c.args);
        EXPECT_EQ(r.exit_code, c.code) << c.args;
    }
    EXPECT_EQ(win32::signal_of_exit_code(win32::exit_code_for_signal(SIGTERM)), SIGTERM);
    // Ordinary exit codes and STILL_ACTIVE must map to 0, so that a normal end or a running child
    // is not taken for death by a signal.
    for (DWORD code : {0u, 1u, 255u, STILL_ACTIVE}) EXPECT_EQ(win32::signal_of_exit_code(code), 0);
}

TEST(Process, WaitTimesOutOnARunningChildAndTerminateSetsItsCode) {
    std::string line = kChild + " sleep 20000";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 50), WAIT_TIMEOUT);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_GT(GetProcessId(pi.hProcess), 0u);
    ASSERT_TRUE(TerminateProcess(pi.hProcess, 77));
    // The wait goes to the thread handle, which must be signalled by the end of the child just as
    // the process handle is.
    EXPECT_EQ(WaitForSingleObject(pi.hThread, INFINITE), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 77u);
    // The child has ended, so a second attempt is refused and must not replace the 77, which is
    // read once more through the duplicate below.
    EXPECT_FALSE(TerminateProcess(pi.hProcess, 1));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A duplicate handle names the same child.
    HANDLE dup = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), pi.hProcess, GetCurrentProcess(), &dup, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    CloseHandle(pi.hProcess);
    // The original handle is closed by now. The exit code must stay readable as long as another
    // handle to the child is open.
    ASSERT_TRUE(GetExitCodeProcess(dup, &code));
    EXPECT_EQ(code, 77u);
    CloseHandle(dup);
    CloseHandle(pi.hThread);
    // No handle was opened since the first close, so the value cannot have been given out again
    // and the second close must fail.
    EXPECT_FALSE(CloseHandle(pi.hThread));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Process, OutputLargerThanAPipeDoesNotStallTheReader) {
    // 4 << 20 is 4194304 bytes, far more than the usual 64 KiB of a Linux pipe, so the child can
    // finish only if the parent reads while it waits.
    const long size = 4 << 20;
    Result r = run(kChild + " spew " + std::to_string(size));
    EXPECT_EQ(r.exit_code, 0u);
    ASSERT_EQ(r.out.size(), size_t(size));
    // Looks at the first byte of each block of 4096, whose letter moves on with the block number:
    // block 27 starts with b, since 27 % 26 is 1. A lost or repeated block would shift the
    // letters.
    for (long block = 0; block < size / 4096; ++block)
        ASSERT_EQ(r.out[size_t(block) * 4096], char('a' + block % 26)) << block;
}

TEST(Process, ReadingWhileTheChildRunsAndPeeking) {
    OutputPipe pipe;
    HANDLE rd = pipe.rd;
    auto si = pipe.startup<STARTUPINFOA>();
    PROCESS_INFORMATION pi{};
    std::string line = kChild + " spew 300000";
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pipe.wr);
    // Peeked bytes stay for the next read.
    char peek[16], first[16];
    DWORD got = 0, avail = 0;
    // Peeking does not wait for data, so the loop asks again until the child has written at least
    // 16 bytes.
    do ASSERT_TRUE(PeekNamedPipe(rd, peek, sizeof peek, &got, &avail, nullptr));
    while (got < sizeof peek);
    EXPECT_GE(avail, sizeof peek);
    ASSERT_TRUE(ReadFile(rd, first, sizeof first, &got, nullptr));
    EXPECT_EQ(got, sizeof first);
    EXPECT_EQ(std::string(peek, 16), std::string(first, 16));
    // The 16 bytes read above belong to the 300000, while the peeked ones must not be counted
    // again.
    size_t total = got;
    char buf[1000];
    while (ReadFile(rd, buf, sizeof buf, &got, nullptr)) total += got;
    // This error is the normal end of the data: the pipe is empty and no write end is open. It can
    // come only because the parent closed pipe.wr after the start.
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_EQ(total, 300000u);
    EXPECT_FALSE(PeekNamedPipe(rd, nullptr, 0, nullptr, &avail, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), WAIT_OBJECT_0);
    CloseHandle(rd);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

TEST(Process, StandardInputAndErrorAreRedirected) {
    // The explicit length of 18 carries the zero byte along. A string made from the bare literal
    // would stop after the second "line" and leave binary input untested.
    Result echo = run(kChild + " echo", std::string("line one\nline\0two\n", 18));
    EXPECT_EQ(echo.out, std::string("line one\nline\0two\n", 18));
    // run sends standard error into the same pipe as standard output, so the text arrives in out.
    Result err = run(kChild + " stderr \"to error\"");
    EXPECT_EQ(err.out, "to error");
}

TEST(Process, WritingToAPipeNobodyReadsFailsWithoutASignal) {
    HANDLE rd, wr;
    ASSERT_TRUE(CreatePipe(&rd, &wr, nullptr, 0));
    CloseHandle(rd);
    // Starting at 99 lets the later check show that the failed call sets the count to 0.
    DWORD written = 99;
    EXPECT_FALSE(WriteFile(wr, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
    EXPECT_EQ(written, 0u);
    // On POSIX systems a write to a pipe without a reader raises SIGPIPE, which ends the process
    // by default. That the test goes on shows the signal did not strike, and the pending set shows
    // that none is held back for later.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    CloseHandle(wr);
}

TEST(Process, ProgramsAreFoundAsWindowsFindsThem) {
    TempAgentRoot root;
    ASSERT_TRUE(win32::ensure_machine());
    // The folder of the running program, with or without ".exe".
    EXPECT_EQ(run(kChild + ".exe exit 3").exit_code, 3u);
    // The system directory of the emulated machine: a stand-in "net" placed there.
    std::string self = win32::find_program(kChild);
    ASSERT_FALSE(self.empty());
    // The copy is named net, without a suffix and in lower case, so net.exe and NET below both
    // have to be matched to it.
    std::filesystem::copy_file(self, root.path() + "/c/WINDOWS/system32/net");
    EXPECT_EQ(run("net.exe args use Z:").out, "3:use\n2:Z:\n");
    EXPECT_EQ(run("C:\\WINDOWS\\system32\\NET args x").out, "1:x\n");
    EXPECT_EQ(run("no-such-program-here x").exit_code, 0xDEAD0000 | ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(run("C:\\WINDOWS\\missing.exe").exit_code, 0xDEAD0000 | ERROR_FILE_NOT_FOUND);
    // An application name wins over the command line's first word.
    std::string line = "ignored args z";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // No pipe is attached here, so the test checks that the start succeeds and not what the child
    // prints.
    ASSERT_TRUE(CreateProcessA("C:\\WINDOWS\\system32\\net", line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &si, &pi));
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

TEST(Process, DirectoryAndEnvironmentOfTheChild) {
    TempAgentRoot root;
    ASSERT_TRUE(win32::ensure_machine());
    Result cwd = run(kChild + " cwd", "", 0, nullptr, "c:\\windows");
    // canonical resolves links in the temporary path, because the child is expected to report its
    // folder in resolved form.
    EXPECT_EQ(cwd.out, std::filesystem::canonical(root.path() + "/c/WINDOWS").string());
    // A missing start folder has its own error, distinct from that of a missing program.
    EXPECT_EQ(run(kChild + " cwd", "", 0, nullptr, "C:\\nowhere").exit_code, 0xDEAD0000 | ERROR_DIRECTORY);

    // The block is a row of strings that each end in a zero byte, and an empty string closes it.
    // The written \0 at the end and the literal's own terminator supply the last two zeros.
    // Windows keeps the current folder of a drive in entries such as =C:=C:\, whose name starts
    // with an equals sign, so the first entry must not upset the others.
    const char block[] = "=C:=C:\\\0AGENT_X=one two\0OTHER=2\0";
    EXPECT_EQ(run(kChild + " env AGENT_X", "", 0, const_cast<char*>(block)).out, "one two");
    // A given block replaces the parent's environment instead of adding to it, so even PATH is
    // gone.
    EXPECT_EQ(run(kChild + " env PATH", "", 0, const_cast<char*>(block)).out, "(unset)");
    const char16_t wide[] = u"AGENT_X=\u00FC\0";
    // The flag marks the block as UTF-16. The child receives its value as UTF-8, where U+00FC
    // becomes the two bytes C3 BC.
    EXPECT_EQ(run(kChild + " env AGENT_X", "", CREATE_UNICODE_ENVIRONMENT, const_cast<char16_t*>(wide)).out,
              "\xC3\xBC");
    // With a null block the child gets the parent's current variables, including one set just
    // before the start.
    setenv("AGENT_INHERITED", "yes", 1);
    EXPECT_EQ(run(kChild + " env AGENT_INHERITED").out, "yes");
    unsetenv("AGENT_INHERITED");
}

TEST(Process, WideFormAndArgumentVectorForm) {
    OutputPipe wide_out;
    auto si = wide_out.startup<STARTUPINFOW>();
    // The child counts bytes of UTF-8. The first argument has 8 characters, one of them two bytes
    // long, which makes 9, and U+20AC alone takes 3.
    std::u16string line = win32::to_utf16(kChild) + u" args \"J\u00FCrgen M\" \u20AC";
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(wide_out.collect(pi), "9:J\xC3\xBCrgen M\n3:\xE2\x82\xAC\n");

    OutputPipe argv_out;
    auto sa = argv_out.startup<STARTUPINFOA>();
    // The caller passes plain arguments without quoting them, and a lone quote and an empty string
    // must still arrive intact. pi can be used again because collect has closed the handles of the
    // first child.
    ASSERT_TRUE(win32::create_process({kChild, "args", "a b", "\"", ""}, TRUE, 0, nullptr, nullptr, &sa, &pi));
    EXPECT_EQ(argv_out.collect(pi), "3:a b\n1:\"\n0:\n");
}

TEST(Process, RefusedRequests) {
    std::string line = kChild + " exit 0";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION pi{};
    EXPECT_FALSE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);  // standard handles need inherit_handles
    // Dropping the flag removes the first reason for refusal, so the next failure is due to
    // CREATE_SUSPENDED.
    si.dwFlags = 0;
    EXPECT_FALSE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                                nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // With neither a program name nor a command line there is nothing to start.
    EXPECT_FALSE(CreateProcessA(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A value that is no open handle must give an error and not be followed as an address.
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(uintptr_t(0x999)), 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
