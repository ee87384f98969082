// The record layer against the independent model and against itself: records written by one side
// open in the model and in the other side, records sealed by the model open here, in both versions
// and for the agent's suites and three export suites; every tampering (MAC byte, padding, truncation)
// is the same bad_record_mac, and costs the same digest work whatever the padding; size limits,
// versions, alerts, change cipher spec, peek, retries, refused renegotiation and shutdown.
#include "tests/ssl/record/record_support.h"

#include <functional>
#include <optional>

#include "base/bytes.h"
#include "common/digest/block_count.h"
#include "common/err/err.h"
#include "ssl/ssl_err.h"

namespace {

using namespace record_test;

// Two fixtures split the tests. The parameterised one runs once for each version and suite pair
// with keys switched on and compares against the model; the other never activates keys, so its
// expected bytes can be written out by hand. In both, a test feeds raw records into a connection,
// calls a read or write function, then looks at the return value, the error queue and the bytes
// that came out. Connection state and the error queue carry over from step to step, so tests build
// fresh connections and drain errors between cases.
struct Case {
    int version;
    const char* suite;
};

// Googletest accepts only letters, digits and underscores in a parameterised test name, so each
// dash is replaced: TLS 1.0 with EXP-RC2-CBC-MD5 becomes TLSv1_EXP_RC2_CBC_MD5. Names must also
// stay unique, which the version prefix ensures for suites listed under both versions.
std::string case_name(const testing::TestParamInfo<Case>& info) {
    std::string s = std::string(info.param.version == 0x300 ? "SSLv3_" : "TLSv1_") + info.param.suite;
    for (char& c : s)
        if (c == '-') c = '_';
    return s;
}

const Case kCases[] = {
    {0x300, "RC4-MD5"},    {0x300, "RC4-SHA"},     {0x300, "DES-CBC3-SHA"},    {0x300, "AES128-SHA"},
    {0x300, "EXP-RC4-MD5"}, {0x300, "EXP-DES-CBC-SHA"}, {0x300, "EXP-RC2-CBC-MD5"}, {0x301, "RC4-MD5"},
    {0x301, "RC4-SHA"},    {0x301, "DES-CBC3-SHA"}, {0x301, "AES128-SHA"},    {0x301, "EXP-RC4-MD5"},
    {0x301, "EXP-DES-CBC-SHA"}, {0x301, "EXP-RC2-CBC-MD5"},
};

// Decides by name: a suite without RC4 in it counts as a block cipher. A new stream cipher in the
// case table would need this test extended, or the padding tests would run on it.
bool is_block(const char* suite) { return std::strstr(suite, "RC4") == nullptr; }

// Empties the error queue and gives the reason of the last code taken from it, or 0 when nothing
// was queued. Since it drains the queue, a second call in a row gives 0, and a check that expects
// 0 also proves that no earlier error was left behind.
uint32_t last_reason() {
    uint32_t code = 0, c;
    while ((c = ERR_take_error()) != 0) code = c;
    return code ? uint32_t(ERR_GET_REASON(code)) : 0;
}

class Protection : public RecordTest, public testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        randomise(2024);
        reset();
        keys_ = model_keys(GetParam().version, GetParam().suite);
    }
    // A fresh pair of connections on the same keys.
    void reset() {
        client_ = make(GetParam().version, GetParam().suite, false);
        server_ = make(GetParam().version, GetParam().suite, true);
        ASSERT_TRUE(client_->activate());
        ASSERT_TRUE(server_->activate());
    }

    // Feeds a record of the client's direction to the server and expects it refused with the alert;
    // the alert goes out under the server's keys, so the client reads it.
    void expect_refused(const Bytes& record, int reason, int alert) {
        // The server's read both detects the bad record and sends the alert, so its output is
        // taken only after that read. The client then reads 0, not -1: a received fatal alert ends
        // the connection and is stored in fatal_alert.
        server_->feed(record);
        uint8_t buf[64];
        EXPECT_EQ(SSL3_READ_DATA(server_->ssl(), buf, sizeof buf), -1);
        EXPECT_EQ(last_reason(), uint32_t(reason));
        client_->feed(server_->take_output());
        EXPECT_EQ(SSL3_READ_DATA(client_->ssl(), buf, sizeof buf), 0);
        EXPECT_EQ(client_->s3()->fatal_alert, alert);
        EXPECT_TRUE(client_->ssl()->shutdown & SSL_RECEIVED_SHUTDOWN);
        // Reading a fatal alert queues an error on the client's side too; left there it would show
        // up in the next case's last_reason.
        ERR_clear_queue();
    }

    const Case& c() const { return GetParam(); }

    std::unique_ptr<Conn> client_, server_;
    ModelKeys keys_;
};

