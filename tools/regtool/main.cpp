// regtool: reads and sets values in the registry of the emulated machine.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/registry.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/text.h"

namespace {

// Turns one command line into calls on the Win32 registry functions and converts between UTF-8
// arguments and the registry's UTF-16, little-endian data. main splits the key into a root and a
// path; "set" and "delete" open or create what they need themselves, while "get" and "list" share
// a read-only handle that main opens and closes. Exit status 2 means the command line was wrong, 1
// that a registry call failed, 0 success.
const char kUsage[] =
    "usage: regtool [--root DIR] COMMAND KEY [ARGS]\n"
    "  get KEY NAME                  print a value (texts as text, DWORDs in decimal, other data in hex)\n"
    "  set KEY NAME TYPE [DATA...]   set a value, creating the key; TYPE is sz, expand_sz, multi_sz\n"
    "                                (one DATA per string), dword (decimal or 0x...), binary or\n"
    "                                none (hex bytes such as 0a,0d,00 or 0a0d00)\n"
    "  list KEY                      print the sub-keys and the values of a key\n"
    "  delete KEY [NAME]             delete a value, or a key that has no sub-keys\n"
    "KEY is HKLM\\... or HKCU\\... (or HKEY_LOCAL_MACHINE\\..., HKEY_CURRENT_USER\\...); an empty NAME\n"
    "is the key's default value. --root sets AGENT_ROOT, the root of the emulated machine.\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// Returns the exit status, so callers can report and leave in one statement. Codes without a known
// text print as "error" with the number.
int fail(const char* what, LSTATUS rc) {
    const char* text = win32::error_text(DWORD(rc));
    std::fprintf(stderr, "regtool: %s: %s (%d)\n", what, text ? text : "error", int(rc));
    return 1;
}

// Splits at the first backslash: "HKLM\Software\X" gives HKEY_LOCAL_MACHINE and "Software\X". Hive
// names match in any case; for any other hive the result is false and root is left unset.
bool split_key(std::string_view arg, HKEY& root, std::string& path) {
    size_t sep = arg.find('\\');
    std::string_view hive = arg.substr(0, sep);
    // A bare hive needs its own case: npos + 1 wraps to 0, and substr would return the hive name
    // as the path.
    path = sep == std::string_view::npos ? "" : std::string(arg.substr(sep + 1));
    if (win32::equal_ignore_case(hive, "HKLM") || win32::equal_ignore_case(hive, "HKEY_LOCAL_MACHINE")) {
        root = HKEY_LOCAL_MACHINE;
    } else if (win32::equal_ignore_case(hive, "HKCU") || win32::equal_ignore_case(hive, "HKEY_CURRENT_USER")) {
        root = HKEY_CURRENT_USER;
    } else {
        return false;
    }
    return true;
}

// Separators are dropped before pairing, so "0a,0d", "0a:0d" and "0a0d" all give the bytes 0a 0d.
// An odd number of digits is refused; an empty text gives no bytes and succeeds.
bool parse_hex(std::string_view text, std::vector<uint8_t>& out) {
    std::string digits;
    for (char c : text)
        if (c != ',' && c != ' ' && c != ':') digits += c;
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        char* end = nullptr;
        std::string byte = digits.substr(i, 2);
        unsigned long v = std::strtoul(byte.c_str(), &end, 16);
        // *end catches a bad second character. The first needs isxdigit because strtoul would
        // accept a sign there, reading "+5" as 5.
        if (*end || !std::isxdigit(static_cast<unsigned char>(byte[0]))) return false;
        out.push_back(uint8_t(v));
    }
    return true;
}

// Writes each unit low byte first, as the registry stores text: 'A' becomes 41 00.
std::vector<uint8_t> utf16_bytes(std::u16string_view units) {
    std::vector<uint8_t> out;
    for (char16_t u : units) {
        out.push_back(uint8_t(u));
        out.push_back(uint8_t(u >> 8));
    }
    return out;
}

// Inverse of utf16_bytes. An odd last byte is dropped, so cmd_get checks for an even size before
// treating data as text.
std::u16string units_of(const std::vector<uint8_t>& data) {
    std::u16string units(data.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) units[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);
    return units;
}

