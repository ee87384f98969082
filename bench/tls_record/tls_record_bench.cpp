// Opening received TLS 1.0 records: a server connection in the established state reads records that
// its client sealed, of 64, 1024 and 16384 bytes of data, for two CBC suites (whose MAC is checked
// in constant time, over the longest data the record could hold) and a stream suite beside them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/lib/lib.h"
#include "tests/ssl/record/established_conn.h"

namespace {

using record_test::EstablishedConn;

constexpr int kRecordsPerBatch = 256;

// A client and a server on the same keys, and records of one size that the client sealed, fed to
// the server one by one; a new pair and batch is made (outside the timing) when they run out.
class RecordFeed {
public:
    RecordFeed(const char* suite, size_t size) : suite_(suite), payload_(size, 0x5a) {
        ctx_.md5 = EVP_find_digest_by_name("ssl3-md5");
        ctx_.sha1 = EVP_find_digest_by_name("ssl3-sha1");
    }
    bool next(std::vector<uint8_t>& record) {
        if (at_ == records_.size() && !refill()) return false;
        record = records_[at_++];
        return true;
    }
    EstablishedConn& server() { return *server_; }

private:
    bool refill() {
        const uint8_t master[48] = {1, 2, 3};
        const uint8_t client_random[32] = {4, 5, 6};
        const uint8_t server_random[32] = {7, 8, 9};
        const SSL_CIPHER* suite = record_test::suite_by_name(suite_);
        client_ = std::make_unique<EstablishedConn>(&ctx_, 0x301, suite, false, master, client_random, server_random);
        server_ = std::make_unique<EstablishedConn>(&ctx_, 0x301, suite, true, master, client_random, server_random);
        if (!client_->ok() || !server_->ok() || !client_->activate() || !server_->activate()) return false;
        records_.clear();
        at_ = 0;
        for (int i = 0; i < kRecordsPerBatch; ++i) {
            if (SSL3_WRITE_DATA(client_->ssl(), payload_.data(), int(payload_.size())) != int(payload_.size()))
                return false;
            std::vector<uint8_t> record(payload_.size() + 128);
            const int n = BIO_read(client_->ssl()->wbio, record.data(), int(record.size()));
            if (n <= 0) return false;
            record.resize(size_t(n));
            records_.push_back(std::move(record));
        }
        return true;
    }

    const char* suite_;
    std::vector<uint8_t> payload_;
    SSL_CTX ctx_{};
    std::unique_ptr<EstablishedConn> client_, server_;
    std::vector<std::vector<uint8_t>> records_;
    size_t at_ = 0;
};

void open_records(benchmark::State& state, const char* suite) {
    const size_t size = size_t(state.range(0));
    RecordFeed feed(suite, size);
    std::vector<uint8_t> record, out(size);
    for (auto _ : state) {
        state.PauseTiming();
        const bool have = feed.next(record);
        state.ResumeTiming();
        if (!have) {
            state.SkipWithError("could not seal records");
            break;
        }
        SSL* ssl = feed.server().ssl();
        BIO_write(ssl->rbio, record.data(), int(record.size()));
        if (SSL3_READ_DATA(ssl, out.data(), int(out.size())) != int(size)) {
            state.SkipWithError("a record did not open");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (LIB_init() != 1) return 1;
    for (const char* suite : {"AES128-SHA", "DES-CBC3-SHA", "RC4-SHA"})
        benchmark::RegisterBenchmark((std::string("open/") + suite).c_str(), open_records, suite)
            ->Arg(64)->Arg(1024)->Arg(16384);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    LIB_cleanup();
    return 0;
}
