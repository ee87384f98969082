// The program's message table: the texts of the event ids that hostenroll reports. The ids are also
// the status codes of the registration functions, so one enum names both.
#pragma once

#include <cstdint>
#include <span>

#include "platform/win32/messages.h"

enum RegStatus : int {
    kRegOk = 0,
    kRegFailed = 1,
    kRegInitFailed = 1000,
    kRegNoHandle = 1001,
    kRegNoBuffer = 1002,
    kRegSecretAlreadySet = 1003,
    kRegHostNotFound = 1004,
    kRegSecondaryExists = 1005,
    kRegHostExists = 1006,
    kRegNoConfigFile = 1007,
    kRegNoNodeSecret = 1008,
    kRegNoAdminServer = 1009,
    kRegNoHostName = 1010,
    kRegNoHostAddress = 1011,
    kRegNoMemory = 1012,
    kRegNoDataDirectory = 1013,
    kRegNotInitialized = 1014,
    kRegBadNodeSecret = 1015,
    kRegUnknownError = 1016,
    kRegPathTooLong = 1017,
    kRegHostNameTooLong = 1018,
    kRegDigestFailed = 1019,
    kRegConfigReadFailed = 1020,
    kRegUpdateFailed = 1021,
    kRegAutoRegistrationRefused = 1022,
    kRegMissingRegistryKeys = 1023,
};

// Every id with its text as the message compiler leaves it (ending with "\r\n").
std::span<const win32::MessageText> EvtMessageTable();

// Makes the table the program's own, for FormatMessage and the event log.
void EvtInstallMessageTable();
