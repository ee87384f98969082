// Byte buffers, the memory kind, and what every I/O object shares (life, chains, errors, callback).
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using runtime_test::AllocationFaults;
using runtime_test::RuntimeTest;

// A new allocation is the requested length plus 16: 10 gives 26 and 27 gives 43. Lengths up to max
// reuse the block, so 27 is the first that needs another one, and the old content must move along
// with it.
TEST(BufMem, GrowAllocatesWithSlackAndZeroesOnlyWithinTheAllocation) {
    BUF_MEM* buf = BUF_MEM_new();
    ASSERT_NE(buf, nullptr);
    EXPECT_EQ(BUF_MEM_grow(buf, 10), 10);
    EXPECT_EQ(buf->max, 26);
    // Fills the bytes with a visible value, so that the zeroing of bytes 4 to 7 on regrowth can be
    // seen.
    std::memset(buf->data, 'x', 10);
    EXPECT_EQ(BUF_MEM_grow(buf, 4), 4);  // shrinking only sets the length
    EXPECT_EQ(buf->max, 26);
    EXPECT_EQ(BUF_MEM_grow(buf, 8), 8);  // within the allocation: the added bytes are zeroed
    EXPECT_EQ(std::string(buf->data, 8), std::string("xxxx\0\0\0\0", 8));
    EXPECT_EQ(BUF_MEM_grow(buf, 27), 27);
    EXPECT_EQ(buf->max, 43);
    EXPECT_EQ(std::string(buf->data, 4), "xxxx");
    BUF_MEM_release(buf);
    BUF_MEM_release(nullptr);
}

TEST(BufMem, NegativeOversizedAndFailedGrowthChangeNothing) {
    // Plain tests have no fixture to empty the error queue, and the checks below take the oldest
    // entry.
    ERR_clear_queue();
    BUF_MEM* buf = BUF_MEM_new();
    BUF_MEM_grow(buf, 5);
    // INT32_MAX - 15 is the smallest length that overflows when the 16 bytes of slack are added.
    for (int length : {-1, INT32_MAX - 15, INT32_MAX}) {
        EXPECT_EQ(BUF_MEM_grow(buf, length), 0) << length;
        EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_BUF, BUF_F_BUF_MEM_GROW, ERR_R_MALLOC_FAILURE));
        EXPECT_EQ(buf->length, 5);
    }
    {
        AllocationFaults faults;
        // Fails allocations from the first one on. The buffer's max is 21, so growing to 100 has
        // to allocate and hits the fault.
        faults.fail_from(0);
        EXPECT_EQ(BUF_MEM_grow(buf, 100), 0);
        EXPECT_EQ(BUF_MEM_new(), nullptr);
    }
    // Errors come out oldest first, so the grow failure precedes the failure of BUF_MEM_new.
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_BUF, BUF_F_BUF_MEM_GROW, ERR_R_MALLOC_FAILURE));
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_BUF, BUF_F_BUF_MEM_NEW, ERR_R_MALLOC_FAILURE));
    EXPECT_EQ(buf->length, 5);
    EXPECT_EQ(buf->max, 21);
    BUF_MEM_release(buf);
}

// Gives each test an empty memory object that owns its buffer. TearDown releases b with
// BIO_release, which frees one object and not a chain, so tests unlink or free the others they add
// and replace b if they freed it.
class MemBio : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        b = BIO_new(BIO_memory_method());
        ASSERT_NE(b, nullptr);
    }
    void TearDown() override {
        BIO_release(b);
        RuntimeTest::TearDown();
    }
    // Stops at the first result of 0 or less, so it works whether an empty buffer reads as -1 or
    // as 0. Retry flags set by that last read stay on the object.
    std::string read_all() {
        std::string out;
        char chunk[7];
        int n;
        while ((n = BIO_read(b, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(n));
        return out;
    }
    BIO* b = nullptr;
};

TEST_F(MemBio, EmptyReadsAsTryAgainUntilTheEmptyReadValueIsZero) {
    char c;
    EXPECT_EQ(BIO_read(b, &c, 1), -1);
    EXPECT_TRUE(BIO_retry_read(b));
    EXPECT_TRUE(b->flags & BIO_FLAGS_SHOULD_RETRY);
    // The number passed becomes the result of reading an empty buffer. With 0 the read means end
    // of data and sets no retry flags.
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_SET_EMPTY_READ, 0, nullptr), 1);
    EXPECT_EQ(BIO_read(b, &c, 1), 0);
    EXPECT_FALSE(BIO_retry_read(b));
    EXPECT_EQ(b->flags, 0);
}

