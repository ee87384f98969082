/*
 * Keeps windows as a tree of objects in memory and reports what would be seen as console lines
 * under the title of the top-level window. CDialog::Create looks up a registered template, builds
 * a hidden window with its child controls, calls OnInitDialog and only then shows it. A null
 * m_hWnd means not created or already destroyed; ShowWindow, SetWindowText and DestroyWindow then
 * do nothing.
 */
#include "platform/mfc/window.h"

#include <atomic>
#include <map>
#include <mutex>

#include "platform/win32/text.h"

namespace {

std::mutex g_templates_mu;
std::map<UINT, mfc::DialogTemplate>& templates() {
    static auto* t = new std::map<UINT, mfc::DialogTemplate>;  // resources live as long as the program
    return *t;
}

HWND next_window_handle() {
    // Handles are only distinct numbers (0x10000, 0x10004 and so on) and point to nothing; the
    // atomic counter keeps them distinct across threads.
    static std::atomic<uintptr_t> next{0x10000};
    return reinterpret_cast<HWND>(next.fetch_add(4));
}

}  // namespace

namespace mfc {

void add_dialog_template(const DialogTemplate& dialog) {
    std::lock_guard lock(g_templates_mu);
    // A second template with the same id replaces the first in place, so pointers already handed
    // out show the new contents.
    templates().insert_or_assign(dialog.id, dialog);
}

const DialogTemplate* find_dialog_template(UINT id) {
    std::lock_guard lock(g_templates_mu);
    auto it = templates().find(id);
    // The pointer outlives the lock: map entries do not move when others are added.
    return it == templates().end() ? nullptr : &it->second;
}

}  // namespace mfc

CWnd::CWnd() = default;

CWnd::~CWnd() {
    // Names the base version because the derived part is already gone during this destructor.
    if (m_hWnd) CWnd::DestroyWindow();
}

void CWnd::create_window(CWnd* parent, int id, const char* window_class, const char* text, DWORD style) {
    parent_ = parent;
    id_ = id;
    class_ = win32::view(window_class);
    text_ = win32::view(text);
    style_ = style;
    enabled_ = !(style & WS_DISABLED);
    // Starts hidden whatever the style says; the callers set visibility afterwards.
    visible_ = false;
    m_hWnd = next_window_handle();
}

void CWnd::add_child(const mfc::DialogItem& item) {
    auto child = std::make_unique<CWnd>();
    child->create_window(this, item.id, item.window_class, item.text, item.style | WS_CHILD);
    // This is the child's own flag. IsWindowVisible also asks every parent, so the child counts as
    // visible only once the dialog is shown.
    child->visible_ = (item.style & WS_VISIBLE) != 0;
    children_.push_back(std::move(child));
}

bool CWnd::is_static() const { return win32::equal_ignore_case(std::string_view(class_), "STATIC"); }

CWnd* CWnd::top_level() {
    CWnd* w = this;
    while (w->parent_) w = w->parent_;
    return w;
}

void CWnd::announce_shown() {
    mfc::show_lines(text_.c_str(), "(shown)");
    for (const auto& child : children_)
        if (child->is_static() && child->visible_ && !child->text_.empty())
            mfc::show_lines(text_.c_str(), child->text_.c_str());
}

BOOL CWnd::ShowWindow(int command) {
    if (!m_hWnd) return FALSE;
    const bool was = visible_;
    visible_ = command != SW_HIDE;
    // Only a change prints, and only for a top-level window; showing it twice announces it once.
    if (!parent_ && visible_ && !was) announce_shown();
    if (!parent_ && !visible_ && was) mfc::show_lines(text_.c_str(), "(closed)");
    return was;
}

BOOL CWnd::IsWindowVisible() const {
    for (const CWnd* w = this; w; w = w->parent_)
        if (!w->m_hWnd || !w->visible_) return FALSE;
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    if (!m_hWnd) return FALSE;
    if (!parent_ && visible_) mfc::show_lines(text_.c_str(), "(closed)");
    visible_ = false;
    // Destroys the child objects, so pointers from GetDlgItem end here. Children have a parent and
    // print no "(closed)" line.
    children_.clear();
    m_hWnd = nullptr;
    return TRUE;
}

void CWnd::SetWindowText(LPCSTR text) {
    if (!m_hWnd) return;
    text_ = win32::view(text);
    // A change made while hidden is not printed here; announce_shown prints the text as it stands
    // when the window appears.
    if (parent_ && is_static() && !text_.empty() && IsWindowVisible())
        mfc::show_lines(top_level()->text_.c_str(), text_.c_str());
}

BOOL CWnd::EnableWindow(BOOL enable) {
    const bool was_disabled = !enabled_;
    enabled_ = enable != FALSE;
    return was_disabled;
}

CWnd* CWnd::GetDlgItem(int id) const {
    // Searches direct children only; of two with the same id, the one added first is found.
    for (const auto& child : children_)
        if (child->id_ == id) return child.get();
    return nullptr;
}

void CWnd::SetDlgItemText(int id, LPCSTR text) {
    if (CWnd* item = GetDlgItem(id)) item->SetWindowText(text);
}

int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type) { return MessageBoxA(m_hWnd, text, caption, type); }

CDialog::CDialog(UINT template_id, CWnd* parent) : template_id_(template_id), parent_window_(parent) {}

BOOL CDialog::Create(UINT template_id, CWnd* parent) {
    // A zero id or null parent keeps what the constructor was given.
    if (template_id) template_id_ = template_id;
    if (parent) parent_window_ = parent;
    const mfc::DialogTemplate* dialog = mfc::find_dialog_template(template_id_);
    // An unknown template or a window that already exists is refused.
    if (!dialog || m_hWnd) return FALSE;
    // A dialog is a top-level window even when it has an owner.
    create_window(nullptr, 0, "#32770", dialog->caption, dialog->style & ~WS_VISIBLE);
    for (const mfc::DialogItem& item : dialog->items) add_child(item);
    // Called while still hidden, so texts set in it appear once, with the first showing.
    OnInitDialog();
    if (dialog->style & WS_VISIBLE) ShowWindow(SW_SHOW);
    return TRUE;
}

BOOL CDialog::OnInitDialog() { return TRUE; }
void CDialog::OnOK() { EndDialog(IDOK); }
void CDialog::OnCancel() { EndDialog(IDCANCEL); }
// The result code is not kept; ending a dialog just destroys its window.
void CDialog::EndDialog(int) { DestroyWindow(); }
