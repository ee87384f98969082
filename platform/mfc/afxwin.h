// The window-class library, as one include.
#pragma once

#include "platform/mfc/app.h"
#include "platform/mfc/collections.h"
#include "platform/mfc/cstring.h"
#include "platform/mfc/object.h"
#include "platform/mfc/thread.h"
#include "platform/mfc/user.h"
#include "platform/mfc/window.h"
