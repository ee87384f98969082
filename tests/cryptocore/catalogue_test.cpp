// The info type catalogue: what each algorithm info type accepts and keeps, the BER algorithm
// identifier types against asn1crypto's encodings, digest state export and import, and the
// "not available" answer of the types whose engines are not built.
#include <gtest/gtest.h>

#include <cstring>

#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_entry.h"
#include "tests/cryptocore/ber_test_support.h"
#include "tests/cryptocore/test_methods.h"

namespace {

using namespace cctest;

// Checks how algorithm info types validate, store and return their data, and how digest state
// moves between objects. object_holder owns one algorithm object for a test's scope. Its set()
// passes the getter itself to the library, while info() first calls that getter through type_of()
// to obtain the type, then looks up the stored data, returning null if the lookup fails. Most
// tests attach info from a local buffer, read it back in its stored form and then start an
// operation to see which status comes out.
struct object_holder {
    cc_algorithm* object = nullptr;
    object_holder() { cc_algorithm_create(&object); }
    ~object_holder() { cc_algorithm_destroy(&object); }
    int set(cc_info_getter getter, const void* info) {
        return cc_algorithm_set_info(object, getter, info);
    }
    const void* type_of(cc_info_getter getter) {
        const void* d = nullptr;
        getter(&d);
        return d;
    }
    void* info(cc_info_getter getter) {
        void* out = nullptr;
        return cc_algorithm_info_get_core(object, &out, static_cast<const cc_alginfo_type*>(type_of(getter))) ==
                       cc_ok
                   ? out
                   : nullptr;
    }
};

TEST(Catalogue, Rc5ParametersAreCheckedAndCopied) {
    uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct row {
        cc_rc5_cbc_params params;
        int status;
    };
    // The accepted rows reach 255 rounds and have 0 or 16 in the first field, with 32 in the
    // third. Values outside what is supported and a missing IV have different statuses, so the
    // rows must keep them apart.
    for (const row& r : {row{{16, 255, 32, iv}, cc_ok}, row{{0, 12, 32, iv}, cc_ok},
                         row{{17, 12, 32, iv}, cc_err_unsupported},
                         row{{0, 300, 32, iv}, cc_err_unsupported},
                         row{{0, 12, 64, iv}, cc_err_unsupported},
                         row{{0, 12, 32, nullptr}, cc_err_info_data}}) {
        object_holder o;
        EXPECT_EQ(o.set(cc_alginfo_rc5_cbc, &r.params), r.status) << r.params.rounds;
    }
    object_holder o;
    cc_rc5_cbc_params params{0, 12, 32, iv};
    ASSERT_EQ(o.set(cc_alginfo_rc5_cbc, &params), cc_ok);
    // Changing the caller's IV after the set shows whether the bytes were copied or only the
    // pointer. The kept IV must still begin with 1.
    iv[0] = 0xFF;
    const auto* kept = static_cast<const cc_rc5_cbc_params*>(o.info(cc_alginfo_rc5_cbc));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->rounds, 12u);
    EXPECT_EQ(kept->iv[0], 1);
    EXPECT_EQ(cc_encrypt_init(o.object, nullptr, cc_chooser_rc5, nullptr), cc_err_bad_key);
}

