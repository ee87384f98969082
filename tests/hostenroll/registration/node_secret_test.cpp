// The node secret: from its file, from the registry value that seeds the file once, absent, and
// refused when the record's acmservice is no plain file name.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/hostenroll/registration/registration_fixture.h"
#include "tests/platform/hostile_files.h"

namespace {

using namespace registration_test;
namespace fs = std::filesystem;

using NodeSecret = RegistrationTest;

// A file that cannot be opened gives an empty vector, so a missing file shows up as a failed
// comparison with the image and not as an exception.
std::vector<uint8_t> read_bytes(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// Binary mode keeps 0x0a and 0x0d as they are, and opening truncates what was there. The stream is
// a temporary, so it is flushed and closed when the statement ends, before the next call reads the
// file.
void write_bytes(const std::string& host, const std::vector<uint8_t>& bytes) {
    std::ofstream(host, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The value gets exactly as many bytes as the vector holds, which lets a test seed it with a wrong
// size such as 511 or 513.
void set_seed_value(const std::vector<uint8_t>& bytes) {
    set_registry_value(kClientKey, "NodeSecret", REG_BINARY, bytes.data(), DWORD(bytes.size()));
}

// Returned as an ordered set, so that two snapshots compare equal whatever order the directory
// walk takes.
std::set<std::string> files_below(const std::string& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(e.path().string());
    return out;
}

// Passes a buffer larger than needed and expects the length to come back as 16, so the call must
// report the size it wrote. If it fails, the zeroed buffer is returned, which cannot equal
// kSecret.
std::array<uint8_t, 16> deciphered(RegistrationHandle* h) {
    std::array<uint8_t, 16> secret{};
    uint8_t buffer[kNodeSecretImageSize] = {};
    size_t length = sizeof buffer;
    EXPECT_EQ(RegGetNodeSecret(h, buffer, &length), 0);
    EXPECT_EQ(length, 16u);
    std::memcpy(secret.data(), buffer, 16);
    return secret;
}

TEST_F(NodeSecret, FromItsFileInEveryCipherType) {
    // The record and the image must name the same cipher type, because the handle deciphers with
    // the type it read from the record.
    for (int32_t type : {0, 1, 2}) {
        SCOPED_TRACE(type);
        record_.use_des = type;
        write_record(record_);
        write_bytes(system_file("qvacm"), secret_image(type));
        // A seed in the registry as well: the file wins and the value stays.
        set_seed_value(secret_image(type, {}));
        RegistrationHandle* h = create();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->HasNodeSecret, 1);
        EXPECT_EQ(RegHasNodeSecret(h), 1);
        EXPECT_EQ(deciphered(h), kSecret);
        // Only the enciphered form lives in the handle.
        EXPECT_NE(std::memcmp(h->node_secret, kSecret.data(), 16), 0);
        EXPECT_EQ(registry_value(kClientKey, "NodeSecret").size(), kNodeSecretImageSize);
        RegFreeHandle(h);
    }
}

TEST_F(NodeSecret, FromTheRegistryOnceIntoAnOwnerOnlyFile) {
    const auto image = secret_image(0);
    set_seed_value(image);
    RegistrationHandle* h = create();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->HasNodeSecret, 1);
    EXPECT_EQ(deciphered(h), kSecret);
    RegFreeHandle(h);

    EXPECT_EQ(read_bytes(system_file("qvacm")), image);  // every 0x0a and 0x0d kept
    struct stat st {};
    ASSERT_EQ(stat(system_file("qvacm").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The value is gone once the file holds the secret. The second handle below therefore has only
    // the file to read from.
    EXPECT_TRUE(registry_value(kClientKey, "NodeSecret").empty());
    // No work file is left beside it.
    for (const auto& e : fs::directory_iterator(fs::path(system_file("qvacm")).parent_path()))
        EXPECT_FALSE(e.path().filename().string().starts_with("qvacm.")) << e.path();

    h = create();  // the next run reads the file
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(deciphered(h), kSecret);
    RegFreeHandle(h);
}

// Each row sets a file size and a value size. Only an absent file lets the value count, and then
// only at 512 bytes: 511 and 513 are refused and left in the registry. In the last row a 511-byte
// file is bad although a value of the right size stands beside it.
TEST_F(NodeSecret, AbsentOrUnusable) {
    const struct {
        const char* what;
        size_t file_size;   // 0: no file
        size_t value_size;  // 0: no value
        int status;
        bool value_stays;
    } cases[] = {
        {"nothing", 0, 0, kRegNoNodeSecret, false},
        {"value one byte short", 0, 511, kRegNoNodeSecret, true},
        {"value one byte long", 0, 513, kRegNoNodeSecret, true},
        {"short file", 100, 0, kRegBadNodeSecret, false},
        {"short file beside a value", 511, 512, kRegBadNodeSecret, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A row may leave a file or a value behind, so both are removed before the next one is set
        // up. Removing a file that does not exist is no error here.
        fs::remove(system_file("qvacm"));
        RegDeleteNodeSecretValue();
        if (c.file_size) write_bytes(system_file("qvacm"), std::vector<uint8_t>(c.file_size, 0x0a));
        if (c.value_size) set_seed_value(std::vector<uint8_t>(c.value_size, 0x0d));
        // A missing or bad secret does not stop the handle from being built; it only leaves
        // HasNodeSecret at 0.
        RegistrationHandle* h = create();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->HasNodeSecret, 0);
        // Creation does not report why the secret is missing, so the load is repeated by hand to
        // get the status.
        EXPECT_EQ(RegLoadNodeSecret(h), c.status);
        EXPECT_EQ(h->HasNodeSecret, 0);
        uint8_t buffer[16];
        size_t length = sizeof buffer;
        EXPECT_EQ(RegGetNodeSecret(h, buffer, &length), kRegNoNodeSecret);
        // A missing value reads as size 0. The row with 511 bytes must still show 511, the row
        // with no value 0.
        EXPECT_EQ(registry_value(kClientKey, "NodeSecret").size(),
                  c.value_stays ? c.value_size : 0u);
        EXPECT_EQ(fs::exists(system_file("qvacm")), c.file_size > 0);
        RegFreeHandle(h);
    }
}

// A folder, FIFO or device where the file should be is a file that cannot be used (1015, at once):
// the registry value does not replace it and stays. A file that runs on past 512 bytes is read as
// its first 512.
TEST_F(NodeSecret, OnlyARegularFileIsRead) {
    alarm(60);  // a read that waited on the FIFO or read /dev/zero without end never returns
    const auto image = secret_image(0);
    for (const auto& k : hostile::kKinds) {
        SCOPED_TRACE(k.what);
        // Clears the path before the next kind of file is put there.
        hostile::remove(system_file("qvacm"));
        set_seed_value(image);
        ASSERT_TRUE(hostile::make(k.kind, system_file("qvacm"), image));
        RegistrationHandle* h = create();
        ASSERT_NE(h, nullptr);
        if (k.kind == hostile::Kind::oversized) {
            EXPECT_EQ(h->HasNodeSecret, 1);
            EXPECT_EQ(deciphered(h), kSecret);
        } else {
            EXPECT_EQ(h->HasNodeSecret, 0);
            EXPECT_EQ(RegLoadNodeSecret(h), kRegBadNodeSecret);
            EXPECT_EQ(h->HasNodeSecret, 0);
        }
        // This holds for the oversized file too: the secret came from the file, so the seed was
        // not used up.
        EXPECT_EQ(registry_value(kClientKey, "NodeSecret").size(), kNodeSecretImageSize);
        EXPECT_TRUE(hostile::still_there(k.kind, system_file("qvacm")));
        RegFreeHandle(h);
    }
    // Cancels the pending alarm, which would otherwise end the process during a later test.
    alarm(0);
}

TEST_F(NodeSecret, ServiceNamesThatAreNoPlainFileNameAreRefused) {
    set_seed_value(secret_image(0));
    // Exactly as long as the acmservice field, so the copy below leaves no room for the
    // terminating zero.
    const std::string unterminated(32, 'a');
    const std::string names[] = {"..\\..\\x", "a/b", "a\\b",    "..",       "x..y",      "",
                                 "qv acm",    "C:x", "qvacm\n", "../qvacm", unterminated};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // Copies the terminator along where it fits: "a/b" takes 4 bytes. For the 32 letters the
        // minimum is 32 and not 33, so the field stays unterminated without running into the next
        // one.
        std::memcpy(record_.acmservice, name.c_str(),
                    std::min(name.size() + 1, sizeof record_.acmservice));
        write_record(record_);
        // Taken after the record is written and before the handle is created, so a difference can
        // only come from creating or loading. It covers the whole root, which would also show a
        // file placed outside the system folder.
        const auto before = files_below(root_.path());
        RegistrationHandle* h = create();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->HasNodeSecret, 0);
        EXPECT_EQ(RegLoadNodeSecret(h), kRegBadNodeSecret);
        EXPECT_EQ(files_below(root_.path()), before);
        EXPECT_EQ(registry_value(kClientKey, "NodeSecret").size(), kNodeSecretImageSize);
        RegFreeHandle(h);
    }
    // The same seed under a plain name is taken.
    std::strcpy(record_.acmservice, "Node_secret-2.dat");
    write_record(record_);
    // Letters, an underscore, a hyphen, a digit and a single dot pass, while "x..y" above did not.
    // The seed is still in the registry because the refused names left it there.
    RegistrationHandle* h = create();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->HasNodeSecret, 1);
    EXPECT_TRUE(fs::exists(system_file("Node_secret-2.dat")));
    RegFreeHandle(h);
}

TEST_F(NodeSecret, FileIsReplacedWholeAndOwnerOnly) {
    // Longer than the 512-byte image and with wider permissions, so a write in place would leave a
    // tail of 'o' bytes or the old mode behind.
    write_bytes(system_file("qvacm"), std::vector<uint8_t>(2000, 'o'));
    chmod(system_file("qvacm").c_str(), 0644);
    const auto image = secret_image(1);
    // This function returns 1 for success and 0 for failure, unlike the Reg calls that return 0
    // for success.
    EXPECT_EQ(RegWriteNodeSecretFile(image.data(), "C:\\WINDOWS\\system32\\qvacm"), 1);
    EXPECT_EQ(read_bytes(system_file("qvacm")), image);
    struct stat st {};
    ASSERT_EQ(stat(system_file("qvacm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(RegWriteNodeSecretFile(image.data(), "C:\\WINDOWS\\no such folder\\qvacm"), 0);
    EXPECT_EQ(RegWriteNodeSecretFile(nullptr, "C:\\WINDOWS\\system32\\qvacm"), 0);
}

TEST_F(NodeSecret, DecipheringChecksItsArguments) {
    write_bytes(system_file("qvacm"), secret_image(0));
    RegistrationHandle* h = create();
    ASSERT_NE(h, nullptr);
    uint8_t buffer[16];
    size_t length = sizeof buffer;
    EXPECT_EQ(RegGetNodeSecret(nullptr, buffer, &length), kRegNoHandle);
    EXPECT_EQ(RegGetNodeSecret(h, nullptr, &length), kRegNoBuffer);
    EXPECT_EQ(RegGetNodeSecret(h, buffer, nullptr), kRegNoBuffer);
    // One byte less than the secret needs; it gives the same status as a missing buffer.
    length = 15;
    EXPECT_EQ(RegGetNodeSecret(h, buffer, &length), kRegNoBuffer);
    // A zeroed handle was never initialized. The length is set back to 16 so that the handle is
    // the only thing left to refuse.
    RegistrationHandle blank{};
    length = sizeof buffer;
    EXPECT_EQ(RegGetNodeSecret(&blank, buffer, &length), kRegNotInitialized);
    RegFreeHandle(h);
}

}  // namespace
