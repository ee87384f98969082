// Everything of the Windows API that the layer offers, as one include.
#pragma once

#include "platform/win32/errors.h"
#include "platform/win32/eventlog.h"
#include "platform/win32/files.h"
#include "platform/win32/handles.h"
#include "platform/win32/library.h"
#include "platform/win32/machine.h"
#include "platform/win32/messages.h"
#include "platform/win32/process.h"
#include "platform/win32/registry.h"
#include "platform/win32/systime.h"
#include "platform/win32/text.h"
#include "platform/win32/types.h"
#include "platform/win32/winsock.h"
