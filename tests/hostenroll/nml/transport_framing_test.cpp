// The framing over a scripted transport that answers the way a TLS connection does: want-read
// answers in the prefix and the text, a clean close, failed reads and waits, reads capped at
// 32767 bytes, reads cut short by the receive time-out; and the choice of transport by kind.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "hostenroll/nml/message_layer.h"
#include "tests/hostenroll/eod/eod_test_util.h"

namespace {

using eodtest::describe;
using eodtest::make;
using eodtest::ObjectPtr;

using Clock = std::chrono::steady_clock;

// Plays a script of read results in order; reads are ready while the script holds something. Once
// the script is played out, a trickling transport stays ready and each read waits until the bound
// on reads (when one is set) and answers want-read, as a TLS read of a record that comes one byte
// at a time does.
class ScriptedTransport : public NmlTransport {
public:
    struct Bytes { std::string data; };
    using Event = std::variant<Bytes, Io, Wait>;  // Io: a read answer; Wait: a wait answer

    void push(std::string data) { script_.push_back(Bytes{std::move(data)}); }
    void push(Io answer) { script_.push_back(answer); }
    void push(Wait answer) { script_.push_back(answer); }

    bool send_all(const uint8_t* data, size_t size) override {
        if (fail_sends_) return false;
        sent_.append(reinterpret_cast<const char*>(data), size);
        return true;
    }
    Io receive_some(uint8_t* buffer, size_t max, size_t* got) override {
        largest_read_ = std::max(largest_read_, max);
        if (script_.empty()) {
            if (trickle_ && !bounds_.empty() && bounds_.back() != Clock::time_point::max())
                std::this_thread::sleep_until(bounds_.back());
            return Io::kWouldBlock;
        }
        Event& e = script_.front();
        if (auto* answer = std::get_if<Io>(&e)) {
            const Io io = *answer;
            script_.pop_front();
            return io;
        }
        auto& bytes = std::get<Bytes>(e).data;  // a wait answer is never at the front here
        *got = std::min(max, bytes.size());
        std::copy_n(bytes.data(), *got, buffer);
        bytes.erase(0, *got);
        if (bytes.empty()) script_.pop_front();
        return Io::kDone;
    }
    Wait wait_readable(int32_t) override {
        if (script_.empty()) return trickle_ ? Wait::kReady : Wait::kNothing;
        if (auto* answer = std::get_if<Wait>(&script_.front())) {
            const Wait w = *answer;
            script_.pop_front();
            return w;
        }
        return Wait::kReady;
    }
    int read_failure() const override { return kNmlTlsReadFailed; }
    size_t max_read() const override { return 32767; }
    void bound_reads(Clock::time_point deadline) override { bounds_.push_back(deadline); }

