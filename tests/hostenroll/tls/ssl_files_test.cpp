// The certificate and key files of the TLS layer: whole-file reads and the server.key layout.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "hostenroll/tls/ssl_layer.h"
#include "tests/hostenroll/tls/tls_test_support.h"
#include "tests/platform/hostile_files.h"
#include "tests/platform/temp_root.h"

namespace {

using tls_test::Bytes;

// Puts files of known content, or something that is no regular file, in the place of certificates
// and keys and checks the status, the bytes and the out parameters of the readers. They come in
// two levels: QVReadWholeFile() and SslReadKeyFile() tell causes apart, while
// SslLoadCertificateFile() and SslLoadKeyFile() fold them into a single code. GoogleTest builds a
// new fixture for each test, so each has its own temporary root and can reuse the same file names.
// Out parameters often hold old data before a failing call, to show that it is cleared.
class SslFiles : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return root_.path() + "/" + name; }
    TempAgentRoot root_;
};

TEST_F(SslFiles, WholeFileReadsEveryByteAndRefusesMissingOrEmptyFiles) {
    const Bytes cert = tls_test::fixture("server.cer");
    tls_test::write_file(path("server.cer"), cert);
    tls_test::write_file(path("empty"), {});

    // Three old bytes, so that equality with the certificate proves the content is replaced, not
    // appended to.
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_EQ(QVReadWholeFile(path("server.cer").c_str(), &out), 0);
    EXPECT_EQ(out, cert);
    EXPECT_EQ(QVReadWholeFile(path("missing").c_str(), &out), kQVFileCannotOpen);
    // The vector still held the certificate from the read before, so the failed open must have
    // emptied it.
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(QVReadWholeFile(path("empty").c_str(), &out), kQVFileUnreadable);

    EXPECT_EQ(SslLoadCertificateFile(path("server.cer").c_str(), &out), 0);
    EXPECT_EQ(out, cert);
    // Empty and missing files had different codes above; the certificate loader gives the same one
    // for both.
    EXPECT_EQ(SslLoadCertificateFile(path("empty").c_str(), &out), kSslCertFileUnreadable);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(SslLoadCertificateFile(path("missing").c_str(), &out), kSslCertFileUnreadable);
}

TEST_F(SslFiles, WholeFileTakesUpToItsCap) {
    Bytes most(kQVWholeFileMaxBytes, 0x30);
    tls_test::write_file(path("most"), most);
    std::vector<uint8_t> out;
    EXPECT_EQ(QVReadWholeFile(path("most").c_str(), &out), 0);
    EXPECT_EQ(out, most);
    // One byte over the cap is refused outright, not cut to the cap, and the bytes of the
    // successful read are cleared from the vector.
    most.push_back(0x30);
    tls_test::write_file(path("most"), most);
    EXPECT_EQ(QVReadWholeFile(path("most").c_str(), &out), kQVFileUnreadable);
    EXPECT_TRUE(out.empty());
}

