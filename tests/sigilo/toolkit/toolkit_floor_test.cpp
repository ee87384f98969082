// The toolkit's object head and release, memory routines, code translation, error reporting through
// a caller's context and the context accessors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cryptocore/core/cc_mem.h"
#include "sigilo/toolkit/toolkit.h"

namespace {

// The header is the first member, so a pointer to a Probe is also a pointer to its header, which
// is what the release works with. The counter lives outside the object because it is read after
// the object has been released.
struct Probe {
    ToolkitObjHeader head;
    int* cleanups;
};

// Follows the cleanups pointer stored in the object, so a test must set that pointer before the
// release that ends the object's life.
void probeCleanup(void* object) { ++*static_cast<Probe*>(object)->cleanups; }
const ToolkitObjDestructors probeDestructors = {probeCleanup};

TEST(ToolkitObject, AllocSetsCountAndTagAndReleaseRunsTheCleanupOnce) {
    int cleanups = 0;
    auto* p = static_cast<Probe*>(toolkitObjAlloc(sizeof(Probe), tkTagList));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->head.refCount, 1);
    EXPECT_EQ(p->head.allocTag, tkTagList);
    EXPECT_EQ(p->head.destructors, nullptr);
    // A new object has no destructor table, so it has to be attached before the release for the
    // cleanup to run.
    p->head.destructors = &probeDestructors;
    p->cleanups = &cleanups;
    EXPECT_EQ(toolkitObjRelease(&p), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(cleanups, 1);
}

TEST(ToolkitObject, ZeroCountObjectsAndNullHandlesRelease) {
    // Objects from the zero-filling constructors have a count of 0 and still reach the destructor.
    int cleanups = 0;
    auto* p = static_cast<Probe*>(toolkitAllocZeroed(sizeof(Probe)));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->head.refCount, 0);
    p->head.destructors = &probeDestructors;
    p->cleanups = &cleanups;
    EXPECT_EQ(toolkitObjRelease(&p), 0);
    EXPECT_EQ(cleanups, 1);

    Probe* none = nullptr;
    EXPECT_EQ(toolkitObjRelease(&none), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(toolkitObjRelease(static_cast<void**>(nullptr)), 0);

    // A count above 1 only drops.
    auto* q = static_cast<Probe*>(toolkitObjAlloc(sizeof(Probe), 0));
    // The counter is shared with the first object of this test, whose release already brought it
    // to 1. Here two handles name one object with a count of 2: releasing alias clears that handle
    // and leaves the count at 1, then releasing q runs the cleanup and moves the counter to 2.
    q->head.destructors = &probeDestructors;
    q->cleanups = &cleanups;
    q->head.refCount = 2;
    Probe* alias = q;
    EXPECT_EQ(toolkitObjRelease(&alias), 0);
    EXPECT_EQ(alias, nullptr);
    EXPECT_EQ(cleanups, 1);
    EXPECT_EQ(q->head.refCount, 1);
    EXPECT_EQ(toolkitObjRelease(&q), 0);
    EXPECT_EQ(cleanups, 2);
}

TEST(ToolkitMemory, CopyZeroAndWipeFree) {
    const uint8_t data[] = {1, 2, 3};
    auto* copy = static_cast<uint8_t*>(toolkitAllocCopy(data, 3));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(copy, copy + 3), std::vector<uint8_t>(data, data + 3));
    toolkitWipeFree(&copy, 3);
    EXPECT_EQ(copy, nullptr);
    toolkitWipeFree(&copy, 3);  // a null pointer does nothing

