// Contexts, connections, verify settings and server credentials of the TLS layer over the engine,
// short of a handshake. The server layout is built once per program, so the emulated server
// installation (its data directory) is set up once for all tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "common/stack/ptr_stack.h"
#include "hostenroll/serverlayout/install_info.h"
#include "hostenroll/tls/ssl_layer.h"
#include "platform/win32/windows.h"
#include "ssl/ssl.h"
#include "ssl/ssl_local.h"
#include "tests/hostenroll/tls/tls_test_support.h"
#include "tests/platform/hostile_files.h"
#include "tests/platform/temp_root.h"

namespace {

using tls_test::Bytes;

// Checks what the TLS layer leaves in the engine's objects before a peer is involved: method,
// suites and options of a context, verify mode and callback, installed credentials, and the status
// code for bad input. A global environment makes the temporary root and records the server
// location in the registry; data_directory() then hands out an emptied directory below that root.
// The new_context() and new_connection() helpers wrap raw handles in owning pointers. The
// credential tests share a fixture whose SetUp() also serves inside a test to start over with a
// fresh context and connection.
std::unique_ptr<TempAgentRoot> g_root;

// Has to run before the first data_directory() call, which dereferences g_root. The fatal
// assertions stop the set-up as soon as the machine or the registry key is not available.
class ServerInstallation : public ::testing::Environment {
public:
    void SetUp() override {
        g_root = std::make_unique<TempAgentRoot>();
        ASSERT_TRUE(win32::ensure_machine());
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kQVInstallInfoKey, 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const char location[] = "C:\\Zor\\Corvane";
        // REG_SZ data includes its terminating zero, which sizeof on the array counts: 14
        // characters plus one give 15 bytes.
        ASSERT_EQ(RegSetValueExA(key, "Location", 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(location), sizeof location),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // Drops the root after the last test has run instead of leaving it to the destruction of
    // globals at exit.
    void TearDown() override { g_root.reset(); }
};

// The initializer of this global registers the environment before main runs the tests. GoogleTest
// takes ownership of the object, so it must not be deleted here.
const auto* const g_installation = ::testing::AddGlobalTestEnvironment(new ServerInstallation);

// The server data directory on the host, emptied for each test.
std::string data_directory() {
    // Host side of the registered location: C:\Zor\Corvane lies under c/Zor/Corvane in the root,
    // so this path and the registry value must change together.
    const std::string dir = g_root->path() + "/c/Zor/Corvane/data";
    // Removing a directory that does not exist is no error, so the first call works as well; later
    // calls drop what an earlier test or loop pass left.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

struct ContextRelease {
    void operator()(SSL_CTX* c) const { SslFreeContext(c); }
};
struct ConnectionRelease {
    void operator()(SSL* s) const { SSL_RELEASE(s); }
};
using ContextPtr = std::unique_ptr<SSL_CTX, ContextRelease>;
using ConnectionPtr = std::unique_ptr<SSL, ConnectionRelease>;

// Uses EXPECT because the ASSERT macros return without a value and so need a void function. A
// failed creation therefore continues and can hand back an empty pointer.
ContextPtr new_context(int role, int cipher_set) {
    SSL_CTX* context = nullptr;
    EXPECT_EQ(SslNewContextEx(&context, role, cipher_set), 0);
    return ContextPtr(context);
}

// The connection is made from the given context. Callers declare the context first, so that
// reverse destruction releases the connection before it.
ConnectionPtr new_connection(SSL_CTX* context) {
    SSL* ssl = nullptr;
    EXPECT_EQ(SslNewConnection(context, &ssl), 0);
    return ConnectionPtr(ssl);
}

std::vector<std::string> cipher_names(const SSL_CTX* context) {
    std::vector<std::string> names;
    for (int i = 0; i < PTR_STACK_count(context->cipher_list); ++i)
        names.push_back(static_cast<const SSL_CIPHER*>(PTR_STACK_value(context->cipher_list, i))->name);
    return names;
}

TEST(SslContext, CipherSetsChooseMethodAndSuitesWithoutExportGrade) {
    struct Case {
        int role;
        int cipher_set;
        const SSL_METHOD* method;
    };
    // The last row uses a role of 0 and expects the server method, so the client method has to be
    // asked for explicitly.
    const Case cases[] = {
        {kSslRoleClient, kSslCipherSetRc4, SSLV23_CLIENT_TABLE()},
        {kSslRoleClient, kSslCipherSetAes, SSLV3_CLIENT_TABLE()},
        {kSslRoleServer, kSslCipherSetRc4, SSLV23_SERVER_TABLE()},
        {kSslRoleServer, kSslCipherSetAes, SSLV3_SERVER_TABLE()},
        {0, kSslCipherSetRc4, SSLV23_SERVER_TABLE()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "role " << c.role << " set " << c.cipher_set);
        ContextPtr context = new_context(c.role, c.cipher_set);
        ASSERT_TRUE(context);
        EXPECT_EQ(context->method, c.method);
        EXPECT_TRUE(context->options & SSL_OP_NO_SSLv2);
        // 0 is the engine's "off" mode: a new context caches no sessions until
        // SslEnableSessionCache() is called.
        EXPECT_EQ(SSL_CTX_COMMAND(context.get(), SSL_CTRL_GET_SESS_CACHE_MODE, 0, nullptr), 0);
        const std::vector<std::string> names = cipher_names(context.get());
        // Without this, an empty suite list would pass the loop below with nothing checked.
        ASSERT_FALSE(names.empty());
        for (const std::string& name : names) {
            // Export suites carry EXP in their name, as in EXP-RC4-MD5.
            EXPECT_EQ(name.find("EXP"), std::string::npos) << name;
            if (c.cipher_set == kSslCipherSetAes) {
                EXPECT_EQ(name, "AES128-SHA");
            } else {
                EXPECT_TRUE(name.find("RC4") != std::string::npos ||
                            name.find("DES-CBC3") != std::string::npos)
                    << name;
            }
        }
    }
    // The form without a cipher set must choose the same client method as the RC4 row above.
    SSL_CTX* context = nullptr;
    EXPECT_EQ(SslNewContext(&context, kSslRoleClient), 0);
    ContextPtr hold(context);
    EXPECT_EQ(context->method, SSLV23_CLIENT_TABLE());
}

TEST(SslContext, UnknownCipherSetFailsAndLeavesNoContext) {
    // Starts as a non-null dummy that is never dereferenced, so finding nullptr afterwards proves
    // that the failing call cleared it.
    SSL_CTX* context = reinterpret_cast<SSL_CTX*>(1);
    EXPECT_EQ(SslNewContextEx(&context, kSslRoleClient, 3), kSslSetupFailed);
    EXPECT_EQ(context, nullptr);
}

TEST(SslContext, ConnectionNeedsAContext) {
    SSL* ssl = reinterpret_cast<SSL*>(1);
    EXPECT_EQ(SslNewConnection(nullptr, &ssl), kSslNoConnection);
    EXPECT_EQ(ssl, nullptr);
}

TEST(SslContext, SetVerifyRequiresThePeerOnContextAndConnection) {
    ContextPtr context = new_context(kSslRoleClient, kSslCipherSetRc4);
    ConnectionPtr ssl = new_connection(context.get());
    // The context keeps the address of this object, as the app_verify_arg check below shows, so it
    // must outlive any handshake that could use it.
    SslTrustedCert pin{tls_test::fixture("server.cer")};
    EXPECT_EQ(SslSetVerify(nullptr, nullptr, &pin, kSslVerifyEqual), kSslNullHandle);
    // The custom type with a null second argument is refused as a null handle, although the
    // connection itself is valid.
    EXPECT_EQ(SslSetVerify(ssl.get(), nullptr, &pin, kSslVerifyCustom), kSslNullHandle);
    EXPECT_EQ(SslSetVerify(ssl.get(), nullptr, &pin, 4), kSslBadVerifyType);
    // Still 0 after three refused calls: a bad argument must not leave verification half
    // configured.
    EXPECT_EQ(SSL_GET_VERIFY_MODE(ssl.get()), 0);

    EXPECT_EQ(SslSetVerify(ssl.get(), nullptr, &pin, kSslVerifyIssuer), 0);
    // 3 is SSL_VERIFY_PEER (1) plus SSL_VERIFY_FAIL_IF_NO_PEER_CERT (2). The context gets the same
    // mode as the connection.
    EXPECT_EQ(SSL_GET_VERIFY_MODE(ssl.get()), 3);
    EXPECT_EQ(context->verify_mode, 3);
    EXPECT_EQ(context->app_verify_callback, &SslVerifyPeerCallbackEx);
    EXPECT_EQ(context->app_verify_arg, &pin);
    // A second call replaces the callback of the first: the issuer type installs the Ex form, the
    // equal type the plain one.
    EXPECT_EQ(SslSetVerify(ssl.get(), nullptr, &pin, kSslVerifyEqual), 0);
    EXPECT_EQ(context->app_verify_callback, &SslVerifyPeerCallback);
}

TEST(SslContext, TrustServerCertPinsOrFailsWithoutInstallingAnything) {
    ContextPtr context = new_context(kSslRoleClient, kSslCipherSetRc4);
    ConnectionPtr ssl = new_connection(context.get());
    const std::string dir = g_root->path() + "/certs";
    std::filesystem::create_directories(dir);

    EXPECT_EQ(SslTrustServerCert(ssl.get(), dir.c_str()), kSslCertFileUnreadable);  // missing
    tls_test::write_file(dir + "/server.cer", {});
    EXPECT_EQ(SslTrustServerCert(ssl.get(), dir.c_str()), kSslCertFileUnreadable);  // empty
    // Neither failure may leave a mode or callback behind, or a later handshake would run against
    // a pin that was never loaded.
    EXPECT_EQ(SSL_GET_VERIFY_MODE(ssl.get()), 0);
    EXPECT_EQ(context->app_verify_callback, nullptr);

    tls_test::write_file(dir + "/server.cer", tls_test::fixture("server.cer"));
    EXPECT_EQ(SslTrustServerCert(ssl.get(), dir.c_str()), 0);
    EXPECT_EQ(SSL_GET_VERIFY_MODE(ssl.get()), 3);
    EXPECT_EQ(context->app_verify_callback, &SslVerifyPeerCallback);
    // Here the layer supplies the pin itself, so the test reaches it through the callback argument
    // and compares its bytes with the file.
    const auto* pin = static_cast<const SslTrustedCert*>(context->app_verify_arg);
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->der, tls_test::fixture("server.cer"));
    EXPECT_EQ(SslTrustServerCert(nullptr, dir.c_str()), kSslNullHandle);
}

TEST(SslContext, ClonesSessionCacheAndSessionsWithoutAHandshake) {
    for (int role : {kSslRoleClient, kSslRoleServer}) {
        SCOPED_TRACE(role);
        ContextPtr context = new_context(role, kSslCipherSetRc4);
        ConnectionPtr ssl = new_connection(context.get());
        ASSERT_EQ(SslHandshake(nullptr, -1, role), kSslNullHandle);
        // No socket is needed: -1 only fills the descriptor, and nothing below reads from or
        // writes to a peer.
        SSL_SET_FD(ssl.get(), -1);
        if (role == kSslRoleClient) {
            SSL_BECOME_CLIENT(ssl.get());
        } else {
            SSL_BECOME_SERVER(ssl.get());
        }
        EXPECT_EQ(SslEnableSessionCache(ssl.get()), 0);
        // 1 is the engine's client cache mode and 2 its server mode, so the expected value follows
        // the role of this pass.
        EXPECT_EQ(SSL_CTX_COMMAND(context.get(), SSL_CTRL_GET_SESS_CACHE_MODE, 0, nullptr),
                  role == kSslRoleClient ? 1 : 2);
        SSL* clone = nullptr;
        EXPECT_EQ(SslCloneConnectionOnSocket(ssl.get(), &clone, -1), 0);
        ASSERT_NE(clone, nullptr);
        // The clone shares the context of its original instead of getting one of its own.
        EXPECT_EQ(SSL_GET_CONTEXT(clone), context.get());
        // The clone is a raw pointer outside the owning wrappers, so it is released by hand,
        // before the context goes at the end of the pass.
        SSL_RELEASE(clone);
        uint8_t id[kSslSessionIdTextSize];
        uint8_t key[kSslMasterKeyTextSize];
        // Without a handshake there is no session, so both getters report that instead of filling
        // the buffers.
        EXPECT_EQ(SslGetSessionId(ssl.get(), id), kSslNoSession);
        EXPECT_EQ(SslGetMasterKey(ssl.get(), key), kSslNoSession);
    }
    SSL* clone = nullptr;
    EXPECT_EQ(SslCloneConnection(nullptr, &clone), kSslNullHandle);
    EXPECT_EQ(SslEnableSessionCache(nullptr), kSslNullHandle);
    EXPECT_EQ(SslCheckHandle(nullptr), kSslNullHandle);
    // The address of a local variable, which is no connection, passes here: a result of 0 tells no
    // more than that the pointer is not null.
    EXPECT_EQ(SslCheckHandle(&clone), 0);
    // In-out count: room on entry, bytes read on return. The failing read must set it to 0, so
    // that a caller looking at the count alone sees no data.
    int32_t n = 5;
    char buffer[5];
    EXPECT_EQ(SslRead(nullptr, buffer, &n), kSslResultToolkitError);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(SslClose(nullptr, -1), kSslNullHandle);
}

class SslCredentials : public ::testing::Test {
protected:
    // Tests also call this directly to start over. The context comes first because the connection
    // is made from it, and assigning the pointers releases the previous pair.
    void SetUp() override {
        context_ = new_context(kSslRoleServer, kSslCipherSetRc4);
        ssl_ = new_connection(context_.get());
    }
    int use(const Bytes& cert, const Bytes& key) {
        return SslUseCredentials(ssl_.get(), cert.data(), int32_t(cert.size()), key.data(),
                                 int32_t(key.size()));
    }
    // Must stay declared before ssl_: members are destroyed in reverse order, so the connection
    // goes before its context.
    ContextPtr context_;
    ConnectionPtr ssl_;
    const Bytes cert_ = tls_test::fixture("server.cer");
    const Bytes key_ = tls_test::fixture("server.key.der");
};

TEST_F(SslCredentials, CertificateAndMatchingKey) {
    EXPECT_EQ(use(cert_, key_), 0);
    EXPECT_EQ(SslCheckPrivateKey(ssl_.get()), 0);
    // The plain form asks the peer for no certificate.
    EXPECT_EQ(SSL_GET_VERIFY_MODE(ssl_.get()), 0);
}

TEST_F(SslCredentials, FailuresByCase) {
    const Bytes twin_key = tls_test::fixture("twin.key.der");
    // 0x30 is the DER tag of a sequence, so the filler begins like real DER and fails only further
    // in.
    const Bytes garbage(300, 0x30);
    struct Case {
        const char* what;
        const Bytes* cert;
        const Bytes* key;
        const void* reference;
        int mode;
        int status;
    };
    const int reference = 1;
    // In mode 1 no key bytes are needed, but the reference decides: null gives kSslNullHandle, an
    // address gives 0. The last row passes valid bytes, so the mode alone causes the refusal.
    const Case cases[] = {
        {"key of another certificate", &cert_, &twin_key, nullptr, 0, kSslKeyRefused},
        {"key that does not decode", &cert_, &garbage, nullptr, 0, kSslKeyRefused},
        {"certificate that does not decode", &garbage, &key_, nullptr, 0, kSslCertRefused},
        {"no certificate", nullptr, &key_, nullptr, 0, kSslNoCertBytes},
        {"no key", &cert_, nullptr, nullptr, 0, kSslNoKeyBytes},
        {"certificate only without a key reference", &cert_, nullptr, nullptr, 1, kSslNullHandle},
        {"certificate only", &cert_, nullptr, &reference, 1, 0},
        {"unknown mode", &cert_, &key_, &reference, 2, kSslBadCredentialMode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh objects for this row, so that a certificate or key installed by an earlier row
        // cannot influence the result.
        SetUp();
        EXPECT_EQ(SslSetCredentials(ssl_.get(), c.cert ? c.cert->data() : nullptr,
                                    c.cert ? int32_t(c.cert->size()) : 0,
                                    c.key ? c.key->data() : nullptr,
                                    c.key ? int32_t(c.key->size()) : 0, c.reference, c.mode),
                  c.status);
    }
    EXPECT_EQ(SslSetCredentials(nullptr, cert_.data(), int32_t(cert_.size()), key_.data(),
                                int32_t(key_.size()), nullptr, 0),
              kSslNullHandle);
}

TEST_F(SslCredentials, VerifyModeFollowsTheForm) {
    SslTrustedCert pin{cert_};
    // Raises the mode to 3 first; otherwise the 0 expected below would be the starting value and
    // prove nothing.
    ASSERT_EQ(SslSetVerify(ssl_.get(), nullptr, &pin, kSslVerifyEqual), 0);
    const Bytes twin_key = tls_test::fixture("twin.key.der");
    EXPECT_EQ(use(cert_, twin_key), kSslKeyRefused);
    EXPECT_EQ(SSL_GET_VERIFY_MODE(ssl_.get()), 0);  // even when installing fails

    EXPECT_EQ(SslUseCredentialsVerifyPeer(ssl_.get(), cert_.data(), int32_t(cert_.size()),
                                          key_.data(), int32_t(key_.size()), nullptr, 0),
              0);
    EXPECT_EQ(SSL_GET_VERIFY_MODE(ssl_.get()), 3);
}

TEST_F(SslCredentials, ServerFilesCustomCertificateFirst) {
    const std::string dir = data_directory();
    // The directory is filled step by step, and the codes show the order of the load: the
    // certificate is looked for before the key.
    EXPECT_EQ(SslLoadServerCredentials(ssl_.get()), kSslNoServerCertFile);
    tls_test::write_file(dir + "/server.cer", cert_);
    EXPECT_EQ(SslLoadServerCredentials(ssl_.get()), kSslNoKeyFile);
    tls_test::write_file(dir + "/server.key", tls_test::key_file_image(key_));
    EXPECT_EQ(SslLoadServerCredentials(ssl_.get()), 0);
    EXPECT_EQ(SslCheckPrivateKey(ssl_.get()), 0);

    // custom.cer wins over server.cer: a broken one fails although server.cer is fine.
    tls_test::write_file(dir + "/custom.cer", Bytes(200, 0x30));
    EXPECT_EQ(SslLoadServerCredentials(ssl_.get()), kSslCertRefused);
    // An empty custom.cer is an error too, with no fall back to the good server.cer.
    tls_test::write_file(dir + "/custom.cer", {});
    EXPECT_EQ(SslLoadServerCredentials(ssl_.get()), kSslCertFileUnreadable);
    tls_test::write_file(dir + "/custom.cer", tls_test::fixture("custom.cer"));
    tls_test::write_file(dir + "/server.key", tls_test::key_file_image(tls_test::fixture("other.key.der")));
    // Fresh objects, so that the key check below cannot succeed on the credentials loaded earlier
    // from server.cer.
    SetUp();
    EXPECT_EQ(SslLoadServerCredentials(ssl_.get()), 0);
    EXPECT_EQ(SslCheckPrivateKey(ssl_.get()), 0);  // custom.cer carries other's key

    Bytes truncated = tls_test::key_file_image(key_);
    // One byte less than the announced length makes the file itself bad. key_ does not belong to
    // custom.cer, but the load fails before that could matter.
    truncated.resize(truncated.size() - 1);
    tls_test::write_file(dir + "/server.key", truncated);
    EXPECT_EQ(SslLoadServerCredentials(ssl_.get()), kSslBadKeyFile);
    // The layout is right and the 100 bytes inside are no key, so the file is read and the refusal
    // comes from installing it.
    tls_test::write_file(dir + "/server.key", tls_test::key_file_image(Bytes(100, 0x30)));
    EXPECT_EQ(SslLoadServerCredentials(ssl_.get()), kSslKeyRefused);
    EXPECT_EQ(SslLoadServerCredentials(nullptr), kSslNullHandle);
}

// A folder, FIFO, device or 1 GiB file as custom.cer, server.cer or server.key fails its own step
// at once; a server.key that runs on past its first 4096 bytes is read from them.
TEST_F(SslCredentials, ServerFilesThatAreNoRegularFilesFailTheirStep) {
    alarm(60);  // a load that waited on the FIFO or read /dev/zero without end never returns
    const Bytes image = tls_test::key_file_image(key_);
    for (const auto& k : hostile::kKinds) {
        SCOPED_TRACE(k.what);
        const bool oversized = k.kind == hostile::Kind::oversized;
        for (const char* name : {"custom.cer", "server.cer"}) {
            SCOPED_TRACE(name);
            const std::string dir = data_directory();
            tls_test::write_file(dir + "/server.cer", cert_);
            tls_test::write_file(dir + "/server.key", image);
            // Clears the regular server.cer just written. In the custom.cer pass the good
            // server.cer stays, so the failure also shows that it is not used instead.
            hostile::remove(dir + "/" + name);
            ASSERT_TRUE(hostile::make(k.kind, dir + "/" + name, cert_));
            EXPECT_EQ(SslLoadServerCredentials(ssl_.get()), kSslCertFileUnreadable);
        }
        const std::string dir = data_directory();
        tls_test::write_file(dir + "/server.cer", cert_);
        ASSERT_TRUE(hostile::make(k.kind, dir + "/server.key", image));
        // The oversized file begins with a complete key image inside the part that is read, so it
        // loads; the other kinds fail as a bad key file.
        EXPECT_EQ(SslLoadServerCredentials(ssl_.get()), oversized ? 0 : kSslBadKeyFile);
        EXPECT_TRUE(hostile::still_there(k.kind, dir + "/server.key"));
    }
    // Cancels the pending alarm, whose signal would otherwise end the whole test program during a
    // later test.
    alarm(0);
}

}  // namespace
