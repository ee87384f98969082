// The install information of the authentication server: the registry values under
// HKEY_LOCAL_MACHINE "SOFTWARE\Zor Zirudire\Zor Corvane\CurrentVersion", the install location
// first among them. The server layout's paths all start from that location.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

inline constexpr const char* kQVInstallInfoKey = "SOFTWARE\\Zor Zirudire\\Zor Corvane\\CurrentVersion";
inline constexpr const char* kQVUnknown = "<Unknown>";

enum QVInstallType : int32_t { QV_INSTALL_OTHER = 0, QV_INSTALL_SERVER = 1, QV_INSTALL_CLIENT = 2 };

struct QVInstallInfo {
    char location[261];  // `Location`, at most 260 characters
    char language[32];   // `Language`, `Date`, `Time`: at most 31 characters each
    char date[32];
    char time[32];
    int32_t type;        // `Type`: "server" 1, "client" 2, any other text 0
    int32_t dps_port;    // `DPSPortNumber`, a decimal text
};

// 1 when the key opened and its values were read, 0 when it does not open (the record is then
// untouched). Only the values found are set.
int QVInstallInfoRead(QVInstallInfo* info);
// "<Unknown>" into each empty text, 0 into a type that is neither 1 nor 2.
void QVInstallInfoDefaults(QVInstallInfo* info);
// 1 when every value was written and the key closed, else 0.
int QVInstallInfoWrite(const QVInstallInfo* info);

// Creates or opens `key_path` under HKEY_LOCAL_MACHINE and sets one value: a REG_SZ with its
// terminator, any other type as 4 bytes. 1 or 0.
int QVWriteRegistryValue(const char* key_path, const char* value_name, const void* data, DWORD type);

// Prints which of the 4GL runtime's registry keys exist. 1, or 0 when closing an opened key fails.
int QVProbe4glRegistry();
