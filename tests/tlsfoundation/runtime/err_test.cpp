/*
 * Exercises the error queue and the lookup of texts for its codes. A code goes in through
 * ERR_add_error, is packed into 32 bits from library, function and reason, and comes out oldest
 * first through ERR_take_error or ERR_fetch_error; ERR_add_error_text joins pieces of text onto
 * the entry just added. Each thread has a queue of its own that lasts until ERR_drop_thread_state.
 * The text tables have a separate life: they must be loaded before a lookup can succeed and are
 * emptied by ERR_free_texts, which is why they get their own fixture.
 */
#include <string>
#include <thread>

#include "test_support.h"

namespace {

using runtime_test::AllocationFaults;
using runtime_test::RuntimeTest;

using ErrQueue = RuntimeTest;

// Seventeen entries go in, so 1 and 2 are pushed out and 3 to 17 remain, which is fifteen. Taking
// from an empty queue gives 0, so 0 cannot stand for an error.
TEST_F(ErrQueue, HoldsFifteenAndDropsTheOldest) {
    for (int i = 1; i <= 17; ++i) ERR_add_error(ERR_LIB_BIO, 100, i, "f.c", i);
    for (int i = 3; i <= 17; ++i) EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_BIO, 100, i)) << i;
    EXPECT_EQ(ERR_take_error(), 0u);
}

// The library takes the top 8 bits, the function the next 12 and the reason the lowest 12. For
// example, library 0x14, function 100 (0x064) and reason 2050 (0x802) pack to 0x14064802.
// Oversized values lose their high bits and do not spill into the neighbouring field: library
// 0x1ff becomes 0xff.
TEST_F(ErrQueue, FieldsAreMaskedToTheirWidths) {
    struct Case {
        int lib, func, reason;
        uint32_t packed;
    };
    const Case cases[] = {
        {0x1ff, 1, 1, 0xff001001u},
        {1, 0x1fff, 2, 0x01fff002u},
        {1, 2, 0x1abc, 0x01002abcu},
        {ERR_LIB_SSL, 100, 2050, 0x14064802u},
        {-1, -1, -1, 0xffffffffu},
    };
    for (const Case& c : cases) {
        ERR_add_error(c.lib, c.func, c.reason);
        const uint32_t code = ERR_take_error();
        EXPECT_EQ(code, c.packed);
        EXPECT_EQ(ERR_GET_LIB(code), c.lib & 0xff);
        EXPECT_EQ(ERR_GET_FUNC(code), c.func & 0xfff);
        EXPECT_EQ(ERR_GET_REASON(code), c.reason & 0xfff);
    }
}

// Both slash and backslash count as separators, and what follows the last one is recorded. A path
// that ends in a separator therefore gives an empty name, which is not the same as the "NA" of a
// null file.
TEST_F(ErrQueue, RecordsTheSourceFileBaseNameAndLine) {
    struct Case {
        const char* file;
        const char* recorded;
        int line;
    };
    const Case cases[] = {
        {"C:\\build\\ssl\\s3_clnt.c", "s3_clnt.c", 12},
        {"ssl\\", "", 13},  // a path that ends in a separator
        {"plain.c", "plain.c", 14},
        {"/work/common/bio/bio_file.cpp", "bio_file.cpp", 15},
        {nullptr, "NA", 0},  // no file: "NA" and line 0
    };
    for (const Case& c : cases) {
        ERR_add_error(ERR_LIB_EVP, 1, 2, c.file, 99);
        const char* file = nullptr;
        int line = -1;
        // Passing true takes the entry out. If it stayed, it would still be the oldest on the next
        // round and that case would read the wrong name.
        EXPECT_NE(ERR_fetch_error(true, &file, &line, nullptr, nullptr), 0u);
        EXPECT_STREQ(file, c.recorded);
        EXPECT_EQ(line, c.file ? 99 : 0);
    }
    ERR_add_error(ERR_LIB_EVP, 1, 2);  // the default is the caller's own place
    const char* file = nullptr;
    int line = 0;
    ERR_fetch_error(true, &file, &line, nullptr, nullptr);
    // The name comes from this source file, so renaming the file means changing this string as
    // well.
    EXPECT_STREQ(file, "err_test.cpp");
    EXPECT_GT(line, 0);
}

