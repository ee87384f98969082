// The application object of deploygate: everything happens in InitInstance, which returns FALSE so
// that the program ends afterwards.
#pragma once

#include "platform/mfc/afxwin.h"

class CDeployGateApp : public CWinApp {
public:
    CDeployGateApp();
    BOOL InitInstance() override;
};
