// The client library's registry helpers: their result codes, what they write, and the tree walk.
#include "ntclient/src/clntsrc/registry_helpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ntclient/logon_fixture.h"

namespace {

using logon_test::set_string;
using logon_test::set_value;
using logon_test::utf16_bytes;

// Seeds registry values through the fixture, calls the client library's helpers and reads the
// outcome back with plain registry calls, so that a helper is not checked by another helper. Two
// styles of result appear: the checked readers and writers return 0, kRegBadArgument or
// kRegFailed, while the raw readers, automatic writers and delete helpers pass Windows error codes
// through, with kRegEmptyKeyName added for deletes. Tests of values share this key name, under the
// machine or the user root, and the delete tests build trees of their own.
constexpr char16_t kKey[] = u"Software\\Zor Zirudire\\Test";

class RegistryHelpers : public logon_test::LogonMachine {
protected:
    // The type and bytes of a value, or ERROR_FILE_NOT_FOUND in `rc`.
    struct Value {
        LONG rc = ERROR_FILE_NOT_FOUND;
        DWORD type = 0;
        std::vector<BYTE> data;
    };
    // Returns what is stored, with no conversion. A missing key and a missing value both end as
    // ERROR_FILE_NOT_FOUND in rc, so a test that must tell them apart uses key_exists.
    Value get(HKEY root, const char16_t* key, const char16_t* name) {
        Value v;
        HKEY k;
        if ((v.rc = RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE, &k)) != ERROR_SUCCESS) return v;
        DWORD size = 0;
        // The first query has no buffer and asks for the size alone; the second fetches the bytes
        // into a vector of that size.
        v.rc = RegQueryValueExW(k, name, nullptr, &v.type, nullptr, &size);
        if (v.rc == ERROR_SUCCESS) {
            v.data.resize(size);
            v.rc = RegQueryValueExW(k, name, nullptr, &v.type, v.data.data(), &size);
        }
        RegCloseKey(k);
        return v;
    }
    bool key_exists(HKEY root, const char16_t* key) {
        HKEY k;
        // A key that cannot be opened for some other reason counts as absent too.
        if (RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return false;
        RegCloseKey(k);
        return true;
    }
};

TEST_F(RegistryHelpers, ReadValueCodes) {
    set_string(HKEY_LOCAL_MACHINE, kKey, u"Name", u"abc");
    BYTE buf[64];
    // A null argument or a size of 0 is refused as a bad argument, while a missing key, a missing
    // value and a short buffer share kRegFailed. null_size is separate from size because a null
    // pointer and a pointer to 0 are two different inputs.
    struct Case {
        const char* what;
        const char16_t* key;
        const char16_t* name;
        BYTE* data;
        DWORD size;
        bool null_size;
        LONG expected;
    } cases[] = {
        {"value read", kKey, u"Name", buf, sizeof buf, false, 0},
        {"null key", nullptr, u"Name", buf, sizeof buf, false, kRegBadArgument},
        {"null name", kKey, nullptr, buf, sizeof buf, false, kRegBadArgument},
        {"null buffer", kKey, u"Name", nullptr, sizeof buf, false, kRegBadArgument},
        {"null size", kKey, u"Name", buf, 0, true, kRegBadArgument},
        {"size 0", kKey, u"Name", buf, 0, false, kRegBadArgument},
        {"key missing", u"Software\\Nowhere", u"Name", buf, sizeof buf, false, kRegFailed},
        {"value missing", kKey, u"Other", buf, sizeof buf, false, kRegFailed},
        {"buffer too small", kKey, u"Name", buf, 4, false, kRegFailed},
    };
    for (const Case& c : cases) {
        // The size is both input and output, so each row works on its own copy.
        DWORD size = c.size;
        EXPECT_EQ(RegReadValue(HKEY_LOCAL_MACHINE, c.key, c.name, c.data, c.null_size ? nullptr : &size), c.expected)
            << c.what;
    }
    DWORD size = sizeof buf;
    ASSERT_EQ(RegReadValue(kKey, u"Name", buf, &size), 0);  // the HKLM form
    // Three characters and the closing zero at two bytes each make 8.
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buf)), u"abc");
}

