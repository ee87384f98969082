// The SSLv2 record layer on its own: two connections that share session keys exchange records over
// memory I/O objects; records are cut, padded and protected as the header forms require; damaged
// records are refused alike; clear-text records, the first-record check, partial arrival, peeking
// and the pending error message.
#include <cstring>

#include "common/os/lock/lock.h"
#include "tests/ssl/sslv2/sslv2_fixture.h"

namespace {

using namespace sslv2_test;

// Passed to LOCK_add as its last argument when a BIO gets another reference.
constexpr int kLockBio = 18;

// Returns the table's own entry, not a copy, or null for an unknown name.
const SSL_CIPHER* suite_named(const std::string& name) {
    for (const SSL_CIPHER& c : SSL2_CIPHERS)
        if (name == c.name) return &c;
    return nullptr;
}

// A connection in the data phase over the given I/O objects, clear or keyed with the session.
SslPtr data_phase(SSL_CTX* ctx, BIO* read, BIO* write, SSL_SESSION* session, int client) {
    SslPtr ssl(SSL_NEW(ctx));
    EXPECT_TRUE(ssl);
    if (!ssl) return ssl;
    // One reference for each distinct object, on the connection's behalf; the caller keeps its own
    // and releases it later. When one object serves both directions it is counted once.
    if (read) LOCK_add(&read->references, 1, kLockBio);
    if (write && write != read) LOCK_add(&write->references, 1, kLockBio);
    SSL_attach_bios(ssl.get(), read, write);
    EXPECT_EQ(SSL2_SETUP_BUFFERS(ssl.get()), 1);
    // Marks the handshake as done, so reads and writes go straight to the record layer.
    ssl->state = SSL_ST_OK;
    ssl->server = client ? 0 : 1;
    if (session) {
        // Both ends of a KeyedPair hold the same session, so each needs a reference of its own to
        // drop when it is freed.
        SSL_SESSION_REFERENCE_INC(session);
        ssl->session = session;
        SSL2_CONN_STATE* s2 = ssl->s2;
        s2->challenge_length = 16;
        // The keys are derived from the master key, the challenge and the connection id. The two
        // ends use the same fixed values, or neither could read the other.
        std::memset(s2->challenge, 0xC1, 16);
        s2->conn_id_length = 16;
        std::memset(s2->conn_id, 0x1D, 16);
        EXPECT_EQ(SSL2_ENC_INIT(ssl.get(), client), 1);
        // From here on records carry a MAC and are encrypted, so this comes after the keys are in
        // place.
        s2->clear_text = 0;
    }
    return ssl;
}

struct KeyedPair {
    CtxPtr ctx;
    BIO* c2s = retrying_memory();
    BIO* s2c = retrying_memory();
    SslPtr client;
    SslPtr server;

    explicit KeyedPair(const std::string& suite) : ctx(make_ctx(SSLV2_SERVER_TABLE(), "ALL", "server")) {
        // This function's own reference. Each data_phase call adds one, so it can be released
        // below while the connections keep the session alive.
        SSL_SESSION* session = SSL_SESSION_NEW();
        session->ssl_version = 2;
        session->cipher = suite_named(suite);
        session->master_key_length = 24;
        for (int i = 0; i < 24; ++i) session->master_key[i] = uint8_t(0x30 + i);
        session->key_arg_length = 8;
        std::memcpy(session->key_arg, "IVIVIVIV", 8);
        // The objects are crossed over: what one end writes is what the other reads. The last
        // argument picks the role and so which key is used for which direction.
        client = data_phase(ctx.get(), s2c, c2s, session, 1);
        server = data_phase(ctx.get(), c2s, s2c, session, 0);
        SSL_SESSION_RELEASE(session);
    }
    ~KeyedPair() {
        // Connections first, then the references held here.
        client.reset();
        server.reset();
        BIO_release(c2s);
        BIO_release(s2c);
    }
};

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    // Modulo 256 the values start 5, 36, 67 and repeat only after 256 bytes, so bytes lost,
    // doubled or out of order show up in a comparison.
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 31 + 5);
    return v;
}

