// The certificate and key files of the TLS layer: whole-file reads and the server.key layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hostenroll/tls/ssl_layer.h"
#include "tests/hostenroll/tls/tls_test_support.h"
#include "tests/platform/temp_root.h"

namespace {

using tls_test::Bytes;

class SslFiles : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return root_.path() + "/" + name; }
    TempAgentRoot root_;
};

TEST_F(SslFiles, WholeFileReadsEveryByteAndRefusesMissingOrEmptyFiles) {
    const Bytes cert = tls_test::fixture("server.cer");
    tls_test::write_file(path("server.cer"), cert);
    tls_test::write_file(path("empty"), {});

    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_EQ(QVReadWholeFile(path("server.cer").c_str(), &out), 0);
    EXPECT_EQ(out, cert);
    EXPECT_EQ(QVReadWholeFile(path("missing").c_str(), &out), kQVFileCannotOpen);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(QVReadWholeFile(path("empty").c_str(), &out), kQVFileUnreadable);
    EXPECT_EQ(QVReadWholeFile(root_.path().c_str(), &out), kQVFileUnreadable);  // a folder

    EXPECT_EQ(SslLoadCertificateFile(path("server.cer").c_str(), &out), 0);
    EXPECT_EQ(out, cert);
    EXPECT_EQ(SslLoadCertificateFile(path("empty").c_str(), &out), kSslCertFileUnreadable);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(SslLoadCertificateFile(path("missing").c_str(), &out), kSslCertFileUnreadable);
}

TEST_F(SslFiles, FileExistsJoinsDirectoryAndName) {
    tls_test::write_file(path("custom.cer"), {1});
    EXPECT_EQ(SslFileExists(root_.path().c_str(), "custom.cer"), 0);
    EXPECT_EQ(SslFileExists(root_.path().c_str(), "server.cer"), kSslFileMissing);
    EXPECT_EQ(SslFileExists("", path("custom.cer").c_str()), 0);  // no separator before the name
}

// server.key: a 640-byte key announced by 0x02 0x80 is read from offsets 30-669.
TEST_F(SslFiles, KeyFileLayout) {
    Bytes key(640);
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i * 7 + 1);
    const Bytes image = tls_test::key_file_image(key);
    ASSERT_EQ(image[28], 0x02);
    ASSERT_EQ(image[29], 0x80);

    struct Case {
        const char* what;
        Bytes file;
        int32_t room;
        int status;
        int32_t length_out;
    };
    Bytes short_by_one(image.begin(), image.end() - 1);  // 669 bytes
    Bytes with_tail = image;
    with_tail.resize(5000, 0x11);  // only the first 4096 bytes count, and the key lies within them
    Bytes beyond_read(4100, 0);  // a 4070-byte key ends at byte 4100, past the 4096 read
    beyond_read[28] = 0x0F;
    beyond_read[29] = 0xE6;
    const Case cases[] = {
        {"whole key", image, 4096, 0, 640},
        {"exact room", image, 640, 0, 640},
        {"one byte short", short_by_one, 4096, kSslKeyFileMalformed, 4096},
        {"room too small", image, 639, kSslKeyFileMalformed, 640},
        {"bytes after the key", with_tail, 4096, 0, 640},
        {"key beyond the first 4096 bytes", beyond_read, 8192, kSslKeyFileMalformed, 8192},
        {"shorter than the header", Bytes(20, 0), 4096, kSslKeyFileMalformed, 4096},
        {"empty", {}, 4096, kSslKeyFileEmpty, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tls_test::write_file(path("server.key"), c.file);
        Bytes out(size_t(c.room));
        int32_t length = c.room;
        EXPECT_EQ(SslReadKeyFile(path("server.key").c_str(), out.data(), &length), c.status);
        EXPECT_EQ(length, c.length_out);
        if (c.status == 0) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + length), key);
        }
    }
    int32_t length = 16;
    uint8_t room[16];
    EXPECT_EQ(SslReadKeyFile(path("missing").c_str(), room, &length), kSslKeyFileCannotOpen);
}

TEST_F(SslFiles, LoadKeyFileCopiesTheKeyOrFailsAsABadKeyFile) {
    const Bytes key = tls_test::fixture("server.key.der");
    tls_test::write_file(path("server.key"), tls_test::key_file_image(key));
    base::SecretBytes out;
    EXPECT_EQ(SslLoadKeyFile(path("server.key").c_str(), &out), 0);
    EXPECT_EQ(Bytes(out.begin(), out.end()), key);

    Bytes truncated = tls_test::key_file_image(key);
    truncated.pop_back();
    tls_test::write_file(path("server.key"), truncated);
    EXPECT_EQ(SslLoadKeyFile(path("server.key").c_str(), &out), kSslBadKeyFile);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(SslLoadKeyFile(path("missing").c_str(), &out), kSslBadKeyFile);
}

}  // namespace