TEST_F(MemBio, WritesAppendAndReadsTakeFromTheFront) {
    struct Step {
        const char* write;  // null: read
        int read_len;
        int result;
        const char* got;
    };
    // The rows share one buffer: 6 + 5 bytes go in, 3 come out, 1 more goes in, and the last read
    // gets the remaining 9 although it asks for 100.
    const Step steps[] = {
        {"hello ", 0, 6, nullptr}, {"world", 0, 5, nullptr}, {nullptr, 3, 3, "hel"},
        {"!", 0, 1, nullptr},      {nullptr, 0, 0, ""},  // nothing asked of a buffer that holds bytes
        {nullptr, 100, 9, "lo world!"},
    };
    for (const Step& s : steps) {
        if (s.write) {
            EXPECT_EQ(BIO_write(b, s.write, static_cast<int>(std::strlen(s.write))), s.result);
        } else {
            char out[128];
            const int n = BIO_read(b, out, s.read_len);
            EXPECT_EQ(n, s.result);
            // A negative result converted to size_t would become a huge length, so the text is
            // compared only for 0 or more.
            if (n >= 0) {
                EXPECT_EQ(std::string(out, static_cast<size_t>(n)), s.got);
            }
        }
    }
    // Written: 6 + 5 + 1. Read: 3 + 0 + 9. Both are checked before the puts below adds to them.
    EXPECT_EQ(b->num_write, 12u);
    EXPECT_EQ(b->num_read, 12u);
    EXPECT_EQ(BIO_puts(b, "line\n"), 5);
    EXPECT_EQ(read_all(), "line\n");
}

TEST_F(MemBio, GetsReturnsLinesAndFlagsAnUnfinishedOne) {
    BIO_write(b, "ab\ncd", 5);
    char line[10];
    EXPECT_EQ(BIO_gets(b, line, sizeof line), 3);
    EXPECT_STREQ(line, "ab\n");
    EXPECT_FALSE(BIO_retry_read(b));
    // A last line without a newline is handed out, with the retry flag set because more of it may
    // still be written.
    EXPECT_EQ(BIO_gets(b, line, sizeof line), 2);
    EXPECT_STREQ(line, "cd");
    EXPECT_TRUE(BIO_retry_read(b));
    EXPECT_EQ(BIO_gets(b, line, sizeof line), 0);  // empty: 0

    struct Case {
        const char* content;
        int size;
        int result;
        const char* line;
        bool retry;
    };
    const Case cases[] = {
        {"abcdef\n", 4, 3, "abc", false},  // size - 1 bytes, no newline reached: more to come
        {"abc", 4, 3, "abc", true},        // everything, no newline
        {"\n\n", 10, 1, "\n", false},
        {"xyz\n", 1, 0, nullptr, false},   // room for the terminator only: nothing read, nothing written
        {"xyz\n", 0, 0, nullptr, false},
        {"xyz\n", -5, 0, nullptr, false},
    };
    for (const Case& c : cases) {
        // Drops what the previous row left behind; the first row, for example, leaves "def\n"
        // unread.
        BIO_ctrl(b, BIO_CTRL_RESET, 0, nullptr);
        BIO_puts(b, c.content);
        char out[16];
        // The filler shows whether gets wrote anything: a lone terminator would turn out[0] into
        // 0.
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(BIO_gets(b, out, c.size), c.result) << c.content << " " << c.size;
        if (c.line) {
            EXPECT_STREQ(out, c.line);
        } else {
            EXPECT_EQ(out[0], '#');
        }
        EXPECT_EQ(BIO_retry_read(b) != 0, c.retry) << c.content << " " << c.size;
    }
}

