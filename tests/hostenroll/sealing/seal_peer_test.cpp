// The sealing format against an independent peer: SealPeer.java (beside this test) seals and opens
// frames with Bouncy Castle's RC5 and the Java runtime's SHA-1 and HMAC-SHA-1. Frames sealed here
// open there and the other way round, and RC5 agrees with Bouncy Castle's on random keys, round
// counts and data.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "hostenroll/sealing/message_seal.h"
#include "hostenroll/sealing/rc5.h"
#include "tests/hostenroll/support/hex.h"
#include "tests/hostenroll/support/run_program.h"

namespace {

using namespace hostenroll::sealing;
using testhex::from_hex;
using testhex::hex;

// Seals and opens frames here and in a Java process and compares the results as hex text. The
// set-up compiles the Java source into a temporary directory, which the tear-down removes. A test
// first collects its requests as lines, then ask() runs one process over all of them and returns
// the answers in request order, so tests match answers to cases by index. Both sides get the same
// key suffixes, sent before the first request.
class SealPeer : public ::testing::Test {
protected:
    // Runs before each test, so the peer is compiled for each one. A missing variable or jar fails
    // the test instead of skipping it.
    void SetUp() override {
        java_home_ = testrun::env("SEAL_JAVA_HOME");
        jar_ = testrun::env("SEAL_BCPROV_JAR");
        ASSERT_FALSE(java_home_.empty());
        ASSERT_TRUE(std::filesystem::exists(jar_)) << jar_;
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // is copied to classes_ only afterwards.
        char pattern[] = "/tmp/seal-peer.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        classes_ = pattern;
        const std::string source =
            testrun::env("PROJECT_SOURCE_DIR") + "/tests/hostenroll/sealing/java/SealPeer.java";
        ASSERT_EQ(testrun::run({java_home_ + "/bin/javac", "-cp", jar_, "-d", classes_, source}, "")
                      .exit_code,
                  0);
    }
    void TearDown() override {
        // With an error code, a failed removal does not throw out of the tear-down.
        std::error_code ec;
        std::filesystem::remove_all(classes_, ec);
    }

    // Sends the requests (after the suffixes) to one peer process; returns its answers to them.
    std::vector<std::string> ask(const std::vector<std::string>& requests) {
        // This line must come first; the peer acknowledges it with "ok", which is checked and
        // dropped below so that answer i belongs to request i.
        std::string input = "suffixes " + hex(SealCipherKeySuffix().data(), 8) + " " +
                            hex(SealMacKeySuffix().data(), 8) + "\n";
        for (const auto& r : requests) input += r + "\n";
        const testrun::Result peer = testrun::run(
            {java_home_ + "/bin/java", "-cp", classes_ + ":" + jar_, "SealPeer"}, input);
        EXPECT_EQ(peer.exit_code, 0);
        std::vector<std::string> lines = peer.lines();
        EXPECT_FALSE(lines.empty());
        EXPECT_EQ(lines.empty() ? "" : lines.front(), "ok");
        if (!lines.empty()) lines.erase(lines.begin());
        EXPECT_EQ(lines.size(), requests.size());
        // The checks above do not stop the function. If the peer ended early, the padding with
        // empty strings lets callers index every request and report mismatches instead of reading
        // past the end.
        lines.resize(requests.size());
        return lines;
    }

    std::string java_home_, jar_, classes_;
};

// Takes the generator by reference, so successive calls continue one sequence. Adding or
// reordering calls changes all later test data.
std::vector<uint8_t> random_bytes(std::mt19937& random, size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(random());
    return v;
}

TEST_F(SealPeer, Rc5AgreesWithBouncyCastle) {
    std::mt19937 random(2040);
    struct Case {
        int rounds;
        std::vector<uint8_t> key, iv, data;
    };
    std::vector<Case> cases;
    std::vector<std::string> requests;
    for (int i = 0; i < 300; ++i) {
        Case c;
        // Every tenth case draws from the full range of 0 to 255 rounds; the others stay at 0 to
        // 32.
        c.rounds = i % 10 == 0 ? int(random() % 256) : int(random() % 33);
        // Keys have at least one byte; the cases with i % 10 == 1 go up to 255 bytes, the others
        // up to 32.
        c.key = random_bytes(random, 1 + random() % (i % 10 == 1 ? 255 : 32));
        c.iv = random_bytes(random, 8);
        // One to eight whole blocks, 8 to 64 bytes, so this comparison covers plain CBC and no
        // partial last block.
        c.data = random_bytes(random, 8 * (1 + random() % 8));
        requests.push_back("rc5 " + std::to_string(c.rounds) + " " + hex(c.key) + " " + hex(c.iv) +
                           " " + hex(c.data));
        cases.push_back(std::move(c));
    }
    const auto answers = ask(requests);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        std::vector<uint32_t> s(rc5_schedule_words(c.rounds));
        ASSERT_TRUE(rc5_expand_key(c.key, s));
        std::vector<uint8_t> data = c.data;
        rc5_cbc_encipher(s, c.iv.data(), data);
        ASSERT_EQ(hex(data), answers[i]) << requests[i];
    }
}

