/*
 * Keeps the English text of each failure status in one constant table and hands it out in two
 * ways: as a span to read, and as the message table the platform layer uses when an event id is
 * turned into text. The ids are RegStatus values, so a status can be reported as an event id
 * unchanged. kRegOk has no row, and none of the texts has an insert such as %1, so insertion
 * strings do not show up in them.
 */
#include "hostenroll/events/event_messages.h"

namespace {

// English (United States); the texts are the ones administrators and their scripts know, spelling
// included.
const win32::MessageText kMessages[] = {
    {kRegFailed, "Registration failed\r\n"},
    {kRegInitFailed, "Initialization failed.  Possible memory allocation error.\r\n"},
    {kRegNoHandle, "Execution failed.  Detected invalid or corrupt memory address.\r\n"},
    {kRegNoBuffer, "Execution failed, internal error.  Detected an invalid memory address.\r\n"},
    {kRegSecretAlreadySet, "Update failed.  Node secret has already been established.\r\n"},
    {kRegHostNotFound, "Update failed.  Requested Agent Host was not found.\r\n"},
    {kRegSecondaryExists, "Update Failed.  Secondary node exists.\r\n"},
    {kRegHostExists, "Registration failed.  Agent Host already exists in Primary database.\r\n"},
    {kRegNoConfigFile, "Execution Failed.  The qvconf.rec file could not Be found.\r\n"},
    {kRegNoNodeSecret, "Execution failed.  Node secret was not found and is required.\r\n"},
    {kRegNoAdminServer, "Execution failed.  Could not contact administration server.\r\n"},
    {kRegNoHostName, "Execution failed.  Agent hostname could not be obtained from the OS.\r\n"},
    {kRegNoHostAddress,
     "Execution failed.  Agent IP address could not be obtained from the OS.\r\n"},
    {kRegNoMemory, "Execution failed.  Memory allocation error.\r\n"},
    {kRegNoDataDirectory, "Execution failed.  Unable to locate QELDATA directory.\r\n"},
    {kRegNotInitialized, "Execution failed.  Internal initialization error.\r\n"},
    {kRegBadNodeSecret, "Execution failed.  Node secret is invalid.\r\n"},
    {kRegUnknownError, "Execution failed.  Unknown error.\r\n"},
    {kRegPathTooLong, "Execution failed.  Windows system directory path too long.\r\n"},
    {kRegHostNameTooLong,
     "Execution failed. Agent hostname too long; cannot be greater than 48 charachters.\r\n"},
    {kRegDigestFailed, "Execution failed.  Unable to hash node secret. Internal error.\r\n"},
    {kRegConfigReadFailed, "Execution failed.  Failed reading qvconf.rec file.\r\n"},
    {kRegUpdateFailed, "Update failed.  Check logs on QEL/Server Primary for details.\r\n"},
    {kRegAutoRegistrationRefused,
     "Add Agent Host failed.  Auto Agent Registration is not allowed.\r\n"},
    {kRegMissingRegistryKeys,
     "The required registry keys for Auto Agent Registration could not be found.  Please "
     "re-install.\r\n"},
};

}  // namespace

// The span views static storage, so it stays valid for the whole run and the caller frees nothing.
std::span<const win32::MessageText> EvtMessageTable() {
    return kMessages;
}

// The event reporter calls this before it reports or formats, twice for an event that ends in the
// fallback log, so repeated calls must stay harmless.
void EvtInstallMessageTable() {
    win32::set_message_table(kMessages);
}