TEST(Catalogue, DesIvAndAesBlockSize) {
    object_holder des;
    uint8_t iv[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // This type takes the IV bytes directly, with no structure around them, so a null pointer
    // means a missing IV and is refused below.
    ASSERT_EQ(des.set(cc_alginfo_des_cbc, iv), cc_ok);
    iv[0] = 0;
    EXPECT_EQ(static_cast<uint8_t*>(des.info(cc_alginfo_des_cbc))[0], 9);
    object_holder des_null;
    EXPECT_EQ(des_null.set(cc_alginfo_des_cbc, nullptr), cc_err_info_data);
    object_holder aes;
    ASSERT_EQ(aes.set(cc_alginfo_aes, nullptr), cc_ok);
    // AES was set with no data, yet reading it back gives a block size of 16 bytes.
    EXPECT_EQ(*static_cast<uint32_t*>(aes.info(cc_alginfo_aes)), 16u);
}

TEST(Catalogue, DsaWithSha1Identifiers) {
    const bytes oiw = from_hex("3009 06052b0e03021b 0500");
    const bytes id_dsa = from_hex("300b 06072a8648ce380403 0500");
    for (const bytes& in : {oiw, id_dsa}) {
        object_holder o;
        cc_bytes info{const_cast<uint8_t*>(in.data()), uint32_t(in.size())};
        ASSERT_EQ(o.set(cc_alginfo_dsa_sha1_ber, &info), cc_ok);
        // The BER form is translated when it is set: the first stored pair has the plain DSA type
        // and not the type that was passed in.
        EXPECT_EQ(o.object->infos.pairs[0].type, o.type_of(cc_alginfo_dsa_sha1));
        const auto* out = static_cast<cc_bytes*>(o.info(cc_alginfo_dsa_sha1_ber));
        ASSERT_NE(out, nullptr);
        // Both accepted identifiers come back in the first form, so reading the info does not
        // necessarily return the bytes that were set.
        EXPECT_EQ(to_hex(*out), to_hex(oiw));
        EXPECT_EQ(cc_sign_init(o.object, nullptr, defaultSignChooser, nullptr), cc_err_bad_key);  // no key
    }
    // The first input lacks the NULL parameters, the second has one byte after a complete
    // identifier, and the third is empty.
    for (const char* hex : {"3007 06052b0e03021b", "300b 06072a8648ce380403 0500 00", ""}) {
        object_holder o;
        const bytes in = from_hex(hex);
        cc_bytes info{const_cast<uint8_t*>(in.data()), uint32_t(in.size())};
        EXPECT_EQ(o.set(cc_alginfo_dsa_sha1_ber, &info), cc_err_info_data) << hex;
    }
}

TEST(Catalogue, RsaSignatureIdentifiersAgainstAsn1crypto) {
    int seen = 0;
    for (const peer_case& c : peer_cases()) {
        if (c.kind != "algid") continue;
        const bool sha1 = c.parts[0] == "2a864886f70d010105";
        const bool md5 = c.parts[0] == "2a864886f70d010104";
        if (!sha1 && !md5) continue;
        ++seen;
        SCOPED_TRACE(to_hex(c.der));
        object_holder o;
        cc_bytes info{const_cast<uint8_t*>(c.der.data()), uint32_t(c.der.size())};
        const cc_info_getter getter = sha1 ? cc_alginfo_sha1_rsa_ber : cc_alginfo_md5_rsa_ber;
        ASSERT_EQ(o.set(getter, &info), cc_ok);
        EXPECT_EQ(o.object->infos.pairs[0].type, o.type_of(sha1 ? cc_alginfo_sha1_rsa : cc_alginfo_md5_rsa));
        const auto* out = static_cast<cc_bytes*>(o.info(getter));
        ASSERT_NE(out, nullptr);
        // Always written with NULL parameters, as asn1crypto writes them.
        EXPECT_EQ(to_hex(*out), "300d06092a864886f70d0101" + std::string(sha1 ? "05" : "04") + "0500");
        // The RSA signature handler is there: without a key the method walk finds no key material.
        EXPECT_EQ(cc_verify_init(o.object, nullptr, defaultVerifyChooser, nullptr), cc_err_bad_key);
        object_holder wrong;
        // A well-formed identifier for a different digest is unsupported and not malformed, which
        // separates a wrong choice of type from damaged input.
        EXPECT_EQ(wrong.set(sha1 ? cc_alginfo_md2_rsa_ber : cc_alginfo_sha1_rsa_ber, &info),
                  cc_err_unsupported);
    }
    // Without this count the test would pass even if the peer data had no matching cases and the
    // loop checked nothing.
    EXPECT_EQ(seen, 3);
    // The parameters are an empty element with tag 04 where NULL has tag 05. The lengths are
    // consistent, so the status is about content.
    const bytes odd_parameters = from_hex("300d 06092a864886f70d010105 0400");
    object_holder o;
    cc_bytes info{const_cast<uint8_t*>(odd_parameters.data()), uint32_t(odd_parameters.size())};
    EXPECT_EQ(o.set(cc_alginfo_sha1_rsa_ber, &info), cc_err_malformed);
    // The outer length claims 13 bytes, but only the 11 of the object identifier follow, so this
    // is reported as a length error.
    const bytes truncated = from_hex("300d 06092a864886f70d010105");
    cc_bytes cut{const_cast<uint8_t*>(truncated.data()), uint32_t(truncated.size())};
    object_holder t;
    EXPECT_EQ(t.set(cc_alginfo_sha1_rsa_ber, &cut), cc_err_data_length);
}

TEST(Catalogue, DigestStateExportAndImport) {
    const void* md5 = nullptr;
    cc_alginfo_md5(&md5);
    const auto* md5_type = static_cast<const cc_alginfo_type*>(md5);
    const cc_method* chooser[] = {&cc_method_md5, nullptr};
    object_holder first;
    ASSERT_EQ(first.set(cc_alginfo_md5, nullptr), cc_ok);
    cc_bytes state{};
    EXPECT_EQ(md5_type->export_state(first.object, &state), cc_err_not_initialised);
    ASSERT_EQ(cc_digest_init(first.object, nullptr, chooser, nullptr), cc_ok);
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(cc_digest_update(first.object, data, 5, nullptr), cc_ok);
    ASSERT_EQ(md5_type->export_state(first.object, &state), cc_ok);
    // The state begins with the 8 identifier octets checked below and ends with the 5 input bytes,
    // which do not yet fill an MD5 block. The total is 38, and digesting 3 more bytes makes it 41.
    ASSERT_EQ(state.length, 8u + 1 + 8 + 16 + 5);
    EXPECT_EQ(to_hex(state.data, 8), "2a864886f70d0205");
    ASSERT_EQ(cc_digest_update(first.object, data, 3, nullptr), cc_ok);
    cc_bytes again{};
    ASSERT_EQ(md5_type->export_state(first.object, &again), cc_ok);
    // Because the buffer belongs to the object, the second export rewrote the bytes that state
    // points to, while state.length still has the old value. Only again describes the current
    // contents.
    EXPECT_EQ(again.data, state.data);  // the buffer is reused
    EXPECT_EQ(again.length, state.length + 3);

    object_holder second;
    // The import prepares a new object completely: no info is set and no init is called before the
    // final. Both objects have taken in 8 bytes, so their digests must agree.
    ASSERT_EQ(md5_type->import_state(second.object, nullptr, &again, chooser), cc_ok);
    uint8_t out[16], expected[16];
    uint32_t n = 0;
    ASSERT_EQ(cc_digest_final(second.object, out, &n, sizeof out, nullptr), cc_ok);
    ASSERT_EQ(cc_digest_final(first.object, expected, &n, sizeof expected, nullptr), cc_ok);
    EXPECT_EQ(to_hex(out, 16), to_hex(expected, 16));

    // The altered state is a copy because again points into the first object's buffer, and the
    // cases below still need those bytes intact.
    bytes wrong(again.data, again.data + again.length);
    wrong[0] ^= 1;
    cc_bytes wrong_prefix{wrong.data(), uint32_t(wrong.size())};
    object_holder third;
    EXPECT_EQ(md5_type->import_state(third.object, nullptr, &wrong_prefix, chooser), cc_err_info_data);
    // Dropping only the last byte must be noticed, otherwise the digest would continue with
    // incomplete pending input.
    cc_bytes short_state{again.data, again.length - 1};
    object_holder fourth;
    EXPECT_EQ(md5_type->import_state(fourth.object, nullptr, &short_state, chooser), cc_err_info_data);

    // A caller's own method for the MD5 type keeps a context of its own, which is neither
    // exported nor overwritten by a state.
    const cc_method probe_md5 = {md5_type, 0, nullptr, &probe<behaviour_a>::ops};
    const cc_method* probe_chooser[] = {&probe_md5, nullptr};
    object_holder probed;
    ASSERT_EQ(probed.set(cc_alginfo_md5, nullptr), cc_ok);
    ASSERT_EQ(cc_digest_init(probed.object, nullptr, probe_chooser, nullptr), cc_ok);
    EXPECT_EQ(md5_type->export_state(probed.object, &state), cc_err_not_available);
    object_holder fifth;
    EXPECT_EQ(md5_type->import_state(fifth.object, nullptr, &again, probe_chooser), cc_err_not_available);
}

TEST(Catalogue, InternalTypes) {
    object_holder ecb;
    const uint32_t block = 16;
    ASSERT_EQ(cc_set_info_core(ecb.object, &cc_modeinfo_ecb, &block), cc_ok);
    // The mode info is stored without installing a handler, so it can be looked up, but by itself
    // it does not give the object an operation to run.
    EXPECT_EQ(ecb.object->handler, nullptr);
    void* out = nullptr;
    ASSERT_EQ(cc_info_find(ecb.object, &out, &cc_modeinfo_ecb), cc_ok);
    EXPECT_EQ(*static_cast<uint32_t*>(out), 16u);
    object_holder rsa;
    ASSERT_EQ(cc_set_info_core(rsa.object, &cc_alginfo_rsa_public_op, nullptr), cc_ok);
    EXPECT_EQ(cc_encrypt_init(rsa.object, nullptr, defaultSignChooser, nullptr), cc_err_bad_key);
    object_holder digest_id;
    const bytes sha1_id = from_hex("3009 06052b0e03021a 0500");
    cc_bytes info{const_cast<uint8_t*>(sha1_id.data()), uint32_t(sha1_id.size())};
    ASSERT_EQ(cc_set_info_core(digest_id.object, &cc_alginfo_sha1_ber, &info), cc_ok);
    ASSERT_EQ(cc_algorithm_info_get_core(digest_id.object, &out, &cc_alginfo_sha1_ber), cc_ok);
    EXPECT_EQ(to_hex(*static_cast<cc_bytes*>(out)), to_hex(sha1_id));
    const cc_method* chooser[] = {&cc_method_sha1, nullptr};
    // Setting the BER identifier alone is enough for the SHA-1 method to start; the plain digest
    // type is never set separately.
    EXPECT_EQ(cc_digest_init(digest_id.object, nullptr, chooser, nullptr), cc_ok);
}

}  // namespace