TEST_F(SealPeer, FramesOpenOnBothSides) {
    std::mt19937 random(1124);
    const std::vector<uint8_t> key = random_bytes(random, 16);
    const std::vector<uint8_t> long_key = random_bytes(random, 23);  // only 16 bytes count
    SealContext *context = nullptr, *long_context = nullptr;
    std::vector<uint8_t> key_bytes = key, long_key_bytes = long_key;
    SealBuffer kb{key_bytes.data(), key_bytes.size(), key_bytes.data(), key_bytes.size()};
    SealBuffer lkb{long_key_bytes.data(), long_key_bytes.size(), long_key_bytes.data(),
                   long_key_bytes.size()};
    // The tag 0x3C is the 60 that the requests carry in decimal.
    ASSERT_EQ(SealCreate(0x3C, &kb, &context), SEAL_OK);
    ASSERT_EQ(SealCreate(0x3C, &lkb, &long_context), SEAL_OK);

    std::vector<std::vector<uint8_t>> messages, ivs;
    std::vector<std::string> requests;
    // Sealed here, opened there (and one with the wrong tag and one with a changed byte, refused).
    for (size_t n = 0; n <= 40; ++n) {
        std::vector<uint8_t> m = random_bytes(random, n);
        std::vector<uint8_t> bytes = m;
        // Grows the vector to the exact frame size before the pointers are taken, since resizing
        // may move the bytes.
        bytes.resize(SealedSize(n));
        SealBuffer b{bytes.data(), bytes.size(), bytes.data(), n};
        // Odd lengths use the 23-byte key. The peer is sent all 23 bytes, so its answers show that
        // both sides count the same 16.
        ASSERT_EQ(SealWrap(n % 2 ? long_context : context, &b), SEAL_OK);
        requests.push_back("unseal 60 " + hex(n % 2 ? long_key : key) + " " + hex(bytes));
        messages.push_back(m);
    }
    {
        std::vector<uint8_t> bytes(SealedSize(3));
        SealBuffer b{bytes.data(), bytes.size(), bytes.data(), 3};
        ASSERT_EQ(SealWrap(context, &b), SEAL_OK);
        // The frame was sealed with tag 60 and is opened as 61. Its hex text is made before the
        // next line changes a byte, so the two refusals have separate causes.
        requests.push_back("unseal 61 " + hex(key) + " " + hex(bytes));
        bytes[20] ^= 4;
        requests.push_back("unseal 60 " + hex(key) + " " + hex(bytes));
    }
    // Sealed there, opened here.
    const size_t first_peer_seal = requests.size();
    for (size_t n = 0; n <= 40; ++n) {
        std::vector<uint8_t> m = random_bytes(random, n), iv = random_bytes(random, 8);
        requests.push_back("seal 60 " + hex(n % 2 ? long_key : key) + " " + hex(iv) + " " + hex(m));
        messages.push_back(m);
    }
    const auto answers = ask(requests);
    for (size_t n = 0; n <= 40; ++n) EXPECT_EQ(answers[n], hex(messages[n])) << n;
    EXPECT_EQ(answers[41], "refused");
    EXPECT_EQ(answers[42], "refused");
    for (size_t n = 0; n <= 40; ++n) {
        std::vector<uint8_t> frame = from_hex(answers[first_peer_seal + n]);
        // Stops on an answer of the wrong size, such as an empty one, before it is opened.
        ASSERT_EQ(frame.size(), SealedSize(n)) << n;
        SealBuffer b{frame.data(), frame.size(), frame.data(), frame.size()};
        ASSERT_EQ(SealUnwrap(n % 2 ? long_context : context, &b), SEAL_OK) << n;
        // Opening shrinks data_length to the message, so only that front part of the frame is
        // compared.
        EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + std::ptrdiff_t(b.data_length)),
                  messages[41 + n])
            << n;
    }
    SealFree(context);
    SealFree(long_context);
}

}  // namespace
