// The status dialog shown while a silent step runs, and the user-interface thread started with it.
#pragma once

#include "platform/mfc/afxwin.h"

// Template 129, "Installation Status", with the static text control 1000.
constexpr UINT IDD_INSTALL_STATUS = 129;
constexpr int IDC_STATUS_TEXT = 1000;

class CStatusDlg : public CDialog {
public:
    enum { IDD = IDD_INSTALL_STATUS };
    explicit CStatusDlg(CWnd* parent = nullptr);
    BOOL OnInitDialog() override;

    // A text to show as soon as the dialog is made; the setup never sets it.
    CString m_pendingText;
};

// Runs only the library's message loop; it owns no window.
class CStatusThread : public CWinThread {
    DECLARE_DYNCREATE(CStatusThread)
public:
    BOOL InitInstance() override { return TRUE; }
};
