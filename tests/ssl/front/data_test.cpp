// The data path over a scripted method: socket attachment, I/O objects and write buffering, roles,
// the handshake entry, reads and writes around a close, the orderly close and the classification of
// a failed call.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/bio/bio.h"
#include "common/err/err.h"
#include "ssl/ssl_err.h"
#include "ssl/ssl_local.h"
#include "tests/ssl/support/ssl_test_support.h"

namespace {

// What the scripted method's slots do and saw.
struct Script {
    // With the defaults a connect completes at once, while -1 makes it fail and leaves the state
    // as it was.
    int connect_result = 1;
    int connect_calls = 0;
    int accept_calls = 0;
    int renegotiate_checks = 0;
    int shutdown_calls = 0;
    int read_result = 0;
    // 0 means that nothing is scripted: the write slot then reports the full length asked for, so
    // 3 bytes give 3.
    int write_result = 0;
    int pending = 0;
} g_script;

// Starts from the real TLSv1 client table and replaces only the slots the tests observe. The
// lambdas must not capture anything, since the slots are plain function pointers, so they share
// their data through g_script.
SSL_METHOD scripted_method() {
    SSL_METHOD m = *TLSV1_CLIENT_TABLE();
    m.ssl_connect = [](SSL* s) {
        ++g_script.connect_calls;
        if (g_script.connect_result == 1) s->state = SSL_ST_OK;
        return g_script.connect_result;
    };
    m.ssl_renegotiate_check = [](SSL*) {
        ++g_script.renegotiate_checks;
        return 1;
    };
    m.ssl_shutdown = [](SSL* s) {
        ++g_script.shutdown_calls;
        // Recording the sent close is the slot's job. It is what makes a later write on the
        // connection fail.
        s->shutdown |= SSL_SENT_SHUTDOWN;
        return 1;
    };
    m.ssl_read = [](SSL*, void*, int) { return g_script.read_result; };
    m.ssl_write = [](SSL*, const void*, int n) { return g_script.write_result != 0 ? g_script.write_result : n; };
    m.ssl_pending = [](const SSL*) { return g_script.pending; };
    return m;
}
// Static storage keeps the table alive for every context that is given its address.
const SSL_METHOD SCRIPTED = scripted_method();

class DataPath : public ::testing::Test {
protected:
    void SetUp() override {
        ssl_test::start_engine();
        ERR_clear_queue();
        // The script is global, so counts and results of the previous test have to be wiped.
        g_script = Script{};
        ctx = SSL_CTX_NEW(&SCRIPTED);
        ASSERT_NE(ctx, nullptr);
        ssl = SSL_NEW(ctx);
        ASSERT_NE(ssl, nullptr);
    }
    void TearDown() override {
        SSL_RELEASE(ssl);
        SSL_CTX_RELEASE(ctx);
        ERR_clear_queue();
    }
    // Both start as null because TearDown also runs after a failed SetUp and then releases
    // whatever is there.
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
};

TEST_F(DataPath, SetFdLeavesTheSocketOpenOnRelease) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_EQ(SSL_SET_FD(ssl, fds[0]), 1);
    ASSERT_NE(ssl->rbio, nullptr);
    EXPECT_EQ(ssl->rbio, ssl->wbio);
    EXPECT_EQ(SSL_get_write_bio(ssl), ssl->wbio);
    EXPECT_EQ(STRUCT_fourth_word(ssl), ssl->rbio);
    // Bytes written through the object have to come out at the other end of the pair, which proves
    // that the right descriptor was attached.
    EXPECT_EQ(BIO_write(ssl->wbio, "ping", 4), 4);
    char got[4] = {};
    EXPECT_EQ(read(fds[1], got, 4), 4);
    ASSERT_EQ(SSL_SET_FD(ssl, fds[0]), 1);  // a second attachment replaces the first object
    SSL_RELEASE(ssl);
    // The test has released the connection itself. Null keeps TearDown from releasing it a second
    // time.
    ssl = nullptr;
    // This query succeeds only on an open descriptor. The write after it shows that the link to
    // the peer still works.
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
    EXPECT_EQ(write(fds[0], "x", 1), 1);
    close(fds[0]);
    close(fds[1]);
}

