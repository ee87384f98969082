/*
 * Reads, writes and deletes registry values and keys, opening the key anew in each call through
 * ScopedKey, so no handle outlives a call. The checked helpers fold every registry error into two
 * codes, while the raw ones pass the error on. Raw reads of data go through RegQueryValueData and
 * raw writes through RegSetValueAuto, so a change to either reaches all the helpers built on it.
 * Numbers are stored either as decimal text or as four little-endian bytes, and a value must be
 * read with the helper that matches its form.
 */
#include "ntclient/src/clntsrc/registry_helpers.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "ntclient/src/clntsrc/text_convert.h"
#include "platform/win32/text.h"

namespace {

// An open key, closed when it leaves scope.
class ScopedKey {
public:
    ScopedKey() = default;
    ~ScopedKey() {
        if (key_) RegCloseKey(key_);
    }
    // Two copies would close the same handle twice.
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;

    // The handle is written straight into key_, so an object may open or create successfully only
    // once; a second success would lose the first handle without closing it.
    LONG open(HKEY root, LPCWSTR path, REGSAM access) { return RegOpenKeyExW(root, path, 0, access, &key_); }
    // An existing key is opened rather than replaced, and `options` and `security` then have no
    // effect.
    LONG create(HKEY root, LPCWSTR path, DWORD options = REG_OPTION_NON_VOLATILE,
                LPSECURITY_ATTRIBUTES security = nullptr) {
        return RegCreateKeyExW(root, path, 0, nullptr, options, KEY_ALL_ACCESS, security, &key_, nullptr);
    }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// A string value's text, up to its terminator or its end (the data need not hold a terminator).
std::u16string_view text_of(const char16_t* units, DWORD bytes) {
    // The division drops an odd last byte: 7 bytes are viewed as 3 units.
    std::u16string_view t(units, bytes / sizeof(char16_t));
    size_t nul = t.find(u'\0');
    return nul == std::u16string_view::npos ? t : t.substr(0, nul);
}

LONG write_checked_string(HKEY root, LPCWSTR key, LPCWSTR name, LPCWSTR text, DWORD bytes, DWORD type) {
    // `bytes` counts bytes, not characters, and need not include a terminator: "abc" is passed as
    // 6 and stored as 8.
    if (!key || !name || !text || bytes == 0) return kRegBadArgument;
    ScopedKey k;
    if (k.create(root, key) != ERROR_SUCCESS) return kRegFailed;
    // The result is ignored because the value may well not exist yet.
    RegDeleteValueW(k.get(), name);
    // The text's bytes and a terminator of our own, so nothing past the caller's text is read.
    std::vector<BYTE> data(size_t(bytes) + 2, 0);
    std::memcpy(data.data(), text, bytes);
    return RegSetValueExW(k.get(), name, 0, type, data.data(), DWORD(data.size())) == ERROR_SUCCESS ? 0 : kRegFailed;
}

// The size of a REG_MULTI_SZ: its strings, each with its terminator, and the closing empty string.
DWORD multi_string_bytes(const char16_t* p) {
    // For "ab", "c" and the closing empty string, i moves to 3 and then to 5, and the size is (5 +
    // 1) x 2 = 12 bytes. An empty list gives 2. The data must end with the empty string, since
    // nothing else stops the walk.
    size_t i = 0;
    while (p[i]) {
        while (p[i]) ++i;
        ++i;  // past this string's terminator
    }
    return DWORD((i + 1) * sizeof(char16_t));
}

}  // namespace

LONG RegReadValue(HKEY root, LPCWSTR key, LPCWSTR name, LPBYTE data, LPDWORD size) {
    if (!key || !name || !data || !size || *size == 0) return kRegBadArgument;
    ScopedKey k;
    if (k.open(root, key, KEY_QUERY_VALUE) != ERROR_SUCCESS) return kRegFailed;
    // The value's type is not asked for, so a value of any type is read. A buffer that is too
    // small gives kRegFailed like any other error.
    return RegQueryValueExW(k.get(), name, nullptr, nullptr, data, size) == ERROR_SUCCESS ? 0 : kRegFailed;
}
LONG RegReadValue(LPCWSTR key, LPCWSTR name, LPBYTE data, LPDWORD size) {
    return RegReadValue(HKEY_LOCAL_MACHINE, key, name, data, size);
}

LONG RegReadNumberText(HKEY root, LPCWSTR key, LPCWSTR name, int32_t* number) {
    if (!number) return kRegBadArgument;
    char16_t text[33] = {};  // 64 bytes of value and a terminator
    // Two bytes less than the buffer, so its last unit stays zero. A longer value fails the read,
    // and *number is then left as it was.
    DWORD size = 64;
    LONG rc = RegReadValue(root, key, name, reinterpret_cast<LPBYTE>(text), &size);
    if (rc != 0) return rc;
    *number = ParseDecimalText(text_of(text, size));
    return 0;
}
LONG RegReadNumberText(LPCWSTR key, LPCWSTR name, int32_t* number) {
    return RegReadNumberText(HKEY_LOCAL_MACHINE, key, name, number);
}

LONG RegReadDword(HKEY root, LPCWSTR key, LPCWSTR name, DWORD* value) {
    if (!key || !name || !value) return kRegBadArgument;
    ScopedKey k;
    if (k.open(root, key, KEY_QUERY_VALUE) != ERROR_SUCCESS) return kRegFailed;
    BYTE data[4];
    DWORD type = REG_NONE, size = sizeof data;
    if (RegQueryValueExW(k.get(), name, nullptr, &type, data, &size) != ERROR_SUCCESS) return kRegFailed;
    // `data` is not initialized, so the size test also keeps a shorter value from being decoded
    // with undefined bytes. On each failure *value stays unchanged.
    if (type != REG_DWORD || size != 4) return kRegFailed;
    *value = base::load_le32(data);
    return 0;
}
LONG RegReadDword(LPCWSTR key, LPCWSTR name, DWORD* value) { return RegReadDword(HKEY_LOCAL_MACHINE, key, name, value); }

LONG RegWriteString(HKEY root, LPCWSTR key, LPCWSTR name, LPCWSTR text, DWORD bytes) {
    return write_checked_string(root, key, name, text, bytes, REG_SZ);
}
LONG RegWriteString(LPCWSTR key, LPCWSTR name, LPCWSTR text, DWORD bytes) {
    return RegWriteString(HKEY_LOCAL_MACHINE, key, name, text, bytes);
}
LONG RegWriteExpandString(HKEY root, LPCWSTR key, LPCWSTR name, LPCWSTR text, DWORD bytes) {
    return write_checked_string(root, key, name, text, bytes, REG_EXPAND_SZ);
}
LONG RegWriteExpandString(LPCWSTR key, LPCWSTR name, LPCWSTR text, DWORD bytes) {
    return RegWriteExpandString(HKEY_LOCAL_MACHINE, key, name, text, bytes);
}

LONG RegWriteDword(HKEY root, LPCWSTR key, LPCWSTR name, DWORD value) {
    if (!key || !name) return kRegBadArgument;
    ScopedKey k;
    if (k.create(root, key) != ERROR_SUCCESS) return kRegFailed;
    BYTE data[4];
    // REG_DWORD data is little-endian, so the bytes are laid out explicitly instead of copying the
    // number's memory.
    base::store_le32(data, value);
    return RegSetValueExW(k.get(), name, 0, REG_DWORD, data, sizeof data) == ERROR_SUCCESS ? 0 : kRegFailed;
}
LONG RegWriteDword(LPCWSTR key, LPCWSTR name, DWORD value) { return RegWriteDword(HKEY_LOCAL_MACHINE, key, name, value); }

LONG RegWriteBinary(HKEY root, LPCWSTR key, LPCWSTR name, const BYTE* data, DWORD size) {
    if (!key || !name || !data || size == 0) return kRegBadArgument;
    ScopedKey k;
    if (k.create(root, key) != ERROR_SUCCESS) return kRegFailed;
    return RegSetValueExW(k.get(), name, 0, REG_BINARY, data, size) == ERROR_SUCCESS ? 0 : kRegFailed;
}
LONG RegWriteBinary(LPCWSTR key, LPCWSTR name, const BYTE* data, DWORD size) {
    return RegWriteBinary(HKEY_LOCAL_MACHINE, key, name, data, size);
}

LONG RegQueryValueSize(HKEY root, LPCWSTR key, LPCWSTR name, LPDWORD size) {
    if (!size) return ERROR_INVALID_PARAMETER;
    ScopedKey k;
    if (LONG rc = k.open(root, key, KEY_QUERY_VALUE)) return rc;
    // With a null data pointer the query only fills in the size, in bytes.
    return RegQueryValueExW(k.get(), name, nullptr, nullptr, nullptr, size);
}

LONG RegQueryValueData(HKEY root, LPCWSTR key, LPCWSTR name, LPBYTE data, LPDWORD size, LPDWORD type) {
    if (!data || !size) return ERROR_INVALID_PARAMETER;
    ScopedKey k;
    if (LONG rc = k.open(root, key, KEY_QUERY_VALUE)) return rc;
    DWORD needed = 0, value_type = REG_NONE;
    // The first query only measures, so a buffer that is too small is left untouched. A 10-byte
    // value with *size = 8 returns ERROR_MORE_DATA and sets *size to 10.
    if (LONG rc = RegQueryValueExW(k.get(), name, nullptr, &value_type, nullptr, &needed)) return rc;
    if (needed > *size) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    // *size still holds the buffer's capacity here and receives the bytes actually read. If the
    // value has grown since it was measured, this query fails by itself and its error is returned.
    if (LONG rc = RegQueryValueExW(k.get(), name, nullptr, &value_type, data, size)) return rc;
    if (type) *type = value_type;
    return ERROR_SUCCESS;
}

LONG RegReadData(HKEY root, LPCWSTR key, LPCWSTR name, LPBYTE data, LPDWORD size) {
    return RegQueryValueData(root, key, name, data, size);
}

LONG RegReadNumber(HKEY root, LPCWSTR key, LPCWSTR name, int32_t* number, int32_t fallback) {
    if (!number) return ERROR_INVALID_PARAMETER;
    *number = fallback;
    char16_t text[65] = {};
    // 130 - 2 = 128 bytes may be read, and the unit held back stays zero. A longer value gives
    // ERROR_MORE_DATA and leaves the fallback in place.
    DWORD size = sizeof text - sizeof(char16_t);
    LONG rc = RegQueryValueData(root, key, name, reinterpret_cast<LPBYTE>(text), &size);
    if (rc == ERROR_SUCCESS) *number = ParseDecimalText(text_of(text, size));
    return rc;
}

LONG RegReadDwordDefault(HKEY root, LPCWSTR key, LPCWSTR name, DWORD* value, DWORD fallback) {
    if (!value) return ERROR_INVALID_PARAMETER;
    *value = fallback;
    // The zeros supply the bytes a short value lacks: the two bytes 34 12 (hex) read as 0x1234.
    // Unlike RegReadDword, this does not check the type, and a value above 4 bytes keeps the
    // fallback.
    BYTE data[4] = {};
    DWORD size = sizeof data;
    LONG rc = RegQueryValueData(root, key, name, data, &size);
    if (rc == ERROR_SUCCESS) *value = base::load_le32(data);  // shorter values are zero-extended
    return rc;
}

LONG RegSetValueAuto(HKEY root, LPCWSTR key, LPCWSTR name, DWORD type, const BYTE* data, DWORD size,
                     DWORD options, LPSECURITY_ATTRIBUTES security) {
    // Any other size is passed on as given, without a check against the type.
    if (size == kRegComputeSize) {
        if (!data) return ERROR_INVALID_PARAMETER;
        const auto* text = reinterpret_cast<const char16_t*>(data);
        switch (type) {
        case REG_SZ:
        // "abc" gives (3 + 1) x 2 = 8 bytes; the text must be terminated, as its length is found
        // by scanning.
        case REG_EXPAND_SZ: size = DWORD((win32::u16len(text) + 1) * sizeof(char16_t)); break;
        case REG_DWORD:
        case REG_DWORD_BIG_ENDIAN: size = 4; break;
        case REG_MULTI_SZ: size = multi_string_bytes(text); break;
        default: return ERROR_INVALID_PARAMETER;
        }
    }
    ScopedKey k;
    LONG rc = k.open(root, key, KEY_SET_VALUE);
    // Only a missing key is created; another error, such as denied access, is returned. `options`
    // and `security` therefore matter only for a key created here.
    if (rc == ERROR_FILE_NOT_FOUND) rc = k.create(root, key, options, security);
    if (rc != ERROR_SUCCESS) return rc;
    return RegSetValueExW(k.get(), name, 0, type, data, size);
}

LONG RegWriteNumberText(HKEY root, LPCWSTR key, LPCWSTR name, int32_t number) {
    std::u16string text = win32::to_utf16(std::to_string(number));
    // The size is left to RegSetValueAuto, which counts the terminator too: -5 becomes "-5" and
    // takes (2 + 1) x 2 = 6 bytes.
    return RegSetValueAuto(root, key, name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), kRegComputeSize);
}

