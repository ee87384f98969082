/*
 * Builds a passcode one console key at a time in the caller's buffer, with the count of stored
 * units as its only state. Each key finishes, cancels, erases or is stored, and the echo follows
 * what the buffer really holds. The raw-mode object lives as long as the call, so the returns
 * inside the loop need no cleanup of their own.
 */
#include "ntclient/src/PasscodeInteraction/masked_input.h"

#include <cstdio>

#include "base/wipe.h"
#include "platform/win32/console.h"

namespace {

constexpr int kEnter = 13;
constexpr int kLineFeed = 10;
constexpr int kCtrlC = 3;
constexpr int kBackspace = 8;
constexpr int kDelete = 127;  // what most terminals send for the Backspace key

bool is_high_surrogate(int u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(int u) { return u >= 0xDC00 && u <= 0xDFFF; }

void show(const char* text) {
    std::fputs(text, stdout);
    // A lone '*' has no newline to push it out of a line-buffered stdout, so it would otherwise
    // stay hidden until Enter.
    std::fflush(stdout);
}

}  // namespace

int ReadMaskedInput(char16_t* buffer) {
    if (!buffer) return -1;
    win32::RawConsoleInput raw;
    int count = 0;
    for (;;) {
        const int key = _getwch();
        if (key == kEnter || key == kLineFeed || key == WEOF_UNIT) {
            show("\n");
            // The count never exceeds 16, so the terminator lands at index 16 at the latest.
            buffer[count] = u'\0';
            return count;
        }
        if (key == kCtrlC) {
            show("\n");
            // Wiping the held units is enough, because Backspace zeroes the units it removes.
            SecureWipe(buffer, size_t(count) * sizeof(char16_t));
            buffer[0] = u'\0';
            return -1;
        }
        if (key == kBackspace || key == kDelete) {
            // Echoing here would rub out the prompt in front of the input.
            if (count == 0) continue;
            // A character outside the basic plane is two units and goes as one.
            int drop = count >= 2 && is_low_surrogate(buffer[count - 1]) && is_high_surrogate(buffer[count - 2]) ? 2 : 1;
            while (drop-- > 0) buffer[--count] = u'\0';
            show("\b \b");
            continue;
        }
        if (is_high_surrogate(key)) {
            const int low = _getwch();
            // A pair is stored whole or dropped whole: with 15 units held, 15 + 2 exceeds 16,
            // though one plain character would still fit.
            if (is_low_surrogate(low) && count + 2 <= kMaskedInputMaxChars) {
                buffer[count++] = char16_t(key);
                buffer[count++] = char16_t(low);
                show("*");
            }
            continue;
        }
        if (count < kMaskedInputMaxChars) {
            buffer[count++] = char16_t(key);
            show("*");
        }
    }
}

void SecureWipe(void* buffer, size_t bytes) {
    if (buffer) base::secure_wipe(buffer, bytes);
}
