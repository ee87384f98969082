/*
 * Builds, parses and reads coded prompts, and turns them into readable text by putting their
 * arguments in place of "%1", "%2" and so on. CpInit or CpParse must fill a record first; CpAddArg
 * then appends to it. CpGetNumber has to run before CpNextArg, because it sets the cursor that
 * CpNextArg moves along. CpTranslate and CpTranslateText chain these steps on a record of their
 * own, and differ only in where the text comes from.
 */
#include "hostenroll/prompt/coded_prompt.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A record holds a coded prompt when its length is in range, its text is terminated there and
// starts with the two digits of a number.
bool loaded(const CpRecord* r) {
    // The length test comes first because it keeps the index of the next test inside text. A
    // zeroed record fails it with length 0.
    return r->length >= 2 && r->length < kCpTextSize && r->text[r->length] == 0 &&
           is_digit(r->text[0]) && is_digit(r->text[1]);
}

}  // namespace

int CpInit(CpRecord* record, int number) {
    if (!record) return CP_NO_RECORD;
    if (number < kCpFirstNumber || number > kCpLastNumber) return CP_BAD_NUMBER;
    // Two digits even for small numbers, 5 giving "05", since loaded() and CpGetNumber rely on
    // both positions being digits.
    std::snprintf(record->text, sizeof record->text, "%02d", number);
    record->length = 2;
    record->cursor = 0;
    return CP_OK;
}

int CpParse(CpRecord* record, const char* coded) {
    if (!record) return CP_NO_RECORD;
    if (!coded) return CP_MALFORMED;
    const size_t n = strnlen(coded, kCpTextSize);
    // The length is tested before any character is read. A bad start is reported as malformed even
    // when the text is also too long.
    if (n < 2 || !is_digit(coded[0]) || !is_digit(coded[1]) || (n > 2 && coded[2] != ' '))
        return CP_MALFORMED;
    if (n >= size_t(kCpTextSize)) return CP_TOO_LONG;
    std::memcpy(record->text, coded, n);
    record->text[n] = 0;
    record->length = int(n);
    record->cursor = 0;
    return CP_OK;
}

// Appends in place and leaves the cursor alone. Every check precedes the first write, so a refused
// argument leaves the record as it was.
int CpAddArg(CpRecord* record, const void* value, int kind, int max_length) {
    if (!record) return CP_NO_RECORD;
    if (!value) return CP_BAD_ARGUMENT;
    if (!loaded(record)) return CP_NOT_LOADED;
    char number[16];
    std::string_view argument;
    if (kind == CP_ARG_INT) {
        const int n = std::snprintf(number, sizeof number, "%d", *static_cast<const int*>(value));
        argument = {number, size_t(n)};
    } else if (kind == CP_ARG_TEXT) {
        if (max_length < 0) return CP_BAD_ARGUMENT;
        const char* text = static_cast<const char*>(value);
        // Looks one character beyond the limit, so that a longer text is told from one that just
        // fits, without reading further. The cast comes before the addition, so INT_MAX does not
        // overflow.
        const size_t n = strnlen(text, size_t(max_length) + 1);
        if (n > size_t(max_length)) return CP_BAD_ARGUMENT;
        argument = {text, n};
    } else {
        return CP_BAD_KIND;
    }
    const size_t length = size_t(record->length);
    // Counts the separating space; the sum must stay below 128 to leave room for the zero. With
    // 120 characters loaded, an argument of 6 fits (127) and one of 7 does not.
    if (length + 1 + argument.size() >= size_t(kCpTextSize)) return CP_TOO_LONG;
    record->text[length] = ' ';
    std::memcpy(record->text + length + 1, argument.data(), argument.size());
    record->length = int(length + 1 + argument.size());
    record->text[record->length] = 0;
    return CP_OK;
}

int CpGetNumber(CpRecord* record, int* number) {
    if (!record) return CP_NO_RECORD;
    if (!loaded(record)) return CP_NOT_LOADED;
    if (!number) return CP_BAD_ARGUMENT;
    const int n = (record->text[0] - '0') * 10 + (record->text[1] - '0');
    if (n < kCpFirstNumber || n > kCpLastNumber) return CP_BAD_NUMBER;
    *number = n;
    // Skips two digits and the space. For "05" alone the cursor is then past length 2, so
    // CpNextArg reports no more. Calling this again rewinds to the first argument.
    record->cursor = 3;
    return CP_OK;
}

// For "05 4 8" (length 6) the cursor goes 3, 5, 7: the calls give "4", then "8", then CP_NO_MORE
// as 7 is past 6. A buffer that is too small leaves the cursor in place, so the same argument can
// be asked for again.
int CpNextArg(CpRecord* record, char* out, int size) {
    if (!record) return CP_NO_RECORD;
    if (!loaded(record)) return CP_NOT_LOADED;
    if (record->cursor <= 0) return CP_NUMBER_NOT_READ;
    // The text after the number is " arg1 arg2 ...": an argument starts after each space, so one
    // ending the text leaves an empty last argument; past the text's end there are no more.
    if (record->cursor > record->length) return CP_NO_MORE;
    if (!out || size <= 0) return CP_BAD_ARGUMENT;
    const std::string_view rest(record->text + record->cursor,
                                size_t(record->length - record->cursor));
    const size_t n = rest.find(' ') == std::string_view::npos ? rest.size() : rest.find(' ');
    if (n >= size_t(size)) return CP_BAD_ARGUMENT;
    std::memcpy(out, rest.data(), n);
    out[n] = 0;
    record->cursor += int(n) + 1;
    return CP_OK;
}