LONG RegWriteDwordAuto(HKEY root, LPCWSTR key, LPCWSTR name, DWORD value) {
    BYTE data[4];
    base::store_le32(data, value);
    return RegSetValueAuto(root, key, name, REG_DWORD, data, sizeof data);
}

LONG RegWriteDwordAutoVolatile(HKEY root, LPCWSTR key, LPCWSTR name, DWORD value) {
    BYTE data[4];
    base::store_le32(data, value);
    // The volatile option belongs to the key, not the value: a key created here is lost when the
    // system restarts, while one that already exists keeps its own kind.
    return RegSetValueAuto(root, key, name, REG_DWORD, data, sizeof data, REG_OPTION_VOLATILE);
}

LONG RegWriteBinaryAuto(HKEY root, LPCWSTR key, LPCWSTR name, const BYTE* data, DWORD size) {
    return RegSetValueAuto(root, key, name, REG_BINARY, data, size);
}

LONG RegDeleteSubKey(HKEY root, LPCWSTR key, LPCWSTR sub_key) {
    ScopedKey k;
    if (LONG rc = k.open(root, key, KEY_ALL_ACCESS)) return rc;
    // RegDeleteKeyW refuses a key that still has sub-keys; RegDeleteTree handles those.
    return RegDeleteKeyW(k.get(), sub_key);
}