TEST_F(RegistryHelpers, ReadNumberTextAndDword) {
    set_string(HKEY_LOCAL_MACHINE, kKey, u"Plain", u"42");
    set_string(HKEY_LOCAL_MACHINE, kKey, u"Signed", u"  -17 apples");
    set_string(HKEY_LOCAL_MACHINE, kKey, u"Huge", u"99999999999");
    set_string(HKEY_LOCAL_MACHINE, kKey, u"Word", u"none");
    set_string(HKEY_LOCAL_MACHINE, kKey, u"Long", std::u16string(40, u'7'));  // 82 bytes: above 64
    // Stored without its closing zero, so the reader has to end the text itself before parsing it.
    set_value(HKEY_LOCAL_MACHINE, kKey, u"Unterminated", REG_SZ, utf16_bytes(u"123", false));
    set_value(HKEY_LOCAL_MACHINE, kKey, u"Dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12});
    set_value(HKEY_LOCAL_MACHINE, kKey, u"Binary4", REG_BINARY, {1, 0, 0, 0});
    set_value(HKEY_LOCAL_MACHINE, kKey, u"Dword8", REG_DWORD, {1, 0, 0, 0, 0, 0, 0, 0});
    set_value(HKEY_LOCAL_MACHINE, kKey, u"Dword2", REG_DWORD, {1, 0});

    // Parsing skips leading blanks, takes a sign and stops at the first character that is no
    // digit, so "  -17 apples" gives -17. Text without digits is a success with 0, and a number
    // too large is held at INT32_MAX. On failure the caller's -5 must stay, since this reader has
    // no default of its own.
    struct NumberCase {
        const char16_t* name;
        LONG rc;
        int32_t value;
    } numbers[] = {
        {u"Plain", 0, 42}, {u"Signed", 0, -17}, {u"Huge", 0, INT32_MAX}, {u"Word", 0, 0},
        {u"Unterminated", 0, 123}, {u"Long", kRegFailed, -5}, {u"Missing", kRegFailed, -5},
    };
    for (const NumberCase& c : numbers) {
        int32_t n = -5;
        EXPECT_EQ(RegReadNumberText(kKey, c.name, &n), c.rc) << win32::to_utf8(c.name);
        EXPECT_EQ(n, c.value) << win32::to_utf8(c.name);
    }

    // Both the type and the length have to match: four bytes stored as REG_BINARY are refused, and
    // so are two or eight bytes stored as REG_DWORD. A refused read leaves the caller's 7
    // untouched.
    struct DwordCase {
        const char16_t* name;
        LONG rc;
        DWORD value;
    } dwords[] = {
        {u"Dword", 0, 0x12345678}, {u"Plain", kRegFailed, 7}, {u"Binary4", kRegFailed, 7},
        {u"Dword8", kRegFailed, 7}, {u"Dword2", kRegFailed, 7}, {u"Missing", kRegFailed, 7},
    };
    for (const DwordCase& c : dwords) {
        DWORD v = 7;
        EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, kKey, c.name, &v), c.rc) << win32::to_utf8(c.name);
        EXPECT_EQ(v, c.value) << win32::to_utf8(c.name);
    }
    EXPECT_EQ(RegReadDword(kKey, nullptr, nullptr), kRegBadArgument);
}

