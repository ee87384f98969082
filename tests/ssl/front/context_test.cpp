// Contexts and connections: defaults, the command interface, options and verification settings,
// reference counts under their lock ids, callbacks falling back to the context, clearing, cloning,
// and release paths when allocations fail.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "common/err/err.h"
#include "common/os/lock/lock.h"
#include "ssl/ssl_err.h"
#include "ssl/ssl_local.h"
#include "tests/ssl/support/ssl_test_support.h"
#include "tests/tlsfoundation/runtime/test_support.h"

namespace {

// Tests read the oldest entry of the error queue, so each one starts with the queue emptied. The
// fixture also clears what outlives a test body: leftover errors and the lock callback.
class Contexts : public ::testing::Test {
protected:
    void SetUp() override {
        ssl_test::start_engine();
        ERR_clear_queue();
    }
    void TearDown() override {
        ERR_clear_queue();
        // A failed ASSERT leaves the test body before its own reset, so the callback is removed
        // here as well. Otherwise count_write_locks would stay installed for the tests that
        // follow.
        LOCK_set_lock_cb(nullptr);
    }
};

// The oldest entry is the first error raised since the last clear. A test that provokes a second
// error therefore has to clear the queue in between, or it reads the first reason again.
int oldest_reason() { return ERR_GET_REASON(ERR_peek_oldest()); }

TEST_F(Contexts, DefaultsOfANewContext) {
    SSL_CTX* ctx = SSL_CTX_NEW(SSLV23_CLIENT_TABLE());
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(SSL_CTX_COMMAND(ctx, SSL_CTRL_GET_SESS_CACHE_MODE, 0, nullptr), 2);
    EXPECT_EQ(SSL_CTX_COMMAND(ctx, SSL_CTRL_GET_SESS_CACHE_SIZE, 0, nullptr), 20480);
    EXPECT_EQ(SSL_CTX_COMMAND(ctx, SSL_CTRL_GET_REFERENCES, 0, nullptr), 1);
    EXPECT_EQ(SSL_CTX_COMMAND(ctx, SSL_CTRL_SESS_NUMBER, 0, nullptr), 0);
    EXPECT_EQ(ctx->session_timeout, 300);
    EXPECT_EQ(ctx->verify_depth, -1);
    EXPECT_EQ(ctx->verify_mode, 0);
    EXPECT_EQ(ctx->read_buffer_len, 4096);
    EXPECT_EQ(ctx->write_buffer_len, 16384);
    EXPECT_EQ(ctx->max_cert_list_client, 102400);
    EXPECT_EQ(ctx->max_cert_list_server, 102400);
    EXPECT_EQ(ctx->pkey_item_value, 1);
    EXPECT_EQ(ctx->pkey_bounds[0], 8192);
    EXPECT_EQ(ctx->pkey_bounds[1], 128);
    EXPECT_NE(ctx->md5, nullptr);
    EXPECT_NE(ctx->sha1, nullptr);
    EXPECT_NE(ctx->rsa_md5, nullptr);
    EXPECT_NE(ctx->cert, nullptr);
    EXPECT_NE(ctx->cert_store, nullptr);
    EXPECT_EQ(PTR_STACK_count(ctx->client_CA), 0);
    SSL_CTX_RELEASE(ctx);

    // The session timeout depends on the method and not on the context alone: 300 for the SSLv23
    // table above, 7200 for this one.
    SSL_CTX* v3 = SSL_CTX_NEW(SSLV3_CLIENT_TABLE());
    ASSERT_NE(v3, nullptr);
    EXPECT_EQ(v3->session_timeout, 7200);
    SSL_CTX_RELEASE(v3);
    // Releasing null has to be a no-op. No expectation follows because the failure would be a
    // crash.
    SSL_CTX_RELEASE(nullptr);

    // Nothing above is expected to queue an error, so the oldest entry after this call has to be
    // its own.
    EXPECT_EQ(SSL_CTX_NEW(nullptr), nullptr);
    EXPECT_EQ(ERR_GET_FUNC(ERR_peek_oldest()), SSL_F_SSL_CTX_NEW);
    EXPECT_EQ(oldest_reason(), SSL_R_NULL_SSL_METHOD_PASSED);
    EXPECT_STREQ(ERR_reason_text(ERR_peek_oldest()), "null ssl method passed");
    EXPECT_STREQ(ERR_function_text(ERR_peek_oldest()), "SSL_CTX_NEW");
}

TEST_F(Contexts, ACipherStringWithoutAContextIsRefused) {
    EXPECT_EQ(SSL_CTX_SET_CIPHER_STRING(nullptr, "RC4:3DES"), 0);
    // The refusal is recorded under the function code of the cipher list builder, although the
    // caller used the context setter.
    EXPECT_EQ(ERR_GET_FUNC(ERR_peek_oldest()), SSL_F_SSL_CREATE_CIPHER_LIST);
    EXPECT_EQ(oldest_reason(), SSL_R_NULL_SSL_CTX);
    EXPECT_STREQ(ERR_reason_text(ERR_peek_oldest()), "null ssl ctx");
}

TEST_F(Contexts, CommandInterface) {
    SSL_CTX* ctx = SSL_CTX_NEW(SSLV23_CLIENT_TABLE());
    ASSERT_NE(ctx, nullptr);
    // The cache mode and size setters return the value they replace: the default 2 comes back
    // here, then 0 when the mode is set to 1, and 20480 when the size becomes 2.
    EXPECT_EQ(SSL_CTX_COMMAND(ctx, SSL_CTRL_SET_SESS_CACHE_MODE, 0, nullptr), 2);
    EXPECT_EQ(SSL_CTX_COMMAND(ctx, SSL_CTRL_GET_SESS_CACHE_MODE, 0, nullptr), 0);
    EXPECT_EQ(SSL_CTX_COMMAND(ctx, SSL_CTRL_SET_SESS_CACHE_MODE, 1, nullptr), 0);
    EXPECT_EQ(SSL_CTX_COMMAND(ctx, SSL_CTRL_SET_SESS_CACHE_SIZE, 2, nullptr), 20480);
    EXPECT_EQ(SSL_CTX_COMMAND(ctx, SSL_CTRL_GET_SESS_CACHE_SIZE, 0, nullptr), 2);
    // The default is 1 too, so the returned 1 cannot tell an old value from a success flag.
    // Reading the field is what proves the write.
    EXPECT_EQ(SSL_CTX_COMMAND(ctx, SSL_CTRL_SET_PKEY_ITEM_VALUE, 3, nullptr), 1);
    EXPECT_EQ(ctx->pkey_item_value, 3);
    // The loop relies on the statistics commands having consecutive values from the first to the
    // last named here. All counters of an unused context are 0, and the streamed command number
    // tells which one failed.
    for (int command = SSL_CTRL_SESS_CONNECT; command <= SSL_CTRL_SESS_CACHE_FULL; ++command)
        EXPECT_EQ(SSL_CTX_COMMAND(ctx, command, 0, nullptr), 0) << command;
    // Raising one counter by hand and reading 1 back through the command shows that the command
    // reaches that very field, which the zeros above could not.
    SSL_CTX_STAT_ADD(&ctx->stats.sess_accept_good);
    EXPECT_EQ(SSL_CTX_COMMAND(ctx, SSL_CTRL_SESS_ACCEPT_GOOD, 0, nullptr), 1);
    SSL_CTX_RELEASE(ctx);

    // The SSLv2 method's context-control slot answers every other command with 0.
    SSL_CTX* v2 = SSL_CTX_NEW(SSLV2_CLIENT_TABLE());
    ASSERT_NE(v2, nullptr);
    for (int command : {1, 3, 12, 16, 57, 99})
        EXPECT_EQ(SSL_CTX_COMMAND(v2, command, 1, nullptr), 0) << command;
    // The queue has not been cleared since SetUp, so this covers all commands of the test: neither
    // the accepted ones nor those answered with 0 may queue an error.
    EXPECT_EQ(ERR_peek_oldest(), 0u);
    SSL_CTX_RELEASE(v2);
}

TEST_F(Contexts, OptionsAndVerifySettingsReachNewConnections) {
    SSL_CTX* ctx = SSL_CTX_NEW(SSLV3_SERVER_TABLE());
    ASSERT_NE(ctx, nullptr);
    // The call returns the whole mask after the change, not the old one. Bits accumulate, so the
    // second call yields both SSL_OP_NO_SSLv2 and 0x40000.
    EXPECT_EQ(SSL_CTX_ADD_OPTIONS(ctx, SSL_OP_NO_SSLv2), SSL_OP_NO_SSLv2);
    EXPECT_EQ(SSL_CTX_ADD_OPTIONS(ctx, 0x40000), SSL_OP_NO_SSLv2 | 0x40000u);
    SSL_CTX_SET_VERIFY_MODE(ctx, 3);
    auto verify = [](int ok, X509_STORE_CTX*) { return ok; };
    SSL_CTX_SET_VERIFY_CALLBACK(ctx, verify);
    auto chain = [](X509_STORE_CTX*, void*) { return 1; };
    int argument = 0;
    SSL_CTX_SET_CHAIN_VERIFY_CALLBACK(ctx, chain, &argument);
    EXPECT_EQ(ctx->app_verify_arg, &argument);

    // The settings go onto the context before this call because the expectations below read them
    // from the new connection.
    SSL* ssl = SSL_NEW(ctx);
    ASSERT_NE(ssl, nullptr);
    EXPECT_EQ(SSL_GET_OPTIONS(ssl), SSL_OP_NO_SSLv2 | 0x40000u);
    EXPECT_EQ(SSL_GET_VERIFY_MODE(ssl), 3);
    // Each lambda has a type of its own. The cast turns it into the callback pointer type, which
    // is what the connection stores and what can be compared.
    EXPECT_EQ(SSL_GET_VERIFY_CALLBACK(ssl), static_cast<SSLCERT_STORE_VERIFY_CB>(verify));
    // The depth was not set on the context, so its default of -1 arrives here.
    EXPECT_EQ(SSL_GET_VERIFY_DEPTH(ssl), -1);
    EXPECT_EQ(ssl->server, 1);  // the method's accept slot is defined
    EXPECT_EQ(SSL_GET_CONTEXT(ssl), ctx);
    EXPECT_EQ(ssl->method, SSLV3_SERVER_TABLE());
    EXPECT_EQ(ssl->version, 0x300);
    EXPECT_EQ(SSL_GET_WRITE_BUFFER_LEN(ssl), 16384);
    // One below the lower limit: 127 is refused with -1 and the old length of 16384 stays, while
    // 128 is accepted. These setters return the new length, unlike the context commands, which
    // return the previous value.
    EXPECT_EQ(SSL_SET_WRITE_BUFFER_LEN(ssl, 127), -1);
    EXPECT_EQ(SSL_GET_WRITE_BUFFER_LEN(ssl), 16384);
    EXPECT_EQ(SSL_SET_WRITE_BUFFER_LEN(ssl, 128), 128);
    EXPECT_EQ(SSL_SET_READ_BUFFER_LEN(ssl, 100), -1);
    EXPECT_EQ(SSL_SET_READ_BUFFER_LEN(ssl, 8192), 8192);
    SSL_SET_VERIFY_DEPTH(ssl, 4);
    EXPECT_EQ(SSL_GET_VERIFY_DEPTH(ssl), 4);
    SSL_SET_READ_AHEAD(ssl, 1);
    EXPECT_EQ(SSL_GET_READ_AHEAD(ssl), 1);

    // The limit is 32 bytes inclusive. A length of 33 is refused with 0 and a queued reason, and
    // 32 is taken as it is.
    uint8_t id[33] = {};
    EXPECT_EQ(SSL_SET_SESSION_ID_CONTEXT(ssl, id, 33), 0);
    EXPECT_EQ(oldest_reason(), SSL_R_SSL_SESSION_ID_CONTEXT_TOO_LONG);
    EXPECT_EQ(SSL_SET_SESSION_ID_CONTEXT(ssl, id, 32), 1);
    EXPECT_EQ(ssl->sid_ctx_length, 32u);
    SSL_RELEASE(ssl);
    SSL_CTX_RELEASE(ctx);

    // The refusal of the long id is still queued. Without this clear it would be the oldest entry
    // and hide the one from SSL_NEW.
    ERR_clear_queue();
    EXPECT_EQ(SSL_NEW(nullptr), nullptr);
    EXPECT_EQ(oldest_reason(), SSL_R_NULL_SSL_CTX);
}

TEST_F(Contexts, CallbacksFallBackToTheContext) {
    SSL_CTX* ctx = SSL_CTX_NEW(TLSV1_CLIENT_TABLE());
    ASSERT_NE(ctx, nullptr);
    SSL* ssl = SSL_NEW(ctx);
    ASSERT_NE(ssl, nullptr);
    auto ctx_info = [](const SSL*, int, int) {};
    auto own_info = [](const SSL*, int, int) {};
    auto ctx_msg = [](SSL*, int, int, void*) {};
    auto progress = [](SSL*, int, void*) {};
    int ctx_arg = 0;
    int own_arg = 0;
    EXPECT_EQ(SSL_EFFECTIVE_INFO_CALLBACK(ssl), nullptr);
    // The connection already exists when these are set, so finding them through it proves a lookup
    // at the time of use and not a copy made at creation.
    ctx->info_callback = ctx_info;
    ctx->msg_callback = ctx_msg;
    ctx->msg_callback_arg = &ctx_arg;
    ctx->write_progress_callback = progress;
    ctx->write_progress_callback_arg = &ctx_arg;
    EXPECT_EQ(SSL_EFFECTIVE_INFO_CALLBACK(ssl), static_cast<SSL_INFO_CB>(ctx_info));
    void* argument = nullptr;
    // Callback and argument travel as a pair: the argument returned has to come from the same
    // object, context or connection, that supplied the callback.
    EXPECT_EQ(SSL_EFFECTIVE_MSG_CALLBACK(ssl, &argument), static_cast<SSL_MSG_CB>(ctx_msg));
    EXPECT_EQ(argument, &ctx_arg);
    EXPECT_EQ(SSL_EFFECTIVE_WRITE_PROGRESS_CALLBACK(ssl, &argument), static_cast<SSL_WRITE_PROGRESS_CB>(progress));
    SSL_SET_INFO_CALLBACK(ssl, own_info);
    // The connection gets the same function as the context but another argument. Comparing the
    // function alone could not show whose callback was chosen, so &own_arg in place of &ctx_arg
    // decides.
    SSL_SET_MSG_CALLBACK(ssl, ctx_msg, &own_arg);
    EXPECT_EQ(SSL_EFFECTIVE_INFO_CALLBACK(ssl), static_cast<SSL_INFO_CB>(own_info));
    EXPECT_EQ(SSL_EFFECTIVE_MSG_CALLBACK(ssl, &argument), static_cast<SSL_MSG_CB>(ctx_msg));
    EXPECT_EQ(argument, &own_arg);
    EXPECT_EQ(SSL_GET_MSG_CALLBACK_ARG(ssl), &own_arg);
    SSL_RELEASE(ssl);
    SSL_CTX_RELEASE(ctx);
}

// Reference counts change under lock 12 (contexts) and 15 (connections).
std::map<int, int> g_write_locks;
// Counts write acquisitions per lock id and ignores every other mode, such as releases. It takes
// no real lock, which is enough because the test starts no threads.
int count_write_locks(int mode, int id, const char*, int) {
    if (mode == LOCK_WRITE_LOCK) ++g_write_locks[id];
    return 1;
}

TEST_F(Contexts, ReferenceCountsUnderTheirLocks) {
    SSL_CTX* ctx = SSL_CTX_NEW(SSLV23_CLIENT_TABLE());
    ASSERT_NE(ctx, nullptr);
    g_write_locks.clear();
    LOCK_set_lock_cb(count_write_locks);
    SSL* ssl = SSL_NEW(ctx);
    ASSERT_NE(ssl, nullptr);
    // Indexing the map creates a missing id with count 0, so a lock that was never taken shows up
    // as a failed expectation. A lower bound is used because creation may take the context lock
    // more than once.
    EXPECT_GE(g_write_locks[LOCK_SSL_CTX], 1);
    // One reference belongs to the caller and one to the connection.
    EXPECT_EQ(SSL_CTX_COMMAND(ctx, SSL_CTRL_GET_REFERENCES, 0, nullptr), 2);
    // Starting again from zero measures the release apart from the creation.
    g_write_locks.clear();
    SSL_RELEASE(ssl);
    EXPECT_EQ(g_write_locks[LOCK_SSL], 1);
    EXPECT_GE(g_write_locks[LOCK_SSL_CTX], 1);
    EXPECT_EQ(SSL_CTX_COMMAND(ctx, SSL_CTRL_GET_REFERENCES, 0, nullptr), 1);
    LOCK_set_lock_cb(nullptr);
    SSL_CTX_RELEASE(ctx);
}

TEST_F(Contexts, ClearAndRoles) {
    SSL_CTX* ctx = SSL_CTX_NEW(SSLV23_SERVER_TABLE());
    ASSERT_NE(ctx, nullptr);
    SSL* ssl = SSL_NEW(ctx);
    ASSERT_NE(ssl, nullptr);
    // A new connection on a server method already has the state that SSL_BECOME_SERVER sets,
    // 0x6000. Switching to the client role moves it to 0x5000.
    EXPECT_EQ(SSL_GET_STATE(ssl), 0x6000);
    EXPECT_EQ(SSL_BECOME_CLIENT(ssl), 1);
    EXPECT_EQ(ssl->server, 0);
    EXPECT_EQ(SSL_GET_STATE(ssl), 0x5000);
    EXPECT_EQ(ssl->handshake_func, SSL_CLIENT_HANDSHAKE);
    EXPECT_EQ(SSL_BECOME_SERVER(ssl), 1);
    EXPECT_EQ(SSL_GET_STATE(ssl), 0x6000);
    EXPECT_EQ(ssl->rstate, 0xF0);
    EXPECT_EQ(ssl->rwstate, SSL_NOTHING);
    EXPECT_EQ(ssl->version, 0x301);

    // A client that holds a session keeps the session's method; a server returns to the context's.
    SSL_SESSION* session = SSL_SESSION_NEW();
    ASSERT_NE(session, nullptr);
    // The version has to be in place before SSL_SET_SESSION, which picks the connection's method
    // by it.
    session->ssl_version = 0x300;
    EXPECT_EQ(SSL_BECOME_CLIENT(ssl), 1);
    ASSERT_EQ(SSL_SET_SESSION(ssl, session), 1);
    EXPECT_EQ(ssl->method, SSLV3_SERVER_TABLE());  // the context method's lookup for 0x300
    EXPECT_EQ(SSL_CLEAR(ssl, 0), 1);
    EXPECT_EQ(ssl->method, SSLV3_SERVER_TABLE());
    EXPECT_EQ(ssl->version, 0x300);
    EXPECT_EQ(SSL_BECOME_SERVER(ssl), 1);
    EXPECT_EQ(ssl->method, SSLV23_SERVER_TABLE());
    EXPECT_EQ(ssl->version, 0x301);
    SSL_SESSION_RELEASE(session);

    // The method is kept so that it can be put back before the release. The connection is then
    // taken down with the table it was set up with.
    const SSL_METHOD* method = ssl->method;
    ssl->method = nullptr;
    ERR_clear_queue();
    EXPECT_EQ(SSL_CLEAR(ssl, 1), 0);
    EXPECT_EQ(oldest_reason(), SSL_R_NO_METHOD_SPECIFIED);
    ssl->method = method;
    SSL_RELEASE(ssl);
    SSL_CTX_RELEASE(ctx);
}

TEST_F(Contexts, CloneCarriesSettingsSessionAndRole) {
    SSL_CTX* ctx = SSL_CTX_NEW(SSLV23_CLIENT_TABLE());
    ASSERT_NE(ctx, nullptr);
    SSL* ssl = SSL_NEW(ctx);
    ASSERT_NE(ssl, nullptr);
    ASSERT_EQ(SSL_BECOME_CLIENT(ssl), 1);
    SSL_SESSION* session = SSL_SESSION_NEW();
    ASSERT_NE(session, nullptr);
    session->ssl_version = 0x301;
    session->master_key_length = 48;
    ASSERT_EQ(SSL_SET_SESSION(ssl, session), 1);
    const uint8_t sid_ctx[4] = {1, 2, 3, 4};
    ASSERT_EQ(SSL_SET_SESSION_ID_CONTEXT(ssl, sid_ctx, 4), 1);
    SSL_SET_VERIFY_MODE(ssl, 3);
    SSL_SET_VERIFY_DEPTH(ssl, 2);
    auto info = [](const SSL*, int, int) {};
    SSL_SET_INFO_CALLBACK(ssl, info);
    // The values differ from those of a new connection, so a match on the copy can only come from
    // copying: 5000 against the default 102400, or a verify depth of 2 against -1.
    ssl->options = 0x1000000;
    ssl->debug = 1;
    ssl->state = 0x1110;
    ssl->max_cert_list_server = 5000;
    // This gives the connection a cipher list of its own, with one entry. The copy must hold a
    // separate list with the same count, as each connection releases its own.
    ASSERT_NE(SSL_CREATE_CIPHER_LIST(ssl->method, &ssl->cipher_list, &ssl->cipher_list_by_id, "RC4-MD5"), nullptr);

    SSL* copy = SSL_CLONE(ssl);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(SSL_CURRENT_SESSION(copy), session);
    EXPECT_EQ(session->references, 3);  // the caller, the source and the copy
    EXPECT_EQ(copy->sid_ctx_length, 4u);
    EXPECT_EQ(copy->verify_mode, 3);
    EXPECT_EQ(copy->verify_depth, 2);
    EXPECT_EQ(copy->info_callback, static_cast<SSL_INFO_CB>(info));
    EXPECT_EQ(copy->options, 0x1000000u);
    EXPECT_EQ(copy->debug, 1);
    EXPECT_EQ(copy->state, 0x1110);
    EXPECT_EQ(copy->server, 0);
    EXPECT_EQ(copy->handshake_func, SSL_CLIENT_HANDSHAKE);
    EXPECT_EQ(copy->max_cert_list_server, 5000);
    EXPECT_EQ(copy->version, ssl->version);
    EXPECT_EQ(copy->rbio, nullptr);
    ASSERT_NE(copy->cipher_list, nullptr);
    EXPECT_NE(copy->cipher_list, ssl->cipher_list);
    EXPECT_EQ(PTR_STACK_count(copy->cipher_list), 1);
    // The caller, the source and the copy each hold one reference to the context.
    EXPECT_EQ(SSL_CTX_COMMAND(ctx, SSL_CTRL_GET_REFERENCES, 0, nullptr), 3);
    SSL_RELEASE(copy);
    SSL_RELEASE(ssl);
    // Both connections have given back their session references, 3 down to 1. The caller's own
    // keeps the session readable here.
    EXPECT_EQ(session->references, 1);
    SSL_SESSION_RELEASE(session);
    SSL_CTX_RELEASE(ctx);
}

// Every allocation of context, connection, clone and session creation is made to fail in turn: each
// call fails cleanly or succeeds, and releasing what was made leaves nothing behind (the sanitizer's
// leak check at exit catches what would).
TEST_F(Contexts, FailingAllocationsLeaveNothingBehind) {
    // The fixtures are read and the sockets opened before any fault is armed, so failures hit only
    // the scenario.
    const std::vector<uint8_t> cert = ssl_test::read_fixture("server1024.cert.der");
    const std::vector<uint8_t> key = ssl_test::read_fixture("server1024.key.der");
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Runs the whole life cycle and returns true only when each step worked. Later steps are
    // skipped after a failure, but whatever was made is still released, null pointers included.
    auto scenario = [&]() {
        SSL_CTX* ctx = SSL_CTX_NEW(SSLV23_SERVER_TABLE());
        if (ctx == nullptr) return false;
        bool complete = SSL_CTX_USE_CERTIFICATE_ASN1(ctx, cert.data(), static_cast<int32_t>(cert.size())) == 1 &&
                        SSL_CTX_USE_RSAPRIVATEKEY_ASN1(ctx, key.data(), static_cast<int32_t>(key.size())) == 1 &&
                        SSL_CTX_SET_CIPHER_STRING(ctx, "RC4:3DES") == 1;
        SSL* ssl = complete ? SSL_NEW(ctx) : nullptr;
        SSL* copy = nullptr;
        // The session is also put into the context's cache, so the release has to cope with one
        // held in several places. A failure here leaves copy null, which marks the run as
        // incomplete.
        if (ssl != nullptr && SSL_GET_NEW_SESSION(ssl, 1) == 1 && SSL_CTX_CACHE_SESSION(ctx, ssl->session) == 1)
            copy = SSL_CLONE(ssl);
        // The same descriptor is attached in every run, so releasing the copy must leave it open
        // for the next.
        complete = complete && copy != nullptr && SSL_SET_FD(copy, fds[0]) == 1 && SSL_INIT_WBIO_BUFFER(copy, 1) == 1;
        SSL_RELEASE(copy);
        SSL_RELEASE(ssl);
        SSL_CTX_RELEASE(ctx);
        return complete;
    };
    ASSERT_TRUE(scenario());  // also makes the process-wide tables that live on
    runtime_test::AllocationFaults faults;
    int succeeded_at = -1;
    // Each round lets one more allocation through before the failures begin, until a round
    // completes. The cap of 2000 ends the loop if none does, and succeeded_at then stays -1.
    for (int n = 0; n < 2000 && succeeded_at < 0; ++n) {
        faults.fail_from(n);
        if (scenario()) succeeded_at = n;
        ERR_clear_queue();
    }
    faults.fail_none();
    // Rejects -1, and also a success that comes too early: completing at n = 3, say, would mean
    // that the faults hardly reached the scenario's allocations.
    EXPECT_GT(succeeded_at, 10);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
