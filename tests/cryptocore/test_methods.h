// Small methods and an info type of the tests' own, so the framework can be driven without the
// engines: a "digest" that records which method ran and how many bytes it saw, a counting random
// generator, and methods that fail at each step of their setup.
#pragma once

#include <cstdint>
#include <cstring>

#include "cryptocore/core/cc_catalogue.h"

namespace cctest {

// Being inline, this object has one address in the whole test program. The methods below and
// test_digest_info all refer to that address; a plain const in a header would give each source
// file an object of its own.
inline const cc_alginfo_type test_digest_type = {&cc_simple_digest_class, nullptr, nullptr, {},
                                                 nullptr, nullptr};
inline int test_digest_info(const void** descriptor) {
    *descriptor = &test_digest_type;
    return cc_class_algorithm;
}

struct probe_context {
    uint32_t method_id;
    uint32_t bytes_seen;
    uint8_t key_first;  // first key byte of a keyed method, 0 without a key
};

// A method's behaviour: the id it reports, and the internal code it returns at each step.
struct probe_behaviour {
    uint32_t id;
    int size_code;
    int init_code;
};

// The functions in an ops table take no argument for a behaviour, so it comes in as a template
// parameter. Each behaviour object thereby gets its own set of functions and its own table.
template <const probe_behaviour& Behaviour>
struct probe {
    static int size(uint32_t* out, const void*, const cc_method*, cc_owner_context*) {
        *out = sizeof(probe_context);
        // The size is written even when the code refuses, so a caller has to go by the code and
        // not by the output.
        return Behaviour.size_code;
    }
    static int init(void* c, const void*, const cc_method*, cc_owner_context*, cc_caller_context*) {
        auto* ctx = static_cast<probe_context*>(c);
        ctx->method_id = Behaviour.id;
        // update() only adds, so the count must start from zero here. Both fields are filled
        // before the code is returned, also when that code is a failure.
        ctx->bytes_seen = 0;
        return Behaviour.init_code;
    }
    static int update(void* c, const uint8_t*, uint32_t length, cc_caller_context*) {
        // The input bytes themselves are never read; only their number counts.
        static_cast<probe_context*>(c)->bytes_seen += length;
        return 0;
    }
    static int final(void* c, uint8_t* out, uint32_t* out_length, uint32_t capacity,
                     cc_caller_context*) {
        // The check comes first, so a refused call writes neither the output nor its length.
        if (capacity < 8) return cc_int_output_small;
        auto* ctx = static_cast<probe_context*>(c);
        // The result is the id followed by the byte count, each in the machine's own byte order.
        // After 5 bytes through method_b, a little-endian machine gives 02 00 00 00 05 00 00 00.
        // memcpy is used because the output may not be aligned for a uint32_t.
        std::memcpy(out, &ctx->method_id, 4);
        std::memcpy(out + 4, &ctx->bytes_seen, 4);
        *out_length = 8;
        return 0;
    }
    // Must stay equal to what final() writes.
    static int length(void*, uint32_t* out) {
        *out = 8;
        return 0;
    }
    static constexpr cc_digest_method_ops ops = {size, init, update, final, length};
};

inline constexpr probe_behaviour behaviour_a{1, 0, 0};
inline constexpr probe_behaviour behaviour_b{2, 0, 0};
inline constexpr probe_behaviour behaviour_keyed{3, 0, 0};
inline constexpr probe_behaviour behaviour_size_refused{4, cc_int_size, 0};
inline constexpr probe_behaviour behaviour_init_refused{5, 0, cc_int_parameter};
inline constexpr probe_behaviour behaviour_cancelled{6, 0, cc_int_cancelled};
// Init returns the bare number 25 here, where its neighbours use named codes.
inline constexpr probe_behaviour behaviour_huge_code{7, 0, 25};

inline const cc_method method_a = {&test_digest_type, 0, nullptr, &probe<behaviour_a>::ops};
inline const cc_method method_b = {&test_digest_type, 0, nullptr, &probe<behaviour_b>::ops};
// The only one of these methods with a key info type in its third field.
inline const cc_method method_keyed = {&test_digest_type, 0, &cc_keyinfo_des_raw,
                                       &probe<behaviour_keyed>::ops};
// Shares behaviour_a with method_a and so reports id 1 as well. The two differ only in the second
// field, and the digest output cannot tell them apart.
inline const cc_method method_other_direction = {&test_digest_type, 1, nullptr,
                                                 &probe<behaviour_a>::ops};
inline const cc_method method_size_refused = {&test_digest_type, 0, nullptr,
                                              &probe<behaviour_size_refused>::ops};
inline const cc_method method_init_refused = {&test_digest_type, 0, nullptr,
                                              &probe<behaviour_init_refused>::ops};
inline const cc_method method_cancelled = {&test_digest_type, 0, nullptr,
                                           &probe<behaviour_cancelled>::ops};
inline const cc_method method_huge_code = {&test_digest_type, 0, nullptr,
                                           &probe<behaviour_huge_code>::ops};

// A counting random generator: generate writes seed sum + 0, +1, +2, ...
inline const cc_alginfo_type test_random_type = {&cc_simple_random_class, nullptr, nullptr, {},
                                                 nullptr, nullptr};
inline int test_random_info(const void** descriptor) {
    *descriptor = &test_random_type;
    return cc_class_algorithm;
}
// The whole state is one byte, the running sum of the seed bytes.
struct counter_random {
    static int size(uint32_t* out, const void*, const cc_method*, cc_owner_context*) {
        *out = 1;
        return 0;
    }
    static int init(void* c, const void*, const cc_method*, cc_owner_context*, cc_caller_context*) {
        *static_cast<uint8_t*>(c) = 0;
        return 0;
    }
    static int seed(void* c, const uint8_t* data, uint32_t length, cc_caller_context*) {
        // The sum wraps at 256: seed bytes 200 and 100 leave 44. Neither the order of the bytes
        // nor their split over several calls changes it.
        for (uint32_t i = 0; i < length; ++i) *static_cast<uint8_t*>(c) += data[i];
        return 0;
    }
    static int generate(void* c, uint8_t* out, uint32_t length, cc_caller_context*) {
        // The state is not advanced, so a second call with the same length repeats the same bytes.
        // A sum of 254 gives 254, 255, 0, 1.
        for (uint32_t i = 0; i < length; ++i) out[i] = uint8_t(*static_cast<uint8_t*>(c) + i);
        return 0;
    }
    static constexpr cc_random_method_ops ops = {size, init, seed, generate, nullptr, nullptr};
};
inline const cc_method method_counter_random = {&test_random_type, 0, nullptr,
                                                &counter_random::ops};

}  // namespace cctest