    auto* zero = static_cast<uint8_t*>(toolkitAllocZeroed(16));
    ASSERT_NE(zero, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(zero[i], 0);
    cc_mem_free(zero);

    // Makes the next allocation fail, so each allocator is armed separately and must return null.
    // The final call with 0 disarms the failure, which would otherwise carry over into later
    // tests.
    cc_mem_fail_nth(1);
    EXPECT_EQ(toolkitAllocZeroed(8), nullptr);
    cc_mem_fail_nth(1);
    EXPECT_EQ(toolkitObjAlloc(32, 1), nullptr);
    cc_mem_fail_nth(0);
}

TEST(ToolkitCodes, CryptoCodesMapIntoTheToolkitRange) {
    const struct {
        int in, out;
    } table[] = {
        {518, 1792}, {2051, 1792}, {519, 1794}, {520, 1795}, {2052, 1795}, {2053, 1795},
        {2054, 1795}, {2055, 1795}, {2056, 1795}, {2057, 1795}, {524, 1797}, {2049, 1797},
        {525, 1798}, {2048, 1798}, {536, 1802}, {2050, 1802}, {537, 1803},
        // Toolkit codes and unlisted codes pass unchanged.
        {0, 0}, {545, 545}, {1800, 1800}, {1792, 1792}, {2047, 2047}, {600, 600}, {512, 512},
    };
    // The input code is streamed so that a failure names the table row.
    for (const auto& row : table) EXPECT_EQ(mapCryptoError(row.in), row.out) << row.in;

    // Codes 1792 and 1794 survive, while 1797 is replaced by the second argument.
    EXPECT_EQ(keepMemoryError(1792, 1793), 1792);
    EXPECT_EQ(keepMemoryError(1794, 1793), 1794);
    EXPECT_EQ(keepMemoryError(1797, 1793), 1793);
    // Here 518 and 519 keep their mapped codes, but other codes give the fallback even when
    // mapCryptoError has a mapping for them: 2048 yields 1816 here, not 1798.
    EXPECT_EQ(mapCryptoErrorOr(518, 1816), 1792);
    EXPECT_EQ(mapCryptoErrorOr(519, 1816), 1794);
    EXPECT_EQ(mapCryptoErrorOr(545, 1816), 1816);
    EXPECT_EQ(mapCryptoErrorOr(2048, 1816), 1816);
}

// A context whose log handlers record what they are given.
struct Recorder {
    // Just the pointer is kept, so the text must outlive the log call. Null means that the
    // supplier offers no format.
    const char* format = nullptr;
    std::vector<int> codes;
    std::vector<std::string> messages;
};

void supplyFormat(ToolkitCtx*, void* user, int code, int, const char** format) {
    auto* r = static_cast<Recorder*>(user);
    // Recorded before the format is handed over, so codes shows that the supplier was asked even
    // when no message follows.
    r->codes.push_back(code);
    *format = r->format;
}

void record(ToolkitCtx*, void* user, const char* message) {
    static_cast<Recorder*>(user)->messages.push_back(message);
}

// Chains two handlers: h1 supplies the format and has a sink, h2 has a sink alone. The handlers
// and the context hold addresses of members of this same object, so a copy would still point into
// the source; build it in place. The tag is set because a context without the right one gets no
// report.
struct LoggingCtx {
    Recorder first, second;
    ToolkitLogHandler h2{nullptr, nullptr, record, &second};
    ToolkitLogHandler h1{&h2, supplyFormat, record, &first};
    ToolkitCtx ctx{};
    LoggingCtx() {
        ctx.tag = tkTagToolkitCtx;
        ctx.logHandlers = &h1;
    }
};

TEST(ToolkitLog, FormatExpansion) {
    const struct {
        const char* format;
        const char* expected;
    } table[] = {
        {"%f:%l %s0=%n1 100%%", "certobj:612 certDER=7 100%"},
        {"[%0|%s0|%n1]", "[certDER|certDER|7]"},
        {"no references", "no references"},
        {"%x%", "x"},                        // any other character stands for itself
        {"%n", "n"},                         // %n without a digit
        {"%s5 end", " end"},                 // an argument that was not passed gives nothing
        {"%n0", ""},                         // a text argument referred to as a number
        {"%1%1", "77"},
    };
    for (const auto& row : table) {
        // A new context per row starts with empty records, so exactly one message is expected.
        LoggingCtx c;
        c.first.format = row.format;
        EXPECT_EQ(toolkitLogError(&c.ctx, 1799, tkSeverityError, "certobj", 612, "certDER", 7),
                  1799);
        ASSERT_EQ(c.first.messages.size(), 1u) << row.format;
        EXPECT_EQ(c.first.messages[0], row.expected) << row.format;
        ASSERT_EQ(c.second.messages.size(), 1u);  // every handler with a sink gets the message
        EXPECT_EQ(c.second.messages[0], row.expected);
        EXPECT_EQ(c.first.codes, std::vector<int>{1799});
    }
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Formats that name the module, the line or an argument many times, with long texts: the message
// holds every copy (and nothing is written outside it, which the sanitizers check).
TEST(ToolkitLog, RepeatedReferencesAreAllWritten) {
    const std::string arg40(40, 'a');
    const std::string arg300(300, 'b');
    const std::string module200(200, 'm');
    // The sizes add up quickly: fifty copies of %0%s0 with a 300-character text make a message of
    // 30000 characters. The format %s00 expects the text followed by a 0, so a single digit is
    // read as the argument number.
    const struct {
        std::string format;
        const char* module;
        uint32_t line;
        std::string text;
        std::string expected;
    } table[] = {
        {repeated("%f", 8), "certobj", 612, "certDER", repeated("certobj", 8)},
        {repeated("%s0" "0", 4), "certobj", 612, arg40, repeated(arg40 + "0", 4)},
        {repeated("%l", 30), "asn1pub", 4294967295u, "x", repeated("4294967295", 30)},
        {repeated("%0%s0", 50), "altname", 1, arg300, repeated(arg300, 100)},
        {repeated("%n1%1", 40), "altname", 1, "x", repeated("42949672954294967295", 40)},
        {repeated("[%f|%l|%0|%1]", 25), module200.c_str(), 123456, arg300,
         repeated("[" + module200 + "|123456|" + arg300 + "|4294967295]", 25)},
    };
    for (const auto& row : table) {
        LoggingCtx c;
        // The row is a reference into the table, so this pointer stays valid during the log call.
        c.first.format = row.format.c_str();
        EXPECT_EQ(toolkitLogError(&c.ctx, 1799, tkSeverityError, row.module, row.line,
                                  row.text.c_str(), 4294967295u),
                  1799);
        ASSERT_EQ(c.first.messages.size(), 1u) << row.format;
        EXPECT_EQ(c.first.messages[0], row.expected) << row.format;
        EXPECT_EQ(c.second.messages, c.first.messages);
    }
}

TEST(ToolkitLog, NumbersAreUnsignedDecimal) {
    LoggingCtx c;
    c.first.format = "%n0 %n1 %l";
    // The argument -1 is printed as its 32-bit unsigned value, 4294967295.
    toolkitLogError(&c.ctx, 1792, tkSeverityError, "asn1pub", 4294967295u, -1, 0u);
    ASSERT_EQ(c.first.messages.size(), 1u);
    EXPECT_EQ(c.first.messages[0], "4294967295 0 4294967295");
    c.first.format = "%n0";
    toolkitLogError(&c.ctx, 1792, tkSeverityError, "asn1pub", 1, tkTagList);
    EXPECT_EQ(c.first.messages.back(), "2003");
}

TEST(ToolkitLog, NothingIsReportedWithoutAContextOrAFormat) {
    // The return value does not depend on a report being made: with error severity the code comes
    // back even without a context, while severity 1 gives 0 for the same code.
    EXPECT_EQ(toolkitLogError(nullptr, 1799, tkSeverityError, "certobj", 1, "certDER"), 1799);
    EXPECT_EQ(toolkitLogError(nullptr, 1799, 1, "certobj", 1), 0);  // other severities give 0
    EXPECT_EQ(toolkitLogError(nullptr, 0, tkSeverityError, "certobj", 1), 0);

    LoggingCtx c;
    c.first.format = nullptr;  // the supplier leaves no format
    EXPECT_EQ(toolkitLogError(&c.ctx, 1810, tkSeverityError, "asn1pub", 9), 1810);
    EXPECT_TRUE(c.first.messages.empty());
    // The supplier was asked once, and the sinks were skipped because it gave no format.
    EXPECT_EQ(c.first.codes, std::vector<int>{1810});

    LoggingCtx wrongTag;
    wrongTag.first.format = "x";
    // With a different tag the handlers are not consulted at all, yet the code is still returned.
    wrongTag.ctx.tag = tkTagServiceCtx;
    EXPECT_EQ(toolkitLogError(&wrongTag.ctx, 1810, tkSeverityError, "asn1pub", 9), 1810);
    EXPECT_TRUE(wrongTag.first.codes.empty());

    LoggingCtx code0;
    code0.first.format = "x";
    EXPECT_EQ(toolkitLogError(&code0.ctx, 0, tkSeverityError, "asn1pub", 9), 0);
    EXPECT_TRUE(code0.first.codes.empty());
}

TEST(ToolkitLog, AllocationFailureAbandonsTheReportSilently) {
    // Fails a later allocation on each pass. While the failure strikes, the report is dropped but
    // the code is still returned. Once fewer than n allocations were made, the failure never
    // struck, so the message must have arrived and the loop ends. If a report needed two
    // allocations, passes 1 and 2 would record nothing and pass 3 would see made equal to 2.
    for (uint32_t n = 1; n <= 4; ++n) {
        LoggingCtx c;
        c.first.format = "%f %l %n0 %s1";
        cc_mem_fail_nth(n);
        EXPECT_EQ(toolkitLogError(&c.ctx, 1792, tkSeverityError, "certreq", 5, 3, "t"), 1792);
        // Read before disarming, so that the count belongs to the call just made.
        const uint32_t made = cc_mem_allocations_since_armed();
        cc_mem_fail_nth(0);
        if (made < n) {
            EXPECT_EQ(c.first.messages.size(), 1u);
            break;
        }
        EXPECT_TRUE(c.first.messages.empty()) << n;
    }
}

// ---- contexts

struct HookCalls {
    // The counters tell which callback ran, and result is the code createRandom returns. The made
    // pointer is an arbitrary address that is compared and never dereferenced.
    int first = 0, second = 0;
    int result = 0;
    cc_algorithm* made = reinterpret_cast<cc_algorithm*>(0x1000);
};

int createRandom(void* user, void* slot) {
    auto* h = static_cast<HookCalls*>(user);
    ++h->first;
    // A failing creation is counted but leaves the slot untouched.
    if (h->result) return h->result;
    *static_cast<cc_algorithm**>(slot) = h->made;
    return 0;
}

int refreshRandom(void* user, void*) {
    ++static_cast<HookCalls*>(user)->second;
    return 0;
}

TEST(ToolkitContext, ServicesAndChooser) {
    ToolkitCtx ctx{};
    EXPECT_EQ(ctxGetServices(&ctx), nullptr);
    EXPECT_EQ(ctxGetServices(nullptr), nullptr);
    cc_chooser chooser = nullptr;
    // The untagged context is refused just like a null one, so this is not yet the missing-service
    // error that appears once the tag is set.
    EXPECT_EQ(ctxGetChooser(&ctx, &chooser), tkErrNullArgument);
    ctx.tag = tkTagToolkitCtx;
    EXPECT_EQ(ctxGetChooser(&ctx, nullptr), tkErrNullArgument);
    EXPECT_EQ(ctxGetChooser(&ctx, &chooser), tkErrNoService);
    // The list holds no methods; the test needs its address alone, to see the same pointer come
    // back.
    static const cc_method* const list[] = {nullptr};
    ctx.services.chooser = list;
    EXPECT_EQ(ctxGetChooser(&ctx, &chooser), 0);
    EXPECT_EQ(chooser, list);

    HookCalls calls;
    ToolkitHook refresh{nullptr, refreshRandom, nullptr, &calls};
    // The hook is optional, as the chooser was fetched above without one. Once set, it runs when
    // the services are fetched.
    ctx.serviceRefresh = &refresh;
    EXPECT_EQ(ctxGetServices(&ctx), &ctx.services);
    EXPECT_EQ(calls.first, 0);
    EXPECT_EQ(calls.second, 1);  // the refresh hook's first callback is refreshRandom here
}

TEST(ToolkitContext, RandomObjectIsCreatedOnceThenRefreshed) {
    ToolkitCtx ctx{};
    cc_algorithm* random = nullptr;
    EXPECT_EQ(ctxGetRandomObj(nullptr, &random), tkErrNullArgument);
    EXPECT_EQ(ctxGetRandomObj(&ctx, &random), tkErrNullArgument);
    ctx.tag = tkTagToolkitCtx;

    // Lends its handler chain to ctx; the context inside logs is not used here.
    LoggingCtx logs;
    logs.first.format = "%f %s0";
    ctx.logHandlers = &logs.h1;
    EXPECT_EQ(ctxGetRandomObj(&ctx, nullptr), tkErrNullArgument);
    EXPECT_EQ(logs.first.messages, std::vector<std::string>{"cryptoglue randomObj"});
    EXPECT_EQ(ctxGetRandomObj(&ctx, &random), tkErrNoService);
    EXPECT_EQ(logs.first.codes.back(), tkErrNoService);

    HookCalls calls;
    ToolkitHook hook{nullptr, createRandom, refreshRandom, &calls};
    ctx.randomHook = &hook;
    // The failed creation stores no object, so the next call creates again and succeeds, and the
    // one after that finds the stored object and refreshes it. That makes two calls of the first
    // callback and one of the second.
    calls.result = 1234;
    EXPECT_EQ(ctxGetRandomObj(&ctx, &random), 1234);  // the create callback's code unchanged
    calls.result = 0;
    EXPECT_EQ(ctxGetRandomObj(&ctx, &random), 0);
    EXPECT_EQ(random, calls.made);
    EXPECT_EQ(ctxGetRandomObj(&ctx, &random), 0);
    EXPECT_EQ(random, calls.made);
    EXPECT_EQ(calls.first, 2);
    EXPECT_EQ(calls.second, 1);
    EXPECT_EQ(ctx.services.randomObj, calls.made);
}

}  // namespace
