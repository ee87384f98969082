/*
 * Turns one section of the ini file into the values that a setup step needs. load runs three
 * stages in a fixed order: readLines fetches the raw lines, parseLines sorts them into fields, and
 * validate looks for required keys left empty. Each stage works on the members that the one before
 * it filled. Section names and section lines both come through read_profile_list and
 * split_profile_list, so the two share one way of detecting a cut list.
 */
#include "deploygate/read_section.h"

#include "platform/win32/errors.h"
#include "platform/win32/profile.h"

namespace {

constexpr uint32_t kReaderBufferSize = 2000;
constexpr uint32_t kLargestBufferSize = 16u << 20;

constexpr const char* kProductName = "APP_PRODUCTNAME";
constexpr const char* kAppName = "APP_NAME";
constexpr const char* kAppArgs = "APP_ARGS";
constexpr const char* kSuccess = "APP_SUCCESS";
constexpr const char* kError = "APP_ERROR";
constexpr const char* kDefaultErrorMessage = "APP_DEF_ERRMSG";
constexpr const char* kAppMessage = "APP_MESSAGE";
constexpr const char* kMessageTitle = "MSG_TITLE";
constexpr const char* kSilentInstall = "SILENT_INSTALL";

// The target is emptied first, so the two lists must differ; operator= ensures this by returning
// early on self-assignment.
void copy_list(const CStringList& from, CStringList& to) {
    to.RemoveAll();
    to.AddTail(&from);
}

void copy_map(const CMapStringToString& from, CMapStringToString& to) {
    if (&from == &to) return;
    to.RemoveAll();
    for (POSITION p = from.GetStartPosition(); p;) {
        CString key, value;
        from.GetNextAssoc(p, key, value);
        to.SetAt(key, value);
    }
}

}  // namespace

namespace deploygate {

bool read_profile_list(const std::function<uint32_t(char*, uint32_t)>& call, std::string& list,
                       uint32_t& count) {
    // Sizes run 2000, 4000, 8000 and so on. 16,384,000 is still below the limit, so the last size
    // tried is 32,768,000.
    for (uint32_t size = kReaderBufferSize;; size *= 2) {
        std::string buffer(size, '\0');
        // Cleared so that an error left by an earlier call is not taken for a failure when the
        // list is merely empty.
        SetLastError(ERROR_SUCCESS);
        count = call(buffer.data(), size);
        // A file that cannot be read gives the empty list too: only the last error tells.
        if (count == 0 && GetLastError() != ERROR_SUCCESS) return false;
        // Only an answer of size - 2 can mean a cut list; a larger buffer tells for sure.
        if (count + 2 != size || size < 2) {
            buffer.resize(count < size ? count : size);
            list = std::move(buffer);
            return true;
        }
        if (size >= kLargestBufferSize) return false;
    }
}

// "a=1", a zero, "b=2", a zero gives two views. They point into the caller's string, which must
// outlive them and stay unchanged; both callers in the program copy each view into a CString.
std::vector<std::string_view> split_profile_list(const std::string& list) {
    std::vector<std::string_view> texts;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\0', start);
        // The last text may lack its closing zero, since the count need not include it.
        if (end == std::string::npos) end = list.size();
        if (end > start) texts.push_back(std::string_view(list).substr(start, end - start));
        start = end + 1;
    }
    return texts;
}

}  // namespace deploygate

// The three containers exist from construction on, so the other methods use them without a null
// check. The 10 is the block size by which list and map grow, not a limit.
ReadSection::ReadSection()
    : lines_(std::make_unique<CStringList>(10)),
      success_codes_(std::make_unique<CStringArray>()),
      error_messages_(std::make_unique<CMapStringToString>(10)) {}

// Delegates first because the assignment copies into containers that must already exist.
ReadSection::ReadSection(const ReadSection& other) : ReadSection() { *this = other; }

ReadSection& ReadSection::operator=(const ReadSection& other) {
    if (this == &other) return *this;
    copy_list(*other.lines_, *lines_);
    section_name_ = other.section_name_;
    section_size_ = other.section_size_;
    ini_path_ = other.ini_path_;
    product_name_ = other.product_name_;
    app_name_ = other.app_name_;
    app_args_ = other.app_args_;
    success_codes_->Copy(*other.success_codes_);
    copy_map(*other.error_messages_, *error_messages_);
    default_error_message_ = other.default_error_message_;
    message_title_ = other.message_title_;
    app_message_ = other.app_message_;
    silent_install_ = other.silent_install_;
    return *this;
}

