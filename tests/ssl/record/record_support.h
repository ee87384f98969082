// Shared pieces of the record-layer tests: the independent Python model (tls_model.py) as a
// subprocess, and a pair-able SSLv3/TLSv1 connection put straight into the established state with
// the keys of a known master secret, over memory BIOs, so that records can be written, taken,
// altered and fed to the other side.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/bio/bio.h"
#include "common/buffer/buf_mem.h"
#include "common/evp/evp.h"
#include "ssl/s3_engine.h"
#include "ssl/s3_state.h"
#include "tests/ssl/record/established_conn.h"
#include "tests/tlsfoundation/evp/crypto_test_support.h"

namespace record_test {

using crypto_test::Bytes;
using crypto_test::hex;
using crypto_test::to_hex;

inline std::string hx(const Bytes& b) { return b.empty() ? "-" : to_hex(b); }
inline Bytes unhx(const std::string& w) { return w == "-" ? Bytes{} : hex(w); }

inline std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep))
        if (!cur.empty()) out.push_back(cur);
    return out;
}

// The model, started once per test program and kept running: one request line in, one answer
// line out.
class ModelProcess {
public:
    static ModelProcess& instance() {
        static ModelProcess process;
        return process;
    }
    std::string ask(const std::string& request) {
        if (!in_ || !out_) return {};
        std::fputs((request + "\n").c_str(), in_);
        std::fflush(in_);
        std::string line;
        int ch;
        while ((ch = std::fgetc(out_)) != EOF && ch != '\n') line += char(ch);
        return line;
    }

private:
    ModelProcess() {
        const char* root = std::getenv("PROJECT_SOURCE_DIR");
        const std::string model = std::string(root ? root : ".") + "/tests/ssl/record/tls_model.py";
        int to_child[2], from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            close(to_child[1]);
            close(from_child[0]);
            execl("/usr/bin/python3", "python3", model.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        in_ = fdopen(to_child[1], "w");
        out_ = fdopen(from_child[0], "r");
    }
    ~ModelProcess() {
        if (in_) std::fclose(in_);  // end of input ends the model
        if (out_) std::fclose(out_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
};

// Runs the model over the requests (one line each) and returns its answer lines.
inline std::vector<std::string> run_model(const std::vector<std::string>& requests) {
    std::vector<std::string> lines;
    for (const auto& r : requests) {
        lines.push_back(ModelProcess::instance().ask(r));
        EXPECT_FALSE(lines.back().empty()) << "model failed on " << r.substr(0, 80);
    }
    return lines;
}

inline std::string run_model_one(const std::string& request) {
    auto lines = run_model({request});
    return lines.empty() ? std::string() : lines[0];
}

inline Bytes record_bytes(int type, int version, const Bytes& body) {
    Bytes r{uint8_t(type), uint8_t(version >> 8), uint8_t(version), uint8_t(body.size() >> 8), uint8_t(body.size())};
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

// Keys of a connection as the model derives them: MAC secrets, keys and IVs of client and server.
struct ModelKeys {
    Bytes client_mac, server_mac, client_key, server_key, client_iv, server_iv;
};

// One side of a connection in the established state, with byte-level helpers.
class Conn : public EstablishedConn {
public:
    Conn(SSL_CTX* ctx, int version, const SSL_CIPHER* suite, bool server, const Bytes& master, const Bytes& client_random,
         const Bytes& server_random)
        : EstablishedConn(ctx, version, suite, server, master.data(), client_random.data(), server_random.data()) {
        EXPECT_TRUE(ok());
    }

    Bytes take_output() {
        Bytes out;
        uint8_t chunk[4096];
        int n;
        while ((n = BIO_read(ssl()->wbio, chunk, sizeof chunk)) > 0) out.insert(out.end(), chunk, chunk + n);
        return out;
    }
    void feed(const Bytes& bytes) {
        if (!bytes.empty()) BIO_write(ssl()->rbio, bytes.data(), int(bytes.size()));
    }
    // Reads application data until n bytes arrived or a read fails; the last read result in *last.
    Bytes read_app(size_t n, int* last = nullptr) {
        Bytes out;
        std::vector<uint8_t> buf(n + 1);
        int r = 1;
        while (out.size() < n) {
            r = SSL3_READ_DATA(ssl(), buf.data(), int(n - out.size()));
            if (r <= 0) break;
            out.insert(out.end(), buf.begin(), buf.begin() + r);
        }
        if (last) *last = r;
        return out;
    }

};

// A fixture with the toolkit started and one context holding the handshake digests.
class RecordTest : public crypto_test::ToolkitTest {
protected:
    void SetUp() override {
        crypto_test::ToolkitTest::SetUp();
        ctx_.md5 = EVP_find_digest_by_name("ssl3-md5");
        ctx_.sha1 = EVP_find_digest_by_name("ssl3-sha1");
        ASSERT_NE(ctx_.md5, nullptr);
        ASSERT_NE(ctx_.sha1, nullptr);
    }

    Bytes master_ = Bytes(48, 0);
    Bytes client_random_ = Bytes(32, 0);
    Bytes server_random_ = Bytes(32, 0);
    SSL_CTX ctx_{};

    void randomise(uint64_t seed) {
        std::mt19937_64 rng(seed);
        master_ = crypto_test::random_bytes(rng, 48);
        client_random_ = crypto_test::random_bytes(rng, 32);
        server_random_ = crypto_test::random_bytes(rng, 32);
    }

    std::unique_ptr<Conn> make(int version, const char* suite, bool server) {
        return std::make_unique<Conn>(&ctx_, version, suite_by_name(suite), server, master_, client_random_,
                                      server_random_);
    }

    ModelKeys model_keys(int version, const char* suite) {
        const auto w = split(run_model_one("derive " + std::to_string(version == 0x300 ? 300 : 301) + " " + suite +
                                           " " + hx(master_) + " " + hx(client_random_) + " " + hx(server_random_)),
                             ' ');
        EXPECT_EQ(w.size(), 6u);
        if (w.size() != 6) return {};
        return {unhx(w[0]), unhx(w[1]), unhx(w[2]), unhx(w[3]), unhx(w[4]), unhx(w[5])};
    }
};

// The model's sealing or opening of a run of records of one direction (sequence numbers from 0).
inline std::vector<Bytes> model_records(const char* op, int version, const char* suite, const Bytes& mac,
                                        const Bytes& key, const Bytes& iv, int type, const std::vector<Bytes>& items,
                                        bool* bad = nullptr) {
    std::string list;
    for (const Bytes& b : items) list += (list.empty() ? "" : ",") + hx(b);
    const std::string line = run_model_one(std::string(op) + " " + (version == 0x300 ? "300" : "301") + " " + suite +
                                           " " + hx(mac) + " " + hx(key) + " " + hx(iv) + " " +
                                           std::to_string(type) + " " + list);
    if (bad) *bad = line == "BAD";
    std::vector<Bytes> out;
    if (line == "BAD") return out;
    for (const auto& w : split(line, ',')) out.push_back(unhx(w));
    return out;
}

// Splits a byte stream into its records (header and body each).
inline std::vector<Bytes> split_records(const Bytes& stream) {
    std::vector<Bytes> out;
    size_t at = 0;
    while (at + 5 <= stream.size()) {
        const size_t n = size_t(stream[at + 3]) << 8 | stream[at + 4];
        if (at + 5 + n > stream.size()) break;
        out.emplace_back(stream.begin() + std::ptrdiff_t(at), stream.begin() + std::ptrdiff_t(at + 5 + n));
        at += 5 + n;
    }
    return out;
}

inline Bytes body_of(const Bytes& record) { return Bytes(record.begin() + 5, record.end()); }

}  // namespace record_test