TEST_P(Protection, RecordsOpenInTheModelAndInThePeer) {
    // The sizes cover one byte, a small record, exactly one full record and one that must be
    // split. With the 16384 limit they give fragments of 1, 100, 16384, 16384 and 3616 bytes, so
    // five records are expected.
    std::mt19937_64 rng(1);
    const std::vector<Bytes> payloads = {crypto_test::random_bytes(rng, 1), crypto_test::random_bytes(rng, 100),
                                         crypto_test::random_bytes(rng, 16384), crypto_test::random_bytes(rng, 20000)};
    std::vector<Bytes> fragments;
    for (const Bytes& p : payloads) {
        ASSERT_EQ(SSL3_WRITE_DATA(client_->ssl(), p.data(), int(p.size())), int(p.size()));
        for (size_t at = 0; at < p.size(); at += 16384)
            fragments.emplace_back(p.begin() + std::ptrdiff_t(at), p.begin() + std::ptrdiff_t(std::min(p.size(), at + 16384)));
    }
    // Taken once and kept, because the same bytes are opened twice: first by the model, then by
    // the server.
    const Bytes wire = client_->take_output();
    const auto records = split_records(wire);
    ASSERT_EQ(records.size(), fragments.size());  // 20000 bytes went out as two records
    std::vector<Bytes> bodies;
    for (const Bytes& r : records) {
        EXPECT_EQ(r[0], SSL3_RT_APPLICATION_DATA);
        EXPECT_EQ(base::load_be16(r.data() + 1), c().version);
        bodies.push_back(body_of(r));
    }
    bool bad = false;
    // All bodies go to the model in one call, in the order written. Sequence numbers, the RC4 key
    // stream and the CBC chaining value continue from one record to the next in these versions, so
    // records opened one by one from the initial keys would fail after the first.
    const auto opened = model_records("open", c().version, c().suite, keys_.client_mac, keys_.client_key,
                                      keys_.client_iv, SSL3_RT_APPLICATION_DATA, bodies, &bad);
    ASSERT_FALSE(bad);
    EXPECT_EQ(opened, fragments);

    server_->feed(wire);
    Bytes all;
    for (const Bytes& p : payloads) all.insert(all.end(), p.begin(), p.end());
    int last = 0;
    // One request for 36485 bytes spans all five records, so this also checks that the order and
    // the joins between fragments are kept.
    EXPECT_EQ(server_->read_app(all.size(), &last), all);

    // The other direction, sealed by the model.
    const std::vector<Bytes> replies = {crypto_test::text("pong"), crypto_test::random_bytes(rng, 16384),
                                        crypto_test::random_bytes(rng, 33)};
    // The server's MAC secret, key and IV are used here, since each direction has its own set. The
    // three replies are sealed in one call and fed in the same order, for the same reason as
    // above.
    const auto sealed = model_records("seal", c().version, c().suite, keys_.server_mac, keys_.server_key,
                                      keys_.server_iv, SSL3_RT_APPLICATION_DATA, replies);
    ASSERT_EQ(sealed.size(), replies.size());
    for (const Bytes& b : sealed) client_->feed(record_bytes(SSL3_RT_APPLICATION_DATA, c().version, b));
    for (const Bytes& r : replies) EXPECT_EQ(client_->read_app(r.size()), r);
}

TEST_P(Protection, EveryTamperingIsTheSameBadRecordMac) {
    const Bytes payload = crypto_test::text("the agent's admin request, 48 bytes long......!");
    // Each call seals the payload again from the initial keys and IV, so the result is always a
    // valid first record, and the only thing wrong with it afterwards is the change made by the
    // tampering.
    auto sealed_record = [&]() {
        const auto b = model_records("seal", c().version, c().suite, keys_.client_mac, keys_.client_key,
                                     keys_.client_iv, SSL3_RT_APPLICATION_DATA, {payload});
        return b.empty() ? Bytes{} : b[0];
    };
    struct Tamper {
        const char* what;
        std::function<Bytes(Bytes)> change;
    };
    // The same change hits different parts by cipher. With RC4, flipping the last byte alters one
    // MAC bit and flipping the first alters one payload bit. With CBC, the last flip garbles the
    // block that holds the padding, the first garbles a whole payload block, and dropping a byte
    // leaves a length that is not a multiple of the block.
    std::vector<Tamper> tampers = {
        {"last byte flipped", [](Bytes b) { b.back() ^= 1; return b; }},
        {"first byte flipped", [](Bytes b) { b.front() ^= 0x80; return b; }},
        {"one byte short", [](Bytes b) { b.pop_back(); return b; }},
    };
    if (is_block(c().suite)) {
        // Eight bytes are a whole block for DES and RC2, so the length stays valid and the padding
        // is read from what was the block before. For AES they are half a block, so the length
        // itself is wrong. Both must end in the same refusal.
        tampers.push_back({"one block short", [](Bytes b) { b.resize(b.size() - 8); return b; }});
    }
    for (const Tamper& t : tampers) {
        SCOPED_TRACE(t.what);
        reset();
        expect_refused(record_bytes(SSL3_RT_APPLICATION_DATA, c().version, t.change(sealed_record())),
                       SSL_R_BAD_MAC_DECODE, SSL3_AD_BAD_RECORD_MAC);
    }
    if (!is_block(c().suite)) return;
    // Valid MAC, bad padding: bytes that differ (TLSv1 checks them all) or a count above the block
    // (SSLv3 only checks the count).
    const int block = std::strstr(c().suite, "AES") ? 16 : 8;
    const size_t mac = std::strstr(c().suite, "MD5") ? 16 : 20;
    // Bytes of the last block already taken by payload and MAC. If this is 3 with a block of 8,
    // correct padding is 5 bytes each holding 4, because the last byte counts the padding bytes
    // before it.
    const size_t used = (payload.size() + mac) % size_t(block);
    std::vector<Bytes> paddings;
    Bytes wrong_bytes(size_t(block) - used, uint8_t(block - used - 1));
    // Changes the first padding byte and leaves the count at the end right. When there is only one
    // padding byte, that byte is the count itself, so the size check below leaves this case out.
    wrong_bytes[0] ^= 0x55;
    if (c().version == 0x301 && wrong_bytes.size() > 1) paddings.push_back(wrong_bytes);
    // One block more than needed, with a count that matches: with 3 bytes used and a block of 8 it
    // is 13 bytes each holding 12. TLS allows such long padding, so only SSLv3 is expected to
    // refuse it.
    Bytes too_long(size_t(block) - used + size_t(block), uint8_t(2 * block - used - 1));
    if (c().version == 0x300) paddings.push_back(too_long);
    Bytes count_past_data(size_t(block) - used, 0xff);  // claims more padding than the record holds
    paddings.push_back(count_past_data);
    for (const Bytes& pad : paddings) {
        SCOPED_TRACE(hx(pad));
        reset();
        // The model computes a correct MAC and takes the padding bytes as given, so a refusal can
        // only come from the padding. The 23 is the content type of application data, which the
        // MAC also covers.
        const std::string line = run_model_one(std::string("seal_pad ") + (c().version == 0x300 ? "300 " : "301 ") +
                                               c().suite + " " + hx(keys_.client_mac) + " " + hx(keys_.client_key) +
                                               " " + hx(keys_.client_iv) + " 23 " + hx(payload) + " " + hx(pad));
        expect_refused(record_bytes(SSL3_RT_APPLICATION_DATA, c().version, unhx(line)), SSL_R_BAD_MAC_DECODE,
                       SSL3_AD_BAD_RECORD_MAC);
    }
}

