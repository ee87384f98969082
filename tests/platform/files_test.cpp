/*
 * Checks that the Win32 file calls, served from a temporary folder on the host, give the results
 * and last errors that Windows callers expect. The fixture first sets up the machine's folders.
 * Tests then act through Windows paths and mostly prepare and inspect files with plain C++ streams
 * through host(), which turns a Windows path into the host's, so the outcome does not rest on the
 * calls under test alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/files.h"
#include "platform/win32/machine.h"
#include "tests/platform/temp_root.h"

namespace {

// A file that cannot be opened also gives an empty string, so an empty result alone does not show
// that the file exists.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class Files : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(win32::ensure_machine()); }
    std::string host(const char* windows) { return win32::host_path(windows); }
    TempAgentRoot root_;
};

TEST_F(Files, DispositionsFollowWindows) {
    const char* name = "C:\\WINDOWS\\Temp\\d.txt";
    // Success and last error are separate columns because CREATE_ALWAYS and OPEN_ALWAYS open an
    // existing file and still set ERROR_ALREADY_EXISTS, which is how a caller tells an old file
    // from a new one. In rows without a file before the call, truncates is not looked at.
    struct Case {
        DWORD disposition;
        bool exists_before;
        bool opens;
        DWORD error;       // last error after the call
        bool truncates;
    } cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, false},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, false},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, false},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, true},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, false},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, false},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, false},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, false},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, false},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, true},
        {99, true, false, ERROR_INVALID_PARAMETER, false},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(host(name));
        if (c.exists_before) std::ofstream(host(name)) << "old";
        HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, c.disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.disposition << " " << c.exists_before;
        EXPECT_EQ(GetLastError(), c.error) << c.disposition << " " << c.exists_before;
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        // Checked for refused calls too: CREATE_NEW and the invalid disposition 99 must leave the
        // old content.
        if (c.exists_before) {
            EXPECT_EQ(slurp(host(name)), c.truncates ? "" : "old") << c.disposition;
        }
    }
}

TEST_F(Files, ReadWriteSizeAndPosition) {
    HANDLE h = CreateFileA("c:\\windows\\TEMP\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // sizeof counts the closing zero as well: 4 + 7 + 1 = 12 bytes, among them a line feed and a
    // carriage return that a text mode could change.
    const char data[] = "\x00\x0a\x0d\xff binary";
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, data, sizeof data, &n, nullptr));
    EXPECT_EQ(n, sizeof data);
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(h, &high), sizeof data);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), sizeof data);
    // 12 - 4 = 8; from there, 100 back would be -92, which the next call has to refuse.
    EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_CURRENT), sizeof data - 4);
    EXPECT_EQ(SetFilePointer(h, -100, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
    char back[64];
    ASSERT_TRUE(ReadFile(h, back, sizeof back, &n, nullptr));
    EXPECT_EQ(n, sizeof data);
    EXPECT_EQ(std::string(back, n), std::string(data, sizeof data));
    ASSERT_TRUE(ReadFile(h, back, sizeof back, &n, nullptr));  // at the end: TRUE with 0 bytes
    EXPECT_EQ(n, 0u);
    LONG far_high = 1;  // a position past 4 GiB needs the high part
    // The two halves make 4294967296 + 16; the low one is returned and the high one comes back
    // through the pointer.
    EXPECT_EQ(SetFilePointer(h, 16, &far_high, FILE_BEGIN), 16u);
    EXPECT_EQ(far_high, 1);
    EXPECT_EQ(SetFilePointer(h, 3, nullptr, FILE_BEGIN), 3u);
    ASSERT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(GetFileSize(h, nullptr), 3u);
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_FALSE(ReadFile(h, back, 1, &n, reinterpret_cast<LPOVERLAPPED>(back)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(h);
    EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Files, AppendingHandlesNeverOverwriteEachOther) {
    const char* name = "C:\\WINDOWS\\TOLVEvent.log";
    // FILE_APPEND_DATA without GENERIC_WRITE makes a write go to the end the file has at that
    // moment. With a position per handle, the first four bytes of b would land on the three of a.
    // Both opens share writing, since Windows would otherwise refuse the second.
    HANDLE a = CreateFileA(name, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    HANDLE b = CreateFileA(name, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    DWORD n;
    for (int i = 0; i < 3; ++i) {
        WriteFile(a, "a\r\n", 3, &n, nullptr);
        WriteFile(b, "bb\r\n", 4, &n, nullptr);
    }
    CloseHandle(a);
    CloseHandle(b);
    EXPECT_EQ(slurp(host(name)), "a\r\nbb\r\na\r\nbb\r\na\r\nbb\r\n");
}

TEST_F(Files, MovesCopiesAndDeletes) {
    std::ofstream(host("C:\\WINDOWS\\a.rec")) << "new";
    std::ofstream(host("C:\\WINDOWS\\b.rec")) << "old";
    EXPECT_FALSE(MoveFileExA("C:\\WINDOWS\\a.rec", "C:\\WINDOWS\\b.rec", 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(slurp(host("C:\\WINDOWS\\b.rec")), "old");
    // B.REC has to name the existing b.rec, as case does not count in names; a second file beside
    // it would leave the old content in b.rec.
    ASSERT_TRUE(MoveFileExA("C:\\WINDOWS\\a.rec", "C:\\WINDOWS\\B.REC", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(slurp(host("C:\\WINDOWS\\b.rec")), "new");
    EXPECT_EQ(GetFileAttributesA("C:\\WINDOWS\\a.rec"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // TRUE forbids overwriting: the first copy works because c.rec is new, the second fails, and
    // with ERROR_FILE_EXISTS where the move gave ERROR_ALREADY_EXISTS.
    ASSERT_TRUE(CopyFileA("C:\\WINDOWS\\b.rec", "C:\\WINDOWS\\c.rec", TRUE));
    EXPECT_FALSE(CopyFileA("C:\\WINDOWS\\b.rec", "C:\\WINDOWS\\c.rec", TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(slurp(host("C:\\WINDOWS\\c.rec")), "new");

    ASSERT_TRUE(DeleteFileA("C:\\WINDOWS\\c.rec"));
    EXPECT_FALSE(DeleteFileA("C:\\WINDOWS\\c.rec"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(DeleteFileA("C:\\WINDOWS\\NoFolder\\c.rec"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // Going up from the drive's root is refused as a bad path, not reported as a missing file.
    EXPECT_FALSE(DeleteFileA("C:\\..\\outside"));
    EXPECT_EQ(GetLastError(), ERROR_BAD_PATHNAME);
}

TEST_F(Files, DirectoriesAndAttributes) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Program Files", nullptr));
    EXPECT_FALSE(CreateDirectoryA("c:\\program files", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryA("C:\\No\\Such\\Parent", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesA("C:\\PROGRAM FILES"), FILE_ATTRIBUTE_DIRECTORY);
    // Windows opens a folder only with FILE_FLAG_BACKUP_SEMANTICS, so a plain open is denied.
    EXPECT_EQ(CreateFileA("C:\\Program Files", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    std::ofstream(host("C:\\Program Files\\x.dll")) << "x";
    EXPECT_EQ(GetFileAttributesW(u"C:\\Program Files\\X.DLL"), FILE_ATTRIBUTE_ARCHIVE);
    // The read-only attribute follows the host's mode: 0444 has no write bit.
    chmod(host("C:\\Program Files\\x.dll").c_str(), 0444);
    EXPECT_EQ(GetFileAttributesA("C:\\Program Files\\x.dll"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(RemoveDirectoryA("C:\\Program Files"));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    ASSERT_TRUE(DeleteFileW(u"C:\\Program Files\\x.dll"));
    ASSERT_TRUE(RemoveDirectoryW(u"C:\\Program Files"));
    // The folder is gone by now, so the error is about the path and not the file.
    EXPECT_EQ(GetFileAttributesA("C:\\Program Files\\x.dll"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Files, WideNamesReachTheSameFiles) {
    HANDLE h = CreateFileW(u"C:\\WINDOWS\\Temp\\J\u00FCrgen.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n;
    WriteFile(h, "w", 1, &n, nullptr);
    CloseHandle(h);
    // The path is spelt out instead of taken from host(), so the mapping is checked too: drive C:
    // is the folder c, and U+00FC becomes the UTF-8 bytes C3 BC.
    EXPECT_EQ(slurp(root_.path() + "/c/WINDOWS/Temp/J\xC3\xBCrgen.txt"), "w");
}

}  // namespace