TEST_F(MemBio, Controls) {
    BIO_write(b, "12345", 5);
    char* data = nullptr;
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_INFO, 0, &data), 5);
    // The pointer leads to the buffer's bytes, and the length comes from the result, so the text
    // is built from a count and not from a terminator.
    EXPECT_EQ(std::string(data, 5), "12345");
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_PENDING, 0, nullptr), 5);
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_EOF, 0, nullptr), 0);
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_GET_CLOSE, 0, nullptr), 1);
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_FLUSH, 0, nullptr), 1);
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_DUP, 0, nullptr), 1);
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_WPENDING, 0, nullptr), 0);  // not a memory command
    BUF_MEM* own = nullptr;
    // This hands out the object's own buffer record. The block address is kept before the reset so
    // that the loop below looks at the same memory, up to max and not just up to length.
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_GET_BUF_MEM, 0, &own), 1);
    ASSERT_NE(own, nullptr);
    const char* block = own->data;
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_RESET, 0, nullptr), 1);  // wipes the whole allocation
    for (int i = 0; i < own->max; ++i) EXPECT_EQ(block[i], 0) << i;
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_PENDING, 0, nullptr), 0);
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_EOF, 0, nullptr), 1);

    // A buffer handed in without ownership survives the object.
    BUF_MEM* mine = BUF_MEM_new();
    // Growing first sets the length to 3 and makes room; the copy below only fills the bytes.
    BUF_MEM_grow(mine, 3);
    std::memcpy(mine->data, "abc", 3);
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_SET_BUF_MEM, BIO_NOCLOSE, mine), 1);
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_GET_CLOSE, 0, nullptr), BIO_NOCLOSE);
    EXPECT_EQ(read_all(), "abc");
    BIO_release(b);
    b = BIO_new(BIO_memory_method());
    // Reading through the object consumed the bytes of this very record, so its length is 0, and
    // the record can still be used after the object is gone. The test owns it and must release it.
    EXPECT_EQ(mine->length, 0);
    BUF_MEM_release(mine);
}

TEST_F(MemBio, BadArgumentsNeverReachACopy) {
    EXPECT_EQ(BIO_write(b, nullptr, 5), -1);
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_BIO, BIO_F_MEM_WRITE, BIO_R_NULL_PARAMETER));
    BIO_write(b, "abc", 3);
    char out[4];
    // Negative lengths count as nothing to do: the result is 0, no error is queued and the three
    // bytes stay. Null data with a positive length is an error.
    EXPECT_EQ(BIO_write(b, "x", -1), 0);
    EXPECT_EQ(BIO_read(b, out, -1), 0);
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_PENDING, 0, nullptr), 3);
    EXPECT_EQ(ERR_peek_oldest(), 0u);
}