// Peeking twice gives the same code because a peek takes nothing out. The entry from library 2
// comes first since it was added first.
TEST_F(ErrQueue, PeekFetchAndClear) {
    EXPECT_EQ(ERR_peek_oldest(), 0u);
    ERR_add_error(2, 1, 2);
    ERR_add_error(3, 1, 2);
    EXPECT_EQ(ERR_peek_oldest(), ERR_PACK(2, 1, 2));
    EXPECT_EQ(ERR_peek_oldest(), ERR_PACK(2, 1, 2));
    const char* data = nullptr;
    // The odd start value makes sure that the 0 checked below was really written by the call.
    int flags = -1;
    EXPECT_EQ(ERR_fetch_error(false, nullptr, nullptr, &data, &flags), ERR_PACK(2, 1, 2));
    EXPECT_STREQ(data, "");  // no text: empty, flags 0
    EXPECT_EQ(flags, 0);
    ERR_clear_queue();
    EXPECT_EQ(ERR_peek_oldest(), 0u);
    EXPECT_EQ(ERR_take_error(), 0u);
}

TEST_F(ErrQueue, AttachedTextJoinsAndOutgrowsItsFirstBuffer) {
    const std::string long_name(100, 'n');
    ERR_add_error(ERR_LIB_SYS, SYS_F_FOPEN, 2);
    // The null piece is skipped and does not end the list. The joined text has 7 + 100 + 3 + 2 + 2
    // = 114 characters.
    ERR_add_error_text({"fopen('", long_name.c_str(), nullptr, "','", "rb", "')"});
    const char* data = nullptr;
    int flags = 0;
    ERR_fetch_error(true, nullptr, nullptr, &data, &flags);
    // The entry has already been taken out, yet its text can still be read: the slot keeps it
    // until it is reused. Copy the text before adding more errors.
    EXPECT_EQ(std::string(data), "fopen('" + long_name + "','rb')");
    EXPECT_EQ(flags, ERR_TXT_MALLOCED | ERR_TXT_STRING);

    // A reused slot drops the text it held (the leak checker sees any that is not freed).
    for (int i = 0; i < 40; ++i) {
        // Forty adds go round a queue of fifteen more than twice, so slots that already own a text
        // are written again.
        ERR_add_error(ERR_LIB_SSL, 1, i);
        ERR_add_error_text({"SSL alert number ", "40"});
    }
    // The oldest entry left is the one with reason 25, as 25 to 39 are the last fifteen. The text
    // is the same for each of them.
    ERR_fetch_error(false, nullptr, nullptr, &data, nullptr);
    EXPECT_STREQ(data, "SSL alert number 40");
}

TEST_F(ErrQueue, EachThreadHasItsOwnRing) {
    ERR_add_error(ERR_LIB_BN, 1, 1);
    // Both start values are ones the checks reject, so the test fails if the thread does not run
    // its assignments.
    uint32_t seen_there = 1;
    uint32_t own_there = 0;
    std::thread([&] {
        seen_there = ERR_peek_oldest();
        ERR_add_error(ERR_LIB_RSA, 2, 2);
        own_there = ERR_take_error();
        // An argument of 0 means the calling thread. The thread has to drop its state before it
        // ends, because the main thread's drop would reach just its own.
        ERR_drop_thread_state(0);
    }).join();
    EXPECT_EQ(seen_there, 0u);
    EXPECT_EQ(own_there, ERR_PACK(ERR_LIB_RSA, 2, 2));
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_BN, 1, 1));
}

// The callback alone decides whose queue is used, so changing the number it returns plays two
// threads on one real thread.
TEST_F(ErrQueue, ThreadsAreToldApartByTheThreadIdCallback) {
    // Static, because a lambda that becomes a plain function pointer cannot capture a local
    // variable.
    static uint32_t current_id = 1;
    LOCK_set_thread_id_cb([]() -> uint32_t { return current_id; });
    ERR_add_error(ERR_LIB_BN, 1, 1);
    current_id = 2;
    EXPECT_EQ(ERR_peek_oldest(), 0u);  // another "thread"
    ERR_drop_thread_state(0);
    current_id = 1;
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_BN, 1, 1));
    // A non-zero argument names the state by thread id, here the id that the callback gives at
    // this point.
    ERR_drop_thread_state(1);
}

TEST_F(ErrQueue, DroppingTheStateFreesItsTexts) {
    ERR_add_error(ERR_LIB_SSL, 1, 1);
    ERR_add_error_text({"kept until the state goes"});
    // The entry is never taken out, so dropping the state has to free both the queue and the text
    // hanging on it.
    ERR_drop_thread_state(0);
    EXPECT_EQ(ERR_peek_oldest(), 0u);  // a fresh state
}

TEST_F(ErrQueue, OutOfMemoryFallsBackToTheSharedState) {
    // With its state gone, the thread must allocate a new one on the next add, and that is the
    // allocation made to fail.
    ERR_drop_thread_state(0);
    {
        AllocationFaults faults;
        faults.fail_from(0);
        ERR_add_error(ERR_LIB_BUF, 100, 33);
        // Losing the text must not lose the code, which is still delivered below with an empty
        // text.
        ERR_add_error_text({"no memory for this text"});  // nothing is attached
        const char* data = nullptr;
        EXPECT_EQ(ERR_fetch_error(true, nullptr, nullptr, &data, nullptr), ERR_PACK(ERR_LIB_BUF, 100, 33));
        EXPECT_STREQ(data, "");
        faults.fail_none();
    }
    ERR_add_error(ERR_LIB_BUF, 100, 34);  // memory is back: a state of its own again
    EXPECT_EQ(ERR_take_error(), ERR_PACK(ERR_LIB_BUF, 100, 34));
}

