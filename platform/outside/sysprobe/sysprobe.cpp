// Our stand-in for the check library. Each call is recorded as one line in
// $AGENT_ROOT/sysprobe/checks.log: the number of sections, then each section's name and product,
// tab-separated (lost when anything but a regular file, or a link, is in the log's place). The check refuses
// when $AGENT_ROOT/sysprobe/refuse exists, with the file's text as the message (a default text when
// the file is empty or is no readable file of at most 64 KiB), and passes otherwise.
#include "platform/outside/sysprobe/sysprobe.h"

#include <sys/stat.h>

#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/host_file.h"
#include "platform/win32/machine.h"

namespace {

constexpr const char* kDefaultRefusal = "The pre-install check of this machine failed. Setup cannot continue.";
constexpr size_t kMaxRefusalBytes = 64 * 1024;

void record_call(const std::string& dir, const std::vector<ReadSection>& sections) {
    std::string line = "sections=" + std::to_string(sections.size());
    for (const ReadSection& s : sections) {
        line += '\t';
        line += s.getSectionName().str();
        if (!s.getProductName().IsEmpty()) line += " (" + s.getProductName().str() + ")";
    }
    line += '\n';
    // Only a regular file takes the line; with anything else in its place, a link included, the
    // line is lost.
    win32::append_to_host_file(dir + "/checks.log", line, 0666, win32::Links::refuse);
}

}  // namespace

int doPreInstallCheck(std::vector<ReadSection>& sections, CString& message) {
    const std::string dir = win32::agent_root() + "/sysprobe";
    if (win32::ensure_machine()) {
        mkdir(dir.c_str(), 0700);
        record_call(dir, sections);
    }
    std::string text;
    const DWORD error = win32::read_host_file(dir + "/refuse", kMaxRefusalBytes, text);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 0;
    // A refusal that cannot be read (a folder, a FIFO, a huge file) still refuses, with the default text.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    message = text.empty() ? kDefaultRefusal : text.c_str();
    return 1;
}
