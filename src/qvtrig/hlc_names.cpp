// The unique id store and name validation by the install language of the server.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostenroll/serverlayout/install_info.h"
#include "platform/progress/hlc_runtime.h"
#include "src/qvtrig/hlc_internal.h"
#include "src/qvtrig/hlc_routines.h"

namespace {

constexpr size_t kNameSize = 256;  // 255 characters and a zero

// Values from 0 up are indexes into kLanguageNames, so both must change together. The checks
// compare kKorean to kAllValid (2 to 5) as one range, so these must stay adjacent. -1 also marks a
// cache that is not filled yet.
enum LanguageType : int {
    kEnglish = 0, kJapanese = 1, kKorean = 2, kChineseT = 3, kChineseS = 4, kAllValid = 5,
    kSpanish = 6, kFrench = 7, kGerman = 8, kNorwegian = 9, kSwedish = 10, kFinnish = 11,
    kUnknownLanguage = -1,
};

constexpr const char* kLanguageNames[] = {"English", "Japanese", "Korean", "Chinese-t", "Chinese-s", "ALL_VALID",
                                          "Spanish", "French", "German", "Norwegian", "Swedish", "Finnish"};

int32_t g_unique_id = 0;
// Kept apart from the next cache: each is filled by the first check that needs it, and
// HlcResetLanguageType empties both. An unknown language looks like an empty cache, so the install
// information is read again on the next check.
int g_language_type = kUnknownLanguage;        // the cache of HlcValidateName
int g_check_language_type = kUnknownLanguage;  // the cache of errQVCheckName

// The lead and single ranges do not overlap, so one byte settles which case applies. Trail bytes
// do overlap both (0x41 is also a plain "A"), so a text must be walked from its start.
bool is_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool is_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
bool is_single(uint8_t b) { return (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF); }

// Removing single bytes from the end cannot split a two-byte character, because 0x20 is not a
// valid trail byte.
void trim_trailing_spaces(std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

// Drops one leading '?' and the control characters after it, turns later control characters into
// spaces and trims the end: "?\tAb\tc " becomes "Ab c". Leading spaces are kept.
std::string clean_single_byte(const char* text) {
    const char* p = text;
    if (*p == '?') ++p;
    while (*p && (uint8_t(*p) < 32 || *p == '\t')) ++p;
    std::string out;
    for (; *p; ++p) out += (uint8_t(*p) < 32 || *p == '\t') ? ' ' : *p;
    trim_trailing_spaces(out);
    return out;
}

// Copies valid pairs and single bytes, and puts a space where a byte is invalid. For the bytes 41
// 83 20 42, 83 has no valid trail and gives a space, then 20 is copied as itself, so the result is
// "A", two spaces, "B".
std::string clean_japanese(const char* text) {
    std::string out;
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    while (*p) {
        if (is_lead(*p)) {
            if (p[1] && is_trail(p[1])) {
                out += char(p[0]);
                out += char(p[1]);
                p += 2;
            } else {
                // A broken lead byte at the very start adds nothing, which avoids creating a
                // leading space.
                if (!out.empty()) out += ' ';
                ++p;  // the walk goes on with the byte after the lead byte
            }
        } else {
            out += is_single(*p) ? char(*p) : ' ';
            ++p;
        }
    }
    trim_trailing_spaces(out);
    return out;
}

// Japanese check of errQVCheckName: 0, 104, 102 or 101.
int check_japanese(const char* text, int32_t maximum) {
    // Counts characters, not bytes: 83 41 42 is two characters, so a maximum of 2 passes and 1
    // gives 101. An invalid byte ends the walk at once, so 104 or 102 takes precedence over 101.
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    int64_t characters = 0;
    while (*p) {
        if (is_lead(*p)) {
            if (!p[1] || !is_trail(p[1])) return 104;
            p += 2;
        } else {
            if (!is_single(*p)) return 102;
            ++p;
        }
        ++characters;
    }
    return characters > maximum ? 101 : 0;
}

// Only bytes below 32 are refused, and this is tested before the length. Here the maximum counts
// bytes.
int check_latin1(const char* text, int32_t maximum) {
    for (const char* p = text; *p; ++p)
        if (uint8_t(*p) < 32) return 110;
    return int64_t(std::strlen(text)) > maximum ? 101 : 0;
}

// Each text is used as a format with the label as its one argument, so it must hold exactly one
// %s. Code 106 takes no label, and errQVCheckName words it itself.
const char* check_message(int code) {
    switch (code) {
        case 100: return "ERROR: the %s is blank.";
        case 101: return "ERROR: the %s is too longblank.";
        case 102: return "ERROR: the %s contains invalid characters.";
        case 103: return "ERROR: the %s contains invalid character(s).\nOnly single-byte English alphanumeric characters are allowed.";
        case 104: return "ERROR: the %s contains invalid Japanese characters.";
        case 105: return "ERROR: the %s contains characters that are not allowed for input.";
        case 107: return "ERROR: the %s contains invalid Korean characters.";
        case 108: return "ERROR: the %s contains invalid Chinese Simplified characters.";
        case 109: return "ERROR: the %s contains invalid Chinese Traditional characters.";
        case 110: return "ERROR: the %s contains invalid ISO LATIN-1 Characters.";
        default: return "ERROR: failed to validate %s.";
    }
}

}  // namespace

// strtol reads the leading number and stops: "12ab" stores 12, and a text without digits stores 0.
int32_t HlcSetUniqueId(const char* text) {
    g_unique_id = int32_t(std::strtol(text ? text : "", nullptr, 10));
    return g_unique_id;
}

int32_t HlcGetUniqueId() { return g_unique_id; }

// The id is stored before the write, so it stays changed even when prowti fails and 1 is returned.
int errQVHLCGetUniqueID(int argc, char** argv) {
    if (argc != 3) return 1;
    return prowti(argv[2], 0, HlcSetUniqueId(argv[1]), 0) == 0 ? 0 : 1;
}

// Missing install information or an empty language counts as English, while a name not in the
// table gives kUnknownLanguage. Case is ignored.
int HlcGetLanguageType() {
    QVInstallInfo info{};
    if (QVInstallInfoRead(&info) != 1 || info.language[0] == '\0') return kEnglish;
    for (int i = 0; i < int(std::size(kLanguageNames)); ++i)
        if (strcasecmp(info.language, kLanguageNames[i]) == 0) return i;
    return kUnknownLanguage;
}

void HlcResetLanguageType() {
    g_language_type = kUnknownLanguage;
    g_check_language_type = kUnknownLanguage;
}

// A name is valid when cleaning leaves it unchanged. Languages 2 to 5 pass without a check; an
// unknown language gives 0 with the text untouched.
int HlcValidateName(const char* label, char* text, int echo) {
    if (g_language_type == kUnknownLanguage) g_language_type = HlcGetLanguageType();
    const int type = g_language_type;
    if (type == kUnknownLanguage) return 0;
    if (type >= kKorean && type <= kAllValid) return 1;
    const bool japanese = type == kJapanese;
    if (!japanese && text[0] == '\0') return 1;
    const std::string cleaned = japanese ? clean_japanese(text) : clean_single_byte(text);
    if (cleaned == text) return 1;
    if (echo) {
        std::printf("Illegal character or leading/trailing space detected.\n");
        std::printf(japanese ? "%s: %s has been changed to %s\n" : "%s: %s changed to: %s\n", label, text,
                    cleaned.c_str());
    }
    // The cleaned text fits in place, since both cleaners write at most one byte for each byte
    // they read.
    HlcCopyText(text, std::strlen(text) + 1, cleaned.c_str());
    return 0;
}

int errCheckValidName(int argc, char** argv) {
    char line[600];
    if (argc != 3) {
        std::snprintf(line, sizeof line, "ERROR: errCheckValidName takes 3 arguments but received %d.", argc);
        promsg(line);
        return -1;
    }
    char text[kNameSize];
    // Works on a copy because HlcValidateName rewrites its text; the message below can then still
    // show the name as it was passed.
    HlcCopyText(text, sizeof text, argv[1]);
    if (HlcValidateName("", text, 0)) return 0;
    std::snprintf(line, sizeof line, "TRIGERROR: %s: Invalid string: \"%s\".", argv[2], argv[1]);
    promsg(line);
    return -1;
}

// Elements: 1 label, 2 text, 3 maximum length, 4 report flag (decimal texts), 5 logical result
// variable, and with 7 elements 6 a flag for the ISO Latin-1 check only.
int errQVCheckName(int argc, char** argv) {
    // The verdict goes into the logical variable of element 5. The return value is -1 only for a
    // wrong count, and 0 even when the text is refused.
    if (argc != 6 && argc != 7) return -1;
    const char* label = argv[1];
    const char* text = argv[2];
    const int32_t maximum = int32_t(std::strtol(argv[3], nullptr, 10));
    const bool report = std::strtol(argv[4], nullptr, 10) != 0;
    const bool latin1_only = argc == 7 && std::strtol(argv[6], nullptr, 10) != 0;
    int code = 0;
    // Tested ahead of the language, so a leading '?' is refused in every mode.
    if (text[0] == '?') {
        code = 102;
    } else if (latin1_only) {
        code = check_latin1(text, maximum);
    } else {
        if (g_check_language_type == kUnknownLanguage) g_check_language_type = HlcGetLanguageType();
        const int type = g_check_language_type;
        // Only this branch reports a blank text; with the Latin-1 flag set, an empty text passes
        // unless the maximum is negative.
        if (text[0] == '\0') code = 100;
        else if (type == kJapanese) code = check_japanese(text, maximum);
        else if (type >= kKorean && type <= kAllValid) code = 0;
        else if (type == kUnknownLanguage) code = 106;
        else code = check_latin1(text, maximum);
    }
    if (report && code != 0) {
        char line[600];
        if (code == 106)
            std::snprintf(line, sizeof line, "ERROR: language type is not specified.");
        else
            std::snprintf(line, sizeof line, check_message(code), label);
        promsg(line);
    }
    prowtl(argv[5], 0, code == 0 ? 1 : 0, 0);
    return 0;
}

// Elements: 1 text, 2 its length as decimal text.
int errValCharString(int argc, char** argv) {
    if (argc < 3) return -1;
    const int32_t length = int32_t(std::strtol(argv[2], nullptr, 10));
    // A length below 1, which includes a text without digits, leaves nothing to check and counts
    // as valid.
    if (length < 1) return 0;
    const char* text = argv[1];
    const int64_t size = int64_t(std::strlen(text));
    const int64_t checked = length < size ? length : size;
    // The trailing test looks at the last position within the given length, not at the end of the
    // text: "ab cd" with length 3 is refused because its third character is a space. The bound on
    // `size` keeps the index inside the text.
    if (checked > 0 && (text[0] == ' ' || (length - 1 < size && text[length - 1] == ' '))) {
        HlcLog("TRIGERROR: %s, %d:errValCharString; leading or trailing spaces", HLC_WHERE);
        return -1;
    }
    for (int64_t i = 0; i < checked; ++i) {
        const uint8_t c = uint8_t(text[i]);
        // Spaces inside the text pass, and so do bytes from 128 up.
        if (c < 32 || c == 127 || c == '\t' || c == '@') {
            HlcLog("TRIGERROR: %s, %d:errValCharString; invalid character", HLC_WHERE);
            return -1;
        }
    }
    return 0;
}