const char* CpText(const CpRecord* record) {
    return record ? record->text : nullptr;
}

int CpLength(const CpRecord* record) {
    return record ? record->length : 0;
}

int CpReplaceAll(char* buffer, int capacity, int* length, const char* pattern,
                 const char* replacement, int* offset) {
    if (!buffer || !length || !pattern || !replacement || capacity < kCpPromptTextSize)
        return CP_BAD_ARGUMENT;
    int64_t len = *length;
    int64_t pos = offset ? *offset : 0;
    const std::string_view what(pattern), with(replacement);
    // An empty pattern would be found again and again at the same place.
    if (len < 0 || len >= capacity || pos < 0 || pos > len || what.empty()) return CP_BAD_ARGUMENT;
    buffer[len] = 0;
    // Signed, because a replacement may be shorter than its pattern: "4" for "%1" gives -1.
    const int64_t grow = int64_t(with.size()) - int64_t(what.size());
    for (;;) {
        const size_t at = std::string_view(buffer, size_t(len)).find(what, size_t(pos));
        if (at == std::string_view::npos) break;
        if (len + grow + 1 > capacity) {
            *length = int(len);
            return CP_TOO_LONG;
        }
        // Shift the rest, its terminating zero included, then put the replacement in the gap.
        const size_t tail = size_t(len) - at - what.size() + 1;
        std::memmove(buffer + at + with.size(), buffer + at + what.size(), tail);
        std::memcpy(buffer + at, with.data(), with.size());
        len += grow;
        // Continues after the inserted text, so a replacement that contains the pattern is not
        // expanded again and the loop ends.
        pos = int64_t(at + with.size());
    }
    *length = int(len);
    if (offset) *offset = int(pos);
    return CP_OK;
}

int CpSubstitute(char* out, int capacity, int* length, const char* text, int text_length,
                 CpRecord* record, int continue_flag) {
    if (!out || !length || !record || !text || capacity < kCpPromptTextSize || text_length < 0) {
        return CP_BAD_ARGUMENT;
    }
    // The caller's length, but never past the text's own end.
    const size_t n = strnlen(text, size_t(text_length));
    if (n + 1 > size_t(capacity)) return CP_BAD_ARGUMENT;
    // memmove, so text may overlap out.
    std::memmove(out, text, n);
    out[n] = 0;
    *length = int(n);
    int offset = 0;
    // Placeholders are numbered from 1 for the arguments still unread. An argument whose
    // placeholder does not occur is dropped without an error.
    for (int i = 1;; ++i) {
        char argument[kCpTextSize];
        int status = CpNextArg(record, argument, sizeof argument);
        if (status == CP_NO_MORE) return CP_OK;
        if (status != CP_OK) return status;
        char pattern[16];
        std::snprintf(pattern, sizeof pattern, "%%%d", i);
        // With the offset, text inserted for one argument is not searched for the next
        // placeholder, but placeholders must then appear in rising order. Without it they may
        // stand in any order, and a "%2" inside the first argument is replaced too.
        status = CpReplaceAll(out, capacity, length, pattern, argument,
                              continue_flag == 1 ? &offset : nullptr);
        if (status != CP_OK) return status;
    }
}

// "05 4 8" picks text 5 and gives "Enter a new PIN between 4 and 8 alphanumeric" and its second
// line. Numbers 39 to 50 pass CpGetNumber but are refused by the look-up.
int CpTranslate(char* out, int capacity, int* length, const char* coded) {
    CpRecord record{};
    int number = 0;
    int status = CpParse(&record, coded);
    if (status == CP_OK) status = CpGetNumber(&record, &number);
    if (status != CP_OK) return status;
    char text[kCpPromptTextSize];
    int text_length = 0;
    status = CpLookupText(text, sizeof text, &text_length, number);
    if (status != CP_OK) return status;
    return CpSubstitute(out, capacity, length, text, text_length, &record, 1);
}

int CpTranslateText(char* out, int capacity, int* length, const char* text, int text_length,
                    const char* coded, int continue_flag) {
    CpRecord record{};
    int number = 0;
    int status = CpParse(&record, coded);
    // Needed even though the number goes unused: it sets the cursor, without which CpSubstitute
    // would stop with CP_NUMBER_NOT_READ.
    if (status == CP_OK) status = CpGetNumber(&record, &number);
    if (status != CP_OK) return status;
    return CpSubstitute(out, capacity, length, text, text_length, &record, continue_flag);
}
