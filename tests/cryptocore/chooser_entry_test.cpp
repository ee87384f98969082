// The chooser walk (which method a chooser and key lead to, and the status when none fits), the
// operation entry points with their checks, and the translation of internal codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_entry.h"
#include "tests/cryptocore/test_methods.h"

namespace {

using namespace cctest;

// The kinds of key a table row can ask for: no key object at all, eight raw bytes, which is the
// length a DES key has, or seven, one byte too few for it.
enum class key_kind { none, des8, bytes7 };

// Builds a key object over raw bytes, or returns null for `none`. Both lengths are cut from one
// array, so the 7-byte key equals the 8-byte one without its last byte and the two rows differ in
// length alone. The caller owns the result and releases it with cc_key_destroy, as walk does.
cc_key* make_key(key_kind kind) {
    if (kind == key_kind::none) return nullptr;
    cc_key* key = nullptr;
    cc_key_create(&key);
    static uint8_t bytes[8] = {0x91, 2, 3, 4, 5, 6, 7, 8};
    cc_bytes in{bytes, kind == key_kind::des8 ? 8u : 7u};
    cc_key_set_info(key, cc_keyinfo_bytes, &in);
    return key;
}

// Initialises a digest object with the chooser and key and reports the status and the method that
// ran (its id from the probe's output, 0 when the final failed).
struct walk_result {
    // Holds the init status. The status of the final is not kept, so a failed final shows up only
    // as a method id of 0.
    int status;
    uint32_t method_id;
};

// Runs one init and one final on a fresh object, so no state carries over from row to row. The
// chooser is taken by value because the walk needs a null pointer as its end mark, and the
// function appends that to its own copy.
walk_result walk(std::vector<const cc_method*> chooser, key_kind kind) {
    chooser.push_back(nullptr);
    cc_algorithm* object = nullptr;
    cc_algorithm_create(&object);
    cc_algorithm_set_info(object, test_digest_info, nullptr);
    cc_key* key = make_key(kind);
    walk_result r{cc_digest_init(object, key, chooser.data(), nullptr), 0};
    uint8_t out[8];
    uint32_t n = 0;
    // The final runs only after a good init. The probe's eight output bytes are the method id
    // followed by the byte count, and the first four are read here; bytes_seen reads the other
    // four.
    if (r.status == cc_ok && cc_digest_final(object, out, &n, sizeof out, nullptr) == cc_ok) {
        std::memcpy(&r.method_id, out, 4);
    }
    cc_key_destroy(&key);
    cc_algorithm_destroy(&object);
    return r;
}

// Each row is one walk, given as chooser, key, expected status and expected method id. Rows that
// fail expect id 0, the value walk starts from.
TEST(ChooserWalk, TableOfChoosersAndKeys) {
    const cc_method* md5 = &cc_method_md5;
    struct row {
        const char* what;
        std::vector<const cc_method*> chooser;
        key_kind key;
        int status;
        uint32_t method;
    };
    // The rows with two methods fix the walk's order and its error rule. With {size_refused,
    // init_refused} the first failure is overwritten by the second, so cc_err_no_conversion comes
    // back and not cc_err_size_unsupported. With {keyed, a} and seven bytes the key failure is
    // forgotten once method_a succeeds. A cancel differs from other failures: method_a stands next
    // in that row, yet it is not tried.
    const row rows[] = {
        {"empty chooser", {}, key_kind::none, cc_err_no_method, 0},
        {"first fitting method wins", {&method_a, &method_b}, key_kind::none, cc_ok, 1},
        {"order decides", {&method_b, &method_a}, key_kind::none, cc_ok, 2},
        {"other info type skipped", {md5, &method_b}, key_kind::none, cc_ok, 2},
        {"only foreign methods", {md5, &cc_method_sha1}, key_kind::none, cc_err_no_method, 0},
        {"only the other direction", {&method_other_direction}, key_kind::none, cc_err_no_method, 0},
        {"keyed method with no key", {&method_keyed}, key_kind::none, cc_err_bad_key, 0},
        {"keyed method, 7 raw bytes", {&method_keyed}, key_kind::bytes7, cc_err_key_material, 0},
        {"keyed method, 8 raw bytes", {&method_keyed}, key_kind::des8, cc_ok, 3},
        {"unusable key skipped", {&method_keyed, &method_a}, key_kind::bytes7, cc_ok, 1},
        {"size refused, next taken", {&method_size_refused, &method_b}, key_kind::none, cc_ok, 2},
        {"last failure reported", {&method_size_refused, &method_init_refused}, key_kind::none,
         cc_err_no_conversion, 0},
        {"size refusal alone", {&method_size_refused}, key_kind::none, cc_err_size_unsupported, 0},
        {"cancel ends the walk", {&method_cancelled, &method_a}, key_kind::none, cc_err_cancelled, 0},
        {"code above 20", {&method_huge_code}, key_kind::none, cc_err_general, 0},
        {"engine not built", {&cc_method_md5}, key_kind::none, cc_err_no_method, 0},
    };
    for (const row& r : rows) {
        // walk copies the row's chooser, so the const table stays without end marks; the row's
        // text is printed with a failure, since the line number is the same for all rows.
        const walk_result got = walk(r.chooser, r.key);
        EXPECT_EQ(got.status, r.status) << r.what;
        EXPECT_EQ(got.method_id, r.method) << r.what;
    }
}

// Uses the catalogue's own chooser instead of a test method. The first generate must fail because
// setting the info does not choose a method; that happens in cc_random_init. No seed is given
// before the second generate, which is still expected to succeed.
TEST(ChooserWalk, CatalogueRandomMethodRunsOnceChosen) {
    cc_algorithm* object = nullptr;
    ASSERT_EQ(cc_algorithm_create(&object), cc_ok);
    ASSERT_EQ(cc_algorithm_set_info(object, cc_alginfo_md5_random, nullptr), cc_ok);
    uint8_t out[4];
    EXPECT_EQ(cc_random_generate(object, out, 4, nullptr), cc_err_random_not_initialised);
    EXPECT_EQ(cc_random_init(object, cc_chooser_random, nullptr), cc_ok);
    EXPECT_EQ(cc_random_generate(object, out, 4, nullptr), cc_ok);
    cc_algorithm_destroy(&object);
}

// Gives each test a new object that has its digest info but no chosen method, so a test can look
// at the state before init as well as after it.
class DigestEntry : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(cc_algorithm_create(&object), cc_ok);
        ASSERT_EQ(cc_algorithm_set_info(object, test_digest_info, nullptr), cc_ok);
    }
    void TearDown() override { cc_algorithm_destroy(&object); }
    // Ends the running digest to read the count of bytes the probe method was fed, from bytes 4 to
    // 7 of its output. As it calls the final, a test must do its updates first. It uses EXPECT
    // because gtest's ASSERT macros need a function that returns void.
    uint32_t bytes_seen() {
        uint8_t out[8];
        uint32_t n = 0;
        EXPECT_EQ(cc_digest_final(object, out, &n, sizeof out, nullptr), cc_ok);
        uint32_t seen;
        std::memcpy(&seen, out + 4, 4);
        return seen;
    }
    cc_algorithm* object = nullptr;
    // The null entry ends the chooser; the entry points get no length for it.
    const cc_method* chooser_a[2] = {&method_a, nullptr};
    const uint8_t data[5] = {1, 2, 3, 4, 5};
};

