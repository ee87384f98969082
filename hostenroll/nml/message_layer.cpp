// Framing of named-field objects: the sender's frame and the receiver's stepwise reading of one
// frame, over any NmlTransport.
#include "hostenroll/nml/message_layer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>

namespace {

// The first send buffer; most admin messages fit it, larger ones are sent from a buffer of their
// exact size.
constexpr size_t kSendBuffer = 10240;
// A step reads the text in pieces of at most this many bytes, and the text buffer grows with what
// really arrives, so a prefix announcing a large text costs nothing until the text comes.
constexpr size_t kReadPiece = 64 * 1024;
// Want-read answers in a row that one step accepts while reading the prefix.
constexpr int kWantReadRetries = 5;

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// A byte that cannot continue the prefix: a malformed prefix, unless the peer has closed.
int bad_prefix(NmlTransport& transport) {
    return transport.peer_closed_after_bad_prefix() ? kNmlClosedInPrefix : kNmlBadPrefix;
}

// Reads one byte of the length prefix. Returns 0 (the byte was taken, or nothing was there yet)
// or a status.
int read_prefix_byte(NmlTransport& transport, NmlReceiveState& state, int& want_reads) {
    uint8_t c = 0;
    size_t got = 0;
    switch (transport.receive_some(&c, 1, &got)) {
        case NmlTransport::Io::kDone:
            break;
        case NmlTransport::Io::kWouldBlock:
            return ++want_reads > kWantReadRetries ? transport.read_failure() : kNmlOk;
        case NmlTransport::Io::kClosed:
            return kNmlClosedInPrefix;
        case NmlTransport::Io::kFailed:
            return transport.read_failure();
    }
    if (is_digit(c)) {
        if (state.prefix_digits == kNmlMaxPrefixDigits) return bad_prefix(transport);
        state.total = state.total * 10 + (c - '0');
        ++state.prefix_digits;
        return kNmlOk;
    }
    // The text begins with its opening parenthesis, or with the "v" of a version prefix.
    if (c != '(' && c != 'v') return bad_prefix(transport);
    if (state.prefix_digits == 0 || state.total < kNmlMinText) return kNmlBadPrefix;
    state.in_text = true;
    state.text.reserve(std::min<size_t>(state.total, kReadPiece));
    state.text.push_back(c);
    return kNmlOk;
}

// Reads the next piece of the text into the state's buffer.
NmlTransport::Io read_text_piece(NmlTransport& transport, NmlReceiveState& state) {
    const size_t have = state.text.size();
    const size_t want = std::min({size_t(state.total) - have, kReadPiece, transport.max_read()});
    state.text.resize(have + want);
    size_t got = 0;
    const NmlTransport::Io io = transport.receive_some(state.text.data() + have, want, &got);
    state.text.resize(have + (io == NmlTransport::Io::kDone ? got : 0));
    return io;
}

NmlTransport* transport_for(int kind, NmlTransport* tls, NmlSocketTransport& socket) {
    if (kind == kNmlKindSocket) return &socket;
    if (kind == kNmlKindTls) return tls;
    return nullptr;
}

int step(NmlTransport& transport, ExternalObject** out, NmlReceiveState& state) {
    int want_reads = 0;
    for (;;) {
        switch (transport.wait_readable(0)) {
            case NmlTransport::Wait::kReady:
                break;
            case NmlTransport::Wait::kNothing:
                return kNmlOk;  // more is needed; the state keeps what arrived
            case NmlTransport::Wait::kInterrupted:
                return kNmlInterrupted;
            case NmlTransport::Wait::kFailed:
                return kNmlWaitFailed;
        }
        if (!state.in_text) {
            if (int s = read_prefix_byte(transport, state, want_reads)) return s;
            continue;
        }
        switch (read_text_piece(transport, state)) {
            case NmlTransport::Io::kDone:
                break;
            case NmlTransport::Io::kWouldBlock:
                return kNmlOk;
            case NmlTransport::Io::kClosed:  // the peer closed in the middle of the text
            case NmlTransport::Io::kFailed:
                return transport.read_failure();
        }
        if (state.text.size() < state.total) continue;
        return EodParse(out, state.text.data(), state.text.size()) == kEodOk ? kNmlOk
                                                                             : kNmlBadText;
    }
}

}  // namespace