std::vector<uint8_t> read_exactly(SSL* ssl, size_t n) {
    std::vector<uint8_t> got;
    while (got.size() < n) {
        uint8_t buf[4096];
        const int r = SSL2_READ(ssl, buf, sizeof buf);
        // A failure or an empty record ends the loop, and the shorter result then fails the
        // caller's comparison. Surplus bytes show up in the same way.
        if (r <= 0) break;
        got.insert(got.end(), buf, buf + r);
    }
    return got;
}

class RecordSuites : public ::testing::TestWithParam<std::string> {};

TEST_P(RecordSuites, EverySizeArrivesWholeBothWays) {
    KeyedPair pair(GetParam());
    // Sizes on either side of the 8-byte block and of the record limits: 16383 is the largest
    // length a 3-byte header can state, and 16367 is that less the 16-byte MAC. The last two need
    // more than one record.
    for (size_t size : {1, 7, 8, 15, 16, 17, 100, 16367, 16368, 16383, 20000, 40000}) {
        SCOPED_TRACE(size);
        const auto data = pattern(size);
        ASSERT_EQ(SSL2_WRITE(pair.client.get(), data.data(), int(size)), int(size));
        EXPECT_EQ(read_exactly(pair.server.get(), size), data);
        ASSERT_EQ(SSL2_WRITE(pair.server.get(), data.data(), int(size)), int(size));
        EXPECT_EQ(read_exactly(pair.client.get(), size), data);
    }
    // The MAC covers the sequence number, so writer and reader must have counted the same number
    // of records.
    EXPECT_EQ(pair.client->s2->write_sequence, pair.server->s2->read_sequence);
}

INSTANTIATE_TEST_SUITE_P(EverySuite, RecordSuites, ::testing::ValuesIn(usable_suites()), [](const auto& info) {
    std::string name = info.param;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
});

TEST(Records, LongBlockCipherRecordTakesTwoByteHeaderCutToBlocks) {
    KeyedPair pair("DES-CBC-MD5");
    const auto data = pattern(20000);
    ASSERT_EQ(SSL2_WRITE(pair.client.get(), data.data(), 20000), 20000);
    const auto wire = take_all(pair.c2s);
    ASSERT_GE(wire.size(), 2u);
    ASSERT_TRUE(wire[0] & 0x80);  // 2-byte header: no padding
    // The 2-byte form leaves 15 bits for the length and has no place for a padding count, so the
    // data must be cut to make MAC and data fill whole blocks.
    const size_t first = size_t((wire[0] & 0x7f) << 8 | wire[1]);
    EXPECT_EQ(first % 8, 0u);
    EXPECT_LE(first, size_t(pair.client->write_buffer_len - 2));
    EXPECT_GT(first, 16000u);
    const size_t rest_at = 2 + first;
    ASSERT_LT(rest_at + 2, wire.size());
    // The second record carries the rest of the data.
    const int header = (wire[rest_at] & 0x80) ? 2 : 3;
    // The 3-byte form has 14 length bits, because the next bit is the escape flag, and a third
    // byte that counts the padding. Which form appears depends on whether the remaining data fills
    // its last block.
    const size_t second = size_t((wire[rest_at] & (header == 2 ? 0x7f : 0x3f)) << 8 | wire[rest_at + 1]);
    const size_t padding = header == 3 ? wire[rest_at + 2] : 0;
    EXPECT_EQ(rest_at + header + second, wire.size());
    // Each record spends 16 bytes on the MAC, and the second may spend more on padding; what is
    // left must add up to the data sent.
    EXPECT_EQ((first - 16) + (second - 16 - padding), 20000u);
    // take_all emptied the object, so the bytes go back in for the server to read.
    feed(pair.c2s, wire);
    EXPECT_EQ(read_exactly(pair.server.get(), 20000), data);
}