// The count covers the updates since the last init: 5 + 3 gives 8, and after the second init a
// single update of 2 gives 2, not 10.
TEST_F(DigestEntry, UpdatesAccumulateAndInitRestarts) {
    ASSERT_EQ(cc_digest_init(object, nullptr, chooser_a, nullptr), cc_ok);
    // Masking first and comparing with the mark itself requires all bits of the mark to be set,
    // while other bits of kind may hold anything.
    EXPECT_EQ(object->kind & cc_algorithm_digest_mark, cc_algorithm_digest_mark);
    EXPECT_EQ(cc_digest_update(object, data, 5, nullptr), cc_ok);
    EXPECT_EQ(cc_digest_update(object, data, 3, nullptr), cc_ok);
    EXPECT_EQ(bytes_seen(), 8u);
    ASSERT_EQ(cc_digest_init(object, nullptr, chooser_a, nullptr), cc_ok);
    EXPECT_EQ(cc_digest_update(object, data, 2, nullptr), cc_ok);
    EXPECT_EQ(bytes_seen(), 2u);
}

// The order of the calls matters: the not-initialised checks have to come before the first good
// init, and the argument checks after it, where a missing method can no longer be the cause of the
// refusal.
TEST_F(DigestEntry, ChecksBeforeAndAfterInit) {
    EXPECT_EQ(cc_digest_update(object, data, 5, nullptr), cc_err_not_initialised);
    uint8_t out[8];
    uint32_t n = 0;
    EXPECT_EQ(cc_digest_final(object, out, &n, 8, nullptr), cc_err_not_initialised);
    const cc_method* foreign[] = {&cc_method_sha1, nullptr};
    EXPECT_EQ(cc_digest_init(object, nullptr, foreign, nullptr), cc_err_no_method);
    // An init that found no method must not count as one, so the update is refused just as before.
    EXPECT_EQ(cc_digest_update(object, data, 5, nullptr), cc_err_not_initialised);
    ASSERT_EQ(cc_digest_init(object, nullptr, chooser_a, nullptr), cc_ok);
    EXPECT_EQ(cc_digest_update(object, nullptr, 5, nullptr), cc_err_null_data);
    // The probe's result takes eight bytes, four for the id and four for the count, so seven are
    // one too few.
    EXPECT_EQ(cc_digest_final(object, out, &n, 7, nullptr), cc_err_output_small);
    EXPECT_EQ(cc_digest_init(nullptr, nullptr, chooser_a, nullptr), cc_err_bad_algorithm);
    // A zero-filled key that cc_key_create did not make is refused, although method_a runs with no
    // key at all: a null key is allowed, a malformed one is not.
    cc_key fake{};
    EXPECT_EQ(cc_digest_init(object, &fake, chooser_a, nullptr), cc_err_bad_key);
}

