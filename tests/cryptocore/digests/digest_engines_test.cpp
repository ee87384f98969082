// MD5, MD2 and SHA-1 of the crypto core: the RFC 1321, RFC 1319 and FIPS 180-1 values through the
// algorithm objects, every input split and misalignment and every forced processor class against
// nettle, state export and import, the output room and the context kept usable after final.
#include <gtest/gtest.h>
#include <nettle/md2.h>
#include <nettle/md5.h>
#include <nettle/sha1.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cryptocore/core/cc_catalogue.h"
#include "cryptocore/core/cc_entry.h"
#include "cryptocore/cpu/cc_cpu.h"
#include "cryptocore/digest/cc_digest_engines.h"
#include "tests/cryptocore/ber_test_support.h"

namespace {

using namespace cctest;

struct digest_kind {
    const char* name;
    int (*getter)(const void**);
    const cc_method* method;
    uint32_t length;
    void (*peer)(const uint8_t*, size_t, uint8_t*);
};

void nettle_md5(const uint8_t* p, size_t n, uint8_t* out) {
    md5_ctx c;
    md5_init(&c);
    md5_update(&c, n, p);
    md5_digest(&c, MD5_DIGEST_SIZE, out);
}
void nettle_md2(const uint8_t* p, size_t n, uint8_t* out) {
    md2_ctx c;
    md2_init(&c);
    md2_update(&c, n, p);
    md2_digest(&c, MD2_DIGEST_SIZE, out);
}
void nettle_sha1(const uint8_t* p, size_t n, uint8_t* out) {
    sha1_ctx c;
    sha1_init(&c);
    sha1_update(&c, n, p);
    sha1_digest(&c, SHA1_DIGEST_SIZE, out);
}

const digest_kind kinds[] = {
    {"MD5", cc_alginfo_md5, &cc_method_md5, 16, nettle_md5},
    {"MD2", cc_alginfo_md2, &cc_method_md2, 16, nettle_md2},
    {"SHA-1", cc_alginfo_sha1, &cc_method_sha1, 20, nettle_sha1},
};

// An algorithm object initialised for one digest method.
struct digest_object {
    cc_algorithm* object = nullptr;
    explicit digest_object(const digest_kind& kind) {
        EXPECT_EQ(cc_algorithm_create(&object), cc_ok);
        EXPECT_EQ(cc_algorithm_set_info(object, kind.getter, nullptr), cc_ok);
        const cc_method* chooser[] = {kind.method, nullptr};
        EXPECT_EQ(cc_digest_init(object, nullptr, chooser, nullptr), cc_ok);
    }
    ~digest_object() { cc_algorithm_destroy(&object); }
    std::string finish(uint32_t length) {
        uint8_t out[32];
        uint32_t n = 0;
        EXPECT_EQ(cc_digest_final(object, out, &n, sizeof out, nullptr), cc_ok);
        EXPECT_EQ(n, length);
        return to_hex(out, n);
    }
};

// The digest of data fed in pieces of the given size (0: in one piece).
std::string core_digest(const digest_kind& kind, const uint8_t* data, size_t length, size_t piece) {
    digest_object d(kind);
    if (piece == 0) piece = length ? length : 1;
    for (size_t at = 0; at < length; at += piece) {
        const size_t n = std::min(piece, length - at);
        EXPECT_EQ(cc_digest_update(d.object, data + at, uint32_t(n), nullptr), cc_ok);
    }
    if (length == 0) {
        EXPECT_EQ(cc_digest_update(d.object, data, 0, nullptr), cc_ok);
    }
    return d.finish(kind.length);
}

std::string peer_digest(const digest_kind& kind, const uint8_t* data, size_t length) {
    uint8_t out[20];
    kind.peer(data, length, out);
    return to_hex(out, kind.length);
}

TEST(DigestEngines, PublishedValues) {
    struct row {
        int kind;
        std::string input;
        const char* digest;
    };
    const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string digits;
    for (int i = 0; i < 8; ++i) digits += "1234567890";
    const row rows[] = {
        {0, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {0, "a", "0cc175b9c0f1b6a831c399e269772661"},
        {0, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {0, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {0, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {0, alnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
        {0, digits, "57edf4a22be3c955ac49da2e2107b67a"},
        {1, "", "8350e5a3e24c153df2275c9f80692773"},
        {1, "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
        {1, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
        {1, "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
        {1, "abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
        {1, alnum, "da33def2a42df13975352846c30338cd"},
        {1, digits, "d5976f79d83d3a0dc9806c3c66f3efd8"},
        {2, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {2, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {2, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(kinds[r.kind].name) + " of \"" + r.input + "\"");
        const auto* p = reinterpret_cast<const uint8_t*>(r.input.data());
        EXPECT_EQ(core_digest(kinds[r.kind], p, r.input.size(), 0), r.digest);
        EXPECT_EQ(core_digest(kinds[r.kind], p, r.input.size(), 1), r.digest);
    }
}

TEST(DigestEngines, OneMillionA) {
    const std::vector<uint8_t> a(1000000, 'a');
    EXPECT_EQ(core_digest(kinds[2], a.data(), a.size(), 0), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(core_digest(kinds[2], a.data(), a.size(), 1000), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(core_digest(kinds[0], a.data(), a.size(), 0), "7707d6ae4e027c70eea2a935c2296f21");
}

// Every split, misaligned starts and every processor class give nettle's digest.
TEST(DigestEngines, SplitsAlignmentAndProcessorClassesAgainstNettle) {
    std::mt19937_64 rng(0xd16e57);
    std::vector<uint8_t> buffer(4096 + 8);
    for (auto& b : buffer) b = uint8_t(rng());
    const uint32_t classes[] = {3, 4, 5, 6, 7, 0x16, 0x17, 0x28, 0x31, 0x32};
    for (const uint32_t cls : classes) {
        cc_cpu_force_class(cls);
        for (const digest_kind& kind : kinds) {
            for (size_t length : {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4096}) {
                for (size_t offset : {0, 1, 3}) {
                    const uint8_t* p = buffer.data() + offset;
                    const std::string want = peer_digest(kind, p, length);
                    for (size_t piece : {0, 1, 55, 56, 63, 64, 65}) {
                        SCOPED_TRACE(std::string(kind.name) + " class " + std::to_string(cls) +
                                     " length " + std::to_string(length) + " offset " +
                                     std::to_string(offset) + " piece " + std::to_string(piece));
                        ASSERT_EQ(core_digest(kind, p, length, piece), want);
                    }
                }
            }
        }
    }
    cc_cpu_clear_forced_class();
}

TEST(DigestEngines, ProcessorClassChoosesTheRoutine) {
    struct row {
        uint32_t cls;
        cc_md5_block_fn md5;
        cc_sha1_block_fn sha1;
    };
    const row rows[] = {
        {3, cc_md5_compress, cc_sha1_compress_noswap},
        {4, cc_md5_compress, cc_sha1_compress},
        {5, cc_md5_compress, cc_sha1_compress},
        {6, cc_md5_compress, cc_sha1_compress_fam6},
        {7, cc_md5_compress, cc_sha1_compress_fam6},
        {0x16, cc_md5_compress, cc_sha1_compress},
        {0x17, cc_md5_compress_len_adapter, cc_sha1_compress_len_adapter},
        {0x28, cc_md5_compress, cc_sha1_compress_len_adapter},
    };
    for (const row& r : rows) {
        cc_cpu_force_class(r.cls);
        cc_md5_context md5;
        cc_sha1_context sha1;
        cc_md5_init(&md5);
        cc_sha1_init(&sha1);
        EXPECT_EQ(md5.compress, r.md5) << r.cls;
        EXPECT_EQ(sha1.compress, r.sha1) << r.cls;
    }
    cc_cpu_clear_forced_class();
}

TEST(DigestEngines, FinalLeavesTheContextReadyForANewMessage) {
    const auto* abc = reinterpret_cast<const uint8_t*>("abc");
    const auto* junk = reinterpret_cast<const uint8_t*>("some earlier message");
    for (const digest_kind& kind : kinds) {
        digest_object d(kind);
        ASSERT_EQ(cc_digest_update(d.object, junk, 20, nullptr), cc_ok);
        d.finish(kind.length);
        ASSERT_EQ(cc_digest_update(d.object, abc, 3, nullptr), cc_ok);
        EXPECT_EQ(d.finish(kind.length), peer_digest(kind, abc, 3)) << kind.name;
    }
}

TEST(DigestEngines, OutputRoomIsChecked) {
    for (const digest_kind& kind : kinds) {
        digest_object d(kind);
        uint8_t out[20];
        uint32_t n = 0;
        EXPECT_EQ(cc_digest_final(d.object, out, &n, kind.length - 1, nullptr), cc_err_output_small)
            << kind.name;
        EXPECT_EQ(cc_digest_final(d.object, out, &n, kind.length, nullptr), cc_ok);
        EXPECT_EQ(to_hex(out, n), peer_digest(kind, nullptr, 0));
    }
}

// A state exported in the middle of a message and imported into a fresh object finishes the same
// message.
TEST(DigestEngines, StateExportAndImport) {
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 1);
    for (const digest_kind& kind : kinds) {
        const void* descriptor = nullptr;
        kind.getter(&descriptor);
        const auto* type = static_cast<const cc_alginfo_type*>(descriptor);
        digest_object first(kind);
        ASSERT_EQ(cc_digest_update(first.object, data.data(), 137, nullptr), cc_ok);
        cc_bytes state{};
        ASSERT_EQ(type->export_state(first.object, &state), cc_ok);
        cc_algorithm* second = nullptr;
        ASSERT_EQ(cc_algorithm_create(&second), cc_ok);
        const cc_method* chooser[] = {kind.method, nullptr};
        ASSERT_EQ(type->import_state(second, nullptr, &state, chooser), cc_ok);
        ASSERT_EQ(cc_digest_update(second, data.data() + 137, 163, nullptr), cc_ok);
        uint8_t out[20];
        uint32_t n = 0;
        ASSERT_EQ(cc_digest_final(second, out, &n, sizeof out, nullptr), cc_ok);
        EXPECT_EQ(to_hex(out, n), peer_digest(kind, data.data(), data.size())) << kind.name;
        cc_algorithm_destroy(&second);
    }
}

TEST(DigestEngines, EncodingHelpers) {
    const uint32_t words[2] = {0x01020304, 0xA0B0C0D0};
    uint8_t out[8] = {};
    cc_md5_encode_le(out, words, 5);  // rounded up to whole words
    EXPECT_EQ(to_hex(out, 8), "04030201d0c0b0a0");
    cc_sha1_encode_be(out, words, 2);
    EXPECT_EQ(to_hex(out, 8), "01020304a0b0c0d0");
}

TEST(ProcessorProbe, ClassTable) {
    struct row {
        uint32_t family;
        bool amd;
        uint32_t cls;
    };
    const row rows[] = {{4, false, 4}, {5, false, 5},  {6, false, 6},     {7, false, 0x31},
                        {15, false, 7}, {0x1F, false, 0x32}, {0x19, false, 3}, {4, true, 4},
                        {5, true, 0x16}, {6, true, 0x17}, {15, true, 0x28}, {0x17, true, 3}};
    for (const row& r : rows) EXPECT_EQ(cc_cpu_class_for(r.family, r.amd), r.cls) << r.family;
    uint32_t word = 0;
    const uint32_t cls = cc_cpu_probe(&word);
    EXPECT_EQ(cc_cpu_get_class(), cls);
    EXPECT_EQ(word & 0xFF, cls == 3 ? 0u : cls);
    EXPECT_EQ(cc_cpu_has(cc_cpu_sse2), 1);  // every x86-64 processor has SSE2
}

}  // namespace
