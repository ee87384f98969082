// MD5, MD2 and SHA-1 of the crypto core: the RFC 1321, RFC 1319 and FIPS 180-1 values through the
// algorithm objects, every input split and misalignment and every forced processor class against
// nettle, state export and import (also from another process, and forged states refused), the
// output room and the context kept usable after final.
#include <gtest/gtest.h>
#include <nettle/md2.h>
#include <nettle/md5.h>
#include <nettle/sha1.h>

#include <cstdio>
#include <cstdlib>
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

// Each test loops over these rows, so adding a digest means filling in every field. length is the
// digest size in bytes: it is both the count final must report and the number of peer bytes that
// are compared.
struct digest_kind {
    const char* name;
    // Used in two ways: handed to cc_algorithm_set_info as the type of an object, and called
    // directly by type_of to reach the export and import functions.
    int (*getter)(const void**);
    const cc_method* method;
    uint32_t length;
    void (*peer)(const uint8_t*, size_t, uint8_t*);
    const char* writer_name;  // as digest_state_writer names it
};

// The three nettle wrappers bring init, update and digest under one signature so that a table row
// can point at them. Each writes the full digest, so out needs 16 bytes for MD5 and MD2 and 20 for
// SHA-1.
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

// The order matters: tests index this table with plain numbers (0 MD5, 1 MD2, 2 SHA-1), and the
// expected array in FormHoldsOnlyTheDigestsNumbers runs parallel to it. Append new rows at the
// end.
const digest_kind kinds[] = {
    {"MD5", cc_alginfo_md5, &cc_method_md5, 16, nettle_md5, "md5"},
    {"MD2", cc_alginfo_md2, &cc_method_md2, 16, nettle_md2, "md2"},
    {"SHA-1", cc_alginfo_sha1, &cc_method_sha1, 20, nettle_sha1, "sha1"},
};

// An algorithm object initialised for one digest method.
struct digest_object {
    cc_algorithm* object = nullptr;
    // The type has to be set before cc_digest_init. The checks are EXPECT because googletest's
    // ASSERT macros return from the function and cannot be used in a constructor.
    explicit digest_object(const digest_kind& kind) {
        EXPECT_EQ(cc_algorithm_create(&object), cc_ok);
        EXPECT_EQ(cc_algorithm_set_info(object, kind.getter, nullptr), cc_ok);
        // The method list ends with nullptr. It holds just the method under test.
        const cc_method* chooser[] = {kind.method, nullptr};
        EXPECT_EQ(cc_digest_init(object, nullptr, chooser, nullptr), cc_ok);
    }
    ~digest_object() { cc_algorithm_destroy(&object); }
    // Ends the message and returns the digest as hex. The buffer is larger than the 20 bytes of
    // the longest digest, so n shows the size the core reports and not the room it was given. It
    // can be called again for a further message, because final leaves the object usable.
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
    // Piece 0 becomes the whole length, so the loop below runs once; left at 0, the step would
    // never advance.
    if (piece == 0) piece = length ? length : 1;
    for (size_t at = 0; at < length; at += piece) {
        // The last piece may be shorter: 129 bytes in pieces of 64 go in as 64, 64 and 1.
        const size_t n = std::min(piece, length - at);
        EXPECT_EQ(cc_digest_update(d.object, data + at, uint32_t(n), nullptr), cc_ok);
    }
    // The loop does not run for an empty message, so one update of zero bytes is made here to show
    // that it is accepted and changes nothing.
    if (length == 0) {
        EXPECT_EQ(cc_digest_update(d.object, data, 0, nullptr), cc_ok);
    }
    return d.finish(kind.length);
}

// The reference value, computed in one pass. The buffer fits the longest digest in the table, 20
// bytes; a longer digest would need it enlarged.
std::string peer_digest(const digest_kind& kind, const uint8_t* data, size_t length) {
    uint8_t out[20];
    kind.peer(data, length, out);
    return to_hex(out, kind.length);
}