TEST_F(DataPath, AttachedObjectsAndWriteBuffering) {
    // The test never releases these two, because attaching hands them over to the connection.
    BIO* a = BIO_new(BIO_memory_method());
    BIO* b = BIO_new(BIO_memory_method());
    SSL_attach_bios(ssl, a, a);
    SSL_attach_bios(ssl, a, b);  // a stays (it is the new read object)
    EXPECT_EQ(ssl->rbio, a);
    EXPECT_EQ(ssl->wbio, b);
    // The buffer goes in front of the write object, giving the chain wbio = bbio, then b.
    ASSERT_EQ(SSL_INIT_WBIO_BUFFER(ssl, 1), 1);
    ASSERT_NE(ssl->bbio, nullptr);
    EXPECT_EQ(ssl->wbio, ssl->bbio);
    EXPECT_EQ(ssl->bbio->next_bio, b);
    EXPECT_EQ(SSL_INIT_WBIO_BUFFER(ssl, 1), 1);  // reused, still in front once
    EXPECT_EQ(ssl->wbio, ssl->bbio);
    EXPECT_EQ(ssl->bbio->next_bio, b);
    // With 0 the buffer leaves the write path and b is written to directly. The next call with 1
    // puts it back in front.
    EXPECT_EQ(SSL_INIT_WBIO_BUFFER(ssl, 0), 1);
    EXPECT_EQ(ssl->wbio, b);
    EXPECT_EQ(SSL_INIT_WBIO_BUFFER(ssl, 1), 1);
    EXPECT_EQ(SSL_DROP_WRITE_BUFFERING(ssl), 1);
    EXPECT_EQ(ssl->bbio, nullptr);
    EXPECT_EQ(ssl->wbio, b);
    // There is no buffer left to drop, which is reported as 0.
    EXPECT_EQ(SSL_DROP_WRITE_BUFFERING(ssl), 0);
    EXPECT_EQ(SSL_INIT_WBIO_BUFFER(ssl, 1), 1);  // released with the connection while pushed
}

TEST_F(DataPath, HandshakeEntry) {
    // No role has been chosen, so there is no handshake to run. The call fails before the
    // renegotiation check, which is why that count is 1 after the next attempt.
    EXPECT_EQ(SSL_DO_HANDSHAKE(ssl), -1);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_oldest()), SSL_R_CONNECTION_TYPE_NOT_SET);
    ERR_clear_queue();
    ASSERT_EQ(SSL_BECOME_CLIENT(ssl), 1);
    EXPECT_EQ(SSL_GET_STATE(ssl), 0x5000);
    g_script.connect_result = -1;
    EXPECT_EQ(SSL_DO_HANDSHAKE(ssl), -1);
    EXPECT_EQ(g_script.renegotiate_checks, 1);
    EXPECT_EQ(g_script.connect_calls, 1);
    g_script.connect_result = 1;
    EXPECT_EQ(SSL_DO_HANDSHAKE(ssl), 1);
    EXPECT_EQ(SSL_GET_STATE(ssl), SSL_ST_OK);
    EXPECT_EQ(SSL_DO_HANDSHAKE(ssl), 1);  // established: only the renegotiation check runs
    // Three calls were made with a role set. Each ran the check, but only the failed and the
    // successful one reached the connect slot.
    EXPECT_EQ(g_script.connect_calls, 2);
    EXPECT_EQ(g_script.renegotiate_checks, 3);

    // A handshake in progress continues where it is; one that has not begun starts from a clear.
    ssl->state = 0x1110;
    // The flag serves as a marker: a clear resets it to 0, so its value after the call tells
    // whether one took place.
    ssl->shutdown = SSL_RECEIVED_SHUTDOWN;
    EXPECT_EQ(SSL_CLIENT_HANDSHAKE(ssl), 1);
    EXPECT_EQ(ssl->shutdown, SSL_RECEIVED_SHUTDOWN);
    ssl->state = 0x5000;
    EXPECT_EQ(SSL_CLIENT_HANDSHAKE(ssl), 1);
    EXPECT_EQ(ssl->shutdown, 0);
}

TEST_F(DataPath, ReadsAndWritesAroundTheClose) {
    ASSERT_EQ(SSL_BECOME_CLIENT(ssl), 1);
    // Setting the state by hand skips the handshake, so reads and writes go straight to the
    // scripted slots.
    ssl->state = SSL_ST_OK;
    g_script.read_result = 5;
    char buffer[8];
    EXPECT_EQ(SSL_READ_DATA(ssl, buffer, 8), 5);
    EXPECT_EQ(SSL_WRITE(ssl, "abc", 3), 3);
    g_script.pending = 7;
    EXPECT_EQ(SSL_PENDING_BYTES(ssl), 7);

    // A read of 0 with no close received is an unexpected end.
    g_script.read_result = 0;
    EXPECT_EQ(SSL_READ_DATA(ssl, buffer, 8), 0);
    EXPECT_EQ(SSL_CLASSIFY_RESULT(ssl, 0), SSL_ERROR_SYSCALL);

    // After the peer's close-notify a read returns 0 at once and classifies as a clean close.
    ssl->shutdown |= SSL_RECEIVED_SHUTDOWN;
    // Were the slot called, the read would return 9. The 0 proves that it was not reached, and the
    // stale SSL_READING shows that rwstate is reset on this path too.
    g_script.read_result = 9;
    ssl->rwstate = SSL_READING;
    EXPECT_EQ(SSL_READ_DATA(ssl, buffer, 8), 0);
    EXPECT_EQ(ssl->rwstate, SSL_NOTHING);
    EXPECT_EQ(SSL_CLASSIFY_RESULT(ssl, 0), SSL_ERROR_ZERO_RETURN);

    EXPECT_EQ(SSL_CLOSE_CONNECTION(ssl), 1);
    EXPECT_EQ(g_script.shutdown_calls, 1);
    EXPECT_EQ(SSL_WRITE(ssl, "abc", 3), -1);
    EXPECT_EQ(ERR_GET_FUNC(ERR_peek_oldest()), SSL_F_SSL_WRITE);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_oldest()), SSL_R_PROTOCOL_IS_SHUTDOWN);
    // The refused write left its error in the queue, and that entry decides the class.
    EXPECT_EQ(SSL_CLASSIFY_RESULT(ssl, -1), SSL_ERROR_SSL);
}

