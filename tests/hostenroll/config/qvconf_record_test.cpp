// The configuration record against fixtures made by fixtures/make_fixtures.py, which packs the
// plaintext images with Python's struct and enciphers them with its own implementation of the
// record cipher: every size and version read, upgraded and dumped (golden text from the same
// script), the write-back rules, the cache, and a failed write.
#include "hostenroll/config/qvconf_record.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "hostenroll/ciphers/qv_cipher.h"
#include "tests/platform/hostile_files.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

fs::path fixture(const std::string& name) {
    // Without the variable the path is relative, so the tests then have to be started from the
    // project's root folder.
    const char* root = std::getenv("PROJECT_SOURCE_DIR");
    return fs::path(root ? root : ".") / "tests/hostenroll/config/fixtures" / name;
}

Bytes read_bytes(const fs::path& p) {
    // A file that cannot be opened reads as empty, not as an error, so a missing fixture shows up
    // as a failed comparison or size check.
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string dump(const QVConfigRecord& r) {
    char* text = nullptr;
    size_t size = 0;
    // The dump function writes to a FILE, so this stream collects its output in memory that grows
    // as needed.
    std::FILE* out = open_memstream(&text, &size);
    QVDumpConfigRecord(out, r);
    // The text pointer and the size are guaranteed to be current only after a flush or close, so
    // the stream is closed before they are read. The buffer then belongs to the caller and is
    // released with free.
    std::fclose(out);
    std::string s(text, size);
    std::free(text);
    return s;
}

class RecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const uint8_t kDefaultKey[8] = {'Q', 'v', 'C', 'f', '9', '!', 'r', 'k'};
        // A build with another key could not decipher the fixtures, and the tests would fail for a
        // reason that is not theirs. Skipping here keeps the test body from running, but TearDown
        // still runs.
        if (std::memcmp(QVConfigRecordKey().data(), kDefaultKey, 8) != 0)
            GTEST_SKIP() << "the fixtures are enciphered with the default QVCONF_RECORD_KEY";
        // The cache outlives a single test and answers for any path, so a record left by an
        // earlier test would hide the file this one is about to read.
        QVResetConfigCache();
        QVDisableConfigCache();  // the cache has tests of its own
        // mkdtemp replaces the X characters in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/qvconf-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        QVResetConfigCache();
        // The folder name is still empty if SetUp skipped or failed before making one.
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    // A working copy of a fixture in this test's folder.
    std::string copy(const std::string& name) {
        // The copy has the same name each time and replaces the one before. A test can therefore
        // read several fixtures in turn, but has just the latest on disk.
        const fs::path to = dir_ / "qvconf.rec";
        fs::copy_file(fixture(name), to, fs::copy_options::overwrite_existing);
        return to.string();
    }
    fs::path dir_;
};

TEST_F(RecordTest, EverySizeAndVersionReadsUpgradesAndDumps) {
    for (int version = 1; version <= 10; ++version) {
        // Ten versions in three sizes make 30 fixtures. Size and version are independent, so an
        // old version in a large file and a new one in a small file both have to be read.
        for (int size : {356, 512, 1024}) {
            const std::string name = "qvconf_v" + std::to_string(version) + "_" + std::to_string(size);
            QVConfigRecord r;
            int err = -1;
            ASSERT_EQ(QVReadConfigRecord(copy(name + ".rec"), 0, &r, &err), 0) << name;
            EXPECT_EQ(r.version, version);  // the upgrade keeps the version as read
            EXPECT_EQ(r.use_slave, 1);
            EXPECT_EQ(dump(r), read_text(fixture(name + ".dump"))) << name;
        }
    }
}

