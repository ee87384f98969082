// Windows and dialogs of the window-class library, in console form. A dialog is made from a
// template of the program's resources (mfc::add_dialog_template); its controls become child
// windows. What a person would see goes to standard output:
//   "[caption] (shown)"    when a top-level window becomes visible, followed by its static texts;
//   "[caption] text"       when a static control of a visible window gets a non-empty text;
//   "[caption] (closed)"   when a visible window is hidden or destroyed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/mfc/cstring.h"
#include "platform/mfc/object.h"
#include "platform/mfc/user.h"
#include "platform/win32/process.h"  // SW_HIDE, SW_SHOW
#include "platform/win32/types.h"

constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_CHILD = 0x40000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr DWORD WS_DISABLED = 0x08000000u;
constexpr DWORD WS_CAPTION = 0x00C00000u;
constexpr DWORD WS_BORDER = 0x00800000u;
constexpr DWORD WS_SYSMENU = 0x00080000u;
constexpr DWORD WS_GROUP = 0x00020000u;
constexpr DWORD WS_TABSTOP = 0x00010000u;
constexpr DWORD DS_SYSMODAL = 0x0002;
constexpr DWORD DS_SETFONT = 0x0040;
constexpr DWORD DS_MODALFRAME = 0x0080;
constexpr DWORD DS_CENTER = 0x0800;
constexpr DWORD SS_LEFT = 0x0000;
constexpr DWORD SS_SUNKEN = 0x1000;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;


namespace mfc {

// One control of a dialog template: id, window class ("STATIC", "BUTTON"...), text, position and
// size in dialog units, style.
struct DialogItem {
    int id;
    const char* window_class;
    const char* text;
    short x, y, cx, cy;
    DWORD style;
};

struct DialogTemplate {
    UINT id;
    const char* caption;
    short x, y, cx, cy;
    DWORD style;
    const char* font;
    WORD point_size;
    std::vector<DialogItem> items;
};

// Adds a template to the program's resources; a later one with the same id replaces it.
void add_dialog_template(const DialogTemplate& dialog);
// The template with that id, or null.
const DialogTemplate* find_dialog_template(UINT id);

}  // namespace mfc

class CWnd : public CObject {
public:
    CWnd();
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }

    // SW_HIDE hides, any other command shows; returns whether the window was visible before.
    BOOL ShowWindow(int command);
    BOOL IsWindowVisible() const;
    virtual BOOL DestroyWindow();

    void SetWindowText(LPCSTR text);
    void GetWindowText(CString& text) const { text = text_.c_str(); }
    int GetWindowTextLength() const { return int(text_.size()); }
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const { return enabled_; }
    int GetDlgCtrlID() const { return id_; }
    DWORD GetStyle() const { return style_; }

    // A child control by id, or null.
    CWnd* GetDlgItem(int id) const;
    void SetDlgItemText(int id, LPCSTR text);
    void CenterWindow(CWnd* = nullptr) {}
    int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK);

protected:
    // Makes this object a window: caption or text, style, children from a template.
    void create_window(CWnd* parent, int id, const char* window_class, const char* text, DWORD style);
    void add_child(const mfc::DialogItem& item);

private:
    bool is_static() const;
    CWnd* top_level();
    void announce_shown();

    CWnd* parent_ = nullptr;
    int id_ = 0;
    std::string class_;
    std::string text_;
    DWORD style_ = 0;
    bool visible_ = false;
    bool enabled_ = true;
    std::vector<std::unique_ptr<CWnd>> children_;
};

class CDialog : public CWnd {
public:
    CDialog() = default;
    explicit CDialog(UINT template_id, CWnd* parent = nullptr);

    // A modeless dialog from the template (the constructor's when 0): its controls are made, then
    // OnInitDialog runs; it is visible at once when the template's style has WS_VISIBLE. FALSE when
    // there is no such template or the window exists already.
    BOOL Create(UINT template_id = 0, CWnd* parent = nullptr);
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    void EndDialog(int result);

private:
    UINT template_id_ = 0;
    CWnd* parent_window_ = nullptr;
};
