// The small settings files with which tests and operators configure the stand-ins of the emulated
// machine (the directory service, the agent's outside libraries): "[Section]" headers and
// "Name = value" lines; '#' or ';' at the start of a line makes it a comment. Section and value
// names are compared without regard to case; values are kept as written, trimmed of outer blanks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win32 {

class IniFile {
public:
    // Reads a host file. False when it is missing, unreadable, not a regular file or larger than
    // 1 MiB.
    bool load(const std::string& host_path);
    // Parses text directly.
    void parse(std::string_view text);

    std::optional<std::string> get(std::string_view section, std::string_view name) const;
    // The value read as a decimal (or 0x hexadecimal) number; the fallback when missing or not a
    // number.
    long long get_number(std::string_view section, std::string_view name, long long fallback) const;
    // The value read as a list of items separated by commas, each trimmed of outer blanks; empty
    // items are left out (an empty list when the value is missing).
    std::vector<std::string> get_list(std::string_view section, std::string_view name) const;
    bool has_section(std::string_view section) const;
    // Names of the values of one section, in file order.
    std::vector<std::string> names(std::string_view section) const;

private:
    struct Entry {
        std::string section;
        std::string name;
        std::string value;
    };
    std::vector<Entry> entries_;
    std::vector<std::string> sections_;
};

}  // namespace win32
