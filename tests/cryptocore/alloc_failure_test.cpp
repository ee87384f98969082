// Allocation failure injected at every allocation of a scenario in turn: each run must end with
// success or 518 (2051 in the codec), never crash, and leave nothing behind (LeakSanitizer checks
// at exit, AddressSanitizer on every access).
#include <gtest/gtest.h>

#include "cryptocore/ber/cc_ber_handlers.h"
#include "cryptocore/ber/cc_ber_templates.h"
#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_key_formats.h"
#include "cryptocore/core/cc_entry.h"
#include "cryptocore/core/cc_mem.h"
#include "tests/cryptocore/alloc_failure.h"
#include "tests/cryptocore/ber_test_support.h"
#include "tests/cryptocore/test_methods.h"

namespace {

using cctest::for_every_allocation;

// Takes one digest from creation to output. While a failure is being injected,
// for_every_allocation accepts only the listed codes, so a run that swallowed the failure and
// returned 0 would fail the test.
TEST(AllocationFailure, AlgorithmObjectRoad) {
    for_every_allocation(
        [] {
            cc_algorithm* object = nullptr;
            int status = cc_algorithm_create(&object);
            // Nothing was created, so there is nothing to destroy.
            if (status != cc_ok) return status;
            const cc_method* chooser[] = {&cctest::method_a, nullptr};
            const uint8_t data[3] = {1, 2, 3};
            uint8_t out[8];
            uint32_t n = 0;
            // Each call runs only if the one before returned 0, so status ends up holding the
            // first failure.
            if (!(status = cc_algorithm_set_info(object, cctest::test_digest_info, nullptr)) &&
                !(status = cc_digest_init(object, nullptr, chooser, nullptr)) &&
                !(status = cc_digest_update(object, data, 3, nullptr))) {
                status = cc_digest_final(object, out, &n, sizeof out, nullptr);
            }
            // Reached after success and failure alike; a half-initialised object has to be
            // destroyable too.
            cc_algorithm_destroy(&object);
            return status;
        },
        {cc_err_memory});
}

TEST(AllocationFailure, KeyConversions) {
    for_every_allocation(
        [] {
            cc_key* key = nullptr;
            int status = cc_key_create(&key);
            if (status != cc_ok) return status;
            const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            void* out = nullptr;
            // Sets the key in one form, has it converted to the raw form, then reads the first
            // form again. The results in out are not freed here: destroying the key is the
            // scenario's only release.
            if (!(status = cc_key_set_info(key, cc_keyinfo_des, bytes)) &&
                !(status = cc_key_info_get_core(key, &out, &cc_keyinfo_des_raw))) {
                status = cc_key_get_info(&out, key, cc_keyinfo_des);
            }
            cc_key_destroy(&key);
            return status;
        },
        {cc_err_memory});
}

TEST(AllocationFailure, ListsThatGrowAndResize) {
    for_every_allocation(
        [] {
            cc_reslist list;
            cc_reslist_init(&list);
            int status = cc_ok;
            void* block = nullptr;
            // The loop stops at the first failed copy, so its status is not overwritten by a later
            // success.
            for (uint32_t i = 0; i < 25 && status == cc_ok; ++i) {
                status = cc_reslist_alloc_copy(&list, &block, "secret", 6);
            }
            // By now block points to the last copy made. It is passed by address because resizing
            // from 6 to 100 bytes may move it.
            if (status == cc_ok) status = cc_reslist_resize(&list, &block, 100);
            // Also has to release a list whose filling stopped halfway.
            cc_reslist_free(&list);
            return status;
        },
        {cc_err_memory});
}

// A private key with every row filled, and a SET OF whose members are sorted.
TEST(AllocationFailure, CodecEncodes) {
    for_every_allocation(
        [] {
            uint8_t big[130];
            // The bytes run from 0x80 up to 0xff and then wrap to 0 and 1. Every part starts at
            // the first one, whose high bit is set, so as a positive INTEGER it needs a leading
            // zero byte in DER.
            for (int i = 0; i < 130; ++i) big[i] = uint8_t(0x80 + i);
            uint16_t version = 0;
            cc_bytes parts[9];
            // Indexed by the number in each template row: 0 is unused, 1 is the version, 2 to 9
            // are the parts and 10 is the last value.
            void* values[11] = {nullptr, &version};
            for (int i = 0; i < 8; ++i) {
                // Lengths go from 10 to 115 in steps of 15, within the 130 bytes of big. Together
                // they make 500 bytes, so the outer length needs the long form.
                parts[i] = {big, uint32_t(10 + i * 15)};
                values[2 + i] = &parts[i];
            }
            cc_bytes other{big, 4};
            values[10] = &other;
            cc_bytes out{};
            char* path = nullptr;
            const int status =
                cc_ber_encode_with_path(cc_ber_tmpl_rsa_private_key, nullptr, values, &out, &path);
            // Freed before status is looked at, so the text is released whether or not the
            // encoding succeeded.
            cc_mem_free(path);
            if (status == 0) {
                cc_bytes fields[11];
                void* back[11] = {nullptr, &version};
                for (int i = 2; i < 11; ++i) back[i] = &fields[i];
                // The injected failure is still armed here. If the decoder allocated and met it,
                // the scenario would return 0 with a failure injected, which for_every_allocation
                // rejects.
                const int decoded = cc_ber_decode(cc_ber_tmpl_rsa_private_key, nullptr, out.data,
                                                  out.length, nullptr, back);
                EXPECT_EQ(decoded, 0);
            }
            // Comes after the decode, which reads from this buffer.
            cc_mem_free(out.data);
            return status;
        },
        {cc_err_memory});
    for_every_allocation(
        [] {
            uint8_t buffer[64];
            uint32_t length = 0;
            uint32_t when = 951782400u;
            const cc_ber_template_entry rows[] = {
                {cc_ber_tag_set, nullptr, nullptr, 0, "S"},
                {cc_ber_tag_utc_time, cc_ber_get_time, cc_ber_put_time, 1, "t"},
                {cc_ber_tag_integer, cc_ber_get_uint32, cc_ber_put_uint32, 2, "n"},
                {cc_ber_end, nullptr, nullptr, 0, nullptr},
            };
            // Both members read the same variable, once as a time and once as a number.
            void* values[] = {nullptr, &when, &when};
            // The output goes to a buffer on the stack, so the scenario has nothing to free on any
            // path.
            return cc_ber_encode_fixed(rows, nullptr, values, buffer, sizeof buffer, &length);
        },
        {cc_ber_err_memory, cc_ber_err_pool_memory, cc_err_memory});
}

// A four-prime PKCS#8 RSA key set, converted to its public form and written back.
TEST(AllocationFailure, KeyFormats) {
    const cctest::bytes der = cctest::from_hex(
        "3063020100300d06092a864886f70d0101010500044f304d020101020b00c5c5c5c5c5c5c5c5c5c502030100"
        "01020401234567020300fff1020300fff30202010102010002017f301c300d020300fffb02020080020200"
        "81300b0203010001020103020105");
    for_every_allocation(
        [&der] {
            cc_key* key = nullptr;
            int status = cc_key_create(&key);
            if (status != cc_ok) return status;
            // The cast is needed because cc_bytes holds a non-const pointer. The bytes belong to
            // der, which outlives every run.
            cc_bytes in{const_cast<uint8_t*>(der.data()), uint32_t(der.size())};
            void* out = nullptr;
            if (!(status = cc_key_set_info(key, cc_keyinfo_rsa_private_ber, &in)) &&
                !(status = cc_key_get_info(&out, key, cc_keyinfo_rsa_public_ber))) {
                status = cc_key_get_info(&out, key, cc_keyinfo_rsa_private_ber);
                if (status == cc_ok) {
                    // After the detour through the public form, the private form has to come back
                    // byte for byte. It is compared only on success, since out may hold no result
                    // otherwise.
                    EXPECT_EQ(cctest::to_hex(*static_cast<cc_bytes*>(out)), cctest::to_hex(der));
                }
            }
            cc_key_destroy(&key);
            return status;
        },
        {cc_err_memory});
}

// The canonicaliser rebuilding an encoding with every allocation failed in turn.
void canonicalise_under_failures(const cc_ber_template_entry* rows, const cc_bytes* const* defaults,
                                 const std::string& in_hex, const std::string& expected) {
    // Converted once, before any failure is armed. The spaces in the callers' hex text only
    // separate elements for the reader.
    const cctest::bytes in = cctest::from_hex(in_hex);
    for_every_allocation(
        [&] {
            cc_bytes out{};
            const int status = cc_ber_decode_copy(rows, nullptr, defaults, in.data(),
                                                  uint32_t(in.size()), &out);
            if (status == 0) {
                EXPECT_EQ(cctest::to_hex(out), expected);
            }
            // Runs on failure too; out starts out empty, so an untouched result passes null here.
            cc_mem_free(out.data);
            return status;
        },
        {cc_ber_err_memory, cc_ber_err_pool_memory});
}

// A non-DER encoding rebuilt by the canonicaliser (long forms, indefinite lengths, an unsorted SET).
TEST(AllocationFailure, Canonicaliser) {
    // The first end row closes the SET and the second the SEQUENCE. The rows have no get or put
    // functions, as encodings are rebuilt without converting values.
    const cc_ber_template_entry rows[] = {
        {cc_ber_tag_sequence, nullptr, nullptr, 0, "S"},
        {cc_ber_tag_set, nullptr, nullptr, 0, "set"},
        {cc_ber_tag_integer, nullptr, nullptr, 1, "x"},
        {cc_ber_tag_integer, nullptr, nullptr, 2, "y"},
        {cc_ber_end, nullptr, nullptr, 0, nullptr},
        {cc_ber_tag_integer, nullptr, nullptr, 3, "z"},
        {cc_ber_end, nullptr, nullptr, 0, nullptr},
    };
    // The set's members 5 and 3 come out as 3 and 5, and the integer 7 gets its one-byte length
    // back.
    canonicalise_under_failures(rows, nullptr, "3080 3181 06 020105 020103 0282000107 0000",
                                "300b3106020103020105020107");
}

// An element in BER whose DER form is compared with its default, and left out.
TEST(AllocationFailure, CanonicaliserDefault) {
    const cctest::bytes zero = cctest::from_hex("020100");
    // The default is a whole element of 3 bytes, tag and length included, not just its value.
    const cc_bytes zero_default{const_cast<uint8_t*>(zero.data()), 3};
    // Indexed by row number: only row 1, the version, has a default.
    const cc_bytes* defaults[] = {nullptr, &zero_default, nullptr};
    const cc_ber_template_entry rows[] = {
        {cc_ber_tag_sequence, nullptr, nullptr, 0, "S"},
        {cc_ber_tag_integer | cc_ber_optional, nullptr, nullptr, 1, "version"},
        {cc_ber_tag_integer, nullptr, nullptr, 2, "x"},
        {cc_ber_end, nullptr, nullptr, 0, nullptr},
    };
    // 02810100 is the integer 0 with a long-form length. Its DER form 020100 equals the default,
    // so only 020105 is left in the sequence.
    canonicalise_under_failures(rows, defaults, "3080 02810100 020105 0000", "3003020105");
}

// A failing decode builds its path text on the way out; when that text cannot be allocated the
// decode still reports its own status.
TEST(AllocationFailure, DecodePathText) {
    // An OCTET STRING stands where the template expects the INTEGER modulus, so the decode fails
    // on the tag.
    const cctest::bytes in = cctest::from_hex("3003 040100");
    // for_every_allocation does not fit here, because the expected status is the tag error on
    // every run and not a memory code. Once n exceeds the number of allocations, the runs simply
    // proceed without a failure.
    for (uint32_t n = 1; n < 10; ++n) {
        cc_bytes n_field{}, e_field{};
        void* fields[] = {nullptr, &n_field, &e_field};
        char* path = nullptr;
        cc_mem_fail_nth(n);
        const int status = cc_ber_decode_with_path(cc_ber_tmpl_rsa_public_key, nullptr, in.data(),
                                                   uint32_t(in.size()), nullptr, fields, &path);
        cc_mem_fail_nth(0);
        EXPECT_EQ(status, cc_ber_err_tag) << n;
        // A null path is accepted, but a path that is present has to be complete.
        if (path) {
            EXPECT_STREQ(path, "RSAPublicKey.modulus");
        }
        cc_mem_free(path);
    }
}

}  // namespace
