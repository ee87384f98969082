// libFuzzer target: the crypto core's template codec with its key and algorithm-identifier
// templates. Every input is decoded against every template; what decodes is encoded again and
// decoded once more; what the DER canonicaliser accepts must come back from it unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cryptocore/ber/cc_ber_handlers.h"
#include "cryptocore/ber/cc_ber_templates.h"
#include "cryptocore/core/cc_mem.h"

namespace {

// Runs two checks per template on the same input: canonicalise it twice and compare, then decode
// it, encode the decoded fields and decode that result. A fields object supplies the targets of
// one decode, and its pointer array then serves as the source for the encode. The pointers lead
// into the object itself, so it must stay in place while they are in use. A refused input moves on
// to the next template; a broken property traps.
struct fields {
    uint16_t small = 0;
    cc_bytes b[11] = {};
    cc_ber_bits bits = {};
    uint8_t r_buf[20] = {}, s_buf[20] = {};
    void* ptr[11] = {};
    explicit fields(const cc_ber_template_entry* tmpl) {
        // Slot 0 stays null because template fields are numbered from 1.
        for (int i = 1; i < 11; ++i) ptr[i] = &b[i];
        // Field 1 of these templates is a small integer, so its slot must point to a uint16_t and
        // not to a cc_bytes.
        if (tmpl == cc_ber_tmpl_private_key_info || tmpl == cc_ber_tmpl_rsa_private_key ||
            tmpl == cc_ber_tmpl_oiw_dsa_parms) {
            ptr[1] = &small;
        }
        if (tmpl == cc_ber_tmpl_subject_public_key_info) ptr[3] = &bits;
        // The two signature values go into buffers the caller supplies, 20 bytes each, with the
        // capacity given in the length.
        if (tmpl == cc_ber_tmpl_dsa_signature) {
            b[1] = {r_buf, sizeof r_buf};
            b[2] = {s_buf, sizeof s_buf};
        }
    }
};

const cc_ber_template_entry* const templates[] = {
    cc_ber_tmpl_algorithm_identifier, cc_ber_tmpl_subject_public_key_info,
    cc_ber_tmpl_private_key_info,     cc_ber_tmpl_rsa_public_key,
    cc_ber_tmpl_rsa_private_key,      cc_ber_tmpl_other_prime_info,
    cc_ber_tmpl_dss_parms,            cc_ber_tmpl_oiw_dsa_parms,
    cc_ber_tmpl_dsa_public_value,     cc_ber_tmpl_dsa_signature,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // At most 65536 bytes pass, so the cast to uint32_t loses nothing.
    if (size > 1 << 16) return 0;
    const uint32_t n = uint32_t(size);
    uint32_t total = 0;
    if (cc_ber_element_length(&total, data, n) == 0 && total > n) __builtin_trap();
    for (const cc_ber_template_entry* tmpl : templates) {
        // The DER form the canonicaliser gives is its own DER form.
        cc_bytes der{};
        if (cc_ber_decode_copy(tmpl, nullptr, nullptr, data, n, &der) == 0) {
            cc_bytes again{};
            if (cc_ber_decode_copy(tmpl, nullptr, nullptr, der.data, der.length, &again) != 0 ||
                again.length != der.length || std::memcmp(again.data, der.data, der.length) != 0) {
                __builtin_trap();
            }
            cc_mem_free(again.data);
        }
        // Runs after a refusal too; der starts zeroed, and freeing null is allowed.
        cc_mem_free(der.data);
        fields f(tmpl);
        uint32_t used = 0;
        char* path = nullptr;
        const int status = cc_ber_decode_with_path(tmpl, nullptr, data, n, &used, f.ptr, &path);
        cc_mem_free(path);
        if (status != 0) continue;
        if (used == 0 || used > n) __builtin_trap();
        cc_bytes out{};
        if (cc_ber_encode(tmpl, nullptr, f.ptr, &out) == 0) {
            fields again(tmpl);
            uint32_t used_again = 0;
            const int back = cc_ber_decode(tmpl, nullptr, out.data, out.length, &used_again, again.ptr);
            // Only the signature template may refuse its own encoding. Any second decode that
            // succeeds must use up every byte written.
            if (tmpl != cc_ber_tmpl_dsa_signature && back != 0) __builtin_trap();
            if (back == 0 && used_again != out.length) __builtin_trap();
        }
        cc_mem_free(out.data);
    }
    return 0;
}