    std::string sent_;
    bool fail_sends_ = false;
    size_t largest_read_ = 0;
    bool trickle_ = false;
    std::vector<Clock::time_point> bounds_;  // every bound on reads, in order

private:
    std::deque<Event> script_;
};

using Io = NmlTransport::Io;
using Wait = NmlTransport::Wait;

int receive(ScriptedTransport& t, ObjectPtr& got, int32_t timeout = 2) {
    ExternalObject* o = nullptr;
    const int s = NmlReceive(kNmlKindTls, &t, -1, &o, timeout);
    got.reset(o);
    return s;
}

TEST(TransportFraming, WantReadInThePrefixIsRetriedAndTheDigitsKeepTheirOrder) {
    ScriptedTransport t;
    for (char c : std::string("11")) {
        t.push(Io::kWouldBlock);
        t.push(std::string(1, c));
    }
    t.push(Io::kWouldBlock);
    t.push(Io::kWouldBlock);
    t.push("(T:(s:\"x\"))");
    ObjectPtr got;
    ASSERT_EQ(receive(t, got), kNmlOk);
    EXPECT_EQ(describe(*got), "T\n0 2 s 7800\n");
}

TEST(TransportFraming, EightDigitsAreAcceptedAfterWantReadAnswers) {
    // The want-read answers do not use up the digits a prefix may have.
    ScriptedTransport t;
    for (int i = 0; i < 4; ++i) t.push(Io::kWouldBlock);
    t.push("0000000");
    t.push(Io::kWouldBlock);
    t.push("9(T:(i:1))");
    ObjectPtr got;
    ASSERT_EQ(receive(t, got), kNmlOk);
}

TEST(TransportFraming, AConnectionThatOnlyAnswersWantReadFailsTheRead) {
    ScriptedTransport t;
    t.push("1");
    for (int i = 0; i < 6; ++i) t.push(Io::kWouldBlock);
    t.push("2(T:(i:1))");
    ObjectPtr got;
    EXPECT_EQ(receive(t, got), kNmlTlsReadFailed);
}

TEST(TransportFraming, WantReadInTheTextWaitsForMore) {
    ScriptedTransport t;
    t.push("9(T:");
    t.push(Io::kWouldBlock);
    t.push(Io::kWouldBlock);
    t.push("(i:");
    t.push(Io::kWouldBlock);
    t.push("1))");
    ObjectPtr got;
    ASSERT_EQ(receive(t, got), kNmlOk);
}

TEST(TransportFraming, ReadEndingsGiveTheirCodes) {
    const struct {
        const char* before;
        Io answer;
        int status;
    } cases[] = {
        {"", Io::kClosed, kNmlClosedInPrefix},
        {"12", Io::kClosed, kNmlClosedInPrefix},
        {"12(T:", Io::kClosed, kNmlTlsReadFailed},  // a close inside the text is a failed read
        {"", Io::kFailed, kNmlTlsReadFailed},
        {"12(T:", Io::kFailed, kNmlTlsReadFailed},
    };
    for (const auto& c : cases) {
        ScriptedTransport t;
        if (*c.before) t.push(c.before);
        t.push(c.answer);
        ObjectPtr got;
        EXPECT_EQ(receive(t, got), c.status) << c.before;
        EXPECT_FALSE(got);
    }
}

TEST(TransportFraming, FailedAndInterruptedWaitsGiveTheirCodes) {
    for (auto [answer, status] : {std::pair{Wait::kFailed, kNmlWaitFailed},
                                  std::pair{Wait::kInterrupted, kNmlInterrupted}}) {
        ScriptedTransport t;
        t.push("12(T:");
        t.push(answer);
        ObjectPtr got;
        EXPECT_EQ(receive(t, got), status);
    }
}

// The time-out bounds the reads of the frame as a whole, and the bound is lifted on every return.
TEST(TransportFraming, TheTimeOutBoundsTheReadsOfTheWholeFrame) {
    const Clock::time_point before = Clock::now();
    ScriptedTransport t;
    t.push("10(T:(i:-1))");
    ObjectPtr got;
    ASSERT_EQ(receive(t, got, 5), kNmlOk);
    const Clock::time_point after = Clock::now();
    ASSERT_EQ(t.bounds_.size(), 2u);
    EXPECT_GE(t.bounds_[0], before + std::chrono::seconds(5));
    EXPECT_LE(t.bounds_[0], after + std::chrono::seconds(5));
    EXPECT_EQ(t.bounds_[1], Clock::time_point::max());

    for (int32_t timeout : {-1, 0}) {  // no time-out: no bound; time-out 0: lifted again at once
        ScriptedTransport u;
        u.push(Io::kFailed);
        EXPECT_EQ(receive(u, got, timeout), timeout < 0 ? kNmlTlsReadFailed : kNmlTimedOut);
        EXPECT_EQ(u.bounds_.back(), Clock::time_point::max());
    }
}

// A peer that trickles its record holds each read until the time-out; the read then answers
// want-read again and again, and the receive ends with the time-out rather than a failed read.
TEST(TransportFraming, AReadCutShortByTheTimeOutReportsTheTimeOut) {
    for (const char* before : {"1", "12(T:"}) {
        ScriptedTransport t;
        t.push(before);
        t.trickle_ = true;
        ObjectPtr got;
        EXPECT_EQ(receive(t, got, 1), kNmlTimedOut) << before;
        EXPECT_FALSE(got);
    }
}

TEST(TransportFraming, LongTextsAreReadInPiecesOfAtMost32767Bytes) {
    auto big = make("Big");
    const std::string blob(100'000, 'q');
    NmlAddBytes(big.get(), "blob", blob.data(), blob.size());
    ScriptedTransport sender;
    ASSERT_EQ(NmlSend(kNmlKindTls, &sender, -1, big.get()), kNmlOk);

    ScriptedTransport t;
    t.push(sender.sent_);
    ObjectPtr got;
    ASSERT_EQ(receive(t, got), kNmlOk);
    EXPECT_EQ(describe(*got), describe(*big));
    EXPECT_EQ(t.largest_read_, 32767u);
}

TEST(TransportFraming, AStepKeepsItsStateUntilTheFrameIsComplete) {
    ScriptedTransport t;
    NmlReceiveState state;
    ExternalObject* o = nullptr;
    const char* pieces[] = {"1", "1v1(T:", "(i:1", "))"};
    for (const char* piece : pieces) {
        ASSERT_EQ(NmlReceiveRaw(kNmlKindTls, &t, -1, &o, &state), kNmlOk);
        ASSERT_EQ(o, nullptr);
        t.push(piece);
    }
    ASSERT_EQ(NmlReceiveRaw(kNmlKindTls, &t, -1, &o, &state), kNmlOk);
    ObjectPtr owned(o);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(describe(*o), "T\n0 1 i 01000000\n");
}

TEST(TransportFraming, SendHandsTheWholeFrameToTheTransport) {
    auto o = make("T");
    NmlAddInt(o.get(), "i", -1);
    ScriptedTransport t;
    ASSERT_EQ(NmlSend(kNmlKindTls, &t, -1, o.get()), kNmlOk);
    EXPECT_EQ(t.sent_, "10(T:(i:-1))");
    t.fail_sends_ = true;
    EXPECT_EQ(NmlSend(kNmlKindTls, &t, -1, o.get()), kNmlSendFailed);
    EXPECT_EQ(NmlSend(kNmlKindTls, &t, -1, nullptr), kEodNoObject);  // the serializer's code
}

TEST(TransportFraming, UnknownKindsAndAMissingConnectionAreRefused) {
    auto o = make("T");
    ScriptedTransport t;
    ExternalObject* got = nullptr;
    NmlReceiveState state;
    for (int kind : {0, 3, -1}) {
        EXPECT_EQ(NmlSend(kind, &t, -1, o.get()), kNmlSendFailed) << kind;
        EXPECT_EQ(NmlReceive(kind, &t, -1, &got, 1), kNmlUnknownKind) << kind;
        EXPECT_EQ(NmlReceiveRaw(kind, &t, -1, &got, &state), kNmlUnknownKind) << kind;
    }
    EXPECT_EQ(NmlSend(kNmlKindTls, nullptr, -1, o.get()), kNmlSendFailed);
    EXPECT_EQ(NmlReceive(kNmlKindTls, nullptr, -1, &got, 1), kNmlUnknownKind);
}

TEST(MessageLayer, ErrorTextAndForwarders) {
    EXPECT_STREQ(NmlErrorText(17026), "Network Message Layer error number 17026");
    EXPECT_EQ(NmlFree(nullptr), kNmlOk);  // unlike EodFree
    ExternalObject* o = nullptr;
    ASSERT_EQ(NmlParse(&o, "(T:(i:300))", 11), kNmlOk);
    uint8_t u8 = 0;
    EXPECT_EQ(NmlGetUChar(o, "i", &u8), kEodOutOfRange);
    EXPECT_EQ(NmlFree(o), kNmlOk);
}

}  // namespace
