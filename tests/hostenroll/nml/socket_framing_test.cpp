// The message layer over real sockets, a local socketpair and loopback TCP alike: the bytes of a
// frame, frames back to back, 8- and 9-digit prefixes, texts split into many small writes, a peer
// that closes in the middle of a frame, a peer that never answers, and sends that cannot finish.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "hostenroll/nml/message_layer.h"
#include "tests/hostenroll/eod/eod_test_util.h"
#include "tests/hostenroll/nml/socket_pair.h"

namespace {

using eodtest::describe;
using eodtest::make;
using eodtest::ObjectPtr;
using nmltest::PairKind;
using nmltest::SocketPair;
using Clock = std::chrono::steady_clock;

ObjectPtr admin_request() {
    auto o = make("TOLV_ADM_SRV");
    NmlAddLong(o.get(), "realm_handle", 17);
    NmlAddString(o.get(), "client_name_fld", "agent.example.com");
    NmlAddBytes(o.get(), "cli_authenticator_fld", "\x00\x11\x22\x33\x44\x55\x66\x77", 8);
    NmlAddInt(o.get(), "adm_req_type", 47);
    return o;
}

const std::string kAdminText =
    R"((TOLV_ADM_SRV:(realm_handle:17)(client_name_fld:"agent.example.com"))"
    R"((cli_authenticator_fld:|ABEiM0RVZnc=)(adm_req_type:47)))";

// An object with one byte value of the given size, of random bytes.
ObjectPtr big_object(size_t size, uint32_t seed) {
    std::string blob(size, '\0');
    std::mt19937 rng(seed);
    for (auto& c : blob) c = char(rng());
    auto big = make("Big");
    NmlAddBytes(big.get(), "blob", blob.data(), blob.size());
    return big;
}

std::string frame(const std::string& text) { return std::to_string(text.size()) + text; }

// Reads everything the peer sends until it closes.
std::string read_all(int socket) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::recv(socket, buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
    return out;
}

// Runs receive steps until one completes a frame, fails, or two seconds pass.
int step_until_done(int socket, NmlReceiveState& state, ObjectPtr& got) {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < deadline) {
        ExternalObject* o = nullptr;
        const int s = NmlReceiveStepSocket(socket, &o, &state);
        got.reset(o);
        if (s || o) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

class SocketFraming : public ::testing::TestWithParam<PairKind> {};

TEST_P(SocketFraming, SendWritesTheLengthThenTheTextAndReceiveReadsItBack) {
    auto request = admin_request();
    {
        SocketPair pair(GetParam());
        ASSERT_EQ(NmlSendSocket(pair.a(), request.get()), kNmlOk);
        pair.close_a();
        EXPECT_EQ(read_all(pair.b()), frame(kAdminText));
    }
    SocketPair pair(GetParam());
    ASSERT_EQ(NmlSendSocket(pair.a(), request.get()), kNmlOk);
    ExternalObject* got = nullptr;
    ASSERT_EQ(NmlReceiveSocket(pair.b(), &got, 5), kNmlOk);
    ObjectPtr owned(got);
    EXPECT_EQ(describe(*got), describe(*request));
}

TEST_P(SocketFraming, FramesBackToBackAreReadOneAtATime) {
    SocketPair pair(GetParam());
    pair.write_a(frame("(A:(i:1))") + frame("v1(B:(s:\"two\"))") + frame(kAdminText));
    const char* expected[] = {"A", "B", "TOLV_ADM_SRV"};
    for (const char* type : expected) {
        ExternalObject* got = nullptr;
        ASSERT_EQ(NmlReceiveSocket(pair.b(), &got, 5), kNmlOk) << type;
        ObjectPtr owned(got);
        EXPECT_EQ(got->type_name, type);
    }
}

TEST_P(SocketFraming, AnEightDigitPrefixIsReceived) {
    // A byte value of 7.5 MB makes a text of more than 10,000,000 bytes.
    auto big = big_object(7'500'000, 7);
    size_t framed = 0;
    EodGetTextLength(big.get(), &framed);
    ASSERT_EQ(framed, 8 + 10'000'014u);

    SocketPair pair(GetParam());
    int sent = -1;
    std::thread sender([&] { sent = NmlSendSocket(pair.a(), big.get()); });
    ExternalObject* got = nullptr;
    const int received = NmlReceiveSocket(pair.b(), &got, 60);
    sender.join();
    ObjectPtr owned(got);
    ASSERT_EQ(sent, kNmlOk);
    ASSERT_EQ(received, kNmlOk);
    ASSERT_EQ(got->fields.size(), 1u);
    EXPECT_TRUE(got->fields.front().value == big->fields.front().value);
}

struct PrefixCase {
    std::string bytes;
    int status;
};

TEST_P(SocketFraming, MalformedPrefixesAndTextsGiveTheirCodes) {
    const PrefixCase cases[] = {
        {"123456789(T:)", kNmlBadPrefix},  // a ninth digit
        {"(T:)", kNmlBadPrefix},           // no digits
        {"v1(T:)", kNmlBadPrefix},
        {"0(", kNmlBadPrefix},
        {"1(", kNmlBadPrefix},
        {"2(:", kNmlBadPrefix},
        {"12 (T:(i:1))", kNmlBadPrefix},
        {"-9(T:(i:1))", kNmlBadPrefix},
        {"x", kNmlBadPrefix},
        {"3(:)", kNmlOk},  // the shortest text
        {"00000009(T:(i:1))", kNmlOk},
        {"9(T:(i:x))", kNmlBadText},
        {"9(T:(i:1)(", kNmlBadText},  // the announced length cuts the text short
        {"4v2(:)", kNmlBadText},
    };
    for (const auto& c : cases) {
        SocketPair pair(GetParam());
        pair.write_a(c.bytes);
        ExternalObject* got = nullptr;
        EXPECT_EQ(NmlReceiveSocket(pair.b(), &got, 5), c.status) << c.bytes;
        ObjectPtr owned(got);
        EXPECT_EQ(got != nullptr, c.status == kNmlOk) << c.bytes;
    }
}

TEST_P(SocketFraming, AFrameArrivingInManySmallWritesIsAssembledStepByStep) {
    SocketPair pair(GetParam());
    const std::string bytes = frame(kAdminText);
    NmlReceiveState state;
    std::mt19937 rng(3);
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t n = std::min<size_t>(1 + rng() % 3, bytes.size() - done);
        const bool last = done + n == bytes.size();
        pair.write_a(bytes.substr(done, n));
        done += n;
        if (last) break;
        ExternalObject* o = nullptr;
        ASSERT_EQ(NmlReceiveStepSocket(pair.b(), &o, &state), kNmlOk) << done;
        ASSERT_EQ(o, nullptr) << "a frame completed early at " << done;
    }
    ObjectPtr got;
    ASSERT_EQ(step_until_done(pair.b(), state, got), kNmlOk);
    EXPECT_EQ(describe(*got), describe(*admin_request()));
    EXPECT_FALSE(state.in_text);  // the state is ready for the next frame
    EXPECT_TRUE(state.text.empty());
}

TEST_P(SocketFraming, ReceiveWaitsForAFrameThatTricklesIn) {
    SocketPair pair(GetParam());
    const std::string bytes = frame(kAdminText);
    std::thread peer([&] {
        for (size_t i = 0; i < bytes.size(); i += 7) {
            pair.write_a(bytes.substr(i, 7));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    ExternalObject* got = nullptr;
    const int s = NmlReceiveSocket(pair.b(), &got, -1);
    peer.join();
    ObjectPtr owned(got);
    ASSERT_EQ(s, kNmlOk);
    EXPECT_EQ(describe(*got), describe(*admin_request()));
}

TEST_P(SocketFraming, APeerClosingMidFrameGivesTheCodeOfWhereItStopped) {
    const PrefixCase cases[] = {
        {"", kNmlClosedInPrefix},  // between frames
        {"12", kNmlClosedInPrefix},
        {"12345678", kNmlClosedInPrefix},
        {"40(T:", kNmlSocketReadFailed},
        {"40(T:(i:1)", kNmlSocketReadFailed},
    };
    for (const auto& c : cases) {
        SocketPair pair(GetParam());
        pair.write_a(c.bytes);
        pair.close_a();
        ExternalObject* got = nullptr;
        EXPECT_EQ(NmlReceiveSocket(pair.b(), &got, 5), c.status) << c.bytes;
        EXPECT_EQ(got, nullptr);
    }
}

TEST_P(SocketFraming, APeerThatNeverAnswersTimesOut) {
    // Silence, a prefix that stops, and a text that stops: none may hold the receiver longer
    // than its time-out.
    for (const std::string& bytes : {std::string(), std::string("12"), std::string("40(T:(i:")}) {
        SocketPair pair(GetParam());
        pair.write_a(bytes);
        ExternalObject* got = nullptr;
        const auto start = Clock::now();
        EXPECT_EQ(NmlReceiveSocket(pair.b(), &got, 1), kNmlTimedOut) << bytes;
        const auto took = Clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(990)) << bytes;
        EXPECT_LT(took, std::chrono::seconds(3)) << bytes;
        EXPECT_EQ(got, nullptr);
    }
    // A time-out of 0 seconds gives up before waiting at all, even with a frame ready.
    SocketPair pair(GetParam());
    pair.write_a(frame(kAdminText));
    ExternalObject* got = nullptr;
    EXPECT_EQ(NmlReceiveSocket(pair.b(), &got, 0), kNmlTimedOut);
}

TEST_P(SocketFraming, SendingToAClosedPeerFailsWithoutASignal) {
    auto big = big_object(4'000'000, 5);
    SocketPair pair(GetParam());
    pair.close_b();
    EXPECT_EQ(NmlSendSocket(pair.a(), big.get()), kNmlSendFailed);  // and no SIGPIPE
}

TEST_P(SocketFraming, PartialSendsGoOnUntilTheWholeFrameIsSent) {
    auto big = big_object(1'500'000, 11);

    SocketPair pair(GetParam());
    // A non-blocking sender with a small buffer takes the frame in many partial sends.
    const int small = 4096;
    ::setsockopt(pair.a(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::fcntl(pair.a(), F_SETFL, ::fcntl(pair.a(), F_GETFL) | O_NONBLOCK);
    int sent = -1;
    std::thread sender([&] {
        sent = NmlSendSocket(pair.a(), big.get());
        pair.close_a();
    });
    std::string received;
    char buf[1000];
    for (ssize_t n; (n = ::recv(pair.b(), buf, sizeof buf, 0)) > 0;) {
        received.append(buf, size_t(n));
        if (received.size() % 100'000 < 1000) {  // now and then, a reader that lags
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    sender.join();
    ASSERT_EQ(sent, kNmlOk);
    size_t framed = 0;
    EodGetTextLength(big.get(), &framed);
    std::string expected(framed, '\0');
    EodSerialize(big.get(), reinterpret_cast<uint8_t*>(expected.data()), &framed);
    EXPECT_TRUE(received == expected);
}

TEST_P(SocketFraming, AFailedWaitIsReported) {
    int fd;
    {
        SocketPair pair(GetParam());
        fd = pair.b();
    }  // closed: the number no longer names a socket
    ExternalObject* got = nullptr;
    EXPECT_EQ(NmlReceiveSocket(fd, &got, 1), kNmlWaitFailed);
    NmlReceiveState state;
    EXPECT_EQ(NmlReceiveStepSocket(fd, &got, &state), kNmlWaitFailed);
}

INSTANTIATE_TEST_SUITE_P(Transports, SocketFraming,
                         ::testing::Values(PairKind::kSocketPair, PairKind::kLoopbackTcp),
                         [](const auto& info) { return nmltest::pair_name(info.param); });

}  // namespace
