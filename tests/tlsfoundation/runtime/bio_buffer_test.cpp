// The buffering filter in front of a memory object, and in front of a scripted object that accepts or
// returns only so much per call.
#include <deque>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using runtime_test::RuntimeTest;

// A scripted next object: each write takes at most the next scripted amount (0 or less: that result,
// with write retry), each read hands out at most the next scripted amount of its input.
struct Script {
    std::deque<int> write_limits;
    std::deque<int> read_limits;
    std::string written;
    std::string input;
    int writes = 0;
};

int script_write(BIO* b, const char* data, int len) {
    auto* s = static_cast<Script*>(b->ptr);
    s->writes++;
    BIO_clear_retry_flags(b);
    int limit = len;
    if (!s->write_limits.empty()) {
        limit = s->write_limits.front();
        s->write_limits.pop_front();
    }
    if (limit <= 0) {
        BIO_set_write_retry(b);
        return limit;
    }
    const int n = std::min(limit, len);
    s->written.append(data, static_cast<size_t>(n));
    return n;
}

int script_read(BIO* b, char* out, int len) {
    auto* s = static_cast<Script*>(b->ptr);
    BIO_clear_retry_flags(b);
    int limit = len;
    if (!s->read_limits.empty()) {
        limit = s->read_limits.front();
        s->read_limits.pop_front();
    }
    if (limit <= 0 || s->input.empty()) {
        if (limit < 0) BIO_set_read_retry(b);
        return limit < 0 ? limit : 0;
    }
    const int n = std::min({limit, len, static_cast<int>(s->input.size())});
    std::memcpy(out, s->input.data(), static_cast<size_t>(n));
    s->input.erase(0, static_cast<size_t>(n));
    return n;
}

int32_t script_ctrl(BIO*, int cmd, int32_t, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }
int script_create(BIO* b) {
    b->init = 1;
    return 1;
}

const BIO_METHOD kScriptMethod = {0x7f, "script", script_write, script_read, nullptr, nullptr, script_ctrl, script_create, nullptr};

class BufferBio : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        filter = BIO_new(BIO_buffer_method());
        ASSERT_NE(filter, nullptr);
    }
    void TearDown() override {
        BIO_free_chain(filter);
        RuntimeTest::TearDown();
    }
    BIO* over_memory() {
        BIO* mem = BIO_new(BIO_memory_method());
        BIO_append(filter, mem);
        return mem;
    }
    BIO* over_script(Script* s) {
        BIO* next = BIO_new(&kScriptMethod);
        next->ptr = s;
        BIO_append(filter, next);
        return next;
    }
    BIO* filter = nullptr;
};

TEST_F(BufferBio, SmallWritesWaitUntilOneNoLongerFits) {
    BIO* mem = over_memory();
    const std::string block(400, 'w');
    EXPECT_EQ(BIO_write(filter, block.data(), 400), 400);
    EXPECT_EQ(BIO_write(filter, block.data(), 400), 400);
    EXPECT_EQ(BIO_ctrl(mem, BIO_CTRL_PENDING, 0, nullptr), 0);
    EXPECT_EQ(BIO_ctrl(filter, BIO_CTRL_WPENDING, 0, nullptr), 800);
    EXPECT_EQ(BIO_write(filter, block.data(), 400), 400);
    EXPECT_EQ(BIO_ctrl(mem, BIO_CTRL_PENDING, 0, nullptr), 1024);
    EXPECT_EQ(BIO_ctrl(filter, BIO_CTRL_INFO, 0, nullptr), 176);
    EXPECT_EQ(BIO_ctrl(filter, BIO_CTRL_FLUSH, 0, nullptr), 1);
    EXPECT_EQ(BIO_ctrl(mem, BIO_CTRL_PENDING, 0, nullptr), 1200);
    EXPECT_EQ(BIO_ctrl(filter, BIO_CTRL_INFO, 0, nullptr), 0);
    // With nothing pending, the next object answers.
    EXPECT_EQ(BIO_ctrl(filter, BIO_CTRL_PENDING, 0, nullptr), 1200);
}