TEST(DigestEngines, PublishedValues) {
    struct row {
        // Index into kinds.
        int kind;
        std::string input;
        const char* digest;
    };
    const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string digits;
    // Gives 80 characters, more than one 64-byte block. The 62 characters of alnum fit in one
    // block, but not together with the padding byte and the 8-byte length of MD5, so they also
    // take two.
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
        // Each value is checked with the input in one piece and then byte by byte, which sends
        // everything through the buffering of partial blocks.
        EXPECT_EQ(core_digest(kinds[r.kind], p, r.input.size(), 0), r.digest);
        EXPECT_EQ(core_digest(kinds[r.kind], p, r.input.size(), 1), r.digest);
    }
}

TEST(DigestEngines, OneMillionA) {
    // One million bytes are exactly 15625 blocks of 64, so the padding falls in a block of its
    // own. Pieces of 1000 bytes (15 blocks and 40 bytes) make most updates start and end inside a
    // block.
    const std::vector<uint8_t> a(1000000, 'a');
    EXPECT_EQ(core_digest(kinds[2], a.data(), a.size(), 0), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(core_digest(kinds[2], a.data(), a.size(), 1000), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(core_digest(kinds[0], a.data(), a.size(), 0), "7707d6ae4e027c70eea2a935c2296f21");
}

// Every split, misaligned starts and every processor class give nettle's digest.
TEST(DigestEngines, SplitsAlignmentAndProcessorClassesAgainstNettle) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated from its
    // trace.
    std::mt19937_64 rng(0xd16e57);
    // The 8 spare bytes leave room for the shifted starts: offset 3 with length 4096 reads up to
    // byte 4099 of 4104.
    std::vector<uint8_t> buffer(4096 + 8);
    for (auto& b : buffer) b = uint8_t(rng());
    const uint32_t classes[] = {3, 4, 5, 6, 7, 0x16, 0x17, 0x28, 0x31, 0x32};
    for (const uint32_t cls : classes) {
        // Must come before core_digest creates its object, because the block routine is picked
        // when a context is initialised.
        cc_cpu_force_class(cls);
        for (const digest_kind& kind : kinds) {
            // The lengths lie on both sides of the padding edges. For MD5 and SHA-1, 55 bytes plus
            // the 0x80 byte and the 8-byte length fill one block exactly, while 56 spill into a
            // second; 119 and 120 do the same one block later.
            for (size_t length : {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4096}) {
                for (size_t offset : {0, 1, 3}) {
                    const uint8_t* p = buffer.data() + offset;
                    // Computed outside the piece loop, since the digest must not depend on how the
                    // input is cut.
                    const std::string want = peer_digest(kind, p, length);
                    for (size_t piece : {0, 1, 55, 56, 63, 64, 65}) {
                        // The class is printed in decimal: 0x16 appears as 22 and 0x31 as 49.
                        SCOPED_TRACE(std::string(kind.name) + " class " + std::to_string(cls) +
                                     " length " + std::to_string(length) + " offset " +
                                     std::to_string(offset) + " piece " + std::to_string(piece));
                        ASSERT_EQ(core_digest(kind, p, length, piece), want);
                    }
                }
            }
        }
    }
    // Drops the override so that it does not carry over into later tests.
    cc_cpu_clear_forced_class();
}

// Forces a class, initialises bare contexts and compares the function pointers they hold. MD5
// departs from its usual routine for class 0x17 alone, while SHA-1 has four variants. Classes 0x31
// and 0x32 have no row here; the split test runs them against nettle.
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

// The second message is fed with no new init. If final left the length, the chaining values or
// buffered bytes of the first message behind, the digest of "abc" would come out different.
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
        // One byte too little room must be refused without ending the message: the next call, with
        // exactly enough room, still has to give the right digest. No update was made, so that is
        // the digest of the empty message.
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
    // The step 7 is odd, so the values repeat only after 256 bytes, and bytes that are lost or
    // moved change the digest.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 1);
    for (const digest_kind& kind : kinds) {
        const void* descriptor = nullptr;
        kind.getter(&descriptor);
        const auto* type = static_cast<const cc_alginfo_type*>(descriptor);
        digest_object first(kind);
        // 137 bytes leave 9 buffered for all three digests: 2 blocks of 64 plus 9 for MD5 and
        // SHA-1, 8 blocks of 16 plus 9 for MD2. The state therefore has to carry a partial block.
        ASSERT_EQ(cc_digest_update(first.object, data.data(), 137, nullptr), cc_ok);
        cc_bytes state{};
        ASSERT_EQ(type->export_state(first.object, &state), cc_ok);
        cc_algorithm* second = nullptr;
        ASSERT_EQ(cc_algorithm_create(&second), cc_ok);
        const cc_method* chooser[] = {kind.method, nullptr};
        // The second object gets neither cc_algorithm_set_info nor cc_digest_init. The import does
        // that work from the chooser, and the update can follow at once.
        ASSERT_EQ(type->import_state(second, nullptr, &state, chooser), cc_ok);
        ASSERT_EQ(cc_digest_update(second, data.data() + 137, 163, nullptr), cc_ok);
        uint8_t out[20];
        uint32_t n = 0;
        ASSERT_EQ(cc_digest_final(second, out, &n, sizeof out, nullptr), cc_ok);
        EXPECT_EQ(to_hex(out, n), peer_digest(kind, data.data(), data.size())) << kind.name;
        cc_algorithm_destroy(&second);
    }
}

