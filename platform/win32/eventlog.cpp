/*
 * Keeps an event log as a text file with one tab-separated line per event, and reads it back into
 * records. Registering a source puts an object holding its name into the handle table, and the
 * handle must be passed to each later report. Both report forms turn their insertion strings into
 * UTF-8 and meet in one function, which renders the message, escapes the text fields and appends
 * the line. The reader splits on tabs and undoes the escapes, so writer and reader must agree on
 * field order, escapes and type words.
 */
#include "platform/win32/eventlog.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/win32/host_file.h"
#include "platform/win32/internal.h"
#include "platform/win32/machine.h"
#include "platform/win32/messages.h"
#include "platform/win32/text.h"

namespace {

// Holds its own copy of the name, so the caller's string need not outlive the registration.
struct EventSource : win32::detail::HandleObject {
    std::string name;
    explicit EventSource(std::string n) : name(std::move(n)) {}
};

// Shared by type_word and read_event_log, so a type added here is both written and recognised by
// its word.
const struct {
    WORD type;
    const char* word;
} kTypes[] = {
    {EVENTLOG_ERROR_TYPE, "Error"},           {EVENTLOG_WARNING_TYPE, "Warning"},
    {EVENTLOG_INFORMATION_TYPE, "Information"}, {EVENTLOG_AUDIT_SUCCESS, "AuditSuccess"},
    {EVENTLOG_AUDIT_FAILURE, "AuditFailure"}, {EVENTLOG_SUCCESS, "Success"},
};

// A type outside the table keeps its number: 64 becomes "Type64", which read_event_log turns back
// into 64.
std::string type_word(WORD type) {
    for (const auto& t : kTypes)
        if (t.type == type) return t.word;
    return "Type" + std::to_string(type);
}

// Either the variable or the file is enough. An unset or empty variable, or "0", does not override
// the file: its existence is still checked, and its content does not matter.
bool switch_set(const char* file, const char* env) {
    const char* v = std::getenv(env);
    if (v && *v && std::string_view(v) != "0") return true;
    struct stat st;
    return stat((win32::agent_root() + "/eventlog/" + file).c_str(), &st) == 0;
}

// After this no field holds a raw tab or line feed, which is what lets the reader split lines and
// fields without quoting rules. Bytes of 0x80 and above pass unchanged, so UTF-8 text stays
// readable.
std::string escape(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    // Two digits are written every time, since unescape takes exactly two: byte
                    // 0x1B becomes \x1b.
                    out += "\\x";
                    out += hex[u >> 4];
                    out += hex[u & 15];
                } else {
                    out += c;
                }
        }
    }
    return out;
}

// The inverse of escape. It returns false on a trailing backslash, an unknown escape letter or bad
// hex digits, and `out` then holds only the part decoded so far.
bool unescape(std::string_view s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        if (++i >= s.size()) return false;
        switch (s[i]) {
            case '\\': out += '\\'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'n': out += '\n'; break;
            case 'x': {
                // Here i is at the 'x', so both digits exist only if i + 2 is still a valid index.
                if (i + 2 >= s.size()) return false;
                char* end = nullptr;
                std::string h(s.substr(i + 1, 2));
                long v = std::strtol(h.c_str(), &end, 16);
                if (*end) return false;
                out += char(v);
                i += 2;
                break;
            }
            default: return false;
        }
    }
    return true;
}

std::string local_time_text() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    time_t t = tv.tv_sec;
    localtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, int(tv.tv_usec / 1000));
    return buf;
}

