// adminserver: an admin test server for hostenroll. It speaks the admin protocol (framed
// TOLV_ADM_SRV objects over TLS) on one address and port, answers from DIR/state.ini, and logs one
// line per request to standard output and DIR/adminserver.log.
//
//   adminserver --port N --cert server.cer --key server.key --data DIR
//               [--address 127.0.0.1] [--tls gnutls] [--priority STRING] [--handshake-timeout S]
//
// --port 0 takes a free port. The first line printed is "listening on ADDRESS:PORT" (or "refusing
// connections on ..." while the state's fault is "refuse"). The server runs until it is stopped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "hostenroll/nml/message_layer.h"
#include "tools/adminserver/admin_service.h"
#include "tools/adminserver/admin_state.h"
#include "tools/adminserver/drip_relay.h"
#include "tools/adminserver/tls_backend.h"

namespace {

using namespace adminserver;

// Runs one accept loop and gives each accepted connection its own detached thread, which does the
// TLS handshake and then answers framed requests in turn until one side ends. The state file is
// the control panel: the loop rereads it on every turn to open or close the listener, a connection
// reads it once at its start, and every request loads it again, so edits take effect while the
// server runs. One mutex guards the state file, the log and the realm handle counter, and
// functions that take it must be called without it held.
constexpr int32_t kRequestWaitSeconds = 300;

struct Options {
    std::string address = "127.0.0.1";
    int port = -1;
    std::string cert, key, data, tls = "gnutls", priority;
    int handshake_timeout = 10;
};

std::mutex g_mutex;  // the state file, the log and the realm handles
// Set in main from the loaded state before the first connection thread exists; after that it is
// used only under g_mutex.
int32_t g_next_realm_handle = 0;

// Takes g_mutex itself, and std::mutex is not recursive, so a caller must have released it first.
// The lock also covers gmtime, whose result lies in a buffer shared by all threads. Times are UTC.
void log_line(const Options& o, const std::string& peer, const std::string& text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::gmtime(&now));
    const std::string line = std::string(stamp) + " " + peer + " " + text + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    std::ofstream(o.data + "/adminserver.log", std::ios::app) << line;
}

// The state as it is now (the defaults when it cannot be read).
AdminState current_state(const Options& o) {
    std::lock_guard<std::mutex> lock(g_mutex);
    AdminState state;
    std::string error;
    // Replaces the whole object, so nothing from a partial read can mix with the defaults.
    if (!load_state(o.data, state, error)) state = AdminState{};
    return state;
}

// Locks through current_state, so it must not be called with g_mutex held.
std::string current_fault(const Options& o) { return current_state(o).fault; }

// Thread body for one connection. It owns the socket and closes it on each way out, directly for
// "drop" and through end() otherwise. The peer name is taken by value because the accept loop's
// string is gone by the time the thread uses it.
void converse(const Options& o, TlsServerBackend& backend, int socket, std::string peer) {
    // This snapshot decides dropping and dripping for the whole connection; stalling is decided
    // again for each request below.
    const AdminState settings = current_state(o);
    if (settings.fault == "drop") {
        log_line(o, peer, "connection dropped");
        ::close(socket);
        return;
    }
    // A slow server: the back end talks through a relay that drips what it sends.
    std::unique_ptr<DripRelay> relay;
    if (settings.fault == "drip_handshake" || settings.fault == "drip_reply") {
        relay = std::make_unique<DripRelay>(socket, std::chrono::milliseconds(settings.drip_ms),
                                            settings.fault == "drip_handshake");
        // If the relay could not be set up, the connection goes on directly over the socket, at
        // normal speed.
        if (!relay->ok()) relay.reset();
    }
    // The relay is stopped before its counters are read, so the logged totals are final, and
    // before the socket it sends through is closed.
    const auto end = [&] {
        if (relay) {
            relay->stop();
            log_line(o, peer, std::to_string(relay->dripped()) + " bytes dripped, " +
                                  std::to_string(relay->unsent()) + " not sent");
        }
        ::close(socket);
    };
    std::string error;
    // The back end gets its end of the relay when there is one, else the accepted socket. The
    // option is in seconds and accept takes milliseconds: the default 10 becomes 10000.
    std::unique_ptr<TlsServerSession> tls =
        backend.accept(relay ? relay->backend_socket() : socket, o.handshake_timeout * 1000, error);
    if (!tls) {
        log_line(o, peer, error);
        end();
        return;
    }
    for (;;) {
        ExternalObject* request = nullptr;
        const int status = NmlReceiveOver(tls->transport(), &request, kRequestWaitSeconds);
        if (status) {
            log_line(o, peer, status == kNmlClosedInPrefix ? "connection closed"
                                                             : std::string(NmlErrorText(status)));
            break;
        }
        Answer answer;
        bool stall = false;
        {
            // One lock spans load, answer and save. Without it two connections could load the same
            // state, and the later save would lose the earlier one's change.
            std::lock_guard<std::mutex> lock(g_mutex);
            AdminState state;
            if (!load_state(o.data, state, error)) {
                // The break skips the EodFree after this block, so the request is released here.
                EodFree(request);
                std::fprintf(stderr, "adminserver: %s\n", error.c_str());
                break;
            }
            // A stalled request is still answered and logged, but its state change is not saved
            // and its reply is not sent; the loop then waits for the next request.
            stall = state.fault == "stall";
            answer = answer_request(request, state, o.data, g_next_realm_handle);
            if (answer.state_changed && !stall && !save_state(o.data, state, error))
                std::fprintf(stderr, "adminserver: %s\n", error.c_str());
        }
        EodFree(request);
        // For "drip_reply" the relay was created with its last argument false, so the handshake
        // passes at full speed and dripping begins here, once a request has arrived.
        if (relay) relay->start_dripping();
        // Runs after the locked block has ended, since log_line takes the same mutex.
        log_line(o, peer, answer.log_line + (stall ? " (stalled: not sent)" : "") +
                              (relay ? " (dripping)" : ""));
        if (answer.reply && !stall) NmlSendOver(tls->transport(), answer.reply);
        // The reply belongs to this loop, whether it was sent or held back.
        EodFree(answer.reply);
    }
    // The session must close before end(), because its close-notify still has to travel through
    // the relay or socket.
    tls->close();
    end();
}