// The digest work of checking a block-cipher record depends on its length alone, never on its
// padding (the Lucky Thirteen timing channel): for one record length, the records of every padding
// length the version allows open with the same number of compressions (counted, not timed), and
// records refused for their padding or their MAC cost that plus the alert that refuses them.
TEST_P(Protection, DigestWorkDependsOnTheRecordLengthOnly) {
    if (!is_block(c().suite)) GTEST_SKIP() << "a stream cipher has no padding";
    const bool tls = c().version == 0x301;
    const size_t block = std::strstr(c().suite, "AES") ? 16 : 8;
    const size_t mac = std::strstr(c().suite, "MD5") ? 16 : 20;
    std::mt19937_64 rng(13);

    reset();
    // A refused read also seals and sends an alert, which costs digest work of its own. It is
    // measured here on a fresh server, as the first record it sends, which is exactly the
    // situation in the refused samples, and added to their expected cost.
    uint64_t before = DIGEST_blocks_compressed();
    SSL3_SEND_ALERT(server_->ssl(), SSL3_AL_FATAL, SSL3_AD_BAD_RECORD_MAC);
    const uint64_t alert_work = DIGEST_blocks_compressed() - before;

    struct Sample {
        std::string what;
        Bytes padding;
        bool spoil_mac;
    };
    // The shortest multiple of the block that holds the MAC and at least one padding byte: 24 for
    // a 20-byte MAC with 8-byte blocks, 32 with AES. Here the longest padding leaves no payload at
    // all.
    const size_t smallest = (mac / block + 1) * block;
    for (const size_t total : {smallest, size_t(320)}) {
        SCOPED_TRACE(total);
        std::vector<Sample> accepted, refused;
        // Padding cannot eat into the MAC, and cannot pass 256 bytes in TLS (a count of 255 plus
        // the count byte) or one block in SSLv3. For 320 bytes with SHA in TLS that is min(300,
        // 256) = 256; for 24 bytes it is 4.
        const size_t longest = std::min(total - mac, tls ? size_t(256) : block);
        for (size_t p = 1; p <= longest; ++p) {
            // SSLv3 sets only the last padding byte; TLS every one.
            Bytes padding = tls ? Bytes(p, uint8_t(p - 1)) : crypto_test::random_bytes(rng, p);
            padding.back() = uint8_t(p - 1);
            accepted.push_back({"padding " + std::to_string(p), padding, false});
        }
        refused.push_back({"MAC spoiled, shortest padding", accepted.front().padding, true});
        refused.push_back({"MAC spoiled, longest padding", accepted.back().padding, true});
        // In the smallest record a count of 255 really runs past the data. In the 320-byte one the
        // record is long enough to hold it, but TLS then finds random payload where padding bytes
        // should be, and SSLv3 finds a count above the block.
        refused.push_back({"count past the data", Bytes(1, 0xff), false});
        if (tls) {
            Bytes differ = accepted.back().padding;
            differ.front() ^= 0x55;
            if (differ.size() > 1) refused.push_back({"padding bytes differ", differ, false});
        } else {
            // The count leaves out its own byte, so a count equal to the block size claims block +
            // 1 bytes of padding, the smallest value SSLv3 must refuse.
            refused.push_back({"count above the block", Bytes(1, uint8_t(block)), false});
        }

        // Set by the first accepted sample of this record length and compared with all later ones.
        // The accepted list must therefore be run before the refused one, which reads the value
        // without checking it.
        std::optional<uint64_t> work_of_one;
        for (const auto* samples : {&accepted, &refused}) {
            for (const Sample& s : *samples) {
                SCOPED_TRACE(s.what);
                reset();
                // The payload shrinks as the padding grows, so that every sealed body has the same
                // length: with 24 bytes and a 20-byte MAC, padding of 1 goes with 3 bytes of
                // payload and padding of 4 with none.
                const Bytes payload = crypto_test::random_bytes(rng, total - mac - s.padding.size());
                const std::string line =
                    run_model_one(std::string("seal_pad ") + (tls ? "301 " : "300 ") + c().suite + " " +
                                  hx(keys_.client_mac) + " " + hx(keys_.client_key) + " " + hx(keys_.client_iv) +
                                  " 23 " + hx(payload) + " " + hx(s.padding));
                Bytes body = unhx(line);
                ASSERT_EQ(body.size(), total);
                // CBC decryption also flips the same bit in the second block. That is still ahead
                // of the padding: in a 24-byte record the bit is in byte 8, and padding starts at
                // byte 16 at the earliest.
                if (s.spoil_mac) body[0] ^= 1;  // garbles the first block, the padding stays
                server_->feed(record_bytes(SSL3_RT_APPLICATION_DATA, c().version, body));
                uint8_t buf[320];
                // The counter is read right around the one read call, so the work of setting up
                // connections and keys stays out. The buffer is larger than any payload here, so a
                // single read takes the whole record.
                before = DIGEST_blocks_compressed();
                const int got = SSL3_READ_DATA(server_->ssl(), buf, sizeof buf);
                const uint64_t work = DIGEST_blocks_compressed() - before;
                if (samples == &accepted) {
                    // An empty record is skipped and the read waits for the next one.
                    EXPECT_EQ(got, payload.empty() ? -1 : int(payload.size()));
                    EXPECT_EQ(Bytes(buf, buf + std::max(got, 0)), payload);
                    if (!work_of_one) work_of_one = work;
                    EXPECT_EQ(work, *work_of_one);
                } else {
                    EXPECT_EQ(got, -1);
                    EXPECT_EQ(last_reason(), uint32_t(SSL_R_BAD_MAC_DECODE));
                    EXPECT_EQ(work, *work_of_one + alert_work);
                }
                ERR_clear_queue();
            }
        }
    }
}