TEST_F(DataPath, CloseDuringAHandshake) {
    EXPECT_EQ(SSL_CLOSE_CONNECTION(nullptr), 1);
    ASSERT_EQ(SSL_BECOME_CLIENT(ssl), 1);
    ssl->state = 0x1110;
    // In the middle of a handshake the close is refused without reaching the slot or changing the
    // flags. Option bit 0x40000 lifts this, and the same state then closes with 1.
    EXPECT_EQ(SSL_CLOSE_CONNECTION(ssl), -1);
    EXPECT_EQ(g_script.shutdown_calls, 0);
    EXPECT_EQ(ssl->shutdown, 0);
    ssl->options |= 0x40000;
    EXPECT_EQ(SSL_CLOSE_CONNECTION(ssl), 1);
    EXPECT_EQ(g_script.shutdown_calls, 1);
}

TEST_F(DataPath, ClassificationOfFailedCalls) {
    // Separate objects for each direction show which one is consulted: rwstate selects it, and its
    // retry flags determine the answer.
    BIO* read = BIO_new(BIO_memory_method());
    BIO* write = BIO_new(BIO_memory_method());
    SSL_attach_bios(ssl, read, write);
    EXPECT_EQ(SSL_CLASSIFY_RESULT(ssl, 3), SSL_ERROR_NONE);

    ssl->rwstate = SSL_READING;
    BIO_set_read_retry(read);
    EXPECT_EQ(SSL_CLASSIFY_RESULT(ssl, -1), SSL_ERROR_WANT_READ);
    BIO_clear_retry_flags(read);
    // A read can be held up by the need to write. The object's flag decides, so SSL_READING gives
    // SSL_ERROR_WANT_WRITE here.
    BIO_set_write_retry(read);
    EXPECT_EQ(SSL_CLASSIFY_RESULT(ssl, -1), SSL_ERROR_WANT_WRITE);
    BIO_clear_retry_flags(read);
    read->flags |= BIO_FLAGS_IO_SPECIAL | BIO_FLAGS_SHOULD_RETRY;
    // For a special retry the reason selects the class: 2 means a pending connect, while 3 has no
    // class here and falls through to SSL_ERROR_SYSCALL.
    read->retry_reason = 2;
    EXPECT_EQ(SSL_CLASSIFY_RESULT(ssl, -1), SSL_ERROR_WANT_CONNECT);
    read->retry_reason = 3;
    EXPECT_EQ(SSL_CLASSIFY_RESULT(ssl, -1), SSL_ERROR_SYSCALL);
    BIO_clear_retry_flags(read);
    EXPECT_EQ(SSL_CLASSIFY_RESULT(ssl, -1), SSL_ERROR_SYSCALL);

    ssl->rwstate = SSL_WRITING;
    BIO_set_write_retry(write);
    EXPECT_EQ(SSL_CLASSIFY_RESULT(ssl, -1), SSL_ERROR_WANT_WRITE);
    BIO_clear_retry_flags(write);
    BIO_set_read_retry(write);
    EXPECT_EQ(SSL_CLASSIFY_RESULT(ssl, -1), SSL_ERROR_WANT_READ);
    BIO_clear_retry_flags(write);

    ssl->rwstate = SSL_X509_LOOKUP;
    EXPECT_EQ(SSL_CLASSIFY_RESULT(ssl, -1), SSL_ERROR_WANT_X509_LOOKUP);

    // A queued error decides first: a system error is 5, any other library's 1.
    ERR_add_error(ERR_LIB_SYS, 1, 2);
    EXPECT_EQ(SSL_CLASSIFY_RESULT(ssl, -1), SSL_ERROR_SYSCALL);
    ERR_clear_queue();
    ERR_add_error(ERR_LIB_SSL, SSL_F_SSL_WRITE, SSL_R_PROTOCOL_IS_SHUTDOWN);
    EXPECT_EQ(SSL_CLASSIFY_RESULT(ssl, 0), SSL_ERROR_SSL);
    EXPECT_NE(ERR_peek_oldest(), 0u);  // left in place
    ERR_clear_queue();

    // SSLv2 has no close-notify alert, so a result of 0 counts as a clean close even without
    // SSL_RECEIVED_SHUTDOWN. The queue has to be empty for this to be reached.
    ssl->version = 2;
    EXPECT_EQ(SSL_CLASSIFY_RESULT(ssl, 0), SSL_ERROR_ZERO_RETURN);
}

}  // namespace