TEST_F(BufferBio, LargeWritesGoStraightThroughAfterThePendingRun) {
    Script s;
    over_script(&s);
    EXPECT_EQ(BIO_write(filter, "head", 4), 4);
    const std::string big(3000, 'b');
    EXPECT_EQ(BIO_write(filter, big.data(), 3000), 3000);
    // The free space is filled, the 1024 pending bytes go out, then 1980 straight, and none remain.
    EXPECT_EQ(s.written.size(), 1024u + 1980u);
    EXPECT_EQ(BIO_ctrl(filter, BIO_CTRL_INFO, 0, nullptr), 0);
    EXPECT_EQ(s.written, "head" + big);
}

TEST_F(BufferBio, PartialAndRefusedWritesOfTheNextObject) {
    Script s;
    over_script(&s);
    const std::string data(1500, 'p');
    EXPECT_EQ(BIO_write(filter, "head", 4), 4);
    s.write_limits = {300, -1};  // 300 of the pending run go out, then the next object would block
    EXPECT_EQ(BIO_write(filter, data.data(), 1500), 1020);  // what was taken in: the free space
    EXPECT_TRUE(BIO_retry_write_flag(filter));
    EXPECT_TRUE(filter->flags & BIO_FLAGS_SHOULD_RETRY);
    EXPECT_EQ(s.written, "head" + data.substr(0, 296));
    EXPECT_EQ(BIO_ctrl(filter, BIO_CTRL_INFO, 0, nullptr), 724);
    s.write_limits = {-1};  // no room and the run cannot move: nothing taken, the next object's result
    EXPECT_EQ(BIO_write(filter, data.data(), 10), -1);
    EXPECT_TRUE(BIO_retry_write_flag(filter));
    s.write_limits = {0};
    EXPECT_EQ(BIO_ctrl(filter, BIO_CTRL_FLUSH, 0, nullptr), 0);
    s.write_limits = {};
    EXPECT_EQ(BIO_ctrl(filter, BIO_CTRL_FLUSH, 0, nullptr), 1);
    EXPECT_FALSE(BIO_retry_write_flag(filter));
    EXPECT_EQ(s.written, "head" + data.substr(0, 1020));
    EXPECT_EQ(BIO_ctrl(filter, BIO_CTRL_INFO, 0, nullptr), 0);
    EXPECT_EQ(BIO_write(filter, data.data() + 1020, 480), 480);  // the rest fits the emptied buffer
    EXPECT_EQ(s.writes, 5);
}

TEST_F(BufferBio, ReadsComeInBlocksAndLargeOnesGoStraight) {
    Script s;
    s.input = std::string(5000, 'r');
    for (size_t i = 0; i < s.input.size(); ++i) s.input[i] = static_cast<char>('a' + i % 26);
    const std::string expect = s.input;
    over_script(&s);
    char out[5000];
    EXPECT_EQ(BIO_read(filter, out, 10), 10);  // one block of 1024 comes in
    EXPECT_EQ(s.input.size(), 5000u - 1024u);
    EXPECT_EQ(BIO_ctrl(filter, BIO_CTRL_PENDING, 0, nullptr), 1014);
    EXPECT_EQ(BIO_read(filter, out + 10, 3000), 3000);  // 1014 buffered, then 1986 straight through
    EXPECT_EQ(s.input.size(), 5000u - 3010u);
    s.read_limits = {500, -1};
    EXPECT_EQ(BIO_read(filter, out + 3010, 1990), 500);  // the next object then would block
    EXPECT_TRUE(BIO_retry_read(filter));
    s.read_limits = {};
    EXPECT_EQ(BIO_read(filter, out + 3510, 1490), 1490);
    EXPECT_EQ(std::string(out, 5000), expect);
    s.read_limits = {-1};
    EXPECT_EQ(BIO_read(filter, out, 10), -1);
    EXPECT_TRUE(BIO_retry_read(filter));
    EXPECT_EQ(BIO_read(filter, out, 10), 0);  // end of data
    EXPECT_FALSE(BIO_retry_read(filter));
}

