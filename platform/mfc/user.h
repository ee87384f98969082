// The user-interface calls of the platform that the window-class library stands on: window handles,
// thread messages and message boxes, in console form.
//
// A message box prints its caption, icon and text on standard output ("[Error] (stop) text", one
// line per line of text) and then the answer ("[Error] -> OK"). A box with a single button answers
// it at once. A box with a choice takes its answer from, in this order:
//   1. the scripted answers in $AGENT_ROOT/mfc/answers: one answer per line ("yes", "no", "ok",
//      "cancel", "abort", "retry", "ignore", without regard to case; blank lines and lines
//      beginning with '#' are skipped), each box of the process taking the next one; an answer that
//      names no button of the box gives the default button;
//   2. the terminal, when standard input is one: the question is asked until a button is named (its
//      first letter is enough; an empty line is the default button);
//   3. otherwise the answer that closes the box without a choice: Cancel where there is one, else
//      No, else Abort. A restart or other question is never answered Yes by itself.
#pragma once

#include "platform/win32/types.h"

struct HWND__;
using HWND = HWND__*;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
using LPMSG = MSG*;

constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_USER = 0x0400;

constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x40;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_DEFBUTTON1 = 0x000;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_DEFBUTTON3 = 0x200;
constexpr UINT MB_APPLMODAL = 0x0000;
constexpr UINT MB_SYSTEMMODAL = 0x1000;
constexpr UINT MB_TASKMODAL = 0x2000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The button pressed (IDOK...IDNO); a null caption is "Error", as on Windows.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

namespace mfc {

// Prints each line of `text` as "[caption] line" on standard output, under one lock so that lines
// of different threads never mix.
void show_lines(const char* caption, const char* text);

}  // namespace mfc
