// The admin server connection with failover: the process-wide settings that main makes before the
// session opens, the choice of the server from qvconf.rec, the TCP and TLS connection of a session
// with failover to alias addresses and to the servers of failover.dat, and the failover list with
// its file.
//
// Operations return 0 or a 21xxx code (AdmConnectionStatus); 14002 for a directory that does not
// fit a caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostenroll/eod/external_object.h"

inline constexpr size_t kFailoverListSize = 3044;
inline constexpr size_t kFailoverEntrySize = 276;
inline constexpr size_t kFailoverNameSize = 256;
inline constexpr int kFailoverMaxEntries = 11;
inline constexpr int kFailoverMaxAliases = 3;
inline constexpr size_t kAdmDirectorySize = 1024;  // a directory holds at most 1023 characters

enum AdmConnectionStatus : int {
    kAdmRecordNotUpdated = 21008,     // the list does not hold the connected server, or no record
    kAdmSocketsOrSession = 21026,     // sockets could not be started, or the session not filled
    kAdmNoRecord = 21029,             // qvconf.rec could not be read
    kAdmUnknownService = 21030,       // the admin service name is not known
    kAdmNoServer = 21031,             // no server reached, or the list was needed and unreadable
    kAdmNoTls = 21032,                // TLS context or connection not made, server.cer not trusted
    kAdmHandshakeFailed = 21040,      // the TLS handshake failed
    kAdmFailoverUnreadable = 21057,   // failover.dat missing, not a file, short (deleted) or bad
    kAdmFailoverNotCreated = 21058,   // failover.dat could not be created
    kAdmFailoverNotWritten = 21059,   // failover.dat could not be written, or the list is malformed
    kAdmDirectoryTooLong = 14002,     // a directory does not fit the caller's buffer
};

// One server of the list: 276 bytes in failover.dat (name 256, address 4, alias count 4, aliases
// 12).
struct FailoverEntry {
    char name[kFailoverNameSize];           // zero-terminated, at most 255 characters
    uint32_t address;                       // IPv4, network order
    uint32_t alias_count;                   // 0 to 3
    uint32_t aliases[kFailoverMaxAliases];  // IPv4, network order
};

// The list: entry count (4), current index (4), 11 entries. As the server sends it in failover_fld
// and as failover.dat holds it, every integer is in network order; after AdmReadFailoverFile the
// entry count, the current index and the counted entries' alias counts are in host order. It
// travels as bytes (AdmFailoverFromBytes, AdmFailoverToBytes), never as a copy of this record.
struct FailoverList {
    uint32_t count;    // 0 to 11
    uint32_t current;  // the entry to try first when the use-current switch is on
    FailoverEntry entries[kFailoverMaxEntries];
};

// The list from its 3044 bytes, and back. Addresses keep the byte order of the bytes (network);
// the counts are converted to host order when counts_in_host_order is set, else kept as they are.
// AdmFailoverFromBytes refuses (false) a list of more than 11 entries, an entry with more than 3
// aliases or an unterminated name, or a current index outside the counted entries (and so a list
// without entries).
bool AdmFailoverFromBytes(const uint8_t bytes[kFailoverListSize], FailoverList* list,
                          bool counts_in_host_order);
void AdmFailoverToBytes(const FailoverList* list, uint8_t bytes[kFailoverListSize],
                        bool counts_in_host_order);

// Where qvconf.rec and failover.dat live, and where server.cer is found (at most 1023 characters).
void AdmSetDataDirectory(const char* directory);
void AdmSetCertDirectory(const char* directory);
int AdmGetDataDirectory(char* out, size_t size);
int AdmGetCertDirectory(char* out, size_t size);
// Failover to aliases and the failover list (1 on), and whether to start with the list's current
// entry.
void AdmSetFailoverMode(int32_t failover, int32_t use_current);
// Which slot of the configuration record names the server to connect to (main: 5, the primary).
void AdmSetServerMode(int32_t mode);

struct QVConfigRecord;
// The record's slot that the server mode names.
int AdmSelectServerSlot(const QVConfigRecord* record, int32_t* slot);
// 1 when the last connect took its server from an alias or the failover list.
int32_t AdmServerSwitched();
// 1 when the connected server's name differs (ignoring case) from the one tried first.
int32_t AdmServerChanged();
// The original and the connected server, as a text for the user (one static buffer).
const char* AdmDescribeServerSwitch();

// Connects the session (socket, ssl_context, ssl_gen_context, client_name) to the server of the
// record in the data directory (the server layout's when none is set), with failover. When it
// ends on another server than the record names, the record's slot is rewritten for that server,
// and only when the whole connect succeeded: a failed one leaves qvconf.rec as it was.
int AdmConnect(ExternalObject* session);
int AdmConnectToServer(ExternalObject* session, const char* data_directory);
// Shuts down and frees the session's connection when it holds one.
void AdmDisconnect(ExternalObject* session);

// failover.dat in `directory`. Reading resets the failover walk; a short file is deleted. Writing
// replaces the file whole (a failed write leaves the old one) from a list in network order; with
// apply 1 it also folds the list into qvconf.rec. 0, 21057 / 21058, 21059, 21008.
int AdmReadFailoverFile(const char* directory, FailoverList* list);
int AdmWriteFailoverFile(const char* directory, const FailoverList* list, int32_t apply);
// Sets the connected server's slot in qvconf.rec from the list (network order): 1 when the record
// was rewritten, 0 when it could not be read or no entry matched.
int AdmApplyFailoverToConfig(const char* directory, const FailoverList* list);
// Appends an entry (name, dotted address, up to three dotted aliases; empty or null = none) to a
// list in network order; make_current 1 makes it the current entry. The new entry count in network
// order; a full list is left as it is and its count returned.
uint32_t AdmAddFailoverEntry(const char* name, const char* address, const char* alias1,
                             const char* alias2, const char* alias3, int32_t make_current,
                             FailoverList* list);

// Forgets the remembered servers, the switched flag and the walk, and restores the settings'
// initial values (for tests).
void AdmResetConnectionState();
