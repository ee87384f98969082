// libFuzzer target: digest state import. The first byte picks the digest (MD5, SHA-1 or MD2), the
// rest is the state handed to its import. A state may be accepted only when a plain reading finds
// one whole form of that digest in it; an accepted state exports back to the same bytes and
// finishes a message; a refused one (513) leaves the object digesting a new message alone.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_entry.h"

namespace {

struct digest {
    int (*getter)(const void**);
    const cc_method* method;
    uint8_t prefix[8];
    bool md2;
    bool little_endian;   // the order of the bit count
    uint32_t words;       // chaining words after the bit count
    uint8_t abc[20];      // the digest of "abc"
    uint32_t length;
};

const digest digests[] = {
    {cc_alginfo_md5, &cc_method_md5, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05}, false, true, 4,
     {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0, 0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72}, 16},
    {cc_alginfo_sha1, &cc_method_sha1, {0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x00, 0x00, 0x00}, false, false, 5,
     {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
      0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d}, 20},
    {cc_alginfo_md2, &cc_method_md2, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x02}, true, false, 0,
     {0xda, 0x85, 0x3b, 0x0d, 0x3f, 0x88, 0xd9, 0x9b, 0x30, 0x28, 0x3a, 0x69, 0xe6, 0xde, 0xd6, 0xbb}, 16},
};

// Prefix, version 1, then MD2: a count below 16, 32 bytes and that many; MD5 and SHA-1: a bit
// count of whole bytes, the chaining words and the count's bytes modulo 64.
bool whole_form(const digest& d, const uint8_t* s, size_t n) {
    if (n < 9 || std::memcmp(s, d.prefix, 8) != 0 || s[8] != 1) return false;
    if (d.md2) return n >= 10 && s[9] < 16 && n == 10 + 32 + size_t(s[9]);
    if (n < 17) return false;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | s[9 + (d.little_endian ? 7 - i : i)];
    return bits % 8 == 0 && n == 17 + 4 * size_t(d.words) + bits / 8 % 64;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    const digest& d = digests[data[0] % 3];
    const void* descriptor = nullptr;
    d.getter(&descriptor);
    const auto* type = static_cast<const cc_alginfo_type*>(descriptor);
    const cc_method* chooser[] = {d.method, nullptr};
    cc_algorithm* object = nullptr;
    if (cc_algorithm_create(&object) != cc_ok) return 0;
    const cc_bytes state{const_cast<uint8_t*>(data + 1), uint32_t(size - 1)};
    const int status = type->import_state(object, nullptr, &state, chooser);
    if ((status == cc_ok) != whole_form(d, data + 1, size - 1)) __builtin_trap();
    uint8_t out[20];
    uint32_t n = 0;
    if (status == cc_ok) {
        cc_bytes again{};
        if (type->export_state(object, &again) != cc_ok || again.length != state.length ||
            std::memcmp(again.data, state.data, state.length) != 0) {
            __builtin_trap();
        }
        if (cc_digest_update(object, data, uint32_t(size), nullptr) != cc_ok ||
            cc_digest_final(object, out, &n, sizeof out, nullptr) != cc_ok || n != d.length) {
            __builtin_trap();
        }
    } else {
        if (status != cc_err_info_data) __builtin_trap();
        const uint8_t abc[3] = {'a', 'b', 'c'};
        if (cc_digest_update(object, abc, 3, nullptr) != cc_ok ||
            cc_digest_final(object, out, &n, sizeof out, nullptr) != cc_ok || n != d.length ||
            std::memcmp(out, d.abc, n) != 0) {
            __builtin_trap();
        }
    }
    cc_algorithm_destroy(&object);
    return 0;
}
