// The caller check: the calling 4GL code proves that it holds the credential seed.
//
// 1. errQVFourG (element 1 the caller tag) draws a fresh random challenge, sets up the credential
//    with the built-in seed and the current time as key time, and writes the challenge into
//    "iIndex" and the key time into "iKeyTime".
// 2. The caller derives the same 16-byte key from the seed and that key time, enciphers the block
//    (challenge, challenge) (both big-endian) with cipher type 4 (RC5-32/12-CBC) under it and
//    hands the two words of the result in "iLookup" and "iCford" to errCheckVal.
// 3. errCheckVal deciphers them with CredDecipher and compares the result with the challenge block
//    in constant time. A challenge is answered once: pass or fail, it is closed. An answer later
//    than the rekey step after the key time is refused.
// On success the identity level becomes the one errQVFourG announced, and the two answer words are
// the proof words; bCheckCredVal then accepts only the second of them.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "base/wipe.h"
#include "hostenroll/credential/hlc_credential.h"
#include "hostenroll/qvtime/qv_time.h"
#include "platform/progress/hlc_runtime.h"
#include "src/qvtrig/hlc_internal.h"
#include "src/qvtrig/hlc_routines.h"

namespace {

constexpr int32_t kCheckLevel = 3;

// The words errQVGetTime hands out by position; the 4GL code holds the same table.
constexpr int32_t kChallengeTable[kHlcChallengeTableSize] = {
    0x1B2E4D7, 0x2C39A51, 0x35F6E08, 0x4A1C973, 0x5D08B26, 0x61E7F4A, 0x7B93C15, 0x8C4A2E9,
    0x9E5D713, 0xA2F08C6, 0xB617E94, 0xC83B5A2, 0xD94E07B, 0xE1A6C38, 0xF2B9D41, 0x13C5E8A,
};

struct CallerCheckState {
    int32_t identity_level = 0;
    int32_t pending_level = 0;
    int32_t user_number = -1;
    int32_t admin_type = -1;
    uint32_t proof[2] = {0, 0};
    int32_t counters[2] = {0, 0};  // checks passed and failed
    bool challenge_open = false;
    bool proven = false;
    bool credential_ready = false;
    int32_t challenge = 0;
    HlcCredential credential{};
};

CallerCheckState g_check;



// A challenge of 31 random bits from the system's random source; false when it has none.
bool fresh_challenge(int32_t* challenge) {
    uint8_t bytes[4];
    if (!CredRandomBytes(bytes)) return false;
    *challenge = int32_t(base::load_be32(bytes) & 0x7FFFFFFF);
    return true;
}

void set_up_credential(int64_t now) {
    HlcCredential& c = g_check.credential;
    vQVTimeCInit(&c);
    uint8_t seed[kHlcSeedSize];
    CredLoadBuiltinSeed(0, seed);
    CredSetSeed(&c, seed);
    base::secure_wipe(seed, sizeof seed);
    CredSetCipherType(&c, kHlcCheckCipherType);
    CredSetRekeyStep(&c, kHlcCheckRekeyStep);
    CredSetCreateTime(&c, now);
    CredSetKeyTime(&c, now);
    g_check.credential_ready = CredDeriveKey(&c) == HLC_CRED_OK;
}

int read_integer(const char* name, int32_t* value, int* unknown) {
    *value = 0;
    *unknown = 0;
    return prordi(name, 0, value, unknown);
}

}  // namespace

void HlcSetIdentity(int32_t level) {
    g_check.identity_level = level;
    g_check.admin_type = 0;
    HlcLog("finished errqvvnisetprocess");
}

void HlcSetIdentityFive() { g_check.identity_level = 5; }

int32_t HlcGetIdentity() { return g_check.identity_level; }

int HlcSetUserAndAdminType(int argc, char** argv) {
    if (argc != 3) return -1;
    g_check.user_number = int32_t(std::strtol(argv[2], nullptr, 10));
    g_check.admin_type = int32_t(std::strtol(argv[1], nullptr, 10));
    return 0;
}