TEST_F(RecordTest, OldVersionsGetTheirDefaults) {
    QVConfigRecord r;
    int err;
    // Version 4 in 512 bytes: the version-5 and -6 pairs from no_badprns, the dos pair as stored.
    ASSERT_EQ(QVReadConfigRecord(copy("qvconf_v4_512.rec"), 0, &r, &err), 0);
    EXPECT_EQ(r.no_badprns, 7);
    // Type 4 is left out: the dos pair keeps the values stored in the file, 33 and 34, which are
    // checked below.
    for (int type : {1, 2, 3, 5, 6, 7}) {
        EXPECT_EQ(QVGetBadPrns(r, type), 7) << type;
        EXPECT_EQ(QVGetBpDisable(r, type), 10) << type;
    }
    EXPECT_EQ(r.dos_badprns, 33);
    EXPECT_EQ(r.dos_bp_disable, 34);
    EXPECT_EQ(r.admin_port, 5550);
    EXPECT_STREQ(r.admin_servicename, "qvadmind");
    EXPECT_EQ(r.dps_port, 5580);
    EXPECT_STREQ(r.dps_servicename, "qvoad");
    EXPECT_EQ(r.extauth_port, 1645);
    EXPECT_STREQ(r.extauth_service, "radius");
    EXPECT_EQ(r.response_delay, 9);  // version 4 keeps its own
    EXPECT_EQ(r.max_round_trip, 45);

    // Version 5 gets the version-2 and -3 defaults although it carries its own values.
    ASSERT_EQ(QVReadConfigRecord(copy("qvconf_v5_1024.rec"), 0, &r, &err), 0);
    // The version 4 and version 6 fixtures give 9 and 45 for the delay and the round trip, version
    // 5 gives 2 and 30. A plain rule such as "older than version 6" would therefore be wrong for
    // version 4.
    EXPECT_EQ(r.response_delay, 2);
    EXPECT_EQ(r.use_tacplus, 0);
    EXPECT_EQ(r.max_round_trip, 30);
    EXPECT_EQ(r.heartbeat_period, 300);
    EXPECT_EQ(r.ownername[0], '\0');
    EXPECT_EQ(r.unix_badprns, 21);  // a version-5 field of its own

    // Version 6 keeps its own again.
    ASSERT_EQ(QVReadConfigRecord(copy("qvconf_v6_1024.rec"), 0, &r, &err), 0);
    EXPECT_EQ(r.response_delay, 9);
    EXPECT_EQ(r.max_round_trip, 45);
    EXPECT_EQ(r.trans1_badprns, 31);
}

TEST_F(RecordTest, CurrentVersionCarriesEveryFieldAsStored) {
    QVConfigRecord r;
    int err;
    ASSERT_EQ(QVReadConfigRecord(copy("qvconf_v10_1024.rec"), 0, &r, &err), 0);
    // Four different bytes reveal a wrong byte order, and the negative value in the next field
    // reveals a lost sign.
    EXPECT_EQ(r.spare_24, 0x11223344);
    EXPECT_EQ(r.spare_32, -2);
    EXPECT_EQ(r.spare_40, 0x0a0b0c0d);
    EXPECT_EQ(r.spare_612, 612);
    EXPECT_EQ(r.replica_list_serialnum, 77);
    EXPECT_EQ(r.spare_353[2], 3);
    EXPECT_EQ(r.spare_796[79], 79);
    EXPECT_EQ(r.spare_912[19], 119);
    EXPECT_EQ(r.extauth_value, 41);
    EXPECT_STREQ(r.extauth_text, "xa");
    EXPECT_EQ(r.extauth_value2, 42);
    EXPECT_EQ(r.extauth_port, 1812);
    EXPECT_STREQ(r.extauth_service, "radacct");
    EXPECT_EQ(r.admin_port, 6550);
    EXPECT_EQ(r.dps_port, 5590);
    EXPECT_EQ(r.version_extended, 14);
    const uint8_t this_node[4] = {198, 51, 100, 10};
    // The address is compared as bytes in memory, because it is kept in network order whatever the
    // byte order of the machine.
    EXPECT_EQ(std::memcmp(&r.server_addr[QV_SLOT_THIS_NODE], this_node, 4), 0);
    EXPECT_STREQ(r.server_name[QV_SLOT_THIS_NODE], "node10.example.test");
    EXPECT_EQ(QVGetBadPrns(r, 4), 33);
    EXPECT_EQ(QVGetBpDisable(r, 6), 38);
    // A type number without a pair of its own gets a usable value, 7 or 10, instead of an error.
    EXPECT_EQ(QVGetBadPrns(r, 99), 7);
    EXPECT_EQ(QVGetBpDisable(r, 0), 10);
}

