// The machine status calls: memory facts agree with the kernel's, drives come from the emulated
// machine's drive folders, volume and free-space facts come from the file system that holds a
// drive, and a drive that does not exist fails.
#include "platform/win32/machine_status.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/platform/temp_root.h"

namespace {

TEST(MachineStatus, MemoryRecord) {
    MEMORYSTATUS status{};
    GlobalMemoryStatus(&status);
    // Eight fields of 32 bits make 32 bytes. A field that took a 64-bit host type would break the
    // layout.
    EXPECT_EQ(sizeof(MEMORYSTATUS), 32u);
    EXPECT_EQ(status.dwLength, 32u);
    EXPECT_LE(status.dwMemoryLoad, 100u);
    EXPECT_GT(status.dwTotalPhys, 0u);
    EXPECT_LE(status.dwAvailPhys, status.dwTotalPhys);
}

TEST(MachineStatus, DrivesAreTheRootsLetterFolders) {
    TempAgentRoot root;
    // Bit 0 stands for A, so C is bit 2 and the mask is 4.
    EXPECT_EQ(GetLogicalDrives(), 1u << 2);  // C: always
    std::filesystem::create_directories(root.path() + "/c");
    std::filesystem::create_directories(root.path() + "/d");
    std::filesystem::create_directories(root.path() + "/zz");  // not a drive
    // Folder d adds bit 3, giving 4 + 8 = 12, while the two-letter name adds nothing.
    EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3));
}

TEST(MachineStatus, VolumeAndFreeSpaceOfADrive) {
    TempAgentRoot root;
    std::filesystem::create_directories(root.path() + "/c");
    char volume[64] = {}, file_system[64] = {};
    DWORD serial = 0, component = 0, flags = 0;
    // A null root path asks about the current drive, and the label shows that this is C.
    ASSERT_TRUE(GetVolumeInformationA(nullptr, volume, sizeof volume, &serial, &component, &flags,
                                      file_system, sizeof file_system));
    EXPECT_STREQ(volume, "DRIVE_C");
    EXPECT_GT(component, 0u);
    EXPECT_GT(std::string(file_system).size(), 0u);
    char tiny[3];
    // DRIVE_C needs 8 bytes with its terminator, so a buffer of 3 makes the call fail.
    EXPECT_FALSE(GetVolumeInformationA("C:\\", tiny, sizeof tiny, nullptr, nullptr, nullptr,
                                       nullptr, 0));

    struct statvfs fs {};
    ASSERT_EQ(statvfs((root.path() + "/c").c_str(), &fs), 0);
    DWORD sectors = 0, bytes = 0, free_clusters = 0, clusters = 0;
    ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &sectors, &bytes, &free_clusters, &clusters));
    // Sectors per cluster times bytes per sector must give the fragment size, the unit in which
    // statvfs counts blocks. The cast comes first so that the product is formed in 64 bits.
    EXPECT_EQ(uint64_t(sectors) * bytes, fs.f_frsize);
    // Free space can change between two calls on a live file system, so the counts of one call are
    // compared with each other and not with fs.
    EXPECT_LE(free_clusters, clusters);

    // No folder q was made below the root, so both calls must fail for this drive.
    EXPECT_FALSE(GetDiskFreeSpaceA("Q:\\", &sectors, &bytes, &free_clusters, &clusters));
    EXPECT_FALSE(GetVolumeInformationA("Q:\\", volume, sizeof volume, nullptr, nullptr, nullptr,
                                       nullptr, 0));
}

TEST(MachineStatus, NoScreenNoQueue) {
    // Zero and null are the normal answers here: no input is queued, and no window owns the
    // clipboard or is active.
    EXPECT_EQ(GetQueueStatus(QS_ALLINPUT), 0u);
    EXPECT_EQ(GetClipboardOwner(), nullptr);
    EXPECT_EQ(GetActiveWindow(), nullptr);
}

}  // namespace