TEST_F(MemBio, TheDataCallsRecordTheirFailures) {
    char buf[4];
    struct Case {
        BIO* object;
        int function;
        int reason;
    };
    BIO* socket_bio = BIO_new(BIO_socket_method());  // not initialised, and has no gets
    // A copy of the method table with the control entry removed. It must outlive the object made
    // from it, which is released before the test ends.
    BIO_METHOD no_ctrl = *BIO_memory_method();
    no_ctrl.ctrl = nullptr;
    BIO* bare = BIO_new(&no_ctrl);
    EXPECT_EQ(BIO_read(nullptr, buf, 4), -2);
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_BIO, BIO_F_BIO_READ, BIO_R_UNSUPPORTED_METHOD));
    // Writing to a null object returns 0 and queues nothing; the next error taken is the one from
    // the socket read. Reading from null does queue an error.
    EXPECT_EQ(BIO_write(nullptr, buf, 4), 0);
    EXPECT_EQ(BIO_read(socket_bio, buf, 4), -2);
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_BIO, BIO_F_BIO_READ, BIO_R_UNINITIALIZED));
    EXPECT_EQ(BIO_write(socket_bio, buf, 4), -2);
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_BIO, BIO_F_BIO_WRITE, BIO_R_UNINITIALIZED));
    // The missing gets entry is reported although the object is also uninitialised, so the method
    // check comes first.
    EXPECT_EQ(BIO_gets(socket_bio, buf, 4), -2);
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_BIO, BIO_F_BIO_GETS, BIO_R_UNSUPPORTED_METHOD));
    EXPECT_EQ(BIO_ctrl(bare, BIO_CTRL_PENDING, 0, nullptr), -2);
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_BIO, BIO_F_BIO_CTRL, BIO_R_UNSUPPORTED_METHOD));
    EXPECT_EQ(BIO_ctrl(nullptr, BIO_CTRL_PENDING, 0, nullptr), 0);
    EXPECT_EQ(ERR_peek_oldest(), 0u);

    LIB_load_error_texts();
    const uint32_t code = ERR_PACK(ERR_LIB_BIO, BIO_F_BIO_READ, BIO_R_UNINITIALIZED);
    EXPECT_STREQ(ERR_library_text(code), "BIO routines");
    EXPECT_STREQ(ERR_function_text(code), "BIO_read");
    EXPECT_STREQ(ERR_reason_text(code), "uninitalised");
    ERR_free_texts();
    BIO_release(socket_bio);
    BIO_release(bare);
}

TEST_F(MemBio, CallbackSeesEveryCallAndCanStopIt) {
    // The callback is a plain function pointer, so its lambda cannot capture and the log and the
    // veto must be static. They outlive the test, hence the clear below.
    static std::vector<std::pair<int, int32_t>> calls;
    static int32_t veto_op = 0;
    calls.clear();
    // Called before an operation with result 1, where returning 0 stops it, and again afterwards
    // with BIO_CB_RETURN set and the real result. The veto compares the whole op value, so it
    // matches only the call before. The last logged result is 1 because 3 bytes were written and 2
    // read.
    b->callback = [](BIO*, int op, const char*, int, int32_t, int32_t result) -> int32_t {
        calls.push_back({op, result});
        if (op == veto_op) return 0;
        return (op & BIO_CB_RETURN) ? result : 1;
    };
    char out[8];
    BIO_write(b, "abc", 3);
    BIO_read(b, out, 2);
    BIO_ctrl(b, BIO_CTRL_PENDING, 0, nullptr);
    EXPECT_EQ(calls, (std::vector<std::pair<int, int32_t>>{
                         {BIO_CB_WRITE, 1}, {BIO_CB_WRITE | BIO_CB_RETURN, 3},
                         {BIO_CB_READ, 1}, {BIO_CB_READ | BIO_CB_RETURN, 2},
                         {BIO_CB_CTRL, 1}, {BIO_CB_CTRL | BIO_CB_RETURN, 1}}));
    veto_op = BIO_CB_READ;
    EXPECT_EQ(BIO_read(b, out, 1), 0);
    EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_PENDING, 0, nullptr), 1);  // nothing was taken
    veto_op = BIO_CB_FREE;
    EXPECT_EQ(BIO_release(b), 0);  // the free is vetoed: the object stays
    veto_op = 0;
    // The vetoed release had already dropped the count. It is put back, and the callback removed,
    // so that the release in TearDown really frees the object.
    b->references = 1;
    b->callback = nullptr;
}