// The getter returns its descriptor through an untyped pointer; the cast gives access to
// export_state and import_state, which the tests call directly.
const cc_alginfo_type* type_of(const digest_kind& kind) {
    const void* descriptor = nullptr;
    kind.getter(&descriptor);
    return static_cast<const cc_alginfo_type*>(descriptor);
}

// The state a digest object exports after a message.
bytes exported_after(const digest_kind& kind, const uint8_t* data, uint32_t length) {
    digest_object d(kind);
    // With length 0 no update is made, so the result is the state straight after init.
    if (length) {
        EXPECT_EQ(cc_digest_update(d.object, data, length, nullptr), cc_ok);
    }
    cc_bytes state{};
    EXPECT_EQ(type_of(kind)->export_state(d.object, &state), cc_ok);
    // The bytes are copied into the result before d is destroyed, so the caller does not depend on
    // the lifetime of state.data.
    return bytes(state.data, state.data + state.length);
}

// The states digest_state_writer exports in a process of its own, one per request.
std::vector<bytes> exported_by_another_process(const std::vector<std::string>& requests) {
    // Without the variable the path is taken from the current directory. The writer program must
    // already be built under bin there.
    const char* build = std::getenv("PROJECT_BINARY_DIR");
    std::string command = std::string(build ? build : ".") + "/bin/cc_digest_state_writer";
    // Each request is one argument, a name, a colon and hex digits, so it needs no quoting for the
    // shell that popen starts.
    for (const std::string& r : requests) command += " " + r;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot start: " << command;
        return {};
    }
    std::vector<bytes> states;
    std::string line;
    // Reading by character puts no limit on the line length. A state is added at its newline, so
    // an unfinished last line is dropped and shows up as a wrong count in the caller.
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c != '\n') {
            line += char(c);
            continue;
        }
        states.push_back(from_hex(line));
        line.clear();
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return states;
}

// A state exported by another program (other code addresses, another address space) imports
// here and finishes the message as one pass over it does; the import chooses its own routine.
TEST(DigestState, ImportsAStateExportedByAnotherProcess) {
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 1);
    // The splits cover nothing yet (0), a partial block (1, 55), one whole block with nothing
    // buffered (64), blocks plus 9 bytes (137) and the whole message (300), after which the
    // remaining update has zero length.
    const uint32_t splits[] = {0, 1, 55, 64, 137, 300};
    std::vector<std::string> requests;
    for (const digest_kind& kind : kinds) {
        for (uint32_t split : splits) {
            requests.push_back(std::string(kind.writer_name) + ":" + to_hex(data.data(), split));
        }
    }
    const std::vector<bytes> states = exported_by_another_process(requests);
    // The states are matched to requests by position alone, 3 digests times 6 splits, so a
    // different count would pair them wrongly. The loops below must nest in the same order as
    // those above.
    ASSERT_EQ(states.size(), requests.size());
    size_t next = 0;
    for (const digest_kind& kind : kinds) {
        const cc_method* chooser[] = {kind.method, nullptr};
        for (uint32_t split : splits) {
            const bytes& exported = states[next++];
            cc_algorithm* object = nullptr;
            ASSERT_EQ(cc_algorithm_create(&object), cc_ok);
            cc_bytes state{const_cast<uint8_t*>(exported.data()), uint32_t(exported.size())};
            ASSERT_EQ(type_of(kind)->import_state(object, nullptr, &state, chooser), cc_ok)
                << kind.name << " " << split;
            EXPECT_EQ(cc_digest_update(object, data.data() + split, uint32_t(data.size() - split), nullptr),
                      cc_ok);
            uint8_t out[20];
            uint32_t n = 0;
            EXPECT_EQ(cc_digest_final(object, out, &n, sizeof out, nullptr), cc_ok);
            EXPECT_EQ(to_hex(out, n), peer_digest(kind, data.data(), data.size()))
                << kind.name << " " << split;
            cc_algorithm_destroy(&object);
            // The same state exported here is the same bytes.
            EXPECT_EQ(to_hex(exported_after(kind, data.data(), split)), to_hex(exported))
                << kind.name << " " << split;
        }
    }
}

