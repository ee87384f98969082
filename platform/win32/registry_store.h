// The registry hives in memory and on disk: the key tree, its readable text form and the locked
// read-change-write cycle. registry.cpp builds the Windows calls on top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/types.h"

namespace win32::detail {

enum class Hive { LocalMachine, CurrentUser };

struct RegValue {
    std::u16string name;
    DWORD type = 0;
    std::vector<uint8_t> data;
};

// A key and the tree below it. A tree is freed without recursion, so that no depth of keys can
// exhaust the stack.
struct RegKey {
    std::u16string name;
    std::vector<RegValue> values;   // in creation order
    std::vector<RegKey> sub_keys;   // ordered by upper-case name

    RegKey() = default;
    explicit RegKey(std::u16string_view key_name) : name(key_name) {}
    RegKey(RegKey&&) noexcept = default;
    RegKey& operator=(RegKey&& other) noexcept;
    ~RegKey();

    RegKey* find_sub_key(std::u16string_view name);
    const RegKey* find_sub_key(std::u16string_view name) const;
    RegValue* find_value(std::u16string_view name);
    const RegValue* find_value(std::u16string_view name) const;
    // The sub-key of that name, created in its sorted place when missing.
    RegKey& add_sub_key(std::u16string_view name, bool& created);
    bool remove_sub_key(std::u16string_view name);
    void set_value(std::u16string_view name, DWORD type, std::vector<uint8_t> data);
    bool remove_value(std::u16string_view name);
};

const char* hive_root_name(Hive hive);  // "HKEY_LOCAL_MACHINE"

// The largest hive file read or written. A hive is read whole and parsed into a tree, and a change
// writes it back whole: the values the tools keep take a few kilobytes, and 32 MiB leaves room for
// many large values while bounding what one read holds.
inline constexpr size_t kMaxHiveBytes = size_t(32) << 20;

// The deepest key below a hive's root, in keys, as Windows keeps them: a deeper key is not created,
// and a hive that holds one is damaged.
inline constexpr size_t kMaxKeyDepth = 512;

// The text form of a hive, or nothing once it would pass `max_bytes` (the text is not built further).
std::optional<std::string> format_hive(Hive hive, const RegKey& root,
                                       size_t max_bytes = kMaxHiveBytes);
// And back. Parsing fails (false) on anything it cannot read exactly, and on a key deeper than
// kMaxKeyDepth. Its work grows with the text alone, whatever the order of the keys and values: a key
// named again joins the key of its first header (whose name's case it keeps), and a value named
// again in one key keeps its first place and name and takes the later data.
bool parse_hive(Hive hive, std::string_view text, RegKey& root);

// The hive as it is on disk now (an empty hive when it has no file yet), shared and unchanging: the
// tree read last is handed out again while the hive's file stays the same version, so a program's
// many questions read the file once, and a change by any process is read by the next question
// (KeptFile in host_file.h says on which file systems, and for which writes into the file). Returns a
// Windows error code: ERROR_CANTREAD when the hive file cannot be read (also when a folder, FIFO,
// device, link or a file over kMaxHiveBytes stands in its place), ERROR_REGISTRY_CORRUPT when its
// text is damaged.
DWORD load_hive(Hive hive, std::shared_ptr<const RegKey>& root);

// The locked change cycle: reads the hive from its file (never the tree kept for questions, so that
// no change by another process is written over), calls change(root, changed) on it and, when it
// returns ERROR_SUCCESS with changed set, writes the hive back atomically through a new file of its
// own, which nothing standing at a fixed name can hold. Returns change's code or an
// I/O error (ERROR_CANTWRITE also for a changed hive over kMaxHiveBytes, which is not written).
DWORD update_hive(Hive hive, const std::function<DWORD(RegKey& root, bool& changed)>& change);

// One value as a line of the hive's text form, without the line end: "Name"=sz:"text".
std::string format_value(const RegValue& value);

// Escaped, quoted UTF-16 text as the hive shows it, and back (false on a malformed text).
std::string quote_text(std::u16string_view units);
bool unquote_text(std::string_view quoted, std::u16string& units);

}  // namespace win32::detail