TEST_P(Protection, PlaintextAboveTheLimitIsRefusedUnlessLargeRecordsAreOn) {
    // One byte above the 16384 bytes of plaintext a record may carry. The record is otherwise
    // valid, with a correct MAC, so its length is the only ground for refusing it.
    const Bytes big(16385, 0x42);
    auto seal = [&]() {
        return model_records("seal", c().version, c().suite, keys_.client_mac, keys_.client_key, keys_.client_iv,
                             SSL3_RT_APPLICATION_DATA, {big})[0];
    };
    // SSLv3 has no record_overflow and sends bad_record_mac in its place.
    expect_refused(record_bytes(SSL3_RT_APPLICATION_DATA, c().version, seal()), SSL_R_DATA_LENGTH_TOO_LONG,
                   c().version == 0x300 ? SSL3_AD_BAD_RECORD_MAC : SSL3_AD_RECORD_OVERFLOW);
    // The first server has already refused a record and sent a fatal alert, so the option is tried
    // on a new pair, where the newly sealed record is again the first one.
    reset();
    server_->ssl()->options |= SSL_OP_LARGE_RECORDS;
    server_->feed(record_bytes(SSL3_RT_APPLICATION_DATA, c().version, seal()));
    EXPECT_EQ(server_->read_app(big.size()), big);
}

INSTANTIATE_TEST_SUITE_P(Suites, Protection, testing::ValuesIn(kCases), case_name);

TEST_F(RecordTest, PeerThatPadsWithTheCountIsRecognisedOnItsFirstRecordAndAnsweredAlike) {
    randomise(77);
    const ModelKeys keys = model_keys(0x301, "AES128-SHA");
    // 8 bytes of data and 20 of MAC leave 4 bytes of padding, here each holding 4 (not 3).
    const Bytes payload = crypto_test::text("8 bytes!");
    const std::string sealed = run_model_one("seal_pad 301 AES128-SHA " + hx(keys.client_mac) + " " +
                                             hx(keys.client_key) + " " + hx(keys.client_iv) + " 23 " + hx(payload) +
                                             " 04040404");
    // The same sealed bytes serve both rounds, since each round makes a new server with the same
    // keys. Without the option the record must fail; with it the server accepts it and notes the
    // peer's habit in its flags.
    for (bool variant : {false, true}) {
        SCOPED_TRACE(variant);
        auto server = make(0x301, "AES128-SHA", true);
        ASSERT_TRUE(server->activate());
        if (variant) server->ssl()->options |= SSL_OP_TLS_BLOCK_PADDING_VARIANT;
        server->feed(record_bytes(SSL3_RT_APPLICATION_DATA, 0x301, unhx(sealed)));
        int last = 0;
        const Bytes got = server->read_app(payload.size(), &last);
        if (!variant) {
            EXPECT_EQ(last, -1);
            ERR_clear_queue();
            continue;
        }
        EXPECT_EQ(got, payload);
        EXPECT_TRUE(server->s3()->flags & TLS1_FLAGS_TLS_PADDING_BUG);
        // What the server sends back pads the same way: a client following the variant reads it,
        // one that does not refuses it.
        ASSERT_EQ(SSL3_WRITE_DATA(server->ssl(), payload.data(), int(payload.size())), int(payload.size()));
        const Bytes reply = server->take_output();
        for (bool client_variant : {true, false}) {
            auto client = make(0x301, "AES128-SHA", false);
            ASSERT_TRUE(client->activate());
            if (client_variant) {
                client->ssl()->options |= SSL_OP_TLS_BLOCK_PADDING_VARIANT;
                // The client is given the flag by hand, because in this test it has not received
                // any record from which to learn how its peer pads.
                client->s3()->flags |= TLS1_FLAGS_TLS_PADDING_BUG;
            }
            client->feed(reply);
            int r = 0;
            const Bytes back = client->read_app(payload.size(), &r);
            if (client_variant) EXPECT_EQ(back, payload);
            else EXPECT_EQ(r, -1);
            ERR_clear_queue();
        }
    }
}

// ---- clear connections: header checks, alerts, change cipher spec, peek, retries, shutdown ----

class ClearRecords : public RecordTest {
protected:
    void SetUp() override {
        RecordTest::SetUp();
        reset();
    }
    // Both members must change together: ssl_ only points into the connection that conn_ owns, and
    // the old one is destroyed here. Settings made on ssl_, such as options or the server flag,
    // have to be made again after a reset.
    void reset() {
        conn_ = make(0x301, "RC4-SHA", true);
        ssl_ = conn_->ssl();
    }
    // Returns just the bytes read and leaves the raw return value in result, so a test can tell
    // end of data (0) from failure or retry (-1), both of which give empty bytes. The extra byte
    // keeps the buffer non-empty even for n = 0.
    Bytes read_some(int n, int* result) {
        Bytes out(size_t(n) + 1);
        *result = SSL3_READ_DATA(ssl_, out.data(), n);
        out.resize(*result > 0 ? size_t(*result) : 0);
        return out;
    }
    std::unique_ptr<Conn> conn_;
    SSL* ssl_ = nullptr;
};