// The exported form: the prefix naming the digest, the version, the message length, the chaining
// values and the buffered bytes, and nothing else.
TEST(DigestState, FormHoldsOnlyTheDigestsNumbers) {
    const auto* abc = reinterpret_cast<const uint8_t*>("abc");
    // Three bytes are 24 bits, 0x18: MD5 stores this length with the low byte first, SHA-1 with
    // the high byte first. MD2 stores the count of buffered bytes, 03, instead. No block is
    // complete yet, so the chaining values are still the starting ones.
    const std::string expected[] = {
        "2a864886f70d0205" "01" "1800000000000000" "0123456789abcdeffedcba9876543210" "616263",
        "2a864886f70d0202" "01" "03" + std::string(64, '0') + "616263",
        "2b0e03021a000000" "01" "0000000000000018" "67452301efcdab8998badcfe10325476c3d2e1f0"
        "616263",
    };
    for (size_t i = 0; i < std::size(kinds); ++i) {
        EXPECT_EQ(to_hex(exported_after(kinds[i], abc, 3)), expected[i]) << kinds[i].name;
    }
    // After whole blocks only the numbers remain.
    const std::vector<uint8_t> block(64, 'a');
    // The buffered part vanishes instead of being padded: 33 bytes for MD5, 42 for MD2 and 37 for
    // SHA-1. For MD2, 64 bytes are four whole blocks of 16.
    EXPECT_EQ(exported_after(kinds[0], block.data(), 64).size(), 8u + 1 + 8 + 16);
    EXPECT_EQ(exported_after(kinds[1], block.data(), 64).size(), 8u + 1 + 1 + 32);
    EXPECT_EQ(exported_after(kinds[2], block.data(), 64).size(), 8u + 1 + 8 + 20);
}