// Returns a listening IPv4 socket, or -1 when the address does not parse or bind or listen fails.
// SO_REUSEADDR lets the same port be bound again while earlier connections linger in TIME_WAIT, as
// happens when a "refuse" fault is lifted.
int listen_on(const Options& o, int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, o.address.c_str(), &at.sin_addr) != 1 ||
        ::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(s, 16) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Asks the kernel for the port in use, which is the only way to learn it after binding port 0.
int bound_port(int s) {
    sockaddr_in at{};
    socklen_t length = sizeof at;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&at), &length);
    return ntohs(at.sin_port);
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--port") o.port = std::atoi(value.c_str());
        else if (name == "--cert") o.cert = value;
        else if (name == "--key") o.key = value;
        else if (name == "--data") o.data = value;
        else if (name == "--address") o.address = value;
        else if (name == "--tls") o.tls = value;
        else if (name == "--priority") o.priority = value;
        else if (name == "--handshake-timeout") o.handshake_timeout = std::atoi(value.c_str());
        else return false;
    }
    // Options come in pairs after the program name, so argc must be odd: four pairs give 9. The
    // loop above skips an unpaired last argument, and this test rejects it. The initial port of -1
    // makes --port mandatory.
    return argc % 2 == 1 && o.port >= 0 && o.port <= 65535 && !o.cert.empty() && !o.key.empty() &&
           !o.data.empty() && o.handshake_timeout > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: adminserver --port N --cert server.cer --key server.key --data DIR\n"
                     "                   [--address 127.0.0.1] [--tls gnutls] [--priority STRING]\n"
                     "                   [--handshake-timeout SECONDS]\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    std::string error;
    AdminState state;
    std::unique_ptr<TlsServerBackend> backend = make_tls_backend(o.tls, error);
    // Unlike current_state, startup treats an unreadable state as fatal.
    if (!backend || !backend->load({o.cert, o.key, o.priority}, error) ||
        !load_state(o.data, state, error)) {
        std::fprintf(stderr, "adminserver: %s\n", error.c_str());
        return 1;
    }
    g_next_realm_handle = state.realm_handle;

    int port = o.port;
    int listener = -1;
    bool told_refusing = false, told = false;  // what the last line printed said
    for (;;) {
        const bool refuse = current_fault(o) == "refuse";
        if (refuse && listener >= 0) {
            ::close(listener);
            listener = -1;
        }
        if (!refuse && listener < 0) {
            listener = listen_on(o, port);
            if (listener < 0) {
                std::fprintf(stderr, "adminserver: cannot listen on %s:%d\n", o.address.c_str(), port);
                return 1;
            }
            // Keeps the real port in place of 0, so a listener reopened after "refuse" comes back
            // on the port already announced.
            port = bound_port(listener);
        }
        if (!told || told_refusing != refuse) {
            std::printf("%s on %s:%d\n", refuse ? "refusing connections" : "listening",
                        o.address.c_str(), port);
            std::fflush(stdout);
            told = true;
            told_refusing = refuse;
        }
        if (listener < 0) {
            ::usleep(200 * 1000);
            continue;
        }
        pollfd p{listener, POLLIN, 0};
        // The 200 ms limit brings the loop back to reread the fault even when nobody connects.
        if (::poll(&p, 1, 200) <= 0) continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int s = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (s < 0) continue;
        const timeval stall_bound{30, 0};  // a peer that stops in the middle of a record
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &stall_bound, sizeof stall_bound);
        ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &stall_bound, sizeof stall_bound);
        const std::string who = std::string(inet_ntoa(peer.sin_addr)) + ":" +
                                std::to_string(ntohs(peer.sin_port));
        // std::ref keeps the thread from trying to copy the abstract back end. From here the
        // socket belongs to converse.
        std::thread(converse, std::cref(o), std::ref(*backend), s, who).detach();
    }
}
