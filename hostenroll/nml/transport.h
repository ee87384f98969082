// The byte transport under the message layer. The framing code runs over this interface only, so
// a plain socket and a TLS connection differ in their transport and nothing else.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// A connected stream socket of the platform layer.
using NmlSocket = int;

class NmlTransport {
public:
    enum class Io { kDone, kWouldBlock, kClosed, kFailed };
    enum class Wait { kReady, kNothing, kInterrupted, kFailed };

    virtual ~NmlTransport() = default;

    // Hands every byte to the connection, going on after partial writes; false when the
    // connection fails before all is sent.
    virtual bool send_all(const uint8_t* data, size_t size) = 0;
    // One read of 1 to max bytes into buffer (*got on kDone). kWouldBlock: nothing to read yet;
    // kClosed: the peer closed the connection.
    virtual Io receive_some(uint8_t* buffer, size_t max, size_t* got) = 0;
    // Waits until receive_some has something to report (data, the peer's close or an error):
    // timeout_ms 0 only polls, -1 waits without limit. Data the transport has buffered counts.
    virtual Wait wait_readable(int32_t timeout_ms) = 0;
    // The status a failed read gives: 17028 over a socket, 17022 over TLS.
    virtual int read_failure() const = 0;
    // The most bytes one read may ask for.
    virtual size_t max_read() const = 0;
    // Called once the length prefix turned out malformed: true when the peer has closed the
    // connection, so that the failure is reported as a close. A transport that can tell an orderly
    // close apart (TLS) reads once more; the plain socket does not.
    virtual bool peer_closed_after_bad_prefix() { return false; }
    // Bounds every wait inside later reads by the deadline (time_point::max(): no bound beyond the
    // transport's own): a read that reaches it answers kWouldBlock. A transport whose reads never
    // wait (they run once wait_readable has seen data) has nothing to bound.
    virtual void bound_reads(std::chrono::steady_clock::time_point deadline) { (void)deadline; }
};

// Waits for one poll event on a socket (POLLIN, POLLOUT): timeout_ms 0 only polls, -1 waits
// without limit; an interrupted wait is reported as such.
NmlTransport::Wait NmlPollSocket(NmlSocket socket, short events, int32_t timeout_ms);

// The plain-socket transport. Sends never raise SIGPIPE; a send that stalls (the peer reads
// nothing) for kSendStallSeconds fails.
class NmlSocketTransport final : public NmlTransport {
public:
    static constexpr int kSendStallSeconds = 30;

    explicit NmlSocketTransport(NmlSocket socket) : socket_(socket) {}

    bool send_all(const uint8_t* data, size_t size) override;
    Io receive_some(uint8_t* buffer, size_t max, size_t* got) override;
    Wait wait_readable(int32_t timeout_ms) override;
    int read_failure() const override;
    size_t max_read() const override;

private:
    NmlSocket socket_;
};
