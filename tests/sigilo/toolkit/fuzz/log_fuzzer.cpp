// libFuzzer target: the report a context's log handlers receive, on any format and arguments. The
// input is split at zero bytes into the format, the module name, the line (up to 4 bytes, little-
// endian) and up to 10 arguments; an argument that starts with '#' is the number of its next bytes
// (up to 4, little-endian), any other a text. The message must be exactly what a plain expansion
// of the format gives; the sanitizers check that nothing is written outside it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sigilo/toolkit/toolkit.h"

namespace {

struct Capture {
    const char* format = nullptr;
    std::vector<std::string> messages;
};

void supplyFormat(ToolkitCtx*, void* user, int, int, const char** format) {
    *format = static_cast<Capture*>(user)->format;
}

void sink(ToolkitCtx*, void* user, const char* message) {
    static_cast<Capture*>(user)->messages.push_back(message);
}

uint32_t littleEndian(const std::string& bytes, size_t from) {
    uint32_t value = 0;
    for (size_t i = from; i < bytes.size() && i < from + 4; ++i)
        value |= uint32_t(uint8_t(bytes[i])) << (8 * (i - from));
    return value;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The expansion written out plainly: "%f" the module, "%l" the line, "%nD", "%sD" and "%D" argument
// D (a number as unsigned decimal; a text, unless some reference names it as a number); '%' before
// any other character gives that character.
std::string model(const std::string& format, const std::string& module, uint32_t line,
                  const std::vector<ToolkitLogArg>& args) {
    bool textAsNumber[10] = {};
    for (size_t i = 0; i + 2 < format.size() + 1; ++i) {
        if (format[i] != '%') continue;
        if (format[i + 1] == 'n' && i + 2 < format.size() && isDigit(format[i + 2])) {
            textAsNumber[format[i + 2] - '0'] = true;
            i += 2;
        } else {
            ++i;  // the character after '%' is never the start of a reference
        }
    }
    auto argument = [&](int d) -> std::string {
        if (size_t(d) >= args.size()) return "";
        const ToolkitLogArg& a = args[size_t(d)];
        if (!a.isText) return std::to_string(a.number);
        return textAsNumber[d] ? "" : std::string(a.text);
    };
    std::string out;
    for (size_t i = 0; i < format.size();) {
        const char c = format[i++];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i >= format.size()) break;
        const char next = format[i];
        if ((next == 'n' || next == 's') && i + 1 < format.size() && isDigit(format[i + 1])) {
            out += argument(format[i + 1] - '0');
            i += 2;
        } else if (isDigit(next)) {
            out += argument(next - '0');
            ++i;
        } else if (next == 'f') {
            out += module;
            ++i;
        } else if (next == 'l') {
            out += std::to_string(line);
            ++i;
        } else {
            out += next;
            ++i;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 14) return 0;
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && fields.size() < 13) fields.emplace_back();
        else fields.back() += char(data[i]);
    }
    const std::string& format = fields[0];
    const std::string module = fields.size() > 1 ? fields[1] : "certobj";
    const uint32_t line = fields.size() > 2 ? littleEndian(fields[2], 0) : 612;
    std::vector<ToolkitLogArg> args;
    for (size_t f = 3; f < fields.size(); ++f) {
        if (!fields[f].empty() && fields[f][0] == '#') args.emplace_back(littleEndian(fields[f], 1));
        else args.emplace_back(fields[f].c_str());
    }

    Capture capture;
    capture.format = format.c_str();
    ToolkitLogHandler handler{nullptr, supplyFormat, sink, &capture};
    ToolkitCtx ctx{};
    ctx.tag = tkTagToolkitCtx;
    ctx.logHandlers = &handler;
    if (toolkitLogErrorArgs(&ctx, tkErrNullArgument, tkSeverityError, module.c_str(), line,
                            args.data(), uint32_t(args.size())) != tkErrNullArgument) {
        __builtin_trap();
    }
    if (capture.messages.size() != 1 || capture.messages[0] != model(format, module, line, args))
        __builtin_trap();
    return 0;
}