TEST_F(ClearRecords, OversizeHeaderIsRefusedBeforeTheBodyIsRead) {
    // 0x4801 is one more than 16384 + 2048, the largest encrypted length allowed. Only the header
    // is fed: a reader that waited for the body would ask for a retry and send no alert, so the
    // checks below would fail.
    conn_->feed({SSL3_RT_APPLICATION_DATA, 3, 1, 0x48, 0x01});  // 18433
    int r;
    read_some(10, &r);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(last_reason(), uint32_t(SSL_R_PACKET_LENGTH_TOO_LONG));
    EXPECT_EQ(conn_->take_output(), (Bytes{21, 3, 1, 0, 2, 2, SSL3_AD_RECORD_OVERFLOW}));
}

TEST_F(ClearRecords, LargestRecordGrowsTheReadBufferToExactlyItsSize) {
    const Bytes data(16384, 7);
    conn_->feed(record_bytes(SSL3_RT_APPLICATION_DATA, 0x301, data));
    EXPECT_EQ(conn_->read_app(data.size()), data);
    // The 5 is the record header, kept in the same buffer as the body. The small record that
    // follows shows that a buffer once grown stays at that size.
    EXPECT_EQ(conn_->s3()->rbuf.len, 16384 + 5);
    conn_->feed(record_bytes(SSL3_RT_APPLICATION_DATA, 0x301, Bytes(10, 1)));
    EXPECT_EQ(conn_->read_app(10), Bytes(10, 1));
    EXPECT_EQ(conn_->s3()->rbuf.len, 16384 + 5);  // not shrunk
}

TEST_F(ClearRecords, OtherVersionIsAnsweredWithProtocolVersionUnderThePeersVersion) {
    conn_->feed(record_bytes(SSL3_RT_APPLICATION_DATA, 0x300, crypto_test::text("x")));
    int r;
    read_some(10, &r);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(last_reason(), uint32_t(SSL_R_WRONG_VERSION_NUMBER));
    // The alert carries 3.0, the version the peer used, although this connection speaks 3.1.
    EXPECT_EQ(conn_->take_output(), (Bytes{21, 3, 0, 0, 2, 2, SSL3_AD_PROTOCOL_VERSION}));
}

TEST_F(ClearRecords, FirstRecordMayCarryAnyVersionButMajorMustBeThree) {
    ssl_->first_packet = 1;
    conn_->feed(record_bytes(SSL3_RT_APPLICATION_DATA, 0x300, crypto_test::text("ok")));
    EXPECT_EQ(conn_->read_app(2), crypto_test::text("ok"));
    // 0x0201 has major version 2. Even on a first record, where the minor version is let through,
    // this is refused, and silently, since the peer may not be speaking this protocol at all.
    conn_->feed(record_bytes(SSL3_RT_APPLICATION_DATA, 0x0201, crypto_test::text("no")));
    ssl_->first_packet = 1;
    int r;
    read_some(2, &r);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(last_reason(), uint32_t(SSL_R_WRONG_VERSION_NUMBER));
    EXPECT_TRUE(conn_->take_output().empty());  // no alert
}

TEST_F(ClearRecords, FirstRecordArrivingInPiecesIsCheckedOnce) {
    ssl_->first_packet = 1;  // after a version switch: the peer's record may carry 3.0
    const Bytes r = record_bytes(SSL3_RT_APPLICATION_DATA, 0x300, crypto_test::text("first"));
    // Seven bytes are the whole header and two bytes of body, so the version has been checked by
    // the time the read stalls. The resumed read must not check it again as for a later record,
    // since 3.0 would then be refused on this 3.1 connection.
    conn_->feed(Bytes(r.begin(), r.begin() + 7));
    int res;
    read_some(10, &res);
    EXPECT_EQ(res, -1);
    EXPECT_TRUE(BIO_retry_read(ssl_->rbio));
    conn_->feed(Bytes(r.begin() + 7, r.end()));
    EXPECT_EQ(read_some(10, &res), crypto_test::text("first"));
}

TEST_F(ClearRecords, EmptyRecordsAreSkippedAndReadAheadServesSeveralRecordsFromOneRead) {
    ssl_->read_ahead = 1;
    // An empty record leads the stream: a read that returned its zero bytes would look like end of
    // data, so it has to move on to the next record instead.
    Bytes wire = record_bytes(SSL3_RT_APPLICATION_DATA, 0x301, {});
    for (const char* part : {"one", "two", "three"}) {
        const Bytes r = record_bytes(SSL3_RT_APPLICATION_DATA, 0x301, crypto_test::text(part));
        wire.insert(wire.end(), r.begin(), r.end());
    }
    conn_->feed(wire);
    int r;
    EXPECT_EQ(read_some(10, &r), crypto_test::text("one"));
    EXPECT_EQ(BIO_ctrl(ssl_->rbio, BIO_CTRL_PENDING, 0, nullptr), 0);  // everything came in one read
    EXPECT_EQ(read_some(10, &r), crypto_test::text("two"));
    EXPECT_EQ(read_some(10, &r), crypto_test::text("three"));
    read_some(10, &r);
    EXPECT_EQ(r, -1);  // nothing more: the memory BIO asks for a retry
    EXPECT_TRUE(BIO_retry_read(ssl_->rbio));
    EXPECT_EQ(last_reason(), 0u);
}