TEST_F(RegistryHelpers, CheckedWriters) {
    // A value of another type is replaced, and only `bytes` bytes of the text are written.
    set_value(HKEY_CURRENT_USER, kKey, u"S", REG_DWORD, {1, 0, 0, 0});
    const char16_t text[] = u"hello world";
    // Ten bytes cover five UTF-16 units, "hello". The closing zero is not part of the caller's
    // count, yet the stored value ends with one.
    ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, u"S", text, 10), 0);
    auto s = get(HKEY_CURRENT_USER, kKey, u"S");
    EXPECT_EQ(s.type, REG_SZ);
    EXPECT_EQ(s.data, utf16_bytes(u"hello"));

    // Sixteen bytes are the eight characters without the closing zero. The variable is stored as
    // written, not expanded.
    ASSERT_EQ(RegWriteExpandString(kKey, u"E", u"%windir%", 16), 0);  // HKLM form; key created
    auto e = get(HKEY_LOCAL_MACHINE, kKey, u"E");
    EXPECT_EQ(e.type, REG_EXPAND_SZ);
    EXPECT_EQ(e.data, utf16_bytes(u"%windir%"));

    ASSERT_EQ(RegWriteDword(HKEY_CURRENT_USER, kKey, u"D", 0xA1B2C3D4), 0);
    auto d = get(HKEY_CURRENT_USER, kKey, u"D");
    EXPECT_EQ(d.type, REG_DWORD);
    // Numbers are stored with the lowest byte first, so 0xA1B2C3D4 begins with D4.
    EXPECT_EQ(d.data, (std::vector<BYTE>{0xD4, 0xC3, 0xB2, 0xA1}));

    const BYTE blob[] = {0, 1, 2, 0xFF};
    ASSERT_EQ(RegWriteBinary(HKEY_CURRENT_USER, kKey, u"B", blob, sizeof blob), 0);
    auto b = get(HKEY_CURRENT_USER, kKey, u"B");
    EXPECT_EQ(b.type, REG_BINARY);
    EXPECT_EQ(b.data, (std::vector<BYTE>{0, 1, 2, 0xFF}));

    // The checked writers refuse a length of 0, a null text and a null key before the registry is
    // changed.
    EXPECT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, u"S", text, 0), kRegBadArgument);
    EXPECT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, u"S", nullptr, 4), kRegBadArgument);
    EXPECT_EQ(RegWriteBinary(HKEY_CURRENT_USER, kKey, u"B", blob, 0), kRegBadArgument);
    EXPECT_EQ(RegWriteDword(HKEY_CURRENT_USER, nullptr, u"D", 1), kRegBadArgument);
    // A key that cannot be created (an empty path component).
    EXPECT_EQ(RegWriteDword(HKEY_CURRENT_USER, u"A\\\\B", u"D", 1), kRegFailed);
}

