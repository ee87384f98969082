/*
 * Loads a small shared object through the Win32 library calls and checks name lookup, module file
 * names, load counts and the refusals with their error codes. The fixture copies the object into
 * the emulated drive C as mod.dll, so a test can change its mode or owner without touching the
 * built one. Tests mostly ask for it by its drive path and alter it through its host path, dll_.
 * PROJECT_BINARY_DIR must be set in the environment before the fixture runs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/library.h"
#include "platform/win32/machine.h"
#include "tests/platform/hostile_files.h"
#include "tests/platform/temp_root.h"

namespace {

class Library : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(win32::ensure_machine());
        std::filesystem::create_directories(root_.path() + "/c/Agent");
        dll_ = root_.path() + "/c/Agent/mod.dll";
        std::filesystem::copy_file(std::string(std::getenv("PROJECT_BINARY_DIR")) + "/lib/platform_test_module.so", dll_);
        // Mode 0644 leaves writing to the owner alone. RefusesWhatItMustNotLoad shows that write
        // permission for group or others stops a load, so the copy must not depend on the mode it
        // took over from the build.
        chmod(dll_.c_str(), 0644);
    }
    // As a member, the root exists before SetUp calls ensure_machine and lasts until the test body
    // is over.
    TempAgentRoot root_;
    std::string dll_;
};

TEST_F(Library, LoadsByAbsolutePathAndResolvesNames) {
    // The file on disk is mod.dll, so this spelling also checks that case is ignored.
    HMODULE m = LoadLibraryA("C:\\Agent\\MOD.DLL");
    ASSERT_NE(m, nullptr) << GetLastError();
    auto answer = win32::proc_address<int (*)(int)>(m, "platform_test_answer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(10), 21);
    EXPECT_EQ(GetProcAddress(m, "no_such_function"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(m, reinterpret_cast<LPCSTR>(uintptr_t(3))), nullptr);  // an ordinal
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

    char name[64];
    // C:\Agent\mod.dll has 16 characters, and the result leaves out the terminator. The name comes
    // back as it is spelled on disk, not as it was asked for.
    EXPECT_EQ(GetModuleFileNameA(m, name, sizeof name), 16u);
    EXPECT_STREQ(name, "C:\\Agent\\mod.dll");
    // Seven characters and the terminator fill the 8 bytes, and the result is then the buffer size
    // instead of a length.
    EXPECT_EQ(GetModuleFileNameA(m, name, 8), 8u);  // cut and terminated
    EXPECT_STREQ(name, "C:\\Agen");
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    // The same library again is the same module; each load needs its FreeLibrary.
    HMODULE again = LoadLibraryW(u"C:\\Agent\\mod.dll");
    EXPECT_EQ(again, m);
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_TRUE(FreeLibrary(again));
    // Two loads were matched by two frees, so the handle is dead by now.
    EXPECT_FALSE(FreeLibrary(m));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // A host path is absolute too.
    HMODULE host = LoadLibraryA(dll_.c_str());
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(FreeLibrary(host));
}

TEST_F(Library, RefusesWhatItMustNotLoad) {
    std::ofstream(root_.path() + "/c/Agent/text.dll") << "not a library";
    chmod((root_.path() + "/c/Agent/text.dll").c_str(), 0644);
    struct Case {
        const char* path;
        DWORD error;
    } cases[] = {
        {"mod.dll", ERROR_MOD_NOT_FOUND},               // a bare name is never searched for
        {"Agent\\mod.dll", ERROR_MOD_NOT_FOUND},        // nor a relative path
        {"C:mod.dll", ERROR_MOD_NOT_FOUND},
        {"C:\\Agent\\missing.dll", ERROR_MOD_NOT_FOUND},
        {"C:\\Agent\\text.dll", ERROR_BAD_EXE_FORMAT},
        {"C:\\Agent", ERROR_ACCESS_DENIED},
        {"C:\\..\\..\\x.dll", ERROR_BAD_PATHNAME},
    };
    for (const Case& c : cases) {
        // Clearing the error keeps a code left by the previous case from passing for this one.
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(c.path), nullptr) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    // 0664 adds write permission for the group, 0646 for others and 0666 for both, so each bit is
    // tested alone and together.
    for (mode_t mode : {0664, 0646, 0666}) {
        chmod(dll_.c_str(), mode);
        EXPECT_EQ(LoadLibraryA("C:\\Agent\\mod.dll"), nullptr) << std::oct << mode;
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    // The same file loads again with 0755, which shows that the write bits caused the refusals and
    // that execute bits do not matter.
    chmod(dll_.c_str(), 0755);
    HMODULE m = LoadLibraryA("C:\\Agent\\mod.dll");
    EXPECT_NE(m, nullptr);
    FreeLibrary(m);
}

// A FIFO or a device in a library's place is refused at once, as every file that is no regular
// file: the open never waits for a FIFO's writer. The thing stays.
TEST_F(Library, RefusesAFifoOrADeviceWithoutWaiting) {
    alarm(60);  // a load that waited would never come back
    const std::string place = root_.path() + "/c/Agent/hostile.dll";
    for (hostile::Kind kind : {hostile::Kind::fifo, hostile::Kind::device_link}) {
        SCOPED_TRACE(int(kind));
        ASSERT_TRUE(hostile::make(kind, place));
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA("C:\\Agent\\hostile.dll"), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_TRUE(hostile::still_there(kind, place));
        // make needs a free path, so the place is cleared before the next kind is put there.
        hostile::remove(place);
    }
    // Cancels the timer, which would otherwise end the whole test program with SIGALRM during a
    // later test.
    alarm(0);
}

TEST_F(Library, RefusesAFileOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
    // The mode stays 0644, so the owner alone causes the refusal.
    ASSERT_EQ(chown(dll_.c_str(), 65534, 65534), 0);
    EXPECT_EQ(LoadLibraryA("C:\\Agent\\mod.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Module, TheRunningProgramHasAWindowsName) {
    char name[4096];
    DWORD n = GetModuleFileNameA(nullptr, name, sizeof name);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(std::string(name).find('/'), std::string::npos);
    EXPECT_NE(std::string(name).rfind("\\platform_library_test"), std::string::npos);
    char16_t wname[4096];
    // The handle of the running program must lead to the same name as null does, here compared by
    // length.
    EXPECT_EQ(GetModuleFileNameW(GetModuleHandleA(nullptr), wname, 4096), n);
    EXPECT_EQ(GetModuleHandleA("other.dll"), nullptr);
}

}  // namespace
