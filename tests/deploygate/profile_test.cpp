// The profile-file calls of the platform layer: what a section list holds, the Windows buffer rules
// (double zero, cut lists return size - 2), the files they refuse, and a changed file read again.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/machine.h"
#include "platform/win32/profile.h"
#include "tests/platform/temp_root.h"

namespace {

using List = std::vector<std::string>;

// The texts of a double-zero list of `n` characters (the final zero not counted).
List split_list(const char* buf, DWORD n) {
    List out;
    std::string cur;
    for (DWORD i = 0; i < n; ++i) {
        // Each zero ends one text: the 9 characters of ab, cde and f with their zeros give three
        // texts, and an n of 0 gives an empty list.
        if (buf[i]) {
            cur += buf[i];
        } else {
            out.push_back(cur);
            cur.clear();
        }
    }
    // Characters left over here mean that the last text had no zero of its own, as in a list cut
    // in the middle of a text.
    EXPECT_TRUE(cur.empty()) << "list not ended by a zero";
    return out;
}

class Profile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(win32::ensure_machine()); }

    // Writes `text` as C:\setup\test.ini and returns its Windows path.
    std::string write_ini(const std::string& text, const std::string& name = "C:\\setup\\test.ini") {
        std::string host = win32::host_path(name);
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        std::ofstream(host, std::ios::binary) << text;
        return name;
    }
    List names(const std::string& file) {
        char buf[4096];
        DWORD n = GetPrivateProfileSectionNamesA(buf, sizeof buf, file.c_str());
        return split_list(buf, n);
    }
    List section(const std::string& file, const char* name) {
        char buf[4096];
        DWORD n = GetPrivateProfileSectionA(name, buf, sizeof buf, file.c_str());
        return split_list(buf, n);
    }

    TempAgentRoot root_;
};

TEST_F(Profile, ReadsSectionsAndEntriesAsWindowsDoes) {
    // Entries before the first header belong to no section, blank lines and lines starting with ;
    // are dropped, and blanks round keys, values and section names go. A ; after a value stays
    // part of it, and a line without an equals sign is kept whole.
    const std::string ini = write_ini(
        "\xEF\xBB\xBF"
        "orphan=before any section\r\n"
        "; a comment\r\n"
        "[One]\r\n"
        "  APP_NAME = setup.exe  \r\n"
        "\r\n"
        "   ; indented comment\n"
        "APP_ARGS=/q /norestart\n"
        "no equals sign here\n"
        "APP_ERROR=1603,Fatal error=stop\n"
        "empty=\n"
        "\t[ Two ]  \n"
        "key=value ; not a comment\n"
        "[]\n"
        "lost=in the empty section\n"
        "[Three\n"
        "x=1\n"
        "[one]\n"
        "shadowed=the second section of that name\n");
    // The line [] ends Two without adding a name, so the entry below it is not part of Two; [Three
    // counts though its bracket is not closed. The second [one] is listed, but a lookup in any
    // letter case stops at the first, so its entry never appears.
    EXPECT_EQ(names(ini), (List{"One", "Two", "Three", "one"}));
    EXPECT_EQ(section(ini, "One"),
              (List{"APP_NAME=setup.exe", "APP_ARGS=/q /norestart", "no equals sign here",
                    "APP_ERROR=1603,Fatal error=stop", "empty="}));
    EXPECT_EQ(section(ini, "ONE"), section(ini, "One"));
    EXPECT_EQ(section(ini, "two"), (List{"key=value ; not a comment"}));
    EXPECT_EQ(section(ini, "Three"), (List{"x=1"}));
    EXPECT_EQ(section(ini, "Four"), List{});
}

