// A man in the middle between a GnuTLS client and this engine's server (and between this engine's
// client and gnutls-serv) that flips one byte of one
// record per connection: every byte of every handshake record, of the change cipher specs and of the
// first application record of each side, in both directions, one flip per connection. No flip may
// alter the data that arrives; every flip towards this server must end the connection, except one
// in the version of the first record's header, which no party can check. The relay prints how many
// flips it tried in each direction and how each ended: with an alert, with a close, stalled (a
// lengthened record the receiver waits for, ended by the relay), or not noticed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>

#include "ssl/ssl.h"
#include "ssl/ssl_local.h"
#include "common/err/err.h"
#include "tests/ssl/server/server_support.h"
#include "tests/ssl/support/ssl_test_support.h"

namespace {

using namespace servertest;

enum Direction { kToServer = 0, kToClient = 1 };

struct RecordInfo {
    Direction direction;
    int index;  // record number in its direction
    int type;
    int size;   // header included
};

struct Flip {
    bool active = false;
    Direction direction = kToServer;
    int index = 0;
    int offset = 0;
};

struct RelayOutcome {
    std::vector<RecordInfo> records;  // as the relay saw them, before any flip
    bool flipped = false;
    bool alert_after_flip = false;
    bool stalled = false;
};

// Relays one connection from `listener` to the server, flipping the byte the flip names. Ends when
// either side closes, or when nothing moves for a second after the flip.
RelayOutcome relay_one(int listener, int server_port, const Flip& flip) {
    RelayOutcome out;
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return out;
    const int server = connect_with_timeouts(server_port);
    int fds[2] = {client, server};  // read side per direction: kToServer reads the client
    std::string pending[2];
    int counts[2] = {0, 0};
    bool open = true;
    while (open) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        const int ready = poll(p, 2, out.flipped ? 1000 : 10000);
        if (ready == 0) {
            out.stalled = true;
            break;
        }
        if (ready < 0) break;
        for (int d = 0; d < 2 && open; ++d) {
            if (!(p[d].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[16384];
            const ssize_t n = recv(fds[d], buffer, sizeof buffer, 0);
            if (n <= 0) {
                open = false;
                break;
            }
            pending[d].append(buffer, size_t(n));
            // Whole records go on, each one perhaps with its byte flipped.
            while (pending[d].size() >= 5) {
                const auto* h = reinterpret_cast<const uint8_t*>(pending[d].data());
                const size_t size = 5 + size_t(h[3] << 8 | h[4]);
                if (pending[d].size() < size) break;
                std::string record = pending[d].substr(0, size);
                pending[d].erase(0, size);
                const int type = uint8_t(record[0]);
                out.records.push_back({Direction(d), counts[d], type, int(size)});
                if (out.flipped && type == 21) out.alert_after_flip = true;
                if (flip.active && flip.direction == d && flip.index == counts[d] &&
                    flip.offset < int(size)) {
                    record[size_t(flip.offset)] = char(record[size_t(flip.offset)] ^ 0x01);
                    out.flipped = true;
                }
                ++counts[d];
                send(fds[1 - d], record.data(), record.size(), MSG_NOSIGNAL);
            }
        }
    }
    shutdown(client, SHUT_RDWR);
    shutdown(server, SHUT_RDWR);
    close(client);
    close(server);
    return out;
}

// What became of the flips of one direction.
struct Tally {
    int tried = 0, alert = 0, closed = 0, stalled = 0, ignored = 0, altered = 0;
    std::map<std::string, int> closed_at;        // where flips ended without an alert
    std::vector<std::string> ignored_at;         // flips the receiver did not notice
};

// Where a flip was: exact for the header, and for the body when `exact`.
std::string place(const RecordInfo& r, int offset, bool exact) {
    return "record " + std::to_string(r.index) + " (type " + std::to_string(r.type) + ") " +
           (offset < 5 ? "header byte " + std::to_string(offset)
                       : "body" + (exact ? " byte " + std::to_string(offset - 5) : std::string()));
}

void print_tally(const char* suite, const char* direction, const Tally& t) {
    std::printf("%s, flips %s: tried %d, refused %d (with an alert %d, closed without one %d, stalled %d), "
                "not noticed %d, data altered %d\n",
                suite, direction, t.tried, t.alert + t.closed + t.stalled, t.alert, t.closed, t.stalled,
                t.ignored, t.altered);
    for (const auto& [where, count] : t.closed_at) std::printf("  closed without an alert: %s x%d\n", where.c_str(), count);
    for (const std::string& where : t.ignored_at) std::printf("  not noticed: %s\n", where.c_str());
}

// One side of the relayed conversation: the client talks through the relay port and gives back what
// it received; the server listens on server_port.
struct Ends {
    const char* name;         // printed with the figures
    int server_port;
    std::function<std::string(int relay_port)> talk;
    std::string expected;     // what the client receives from an untouched session
    Direction checked;        // the direction whose receiver is this engine
};

void run_flips(const Ends& ends) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int relay_port = ntohs(address.sin_port);

    // The reference run: the records of an untouched session.
    std::vector<RecordInfo> reference;
    {
        RelayOutcome seen;
        std::thread relay([&] { seen = relay_one(listener, ends.server_port, Flip{}); });
        const std::string received = ends.talk(relay_port);
        relay.join();
        ASSERT_EQ(received, ends.expected);
        reference = seen.records;
    }
    // Flip targets: every record up to and including the first application record of each side.
    std::vector<RecordInfo> targets;
    bool data_seen[2] = {false, false};
    for (const RecordInfo& r : reference) {
        if (data_seen[r.direction] || r.type == 21) continue;
        targets.push_back(r);
        if (r.type == 23) data_seen[r.direction] = true;
    }

    Tally tallies[2];
    for (const RecordInfo& target : targets) {
        for (int offset = 0; offset < target.size; ++offset) {
            const Flip flip{true, target.direction, target.index, offset};
            RelayOutcome seen;
            std::thread relay([&] { seen = relay_one(listener, ends.server_port, flip); });
            const std::string received = ends.talk(relay_port);
            relay.join();
            Tally& tally = tallies[target.direction];
            ++tally.tried;
            const bool exact = target.direction == ends.checked;
            if (!received.empty() && received != ends.expected) {
                ++tally.altered;
            } else if (received == ends.expected) {
                // The whole exchange went through: the byte was one the receiver does not check.
                ++tally.ignored;
                tally.ignored_at.push_back(place(target, offset, true));
            } else if (seen.alert_after_flip) {
                ++tally.alert;
            } else if (seen.stalled) {
                ++tally.stalled;
            } else {
                ++tally.closed;
                ++tally.closed_at[place(target, offset, exact)];
            }
        }
    }
    shutdown(listener, SHUT_RDWR);
    close(listener);
    print_tally(ends.name, "to the server", tallies[kToServer]);
    print_tally(ends.name, "to the client", tallies[kToClient]);
    const Tally& tally = tallies[ends.checked];
    // The only bytes this engine may pass over are the version of the first record's header, which
    // the first record of a connection may carry freely (the hello inside decides).
    for (const std::string& where : tally.ignored_at)
        EXPECT_TRUE(where == "record 0 (type 22) header byte 1" || where == "record 0 (type 22) header byte 2") << where;
    EXPECT_EQ(tallies[kToServer].altered + tallies[kToClient].altered, 0);
    EXPECT_GT(tally.tried, 200);  // every byte of the peer's handshake records and first data
}

// GnuTLS's client against this engine's server.
void flips_against_engine_server(const char* suite) {
    // The 1024-bit key keeps the thousand-odd handshakes of a run short.
    SSL_CTX* ctx = make_server_context(TLSV1_SERVER_TABLE(), nullptr, "server1024");
    ASSERT_NE(ctx, nullptr);
    Server server(ctx, 1 << 30);
    const std::string priority = gnutls_priority(suite);
    run_flips({suite, server.port(), [&](int port) { return gnutls_talk(port, {priority}).received; },
               "pong ping\n", kToServer});
    SSL_CTX_RELEASE(ctx);
}

// This engine's client against gnutls-serv in echo mode.
std::string engine_client_talk(SSL_CTX* ctx, int port) {
    const int fd = connect_with_timeouts(port);
    SSL* ssl = SSL_NEW(ctx);
    SSL_SET_FD(ssl, fd);
    SSL_BECOME_CLIENT(ssl);
    std::string received;
    if (SSL_DO_HANDSHAKE(ssl) == 1 && SSL_WRITE(ssl, "ping\n", 5) == 5) {
        char buffer[256];
        while (received.find('\n') == std::string::npos) {
            const int n = SSL_READ_DATA(ssl, buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, size_t(n));
        }
        SSL_CLOSE_CONNECTION(ssl);
    }
    SSL_RELEASE(ssl);
    close(fd);
    ERR_clear_queue();
    return received;
}

void flips_against_engine_client(const char* suite) {
    ssl_test::GnutlsServer peer({"--echo", "--x509certfile", ssl_test::fixture_path("server1024.cert.pem"),
                                 "--x509keyfile", ssl_test::fixture_path("server1024.key.pem"), "--priority",
                                 gnutls_priority(suite)},
                                1200);
    ASSERT_TRUE(peer.running());
    ssl_test::start_engine();
    SSL_CTX* ctx = SSL_CTX_NEW(TLSV1_CLIENT_TABLE());
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(SSL_CTX_SET_CIPHER_STRING(ctx, suite), 1);
    run_flips({suite, peer.port(), [&](int port) { return engine_client_talk(ctx, port); }, "ping\n", kToClient});
    SSL_CTX_RELEASE(ctx);
}

TEST(TamperRelay, EveryFlippedByteEndsTheConnectionAes128Sha) { flips_against_engine_server("AES128-SHA"); }
TEST(TamperRelay, EveryFlippedByteEndsTheConnectionRc4Md5) { flips_against_engine_server("RC4-MD5"); }
TEST(TamperRelay, EngineClientAgainstGnutlsServAes128Sha) { flips_against_engine_client("AES128-SHA"); }

}  // namespace