TEST_F(ClearRecords, RecordSplitAcrossReadsIsCompletedOnRetry) {
    const Bytes r = record_bytes(SSL3_RT_APPLICATION_DATA, 0x301, crypto_test::text("split record"));
    // The cuts fall inside the header, exactly between header and body, and four bytes into the
    // body, so the read has to resume from each of its stages without losing what it already took.
    for (size_t cut : {2, 5, 9}) {
        reset();
        conn_->feed(Bytes(r.begin(), r.begin() + std::ptrdiff_t(cut)));
        int res;
        read_some(20, &res);
        EXPECT_EQ(res, -1);
        conn_->feed(Bytes(r.begin() + std::ptrdiff_t(cut), r.end()));
        EXPECT_EQ(read_some(20, &res), crypto_test::text("split record"));
    }
}

TEST_F(ClearRecords, BytesPutBackByTheVersionNegotiationStartTheFirstRecord) {
    const Bytes r = record_bytes(SSL3_RT_APPLICATION_DATA, 0x301, crypto_test::text("handed over"));
    for (bool as_packet : {false, true}) {
        SCOPED_TRACE(as_packet);
        reset();
        // The buffer must exist before the test writes into it directly. The two rounds then
        // describe the same seven bytes in two ways: still unread in the buffer, or already taken
        // as the current packet.
        ASSERT_EQ(SSL3_SETUP_BUFFERS(ssl_), 1);
        SSL3_BUFFER& rb = conn_->s3()->rbuf;
        std::memcpy(rb.buf, r.data(), 7);
        if (as_packet) {  // header and two body bytes already taken as the packet
            ssl_->packet = rb.buf;
            ssl_->packet_length = 7;
            // Tells the reader that the header is done. Only raw bytes are handed over, so the
            // body length still has to come from the header bytes in the packet: 11 here, of which
            // two are already present.
            ssl_->rstate = SSL_ST_READ_BODY;
            rb.offset = 7;
        } else {  // seven bytes waiting in the buffer
            rb.left = 7;
            rb.offset = 0;
        }
        conn_->feed(Bytes(r.begin() + 7, r.end()));
        int res;
        EXPECT_EQ(read_some(20, &res), crypto_test::text("handed over"));
    }
}

