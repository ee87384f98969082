/*
 * Turns message ids and templates into finished text. FormatMessageA and FormatMessageW share one
 * template that picks the text from the caller's string, the registered message table or the
 * system error texts, has render fill its insertions, and delivers it in the caller's buffer or in
 * LocalAlloc memory. render works in UTF-8, and the wide form converts before and after it.
 * render_message uses the same renderer with a list of strings and tolerates insertions it cannot
 * fill. Ids from the table are found only after set_message_table has been called.
 */
#include "platform/win32/messages.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/win32/library.h"
#include "platform/win32/text.h"

namespace win32 {

namespace {

// Guards the span, not the entries it points to.
std::mutex g_table_mu;
std::span<const MessageText> g_table;

// Where an insertion's value comes from.
struct Inserts {
    const DWORD_PTR* array = nullptr;          // FormatMessage's argument array
    bool wide = false;                         // its strings are UTF-16
    const std::vector<std::string>* strings = nullptr;  // the event log's insertion strings
};

// Renders a message. Returns false when an insertion cannot be filled or its format is unknown
// (never in the lenient form, which leaves such insertions as they are).
bool render(std::string_view text, const Inserts& in, bool ignore_inserts, bool lenient, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A '%' at the very end has nothing to escape and is copied as it is.
        if (c != '%' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        char e = text[++i];
        // Insertion numbers run from 1 to 99, with a second digit taken when present: "%12" is
        // insertion 12, not insertion 1 followed by "2".
        if (e >= '1' && e <= '9') {
            const size_t start = i - 1;
            int n = e - '0';
            if (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') n = n * 10 + (text[++i] - '0');
            std::string_view insert_form = "s";
            // An optional format stands between exclamation marks: "%2!x!" is insertion 2 in
            // hexadecimal. Without one the insertion is a string.
            if (i + 1 < text.size() && text[i + 1] == '!') {
                size_t close = text.find('!', i + 2);
                if (close == std::string_view::npos) return false;
                insert_form = text.substr(i + 2, close - i - 2);
                i = close;
            }
            std::string_view literal = text.substr(start, i + 1 - start);
            // The insertion is copied whole, with its format, so that a later pass can fill it.
            // Other escapes, such as %n, are still converted in this pass.
            if (ignore_inserts) {
                out += literal;
                continue;
            }
            if (in.strings) {
                if (size_t(n) <= in.strings->size() && insert_form == "s") out += (*in.strings)[size_t(n) - 1];
                else if (lenient) out += literal;
                else return false;
                continue;
            }
            if (!in.array) {
                if (!lenient) return false;
                out += literal;
                continue;
            }
            // The array carries no length, so the caller must supply a value for every insertion
            // number the text uses.
            const DWORD_PTR value = in.array[n - 1];
            if (insert_form == "s" || insert_form == "S") {
                // "s" means the caller's own string type and "S" the other one: in the wide call
                // "S" is a byte string, in the narrow call it is UTF-16.
                const bool wide = (insert_form == "s") == in.wide;
                if (!value) out += "(null)";
                else if (wide) out += to_utf8(view(reinterpret_cast<const char16_t*>(value)));
                else out += reinterpret_cast<const char*>(value);
                continue;
            }
            char buf[32];
            // Numbers use the low 32 bits only: 0xFFFFFFFF prints as -1 with "d" and as 4294967295
            // with "u".
            const uint32_t v = uint32_t(value);
            if (insert_form == "d" || insert_form == "i" || insert_form == "ld") std::snprintf(buf, sizeof buf, "%" PRId32, int32_t(v));
            else if (insert_form == "u" || insert_form == "lu") std::snprintf(buf, sizeof buf, "%" PRIu32, v);
            else if (insert_form == "x" || insert_form == "lx") std::snprintf(buf, sizeof buf, "%" PRIx32, v);
            else if (insert_form == "X") std::snprintf(buf, sizeof buf, "%" PRIX32, v);
            else return false;
            out += buf;
            continue;
        }
        switch (e) {
            // %0 ends the message at once; whatever follows it, such as a line break, is dropped.
            case '0': return true;
            case 'n': out += "\r\n"; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'b': out += ' '; break;
            case '%': case '.': case '!': case ' ': out += e; break;
            default: out += '%'; out += e; break;
        }
    }
    return true;
}

template <class C>
DWORD format(DWORD flags, LPCVOID source, DWORD id, C* buffer, DWORD size, va_list* arguments) {
    constexpr bool wide = sizeof(C) == 2;
    std::string text;
    if (flags & FORMAT_MESSAGE_FROM_STRING) {
        if (!source) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        if constexpr (wide) text = to_utf8(view(static_cast<const char16_t*>(source)));
        else text = static_cast<const char*>(source);
    } else {
        const char* found = nullptr;
        // The registered table stands for the main program's messages, so it is searched only for
        // a null source or that module's handle. With any other module, only the system texts can
        // still supply the message.
        if ((flags & FORMAT_MESSAGE_FROM_HMODULE) &&
            (!source || source == static_cast<LPCVOID>(GetModuleHandleA(nullptr))))
            found = find_message(id);
        if (!found && (flags & FORMAT_MESSAGE_FROM_SYSTEM)) {
            if (const char* t = error_text(id)) {
                text = std::string(t) + "\r\n";
                found = text.c_str();
            }
        }
        if (!found) {
            SetLastError(ERROR_MR_MID_NOT_FOUND);
            return 0;
        }
        text = found;
    }
    if (arguments && !(flags & FORMAT_MESSAGE_ARGUMENT_ARRAY)) {
        SetLastError(ERROR_INVALID_PARAMETER);  // a va_list cannot be walked safely here
        return 0;
    }
    Inserts in;
    in.array = reinterpret_cast<const DWORD_PTR*>(arguments);
    in.wide = wide;
    std::string rendered;
    if (!render(text, in, flags & FORMAT_MESSAGE_IGNORE_INSERTS, false, rendered)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::basic_string<C> result;
    if constexpr (wide) result = to_utf16(rendered);
    else result = rendered;
    // In this mode `buffer` is really the address of a pointer that receives the new block, which
    // the caller releases with LocalFree.
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        if (!buffer) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // `size` is a minimum here, not a limit: "abc" with size 0 gets 4 units, and with size 100
        // gets 100.
        size_t units = std::max<size_t>(result.size() + 1, size);
        auto* mem = static_cast<C*>(LocalAlloc(LPTR, units * sizeof(C)));
        if (!mem) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        // Only the text is copied; the terminator comes from LPTR, which asks for zeroed memory.
        std::memcpy(mem, result.data(), result.size() * sizeof(C));
        *reinterpret_cast<C**>(buffer) = mem;
        return DWORD(result.size());
    }
    // A size equal to the text's length is too small, because the terminator needs one more unit.
    // Nothing is written in that case.
    if (!buffer || size <= result.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, result.data(), result.size() * sizeof(C));
    buffer[result.size()] = 0;
    return DWORD(result.size());
}

}  // namespace

// Replaces the earlier table. The entries are not copied, so they must outlive every use of the
// table.
void set_message_table(std::span<const MessageText> table) {
    std::lock_guard lock(g_table_mu);
    g_table = table;
}

// The pointer is used after the lock is released, so the text must stay valid even once another
// table is set. For duplicate ids the first entry wins.
const char* find_message(DWORD id) {
    std::lock_guard lock(g_table_mu);
    for (const MessageText& m : g_table)
        if (m.id == id) return m.text;
    return nullptr;
}

// An insertion beyond the list stays as written, so "%1 %3" with the single string "a" gives "a
// %3".
std::string render_message(std::string_view text, const std::vector<std::string>& inserts) {
    Inserts in;
    in.strings = &inserts;
    std::string out;
    render(text, in, false, true, out);
    return out;
}

}  // namespace win32

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    // A request for 0 bytes allocates 1, so that null always means failure.
    void* p = (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
    if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

// Returns null, the success value of this call; a null argument is allowed, as free ignores it.
HLOCAL LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD id, DWORD, LPSTR buffer, DWORD size,
                     va_list* arguments) {
    return win32::format<char>(flags, source, id, buffer, size, arguments);
}
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD id, DWORD, LPWSTR buffer, DWORD size,
                     va_list* arguments) {
    return win32::format<char16_t>(flags, source, id, buffer, size, arguments);
}