// Here argv[0] is the value's name and argv[1] its type, so argc is 3 when there is one DATA. The
// data is fully parsed before the key is created, so a bad argument leaves the registry untouched.
int cmd_set(HKEY root, const std::string& path, int argc, char** argv) {
    if (argc < 2) return usage();
    std::u16string name = win32::to_utf16(argv[0]);
    std::string_view type_name = argv[1];
    DWORD type;
    std::vector<uint8_t> data;
    if (type_name == "sz" || type_name == "expand_sz") {
        if (argc != 3) return usage();
        type = type_name == "sz" ? REG_SZ : REG_EXPAND_SZ;
        // The terminating zero is part of the stored data, so "ab" takes 6 bytes.
        data = utf16_bytes(win32::to_utf16(argv[2]) + u'\0');
    } else if (type_name == "multi_sz") {
        type = REG_MULTI_SZ;
        std::u16string all;
        for (int i = 2; i < argc; ++i) all += win32::to_utf16(argv[i]) + u'\0';
        // Each string has its own zero and one more ends the list: "a" and "b" become a 0 b 0 0,
        // 10 bytes. Without DATA just the closing zero is stored.
        data = utf16_bytes(all + u'\0');
    } else if (type_name == "dword") {
        if (argc != 3) return usage();
        char* end = nullptr;
        errno = 0;
        unsigned long long v = std::strtoull(argv[2], &end, 0);
        // strtoull accepts a minus sign and wraps the result, so -18446744073709551615 would come
        // out as 1 and pass the range test; hence the check for '-'. The first test refuses an
        // empty argument, where *end is zero too.
        if (!*argv[2] || *end || errno || v > 0xFFFFFFFFull || argv[2][0] == '-') {
            std::fprintf(stderr, "regtool: not a DWORD: %s\n", argv[2]);
            return 2;
        }
        type = REG_DWORD;
        // Stored low byte first: 258 becomes 02 01 00 00.
        data = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    } else if (type_name == "binary" || type_name == "none") {
        // DATA may be left out, which stores a value of zero length.
        if (argc > 3 || (argc == 3 && !parse_hex(argv[2], data))) {
            std::fprintf(stderr, "regtool: not hex bytes: %s\n", argc == 3 ? argv[2] : "");
            return 2;
        }
        type = type_name == "binary" ? REG_BINARY : REG_NONE;
    } else {
        return usage();
    }
    HKEY key = nullptr;
    std::u16string wpath = win32::to_utf16(path);
    // Opens the key if it exists and creates it otherwise.
    LSTATUS rc = RegCreateKeyExW(root, wpath.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return fail("cannot create the key", rc);
    rc = RegSetValueExW(key, name.c_str(), 0, type, data.data(), DWORD(data.size()));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 0 : fail("cannot set the value", rc);
}

int cmd_get(HKEY key, const char* name_arg) {
    std::u16string name = win32::to_utf16(name_arg);
    DWORD type = 0, size = 0;
    // The first call, without a buffer, only asks for the size; the second fetches the data. If
    // the first fails, its error skips the second and is reported below.
    LSTATUS rc = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    std::vector<uint8_t> data(size);
    if (rc == ERROR_SUCCESS) rc = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size);
    if (rc != ERROR_SUCCESS) return fail("cannot read the value", rc);
    // The second call sets size again, and only that many bytes are valid.
    data.resize(size);
    std::u16string units = units_of(data);
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && data.size() % 2 == 0) {
        // Prints up to the first zero. Without one, find gives npos and substr takes the whole
        // text.
        std::u16string text = units.substr(0, units.find(u'\0'));
        std::printf("%s\n", win32::to_utf8(text).c_str());
    } else if (type == REG_MULTI_SZ && data.size() % 2 == 0) {
        size_t pos = 0;
        // Stops at the empty string that closes the list or at the end of the data, so a list
        // without its final zero still prints. For a 0 b 0 0, pos goes 0, 2, 4 and stops there.
        while (pos < units.size() && units[pos] != 0) {
            size_t end = units.find(u'\0', pos);
            if (end == std::u16string::npos) end = units.size();
            std::printf("%s\n", win32::to_utf8(units.substr(pos, end - pos)).c_str());
            pos = end + 1;
        }
    } else if (type == REG_DWORD && data.size() == 4) {
        // The top byte is widened to unsigned before the shift, since 0x80 << 24 does not fit in
        // an int.
        std::printf("%u\n", unsigned(data[0] | data[1] << 8 | data[2] << 16 | uint32_t(data[3]) << 24));
    } else {
        // Also reached by text of odd size and by a DWORD that is not 4 bytes long, so malformed
        // data shows as raw bytes.
        for (size_t i = 0; i < data.size(); ++i) std::printf("%s%02x", i ? "," : "", data[i]);
        std::printf("\n");
    }
    return 0;
}

