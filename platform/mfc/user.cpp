/*
 * Shows message boxes as console text and settles their answers. MessageBoxA splits the type word
 * into buttons, icon and default button, prints the box, picks one Button and prints and returns
 * it. The console lock is held for single writes and not while an answer is awaited, so other
 * threads can go on printing. Scripted answers are counted for the whole process, in the order in
 * which boxes with a choice ask for them.
 */
#include "platform/mfc/user.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/host_file.h"
#include "platform/win32/machine.h"
#include "platform/win32/text.h"

namespace {

std::mutex g_console_mu;
constexpr size_t kMaxAnswersBytes = 64 * 1024;

struct Button {
    int id;
    const char* name;
};

// The order matters, since default_button picks by position. The list is never empty, which the
// functions taking it rely on.
std::vector<Button> buttons_of(UINT type) {
    switch (type & 0xF) {
        case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
        case MB_ABORTRETRYIGNORE: return {{IDABORT, "Abort"}, {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}};
        case MB_YESNOCANCEL: return {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}};
        case MB_YESNO: return {{IDYES, "Yes"}, {IDNO, "No"}};
        case MB_RETRYCANCEL: return {{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}};
        default: return {{IDOK, "OK"}};
    }
}

const char* icon_of(UINT type) {
    switch (type & 0xF0) {
        case MB_ICONSTOP: return "(stop) ";
        case MB_ICONQUESTION: return "(question) ";
        case MB_ICONEXCLAMATION: return "(warning) ";
        case MB_ICONINFORMATION: return "(information) ";
        default: return "";
    }
}

const Button& default_button(UINT type, const std::vector<Button>& buttons) {
    // Bits 8 to 11 hold the zero-based position: MB_YESNO | MB_DEFBUTTON2 is 0x104, which gives 1,
    // the No button.
    size_t i = (type >> 8) & 0xF;
    // A position the box does not have falls back to the first button, as MB_DEFBUTTON3 does on a
    // box with two. The reference points into the caller's vector.
    return buttons[i < buttons.size() ? i : 0];
}

// The answer of a box closed without a choice.
const Button& closing_button(const std::vector<Button>& buttons) {
    // The outer loop runs over the wanted ids, so their order decides and not that of the buttons:
    // Yes/No/Cancel closes with Cancel, Abort/Retry/Ignore with Abort.
    for (int wanted : {IDCANCEL, IDNO, IDABORT, IDOK})
        for (const Button& b : buttons)
            if (b.id == wanted) return b;
    return buttons.front();
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Line ends are stripped here because fgets keeps the newline and a file may end its lines
    // with CR LF.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The button an answer names: the whole name or its first letter, without regard to case.
const Button* named_button(std::string_view answer, const std::vector<Button>& buttons) {
    answer = trim(answer);
    // Within each set of buttons the first letters differ, so one letter names at most one button.
    for (const Button& b : buttons) {
        std::string_view name(b.name);
        if (win32::equal_ignore_case(answer, name) ||
            (answer.size() == 1 && win32::equal_ignore_case(answer, name.substr(0, 1))))
            return &b;
    }
    return nullptr;
}

// The next scripted answer of this process, if any is left. The answers are the lines of
// $AGENT_ROOT/mfc/answers; one that cannot be read (no regular file, over 64 KiB) scripts none.
std::optional<std::string> next_scripted_answer() {
    static std::mutex mu;
    static size_t used = 0;
    // Covers the reading and the counting, so two threads cannot take the same answer.
    std::lock_guard lock(mu);
    std::string text;
    // The file is read again for each answer, so `used` counts answers taken and holds no place in
    // the text.
    if (win32::read_host_file(win32::agent_root() + "/mfc/answers", kMaxAnswersBytes, text) !=
        ERROR_SUCCESS)
        return std::nullopt;
    size_t index = 0;
    for (std::string_view rest = text; !rest.empty();) {
        const size_t end = rest.find('\n');
        std::string_view answer = trim(rest.substr(0, end));
        // Without a newline this was the last line. npos + 1 would wrap to 0, remove nothing and
        // loop forever.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (answer.empty() || answer.front() == '#') continue;
        // Only usable lines are numbered. With `used` at 1, the lines "# note", "yes", "", "no"
        // give "no", as "yes" has index 0.
        if (index++ == used) {
            ++used;
            return std::string(answer);
        }
    }
    return std::nullopt;
}

std::string choice_text(const std::vector<Button>& buttons) {
    std::string text;
    for (const Button& b : buttons) {
        if (!text.empty()) text += '/';
        text += b.name;
    }
    return text;
}

}  // namespace

namespace mfc {

void show_lines(const char* caption, const char* text) {
    std::string_view rest = win32::view(text);
    std::string out;
    // Runs at least once, so empty text still prints its caption. A newline at the very end adds
    // no empty line.
    do {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out += '[';
        out += win32::view(caption);
        out += "] ";
        out += line;
        out += '\n';
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    } while (!rest.empty());
    std::lock_guard lock(g_console_mu);
    // The whole block goes out in one write, prepared before the lock was taken.
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

}  // namespace mfc

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    if (!caption) caption = "Error";
    const std::vector<Button> buttons = buttons_of(type);
    // The icon is put before the whole text, so only the first line shows it.
    mfc::show_lines(caption, (std::string(icon_of(type)) + std::string(win32::view(text))).c_str());

    const Button* answer = nullptr;
    std::string how;
    if (buttons.size() == 1) {
        // A single button is settled before the script is asked, so such a box uses up no scripted
        // answer.
        answer = &buttons.front();
    } else if (std::optional<std::string> scripted = next_scripted_answer()) {
        answer = named_button(*scripted, buttons);
        how = " (scripted)";
        if (!answer) {
            // The unusable answer has been used up all the same; the next box takes the line after
            // it.
            answer = &default_button(type, buttons);
            how = " (scripted \"" + *scripted + "\" names no button: default)";
        }
    } else if (isatty(STDIN_FILENO)) {
        const std::string prompt = "[" + std::string(caption) + "] " + choice_text(buttons) + "? ";
        char line[256];
        for (;;) {
            {
                // Released before fgets, which may wait for as long as the user does.
                std::lock_guard lock(g_console_mu);
                std::fputs(prompt.c_str(), stdout);
                std::fflush(stdout);
            }
            // End of input or a read error counts as closing the box, which also keeps the loop
            // from asking forever.
            if (!std::fgets(line, sizeof line, stdin)) {
                answer = &closing_button(buttons);
                break;
            }
            if (trim(line).empty()) {
                answer = &default_button(type, buttons);
                break;
            }
            // An answer that names no button asks the question again.
            if ((answer = named_button(line, buttons))) break;
        }
    } else {
        answer = &closing_button(buttons);
        how = " (no answer given)";
    }
    mfc::show_lines(caption, (std::string("-> ") + answer->name + how).c_str());
    return answer->id;
}
