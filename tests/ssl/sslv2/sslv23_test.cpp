// The SSLv2 engine reached through the SSLv23 methods: a negotiating client that meets an SSLv2-only
// server is handed over to the SSLv2 client, a negotiating server that receives an SSLv2 hello is
// handed over to the SSLv2 server, and option 0x1000000 keeps SSLv2 out of both.
#include "tests/ssl/sslv2/sslv2_fixture.h"

namespace {

using namespace sslv2_test;

// The members are destroyed in reverse order of declaration: the sockets close first, then both
// connections go, and last the contexts they were made from. Keep the contexts declared ahead of
// the connections.
struct Road {
    CtxPtr client_ctx;
    CtxPtr server_ctx;
    SslPtr client;
    SslPtr server;
    SocketPair sockets;

    // The client context takes "ALL", so the server's cipher string alone narrows the choice of
    // suite. Only the server gets a certificate and key. The handshake is not run here, which lets
    // a test change a connection's options first.
    Road(const SSL_METHOD* client_method, const SSL_METHOD* server_method, const char* server_ciphers)
        : client_ctx(make_ctx(client_method, "ALL", nullptr)),
          server_ctx(make_ctx(server_method, server_ciphers, "server")) {
        client.reset(SSL_NEW(client_ctx.get()));
        server.reset(SSL_NEW(server_ctx.get()));
        SSL_SET_FD(client.get(), sockets.fd[0]);
        SSL_SET_FD(server.get(), sockets.fd[1]);
        SSL_BECOME_CLIENT(client.get());
        SSL_BECOME_SERVER(server.get());
    }
};

// Both ends run on one thread over blocking sockets. This works because each four-byte message
// fits in the socket buffer, so the write returns before the other end reads. A failed ASSERT
// leaves this helper only, not the test that called it.
void exchange_both_ways(SSL* a, SSL* b) {
    char buf[64];
    ASSERT_EQ(SSL_WRITE(a, "ping", 4), 4);
    ASSERT_EQ(SSL_READ_DATA(b, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    ASSERT_EQ(SSL_WRITE(b, "pong", 4), 4);
    ASSERT_EQ(SSL_READ_DATA(a, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "pong");
}

TEST(Sslv23Road, NegotiatingClientMeetsAnSslv2Server) {
    for (const char* suite : {"RC4-MD5", "DES-CBC3-MD5"}) {
        SCOPED_TRACE(suite);
        // A new Road for each suite keeps the second handshake free of any state from the first.
        Road road(SSLV23_CLIENT_TABLE(), SSLV2_SERVER_TABLE(), suite);
        const HandshakeResult r = handshake_pair(road.client.get(), road.server.get(), road.sockets);
        ASSERT_EQ(r.client, 1) << ::testing::PrintToString(r.client_reasons);
        ASSERT_EQ(r.server, 1) << ::testing::PrintToString(r.server_reasons);
        EXPECT_EQ(road.client->version, 2);
        // The server was given this one suite, so any other name here would mean that its cipher
        // string was ignored.
        EXPECT_STREQ(road.client->session->cipher->name, suite);
        exchange_both_ways(road.client.get(), road.server.get());
    }
}

TEST(Sslv23Road, Sslv2ClientMeetsANegotiatingServer) {
    Road road(SSLV2_CLIENT_TABLE(), SSLV23_SERVER_TABLE(), "RC2-CBC-MD5");
    const HandshakeResult r = handshake_pair(road.client.get(), road.server.get(), road.sockets);
    ASSERT_EQ(r.client, 1) << ::testing::PrintToString(r.client_reasons);
    ASSERT_EQ(r.server, 1) << ::testing::PrintToString(r.server_reasons);
    // The version is read on the server this time, since it is the side that started without a
    // fixed protocol.
    EXPECT_EQ(road.server->version, 2);
    exchange_both_ways(road.client.get(), road.server.get());
}

TEST(Sslv23Road, OptionNoSslv2KeepsTheAgentOffSslv2) {
    Road road(SSLV23_CLIENT_TABLE(), SSLV2_SERVER_TABLE(), "ALL");
    // The option goes on the connection itself, after Road has created it and before the handshake
    // reads it.
    road.client->options |= SSL_OP_NO_SSLv2;
    const HandshakeResult r = handshake_pair(road.client.get(), road.server.get(), road.sockets);
    // The server's result is left unchecked: once the client fails, handshake_pair shuts the
    // socket down so that the server thread can finish.
    EXPECT_LE(r.client, 0);
    EXPECT_TRUE(has_reason(r.client_reasons, SSL_R_UNSUPPORTED_PROTOCOL)) << ::testing::PrintToString(r.client_reasons);
    EXPECT_NE(road.client->version, 2);
}

}  // namespace