// Every file of the layer with something else in its place: each read ends at once with its own
// code and leaves the thing where it was. A longer server.key is read as its first 4096 bytes.
TEST_F(SslFiles, FilesThatAreNoRegularFilesAreRefusedAtOnce) {
    alarm(60);  // a read that waited on the FIFO or read /dev/zero without end never returns
    const Bytes cert = tls_test::fixture("server.cer");
    const Bytes key = tls_test::fixture("server.key.der");
    const Bytes image = tls_test::key_file_image(key);
    for (const auto& k : hostile::kKinds) {
        SCOPED_TRACE(k.what);
        const bool oversized = k.kind == hostile::Kind::oversized;
        // Clears what the previous pass put here, so that the next kind can be created under the
        // same name.
        hostile::remove(path("server.cer"));
        hostile::remove(path("server.key"));
        ASSERT_TRUE(hostile::make(k.kind, path("server.cer"), cert));
        ASSERT_TRUE(hostile::make(k.kind, path("server.key"), image));

        std::vector<uint8_t> out{1};
        // The oversized file opens and then fails for its size; the other kinds are already turned
        // away at opening.
        EXPECT_EQ(QVReadWholeFile(path("server.cer").c_str(), &out),
                  oversized ? kQVFileUnreadable : kQVFileCannotOpen);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(SslLoadCertificateFile(path("server.cer").c_str(), &out), kSslCertFileUnreadable);
        // It is there: the reader, not the existence check, says what is wrong with it.
        EXPECT_EQ(SslFileExists(root_.path().c_str(), "server.cer"), 0);

        Bytes room(kSslKeyFileMaxRead);
        // In-out: the room in the buffer on entry, the key's length after a successful read. It is
        // set anew in each pass.
        int32_t length = kSslKeyFileMaxRead;
        base::SecretBytes loaded;
        if (oversized) {
            EXPECT_EQ(SslReadKeyFile(path("server.key").c_str(), room.data(), &length), 0);
            EXPECT_EQ(Bytes(room.begin(), room.begin() + length), key);
            EXPECT_EQ(SslLoadKeyFile(path("server.key").c_str(), &loaded), 0);
        } else {
            // The reader says that the file cannot be opened, and the loader turns this into its
            // general bad-file code.
            EXPECT_EQ(SslReadKeyFile(path("server.key").c_str(), room.data(), &length),
                      kSslKeyFileCannotOpen);
            EXPECT_EQ(SslLoadKeyFile(path("server.key").c_str(), &loaded), kSslBadKeyFile);
        }
        EXPECT_TRUE(hostile::still_there(k.kind, path("server.cer")));
        EXPECT_TRUE(hostile::still_there(k.kind, path("server.key")));
    }
    // Stops the timer, or its signal would end the program during a later test.
    alarm(0);
}

TEST_F(SslFiles, FileExistsJoinsDirectoryAndName) {
    // A single byte is no certificate, so the 0 below speaks for existence, not for content.
    tls_test::write_file(path("custom.cer"), {1});
    EXPECT_EQ(SslFileExists(root_.path().c_str(), "custom.cer"), 0);
    EXPECT_EQ(SslFileExists(root_.path().c_str(), "server.cer"), kSslFileMissing);
    EXPECT_EQ(SslFileExists("", path("custom.cer").c_str()), 0);  // no separator before the name
}

// server.key: a 640-byte key announced by 0x02 0x80 is read from offsets 30-669.
TEST_F(SslFiles, KeyFileLayout) {
    Bytes key(640);
    // A pattern that repeats only after 256 bytes, so a copy starting a few bytes off would
    // differ: byte 36 is 253, byte 37 wraps from 260 to 4.
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i * 7 + 1);
    const Bytes image = tls_test::key_file_image(key);
    // The length is stored high byte first: 0x02 * 256 + 0x80 = 640.
    ASSERT_EQ(image[28], 0x02);
    ASSERT_EQ(image[29], 0x80);

    struct Case {
        const char* what;
        Bytes file;
        int32_t room;
        int status;
        // Expected length afterwards. Success gives the key's size, and a room of 639 is answered
        // with the 640 needed; the other failures leave the value passed in.
        int32_t length_out;
    };
    Bytes short_by_one(image.begin(), image.end() - 1);  // 669 bytes
    Bytes with_tail = image;
    with_tail.resize(5000, 0x11);  // only the first 4096 bytes count, and the key lies within them
    Bytes beyond_read(4100, 0);  // a 4070-byte key ends at byte 4100, past the 4096 read
    // 0x0FE6 is 4070, and 30 + 4070 = 4100, exactly the file's size. File and room (8192) would
    // both suffice, so the 4096-byte read limit alone causes the failure.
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
        // Sized to exactly the room announced, so the 640-byte case has no slack behind the key.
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
    // The buffer held the key from the successful load; a failure must empty it so that no caller
    // goes on with the old key.
    EXPECT_EQ(SslLoadKeyFile(path("server.key").c_str(), &out), kSslBadKeyFile);
    EXPECT_TRUE(out.empty());
    // A missing file gives the same code as a truncated one, unlike SslReadKeyFile(), which
    // reports kSslKeyFileCannotOpen.
    EXPECT_EQ(SslLoadKeyFile(path("missing").c_str(), &out), kSslBadKeyFile);
}

}  // namespace
