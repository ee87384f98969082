// Chain building and verification: every chain case of the fixtures gives its error code at its
// depth, the callback sees each failure and each certificate that passed and can overrule, issuers
// must be CAs, unknown critical extensions fail, chains stop at a repeated subject and at the depth
// limit, and nothing a run learns is kept in the certificates.
#include <string>
#include <vector>

#include "common/stack/ptr_stack.h"
#include "crypto/x509/x509_store.h"
#include "tests/tlsfoundation/x509/x509_test_support.h"

namespace {

using namespace x509_test;

// Runs certificate verification on fixture chains and compares the outcome with the expected
// error, depth and chain length. ChainVerification::verify builds a new store and context for a
// run, and recording_callback appends what it is told to g_calls, which verify copies into the
// RunResult. g_accept_all decides whether the callback passes the verdict on or overrules it;
// SetUp resets both globals before a test. Tests that must alter a certificate or look into the
// context set up the run themselves.
struct Call {
    int ok;
    int error;
    int depth;
    std::string current;  // the concerned certificate's subject
};

std::vector<Call> g_calls;
bool g_accept_all = false;

int recording_callback(int ok, X509_STORE_CTX* ctx) {
    const X509* current = X509_STORE_CTX_current_cert(ctx);
    // The subject is copied into a string, so the record stays usable after the context and the
    // certificates are gone. With no current certificate the string is empty.
    g_calls.push_back({ok, X509_STORE_CTX_error_code(ctx), X509_STORE_CTX_error_depth(ctx),
                       current ? oneline(X509_get_subject(current)) : ""});
    // Returning ok unchanged lets a failure end the run; returning 1 makes the verifier carry on,
    // so that later failures are reported as well.
    return g_accept_all ? 1 : ok;
}

struct StoreRelease {
    void operator()(X509_STORE* s) const { X509_STORE_release(s); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreRelease>;

// A run of X509_verify_cert as the slot layer makes it: the peer's certificates, leaf first, are
// also the untrusted list.
struct RunResult {
    int result = 0;
    int error = 0;
    int error_depth = 0;
    int chain_length = 0;
    std::vector<Call> calls;
};

class ChainVerification : public ToolkitTest {
protected:
    // Tests switch g_accept_all on and do not switch it off again, so without this reset the
    // outcome would depend on the order of the tests.
    void SetUp() override {
        ToolkitTest::SetUp();
        g_calls.clear();
        g_accept_all = false;
    }

    // The peer list must not be empty, because its first entry becomes the certificate to verify.
    // A negative depth leaves the default limit in place.
    RunResult verify(const std::vector<std::string>& peer, const std::vector<std::string>& trusted, int depth = -1) {
        StorePtr store(X509_STORE_create());
        store->verify_cb = recording_callback;
        for (const std::string& name : trusted) {
            // The handle gives up its reference at the end of each pass; the one taken by the
            // store keeps the certificate alive.
            CertPtr x = load_cert(name);
            EXPECT_EQ(X509_STORE_ADD_CERT(store.get(), x.get()), 1) << name;
        }
        // Owns the certificates while the stack holds bare pointers to them. When the vector
        // grows, the handles move but the certificates do not, so the pointers stay valid.
        std::vector<CertPtr> sent;
        PTR_STACK* chain = PTR_STACK_new(nullptr);
        for (const std::string& name : peer) {
            sent.push_back(load_cert(name));
            PTR_STACK_push(chain, sent.back().get());
        }
        X509_STORE_CTX ctx;
        X509_STORE_CTX_prepare(&ctx, store.get(), sent.front().get(), chain);
        if (depth >= 0) X509_STORE_CTX_limit_depth(&ctx, depth);
        g_calls.clear();
        RunResult run;
        run.result = X509_verify_cert(&ctx);
        // Error, depth and chain are read before the reset, since they belong to the context.
        run.error = X509_STORE_CTX_error_code(&ctx);
        run.error_depth = X509_STORE_CTX_error_depth(&ctx);
        run.chain_length = PTR_STACK_count(ctx.chain);
        run.calls = g_calls;
        X509_STORE_CTX_reset(&ctx);
        PTR_STACK_free(chain);
        return run;
    }
};

// The first failure the callback was told of.
const Call* first_failure(const RunResult& run) {
    // The result points into run.calls, so it is usable only while that RunResult exists and has
    // not been assigned anew.
    for (const Call& c : run.calls)
        if (c.ok == 0) return &c;
    return nullptr;
}

// Each case runs without overruling, so a failing chain stops at its first error.
TEST_F(ChainVerification, EveryCaseGivesItsErrorCode) {
    const struct {
        const char* what;
        std::vector<std::string> peer;
        std::vector<std::string> trusted;
        // The limit on the chain, or -1 for the default. With a limit of 2 the leaf and the
        // intermediate use it up, so the root is not added even where it is trusted, and the
        // issuer counts as missing at depth 1.
        int depth;
        // In the cases of a missing issuer, the LOCALLY code is expected where the last
        // certificate of the chain came from the peer, and the plain code where it came from the
        // store.
        int error;        // of the first failure, 0 when none
        // Counted from the leaf at 0. In the path length case the chain is leaf2, inter2, inter,
        // root, and the error belongs to inter at depth 2.
        int error_depth;
        // The certificates in the built chain, with the leaf and any root included. The pairs that
        // issue each other stop at 3, far below their limit of 50, so it is the repeated subject
        // that ends them.
        int chain_length;
    } cases[] = {
        {"chain to a trusted root", {"leaf.der", "inter.der"}, {"root.der"}, -1, 0, 0, 3},
        {"root sent too", {"leaf.der", "inter.der", "root.der"}, {"root.der"}, -1, 0, 0, 3},
        {"intermediate from the store", {"leaf.der"}, {"root.der", "inter.der"}, -1, 0, 0, 3},
        {"lone leaf", {"leaf.der"}, {}, -1, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 0, 1},
        {"no root anywhere", {"leaf.der", "inter.der"}, {}, -1, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 1, 2},
        {"store holds the intermediate only", {"leaf.der"}, {"inter.der"}, -1, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, 1,
         2},
        {"root from the peer", {"leaf.der", "inter.der", "root.der"}, {}, -1, X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, 2, 3},
        {"lone self-signed", {"rsa1024_sha1.der"}, {}, -1, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, 0, 1},
        {"expired", {"expired.der", "inter.der"}, {"root.der"}, -1, X509_V_ERR_CERT_HAS_EXPIRED, 0, 3},
        {"not yet valid", {"notyet.der", "inter.der"}, {"root.der"}, -1, X509_V_ERR_CERT_NOT_YET_VALID, 0, 3},
        {"path length 0 above another CA", {"leaf2.der", "inter2.der", "inter.der"}, {"root.der"}, -1,
         X509_V_ERR_CA_CONSTRAINT_CRITICAL, 2, 4},
        {"leaf used as an issuer", {"leafchild.der", "leafr.der"}, {"root.der"}, -1, X509_V_ERR_CA_CONSTRAINT_CRITICAL,
         1, 3},
        {"version 3 issuer without basicConstraints", {"nobc_child.der"}, {"multivalued.der"}, -1,
         X509_V_ERR_CA_CONSTRAINT_CRITICAL, 1, 2},
        {"version 1 intermediate", {"v1leaf.der", "v1inter.der"}, {"rsa1024_sha1.der"}, -1,
         X509_V_ERR_CA_CONSTRAINT_CRITICAL, 1, 3},
        {"version 1 intermediate from the store", {"v1leaf.der"}, {"rsa1024_sha1.der", "v1inter.der"}, -1,
         X509_V_ERR_CA_CONSTRAINT_CRITICAL, 1, 3},
        {"version 1 trust anchor", {"v1anchor_child.der"}, {"v1.der"}, -1, 0, 0, 2},
        {"version 1 root sent by the peer", {"v1anchor_child.der", "v1.der"}, {}, -1,
         X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, 1, 2},
        {"issuer whose key usage forbids certificate signing", {"leaf3.der", "nocertsign.der"}, {"root.der"}, -1,
         X509_V_ERR_KEYUSAGE_NO_CERTSIGN, 1, 3},
        {"unknown critical extension", {"critical.der", "inter.der"}, {"root.der"}, -1,
         X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION, 0, 3},
        {"depth limit 2", {"leaf.der", "inter.der"}, {"root.der"}, 2, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 1,
         2},
        {"depth limit 2 through the store", {"leaf.der"}, {"root.der", "inter.der"}, 2,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, 1, 2},
        {"certificates that issue each other, from the store", {"cycle_leaf.der"}, {"cycle_a.der", "cycle_b.der"}, 50,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, 2, 3},
        {"certificates that issue each other, from the peer", {"cycle_leaf.der", "cycle_a.der", "cycle_b.der"}, {}, 50,
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult run = verify(c.peer, c.trusted, c.depth);
        EXPECT_EQ(run.chain_length, c.chain_length);
        // Points into run, which lives until the end of this pass.
        const Call* failure = first_failure(run);
        if (c.error == 0) {
            EXPECT_EQ(run.result, 1);
            EXPECT_EQ(failure, nullptr);
            // Every certificate passed, from the top down.
            ASSERT_EQ(run.calls.size(), size_t(c.chain_length));
            // A chain of three is reported at depths 2, 1 and 0: the first call gives 3 - 1 - 0 =
            // 2, the last 3 - 1 - 2 = 0.
            for (size_t i = 0; i < run.calls.size(); ++i) EXPECT_EQ(run.calls[i].depth, int(run.calls.size() - 1 - i));
        } else {
            EXPECT_EQ(run.result, 0);
            ASSERT_NE(failure, nullptr);
            EXPECT_EQ(failure->error, c.error);
            EXPECT_EQ(failure->depth, c.error_depth);
            // The run ended at its first failure, so the context still holds the code that the
            // callback saw.
            EXPECT_EQ(run.error, c.error);
        }
    }
}

TEST_F(ChainVerification, TheCallbackCanOverruleAndSeesTheConcernedCertificate) {
    // With failures overruled the runs go on to the end, so the recorded calls show what is
    // reported after an error.
    g_accept_all = true;
    // A lone self-signed certificate: error 18 at depth 0; overruled, its own signature is checked.
    RunResult run = verify({"rsa1024_md5.der"}, {});
    EXPECT_EQ(run.result, 1);
    ASSERT_EQ(run.calls.size(), 2u);
    EXPECT_EQ(run.calls[0].ok, 0);
    EXPECT_EQ(run.calls[0].error, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
    // The second call reports the same certificate as passed, once its signature and dates have
    // been checked.
    EXPECT_EQ(run.calls[1].ok, 1);
    EXPECT_EQ(run.calls[1].current, "/C=US/O=Fixture/CN=RSA 1024 MD5");

    // DSA and GeneralizedTime certificates pass the same way.
    for (const char* name : {"dsa1024_sha1.der", "gentime2060.der"}) {
        // Only the last call is examined: the self-signed failure comes earlier, and the final
        // report must be a pass.
        run = verify({name}, {});
        EXPECT_EQ(run.result, 1) << name;
        EXPECT_EQ(run.calls.back().ok, 1) << name;
    }

    // The root that came from the peer is the concerned certificate of error 19.
    run = verify({"leaf.der", "inter.der", "root.der"}, {});
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.calls[0].error, X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN);
    EXPECT_EQ(run.calls[0].current, "/C=US/O=Fixture/CN=Fixture Root");

    // Failures are reported in turn, each naming its certificate: the expired leaf, and the
    // intermediate (path length 0) above another intermediate, which names its issuer.
    run = verify({"expired.der", "inter.der"}, {"root.der"});
    EXPECT_EQ(run.result, 1);
    const Call* failure = first_failure(run);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->current, "/CN=expired.example");
    run = verify({"leaf2.der", "inter2.der", "inter.der"}, {"root.der"});
    EXPECT_EQ(run.result, 1);
    // Fetched again because assigning to run replaced the list that the earlier pointer referred
    // to.
    failure = first_failure(run);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->error, X509_V_ERR_CA_CONSTRAINT_CRITICAL);
    // The depth is that of the intermediate whose path length is broken, while the subject checked
    // next is its issuer, the root, which stands at depth 3.
    EXPECT_EQ(failure->depth, 2);
    EXPECT_EQ(failure->current, "/C=US/O=Fixture/CN=Fixture Root");
    EXPECT_EQ(run.calls.size(), 5u);  // one failure and four certificates that passed
}

TEST_F(ChainVerification, AChangedSignatureIsCaughtEveryRun) {
    // The leaf's signature is changed after a run that verified it: the next run checks it again.
    StorePtr store(X509_STORE_create());
    store->verify_cb = recording_callback;
    CertPtr root = load_cert("root.der"), inter = load_cert("inter.der"), leaf = load_cert("leaf.der");
    ASSERT_EQ(X509_STORE_ADD_CERT(store.get(), root.get()), 1);
    PTR_STACK* chain = PTR_STACK_new(nullptr);
    PTR_STACK_push(chain, leaf.get());
    PTR_STACK_push(chain, inter.get());
    // Both rounds use the same certificate objects, so a verdict remembered in the leaf by the
    // first round would hide the change made before the second.
    for (int round = 0; round < 2; ++round) {
        // Flips one bit of the signature and leaves its length and the signed body alone, so the
        // expected error is a signature failure at depth 0.
        if (round == 1) leaf->signature->data[10] ^= 0x01;
        X509_STORE_CTX ctx;
        X509_STORE_CTX_prepare(&ctx, store.get(), leaf.get(), chain);
        g_calls.clear();
        const int result = X509_verify_cert(&ctx);
        EXPECT_EQ(result, round == 0 ? 1 : 0) << round;
        if (round == 1) {
            EXPECT_EQ(X509_STORE_CTX_error_code(&ctx), X509_V_ERR_CERT_SIGNATURE_FAILURE);
            EXPECT_EQ(X509_STORE_CTX_error_depth(&ctx), 0);
        }
        X509_STORE_CTX_reset(&ctx);
        // The certificate's own flag stays 0 even after the successful round, which shows that the
        // verdict is not stored there.
        EXPECT_EQ(leaf->valid, 0);
    }
    PTR_STACK_free(chain);
    ERR_clear_queue();
}

TEST_F(ChainVerification, NoCertificateAndTheDefaultCallback) {
    X509_STORE_CTX ctx;
    X509_STORE_CTX_prepare(&ctx, nullptr, nullptr, nullptr);
    // -1 means that there was nothing to verify, as opposed to 0 for a chain that was checked and
    // rejected.
    EXPECT_EQ(X509_verify_cert(&ctx), -1);
    EXPECT_TRUE(has_error(drain_errors(), ERR_LIB_X509, X509_F_X509_VERIFY_CERT, X509_R_NO_CERT_SET_FOR_US_TO_VERIFY));
    // The same context is prepared again in the loop below, so it is reset after each use.
    X509_STORE_CTX_reset(&ctx);

    // Without a store callback the default passes ok through: a good chain verifies, a bad one fails.
    StorePtr store(X509_STORE_create());
    CertPtr root = load_cert("root.der"), leaf = load_cert("leaf.der"), inter = load_cert("inter.der");
    X509_STORE_ADD_CERT(store.get(), root.get());
    for (bool with_intermediate : {true, false}) {
        PTR_STACK* chain = PTR_STACK_new(nullptr);
        PTR_STACK_push(chain, leaf.get());
        // Without the intermediate the leaf's issuer is neither in the list nor in the store,
        // which holds only the root, so the run fails.
        if (with_intermediate) PTR_STACK_push(chain, inter.get());
        X509_STORE_CTX_prepare(&ctx, store.get(), leaf.get(), chain);
        EXPECT_EQ(X509_verify_cert(&ctx), with_intermediate ? 1 : 0);
        X509_STORE_CTX_reset(&ctx);
        PTR_STACK_free(chain);
    }
    // The default callback returns its first argument as it is, not reduced to 0 or 1, and works
    // with a null context.
    EXPECT_EQ(X509_verify_default_cb(7, nullptr), 7);
}

TEST_F(ChainVerification, TimeChecks) {
    const struct {
        int type;
        const char* text;
        // -1 for a time in the past, 1 for one in the future and 0 for one that cannot be read, so
        // 0 does not mean equal. UTCTime has two-digit years: 20 is 2020 and 45 is 2045, and the
        // expected signs hold while the clock stands between those two.
        int expected;
    } cases[] = {
        {ASN1_TAG_UTCTIME, "200101000000Z", -1},
        {ASN1_TAG_UTCTIME, "450101000000Z", 1},
        {ASN1_TAG_GENERALIZEDTIME, "20600630120000Z", 1},
        {ASN1_TAG_GENERALIZEDTIME, "19990101000000Z", -1},
        {ASN1_TAG_UTCTIME, "991301000000Z", 0},   // month 13
        {ASN1_TAG_UTCTIME, "garbage", 0},
        {ASN1_TAG_OCTET_STRING, "200101000000Z", 0},
    };
    for (const auto& c : cases) {
        ASN1_STRING* time = ASN1_STRING_type_new(c.type);
        // A length of -1 takes the text up to its terminating zero.
        ASN1_STRING_set_bytes(time, c.text, -1);
        EXPECT_EQ(X509_time_check(time), c.expected) << c.text;
        ASN1_STRING_release(time);
    }
    // A missing time is treated like an unreadable one.
    EXPECT_EQ(X509_time_check(nullptr), 0);
}

TEST_F(ChainVerification, UnreadableTimesGiveTheirErrors) {
    // Overruling is needed to get past the first failure; otherwise the two date errors would not
    // be reached.
    g_accept_all = true;
    StorePtr store(X509_STORE_create());
    store->verify_cb = recording_callback;
    CertPtr x = load_cert("rsa1024_sha1.der");
    // Both dates are changed in the loaded certificate to text that is no valid time. They are
    // part of the signed body, which is why a signature failure is expected along with the date
    // errors.
    ASN1_STRING_set_bytes(X509_get_not_before(x.get()), "20010101", -1);
    ASN1_STRING_set_bytes(X509_get_not_after(x.get()), "bad", -1);
    X509_STORE_CTX ctx;
    X509_STORE_CTX_prepare(&ctx, store.get(), x.get(), nullptr);
    g_calls.clear();
    // The return value is not examined; the test is about which errors are reported and in what
    // order.
    X509_verify_cert(&ctx);
    std::vector<int> errors;
    for (const Call& c : g_calls)
        if (!c.ok) errors.push_back(c.error);
    // 18 (self-signed), 7 (the changed body no longer matches its signature), 13, 14.
    EXPECT_EQ(errors, (std::vector<int>{X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, X509_V_ERR_CERT_SIGNATURE_FAILURE,
                                         X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD,
                                         X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD}));
    X509_STORE_CTX_reset(&ctx);
    ERR_clear_queue();
}

TEST_F(ChainVerification, ALeafWhoseIssuerKeyCannotBeDecoded) {
    StorePtr store(X509_STORE_create());
    CertPtr root = load_cert("root.der"), inter = load_cert("inter.der"), leaf = load_cert("leaf.der");
    // The two bytes are an empty DER SEQUENCE, so there are no key values to decode. The length is
    // passed explicitly because the second byte is zero and would end the text early.
    ASN1_STRING_set_bytes(inter->body->key->key_bits, "\x30\x00", 2);
    X509_STORE_ADD_CERT(store.get(), root.get());
    X509_STORE_ADD_CERT(store.get(), inter.get());
    X509_STORE_CTX ctx;
    // No peer list is given, so the altered intermediate can only come from the store.
    X509_STORE_CTX_prepare(&ctx, store.get(), leaf.get(), nullptr);
    EXPECT_EQ(X509_verify_cert(&ctx), 0);
    // The intermediate's changed body fails its own signature first (depth 1, error 7, the default
    // callback stops there) unless a callback lets the run go on to the leaf.
    EXPECT_EQ(X509_STORE_CTX_error_code(&ctx), X509_V_ERR_CERT_SIGNATURE_FAILURE);
    X509_STORE_CTX_reset(&ctx);

    // The second run overrules the intermediate's signature failure and so gets as far as checking
    // the leaf with the undecodable key.
    g_accept_all = true;
    store->verify_cb = recording_callback;
    X509_STORE_CTX_prepare(&ctx, store.get(), leaf.get(), nullptr);
    // The run fails although the callback accepts everything: without a usable issuer key it
    // cannot be overruled into success.
    EXPECT_EQ(X509_verify_cert(&ctx), 0);
    EXPECT_EQ(X509_STORE_CTX_error_code(&ctx), X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY);
    EXPECT_EQ(X509_STORE_CTX_error_depth(&ctx), 0);
    // The error is counted at the leaf's depth, 0, but the certificate named is the issuer whose
    // key could not be decoded.
    EXPECT_EQ(X509_STORE_CTX_current_cert(&ctx), inter.get());
    X509_STORE_CTX_reset(&ctx);
    ERR_clear_queue();
}

TEST_F(ChainVerification, ContextRecordAndExtraData) {
    X509_STORE_CTX* ctx = X509_STORE_CTX_NEW();
    ASSERT_NE(ctx, nullptr);
    // Static because the callbacks are lambdas turned into plain function pointers, which cannot
    // capture locals. They are set to zero again in case the test runs more than once in a
    // process.
    static int created = 0, freed = 0;
    created = freed = 0;
    // The 5 is handed to the creation callback as argl, so created grows by 5 for each context
    // prepared while the slot is registered.
    const int index = X509_STORE_CTX_new_ex_slot(
        5, nullptr, [](void*, void*, EX_DATA*, int, int32_t argl, void*) { created += argl; }, nullptr,
        [](void*, void* value, EX_DATA*, int, int32_t, void*) { freed += value ? 1 : 0; });
    ASSERT_GE(index, 0);
    const int next = X509_STORE_CTX_new_ex_slot(0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(next, index + 1);

    CertPtr leaf = load_cert("leaf.der");
    X509_STORE_CTX_prepare(ctx, nullptr, leaf.get(), nullptr);
    // Registering the slot did not call the callback; preparing the context did, exactly once.
    EXPECT_EQ(created, 5);
    EXPECT_EQ(ctx->depth, X509_VERIFY_DEFAULT_DEPTH);
    int word = 0;
    EXPECT_EQ(X509_STORE_CTX_put_ex_value(ctx, index, &word), 1);
    EXPECT_EQ(X509_STORE_CTX_ex_value(ctx, index), &word);
    // A slot that was registered but not filled reads as null.
    EXPECT_EQ(X509_STORE_CTX_ex_value(ctx, next), nullptr);
    X509_STORE_CTX_store_error(ctx, 42);
    EXPECT_EQ(X509_STORE_CTX_error_code(ctx), 42);
    X509_STORE_CTX_release(ctx);
    // Releasing the context runs the free callback, which counts only values that are set. The
    // second slot has no callbacks and adds nothing.
    EXPECT_EQ(freed, 1);

    X509_STORE_CTX_free_ex_indexes();
    // Dropping the registrations starts the numbering again at 0. The call after this one removes
    // the new slot, so that it does not carry over into other tests.
    EXPECT_EQ(X509_STORE_CTX_new_ex_slot(0, nullptr, nullptr, nullptr, nullptr), 0);
    X509_STORE_CTX_free_ex_indexes();
}

TEST_F(ChainVerification, FindsTheFirstCertificateWithASubject) {
    CertPtr root = load_cert("root.der"), inter = load_cert("inter.der"), leaf = load_cert("leaf.der");
    PTR_STACK* certs = PTR_STACK_new(nullptr);
    PTR_STACK_push(certs, leaf.get());
    PTR_STACK_push(certs, inter.get());
    PTR_STACK_push(certs, root.get());
    // The stack holds leaf, intermediate and root at 0, 1 and 2. The leaf's issuer is the
    // intermediate, hence 1; the root names itself as issuer, hence 2.
    EXPECT_EQ(CERT_STACK_find_subject(certs, X509_get_issuer(leaf.get())), 1);
    EXPECT_EQ(CERT_STACK_find_subject(certs, X509_get_issuer(root.get())), 2);
    // The temporary certificate lives until the end of the full expression, so its subject stays
    // valid during the search.
    EXPECT_EQ(CERT_STACK_find_subject(certs, X509_get_subject(load_cert("v1.der").get())), -1);
    // A null stack gives the same -1 as a subject that is not present.
    EXPECT_EQ(CERT_STACK_find_subject(nullptr, X509_get_issuer(leaf.get())), -1);
    PTR_STACK_free(certs);
}

}  // namespace