// The update comes straight after a good init, when a method is already running, and must still
// check the object's self pointer.
TEST_F(DigestEntry, FastPathStillRefusesADeadObject) {
    ASSERT_EQ(cc_digest_init(object, nullptr, chooser_a, nullptr), cc_ok);
    // Kept so that it can be put back below; TearDown passes the object to cc_algorithm_destroy
    // and needs it valid again.
    cc_algorithm* self = object->self;
    object->self = nullptr;  // as destroy leaves it
    EXPECT_EQ(cc_digest_update(object, data, 5, nullptr), cc_err_bad_algorithm);
    object->self = self;
}

// Tells two failed inits apart. When a method was tried and its init refused, the earlier digest
// is gone and an update is refused. When no method fitted, the earlier digest goes on.
TEST_F(DigestEntry, FailedReinitLeavesNoStaleState) {
    ASSERT_EQ(cc_digest_init(object, nullptr, chooser_a, nullptr), cc_ok);
    const cc_method* refusing[] = {&method_init_refused, nullptr};
    EXPECT_EQ(cc_digest_init(object, nullptr, refusing, nullptr), cc_err_no_conversion);
    EXPECT_EQ(cc_digest_update(object, data, 5, nullptr), cc_err_not_initialised);
    // A walk that found no method leaves the earlier method running.
    ASSERT_EQ(cc_digest_init(object, nullptr, chooser_a, nullptr), cc_ok);
    EXPECT_EQ(cc_digest_update(object, data, 5, nullptr), cc_ok);
    const cc_method* none[] = {&method_other_direction, nullptr};
    EXPECT_EQ(cc_digest_init(object, nullptr, none, nullptr), cc_err_no_method);
    // The count below is 5 + 1 = 6, which shows that the failed init neither stopped the running
    // digest nor reset it.
    EXPECT_EQ(cc_digest_update(object, data, 1, nullptr), cc_ok);
    EXPECT_EQ(bytes_seen(), 6u);
}