TEST_F(BufferBio, GetsAndLineCount) {
    BIO* mem = over_memory();
    BIO_puts(mem, "first\nsecond\nthird");
    char line[32];
    EXPECT_EQ(BIO_gets(filter, line, sizeof line), 6);
    EXPECT_STREQ(line, "first\n");
    EXPECT_EQ(BIO_ctrl(filter, BIO_CTRL_BUFFERED_LINES, 0, nullptr), 1);
    EXPECT_EQ(BIO_gets(filter, line, 4), 3);  // size - 1 bytes
    EXPECT_STREQ(line, "sec");
    EXPECT_EQ(BIO_gets(filter, line, sizeof line), 4);
    EXPECT_STREQ(line, "ond\n");
    EXPECT_EQ(BIO_gets(filter, line, sizeof line), 5);  // the memory object then reads "try again"
    EXPECT_STREQ(line, "third");
    EXPECT_TRUE(BIO_retry_read(filter));
    EXPECT_EQ(BIO_gets(filter, line, sizeof line), -1);
    EXPECT_EQ(BIO_gets(filter, line, 0), 0);
}

TEST_F(BufferBio, BufferSizesPreloadResetAndDuplicate) {
    struct Case {
        int32_t size;
        int which;  // -1: both
        int input_size, output_size;
    };
    const Case cases[] = {
        {512, -1, 1024, 1024},   // 1024 or less keeps the buffers
        {1024, 0, 1024, 1024},
        {4096, 0, 4096, 1024},   // the input buffer only
        {2048, 1, 4096, 2048},   // the output buffer only
        {8192, 7, 4096, 2048},   // neither for another argument
        {3000, -1, 3000, 3000},
    };
    for (const Case& c : cases) {
        const int32_t r = c.which < 0 ? BIO_ctrl(filter, BIO_CTRL_SET_BUFFER_SIZE, c.size, nullptr)
                                      : BIO_ctrl_int_arg(filter, BIO_CTRL_SET_BUFFER_SIZE, c.size, c.which);
        EXPECT_EQ(r, 1);
        const int* sizes = static_cast<const int*>(filter->ptr);  // input size, output size lead the data
        EXPECT_EQ(sizes[0], c.input_size) << c.size << " " << c.which;
        EXPECT_EQ(sizes[1], c.output_size) << c.size << " " << c.which;
    }

    BIO* mem = over_memory();
    const std::string preload(5000, 'q');
    EXPECT_EQ(BIO_ctrl(filter, BIO_CTRL_PRELOAD, 5000, const_cast<char*>(preload.data())), 1);
    EXPECT_EQ(BIO_ctrl(filter, BIO_CTRL_PENDING, 0, nullptr), 5000);
    EXPECT_EQ(BIO_ctrl(filter, BIO_CTRL_PRELOAD, -1, const_cast<char*>(preload.data())), 0);
    EXPECT_EQ(BIO_ctrl(filter, BIO_CTRL_PRELOAD, 10, nullptr), 0);
    char out[5000];
    EXPECT_EQ(BIO_read(filter, out, 5000), 5000);
    EXPECT_EQ(std::string(out, 5000), preload);

    BIO* copy = BIO_new(BIO_buffer_method());
    EXPECT_EQ(BIO_ctrl(filter, BIO_CTRL_DUP, 0, copy), 1);
    const int* copy_sizes = static_cast<const int*>(copy->ptr);
    EXPECT_EQ(copy_sizes[0], 5000);
    EXPECT_EQ(copy_sizes[1], 3000);
    BIO_release(copy);

    BIO_write(filter, "abc", 3);
    BIO_puts(mem, "xyz");
    EXPECT_EQ(BIO_ctrl(filter, BIO_CTRL_RESET, 0, nullptr), 1);  // both buffers emptied, the reset passed on
    EXPECT_EQ(BIO_ctrl(filter, BIO_CTRL_INFO, 0, nullptr), 0);
    EXPECT_EQ(BIO_ctrl(mem, BIO_CTRL_PENDING, 0, nullptr), 0);
    EXPECT_EQ(BIO_ctrl(filter, BIO_CTRL_EOF, 0, nullptr), 1);  // other commands go to the next object
}

TEST_F(BufferBio, WithoutANextObjectNothingMoves) {
    char out[4];
    EXPECT_EQ(BIO_write(filter, "abc", 3), 0);
    EXPECT_EQ(BIO_read(filter, out, 3), 0);
    EXPECT_EQ(BIO_gets(filter, out, 3), 0);
    EXPECT_EQ(BIO_ctrl(filter, BIO_CTRL_FLUSH, 0, nullptr), 0);
    EXPECT_EQ(BIO_ctrl(filter, BIO_CTRL_EOF, 0, nullptr), 0);
    EXPECT_EQ(ERR_peek_oldest(), 0u);
}

}  // namespace
