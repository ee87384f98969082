#include "deploygate/status_dialog.h"

#include <mutex>

namespace {

// The dialog resource: 282 x 59 dialog units, system-modal, centred, caption with system menu,
// "MS Sans Serif" 10, one sunken static text with a border.
const mfc::DialogTemplate kStatusTemplate = {
    IDD_INSTALL_STATUS,
    "Installation Status",
    0, 0, 282, 59,
    DS_SETFONT | DS_MODALFRAME | DS_SYSMODAL | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU,
    "MS Sans Serif",
    10,
    {{IDC_STATUS_TEXT, "STATIC", "", 7, 12, 262, 40, SS_LEFT | SS_SUNKEN | WS_BORDER | WS_VISIBLE}},
};

}  // namespace

CStatusDlg::CStatusDlg(CWnd* parent) : CDialog(IDD, parent) {
    static std::once_flag added;
    std::call_once(added, [] { mfc::add_dialog_template(kStatusTemplate); });
}

BOOL CStatusDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    if (!m_pendingText.IsEmpty()) {
        if (CWnd* ok = GetDlgItem(IDOK)) ok->EnableWindow(TRUE);
        SetDlgItemText(IDC_STATUS_TEXT, m_pendingText);
    }
    return TRUE;
}

IMPLEMENT_DYNCREATE(CStatusThread, CWinThread)