TEST_F(RecordTest, RefusedFilesAndTheirMessages) {
    QVConfigRecord r;
    int err = 0;
    const struct {
        std::string fixture;  // empty: no file at all
        int status;
        std::string printed;
    } cases[] = {
        {"", 18, "Unable to open " + (dir_ / "qvconf.rec").string() + ".  errno = " + std::to_string(ENOENT) + "\n"},
        {"qvconf_bad_1000.rec", 19, "Error reading the configuration file " + (dir_ / "qvconf.rec").string() + ".\n"},
        {"qvconf_v11_1024.rec", 20,
         "The config record provided was successfully opened and the file was read.\n"
         "The config  record provided is for a different version of the Zor Corvane.\n"
         "Please call customer support.\n"},
        // Deciphered with the wrong key the bytes are no record of any known version.
        {"qvconf_otherkey.rec", 20, ""},
    };
    for (const auto& c : cases) {
        const std::string path = c.fixture.empty() ? (dir_ / "qvconf.rec").string() : copy(c.fixture);
        // Removing a file that does not exist is no error, so this row works wherever it stands in
        // the table.
        if (c.fixture.empty()) fs::remove(path);
        testing::internal::CaptureStdout();
        EXPECT_EQ(QVReadConfigRecord(path, 1, &r, &err), c.status) << c.fixture;
        // The capture has to be ended in each round, since the test framework allows one at a
        // time.
        const std::string printed = testing::internal::GetCapturedStdout();
        // An empty text in the table means that the output is not compared, not that nothing may
        // be printed.
        if (!c.printed.empty()) {
            EXPECT_EQ(printed, c.printed);
        }
        if (c.status == 18) {
            EXPECT_EQ(err, ENOENT);
        }
        if (c.fixture == "qvconf_v11_1024.rec") {
            EXPECT_EQ(r.version, 11);  // filled all the same
        }
    }
    // Quiet unless asked.
    testing::internal::CaptureStdout();
    QVReadConfigRecord(copy("qvconf_bad_1000.rec"), 0, &r, &err);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A folder, FIFO or device in the record's place does not open (18, at once); a file that runs on
// past 1024 bytes is read as its first 1024.
TEST_F(RecordTest, OnlyARegularFileIsRead) {
    // If the read hangs, the signal ends the whole test process, which is a clear failure instead
    // of a run that never finishes.
    alarm(60);  // a read that waited on the FIFO or read /dev/zero without end never returns
    const std::string path = (dir_ / "qvconf.rec").string();
    const Bytes file = read_bytes(fixture("qvconf_v10_1024.rec"));
    QVConfigRecord expected{};
    int err = 0;
    // Read from an ordinary copy first, as the yardstick for the oversized file, which starts with
    // the same 1024 bytes.
    ASSERT_EQ(QVReadConfigRecord(copy("qvconf_v10_1024.rec"), 0, &expected, &err), 0);
    const struct {
        hostile::Kind kind;
        int status;
        int error_number;
    } cases[] = {
        {hostile::Kind::folder, 18, EISDIR},
        {hostile::Kind::fifo, 18, EINVAL},
        {hostile::Kind::device_link, 18, EINVAL},
        {hostile::Kind::oversized, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.kind));
        hostile::remove(path);
        ASSERT_TRUE(hostile::make(c.kind, path, std::string(file.begin(), file.end())));
        QVConfigRecord r{};
        // Starting from -1 shows that a successful read sets the error number to 0 and does not
        // just leave it alone.
        err = -1;
        EXPECT_EQ(QVReadConfigRecord(path, 0, &r, &err), c.status);
        EXPECT_EQ(err, c.error_number);
        if (c.status == 0) {
            EXPECT_EQ(r, expected);
        }
        // The refusal must not remove or replace what it found at the path.
        EXPECT_TRUE(hostile::still_there(c.kind, path));
    }
    // Cancels the alarm, which would otherwise end a later test in the same process.
    alarm(0);
}

TEST_F(RecordTest, RawReadTakesTheCallersKey) {
    QVConfigRecord r;
    int err;
    const uint8_t other[8] = {'8', 'b', 'y', 't', 'e', 'k', 'e', 'y'};
    // The same fixture gives status 20 when read with the default key. With its own key the
    // version is recognised and the read succeeds.
    ASSERT_EQ(QVReadConfigRecordRaw(other, copy("qvconf_otherkey.rec"), &r, &err), 0);
    EXPECT_EQ(r.version, 10);
    EXPECT_STREQ(r.acmservice, "qvacm");
}

