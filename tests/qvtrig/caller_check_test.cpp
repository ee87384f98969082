// The caller check end to end against the 4GL-side peer written in Python (caller_peer.py): the
// peer derives the key from the seed and the key time it was given and answers the challenge. A
// peer with a wrong seed, a replayed answer or a stale key time fails; nothing logged carries an
// answer word or the seed.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "hostenroll/ciphers/core_paths.h"
#include "hostenroll/credential/hlc_credential.h"
#include "tests/hostenroll/support/hex.h"
#include "tests/hostenroll/support/run_program.h"
#include "tests/qvtrig/hlc_driver.h"

namespace {

using namespace hlctest;

std::string builtin_seed_hex() {
    uint8_t seed[kHlcSeedSize];
    CredLoadBuiltinSeed(0, seed);
    return testhex::hex(seed, sizeof seed);
}

// The fixed IV of cipher type 4, which the 4GL side holds too.
std::string fixed_iv_hex() { return testhex::hex(hostenroll::ciphers::kCoreCipherIv, 8); }

std::vector<int32_t> peer(const std::string& request) {
    const auto r = testrun::run(
        {"/usr/bin/python3", testrun::env("PROJECT_SOURCE_DIR") + "/tests/qvtrig/caller_peer.py"}, request + "\n");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::istringstream in(r.out);
    std::vector<int32_t> words;
    for (long long w; in >> w;) words.push_back(int32_t(w));
    return words;
}

class CallerCheck : public HlcTest {
protected:
    void SetUp() override {
        HlcTest::SetUp();
        HlcSetLogCallback(capture_log, 0);
        for (const char* name : {"iIndex", "iKeyTime", "iLookup", "iCford", "iWho", "iDBVal", "iRandVal", "iLevel"})
            HlcRuntimeDefineInteger(name, 0);
    }

    // errQVFourG as the 4GL code calls it; the challenge and key time it was given.
    void challenge(int32_t* index, int32_t* key_time) {
        ASSERT_EQ(call_direct(errQVFourG, {"errQVFourG", kHlcCallerTag}), 0);
        *index = integer("iIndex");
        *key_time = integer("iKeyTime");
    }

    // The peer's answer with `seed` for `key_time`, handed to errCheckVal.
    int answer(const std::string& seed, int32_t key_time, int32_t index, std::vector<int32_t>* words = nullptr) {
        const auto w = peer("answer " + seed + " " HLC_TEST_SERIAL " " + std::to_string(key_time) + " " +
                            std::to_string(index) + " " + fixed_iv_hex());
        EXPECT_EQ(w.size(), 2u);
        if (w.size() != 2) return 99;
        if (words) *words = w;
        return submit(w[0], w[1]);
    }

    int submit(int32_t lookup, int32_t cford) {
        HlcRuntimeDefineInteger("iLookup", lookup);
        HlcRuntimeDefineInteger("iCford", cford);
        return call_direct(errCheckVal, {"errCheckVal"});
    }