TEST_F(ClearRecords, FatalAlertEndsTheReadAndWarningsAreIgnored) {
    conn_->feed(record_bytes(SSL3_RT_ALERT, 0x301, {1, 42}));  // warning: ignored
    conn_->feed(record_bytes(SSL3_RT_APPLICATION_DATA, 0x301, crypto_test::text("data")));
    conn_->feed(record_bytes(SSL3_RT_ALERT, 0x301, {2, 40}));
    int r;
    EXPECT_EQ(read_some(10, &r), crypto_test::text("data"));
    EXPECT_EQ(conn_->s3()->warn_alert, 42);
    read_some(10, &r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(conn_->s3()->fatal_alert, 40);
    EXPECT_TRUE(ssl_->shutdown & SSL_RECEIVED_SHUTDOWN);
    const char* data = nullptr;
    int flags = 0;
    // Used instead of last_reason because the text attached to the error is wanted too, and
    // last_reason would remove the entry without giving it back.
    const uint32_t code = ERR_fetch_error(true, nullptr, nullptr, &data, &flags);
    EXPECT_EQ(ERR_GET_REASON(code), SSL_R_ALERT_BASE + 40);
    EXPECT_STREQ(data, "SSL alert number 40");
}

TEST_F(ClearRecords, CloseNotifyEndsTheReadCleanly) {
    // Close-notify has warning level, yet unlike the ignored warning 42 it ends the read. It
    // differs from a fatal alert in leaving the error queue empty, which is how a caller tells an
    // orderly end from a broken one.
    conn_->feed(record_bytes(SSL3_RT_ALERT, 0x301, {1, 0}));
    int r;
    read_some(10, &r);
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(ssl_->shutdown & SSL_RECEIVED_SHUTDOWN);
    EXPECT_EQ(last_reason(), 0u);
}

TEST_F(ClearRecords, MalformedAlertsAndUnexpectedChangeCipherSpecAreRefused) {
    struct Row {
        Bytes record;
        int reason;
        int alert;
    };
    // The alerts are one byte too long, one byte short, and of a level that is neither 1 nor 2.
    // The change cipher spec is well formed and is refused because no handshake is under way, as
    // is the handshake message of type 2, a server hello.
    const Row rows[] = {
        {record_bytes(SSL3_RT_ALERT, 0x301, {2, 40, 0}), SSL_R_BAD_ALERT_RECORD, SSL3_AD_DECODE_ERROR},
        {record_bytes(SSL3_RT_ALERT, 0x301, {2}), SSL_R_BAD_ALERT_RECORD, SSL3_AD_DECODE_ERROR},
        {record_bytes(SSL3_RT_ALERT, 0x301, {3, 0}), SSL_R_UNKNOWN_ALERT_TYPE, SSL3_AD_ILLEGAL_PARAMETER},
        {record_bytes(SSL3_RT_CHANGE_CIPHER_SPEC, 0x301, {1}), SSL_R_BAD_CHANGE_CIPHER_SPEC, SSL3_AD_ILLEGAL_PARAMETER},
        {record_bytes(SSL3_RT_HANDSHAKE, 0x301, {2, 0, 0, 0}), SSL_R_UNEXPECTED_RECORD, SSL3_AD_UNEXPECTED_MESSAGE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(to_hex(row.record));
        reset();
        ssl_->server = 0;  // a client: no refusal by warning
        conn_->feed(row.record);
        int r;
        read_some(10, &r);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(last_reason(), uint32_t(row.reason));
        EXPECT_EQ(conn_->take_output(), (Bytes{21, 3, 1, 0, 2, 2, uint8_t(row.alert)}));
    }
}

TEST_F(ClearRecords, AlertSplitOverTwoRecordsIsABadAlertRecord) {
    // Together the two bytes would be a valid fatal alert 40, but an alert is not pieced together
    // across records: the first, with one byte, is already refused.
    conn_->feed(record_bytes(SSL3_RT_ALERT, 0x301, {2}));
    conn_->feed(record_bytes(SSL3_RT_ALERT, 0x301, {40}));
    int r;
    read_some(10, &r);
    EXPECT_EQ(last_reason(), uint32_t(SSL_R_BAD_ALERT_RECORD));
}

TEST_F(ClearRecords, UnknownRecordTypesAreDroppedByTlsAndRefusedBySsl3) {
    conn_->feed(record_bytes(99, 0x301, {1, 2, 3}));
    conn_->feed(record_bytes(SSL3_RT_APPLICATION_DATA, 0x301, crypto_test::text("after")));
    int r;
    EXPECT_EQ(read_some(10, &r), crypto_test::text("after"));

    auto ssl3 = make(0x300, "RC4-SHA", false);
    ssl3->feed(record_bytes(99, 0x300, {1, 2, 3}));
    uint8_t buf[8];
    EXPECT_EQ(SSL3_READ_DATA(ssl3->ssl(), buf, 8), -1);
    EXPECT_EQ(last_reason(), uint32_t(SSL_R_UNEXPECTED_RECORD));
}

// The handshake hook is a plain function pointer and cannot carry state, so calls are counted in a
// global. Tests that use it must zero it first, as an earlier test may have left a count.
int g_handshake_calls = 0;
int counting_handshake(SSL*) { return ++g_handshake_calls, 1; }

TEST_F(ClearRecords, ClientIgnoresAHelloRequest) {
    ssl_->server = 0;
    ssl_->handshake_func = counting_handshake;
    g_handshake_calls = 0;
    // Type 0 with a zero length is a hello request. It must be swallowed without starting a
    // handshake or answering, and the same read then goes on to the data behind it. The later
    // record with length 1 is malformed, because this message has no body.
    conn_->feed(record_bytes(SSL3_RT_HANDSHAKE, 0x301, {0, 0, 0, 0}));
    conn_->feed(record_bytes(SSL3_RT_APPLICATION_DATA, 0x301, crypto_test::text("still here")));
    int r;
    EXPECT_EQ(read_some(20, &r), crypto_test::text("still here"));
    EXPECT_EQ(g_handshake_calls, 0);
    EXPECT_EQ(ssl_->state, SSL_ST_OK);
    EXPECT_TRUE(conn_->take_output().empty());
    // A malformed hello request is refused.
    conn_->feed(record_bytes(SSL3_RT_HANDSHAKE, 0x301, {0, 0, 0, 1}));
    read_some(20, &r);
    EXPECT_EQ(last_reason(), uint32_t(SSL_R_BAD_CLIENT_REQUEST));
}

TEST_F(ClearRecords, ServerRefusesANewClientHelloAfterTheHandshake) {
    ssl_->handshake_func = counting_handshake;
    g_handshake_calls = 0;
    // A client hello header, type 1 and length 2, with just a version as its body. That is enough,
    // since the server refuses to renegotiate without running the handshake.
    const Bytes hello = {1, 0, 0, 2, 3, 1};
    conn_->feed(record_bytes(SSL3_RT_HANDSHAKE, 0x301, hello));
    conn_->feed(record_bytes(SSL3_RT_APPLICATION_DATA, 0x301, crypto_test::text("data")));
    int r;
    EXPECT_EQ(read_some(20, &r), crypto_test::text("data"));
    EXPECT_EQ(g_handshake_calls, 0);
    EXPECT_EQ(conn_->take_output(), (Bytes{21, 3, 1, 0, 2, 1, SSL3_AD_NO_RENEGOTIATION}));

    // SSLv3 has no no_renegotiation warning, so the refusal there is a fatal unexpected_message
    // and the read fails, where TLS answers with a warning and carries on to the data.
    auto ssl3 = make(0x300, "RC4-SHA", true);
    ssl3->ssl()->handshake_func = counting_handshake;
    ssl3->feed(record_bytes(SSL3_RT_HANDSHAKE, 0x300, hello));
    uint8_t buf[8];
    EXPECT_EQ(SSL3_READ_DATA(ssl3->ssl(), buf, 8), -1);
    EXPECT_EQ(g_handshake_calls, 0);
    EXPECT_EQ(ssl3->take_output(), (Bytes{21, 3, 0, 0, 2, 2, SSL3_AD_UNEXPECTED_MESSAGE}));
}

std::vector<std::pair<int, int>> g_info;
void record_info(const SSL*, int where, int value) { g_info.emplace_back(where, value); }
std::vector<int> g_progress;
void record_progress(SSL*, int code, void*) { g_progress.push_back(code); }

TEST_F(ClearRecords, CallbacksHearOfAlertsAndOfDataMoving) {
    ssl_->info_callback = record_info;
    ssl_->write_progress_callback = record_progress;
    g_info.clear();
    g_progress.clear();
    conn_->feed(record_bytes(SSL3_RT_ALERT, 0x301, {1, 42}));
    conn_->feed(record_bytes(SSL3_RT_APPLICATION_DATA, 0x301, crypto_test::text("x")));
    int r;
    read_some(4, &r);
    ASSERT_EQ(SSL3_WRITE_DATA(ssl_, "y", 1), 1);
    SSL3_SEND_ALERT(ssl_, SSL3_AL_FATAL, SSL3_AD_HANDSHAKE_FAILURE);
    // The value packs the alert level above the description: 0x100 | 42 is the warning that was
    // received, 0x200 | 40 the fatal handshake failure that was sent. The first number tells the
    // two directions apart.
    EXPECT_EQ(g_info, (std::vector<std::pair<int, int>>{{0x4004, 0x100 | 42}, {0x4008, 0x200 | 40}}));
    EXPECT_EQ(g_progress, (std::vector<int>{4, 8}));
}

TEST_F(ClearRecords, PeekShowsBytesThatTheNextReadReturnsAgain) {
    conn_->feed(record_bytes(SSL3_RT_APPLICATION_DATA, 0x301, crypto_test::text("hello")));
    uint8_t buf[8] = {};
    ASSERT_EQ(SSL3_PEEK_DATA(ssl_, buf, 8), 5);
    EXPECT_EQ(Bytes(buf, buf + 5), crypto_test::text("hello"));
    // Peeking consumes nothing, so all five bytes are still pending. After a read of four, a peek
    // for eight gives only the one byte left in the record and does not wait for more.
    EXPECT_EQ(SSL3_PENDING_BYTES(ssl_), 5);
    ASSERT_EQ(SSL3_READ_DATA(ssl_, buf, 4), 4);
    ASSERT_EQ(SSL3_PEEK_DATA(ssl_, buf, 8), 1);
    EXPECT_EQ(buf[0], 'o');
    ASSERT_EQ(SSL3_READ_DATA(ssl_, buf, 8), 1);
    EXPECT_EQ(buf[0], 'o');
    // A record of one byte, peeked before anything was read from it.
    conn_->feed(record_bytes(SSL3_RT_APPLICATION_DATA, 0x301, crypto_test::text("z")));
    ASSERT_EQ(SSL3_PEEK_DATA(ssl_, buf, 8), 1);
    EXPECT_EQ(buf[0], 'z');
    ASSERT_EQ(SSL3_READ_DATA(ssl_, buf, 8), 1);
    EXPECT_EQ(buf[0], 'z');
}

TEST_F(ClearRecords, WritesAreCutIntoFragmentsOfTheWriteBufferLength) {
    const Bytes data(40000, 3);
    ASSERT_EQ(SSL3_WRITE_DATA(ssl_, data.data(), int(data.size())), 40000);
    const auto records = split_records(conn_->take_output());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].size(), 16384u + 5);
    EXPECT_EQ(records[1].size(), 16384u + 5);
    // 40000 is 2 * 16384 + 7232, so the last record is 7237 bytes with its header. Nothing else is
    // added, because these records are in the clear.
    EXPECT_EQ(records[2].size(), 40000u - 2 * 16384 + 5);
}