LONG RegDeleteValueOf(HKEY root, LPCWSTR key, LPCWSTR name) {
    ScopedKey k;
    if (LONG rc = k.open(root, key, KEY_ALL_ACCESS)) return rc;
    return RegDeleteValueW(k.get(), name);
}

LONG RegDeleteTree(HKEY root, LPCWSTR key) {
    // An empty path would open `root` itself, and the walk below would then delete everything
    // under it.
    if (!key || !*key) return kRegEmptyKeyName;
    {
        ScopedKey k;
        if (LONG rc = k.open(root, key, KEY_ALL_ACCESS)) return rc;
        // Always the first sub-key: each pass deletes it, so the next one moves up to index 0. A
        // sub-key that cannot be deleted ends the walk with its error instead of coming back forever.
        for (;;) {
            // A key name has at most 255 characters, so 256 units hold it with its terminator.
            char16_t name[256];
            DWORD length = 256;
            LONG rc = RegEnumKeyExW(k.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            if (rc != ERROR_SUCCESS) return rc;
            // The open key serves as the root of the next level. For a key with sub-keys B and C,
            // B's tree goes first, then C at index 0, and then the key itself. An error part way
            // leaves what was already deleted gone.
            if (LONG sub = RegDeleteTree(k.get(), name)) return sub;
        }
    }
    // Reached only once the key is empty and the inner scope has closed its handle.
    return RegDeleteKeyW(root, key);
}

LONG RegDeleteSubKeyEverywhere(HKEY root, LPCWSTR key, LPCWSTR child) {
    if (!key || !*key || !child || !*child) return kRegEmptyKeyName;
    ScopedKey k;
    // A key that does not open counts as having nothing to delete, so it gives 0 and not an error.
    if (k.open(root, key, KEY_ALL_ACCESS) != ERROR_SUCCESS) return 0;
    // The index can advance here, unlike in RegDeleteTree, because the enumerated keys themselves
    // stay and only their `child` is deleted.
    for (DWORD index = 0;; ++index) {
        char16_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(k.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        // The result is ignored: a sub-key without this child is an ordinary case and must not end
        // the walk.
        RegDeleteSubKey(k.get(), name, child);
    }
    return 0;
}

bool TerminateRegText(char16_t* buffer, DWORD bytes, DWORD capacity) {
    const size_t units = bytes / sizeof(char16_t), room = capacity / sizeof(char16_t);
    if (!buffer || room == 0) return false;
    // Only the last unit is examined, and only after `units` is known to lie inside the buffer.
    if (units > 0 && units <= room && buffer[units - 1] == u'\0') return true;
    // With a capacity of 8 bytes there is room for 4 units: a 6-byte "abc" gets its terminator at
    // index 3, while 8 bytes without one return false. A size above the capacity, as left by a
    // read that was too large, also ends here.
    if (units >= room) return false;
    buffer[units] = u'\0';
    return true;
}

const char* RegTypeName(DWORD type) {
    switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN: return "REG_DWORD_BIG_ENDIAN";
    case REG_LINK: return "REG_LINK";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    // An unknown type therefore cannot be told from a real REG_NONE by its name.
    default: return "REG_NONE";
    }
}