// Leading backslashes are dropped before the name is compared without regard to case, so \\HOST
// and host are the same server. The arguments are checked before the fail-register switch, so a
// bad argument gives its own error even while the switch is set.
HANDLE register_source(const char* server, const char* source) {
    if (!source || !*source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (server && *server) {
        std::string_view name(server);
        while (!name.empty() && name[0] == '\\') name.remove_prefix(1);
        if (!win32::equal_ignore_case(name, win32::computer_name())) {
            SetLastError(RPC_S_SERVER_UNAVAILABLE);
            return nullptr;
        }
    }
    if (!win32::ensure_machine()) return nullptr;
    if (switch_set("fail-register", "AGENT_EVENTLOG_FAIL_REGISTER")) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    return win32::make_handle(win32::detail::add_handle(std::make_shared<EventSource>(source)));
}

// Nothing is written until all checks have passed and the whole line is built. The shared pointer
// to the source keeps its name valid even if another thread deregisters the handle meanwhile.
BOOL report(HANDLE h, WORD type, WORD category, DWORD id, const std::vector<std::string>& strings,
            DWORD data_size, const void* data) {
    auto src = win32::detail::handle_object<EventSource>(h);
    if (!src) return FALSE;
    if (data_size && !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (switch_set("fail-report", "AGENT_EVENTLOG_FAIL_REPORT")) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return FALSE;
    }
    std::string message;
    // An id without a message text is still logged, with an empty message field; the insertion
    // strings follow in their own fields either way.
    if (const char* text = win32::find_message(id)) {
        message = win32::render_message(text, strings);
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    }
    static const char hex[] = "0123456789abcdef";
    std::string data_hex;
    for (DWORD i = 0; i < data_size; ++i) {
        uint8_t b = static_cast<const uint8_t*>(data)[i];
        data_hex += hex[b >> 4];
        data_hex += hex[b & 15];
    }
    // The type word, the numbers and the hex data cannot contain a tab, so only the other fields
    // go through escape. These eight fields are fixed; the insertion strings start at index 8.
    std::string line = escape(local_time_text()) + '\t' + escape(win32::computer_name()) + '\t' +
                       escape(src->name) + '\t' + type_word(type) + '\t' + std::to_string(category) +
                       '\t' + std::to_string(id) + '\t' + data_hex + '\t' + escape(message);
    for (const std::string& s : strings) line += '\t' + escape(s);
    line += '\n';
    // Only a regular file takes the line: a FIFO in the log's place fails at once instead of
    // waiting for a reader.
    int fd = -1;
    if (DWORD error = win32::open_host_file_to_append(win32::event_log_path(), 0644, fd,
                                                      win32::Links::refuse)) {
        SetLastError(error);
        return FALSE;
    }
    size_t written;
    bool ok = win32::detail::write_fully(fd, line.data(), line.size(), written);  // one append
    // Saved at once because close may change errno before it is turned into the last error.
    int err = errno;
    close(fd);
    if (!ok) {
        win32::set_last_error_from_errno(err);
        return FALSE;
    }
    return TRUE;
}

// The A and W forms: the insertion strings in UTF-8.
template <class C>
BOOL report_strings(HANDLE source, WORD type, WORD category, DWORD id, WORD num_strings, const C** strings,
                    DWORD data_size, const void* data) {
    // A null array is accepted only with a count of zero.
    if (num_strings && !strings) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> list;
    for (WORD i = 0; i < num_strings; ++i) {
        // Two-byte characters mark the W form, which needs conversion; the A form's bytes are
        // taken as they are.
        if constexpr (sizeof(C) == 2) list.push_back(win32::to_utf8(win32::view(strings[i])));
        else list.emplace_back(win32::view(strings[i]));
    }
    return report(source, type, category, id, list, data_size, data);
}

}  // namespace

HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source) { return register_source(server, source); }
HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR source) {
    // The null tests below use the original pointers, because a std::string cannot say that its
    // source was null.
    std::string s = win32::to_utf8(win32::view(server)), n = win32::to_utf8(win32::view(source));
    return register_source(server ? s.c_str() : nullptr, source ? n.c_str() : nullptr);
}

BOOL DeregisterEventSource(HANDLE source) {
    // The lookup asks for an EventSource, so a handle of another kind, such as a file, is refused
    // instead of being closed.
    if (!win32::detail::find_as<EventSource>(win32::handle_number(source))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    win32::detail::remove_handle(win32::handle_number(source));
    return TRUE;
}

BOOL ReportEventA(HANDLE source, WORD type, WORD category, DWORD id, PSID, WORD num_strings,
                  DWORD data_size, LPCSTR* strings, LPVOID data) {
    return report_strings(source, type, category, id, num_strings, strings, data_size, data);
}

BOOL ReportEventW(HANDLE source, WORD type, WORD category, DWORD id, PSID, WORD num_strings,
                  DWORD data_size, LPCWSTR* strings, LPVOID data) {
    return report_strings(source, type, category, id, num_strings, strings, data_size, data);
}

namespace win32 {

namespace {
// The largest log that read_event_log reads.
constexpr size_t kMaxReadBytes = size_t(256) << 20;
}  // namespace

std::string event_log_path() { return agent_root() + "/eventlog/Application.log"; }

std::vector<EventRecord> read_event_log() {
    std::vector<EventRecord> out;
    std::string text;
    read_host_file(event_log_path(), kMaxReadBytes, text, nullptr, nullptr, Links::refuse);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t pos = 0;
        // Empty fields are kept, because position gives a field its meaning: an event without data
        // still has its seventh field.
        for (;;) {
            size_t tab = line.find('\t', pos);
            fields.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
            if (tab == std::string::npos) break;
            pos = tab + 1;
        }
        // Eight fields are the minimum, for an event without insertion strings.
        if (fields.size() < 8) continue;
        EventRecord r;
        bool ok = unescape(fields[0], r.time) && unescape(fields[1], r.computer) &&
                  unescape(fields[2], r.source) && unescape(fields[7], r.message);
        bool known = false;
        for (const auto& t : kTypes)
            if (fields[3] == t.word) r.type = t.type, known = true;
        // Skips the four letters of "Type" and reads the number after them.
        if (!known && fields[3].rfind("Type", 0) == 0) r.type = WORD(std::atoi(fields[3].c_str() + 4));
        r.category = WORD(std::strtoul(fields[4].c_str(), nullptr, 10));
        r.id = DWORD(std::strtoul(fields[5].c_str(), nullptr, 10));
        // Takes two digits per byte and ignores an odd one at the end: "0aff3" gives 0x0A and
        // 0xFF.
        for (size_t i = 0; i + 1 < fields[6].size(); i += 2)
            r.data.push_back(uint8_t(std::strtoul(fields[6].substr(i, 2).c_str(), nullptr, 16)));
        // One bad escape in any string ends the loop and drops the whole record, so callers don't
        // get half-decoded events.
        for (size_t i = 8; i < fields.size() && ok; ++i) {
            std::string s;
            ok = unescape(fields[i], s);
            r.strings.push_back(s);
        }
        if (ok) out.push_back(std::move(r));
    }
    return out;
}

}  // namespace win32
