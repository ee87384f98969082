// failover.dat: its byte layout against an independent struct packer (failover_reference.py), the
// byte orders in memory after reading and after building, the checks of its counts, a short file,
// a folder, FIFO, device or oversized file in its place, and a write that leaves the old file whole
// when the list is refused.
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "tests/hostenroll/admin/admin_fixture.h"
#include "tests/hostenroll/support/run_program.h"
#include "tests/platform/hostile_files.h"

namespace {

using namespace admintest;

std::string reference() {
    return testrun::env("PROJECT_SOURCE_DIR") + "/tests/hostenroll/admin/failover_reference.py";
}

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void put_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
}

// The reference's bytes for a count, a current index and entries "name,address,alias...".
std::vector<uint8_t> packed(uint32_t count, uint32_t current, const std::vector<std::string>& entries,
                            const std::string& scratch) {
    std::vector<std::string> argv = {"/usr/bin/python3", reference(), "pack", std::to_string(count),
                                     std::to_string(current), scratch};
    argv.insert(argv.end(), entries.begin(), entries.end());
    EXPECT_EQ(testrun::run(argv, "").exit_code, 0);
    return file_bytes(scratch);
}

class FailoverFile : public AdminTest {
protected:
    std::string path() { return system_file("failover.dat"); }
    std::string scratch() { return root_.path() + "/reference.dat"; }
};

TEST_F(FailoverFile, BuiltListIsWrittenByteForByteAsTheReferencePacksIt) {
    FailoverList list{};
    EXPECT_EQ(AdmAddFailoverEntry("alpha.example.com", "10.0.0.1", "10.0.0.2", "", "10.0.0.3", 0,
                                  &list),
              htonl(1));
    EXPECT_EQ(AdmAddFailoverEntry("beta", "192.168.7.200", nullptr, nullptr, nullptr, 1, &list),
              htonl(2));
    EXPECT_EQ(AdmAddFailoverEntry(std::string(300, 'g').c_str(), "1.2.3.4", "5.6.7.8", "9.10.11.12",
                                  "13.14.15.16", 0, &list),
              htonl(3));
    // In memory the built list is in network order throughout.
    EXPECT_EQ(list.entries[0].alias_count, htonl(2));
    EXPECT_EQ(list.entries[1].address, ip("192.168.7.200"));
    EXPECT_EQ(list.current, htonl(1));

    ASSERT_EQ(AdmWriteFailoverFile(kDataDirectory, &list, 0), 0);
    const auto written = file_bytes(path());
    ASSERT_EQ(written.size(), kFailoverListSize);
    EXPECT_EQ(written, packed(3, 1,
                              {"alpha.example.com,10.0.0.1,10.0.0.2,10.0.0.3", "beta,192.168.7.200",
                               std::string(255, 'g') + ",1.2.3.4,5.6.7.8,9.10.11.12,13.14.15.16"},
                              scratch()));
    const auto shown = testrun::run({"/usr/bin/python3", reference(), "unpack", path()}, "");
    EXPECT_EQ(shown.lines().at(0), "3 1");
    EXPECT_EQ(shown.lines().at(2), "beta,192.168.7.200");
}

TEST_F(FailoverFile, ReadingGivesHostOrderCountsAndNetworkOrderAddresses) {
    put_file(path(), packed(2, 1, {"one.example.com,127.0.0.21,127.0.0.22", "two,127.0.0.31"},
                            scratch()));
    FailoverList list{};
    ASSERT_EQ(AdmReadFailoverFile(kDataDirectory, &list), 0);
    EXPECT_EQ(list.count, 2u);
    EXPECT_EQ(list.current, 1u);
    EXPECT_STREQ(list.entries[0].name, "one.example.com");
    EXPECT_EQ(list.entries[0].address, ip("127.0.0.21"));
    EXPECT_EQ(list.entries[0].alias_count, 1u);
    EXPECT_EQ(list.entries[0].aliases[0], ip("127.0.0.22"));
    EXPECT_EQ(list.entries[1].alias_count, 0u);

    // And back to bytes: the same file.
    uint8_t bytes[kFailoverListSize];
    AdmFailoverToBytes(&list, bytes, true);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + sizeof bytes), file_bytes(path()));
}

TEST_F(FailoverFile, ShortFileIsDeletedAndMissingFileRefused) {
    FailoverList list{};
    EXPECT_EQ(AdmReadFailoverFile(kDataDirectory, &list), kAdmFailoverUnreadable);
    auto bytes = packed(1, 0, {"one,127.0.0.21"}, scratch());
    bytes.resize(kFailoverListSize - 1);
    put_file(path(), bytes);
    EXPECT_EQ(AdmReadFailoverFile(kDataDirectory, &list), kAdmFailoverUnreadable);
    EXPECT_FALSE(std::ifstream(path()).good());
}