TEST(Records, EscapeForcesThreeByteHeadersThatStayWithinFourteenBits) {
    KeyedPair pair("DES-CBC3-MD5");
    pair.client->s2->escape = 1;
    const auto data = pattern(30000);
    ASSERT_EQ(SSL2_WRITE(pair.client.get(), data.data(), 30000), 30000);
    const auto wire = take_all(pair.c2s);
    for (size_t at = 0; at < wire.size();) {
        // A clear top bit means the 3-byte form; 0x40 is the escape flag.
        ASSERT_FALSE(wire[at] & 0x80);
        EXPECT_TRUE(wire[at] & 0x40);
        const size_t length = size_t((wire[at] & 0x3f) << 8 | wire[at + 1]);
        EXPECT_LE(length, 16383u);
        EXPECT_EQ(length % 8, 0u);
        // The stated length does not count the header, hence the 3.
        at += 3 + length;
        ASSERT_LE(at, wire.size());
    }
    feed(pair.c2s, wire);
    EXPECT_EQ(read_exactly(pair.server.get(), 30000), data);
    // The reader takes the flag over from the header it received.
    EXPECT_EQ(pair.server->s2->escape, 1);
}

// Damage applied to one protected record before the server reads it.
struct Damage {
    const char* name;
    void (*apply)(std::vector<uint8_t>& record);
};

TEST(Records, DamagedRecordsAreAllBadMacDecode) {
    const Damage cases[] = {
        {"flipped data bit", [](std::vector<uint8_t>& r) { r.back() ^= 1; }},
        {"flipped MAC bit", [](std::vector<uint8_t>& r) { r[2] ^= 0x80; }},
        {"not whole blocks",
         [](std::vector<uint8_t>& r) {
             // Leaves 55 bytes, stated as 0x80 0x37, which is not a multiple of the 8-byte block.
             r.pop_back();
             const size_t n = r.size() - 2;
             r[0] = uint8_t(0x80 | n >> 8);
             r[1] = uint8_t(n);
         }},
        {"shorter than the MAC",
         [](std::vector<uint8_t>& r) {
             // One whole block, so the block check passes, but less than the 16 bytes of a MAC.
             r.resize(2 + 8);
             r[0] = 0x80;
             r[1] = 8;
         }},
        {"padding beyond the data",
         [](std::vector<uint8_t>& r) {
             // Rewritten with a 3-byte header: 56 bytes become 0x00 0x38, and the padding count of
             // 255 exceeds the entire body.
             const size_t n = r.size() - 2;
             std::vector<uint8_t> three = {uint8_t(n >> 8 & 0x3f), uint8_t(n), 0xff};
             three.insert(three.end(), r.begin() + 2, r.end());
             r = three;
         }},
        {"empty body",
         [](std::vector<uint8_t>& r) {
             r = {0x80, 0x00};
         }},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        // A new pair for each case, so that damage in one does not carry over to the next.
        KeyedPair pair("DES-CBC-MD5");
        const auto data = pattern(40);  // 16 + 40 = 56: whole blocks, 2-byte header
        ASSERT_EQ(SSL2_WRITE(pair.client.get(), data.data(), 40), 40);
        auto record = take_all(pair.c2s);
        ASSERT_EQ(record.size(), 2u + 56u);
        d.apply(record);
        feed(pair.c2s, record);
        uint8_t buf[100];
        ERR_clear_queue();
        EXPECT_EQ(SSL2_READ(pair.server.get(), buf, sizeof buf), -1);
        const auto reasons = drain_reasons();
        EXPECT_TRUE(has_reason(reasons, SSL2_R_BAD_MAC_DECODE)) << ::testing::PrintToString(reasons);
        // Nothing of a refused record may be left for the caller to read.
        EXPECT_EQ(SSL2_PENDING(pair.server.get()), 0);
    }
}