    void expect_no_secret_logged(const std::vector<int32_t>& words) {
        for (const auto& line : logged()) {
            for (int32_t w : words) {
                EXPECT_EQ(line.find(std::to_string(w)), std::string::npos) << line;
                EXPECT_EQ(line.find(std::to_string(uint32_t(w))), std::string::npos) << line;
            }
            EXPECT_EQ(line.find(builtin_seed_hex()), std::string::npos) << line;
        }
    }
};

TEST_F(CallerCheck, APeerHoldingTheSeedPasses) {
    ScopedClock clock(1721000000);
    int32_t index = 0, key_time = 0;
    challenge(&index, &key_time);
    EXPECT_EQ(key_time, 1721000000);
    EXPECT_GE(index, 0);
    EXPECT_EQ(HlcGetIdentity(), 0) << "no identity before the answer";
    fake_now() += 60;  // answered within the rekey step
    std::vector<int32_t> words;
    EXPECT_EQ(answer(builtin_seed_hex(), key_time, index, &words), 0);
    EXPECT_EQ(HlcGetIdentity(), 3);
    EXPECT_EQ(call({"errQVGetIdentity", "iLevel"}), 0);
    EXPECT_EQ(integer("iLevel"), 3);

    // A caller that passed gets the agent's proof for any word, which the peer checks.
    for (int32_t who : {0, 12345, -7, index}) {
        HlcRuntimeDefineInteger("iWho", who);
        HlcRuntimeDefineInteger("iCford", words[1]);
        ASSERT_EQ(call({"errQVGetVersion"}), 0) << who;
        EXPECT_EQ(integer("iDBVal"), 3);
        EXPECT_EQ(std::vector<int32_t>{integer("iRandVal")},
                  peer("proof " + builtin_seed_hex() + " " HLC_TEST_SERIAL " " + std::to_string(key_time) + " " +
                       std::to_string(who) + " " + fixed_iv_hex()));
        // The proof is never the answer a check expects.
        EXPECT_NE(integer("iRandVal"), words[0]);
    }
    HlcRuntimeDefineInteger("iCford", words[1] ^ 1);
    EXPECT_EQ(call({"errQVGetVersion"}), 1) << "bCheckCredVal checks the value";
    expect_no_secret_logged(words);
}

TEST_F(CallerCheck, TheRealClockGivesAWorkingKeyTime) {
    int32_t index = 0, key_time = 0;
    challenge(&index, &key_time);
    EXPECT_EQ(answer(builtin_seed_hex(), key_time, index), 0);
}

TEST_F(CallerCheck, AWrongSeedFails) {
    ScopedClock clock(1721000000);
    int32_t index = 0, key_time = 0;
    challenge(&index, &key_time);
    // The classic token algorithm keys its codes with the seed's first 8 bytes.
    std::string seed = builtin_seed_hex();
    seed[1] = seed[1] == '0' ? '1' : '0';
    std::vector<int32_t> words;
    EXPECT_EQ(answer(seed, key_time, index, &words), -1);
    EXPECT_EQ(HlcGetIdentity(), 0);
    ASSERT_FALSE(logged().empty());
    EXPECT_NE(logged().back().find("admin response was incorrect"), std::string::npos);
    expect_no_secret_logged(words);
    HlcRuntimeDefineInteger("iCford", words[1]);
    EXPECT_EQ(call({"errQVGetVersion"}), 1);
}

TEST_F(CallerCheck, AReplayedAnswerFails) {
    ScopedClock clock(1721000000);
    int32_t index = 0, key_time = 0;
    challenge(&index, &key_time);
    std::vector<int32_t> words;
    ASSERT_EQ(answer(builtin_seed_hex(), key_time, index, &words), 0);
    // The same answer again: the challenge was used up.
    EXPECT_EQ(submit(words[0], words[1]), -1);
    // The old answer against a new challenge at the same key time.
    HlcResetCallerCheck();
    int32_t index2 = 0, key_time2 = 0;
    challenge(&index2, &key_time2);
    ASSERT_EQ(key_time2, key_time);
    ASSERT_NE(index2, index);
    EXPECT_EQ(submit(words[0], words[1]), -1);
    EXPECT_EQ(HlcGetIdentity(), 0);
}

TEST_F(CallerCheck, AStaleKeyTimeFails) {
    ScopedClock clock(1721000000);
    int32_t index = 0, key_time = 0;
    challenge(&index, &key_time);
    // A peer that answers with the key of an earlier key time.
    EXPECT_EQ(answer(builtin_seed_hex(), key_time - kHlcCheckRekeyStep, index), -1);

    // A right answer that comes after the rekey step has passed.
    challenge(&index, &key_time);
    fake_now() += kHlcCheckRekeyStep + 1;
    EXPECT_EQ(answer(builtin_seed_hex(), key_time, index), -1);
    ASSERT_FALSE(logged().empty());
    EXPECT_NE(logged().back().find("key time expired"), std::string::npos);
    EXPECT_EQ(HlcGetIdentity(), 0);
}

TEST_F(CallerCheck, AnAnswerWithoutAChallengeOrAWrongTagFails) {
    EXPECT_EQ(submit(1, 2), -1);
    EXPECT_EQ(call_direct(errQVFourG, {"errQVFourG", "someone"}), -1);
    EXPECT_EQ(call_direct(errQVFourG, {"errQVFourG"}), -1);
    EXPECT_EQ(writes("iIndex"), 0);
    HlcRuntimeDefineInteger("iLookup", 0, true);
    EXPECT_EQ(call_direct(errCheckVal, {"errCheckVal"}), 1) << "an unknown answer is a failed read";
}

TEST_F(CallerCheck, AClockTheTokenEngineRefusesOpensNoChallenge) {
    ScopedClock clock(-100);
    EXPECT_EQ(call_direct(errQVFourG, {"errQVFourG", kHlcCallerTag}), 1);
    EXPECT_EQ(writes("iIndex"), 0);
    EXPECT_EQ(submit(1, 2), -1);
    EXPECT_EQ(HlcGetIdentity(), 0);
}

TEST_F(CallerCheck, ChallengesAreFresh) {
    ScopedClock clock(1721000000);
    std::vector<int32_t> seen;
    for (int i = 0; i < 8; ++i) {
        int32_t index = 0, key_time = 0;
        challenge(&index, &key_time);
        for (int32_t s : seen) EXPECT_NE(s, index);
        seen.push_back(index);
    }
}

}  // namespace
