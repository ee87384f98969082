/*
 * Expands printf-style formats with the Windows meaning of the conversions. The narrow and wide
 * entry points bring the format to UTF-16 and pass it, with a copy of the argument list, to one
 * loop that copies plain text, parses each conversion into a spec and reads its argument. Numbers
 * go to the C library under a rebuilt spec, while text is converted and padded here. The helpers
 * advance one shared list through a pointer, so a conversion that reads the wrong type or number
 * of arguments shifts the ones after it.
 */
#include "platform/win32/format.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/win32/text.h"

namespace win32 {

namespace {

// Widths and precisions beyond this are cut: no format of the tools comes near it, and a stray
// "%999999999d" must not ask for gigabytes.
constexpr int kMaxField = 65535;

// None also stands for "I32", and Ptr for "I", "z", "t" and "j". L changes only text and
// characters: an integer with it is read as a 32-bit int, like None.
enum class Length { None, HH, H, L, LL, BigL, Ptr, Wide };

// -1 means not given, which differs from 0: a double prints six decimals without a precision and
// none with precision 0.
struct Spec {
    std::string flags;
    int width = -1;
    int precision = -1;
    Length length = Length::None;
};

// Formats one number with the C library, from the parsed spec and the conversion letter.
template <class T>
std::u16string number(const Spec& s, const char* length, char conv, T value) {
    // Flags "-", width 6, precision 2 and conversion 'f' rebuild "%-6.2f". `length` must be the C
    // library's modifier for T, because snprintf reads the value by it.
    std::string spec(1, '%');
    spec += s.flags;
    if (s.width >= 0) spec += std::to_string(s.width);
    if (s.precision >= 0) {
        spec += '.';
        spec += std::to_string(s.precision);
    }
    spec += length;
    spec += conv;
    // The first call only measures. Zero is a valid result, as for the value 0 with "%.0d", and
    // gives empty text just as an error does.
    int n = std::snprintf(nullptr, 0, spec.c_str(), value);
    if (n <= 0) return {};
    std::string buf(size_t(n) + 1, '\0');
    std::snprintf(buf.data(), buf.size(), spec.c_str(), value);
    buf.resize(size_t(n));
    return std::u16string(buf.begin(), buf.end());  // ASCII digits only
}

// Width counts UTF-16 units, so a character outside the basic plane counts as two. The fill is
// spaces even with the "0" flag, and a missing width (-1) adds none.
void pad(std::u16string& out, std::u16string_view text, const Spec& s) {
    const bool left = s.flags.find('-') != std::string::npos;
    const size_t fill = s.width > 0 && size_t(s.width) > text.size() ? size_t(s.width) - text.size() : 0;
    if (!left) out.append(fill, u' ');
    out.append(text);
    if (left) out.append(fill, u' ');
}

// Whether a %s or %c argument is UTF-16: the lower-case letter means the format's own width, "h"
// narrow, "l" and "w" wide.
bool wide_argument(bool lower_case, bool wide_format, Length length) {
    if (length == Length::H) return false;
    if (length == Length::L || length == Length::Wide) return true;
    // "%S" in a narrow format compares false with false and is wide; in a wide format it compares
    // false with true and is narrow.
    return lower_case == wide_format;
}

// A text argument, at most `precision` units of it, as UTF-16.
template <class C>
std::u16string text_argument(va_list* ap, int precision) {
    const C* p = va_arg(*ap, const C*);
    if (!p) return u"(null)";
    // The precision is tested before p[n] is read, so "%.*s" works on a buffer without a
    // terminator. It counts bytes for narrow text, before conversion, and 16-bit units for wide.
    size_t n = 0;
    while ((precision < 0 || n < size_t(precision)) && p[n]) ++n;
    if constexpr (sizeof(C) == 2) return std::u16string(p, n);
    else return to_utf16(std::string_view(p, n));
}

// Gives -1 when there is no number. A '*' value is returned as passed, possibly negative or above
// the limit, and `from_star` tells the caller to handle that.
int read_field(std::u16string_view fmt, size_t& i, va_list* ap, bool& from_star) {
    from_star = false;
    if (i < fmt.size() && fmt[i] == u'*') {
        ++i;
        from_star = true;
        return va_arg(*ap, int);
    }
    if (i >= fmt.size() || fmt[i] < u'0' || fmt[i] > u'9') return -1;
    int v = 0;
    while (i < fmt.size() && fmt[i] >= u'0' && fmt[i] <= u'9') {
        // Adding stops once the limit is passed, so v stays at or below 655359 and cannot
        // overflow, while the remaining digits are still consumed.
        if (v <= kMaxField) v = v * 10 + (fmt[i] - u'0');
        ++i;
    }
    return v > kMaxField ? kMaxField : v;
}

// The engine: works on the format as UTF-16 and writes UTF-16. `wide` says whether the caller's
// format was a wide one, which decides what "%s" and "%c" mean.
std::u16string run(std::u16string_view fmt, bool wide, va_list* ap) {
    std::u16string out;
    size_t i = 0;
    while (i < fmt.size()) {
        const char16_t c = fmt[i];
        if (c != u'%') {
            out += c;
            ++i;
            continue;
        }
        const size_t start = i++;
        Spec s;
        while (i < fmt.size() && std::u16string_view(u"-+ #0").find(fmt[i]) != std::u16string_view::npos) {
            s.flags += char(fmt[i++]);
        }
        bool star = false;
        s.width = read_field(fmt, i, ap, star);
        // A negative '*' width means left-justified: -5 becomes the flag '-' and width 5.
        // INT32_MIN has no positive counterpart in an int, so it goes straight to the limit.
        if (star && s.width < 0) {
            s.flags += '-';
            s.width = s.width == INT32_MIN ? kMaxField : -s.width;
        }
        if (s.width > kMaxField) s.width = kMaxField;
        if (i < fmt.size() && fmt[i] == u'.') {
            ++i;
            s.precision = read_field(fmt, i, ap, star);
            // A '.' without digits means precision 0, but a negative '*' counts as no precision at
            // all.
            if (s.precision < 0) s.precision = star ? -1 : 0;
            if (s.precision > kMaxField) s.precision = kMaxField;
        }
        std::u16string_view rest = fmt.substr(i);
        // Longer prefixes are tested before their shorter beginnings: if "I" came before "I64",
        // "%I64d" would take '6' as its conversion letter.
        if (rest.starts_with(u"hh")) { s.length = Length::HH; i += 2; }
        else if (rest.starts_with(u"h")) { s.length = Length::H; i += 1; }
        else if (rest.starts_with(u"ll")) { s.length = Length::LL; i += 2; }
        else if (rest.starts_with(u"l")) { s.length = Length::L; i += 1; }
        else if (rest.starts_with(u"L")) { s.length = Length::BigL; i += 1; }
        else if (rest.starts_with(u"I64")) { s.length = Length::LL; i += 3; }
        else if (rest.starts_with(u"I32")) { s.length = Length::None; i += 3; }
        else if (rest.starts_with(u"I") || rest.starts_with(u"z") || rest.starts_with(u"t") ||
                 rest.starts_with(u"j")) { s.length = Length::Ptr; i += 1; }
        else if (rest.starts_with(u"w")) { s.length = Length::Wide; i += 1; }
        // The format ended inside a conversion, so its text is printed from the '%' on: "50%"
        // stays "50%".
        if (i >= fmt.size()) {
            out.append(fmt.substr(start));
            break;
        }
        const char16_t conv = fmt[i++];
        switch (conv) {
        case u'%':
            out += u'%';
            break;
        case u'd':
        case u'i':
            if (s.length == Length::LL) out += number(s, "ll", 'd', va_arg(*ap, long long));
            else if (s.length == Length::Ptr) out += number(s, "ll", 'd', (long long)va_arg(*ap, intptr_t));
            else {
                int v = va_arg(*ap, int);
                // Small integers arrive promoted to int, so the value is cut back to its own size:
                // 65535 prints as -1 with "%hd".
                if (s.length == Length::H) v = int16_t(v);
                if (s.length == Length::HH) v = int8_t(v);
                out += number(s, "", 'd', v);
            }
            break;
        case u'u':
        case u'o':
        case u'x':
        case u'X':
            if (s.length == Length::LL) out += number(s, "ll", char(conv), va_arg(*ap, unsigned long long));
            else if (s.length == Length::Ptr) out += number(s, "ll", char(conv), (unsigned long long)va_arg(*ap, uintptr_t));
            else {
                unsigned v = va_arg(*ap, unsigned);
                // Without the cut, a signed char of -1 would print as ffffffff with "%hhx" instead
                // of ff.
                if (s.length == Length::H) v = uint16_t(v);
                if (s.length == Length::HH) v = uint8_t(v);
                out += number(s, "", char(conv), v);
            }
            break;
        case u'e': case u'E': case u'f': case u'F': case u'g': case u'G': case u'a': case u'A':
            if (s.length == Length::BigL) out += number(s, "L", char(conv), va_arg(*ap, long double));
            else out += number(s, "", char(conv), va_arg(*ap, double));
            break;
        case u'p': {
            // A fresh spec drops the caller's flags and width. With 8-byte pointers 0x1A2B prints
            // as 0000000000001A2B, without a "0x".
            Spec p;
            p.flags = "0";
            p.width = int(2 * sizeof(void*));
            out += number(p, "ll", 'X', (unsigned long long)(uintptr_t)va_arg(*ap, void*));
            break;
        }
        // The pointer is still taken from the list, so that the conversions after it read their
        // own arguments.
        case u'n':
            (void)va_arg(*ap, void*);  // never written
            break;
        case u'c':
        case u'C': {
            const int v = va_arg(*ap, int);
            const std::u16string one = wide_argument(conv == u'c', wide, s.length)
                                           ? std::u16string(1, char16_t(v))
                                           : to_utf16(std::string(1, char(v)));
            pad(out, one, s);
            break;
        }
        case u's':
        case u'S':
            if (wide_argument(conv == u's', wide, s.length)) pad(out, text_argument<char16_t>(ap, s.precision), s);
            else pad(out, text_argument<char>(ap, s.precision), s);
            break;
        default:
            // No argument is read for an unknown letter, so the next conversion takes the one that
            // follows in the list.
            out.append(fmt.substr(start, i - start));
            break;
        }
    }
    return out;
}

}  // namespace

std::string vformat(const char* format, va_list args) {
    if (!format) return {};
    va_list ap;
    // The copy leaves the caller's list where it was. It also gives a true va_list to point to:
    // where that type is an array, the parameter is only a pointer and &args would have the wrong
    // type.
    va_copy(ap, args);
    std::u16string out = run(to_utf16(format), false, &ap);
    va_end(ap);
    return to_utf8(out);
}

std::string format(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string out = vformat(format, ap);
    va_end(ap);
    return out;
}

std::u16string vformat(const char16_t* format, va_list args) {
    if (!format) return {};
    va_list ap;
    va_copy(ap, args);
    std::u16string out = run(view(format), true, &ap);
    va_end(ap);
    return out;
}

std::u16string format(const char16_t* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::u16string out = vformat(format, ap);
    va_end(ap);
    return out;
}

}  // namespace win32