// Loads the texts before each test and frees them afterwards, so rows that one test installs do
// not reach the next.
class ErrTexts : public RuntimeTest {
protected:
    void SetUp() override { LIB_load_error_texts(); }
    void TearDown() override { ERR_free_texts(); }
};

TEST_F(ErrTexts, SharedTablesAndLibraryTables) {
    struct Case {
        uint32_t code;
        const char* library;
        const char* function;
        const char* reason;
    };
    const Case cases[] = {
        {ERR_PACK(ERR_LIB_SYS, SYS_F_FOPEN, 2), "system library", "fopen", nullptr},
        {ERR_PACK(ERR_LIB_SYS, SYS_F_WSASTARTUP, 0), "system library", "WSAstartup", nullptr},
        {ERR_PACK(ERR_LIB_BIO, 0, ERR_R_MALLOC_FAILURE), "BIO routines", nullptr, "Malloc failure"},
        {ERR_PACK(ERR_LIB_EVP, 0, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED), "digital envelope routines", nullptr,
         "called a fuction you should not call"},
        {ERR_PACK(ERR_LIB_SSL, 0, ERR_R_SYS_LIB), "SSL routines", nullptr, "system lib"},
        {ERR_PACK(ERR_LIB_CONF, 100, 104), "configuation file routines", "CONF_load", "variable has no value"},
        {ERR_PACK(ERR_LIB_PROXY, 102, 0), "Proxy routines", "PROXY_ENTRY_set_server", nullptr},
        {ERR_PACK(ERR_LIB_X509TC, 100, 0), "X509TC routines", "X509TC_DUMMY", nullptr},
        {ERR_PACK(ERR_LIB_HARDWARE, 0, 0), "Hardware support routines", nullptr, nullptr},
        {ERR_PACK(0, 0, ERR_R_PKEY_LIB), nullptr, nullptr, "WTLSCERT lib"},  // the later row of 2075 holds
        {ERR_PACK(77, 0, 0), nullptr, nullptr, nullptr},
    };
    // A null library or function name means the lookup must return null. A function is looked up
    // just when its number is not 0, and a null reason is not checked at all, because the system
    // library rows put a system error number there.
    for (const Case& c : cases) {
        const auto check = [&](const char* got, const char* want) {
            if (want) {
                EXPECT_STREQ(got, want) << std::hex << c.code;
            } else {
                EXPECT_EQ(got, nullptr) << std::hex << c.code;
            }
        };
        check(ERR_library_text(c.code), c.library);
        if (ERR_GET_FUNC(c.code)) check(ERR_function_text(c.code), c.function);
        if (ERR_GET_REASON(c.code) && c.reason) check(ERR_reason_text(c.code), c.reason);
    }
}

// The rows carry library 0 and ERR_install_texts supplies the real one, so they are found under
// 99. A function lookup ignores the reason, as the 7 here shows, and a reason lookup ignores the
// function. A row of zeros ends each table.
TEST_F(ErrTexts, InstallingReplacesEqualCodesAndSurvivesAFreeAndReload) {
    static ERR_STRING_DATA first[] = {{ERR_PACK(0, 120, 0), "FIRST_NAME"}, {0, nullptr}};
    static ERR_STRING_DATA second[] = {{ERR_PACK(0, 120, 0), "SECOND_NAME"}, {ERR_PACK(0, 0, 130), "odd reason"}, {0, nullptr}};
    ERR_install_texts(99, first);
    EXPECT_STREQ(ERR_function_text(ERR_PACK(99, 120, 7)), "FIRST_NAME");
    // Installing the same code again replaces the name and does not fail or keep the first one.
    ERR_install_texts(99, second);
    EXPECT_STREQ(ERR_function_text(ERR_PACK(99, 120, 7)), "SECOND_NAME");
    EXPECT_STREQ(ERR_reason_text(ERR_PACK(99, 120, 130)), "odd reason");

    // Loading has to work again after a free. A loader that ran once per process would leave the
    // last lookup null.
    ERR_free_texts();
    EXPECT_EQ(ERR_library_text(ERR_PACK(ERR_LIB_BIO, 0, 0)), nullptr);
    LIB_load_error_texts();
    EXPECT_STREQ(ERR_library_text(ERR_PACK(ERR_LIB_BIO, 0, 0)), "BIO routines");
}

}  // namespace