TEST_F(MemBio, ChainsAppendUnlinkAndFreeStopsAtASharedObject) {
    BIO* second = BIO_new(BIO_memory_method());
    BIO* third = BIO_new(BIO_memory_method());
    EXPECT_EQ(BIO_append(nullptr, second), second);
    EXPECT_EQ(BIO_append(b, second), b);
    // Appending to b puts the object at the end of the whole chain, so third lands behind second.
    EXPECT_EQ(BIO_append(b, third), b);
    EXPECT_EQ(b->next_bio, second);
    EXPECT_EQ(second->next_bio, third);
    EXPECT_EQ(third->prev_bio, second);

    EXPECT_EQ(BIO_unlink(second), third);  // the neighbours join up
    EXPECT_EQ(b->next_bio, third);
    EXPECT_EQ(third->prev_bio, b);
    EXPECT_EQ(second->next_bio, nullptr);
    EXPECT_EQ(second->prev_bio, nullptr);
    BIO_append(b, second);  // b -> third -> second

    LOCK_add(&third->references, 1, LOCK_BIO);  // third is also held elsewhere
    // Third goes from two references to one. Because it survives, second behind it must not be
    // touched either, and both are still linked afterwards.
    BIO_free_chain(b);  // frees b, drops one reference of third, and stops
    b = nullptr;
    EXPECT_EQ(third->references, 1);
    EXPECT_EQ(second->references, 1);
    EXPECT_EQ(third->next_bio, second);
    BIO_free_chain(third);  // the leak checker sees anything left
    b = BIO_new(BIO_memory_method());
}

TEST_F(MemBio, AFailedLockNeverFreesAnObject) {
    // Only the write unlock reports failure. The count has already gone from 2 to 1 by then, but
    // release returns 0 and leaves the object alive.
    LOCK_set_lock_cb([](int mode, int, const char*, int) { return mode == LOCK_WRITE_UNLOCK ? 0 : 1; });
    b->references = 2;
    EXPECT_EQ(BIO_release(b), 0);
    // The callback is removed first, so that the second release works with normal locking and can
    // free the object.
    LOCK_set_lock_cb(nullptr);
    EXPECT_EQ(b->references, 1);
    EXPECT_EQ(BIO_release(b), 1);  // now freed
    b = BIO_new(BIO_memory_method());
}

TEST_F(MemBio, RetryFlagHelpers) {
    EXPECT_EQ(BIO_retry_read(nullptr), -1);
    EXPECT_EQ(BIO_retry_write_flag(nullptr), -1);
    EXPECT_EQ(BIO_retry_special(nullptr), -1);
    BIO_set_write_retry(b);
    // The bits add up: write is 2 and should-retry is 8, giving 0xa, and the read bit 1 then makes
    // 0xb.
    EXPECT_EQ(b->flags, 0xa);
    BIO_set_read_retry(b);
    EXPECT_EQ(b->flags, 0xb);
    BIO_clear_retry_flags(b);
    EXPECT_EQ(b->flags, 0);
    BIO* next = BIO_new(BIO_memory_method());
    BIO_append(b, next);
    // 0x100 lies outside the retry bits and must not be inherited: b ends with 4 + 8 = 0xc, and
    // the reason is copied too.
    next->flags = BIO_FLAGS_IO_SPECIAL | BIO_FLAGS_SHOULD_RETRY | 0x100;
    next->retry_reason = 3;
    BIO_inherit_retry(b);
    EXPECT_EQ(b->flags, 0xc);
    EXPECT_EQ(BIO_retry_special(b), 4);
    EXPECT_EQ(BIO_get_retry_reason(b), 3);
    // Unlinked before next is freed, so that b does not go into TearDown with a pointer to a dead
    // object.
    BIO_unlink(b);
    BIO_release(next);
}

TEST_F(MemBio, AllocationFailureInNewGivesNull) {
    AllocationFaults faults;
    faults.fail_from(0);
    EXPECT_EQ(BIO_new(BIO_memory_method()), nullptr);
    faults.fail_from(1);  // the object, but not its buffer record
    EXPECT_EQ(BIO_new(BIO_memory_method()), nullptr);
    // Allocation works again before the queue is examined. The first failure was for the object
    // itself, the second for its buffer record, and they are taken in that order.
    faults.fail_none();
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_BIO, BIO_F_BIO_NEW, ERR_R_MALLOC_FAILURE));
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_BUF, BUF_F_BUF_MEM_NEW, ERR_R_MALLOC_FAILURE));
}

}  // namespace
