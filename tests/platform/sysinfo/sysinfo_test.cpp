// The layer's machine facts: drive list, environment block, processor count, and the stand-ins
// for the cursor position and UUIDs.
#include "platform/win32/sysinfo.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "platform/win32/machine.h"
#include "tests/platform/temp_root.h"

namespace {

TEST(SysInfo, DriveStringsFollowTheDriveFoldersOfTheRoot) {
    TempAgentRoot root;
    ASSERT_TRUE(win32::ensure_machine());
    std::filesystem::create_directory(root.path() + "/e");
    std::filesystem::create_directory(root.path() + "/notadrive");
    // Eight bytes: each root is three characters and its own NUL. The explicit length keeps the
    // embedded NULs, which a plain literal constructor would stop at. The folder "notadrive" must
    // add nothing to the list.
    const std::string expected("C:\\\0E:\\\0", 8);
    char small[4];
    // A buffer that is too small yields 9, which counts the NUL that ends the whole list. The
    // successful call below returns 8, without it.
    EXPECT_EQ(GetLogicalDriveStringsA(sizeof small, small), expected.size() + 1);  // the size needed
    char buffer[64];
    // The filler makes the ninth byte nonzero, so the comparison below proves that the closing NUL
    // was really written.
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_EQ(GetLogicalDriveStringsA(sizeof buffer, buffer), expected.size());
    EXPECT_EQ(std::string(buffer, expected.size() + 1), expected + '\0');
}

TEST(SysInfo, EnvironmentBlockHoldsEveryVariable) {
    setenv("SYSINFO_TEST_VARIABLE", "some value", 1);
    char* block = GetEnvironmentStringsA();
    ASSERT_NE(block, nullptr);
    bool found = false;
    const char* p = block;
    for (; *p; p += std::strlen(p) + 1) found |= std::strcmp(p, "SYSINFO_TEST_VARIABLE=some value") == 0;
    EXPECT_TRUE(found);
    EXPECT_EQ(p[0], '\0');
    EXPECT_TRUE(FreeEnvironmentStringsA(block));
    unsetenv("SYSINFO_TEST_VARIABLE");
}

TEST(SysInfo, ProcessorCountFromTheHostOrTheTestSwitch) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    EXPECT_GE(info.dwNumberOfProcessors, 1u);
    EXPECT_GT(info.dwPageSize, 0u);
    win32::set_processor_count(4);
    GetSystemInfo(&info);
    EXPECT_EQ(info.dwNumberOfProcessors, 4u);
    // One bit for each processor from bit 0 up: four processors give binary 1111.
    EXPECT_EQ(info.dwActiveProcessorMask, 0xfu);
    win32::set_processor_count(0);
}

TEST(SysInfo, UuidsAreRandomVersionFour) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        UUID u;
        ASSERT_EQ(UuidCreate(&u), RPC_S_OK);
        // The version is the top four bits of Data3 and the variant the top two bits of Data4[0],
        // which are binary 10 here.
        EXPECT_EQ(u.Data3 >> 12, 4);
        EXPECT_EQ(u.Data4[0] >> 6, 2);
        seen.insert(std::string(reinterpret_cast<const char*>(&u), sizeof u));
    }
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_NE(UuidCreate(nullptr), RPC_S_OK);
}

TEST(SysInfo, CursorPositionStandsInWithFreshValues) {
    std::set<std::pair<LONG, LONG>> seen;
    for (int i = 0; i < 20; ++i) {
        // A negative start exposes a call that reports success but leaves the point unwritten.
        POINT p{-1, -1};
        ASSERT_TRUE(GetCursorPos(&p));
        EXPECT_GE(p.x, 0);
        EXPECT_GE(p.y, 0);
        seen.insert({p.x, p.y});
    }
    // Repeats are allowed; the twenty readings need only hold two different points.
    EXPECT_GT(seen.size(), 1u);
    EXPECT_FALSE(GetCursorPos(nullptr));
}

}  // namespace