TEST_F(FailoverFile, CountsOutsideTheListAreRefusedBeforeUse) {
    const auto good = packed(2, 1, {"one,127.0.0.21", "two,127.0.0.31,127.0.0.32"}, scratch());
    const struct {
        const char* what;
        size_t offset;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"twelve entries", 0, {0, 0, 0, 12}},
        {"entry count with a high byte", 0, {1, 0, 0, 2}},
        {"current index past the entries", 4, {0, 0, 0, 2}},
        {"no entries", 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"four aliases", 8 + kFailoverEntrySize + 260, {0, 0, 0, 4}},
        {"alias count in host order", 8 + kFailoverEntrySize + 260, {1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = good;
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + std::ptrdiff_t(c.offset));
        put_file(path(), bytes);
        FailoverList list{};
        EXPECT_EQ(AdmReadFailoverFile(kDataDirectory, &list), kAdmFailoverUnreadable);
        // Refused, and not written either.
        FailoverList raw{};
        ASSERT_TRUE(AdmFailoverFromBytes(good.data(), &raw, false));
        ASSERT_FALSE(AdmFailoverFromBytes(bytes.data(), &raw, false));
    }
    auto unterminated = good;
    std::fill_n(unterminated.begin() + 8, kFailoverNameSize, 'x');
    FailoverList list{};
    EXPECT_FALSE(AdmFailoverFromBytes(unterminated.data(), &list, true));
    // A name past the counted entries is not looked at.
    auto beyond = good;
    std::fill_n(beyond.begin() + 8 + 2 * kFailoverEntrySize, kFailoverNameSize, 'x');
    EXPECT_TRUE(AdmFailoverFromBytes(beyond.data(), &list, true));
}

TEST_F(FailoverFile, RefusedListLeavesTheOldFileWhole) {
    const auto old = packed(1, 0, {"one,127.0.0.21"}, scratch());
    put_file(path(), old);
    FailoverList list{};
    list.count = htonl(12);
    EXPECT_EQ(AdmWriteFailoverFile(kDataDirectory, &list, 0), kAdmFailoverNotWritten);
    EXPECT_EQ(file_bytes(path()), old);
    // A list without entries is no list either.
    FailoverList empty{};
    EXPECT_EQ(AdmWriteFailoverFile(kDataDirectory, &empty, 0), kAdmFailoverNotWritten);
    EXPECT_EQ(file_bytes(path()), old);
    // A directory the machine does not have: the file cannot be created.
    FailoverList one{};
    AdmAddFailoverEntry("one", "127.0.0.21", "", "", "", 0, &one);
    EXPECT_EQ(AdmWriteFailoverFile("C:\\NoSuchFolder", &one, 0), kAdmFailoverNotCreated);
}

// A folder, FIFO or device in the place of failover.dat is refused at once and left where it is
// (it is not a short file, so it is not deleted); a file that runs on past 3044 bytes is read as
// its first 3044.
TEST_F(FailoverFile, OnlyARegularFileIsRead) {
    alarm(60);  // a read that waited on the FIFO or read /dev/zero without end never returns
    const auto good = packed(2, 1, {"one,127.0.0.21", "two,127.0.0.31,127.0.0.32"}, scratch());
    for (const auto& k : hostile::kKinds) {
        SCOPED_TRACE(k.what);
        hostile::remove(path());
        ASSERT_TRUE(hostile::make(k.kind, path(), good));
        FailoverList list{};
        if (k.kind == hostile::Kind::oversized) {
            ASSERT_EQ(AdmReadFailoverFile(kDataDirectory, &list), 0);
            EXPECT_EQ(list.count, 2u);
            EXPECT_EQ(list.entries[1].aliases[0], ip("127.0.0.32"));
        } else {
            EXPECT_EQ(AdmReadFailoverFile(kDataDirectory, &list), kAdmFailoverUnreadable);
        }
        EXPECT_TRUE(hostile::still_there(k.kind, path()));
    }
    alarm(0);
}

TEST_F(FailoverFile, FullListTakesNoFurtherEntry) {
    FailoverList list{};
    for (int i = 0; i < kFailoverMaxEntries; ++i)
        AdmAddFailoverEntry(("s" + std::to_string(i)).c_str(), "10.0.0.1", "", "", "", 0, &list);
    const FailoverList before = list;
    EXPECT_EQ(AdmAddFailoverEntry("extra", "10.0.0.9", "", "", "", 1, &list), htonl(11));
    EXPECT_EQ(std::memcmp(&before, &list, sizeof list), 0);
}

}  // namespace