TEST(Records, RecordArrivingByteByByteIsReadOnceWhole) {
    KeyedPair pair("RC2-CBC-MD5");
    const auto data = pattern(300);
    ASSERT_EQ(SSL2_WRITE(pair.client.get(), data.data(), 300), 300);
    const auto wire = take_all(pair.c2s);
    uint8_t buf[400];
    // Stops one byte short of the end. Until then a read has to fail as a wait, with SSL_READING
    // set and no error queued, and the bytes received so far have to be kept for the next attempt.
    for (size_t i = 0; i + 1 < wire.size(); ++i) {
        feed(pair.c2s, {wire[i]});
        ASSERT_EQ(SSL2_READ(pair.server.get(), buf, sizeof buf), -1) << i;
        EXPECT_EQ(pair.server->rwstate, SSL_READING);
        EXPECT_EQ(drain_reasons(), std::vector<int>{});
    }
    feed(pair.c2s, {wire.back()});
    EXPECT_EQ(read_exactly(pair.server.get(), 300), data);
}

struct ClearConnection {
    CtxPtr ctx = make_ctx(SSLV2_SERVER_TABLE(), "ALL", "server");
    BIO* in = retrying_memory();
    BIO* out = retrying_memory();
    // Without a session data_phase skips the key setup, so tests can write records by hand as
    // plain bytes.
    SslPtr ssl = data_phase(ctx.get(), in, out, nullptr, 0);
    ~ClearConnection() {
        ssl.reset();
        BIO_release(in);
        BIO_release(out);
    }
};

TEST(Records, RecordWithoutDataReadsAsZero) {
    ClearConnection c;
    // Two records, one with no body and one holding "hi". The zero from the first read means an
    // empty record and not the end of the stream. In a protected connection the same empty body is
    // refused, since it has no MAC.
    feed(c.in, {0x80, 0x00, 0x80, 0x02, 'h', 'i'});
    uint8_t buf[10];
    EXPECT_EQ(SSL2_READ(c.ssl.get(), buf, sizeof buf), 0);
    EXPECT_EQ(SSL2_READ(c.ssl.get(), buf, sizeof buf), 2);
    EXPECT_EQ(std::memcmp(buf, "hi", 2), 0);
}

