// Date module: formatting records as text and reading dates and times out of free text.
#include <array>
#include <cstdio>
#include <span>

#include "cryptocore/tokencode/date.h"

namespace {

// Writes records as text into fixed-size fields and reads dates and times back from free text. For
// output, date_format has the date and time formatted separately and joins whichever parts are not
// empty. For input, date_parse searches the whole text twice, once for a date and once for a time;
// each search splits it at white space and takes the first token its scanner accepts. Both
// scanners get their numbers from scan_numbers and leave the range checks to the date module's
// validators.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads signed decimal numbers separated by the given characters, the way the C runtime's formatted
// scan reads "%d/%d/%d" or "%d:%d:%d.%d": white space before a number and a sign are allowed, the
// scan stops at the first character that does not fit, and the count of numbers read is returned.
// A number that does not fit 32 bits makes the whole scan fail (-1) instead of wrapping.
int scan_numbers(std::string_view text, std::span<const char> separators, std::span<int32_t> numbers) {
    size_t pos = 0;
    int count = 0;
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) {
            // The separators span needs at least one entry fewer than numbers. A trailing
            // separator adds nothing to the count: "3/" still gives 1.
            if (pos >= text.size() || text[pos] != separators[i - 1]) break;
            ++pos;
        }
        while (pos < text.size() && is_space(text[pos])) ++pos;
        bool negative = false;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
        if (pos >= text.size() || !is_digit(text[pos])) break;
        int64_t value = 0;
        for (; pos < text.size() && is_digit(text[pos]); ++pos) {
            value = value * 10 + (text[pos] - '0');
            // Checking after each digit keeps the 64-bit value from overflowing however long the
            // number is. One more than INT32_MAX passes here because it is valid after a minus
            // sign; without the sign the test below refuses it.
            if (value > int64_t(INT32_MAX) + 1) return -1;
        }
        if (negative) value = -value;
        if (value > INT32_MAX || value < INT32_MIN) return -1;
        numbers[i] = static_cast<int32_t>(value);
        ++count;
    }
    return count;
}

// Offers the tokens of the text, in order, to `accept` until it takes one.
template <class Accept>
bool first_accepted_token(std::string_view text, Accept accept) {
    std::string_view token;
    while (date_next_token(token, text)) {
        // The token is a view into the text, so the pointer difference covers the leading white
        // space as well as the token. Trailing white space yields one empty token, which accept
        // must be able to handle, and then the loop ends.
        text.remove_prefix(static_cast<size_t>(token.data() + token.size() - text.data()));
        if (accept(token)) return true;
    }
    return false;
}

}  // namespace

// --- formatting ----------------------------------------------------------------------------------

void date_format_date(char* field, int32_t year, int32_t month, int32_t day, int flags) {
    // Holds seven characters and a NUL; snprintf cuts a longer year. The field passed in must have
    // room for date_text_field_size bytes.
    char year_text[8];
    if (std::snprintf(year_text, sizeof year_text, (flags & 4) ? "%04d" : "%02d",
                      (flags & 4) ? year : year % 100) < 0)
        year_text[0] = '\0';
    int n = 0;
    // For 2024-03-05, flags 0 give 03/05/24, flags 1 give 05/03/24 and flags 6 give 2024/03/05.
    // The empty field of the default case tells date_format to leave the date out.
    switch (flags & 3) {
        case 0: n = std::snprintf(field, date_text_field_size, "%02d/%02d/%s", month, day, year_text); break;
        case 1: n = std::snprintf(field, date_text_field_size, "%02d/%02d/%s", day, month, year_text); break;
        case 2: n = std::snprintf(field, date_text_field_size, "%s/%02d/%02d", year_text, month, day); break;
        default: field[0] = '\0'; break;
    }
    if (n < 0) field[0] = '\0';
}

void date_format_time(char* field, int32_t hour, int32_t minute, int32_t second, int32_t hundredths,
                      int flags) {
    const bool twelve_hour = flags & 4;
    const char suffix = hour > 12 ? 'P' : 'A';
    // Hours 13 to 23 show as 01 to 11 with P, and date_scan_time adds the 12 back when it sees the
    // P.
    const int32_t shown_hour = twelve_hour && hour > 12 ? hour - 12 : hour;
    const size_t size = date_text_field_size;
    int n = 0;
    switch (flags & 3) {
        case 0:
            n = twelve_hour ? std::snprintf(field, size, "%02d:%02d%c", shown_hour, minute, suffix)
                            : std::snprintf(field, size, "%02d:%02d", hour, minute);
            break;
        case 1:
            n = twelve_hour ? std::snprintf(field, size, "%02d:%02d:%02d%c", shown_hour, minute, second, suffix)
                            : std::snprintf(field, size, "%02d:%02d:%02d", hour, minute, second);
            break;
        case 2:
            n = twelve_hour ? std::snprintf(field, size, "%02d:%02d:%02d.%02d%c", shown_hour, minute, second,
                                            hundredths, suffix)
                            : std::snprintf(field, size, "%02d:%02d:%02d.%02d", hour, minute, second, hundredths);
            break;
        default: field[0] = '\0'; break;
    }
    // After a failed snprintf the contents cannot be relied on, so the field is made empty and
    // counts as absent in date_format.
    if (n < 0) field[0] = '\0';
}

