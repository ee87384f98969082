// One section of deploygate.ini: its lines as read, and the values of the keys that drive one
// setup step. The pre-install check library (sysprobe) receives the sections by reference, so the
// record keeps the field order it knows: after the table of virtual operations (the destructor),
// the lines, the section's name, size and file, then the values.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/mfc/collections.h"
#include "platform/mfc/cstring.h"

// The error texts of loading and validation.
inline constexpr const char* kInvalidIniFormat = "Error: Invalid INI file Format. Exiting.";

class ReadSection {
public:
    ReadSection();
    ReadSection(const ReadSection& other);
    ReadSection& operator=(const ReadSection& other);
    virtual ~ReadSection();

    // Reads, parses and validates the named section of the file; the error text, empty for success.
    CString load(const CString& section_name, const CString& ini_path);
    // Reads the section's non-empty lines in file order; false when the section cannot be read
    // whole.
    bool readLines();
    // 1 when every line is "key=value" and every APP_ERROR value holds a ',', otherwise 0.
    int parseLines();
    // The first key that the section lacks, or empty.
    CString validate() const;

    const CStringList& getLines() const { return *lines_; }
    const CString& getSectionName() const { return section_name_; }
    int32_t getSectionSize() const { return section_size_; }
    const CString& getIniPath() const { return ini_path_; }
    const CString& getProductName() const { return product_name_; }
    const CString& getAppName() const { return app_name_; }
    const CString& getAppArgs() const { return app_args_; }
    const CStringArray& getSuccessCodes() const { return *success_codes_; }
    const CMapStringToString& getErrorMessages() const { return *error_messages_; }
    const CString& getDefaultErrorMessage() const { return default_error_message_; }
    const CString& getMessageTitle() const { return message_title_; }
    const CString& getAppMessage() const { return app_message_; }
    const CString& getSilentInstall() const { return silent_install_; }

private:
    std::unique_ptr<CStringList> lines_;
    CString section_name_;
    int32_t section_size_ = 0;
    CString ini_path_;
    CString product_name_;
    CString app_name_;
    CString app_args_;
    std::unique_ptr<CStringArray> success_codes_;
    std::unique_ptr<CMapStringToString> error_messages_;
    CString default_error_message_;
    CString message_title_;
    CString app_message_;
    CString silent_install_;
};

namespace deploygate {

// Reads a whole double-zero list from a profile call given (buffer, size): first into the reader's
// buffer of 2000 characters, then into larger ones while the list does not fit (the call answers
// size - 2). False when the list is still cut at the largest size (16 MiB). `list` gets the
// characters the call counted, `count` the call's answer.
bool read_profile_list(const std::function<uint32_t(char*, uint32_t)>& call, std::string& list,
                       uint32_t& count);

// The texts of a double-zero list, without the empty ones (views into `list`).
std::vector<std::string_view> split_profile_list(const std::string& list);

}  // namespace deploygate