void HlcResetCallerCheck() {
    g_check.identity_level = 0;
    g_check.pending_level = 0;
    g_check.proof[0] = g_check.proof[1] = 0;
    g_check.counters[0] = g_check.counters[1] = 0;
    g_check.challenge_open = false;
    g_check.proven = false;
}

int bCheckCredVal(int32_t value) {
    uint8_t given[4], expected[4];
    base::store_be32(given, uint32_t(value));
    base::store_be32(expected, g_check.proof[1]);
    const bool equal = base::ct_equal(given, expected, sizeof given);
    return g_check.proven && equal ? 1 : 0;
}

int HlcExpectedWord(int32_t who, uint32_t* word) {
    if (!g_check.credential_ready) return 0;
    uint8_t block[8];
    base::store_be32(block, uint32_t(who));
    base::store_be32(block + 4, ~uint32_t(who));
    if (CredDecipher(&g_check.credential, block) != 0) return 0;
    *word = base::load_be32(block);
    base::secure_wipe(block, sizeof block);
    return 1;
}

int errQVFourG(int argc, char** argv) {
    HlcLog("Beginning of errQVFourG...");
    if (argc < 2 || std::strcmp(argv[1], kHlcCallerTag) != 0) return -1;
    const int64_t now = QVNow();
    g_check.pending_level = kCheckLevel;
    g_check.proven = false;
    g_check.challenge_open = false;
    if (!fresh_challenge(&g_check.challenge)) {
        HlcLog("TRIGERROR: %s, %d:errQVFourG: no random challenge", HLC_WHERE);
        return 1;
    }
    set_up_credential(now);
    if (!g_check.credential_ready) {
        HlcLog("TRIGERROR: %s, %d:errQVFourG: no credential key for the key time", HLC_WHERE);
        return 1;
    }
    g_check.challenge_open = true;
    int rc = prowti("iIndex", 0, g_check.challenge, 0);
    if (rc != 0) {
        g_check.challenge_open = false;
        HlcLog("TRIGERROR: %s, %d:prowti:iIndex=%d", HLC_WHERE, g_check.challenge);
        return 1;
    }
    // A 4GL integer holds key times up to 2038.
    rc = now > INT32_MAX || now < 0 ? HLC_RT_TOO_LONG : prowti("iKeyTime", 0, int32_t(now), 0);
    if (rc != 0) {
        g_check.challenge_open = false;
        HlcLog("TRIGERROR: %s, %d:prowti:iKeyTime ret = %d", HLC_WHERE, rc);
        return 1;
    }
    return 0;
}

int errCheckVal(int, char**) {
    HlcLog("Beginning of errCheckVal");
    int32_t answer[2] = {0, 0};
    int unknown[2] = {0, 0};
    const char* names[2] = {"iLookup", "iCford"};
    for (int i = 0; i < 2; ++i) {
        const int rc = read_integer(names[i], &answer[i], &unknown[i]);
        if (rc != 0 || unknown[i]) {
            HlcLog("TRIGERROR: %s, %d: getprocess:(initval)prordi fatal ret = %d, unknown = %d", HLC_WHERE, rc,
                   unknown[i]);
            return 1;
        }
    }
    // The challenge is used up by this answer, whatever it is.
    const bool open = g_check.challenge_open;
    g_check.challenge_open = false;
    const int64_t age = QVNow() - g_check.credential.key_time;
    const bool in_time = open && age >= 0 && age <= g_check.credential.rekey_step;

    uint8_t block[8], expected[8];
    base::store_be32(block, uint32_t(answer[0]));
    base::store_be32(block + 4, uint32_t(answer[1]));
    base::store_be32(expected, uint32_t(g_check.challenge));
    base::store_be32(expected + 4, uint32_t(g_check.challenge));
    const bool deciphered = CredDecipher(&g_check.credential, block) == 0;
    const bool equal = base::ct_equal(block, expected, sizeof block);
    base::secure_wipe(block, sizeof block);
    if (in_time && deciphered && equal) {
        g_check.proof[0] = uint32_t(answer[0]);
        g_check.proof[1] = uint32_t(answer[1]);
        g_check.proven = true;
        ++g_check.counters[0];
        HlcSetIdentity(g_check.pending_level);
        return 0;
    }
    ++g_check.counters[1];
    HlcLog("TRIGERROR: %s, %d: admin response was incorrect (challenge %d%s)", HLC_WHERE, g_check.challenge,
           !open ? ", no open challenge" : !in_time ? ", key time expired" : "");
    return -1;
}

