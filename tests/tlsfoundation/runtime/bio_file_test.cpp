// The file-stream kind over files in the test's own temporary folder.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test_support.h"

namespace {

using runtime_test::RuntimeTest;
namespace fs = std::filesystem;

// Gives each test a new file object with no stream yet and a folder to work in. The tests drive
// the object through BIO_ctrl and check its effect on disk with separate standard streams.
// TearDown releases b, so a test that frees it must put another object in its place.
class FileBio : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir = fs::temp_directory_path() / ("bio_file_test." + std::to_string(::getpid()));
        fs::create_directories(dir);
        b = BIO_new(BIO_file_method());
        ASSERT_NE(b, nullptr);
    }
    void TearDown() override {
        // Released before the folder is removed, so that an owned stream is closed before its file
        // is deleted.
        BIO_release(b);
        fs::remove_all(dir);
        RuntimeTest::TearDown();
    }
    std::string path(const char* name) const { return (dir / name).string(); }
    // Sees only what has reached the file, so flush or close the object's stream first. A file
    // that cannot be opened reads as an empty string.
    static std::string contents(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The temporary stream is destroyed at the end of the statement, so the text is in the file
    // when this returns. Earlier content is replaced.
    static void put(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    fs::path dir;
    BIO* b = nullptr;
};

TEST_F(FileBio, OpenModesFromTheModeBits) {
    struct Case {
        int32_t bits;
        const char* before;  // file content first; null: no file
        const char* write;
        const char* after;   // file content after; null: open fails
        bool readable;
    };
    const Case cases[] = {
        {BIO_FP_WRITE, "old", "new", "new", false},                  // "w": truncates
        {BIO_FP_APPEND, "old", "+", "old+", false},                  // "a"
        {BIO_FP_APPEND | BIO_FP_READ, "old", "+", "old+", true},     // "a+"
        {BIO_FP_READ | BIO_FP_WRITE, "old", "N", "Nld", true},       // "r+": overwrites in place
        {BIO_FP_READ, "old", "x", "old", true},                      // "r": writes fail
        {BIO_FP_READ | BIO_FP_TEXT, "old", nullptr, "old", true},    // "rt"
        {BIO_FP_WRITE | BIO_FP_READ | BIO_FP_APPEND, "o", "+", "o+", true},  // append and read win
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new name per row keeps one mode's result from becoming the next mode's starting
        // content.
        const std::string p = path(("mode" + std::to_string(n++)).c_str());
        if (c.before) put(p, c.before);
        ASSERT_EQ(BIO_ctrl(b, BIO_CTRL_OPEN_FILE, BIO_CLOSE | c.bits, const_cast<char*>(p.c_str())), 1) << c.bits;
        // The result is not checked here because the write is meant to fail in the "r" row; the
        // file's final content decides.
        if (c.write) BIO_write(b, c.write, static_cast<int>(std::strlen(c.write)));
        // C requires a flush or a seek between writing to an update stream and reading from it.
        BIO_ctrl(b, BIO_CTRL_FLUSH, 0, nullptr);
        if (c.readable) {
            // After the write the position may be at the end, where a read would return 0, so go
            // back to the start first.
            EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_FILE_SEEK, 0, nullptr), 1);
            char buf[16] = {};
            EXPECT_GT(BIO_read(b, buf, sizeof buf - 1), 0) << c.bits;
        }
        BIO_ctrl(b, BIO_CTRL_SET_FILE, 0, nullptr);  // closes the owned stream
        EXPECT_EQ(contents(p), c.after) << c.bits;
    }
    // The text bit alone names no direction, so no mode can be built and the open fails with its
    // own reason code.
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_OPEN_FILE, BIO_CLOSE | BIO_FP_TEXT, const_cast<char*>("x")), 0);
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_BIO, BIO_F_FILE_CTRL, BIO_R_BAD_FOPEN_MODE));
}

TEST_F(FileBio, AMissingFileQueuesTheSystemErrorWithItsText) {
    LIB_load_error_texts();
    const std::string p = path("no-such-file.pem");
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_OPEN_FILE, BIO_CLOSE | BIO_FP_READ, const_cast<char*>(p.c_str())), 0);
    const char* data = nullptr;
    int flags = 0;
    // Passing true takes the entry off the queue, which lets the next take return the second one.
    // The system error is queued first and the BIO error after it.
    const uint32_t sys = ERR_fetch_error(true, nullptr, nullptr, &data, &flags);
    EXPECT_EQ(sys, ERR_PACK(ERR_LIB_SYS, SYS_F_FOPEN, ENOENT));
    EXPECT_EQ(std::string(data), "fopen('" + p + "','rb')");
    EXPECT_EQ(flags, ERR_TXT_MALLOCED | ERR_TXT_STRING);
    EXPECT_STREQ(ERR_function_text(sys), "fopen");
    const uint32_t bio = ERR_take_error();
    EXPECT_EQ(bio, ERR_PACK(ERR_LIB_BIO, BIO_F_FILE_CTRL, ERR_R_SYS_LIB));
    EXPECT_STREQ(ERR_function_text(bio), "FILE_CTRL");
    EXPECT_STREQ(ERR_reason_text(bio), "system lib");
    EXPECT_EQ(ERR_take_error(), 0u);
    ERR_free_texts();

    // Open with an explicit name and mode pair.
    const char* pair[2] = {p.c_str(), "r"};
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_OPEN_FILE_MODE, BIO_CLOSE, pair), 0);
    // Passing false leaves the entry queued, so the queue is cleared before the open that should
    // succeed.
    ERR_fetch_error(false, nullptr, nullptr, &data, nullptr);
    EXPECT_EQ(std::string(data), "fopen('" + p + "','r')");
    ERR_clear_queue();
    put(p, "now here\n");
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_OPEN_FILE_MODE, BIO_CLOSE, pair), 1);
    char line[32];
    EXPECT_EQ(BIO_gets(b, line, sizeof line), 9);
    EXPECT_STREQ(line, "now here\n");
}