// States that are not a whole, consistent form of the importing digest are refused with 513, and
// the object is left freshly initialised: it digests a new message alone.
TEST(DigestState, RefusesForgedTruncatedAndForeignStates) {
    const auto* abc = reinterpret_cast<const uint8_t*>("abc");
    const std::string md5 = to_hex(exported_after(kinds[0], abc, 3));
    const std::string md2 = to_hex(exported_after(kinds[1], abc, 3));
    const std::string sha1 = to_hex(exported_after(kinds[2], abc, 3));
    // Overwrites bytes of a hex state from a byte offset, two digits per byte, and keeps the size
    // when the replacement lies inside. Offset 8 is the version; from offset 9 comes the 8-byte
    // length of MD5 and SHA-1 or the single count byte of MD2. The hex is taken by value, so the
    // valid state stays intact for the next row.
    auto with = [](std::string hex, size_t byte, const std::string& replacement) {
        return hex.replace(2 * byte, replacement.size(), replacement);
    };
    struct row {
        const char* what;
        int kind;  // the importing digest
        std::string state;
    };
    // Each row spoils a valid state of "abc". For MD5, 0x19 is 25 bits, not a whole number of
    // bytes, and 0x20 is 32 bits, 4 bytes where 3 are present. SHA-1 has its low length byte at
    // offset 16. The MD2 row with count 16 appends 13 bytes so that 16 really are present; it must
    // still fail, because a full block is never left buffered.
    const row rows[] = {
        {"empty", 0, ""},
        {"prefix only", 0, md5.substr(0, 16)},
        {"truncated", 0, md5.substr(0, md5.size() - 2)},
        {"a byte more", 0, md5 + "00"},
        {"buffered bytes missing", 0, md5.substr(0, md5.size() - 6)},
        {"version 0", 0, with(md5, 8, "00")},
        {"version 2", 0, with(md5, 8, "02")},
        {"length not whole bytes", 0, with(md5, 9, "19")},
        {"length calling for 4 buffered bytes", 0, with(md5, 9, "20")},
        {"length calling for none", 0, with(md5, 9, "40")},
        {"another digest's prefix", 0, with(md5, 0, "2a864886f70d0202")},
        {"the raw context's size", 0, md5.substr(0, 16) + std::string(2 * sizeof(cc_md5_context), '0')},
        {"SHA-1 state into MD5", 0, sha1},
        {"MD5 state into SHA-1", 2, md5},
        {"MD2 state into MD5", 0, md2},
        {"SHA-1 truncated", 2, sha1.substr(0, sha1.size() - 2)},
        {"SHA-1 length not whole bytes", 2, with(sha1, 16, "1c")},
        {"SHA-1 length calling for 4 buffered bytes", 2, with(sha1, 16, "20")},
        {"MD2 truncated", 1, md2.substr(0, md2.size() - 2)},
        {"MD2 version 2", 1, with(md2, 8, "02")},
        {"MD2 count 4 with 3 bytes", 1, with(md2, 9, "04")},
        {"MD2 count 16", 1, with(md2, 9, "10") + std::string(26, 'a')},
        {"MD2 count 255", 1, with(md2, 9, "ff")},
    };
    for (const row& r : rows) {
        const digest_kind& kind = kinds[r.kind];
        const bytes forged = from_hex(r.state);
        cc_bytes state{const_cast<uint8_t*>(forged.data()), uint32_t(forged.size())};
        const cc_method* chooser[] = {kind.method, nullptr};
        cc_algorithm* object = nullptr;
        ASSERT_EQ(cc_algorithm_create(&object), cc_ok);
        EXPECT_EQ(type_of(kind)->import_state(object, nullptr, &state, chooser), cc_err_info_data)
            << r.what;
        // No init is called between the refused import and this update. The digest of "abc" alone
        // then shows that nothing of the refused state was kept.
        EXPECT_EQ(cc_digest_update(object, abc, 3, nullptr), cc_ok) << r.what;
        uint8_t out[20];
        uint32_t n = 0;
        EXPECT_EQ(cc_digest_final(object, out, &n, sizeof out, nullptr), cc_ok) << r.what;
        EXPECT_EQ(to_hex(out, n), peer_digest(kind, abc, 3)) << r.what;
        cc_algorithm_destroy(&object);
    }
    // No state at all.
    const cc_bytes no_data{nullptr, 36};
    // The cast gives both list elements the same type, which the braced list needs.
    for (const cc_bytes* state : {static_cast<const cc_bytes*>(nullptr), &no_data}) {
        cc_algorithm* object = nullptr;
        ASSERT_EQ(cc_algorithm_create(&object), cc_ok);
        const cc_method* chooser[] = {&cc_method_md5, nullptr};
        EXPECT_EQ(type_of(kinds[0])->import_state(object, nullptr, state, chooser), cc_err_info_data);
        cc_algorithm_destroy(&object);
    }
}

TEST(DigestEngines, EncodingHelpers) {
    const uint32_t words[2] = {0x01020304, 0xA0B0C0D0};
    uint8_t out[8] = {};
    // The length is in bytes: 5 becomes 8, so the second word is written in full, low byte first.
    cc_md5_encode_le(out, words, 5);  // rounded up to whole words
    EXPECT_EQ(to_hex(out, 8), "04030201d0c0b0a0");
    // Here the last argument counts words: 2 gives all 8 bytes, high byte first, over the earlier
    // output.
    cc_sha1_encode_be(out, words, 2);
    EXPECT_EQ(to_hex(out, 8), "01020304a0b0c0d0");
}

// The same family number can give different classes depending on the vendor flag: family 6 is
// class 6 or 0x17, family 15 is 7 or 0x28. Families 0x19 without the flag and 0x17 with it both
// give class 3.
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
    // The low byte of the probe word repeats the class, except that class 3 is stored there as 0.
    EXPECT_EQ(word & 0xFF, cls == 3 ? 0u : cls);
    EXPECT_EQ(cc_cpu_has(cc_cpu_sse2), 1);  // every x86-64 processor has SSE2
}

}  // namespace