TEST_F(Profile, MissingFileGivesTheEmptyList) {
    char buf[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(GetPrivateProfileSectionNamesA(buf, sizeof buf, "C:\\nowhere\\none.ini"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0);
    EXPECT_EQ(GetPrivateProfileSectionA("a", buf, sizeof buf, "C:\\none.ini"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetPrivateProfileSectionA(nullptr, buf, sizeof buf, "C:\\none.ini"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Profile, BareFileNameIsLookedForInTheWindowsDirectory) {
    write_ini("[w]\nk=v\n", "C:\\WINDOWS\\bare.ini");
    EXPECT_EQ(names("bare.ini"), (List{"w"}));
    EXPECT_EQ(section("bare.ini", "W"), (List{"k=v"}));
}

// The list "ab\0cde\0f\0\0" is 10 characters, 9 without the final zero: as the entries of a section
// and as the names of three sections.
TEST_F(Profile, BufferRules) {
    const std::string ini = write_ini("[s]\nab\ncde\nf\n");
    const std::string names_ini = write_ini("[ab]\n[cde]\n[f]\n", "C:\\setup\\names.ini");
    // A list that does not fit is cut to size - 2 characters and closed by two zeros; one that
    // fits returns its length without the final zero. Size 9 is one short of the 10 needed, so it
    // keeps 7 characters and returns 7, while size 10 returns 9. Size 6 cuts inside cde and keeps
    // ab, a zero and c. Size 1 has room for a single zero only.
    struct Case {
        DWORD size;
        DWORD result;
        std::string expect;  // what the buffer holds; the rest stays untouched
    } cases[] = {
        {1, 0, std::string("\0", 1)},
        {2, 0, std::string("\0\0", 2)},
        {3, 1, std::string("a\0\0", 3)},
        {5, 3, std::string("ab\0\0\0", 5)},
        {6, 4, std::string("ab\0c\0\0", 6)},
        {9, 7, std::string("ab\0cde\0\0\0", 9)},
        {10, 9, std::string("ab\0cde\0f\0\0", 10)},
        {11, 9, std::string("ab\0cde\0f\0\0", 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        for (bool as_names : {false, true}) {
            // The 16 marks are more than the longest list needs, and the call is told only c.size,
            // so a changed mark behind the expected bytes shows a write that went too far.
            std::string buf(16, '#');
            DWORD n = as_names ? GetPrivateProfileSectionNamesA(buf.data(), c.size, names_ini.c_str())
                               : GetPrivateProfileSectionA("S", buf.data(), c.size, ini.c_str());
            EXPECT_EQ(n, c.result) << (as_names ? "names" : "section");
            EXPECT_EQ(buf.substr(0, c.expect.size()), c.expect);
            EXPECT_EQ(buf.substr(c.expect.size()), std::string(16 - c.expect.size(), '#'))
                << "written past the list";
        }
    }
    char untouched = '#';
    EXPECT_EQ(GetPrivateProfileSectionA("s", &untouched, 0, ini.c_str()), 0u);
    EXPECT_EQ(untouched, '#');
    EXPECT_EQ(GetPrivateProfileSectionNamesA(nullptr, 10, ini.c_str()), 0u);
}

// Makes C:\setup\hostile.ini one of the files a profile reader must refuse.
using MakeHostile = void (*)(const std::string& host);

void make_folder(const std::string& host) { std::filesystem::create_directories(host); }
// Nothing opens the other end, so a plain blocking open for reading would wait here for good.
void make_fifo(const std::string& host) { ASSERT_EQ(mkfifo(host.c_str(), 0600), 0); }
void make_dev_zero_link(const std::string& host) { std::filesystem::create_symlink("/dev/zero", host); }
void make_sparse_gib(const std::string& host) {
    std::ofstream(host, std::ios::binary) << "[s]\nk=v\n";
    // Extends the file to 2^30 bytes without storing them. It starts with a valid section, so the
    // refusal has to come from the size and not from the text.
    ASSERT_EQ(truncate(host.c_str(), off_t(1) << 30), 0);
}
void make_utf16(const std::string& host) {
    const char16_t text[] = u"\uFEFF[s]\r\nk=v\r\n";
    // sizeof counts the closing char16_t as well; taking off its 2 bytes leaves the byte order
    // mark and the text, 22 bytes in all.
    std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char*>(text), sizeof text - 2);
}
void make_nul_bytes(const std::string& host) {
    // The length is given because a plain literal would end at the zero: 7 characters before it,
    // the zero itself and 14 after it make 22.
    std::ofstream(host, std::ios::binary) << std::string("[s]\nk=v\0hidden\nnext=1\n", 22);
}

TEST_F(Profile, HostileFilesGiveAClearError) {
    // A reader that waited on a FIFO or read /dev/zero without end would never come back.
    alarm(60);
    const struct {
        const char* what;
        MakeHostile make;
        DWORD error;
    } cases[] = {
        {"folder", make_folder, ERROR_ACCESS_DENIED},
        {"FIFO", make_fifo, ERROR_NOT_SUPPORTED},
        {"link to /dev/zero", make_dev_zero_link, ERROR_NOT_SUPPORTED},
        {"1 GiB sparse file", make_sparse_gib, ERROR_FILE_TOO_LARGE},
        {"UTF-16 text", make_utf16, ERROR_INVALID_DATA},
        {"zero bytes", make_nul_bytes, ERROR_INVALID_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "C:\\setup\\hostile.ini";
        const std::string host = win32::host_path(name);
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        // Removing the file first and last keeps the cases apart, since mkfifo and create_symlink
        // fail when the name exists. remove_all takes a folder too, and removes the link itself,
        // not /dev/zero.
        std::filesystem::remove_all(host);
        c.make(host);
        char buf[64];
        std::memset(buf, '#', sizeof buf);
        // The error is cleared before each call, so the code read afterwards comes from that call
        // and is not left over from an earlier one.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetPrivateProfileSectionNamesA(buf, sizeof buf, name.c_str()), 0u);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(buf[0], 0);
        EXPECT_EQ(buf[1], 0);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetPrivateProfileSectionA("s", buf, sizeof buf, name.c_str()), 0u);
        EXPECT_EQ(GetLastError(), c.error);
        std::filesystem::remove_all(host);
    }
    // Cancels the timer, which would otherwise end the process during a later test.
    alarm(0);
}

TEST_F(Profile, AChangedFileIsReadAgain) {
    // Same size, same name, rewritten at once and again later: every read sees the text of the moment.
    const std::string ini = write_ini("[a]\nk=1\n");
    EXPECT_EQ(section(ini, "a"), (List{"k=1"}));
    // Both texts are 8 bytes long and the two writes may fall within one tick of the file time, so
    // size and time alone may not tell them apart.
    write_ini("[b]\nk=2\n");
    EXPECT_EQ(names(ini), (List{"b"}));
    usleep(30000);
    EXPECT_EQ(section(ini, "b"), (List{"k=2"}));
    EXPECT_EQ(section(ini, "b"), (List{"k=2"}));
    write_ini("[c]\nk=3\n");
    EXPECT_EQ(section(ini, "c"), (List{"k=3"}));
    EXPECT_EQ(section(ini, "b"), List{});
    // A file put in its place under the same name.
    const std::string other = write_ini("[d]\nk=4\n", "C:\\setup\\other.ini");
    // rename puts another file of the same size under the name, without writing to the old one.
    std::filesystem::rename(win32::host_path(other), win32::host_path(ini));
    EXPECT_EQ(names(ini), (List{"d"}));
}

TEST_F(Profile, ManySectionsAreFoundByName) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "[Section" + std::to_string(i) + "]\nkey=" + std::to_string(i) + "\n";
    // A late duplicate in other letter case: SECTION7 must still give the first entry, key=7, and
    // not shadowed=1.
    text += "[section7]\nshadowed=1\n";
    const std::string ini = write_ini(text);
    for (int i : {0, 7, 1500, 2999})
        EXPECT_EQ(section(ini, ("SECTION" + std::to_string(i)).c_str()), (List{"key=" + std::to_string(i)}));
    // Section300 exists, so comparing only the start of the name would wrongly find a section
    // here.
    EXPECT_EQ(section(ini, "Section3000"), List{});
}

}  // namespace