TEST(Records, PeekLeavesTheBytesForTheNextRead) {
    ClearConnection c;
    feed(c.in, {0x80, 0x05, 'h', 'e', 'l', 'l', 'o'});
    char buf[10] = {};
    EXPECT_EQ(SSL2_PEEK(c.ssl.get(), buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "hel");
    // Still the full five: peeking at three bytes consumes none.
    EXPECT_EQ(SSL2_PENDING(c.ssl.get()), 5);
    EXPECT_EQ(SSL2_READ(c.ssl.get(), buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(SSL2_PENDING(c.ssl.get()), 0);
}

TEST(Records, FirstRecordMustBeAnSslv2Hello) {
    // The second has a proper header but type 2 where a hello has 1; the third carries type 1 but
    // under a 3-byte header, which is not accepted for a first record.
    const std::vector<std::vector<uint8_t>> refused = {
        {'G', 'E', 'T', ' ', '/', ' ', 'H'},               // text
        {0x80, 0x05, 0x02, 0, 0, 0, 0},                      // master key type first
        {0x00, 0x05, 0x00, 0x01, 0, 0, 0, 0},                // 3-byte header
        {0x16, 0x03, 0x01, 0x00, 0x05, 0x01, 0, 0, 0, 0},  // an SSLv3 record
    };
    for (const auto& bytes : refused) {
        ClearConnection c;
        // Switches on the check that applies to the first record alone.
        c.ssl->first_packet = 1;
        feed(c.in, bytes);
        uint8_t buf[10];
        EXPECT_EQ(SSL2_READ(c.ssl.get(), buf, sizeof buf), -1);
        EXPECT_TRUE(has_reason(drain_reasons(), SSL2_R_NON_SSLV2_INITIAL_PACKET));
    }
}

TEST(Records, ShortFirstRecordGivesBackTheLookAheadBytes) {
    ClearConnection c;
    c.ssl->first_packet = 1;
    // The first record ends after three bytes, yet checking it means reading ahead into the
    // second. Those extra bytes must go back, or the second record would lose its header.
    feed(c.in, {0x80, 0x01, 0x01, 0x80, 0x02, 'x', 'y'});
    uint8_t buf[10];
    ASSERT_EQ(SSL2_READ(c.ssl.get(), buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], 1);
    ASSERT_EQ(SSL2_READ(c.ssl.get(), buf, sizeof buf), 2);
    EXPECT_EQ(std::memcmp(buf, "xy", 2), 0);
}

TEST(Records, RecordLongerThanTheReadBufferGrowsIt) {
    ClearConnection c;
    // 30000 is 0x7530, so the header is 0xF5 0x30. The length fits the 15 bits of this form.
    std::vector<uint8_t> record = {0x80 | (30000 >> 8), 30000 & 0xff};
    const auto data = pattern(30000);
    record.insert(record.end(), data.begin(), data.end());
    feed(c.in, record);
    EXPECT_EQ(read_exactly(c.ssl.get(), 30000), data);
    // Body plus the 2-byte header.
    EXPECT_GE(c.ssl->s2->rbuf_size, 30002);
}

// An I/O object that refuses writes (asking for a retry) while choked, else appends to a memory one.
struct Choke {
    // A static flag, since the callbacks receive nothing but the BIO. It is shared by every object
    // of this kind, so a test must set it before writing.
    static inline bool choked = false;
    static int write(BIO* b, const char* data, int len) {
        // The flags of an earlier refusal are cleared first; otherwise a successful write would
        // still look like one to be retried.
        BIO_clear_retry_flags(b);
        if (choked) {
            BIO_set_write_retry(b);
            return -1;
        }
        return BIO_write(static_cast<BIO*>(b->ptr), data, len);
    }
    static int32_t ctrl(BIO*, int, int32_t, void*) { return 1; }
    static int create(BIO* b) {
        b->init = 1;
        return 1;
    }
    static int destroy(BIO*) { return 1; }
    // Write, control, create and destroy are provided; the null entries are operations this object
    // does not offer. Destroying it leaves the memory object in ptr alone, which has its own
    // owner.
    static inline const BIO_METHOD method{0x4ff, "choke", write, nullptr, nullptr, nullptr, ctrl, create, destroy};
};

TEST(Records, PendingErrorMessageGoesOutBeforeAnyData) {
    ClearConnection c;
    BIO* choke = BIO_new(&Choke::method);
    // c.out stays valid behind the choke because ClearConnection holds a reference of its own.
    choke->ptr = c.out;
    SSL_attach_bios(c.ssl.get(), c.in, choke);
    Choke::choked = true;
    SSL2_RETURN_ERROR(c.ssl.get(), SSL2_PE_NO_CIPHER);
    // Three bytes of error message are still to go: the type and the two-byte code.
    EXPECT_EQ(c.ssl->error, 3);
    EXPECT_EQ(SSL2_WRITE(c.ssl.get(), "data", 4), -1);
    EXPECT_EQ(c.ssl->error, 3);
    Choke::choked = false;
    // The result counts the caller's four bytes and not the error message sent ahead of them.
    EXPECT_EQ(SSL2_WRITE(c.ssl.get(), "data", 4), 4);
    EXPECT_EQ(c.ssl->error, 0);
    const std::vector<uint8_t> expected = {0x80, 0x03, 0x00, 0x00, 0x01, 0x80, 0x04, 'd', 'a', 't', 'a'};
    EXPECT_EQ(take_all(c.out), expected);
}

TEST(Records, RetryWithAnotherBufferIsRefused) {
    ClearConnection c;
    BIO* choke = BIO_new(&Choke::method);
    choke->ptr = c.out;
    SSL_attach_bios(c.ssl.get(), c.in, choke);
    Choke::choked = true;
    // Both texts are five bytes long, so it is the changed buffer that is refused and not a
    // changed length.
    const char first[] = "first";
    const char second[] = "other";
    EXPECT_EQ(SSL2_WRITE(c.ssl.get(), first, 5), -1);
    Choke::choked = false;
    EXPECT_EQ(SSL2_WRITE(c.ssl.get(), second, 5), -1);
    EXPECT_TRUE(has_reason(drain_reasons(), SSL2_R_BAD_WRITE_RETRY));
    // The refusal leaves the pending record intact, and the original buffer can still finish it.
    EXPECT_EQ(SSL2_WRITE(c.ssl.get(), first, 5), 5);
}

TEST(CipherSlots, WireFormsAndIndexes) {
    const uint8_t des3[3] = {0x07, 0x00, 0xC0};
    ASSERT_NE(SSL2_CIPHER_FROM_WIRE(des3), nullptr);
    EXPECT_STREQ(SSL2_CIPHER_FROM_WIRE(des3)->name, "DES-CBC3-MD5");
    // Differs from the known code in its last byte alone, so the lookup has to compare all three.
    const uint8_t unknown[3] = {0x07, 0x00, 0x80};
    EXPECT_EQ(SSL2_CIPHER_FROM_WIRE(unknown), nullptr);
    uint8_t out[3] = {};
    // Without an output buffer the call just tells the length.
    EXPECT_EQ(SSL2_CIPHER_TO_WIRE(SSL2_CIPHER_FROM_WIRE(des3), nullptr), 3);
    EXPECT_EQ(SSL2_CIPHER_TO_WIRE(SSL2_CIPHER_FROM_WIRE(des3), out), 3);
    EXPECT_EQ(std::memcmp(out, des3, 3), 0);
    // An SSLv3 suite has no SSLv2 code, which is reported as a length of 0.
    EXPECT_EQ(SSL2_CIPHER_TO_WIRE(&SSL3_CIPHERS[8], out), 0);
    // Indexes run against the table order: 0 gives the entry at 7, and 7 gives the one at 0. An
    // index past the end gives null.
    EXPECT_EQ(SSL2_CIPHER_AT(0), &SSL2_CIPHERS[7]);
    EXPECT_EQ(SSL2_CIPHER_AT(7), &SSL2_CIPHERS[0]);
    EXPECT_EQ(SSL2_CIPHER_AT(8), nullptr);
}

}  // namespace

namespace {

TEST(Records, WriteProgressCallbackSeesEachRecordWrittenAndEachDelivery) {
    // Static so that the lambda can reach it without a capture, which it needs to convert to a
    // plain function pointer. It outlives the test, so it is emptied before use.
    static std::vector<int> codes;
    codes.clear();
    KeyedPair pair("RC4-MD5");
    const auto record_progress = [](SSL*, int code, void*) { codes.push_back(code); };
    SSL_SET_WRITE_PROGRESS_CALLBACK(pair.client.get(), record_progress, nullptr);
    SSL_SET_WRITE_PROGRESS_CALLBACK(pair.server.get(), record_progress, nullptr);
    // Two full records take 32764 bytes and the third the remaining 7236.
    const auto data = pattern(40000);  // three records of at most 16382 bytes
    ASSERT_EQ(SSL2_WRITE(pair.client.get(), data.data(), 40000), 40000);
    EXPECT_EQ(codes, (std::vector<int>{8, 8, 8}));
    codes.clear();
    EXPECT_EQ(read_exactly(pair.server.get(), 40000), data);
    // read_exactly takes at most 4096 bytes at a time and so needs ten reads or more, yet three
    // codes arrive: the callback follows the records, not the calls.
    EXPECT_EQ(codes, (std::vector<int>{4, 4, 4}));
}

}  // namespace
