// The admin test server's engine back end: loading its credentials and settings.
#include <gtest/gtest.h>

#include <string>

#include "tests/hostenroll/tls/tls_test_support.h"
#include "tests/platform/temp_root.h"
#include "tools/adminserver/engine_backend.h"

namespace {

class EngineBackend : public ::testing::Test {
protected:
    void SetUp() override {
        tls_test::write_file(path("server.cer"), tls_test::fixture("server.cer"));
        tls_test::write_file(path("server.key"),
                             tls_test::key_file_image(tls_test::fixture("server.key.der")));
        tls_test::write_file(path("twin.key"),
                             tls_test::key_file_image(tls_test::fixture("twin.key.der")));
    }
    std::string path(const char* name) const { return root_.path() + "/" + name; }
    TempAgentRoot root_;
};

TEST_F(EngineBackend, LoadsMatchingCredentialsAndRefusesTheRest) {
    struct Case {
        const char* what;
        std::string cert;
        std::string key;
        std::string priority;
        bool loads;
    };
    const Case cases[] = {
        {"agent suites", path("server.cer"), path("server.key"), "", true},
        {"AES128-SHA", path("server.cer"), path("server.key"), "AES128-SHA", true},
        {"another priority", path("server.cer"), path("server.key"), "NORMAL", false},
        {"key of another certificate", path("server.cer"), path("twin.key"), "", false},
        {"no certificate file", path("missing.cer"), path("server.key"), "", false},
        {"no key file", path("server.cer"), path("missing.key"), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<adminserver::TlsServerBackend> backend = adminserver::make_engine_backend();
        std::string error;
        EXPECT_EQ(backend->load({c.cert, c.key, c.priority}, error), c.loads) << error;
        EXPECT_EQ(error.empty(), c.loads) << error;
    }
    std::string error;
    EXPECT_NE(adminserver::make_tls_backend("engine", error), nullptr) << error;
}

}  // namespace