int cmd_list(HKEY key) {
    for (DWORD i = 0;; ++i) {
        char16_t name[256];
        // Set again for every key, because the call replaces the buffer's capacity with the length
        // of the name found. Registry key names have at most 255 characters, so 256 leaves room
        // for the zero.
        DWORD size = 256;
        LSTATUS rc = RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) return fail("cannot list the sub-keys", rc);
        std::printf("[%s]\n", win32::to_utf8(std::u16string_view(name, size)).c_str());
    }
    DWORD max_name = 0, max_data = 0;
    LSTATUS rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  &max_name, &max_data, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return fail("cannot read the key", rc);
    for (DWORD i = 0;; ++i) {
        // The reported maximum name length excludes the terminating zero, hence the extra unit.
        std::u16string name(max_name + 1, u'\0');
        std::vector<uint8_t> data(max_data);
        DWORD name_size = max_name + 1, data_size = max_data, type = 0;
        rc = RegEnumValueW(key, i, name.data(), &name_size, nullptr, &type, data.data(), &data_size);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) return fail("cannot list the values", rc);
        // Cuts both buffers to the lengths returned, so the name loses its padding and the data
        // holds only this value's bytes.
        name.resize(name_size);
        data.resize(data_size);
        std::printf("%s\n", win32::detail::format_value({name, type, data}).c_str());
    }
    return 0;
}

int cmd_delete(HKEY root, const std::string& path, int argc, char** argv) {
    std::u16string wpath = win32::to_utf16(path);
    // No NAME deletes the key itself. An empty NAME still counts as an argument, so it goes on
    // below and deletes the default value.
    if (argc == 0) {
        LSTATUS rc = RegDeleteKeyW(root, wpath.c_str());
        return rc == ERROR_SUCCESS ? 0 : fail("cannot delete the key", rc);
    }
    if (argc != 1) return usage();
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(root, wpath.c_str(), 0, KEY_SET_VALUE, &key);
    if (rc != ERROR_SUCCESS) return fail("cannot open the key", rc);
    std::u16string name = win32::to_utf16(argv[0]);
    rc = RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? 0 : fail("cannot delete the value", rc);
}

}  // namespace

int main(int argc, char** argv) {
    int i = 1;
    if (i < argc && (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (i + 1 < argc && std::strcmp(argv[i], "--root") == 0) {
        // Must come before the first registry call, so the whole command works on the chosen root.
        setenv("AGENT_ROOT", argv[i + 1], 1);
        i += 2;
    }
    if (argc - i < 2) return usage();
    std::string_view command = argv[i];
    HKEY root;
    std::string path;
    if (!split_key(argv[i + 1], root, path)) {
        std::fprintf(stderr, "regtool: not a key of HKLM or HKCU: %s\n", argv[i + 1]);
        return 2;
    }
    // Counts what follows KEY. For "regtool --root D get HKLM\S N" argc is 6 and i is 3, which
    // leaves 1.
    int rest = argc - i - 2;
    char** args = argv + i + 2;
    if (command == "set") return cmd_set(root, path, rest, args);
    if (command == "delete") return cmd_delete(root, path, rest, args);
    if (command != "get" && command != "list") return usage();
    // The counts are checked before the key is opened, so cmd_get can rely on args[0].
    if ((command == "get" && rest != 1) || (command == "list" && rest != 0)) return usage();
    HKEY key = nullptr;
    std::u16string wpath = win32::to_utf16(path);
    LSTATUS rc = RegOpenKeyExW(root, wpath.c_str(), 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) return fail("cannot open the key", rc);
    int status = command == "get" ? cmd_get(key, args[0]) : cmd_list(key);
    RegCloseKey(key);
    return status;
}