TEST_F(FileBio, ReadsGetsPutsAndPosition) {
    const std::string p = path("lines.txt");
    put(p, "alpha\nbeta\ngamma");
    ASSERT_EQ(BIO_ctrl(b, BIO_CTRL_OPEN_FILE, BIO_CLOSE | BIO_FP_READ, const_cast<char*>(p.c_str())), 1);
    char buf[32];
    struct Step {
        char op;  // g gets, r read, t tell, e eof, s seek
        int arg;
        int result;
        const char* text;
    };
    // The rows run in order on one position. The gets calls leave it at 6, 9 and 11, the read of
    // "gamma" at 16, and the seek to 6 plus four bytes at 10. At the end, gets returns 0 but still
    // writes an empty string.
    const Step steps[] = {
        {'g', 32, 6, "alpha\n"}, {'t', 0, 6, nullptr},  {'g', 4, 3, "bet"}, {'g', 32, 2, "a\n"},
        {'e', 0, 0, nullptr},    {'r', 32, 5, "gamma"}, {'g', 32, 0, ""},   {'r', 32, 0, nullptr},
        {'e', 0, 1, nullptr},    {'s', 6, 1, nullptr},  {'r', 4, 4, "beta"}, {'s', -1, -1, nullptr},
    };
    for (const Step& s : steps) {
        int r = 0;
        switch (s.op) {
        case 'g': r = BIO_gets(b, buf, s.arg); break;
        case 'r': r = BIO_read(b, buf, s.arg); break;
        case 't': r = BIO_ctrl(b, BIO_CTRL_FILE_TELL, 0, nullptr); break;
        // Reduced to 0 or 1, because the end-of-file answer is only known to be nonzero.
        case 'e': r = BIO_ctrl(b, BIO_CTRL_EOF, 0, nullptr) != 0; break;
        case 's': r = BIO_ctrl(b, BIO_CTRL_FILE_SEEK, s.arg, nullptr); break;
        }
        EXPECT_EQ(r, s.result) << s.op << " " << s.arg;
        if (s.text && s.op == 'g') {
            EXPECT_STREQ(buf, s.text);
        }
        if (s.text && s.op == 'r') {
            EXPECT_EQ(std::string(buf, static_cast<size_t>(r)), s.text);
        }
    }
    // Still 10, so the refused seek to -1 did not move the position.
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_INFO, 0, nullptr), 10);
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_RESET, 0, nullptr), 1);
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_FILE_TELL, 0, nullptr), 0);
    EXPECT_EQ(BIO_ctrl(b, 0, 0, nullptr), 0);    // below the command range
    EXPECT_EQ(BIO_ctrl(b, 137, 0, nullptr), 0);  // above it
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_DUP, 0, nullptr), 1);

    const std::string out = path("out.txt");
    ASSERT_EQ(BIO_ctrl(b, BIO_CTRL_OPEN_FILE, BIO_CLOSE | BIO_FP_WRITE, const_cast<char*>(out.c_str())), 1);
    EXPECT_EQ(BIO_puts(b, "one\n"), 4);
    EXPECT_EQ(BIO_write(b, "two", 3), 3);
    EXPECT_EQ(BIO_write(b, "", 0), 0);
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_FLUSH, 0, nullptr), 1);
    EXPECT_EQ(contents(out), "one\ntwo");
    // Counts bytes accepted over the object's life: 4 from puts, 3 from the write and none from
    // the empty write.
    EXPECT_EQ(b->num_write, 7u);
}

TEST_F(FileBio, StreamsHandedInAreClosedOnlyWhenOwned) {
    const std::string p = path("handed.txt");
    put(p, "data");
    FILE* fp = std::fopen(p.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_SET_FILE, BIO_NOCLOSE, fp), 1);
    FILE* got = nullptr;
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_GET_FILE, 0, &got), 1);
    EXPECT_EQ(got, fp);
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_GET_CLOSE, 0, nullptr), BIO_NOCLOSE);
    BIO_release(b);  // not owned: still open
    char c;
    // This read proves the stream is open and moves it to offset 1, which is why the owning object
    // below gets 3 of the 4 bytes.
    EXPECT_EQ(std::fread(&c, 1, 1, fp), 1u);
    // b was freed above, so it needs a new object both for the owned case and for TearDown, whose
    // release closes fp.
    b = BIO_new(BIO_file_method());
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_SET_FILE, BIO_CLOSE, fp), 1);  // owned: closed with the object
    char buf[8];
    EXPECT_EQ(BIO_read(b, buf, sizeof buf), 3);
}

// With no stream attached, the generic read check answers -2 and queues an error, while the stream
// commands answer -1.
TEST_F(FileBio, UninitialisedObjectRefusesData) {
    char buf[4];
    EXPECT_EQ(BIO_read(b, buf, 4), -2);
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_BIO, BIO_F_BIO_READ, BIO_R_UNINITIALIZED));
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_FILE_SEEK, 0, nullptr), -1);
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_FILE_TELL, 0, nullptr), -1);
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_FLUSH, 0, nullptr), -1);
}

}  // namespace
