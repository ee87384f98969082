// The pre-install check library of the setup helper: it sees the parsed sections of deploygate.ini
// before any step runs and may veto the setup.
#pragma once

#include <vector>

#include "deploygate/read_section.h"
#include "platform/mfc/cstring.h"

// Non-zero refuses the setup and leaves the text to show in `message`; 0 lets it go on.
int doPreInstallCheck(std::vector<ReadSection>& sections, CString& message);