int NmlSendOver(NmlTransport& transport, const ExternalObject* object) {
    try {
        base::SecretBytes frame(kSendBuffer);
        size_t length = frame.size();
        int s = EodSerialize(object, frame.data(), &length);
        if (s == kEodBufferTooSmall) {
            frame.assign(length, 0);
            s = EodSerialize(object, frame.data(), &length);
        }
        if (s) return s;
        return transport.send_all(frame.data(), length) ? kNmlOk : kNmlSendFailed;
    } catch (const std::bad_alloc&) {
        return kNmlNoMemory;
    }
}

int NmlReceiveStepOver(NmlTransport& transport, ExternalObject** out, NmlReceiveState* state) {
    if (!out) return kEodNoOutObject;
    *out = nullptr;
    if (!state) return kEodNoOutObject;
    int s;
    try {
        s = step(transport, out, *state);
    } catch (const std::bad_alloc&) {
        s = kNmlNoMemory;
    }
    if (s || *out) state->reset();  // the frame is complete or lost: free its text
    return s;
}

int NmlReceiveOver(NmlTransport& transport, ExternalObject** out, int32_t timeout_seconds) {
    using Clock = std::chrono::steady_clock;
    if (!out) return kEodNoOutObject;
    *out = nullptr;
    const bool limited = timeout_seconds >= 0;
    const Clock::time_point deadline =
        limited ? Clock::now() + std::chrono::seconds(timeout_seconds) : Clock::time_point::max();
    // The time-out bounds the frame as a whole, the waits inside each read included; the transport
    // is left unbounded again afterwards.
    struct Bound {
        NmlTransport& transport;
        ~Bound() { transport.bound_reads(Clock::time_point::max()); }
    } bound{transport};
    transport.bound_reads(deadline);
    NmlReceiveState state;
    for (;;) {
        int32_t wait_ms = -1;
        if (limited) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) return kNmlTimedOut;
            const auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            wait_ms = int32_t(std::min<int64_t>(left_ms, 1000));
        }
        switch (transport.wait_readable(wait_ms)) {
            case NmlTransport::Wait::kReady:
                break;
            case NmlTransport::Wait::kNothing:
                continue;
            case NmlTransport::Wait::kInterrupted:
                return kNmlInterrupted;
            case NmlTransport::Wait::kFailed:
                return kNmlWaitFailed;
        }
        if (int s = NmlReceiveStepOver(transport, out, &state)) {
            // A read that failed once the time had run out was cut short by it.
            return s == transport.read_failure() && Clock::now() >= deadline ? kNmlTimedOut : s;
        }
        if (*out) return kNmlOk;
    }
}

int NmlSend(int kind, NmlTransport* tls, NmlSocket socket, const ExternalObject* object) {
    NmlSocketTransport plain(socket);
    NmlTransport* transport = transport_for(kind, tls, plain);
    return transport ? NmlSendOver(*transport, object) : kNmlSendFailed;
}

int NmlReceiveRaw(int kind, NmlTransport* tls, NmlSocket socket, ExternalObject** out,
                  NmlReceiveState* state) {
    NmlSocketTransport plain(socket);
    NmlTransport* transport = transport_for(kind, tls, plain);
    if (!transport) {
        if (state) state->reset();
        return kNmlUnknownKind;
    }
    return NmlReceiveStepOver(*transport, out, state);
}

int NmlReceive(int kind, NmlTransport* tls, NmlSocket socket, ExternalObject** out,
               int32_t timeout_seconds) {
    NmlSocketTransport plain(socket);
    NmlTransport* transport = transport_for(kind, tls, plain);
    return transport ? NmlReceiveOver(*transport, out, timeout_seconds) : kNmlUnknownKind;
}

const char* NmlErrorText(int status) {
    thread_local char text[64];
    std::snprintf(text, sizeof text, "Network Message Layer error number %d", status);
    return text;
}