TEST_F(RegistryHelpers, RawReaders) {
    set_string(HKEY_LOCAL_MACHINE, kKey, u"Text", u"12 monkeys");
    set_value(HKEY_LOCAL_MACHINE, kKey, u"Two", REG_BINARY, {0x34, 0x12});
    set_value(HKEY_LOCAL_MACHINE, kKey, u"Eight", REG_BINARY, {1, 2, 3, 4, 5, 6, 7, 8});

    DWORD size = 0;
    EXPECT_EQ(RegQueryValueSize(HKEY_LOCAL_MACHINE, kKey, u"Text", &size), ERROR_SUCCESS);
    // Ten characters and the closing zero at two bytes each make 22.
    EXPECT_EQ(size, 22u);
    EXPECT_EQ(RegQueryValueSize(HKEY_LOCAL_MACHINE, kKey, u"None", &size), ERROR_FILE_NOT_FOUND);
    // A missing key and a missing value give the same code, so a caller cannot tell them apart
    // from the result.
    EXPECT_EQ(RegQueryValueSize(HKEY_LOCAL_MACHINE, u"Software\\Nowhere", u"Text", &size), ERROR_FILE_NOT_FOUND);

    BYTE buf[8];
    size = sizeof buf;
    DWORD type = 0;
    // A short buffer reports how much is needed: size goes from 8 to 22, which lets a caller
    // allocate and try again.
    EXPECT_EQ(RegQueryValueData(HKEY_LOCAL_MACHINE, kKey, u"Text", buf, &size, &type), ERROR_MORE_DATA);
    EXPECT_EQ(size, 22u);
    // Must be set again, because size now holds 22 and the next call would take that as the room
    // in an 8-byte buffer.
    size = sizeof buf;
    EXPECT_EQ(RegReadData(HKEY_LOCAL_MACHINE, kKey, u"Two", buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 2u);
    size = sizeof buf;
    EXPECT_EQ(RegQueryValueData(HKEY_LOCAL_MACHINE, kKey, u"Two", buf, &size, &type), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);

    int32_t n = 0;
    EXPECT_EQ(RegReadNumber(HKEY_LOCAL_MACHINE, kKey, u"Text", &n, 99), ERROR_SUCCESS);
    EXPECT_EQ(n, 12);
    // In contrast to RegReadNumberText, a failed read stores the default, so the caller's variable
    // is set on this path too.
    EXPECT_EQ(RegReadNumber(HKEY_LOCAL_MACHINE, kKey, u"None", &n, 99), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(n, 99);

    DWORD d = 0;
    EXPECT_EQ(RegReadDwordDefault(HKEY_LOCAL_MACHINE, kKey, u"Two", &d, 0xFFFFFFFF), ERROR_SUCCESS);
    EXPECT_EQ(d, 0x1234u);  // a shorter value is zero-extended, not mixed with the default
    // Eight bytes do not fit in a DWORD. The read fails and the default replaces the value, with
    // no part of the stored bytes left in it.
    EXPECT_EQ(RegReadDwordDefault(HKEY_LOCAL_MACHINE, kKey, u"Eight", &d, 77), ERROR_MORE_DATA);
    EXPECT_EQ(d, 77u);
    EXPECT_EQ(RegReadDwordDefault(HKEY_LOCAL_MACHINE, kKey, u"None", &d, 78), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(d, 78u);
}

TEST_F(RegistryHelpers, SetValueAutoComputesSizes) {
    const char16_t multi[] = u"a\0bc\0\0zz";  // the bytes after the closing empty string are not written
    // The literal adds its own closing zero, so the array holds two zero units. An empty list is
    // stored as the first of them, two bytes.
    const char16_t empty_multi[] = u"\0";
    const BYTE dword[] = {1, 2, 3, 4, 5, 6};
    // With kRegComputeSize the length follows from the type: text runs through its closing zero
    // and a DWORD takes 4 of the 6 bytes offered. A list runs through its empty string, so a, 0,
    // b, c, 0, 0 is six units or 12 bytes, and the "zz" behind it stays out. Binary data has
    // neither a fixed length nor an end mark, so it is refused.
    struct Case {
        const char* what;
        DWORD type;
        const void* data;
        LONG rc;
        std::vector<BYTE> stored;
    } cases[] = {
        {"REG_SZ", REG_SZ, u"abc", ERROR_SUCCESS, utf16_bytes(u"abc")},
        {"REG_EXPAND_SZ", REG_EXPAND_SZ, u"%x%", ERROR_SUCCESS, utf16_bytes(u"%x%")},
        {"REG_DWORD", REG_DWORD, dword, ERROR_SUCCESS, {1, 2, 3, 4}},
        {"REG_DWORD_BIG_ENDIAN", REG_DWORD_BIG_ENDIAN, dword, ERROR_SUCCESS, {1, 2, 3, 4}},
        {"REG_MULTI_SZ", REG_MULTI_SZ, multi, ERROR_SUCCESS, {'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0}},
        {"empty REG_MULTI_SZ", REG_MULTI_SZ, empty_multi, ERROR_SUCCESS, {0, 0}},
        {"REG_BINARY", REG_BINARY, dword, ERROR_INVALID_PARAMETER, {}},
    };
    int i = 0;
    for (const Case& c : cases) {
        // A new value name for each row, V0, V1 and so on, keeps a refused write from being hidden
        // by a value stored earlier.
        const std::u16string name = u"V" + win32::to_utf16(std::to_string(i++));
        // The key does not exist before the first write: it is created.
        EXPECT_EQ(RegSetValueAuto(HKEY_CURRENT_USER, kKey, name.c_str(), c.type, static_cast<const BYTE*>(c.data),
                                  kRegComputeSize),
                  c.rc)
            << c.what;
        auto v = get(HKEY_CURRENT_USER, kKey, name.c_str());
        if (c.rc == ERROR_SUCCESS) {
            EXPECT_EQ(v.type, c.type) << c.what;
            EXPECT_EQ(v.data, c.stored) << c.what;
        } else {
            // A refused write must not leave an empty value behind.
            EXPECT_EQ(v.rc, ERROR_FILE_NOT_FOUND) << c.what;
        }
    }

    ASSERT_EQ(RegWriteNumberText(HKEY_CURRENT_USER, kKey, u"Num", -5), ERROR_SUCCESS);
    EXPECT_EQ(get(HKEY_CURRENT_USER, kKey, u"Num").data, utf16_bytes(u"-5"));
    ASSERT_EQ(RegWriteDwordAuto(HKEY_CURRENT_USER, kKey, u"Dw", 258), ERROR_SUCCESS);
    // 258 is 0x0102, stored with the lowest byte first as 2, 1, 0, 0.
    EXPECT_EQ(get(HKEY_CURRENT_USER, kKey, u"Dw").data, (std::vector<BYTE>{2, 1, 0, 0}));
    ASSERT_EQ(RegWriteDwordAutoVolatile(HKEY_CURRENT_USER, u"Volatile Environment", u"Dv", 3), ERROR_SUCCESS);
    EXPECT_EQ(get(HKEY_CURRENT_USER, u"Volatile Environment", u"Dv").type, REG_DWORD);
    // Binary data goes with an explicit length, here the first 3 of the 6 bytes.
    ASSERT_EQ(RegWriteBinaryAuto(HKEY_CURRENT_USER, kKey, u"Bin", dword, 3), ERROR_SUCCESS);
    EXPECT_EQ(get(HKEY_CURRENT_USER, kKey, u"Bin").data, (std::vector<BYTE>{1, 2, 3}));
}

TEST_F(RegistryHelpers, DeleteHelpers) {
    set_string(HKEY_CURRENT_USER, u"Software\\T\\A", u"v", u"1");
    set_string(HKEY_CURRENT_USER, u"Software\\T\\B", u"v", u"1");
    EXPECT_EQ(RegDeleteValueOf(HKEY_CURRENT_USER, u"Software\\T\\A", u"v"), ERROR_SUCCESS);
    EXPECT_EQ(get(HKEY_CURRENT_USER, u"Software\\T\\A", u"v").rc, ERROR_FILE_NOT_FOUND);
    // Deleting the same value again reports that it is not found, so a caller for whom absence is
    // fine has to accept this code.
    EXPECT_EQ(RegDeleteValueOf(HKEY_CURRENT_USER, u"Software\\T\\A", u"v"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteSubKey(HKEY_CURRENT_USER, u"Software\\T", u"B"), ERROR_SUCCESS);
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, u"Software\\T\\B"));
    // The parent key is opened first, so a missing parent gives the same code as a missing value.
    EXPECT_EQ(RegDeleteSubKey(HKEY_CURRENT_USER, u"Software\\Missing", u"B"), ERROR_FILE_NOT_FOUND);

    // Every sub-key loses its child "Cache", and only that.
    for (const char16_t* k : {u"Software\\U\\One\\Cache", u"Software\\U\\Two\\Cache", u"Software\\U\\Two\\Keep",
                              u"Software\\U\\Three"}) {
        set_string(HKEY_CURRENT_USER, k, u"v", u"1");
    }
    // Key Three has no Cache child and the result is still 0: a sub-key without the child does not
    // count as a failure.
    EXPECT_EQ(RegDeleteSubKeyEverywhere(HKEY_CURRENT_USER, u"Software\\U", u"Cache"), 0);
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, u"Software\\U\\One\\Cache"));
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, u"Software\\U\\Two\\Cache"));
    EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, u"Software\\U\\Two\\Keep"));
    EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, u"Software\\U\\Three"));
    // An empty name is refused for the parent and for the child alike, before something is
    // deleted.
    EXPECT_EQ(RegDeleteSubKeyEverywhere(HKEY_CURRENT_USER, u"", u"Cache"), kRegEmptyKeyName);
    EXPECT_EQ(RegDeleteSubKeyEverywhere(HKEY_CURRENT_USER, u"Software\\U", u""), kRegEmptyKeyName);
}