TEST_F(ClearRecords, InterruptedWriteMustBeRepeatedWithTheSameBuffer) {
    const Bytes data = crypto_test::text("pending");
    // Same contents at a different address. The retry check goes by the buffer and not by its
    // bytes, so repeating the write from this copy is refused.
    const Bytes other = data;
    BIO* wbio = ssl_->wbio;
    ssl_->wbio = nullptr;  // the record is built, then cannot go out
    EXPECT_EQ(SSL3_WRITE_DATA(ssl_, data.data(), int(data.size())), -1);
    EXPECT_EQ(last_reason(), uint32_t(SSL_R_BIO_NOT_SET));
    // The failed write leaves its finished record waiting. The refused retry does not disturb it,
    // and the right one sends it exactly once, which is why the output below is a single record.
    ssl_->wbio = wbio;
    EXPECT_EQ(SSL3_WRITE_DATA(ssl_, other.data(), int(other.size())), -1);
    EXPECT_EQ(last_reason(), uint32_t(SSL_R_BAD_WRITE_RETRY));
    EXPECT_EQ(SSL3_WRITE_DATA(ssl_, data.data(), int(data.size())), int(data.size()));
    EXPECT_EQ(conn_->take_output(), record_bytes(SSL3_RT_APPLICATION_DATA, 0x301, data));
}

TEST_F(ClearRecords, ShutdownWaitsForThePeersCloseNotifyUnlessQuiet) {
    EXPECT_EQ(SSL3_CLOSE(ssl_), -1);  // close-notify out, the peer's not there yet (retry)
    EXPECT_EQ(conn_->take_output(), (Bytes{21, 3, 1, 0, 2, 1, 0}));
    conn_->feed(record_bytes(SSL3_RT_ALERT, 0x301, {1, 0}));
    // The second call finds the peer's close-notify and finishes with 1, so a caller that gets -1
    // is meant to call again once more input has arrived.
    EXPECT_EQ(SSL3_CLOSE(ssl_), 1);

    auto quiet = make(0x301, "RC4-SHA", false);
    // Quiet here means not waiting: the close-notify is still sent, but the call returns 1 at once
    // without the peer's answer.
    quiet->ssl()->options |= SSL_OP_QUIET_SHUTDOWN;
    EXPECT_EQ(SSL3_CLOSE(quiet->ssl()), 1);
    EXPECT_EQ(quiet->take_output(), (Bytes{21, 3, 1, 0, 2, 1, 0}));
}

TEST_F(ClearRecords, AfterCloseNotifyWasSentIncomingDataIsDiscarded) {
    // The option lets the close finish in one call, so no close-notify from the peer is needed.
    // The read that follows gives 0, as at end of data, and not the bytes that came late.
    ssl_->options |= SSL_OP_QUIET_SHUTDOWN;
    ASSERT_EQ(SSL3_CLOSE(ssl_), 1);
    conn_->feed(record_bytes(SSL3_RT_APPLICATION_DATA, 0x301, crypto_test::text("late")));
    int r;
    read_some(10, &r);
    EXPECT_EQ(r, 0);
}

}  // namespace