TEST_F(RecordTest, WritingTheSameRecordLeavesTheFileUntouched) {
    const std::string path = copy("qvconf_v10_1024.rec");
    QVConfigRecord r;
    int err;
    ASSERT_EQ(QVReadConfigRecord(path, 0, &r, &err), 0);
    struct stat before {}, after {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    ASSERT_EQ(QVWriteConfigRecord(path, r, &err), 0);
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // A file replaced by a new one would normally have a different inode number, even with the
    // same contents. The byte comparison below covers a change made in place.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(read_bytes(path), read_bytes(fixture("qvconf_v10_1024.rec")));
}

TEST_F(RecordTest, WritingAChangedRecordRewritesTheWholeFile) {
    const std::string path = copy("qvconf_v10_1024.rec");
    QVConfigRecord r;
    int err;
    ASSERT_EQ(QVReadConfigRecord(path, 0, &r, &err), 0);
    // Four different bytes show in which order the port reaches the file.
    r.acmport = 0x01020304;
    r.spare_24 = -7;
    ASSERT_EQ(QVWriteConfigRecord(path, r, &err), 0);

    // The file's record bytes are the independent plaintext image with the two fields changed.
    Bytes file = read_bytes(path);
    ASSERT_EQ(file.size(), 1024u);
    const auto key = QVConfigRecordKey();
    // The file consists of two separately enciphered parts, 356 bytes and the remaining 668, and
    // each starts with a fresh chain. Deciphering all 1024 bytes in one call would go wrong from
    // byte 352 on, where the four-byte tail of the first part begins.
    ASSERT_EQ(QVDecipher(std::span<uint8_t>(file).first(356), key, 0), QV_CIPHER_OK);
    ASSERT_EQ(QVDecipher(std::span<uint8_t>(file).subspan(356), key, 0), QV_CIPHER_OK);
    Bytes expected = read_bytes(fixture("qvconf_v10_1024.plain"));
    ASSERT_EQ(expected.size(), 932u);
    // At offset 36 the port reads 01 02 03 04. The spare at offset 24 is stored the other way
    // round, so -7 becomes f9 ff ff ff.
    base::store_be32(expected.data() + 36, 0x01020304);            // acmport, network order
    base::store_le32(expected.data() + 24, uint32_t(-7));           // a spare, as stored in memory
    // The comparison ends at byte 932, the length of the plaintext image; the other 92 bytes of
    // the file are not part of it.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 932), expected);

    QVConfigRecord back;
    ASSERT_EQ(QVReadConfigRecord(path, 0, &back, &err), 0);
    EXPECT_EQ(back, r);
}

TEST_F(RecordTest, AnOlderFileIsRewrittenAsTheCurrentVersion) {
    const std::string path = copy("qvconf_v4_512.rec");
    QVConfigRecord r;
    int err;
    ASSERT_EQ(QVReadConfigRecord(path, 0, &r, &err), 0);
    ASSERT_EQ(QVWriteConfigRecord(path, r, &err), 0);  // unchanged fields, but the version moves on
    // The file grows from 512 to 1024 bytes, because the writer stores the current layout whatever
    // size was read.
    EXPECT_EQ(fs::file_size(path), 1024u);
    QVConfigRecord back;
    ASSERT_EQ(QVReadConfigRecord(path, 0, &back, &err), 0);
    // The record passed in still said version 4, so the writer sets both version fields itself.
    EXPECT_EQ(back.version, 10);
    EXPECT_EQ(back.version_extended, 14);
    EXPECT_EQ(back.dos_badprns, 33);
    // This field did not exist in version 4. Its 7 was filled in from no_badprns during the read
    // and is now stored in the file.
    EXPECT_EQ(back.trans1_badprns, 7);
    struct stat before {}, after {};
    stat(path.c_str(), &before);
    ASSERT_EQ(QVWriteConfigRecord(path, back, &err), 0);  // now equal: untouched
    stat(path.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(RecordTest, AFailedWriteLeavesTheOldFileWhole) {
    const std::string path = copy("qvconf_v10_1024.rec");
    const Bytes old = read_bytes(path);
    QVConfigRecord r;
    int err;
    ASSERT_EQ(QVReadConfigRecord(path, 0, &r, &err), 0);
    // A real change is needed, because an equal record would not be written at all and the limit
    // would never be met.
    r.acmmaxretries = 9;

    // The file-size limit makes the write fail part way, as a full disk would.
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    // By default SIGXFSZ ends the process. With the signal ignored, the write returns EFBIG
    // instead, which the code under test can report.
    const auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // 100 bytes are far less than the 1024 of a record. Just the soft limit is lowered, so it can
    // be raised again afterwards.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int status = QVWriteConfigRecord(path, r, &err);
    // The limit and the handler are restored before the checks, because the test's own output may
    // go to a file and would fall under the limit too.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);

    EXPECT_EQ(status, 21);
    EXPECT_EQ(err, EFBIG);
    EXPECT_EQ(read_bytes(path), old);
    // The record is the one entry left in the folder, so a failed write has to clear up any
    // temporary file it made there.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);  // no leftovers

    // In a folder that does not exist the file cannot even be created. That is reported as 18, the
    // open failure, and not as 21.
    EXPECT_EQ(QVWriteConfigRecord((dir_ / "missing" / "qvconf.rec").string(), r, &err), 18);
    EXPECT_EQ(err, ENOENT);
}

TEST_F(RecordTest, TheCacheAnswersEveryPathOnceFilled) {
    QVEnableConfigCache();
    const std::string path = copy("qvconf_v10_1024.rec");
    const std::string elsewhere = (dir_ / "absent.rec").string();
    QVConfigRecord first, r;
    int err;
    ASSERT_EQ(QVReadConfigRecord(path, 0, &first, &err), 0);
    // This file does not exist, so a successful read can come from nowhere but the cache.
    ASSERT_EQ(QVReadConfigRecord(elsewhere, 0, &r, &err), 0);
    EXPECT_EQ(r, first);

    // A write does not replace the cached copy unless the record was marked changed.
    QVConfigRecord changed = first;
    changed.acmport = 1;
    ASSERT_EQ(QVWriteConfigRecord(path, changed, &err), 0);
    // The file now holds port 1 while the cache still answers with the old port, so file and cache
    // differ until a marked write.
    ASSERT_EQ(QVReadConfigRecord(elsewhere, 0, &r, &err), 0);
    EXPECT_EQ(r.acmport, first.acmport);
    // The mark has to be set before the write, which then updates the cached copy along with the
    // file.
    QVMarkConfigChanged();
    changed.acmport = 2;
    ASSERT_EQ(QVWriteConfigRecord(path, changed, &err), 0);
    ASSERT_EQ(QVReadConfigRecord(elsewhere, 0, &r, &err), 0);
    EXPECT_EQ(r.acmport, 2);

    QVDisableConfigCache();
    // With the cache off the path matters again, and the absent file gives the open failure.
    EXPECT_EQ(QVReadConfigRecord(elsewhere, 0, &r, &err), 18);
    ASSERT_EQ(QVReadConfigRecord(path, 0, &r, &err), 0);  // the file itself
    EXPECT_EQ(r.acmport, 2);
}

TEST(RecordDump, TextsWithoutTerminatorStayInsideTheirFields) {
    QVConfigRecord r{};
    r.version = 10;
    r.version_extended = 14;
    // The fields are filled to their last byte, with no terminating zero. Printing them as
    // ordinary C strings would run on into the fields behind them.
    std::memset(r.acmservice, 'S', sizeof r.acmservice);
    std::memset(r.acmprotocol, 'P', sizeof r.acmprotocol);
    std::memset(r.server_name, 'N', sizeof r.server_name);
    std::memset(r.dps_servicename, 'D', sizeof r.dps_servicename);
    r.spare_912[0] = 'X';
    const std::string text = dump(r);
    // The newline directly after the 32nd character shows that the output stopped at the end of
    // the field.
    EXPECT_NE(text.find("acmservice:\t\t" + std::string(32, 'S') + "\n"), std::string::npos);
    EXPECT_NE(text.find("acmprotocol:\t\tPPPP\n"), std::string::npos);
    EXPECT_NE(text.find("dps_servicename:\t" + std::string(32, 'D') + "\n"), std::string::npos);
    EXPECT_NE(text.find("ALIAS IP ADDRESS LIST: \n         no aliases configured.\n"), std::string::npos);
}

TEST(RandomMask, SixteenBytePatternFreshEachCall) {
    uint8_t a[64] = {}, b[64] = {};
    FillRandomMask(a);
    FillRandomMask(b);
    // Comparing each byte with the one 16 places before it proves the repetition over the whole
    // buffer.
    for (int i = 16; i < 64; ++i) ASSERT_EQ(a[i], a[i - 16]);
    // Two random 16-byte patterns agree by chance once in 2^128 calls, so equal ones mean that the
    // second call drew nothing new.
    EXPECT_NE(std::memcmp(a, b, 16), 0);
}

}  // namespace