TEST_F(RegistryHelpers, DeleteTreeDepthFirst) {
    // The tree is three levels deep on one side. Windows does not delete a key that still has
    // sub-keys, so A11 must go before A1, and A1 and A2 before A.
    for (const char16_t* k : {u"Software\\Tree\\A\\A1\\A11", u"Software\\Tree\\A\\A2", u"Software\\Tree\\B",
                              u"Software\\Other"}) {
        set_string(HKEY_CURRENT_USER, k, u"v", u"1");
    }
    // The top key has a value of its own, which must not keep it from being deleted.
    set_string(HKEY_CURRENT_USER, u"Software\\Tree", u"top", u"1");
    EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, u"Software\\Tree"), ERROR_SUCCESS);
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, u"Software\\Tree"));
    EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, u"Software\\Other"));
    EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, u"Software\\Tree"), ERROR_FILE_NOT_FOUND);
    // An empty or null name would open the root itself, and the walk would then clear the user's
    // whole hive, so both are refused up front.
    EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, u""), kRegEmptyKeyName);
    EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, nullptr), kRegEmptyKeyName);
}

TEST_F(RegistryHelpers, DeleteTreeStopsAtTheFirstFailure) {
    for (const char16_t* k : {u"Software\\Tree\\A\\A1", u"Software\\Tree\\B"}) {
        set_string(HKEY_CURRENT_USER, k, u"v", u"1");
    }
    // The hive cannot be changed: its lock file's name is taken by a folder. Every delete fails, and
    // the walk must end with that error instead of coming back to the same key forever.
    const std::string blocker = root_.path() + "/registry/HKCU.lock";
    // The lock file left by the writes above has to go first, since mkdir fails when the name is
    // taken.
    unlink(blocker.c_str());
    ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0);
    EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, u"Software\\Tree"), LONG(ERROR_CANTWRITE));
    // The folder is removed again before the checks below read the hive.
    rmdir(blocker.c_str());
    // The deepest key is the first that the walk tries to delete. Its failure ends the walk, so
    // both branches are still there.
    EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, u"Software\\Tree\\A\\A1"));
    EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, u"Software\\Tree\\B"));
}

TEST_F(RegistryHelpers, TypeNames) {
    // The position in the list is the type number: REG_NONE is 0 and REG_MULTI_SZ is 7.
    const char* expected[] = {"REG_NONE",  "REG_SZ",   "REG_EXPAND_SZ", "REG_BINARY",
                              "REG_DWORD", "REG_DWORD_BIG_ENDIAN", "REG_LINK", "REG_MULTI_SZ"};
    for (DWORD t = 0; t < 8; ++t) EXPECT_STREQ(RegTypeName(t), expected[t]);
    // Numbers past the list, such as REG_QWORD, which is 11, fall back to "REG_NONE". The name
    // therefore does not prove that the type is 0.
    EXPECT_STREQ(RegTypeName(REG_QWORD), "REG_NONE");
    EXPECT_STREQ(RegTypeName(0xFFFFFFFF), "REG_NONE");
}

}  // namespace