int date_format(const date_record* record, char* output, int date_flags, int time_flags) {
    if (!record) return date_err_null_record;
    if (!output) return date_err_null_output;
    char date_part[date_text_field_size];
    char time_part[date_text_field_size];
    date_format_date(date_part, record->year, record->month, record->day, date_flags);
    date_format_time(time_part, record->hour, record->minute, record->second, record->hundredths, time_flags);
    int n = 0;
    // Two fields of up to 15 characters, the space and the NUL fill exactly the 32 bytes of
    // date_text_size, which output must provide. When both parts are switched off the result is an
    // empty string and still date_ok.
    if (date_part[0] && time_part[0]) n = std::snprintf(output, date_text_size, "%s %s", date_part, time_part);
    else n = std::snprintf(output, date_text_size, "%s", date_part[0] ? date_part : time_part);
    if (n < 0) output[0] = '\0';
    return date_ok;
}

// --- parsing -------------------------------------------------------------------------------------

bool date_next_token(std::string_view& token, std::string_view text) {
    if (text.empty()) return false;
    size_t start = 0;
    while (start < text.size() && is_space(text[start])) ++start;
    size_t end = start;
    while (end < text.size() && !is_space(text[end])) ++end;
    token = text.substr(start, end - start);
    return true;
}

bool date_scan_date(int32_t& year, int32_t& month, int32_t& day, std::string_view token, int order) {
    static constexpr char separators[] = {'/', '/'};
    std::array<int32_t, 3> f{};
    const int count = scan_numbers(token, separators, f);
    int32_t y = 0, m = 0, d = 0;
    // Two numbers are a month and day of the current UTC year: "3/5" is March 5 in orders 0 and 2
    // but May 3 in order 1. February 29 is accepted this way only when the current year is a leap
    // year.
    if (count == 2) {
        date_record now{};
        date_now(&now);
        y = now.year;
        switch (order) {
            case 0:
            case 2: m = f[0]; d = f[1]; break;
            case 1: m = f[1]; d = f[0]; break;
            default: return false;
        }
    } else if (count == 3) {
        switch (order) {
            case 0: m = f[0]; d = f[1]; y = f[2]; break;
            case 1: d = f[0]; m = f[1]; y = f[2]; break;
            case 2: y = f[0]; m = f[1]; d = f[2]; break;
            default: return false;
        }
        // "24" becomes 2024 and "86" becomes 1986, while "50" becomes 2050 and is then refused by
        // date_valid, which ends at 2037. A negative year becomes -1 and is refused too.
        if (y < 100) y = date_expand_year(y);
    } else {
        return false;
    }
    if (!date_valid(y, m, d)) return false;
    // The outputs change only on success, so date_parse keeps today's date when no token fits.
    year = y;
    month = m;
    day = d;
    return true;
}

bool date_scan_time(int32_t& hour, int32_t& minute, int32_t& second, int32_t& hundredths,
                    std::string_view token) {
    static constexpr char separators[] = {':', ':', '.'};
    // Unlike date_scan_date, this clears the outputs even when the token is then refused.
    hour = minute = second = hundredths = 0;
    std::array<int32_t, 4> f{};
    // One number is enough, so a bare "5" is 05:00, and numbers not given stay 0. This test must
    // precede token.back(), which is undefined for the empty token that trailing white space
    // produces.
    if (scan_numbers(token, separators, f) < 1) return false;
    // The afternoon marker is looked for in the last two characters, or in the only one of a
    // one-character token ("5" is five in the morning).
    auto is_p = [](char c) { return c == 'P' || c == 'p'; };
    const bool afternoon = is_p(token.back()) || (token.size() >= 2 && is_p(token[token.size() - 2]));
    // The sum is made in 64 bits because the scanned hour can be as large as INT32_MAX. "5:30PM"
    // gives 5 + 12 = 17.
    const int64_t h = int64_t(f[0]) + (afternoon ? 12 : 0);
    // The hour is tested here before it is narrowed, so date_time_valid gets a 0 in its place and
    // judges the other three.
    if (h < 0 || h > 23 || !date_time_valid(0, f[1], f[2], f[3])) return false;
    hour = static_cast<int32_t>(h);
    minute = f[1];
    second = f[2];
    hundredths = f[3];
    return true;
}

bool date_find_date(int32_t& year, int32_t& month, int32_t& day, std::string_view text, int order) {
    // Refused tokens are skipped: in order 0, "13/45/24 3/5/24" gives March 5, 2024.
    return first_accepted_token(text, [&](std::string_view token) {
        return date_scan_date(year, month, day, token, order);
    });
}

bool date_find_time(int32_t& hour, int32_t& minute, int32_t& second, int32_t& hundredths,
                    std::string_view text) {
    return first_accepted_token(text, [&](std::string_view token) {
        // Without the slash test a date would pass as a time, since the scan of "3/5/24" stops at
        // the slash with 3 already read as the hour.
        return token.find('/') == std::string_view::npos && date_scan_time(hour, minute, second, hundredths, token);
    });
}

int date_parse(date_record* record, const char* text, int order) {
    if (!record) return date_err_null_record;
    if (!text || !*text) return date_err_no_text;
    date_record result{};
    date_today(&result);  // today at 00:00:00.00 stands in for what the text does not hold
    // The two searches are independent, so the time may come before or after the date.
    const bool found_date = date_find_date(result.year, result.month, result.day, text, order);
    const bool found_time = date_find_time(result.hour, result.minute, result.second, result.hundredths, text);
    if (!found_time) result.hour = result.minute = result.second = result.hundredths = 0;
    // The search replaces year, month and day alone, so the members computed for today must be
    // worked out again.
    result.weekday = date_weekday(result.year, result.month, result.day);
    result.day_of_year = date_day_of_year(result.year, result.month, result.day);
    *record = result;
    // The record has been written even when nothing was found: it then holds today at midnight
    // alongside date_err_no_text.
    return found_date || found_time ? date_ok : date_err_no_text;
}