int errQVGetVersion(int, char**) {
    int32_t who = 0, cford = 0;
    int unknown = 0;
    int rc = read_integer("iWho", &who, &unknown);
    if (rc != 0 || unknown) {
        HlcLog("TRIGERROR: %s, %d:getprocess:(initval)prordi fatal ret = %d, unknown = %d", HLC_WHERE, rc, unknown);
        return 1;
    }
    rc = read_integer("iCford", &cford, &unknown);
    if (rc != 0 || unknown) {
        HlcLog("TRIGERROR:getprocess iCford prordi ret = %d, iUnknown = %d", rc, unknown);
        return 1;
    }
    uint32_t word = 0;
    if (!bCheckCredVal(cford) || !HlcExpectedWord(who, &word)) {
        HlcLog("TRIGERROR: %s, %d: bCheckCredVal failed in getprocess", HLC_WHERE);
        return 1;
    }
    rc = prowti("iDBVal", 0, g_check.identity_level, 0);
    if (rc != 0) {
        HlcLog("TRIGERROR: %s, %d:on prowti:i16Identity=%d", HLC_WHERE, g_check.identity_level);
        return 1;
    }
    rc = prowti("iRandVal", 0, int32_t(word), 0);
    if (rc != 0) {
        HlcLog("TRIGERROR: %s, %d:on prowti:iRandVal ret = %d", HLC_WHERE, rc);
        return 1;
    }
    return 0;
}

int errQVGetTime(int, char**) {
    int32_t who = 0;
    int unknown = 0;
    int rc = read_integer("iWho", &who, &unknown);
    if (rc != 0 || unknown) {
        HlcLog("TRIGERROR: %s, %d:in errQVGetTime(),(prordi) ret=%d, unknown = %d", HLC_WHERE, rc, unknown);
        return 1;
    }
    if (who < 0 || who >= kHlcChallengeTableSize) {
        HlcLog("TRIGERROR: %s, %d:in errQVGetTime(),(iWho) position %d outside the table", HLC_WHERE, who);
        return 1;
    }
    rc = prowti("iWho", 0, kChallengeTable[who], 0);
    if (rc != 0) {
        HlcLog("TRIGERROR: %s, %d:in errQVGetTime(),(iWho) ret=%d", HLC_WHERE, rc);
        return 1;
    }
    const uint32_t temp = g_check.proof[0] ^ g_check.proof[1];
    rc = prowti("iCford", 0, int32_t(temp), 0);
    if (rc != 0) {
        HlcLog("TRIGERROR: %s, %d:errQVGetTime:prowti:u32Temp: ret = %d", HLC_WHERE, rc);
        return 1;
    }
    rc = prowti("iUserNum", 0, g_check.user_number, 0);
    if (rc != 0) {
        HlcLog("TRIGERROR: %s, %d:errQVGetTime:prowti:u32UserNum=%X: ret = %d", HLC_WHERE,
               uint32_t(g_check.user_number), rc);
        return 1;
    }
    rc = prowti("iAdminType", 0, g_check.admin_type, 0);
    if (rc != 0) {
        HlcLog("TRIGERROR: %s, %d:errQVGetTime:prowti:admintype=%X: ret = %d", HLC_WHERE,
               uint32_t(g_check.admin_type), rc);
        return 1;
    }
    return 0;
}
