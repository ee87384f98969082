// The GnuTLS peers and fixtures the engine tests share: gnutls-serv starts on a free loopback port with
// the certtool fixtures and gnutls-cli completes a TLS exchange with it; the engine reads the fixtures.
#include <gtest/gtest.h>

#include <unistd.h>

#include "common/err/err.h"

#include "tests/ssl/support/ssl_test_support.h"

namespace {

TEST(Peers, GnutlsServerAndClientSpeakOverTheFixtures) {
    if (!ssl_test::gnutls_tools_available()) GTEST_SKIP() << "gnutls-bin is not installed";
    for (const char* fixture : {"server2048", "server1024"}) {
        SCOPED_TRACE(fixture);
        const std::string name = fixture;
        // The server is killed after 30 seconds at the latest, so a hung exchange cannot leave it
        // running.
        ssl_test::GnutlsServer server({"--echo", "--x509keyfile", ssl_test::fixture_path(name + ".key.pem"),
                                       "--x509certfile", ssl_test::fixture_path(name + ".cert.pem")},
                                      30);
        ASSERT_TRUE(server.running());
        // This bare connection is closed without a handshake before the real client runs, so the
        // server must also outlive a peer that leaves early.
        const int fd = ssl_test::connect_loopback(server.port());
        ASSERT_GE(fd, 0);
        close(fd);
        // The server's own certificate is passed as the CA file, which is how gnutls-cli comes to
        // accept it.
        const ssl_test::RunResult r = ssl_test::run_gnutls_cli(
            {"-p", std::to_string(server.port()), "--x509cafile", ssl_test::fixture_path(name + ".cert.pem"), "127.0.0.1"},
            "hello from the tests\n");
        EXPECT_EQ(r.exit_code, 0) << r.out;
        // With --echo the server returns what it receives, so finding the line in the client's
        // output shows that data went both ways.
        EXPECT_NE(r.out.find("hello from the tests"), std::string::npos) << r.out;
    }
}

TEST(Peers, FixturesInstallOnAContext) {
    ssl_test::start_engine();
    for (const char* fixture : {"server2048", "server1024"}) {
        SSL_CTX* ctx = SSL_CTX_NEW(SSLV23_SERVER_TABLE());
        ASSERT_NE(ctx, nullptr);
        // An EXPECT rather than an ASSERT, so that a failure still reaches the release of the raw
        // context pointer below.
        EXPECT_TRUE(ssl_test::use_fixture_credentials(ctx, fixture)) << fixture;
        SSL_CTX_RELEASE(ctx);
    }
}

TEST(Peers, ConnectedPairIsBuilt) {
    // No handshake runs here. The checks cover only the role and handshake function that
    // construction leaves on each side.
    ssl_test::ConnectedPair pair(SSLV3_CLIENT_TABLE(), SSLV3_SERVER_TABLE());
    ASSERT_TRUE(pair.ok());
    EXPECT_EQ(pair.client->server, 0);
    EXPECT_EQ(pair.server->server, 1);
    EXPECT_EQ(pair.client->handshake_func, SSL_CLIENT_HANDSHAKE);
    EXPECT_EQ(pair.server->handshake_func, SSL_SERVER_HANDSHAKE);
}

TEST(Peers, ConnectedPairRunsAHandshakeAndCarriesData) {
    ssl_test::ConnectedPair pair(SSLV2_CLIENT_TABLE(), SSLV2_SERVER_TABLE(), "server1024");
    ASSERT_TRUE(pair.ok());
    // Emptying the queue first means that an error printed by the next line stems from this
    // handshake.
    ERR_clear_queue();
    ASSERT_TRUE(pair.pump_handshakes()) << std::hex << ERR_peek_oldest();
    EXPECT_EQ(SSL_GET_STATE(pair.client), SSL_ST_OK);
    EXPECT_EQ(SSL_GET_STATE(pair.server), SSL_ST_OK);
    ASSERT_EQ(SSL_WRITE(pair.client, "ping", 4), 4);
    char got[8] = {};
    int n = -1;
    // The sockets are non-blocking, so a read may return zero or less before the record has been
    // taken in. The loop stops at the first positive count and gives up after 100 tries.
    for (int round = 0; round < 100 && n <= 0; ++round) n = SSL_READ_DATA(pair.server, got, sizeof got);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::string(got, 4), "ping");
    EXPECT_NE(SSL_CURRENT_SESSION(pair.client), nullptr);
}

}  // namespace