// An object with a digest info is refused by the encrypt, sign, verify and random entry points,
// even though the chooser holds a method that fits the object.
TEST_F(DigestEntry, OtherFamiliesAreRefused) {
    const cc_method* chooser[] = {&method_a, nullptr};
    EXPECT_EQ(cc_encrypt_init(object, nullptr, chooser, nullptr), cc_err_wrong_class);
    EXPECT_EQ(cc_sign_init(object, nullptr, chooser, nullptr), cc_err_wrong_class);
    EXPECT_EQ(cc_random_init(object, chooser, nullptr), cc_err_wrong_class);
    uint8_t out[4];
    uint32_t n;
    // A zero-filled object passed as the random argument. The digest object would be refused here
    // for its class as well, so expecting cc_err_bad_random fixes that the random argument is
    // checked first.
    cc_algorithm not_an_object{};
    EXPECT_EQ(cc_encrypt_update(object, out, &n, 4, out, 4, &not_an_object, nullptr),
              cc_err_bad_random);
    EXPECT_EQ(cc_verify_final(object, out, 4, nullptr, nullptr), cc_err_wrong_class);
}

// Without an info there is nothing to tell the object's family, so both the init and an update of
// another family report cc_err_no_info and not a class or state error.
TEST(EntryPoints, ObjectWithoutInfoHasNoHandler) {
    cc_algorithm* object = nullptr;
    ASSERT_EQ(cc_algorithm_create(&object), cc_ok);
    const cc_method* chooser[] = {&method_a, nullptr};
    EXPECT_EQ(cc_digest_init(object, nullptr, chooser, nullptr), cc_err_no_info);
    EXPECT_EQ(cc_sign_update(object, nullptr, 0, nullptr), cc_err_no_info);
    cc_algorithm_destroy(&object);
}

// For a null object the random calls report cc_err_bad_random, where the digest init reports
// cc_err_bad_algorithm. Seeding needs an earlier init just as generating does.
TEST(EntryPoints, RandomFamilyReportsItsOwnCodes) {
    uint8_t out[4];
    EXPECT_EQ(cc_random_generate(nullptr, out, 4, nullptr), cc_err_bad_random);
    EXPECT_EQ(cc_random_init(nullptr, nullptr, nullptr), cc_err_bad_random);
    cc_algorithm* random = nullptr;
    ASSERT_EQ(cc_algorithm_create(&random), cc_ok);
    ASSERT_EQ(cc_algorithm_set_info(random, test_random_info, nullptr), cc_ok);
    EXPECT_EQ(cc_random_generate(random, out, 4, nullptr), cc_err_random_not_initialised);
    EXPECT_EQ(cc_random_seed(random, out, 4, nullptr), cc_err_random_not_initialised);
    const cc_method* chooser[] = {&method_counter_random, nullptr};
    ASSERT_EQ(cc_random_init(random, chooser, nullptr), cc_ok);
    const uint8_t seed[] = {10, 20};
    ASSERT_EQ(cc_random_seed(random, seed, 2, nullptr), cc_ok);
    ASSERT_EQ(cc_random_generate(random, out, 4, nullptr), cc_ok);
    // The seed bytes 10 and 20 add up to 30, the first expected byte; the next ones rise by one.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{30, 31, 32, 33}));
    cc_algorithm_destroy(&random);
}

// The index is the internal code and the value is the status callers see. Codes 2, 8 and 14 give
// 520, and so does a code outside 0 to 20, so a caller cannot tell these cases apart by the
// status.
TEST(StatusCodes, InternalCodesTranslate) {
    const int expected[21] = {0,   519, 520, 521, 522, 524, 525, 533, 520, 535, 536,
                              534, 528, 527, 520, 513, 518, 547, 523, 550, 551};
    for (int i = 0; i <= 20; ++i) EXPECT_EQ(cc_error_to_api(i), expected[i]) << i;
    // Values on both sides of the table, the first one past its end among them, must give the
    // general status and not index out of range.
    EXPECT_EQ(cc_error_to_api(21), 520);
    EXPECT_EQ(cc_error_to_api(25), 520);
    EXPECT_EQ(cc_error_to_api(-1), 520);
}

}  // namespace