ReadSection::~ReadSection() = default;

CString ReadSection::load(const CString& section_name, const CString& ini_path) {
    section_name_ = section_name;
    ini_path_ = ini_path;
    // A section that reads as empty without an error passes parseLines, having no bad line. In a
    // new object validate then reports it, naming APP_PRODUCTNAME, or MSG_TITLE for "final".
    if (!readLines() || parseLines() == 0) return kInvalidIniFormat;
    CString missing = validate();
    if (!missing.IsEmpty()) return "Invalid value of " + missing + " in section " + section_name_;
    return CString();
}

bool ReadSection::readLines() {
    lines_->RemoveAll();
    std::string list;
    uint32_t count = 0;
    const bool whole = deploygate::read_profile_list(
        [&](char* buffer, uint32_t size) {
            return GetPrivateProfileSectionA(section_name_, buffer, size, ini_path_);
        },
        list, count);
    if (!whole) return false;
    section_size_ = int32_t(count);
    for (std::string_view line : deploygate::split_profile_list(list)) lines_->AddTail(CString(line));
    return true;
}

int ReadSection::parseLines() {
    // Codes and messages gather over repeated lines, so they start empty; for the plain values the
    // last line of a key wins.
    success_codes_->RemoveAll();
    error_messages_->RemoveAll();
    for (POSITION p = lines_->GetHeadPosition(); p;) {
        const std::string_view line = lines_->GetNext(p).str();
        // Splits at the first '=', so "APP_ARGS=/dir=x" keeps "/dir=x" as its value.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) return 0;
        const CString key(line.substr(0, eq));
        // Only the value of a known key is copied out of its line.
        const auto value = [&] { return CString(line.substr(eq + 1)); };
        if (key.CompareNoCase(kProductName) == 0) {
            product_name_ = value();
        } else if (key.CompareNoCase(kAppName) == 0) {
            app_name_ = value();
        } else if (key.CompareNoCase(kAppArgs) == 0) {
            app_args_ = value();
        } else if (key.CompareNoCase(kSuccess) == 0) {
            // Every piece counts, empty ones and the last one included.
            const CString codes = value();
            // "0,3010," gives "0", "3010" and "". The empty piece later converts to 0, so it
            // accepts exit code 0; an empty APP_SUCCESS likewise yields one piece and passes
            // validate.
            int start = 0;
            for (int comma; (comma = codes.Find(',', start)) >= 0; start = comma + 1)
                success_codes_->Add(codes.Mid(start, comma - start));
            success_codes_->Add(codes.Mid(start));
        } else if (key.CompareNoCase(kError) == 0) {
            const CString error = value();
            const int comma = error.Find(',');
            if (comma < 0) return 0;
            // "5,Disk full, retry" stores "Disk full, retry" under "5". The key is later looked up
            // as text, so "05" would not match exit code 5.
            error_messages_->SetAt(error.Left(comma), error.Mid(comma + 1));
        } else if (key.CompareNoCase(kDefaultErrorMessage) == 0) {
            default_error_message_ = value();
        } else if (key.CompareNoCase(kAppMessage) == 0) {
            app_message_ = value();
        } else if (key.CompareNoCase(kMessageTitle) == 0) {
            message_title_ = value();
        } else if (key.CompareNoCase(kSilentInstall) == 0) {
            silent_install_ = value();
        }
    }
    return 1;
}

CString ReadSection::validate() const {
    // Only the exact name "final" spares a section the step keys.
    const bool final_section = section_name_ == "final";
    if (!final_section) {
        // The order decides which key is reported when several are missing. APP_ARGS and APP_ERROR
        // are not checked, so both are optional.
        if (product_name_.IsEmpty()) return kProductName;
        if (app_name_.IsEmpty()) return kAppName;
        if (success_codes_->IsEmpty()) return kSuccess;
        if (default_error_message_.IsEmpty()) return kDefaultErrorMessage;
    }
    if (message_title_.IsEmpty()) return kMessageTitle;
    if (app_message_.IsEmpty()) return kAppMessage;
    if (!final_section && silent_install_.IsEmpty()) return kSilentInstall;
    return CString();
}
