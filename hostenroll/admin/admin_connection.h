// The admin server connection with failover: the process-wide settings that main makes before the
// session opens, and the failover list with its file failover.dat.
//
// Only what hostenroll's road calls is declared so far; the connection component implements it and
// adds the rest here.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kFailoverListSize = 3044;
inline constexpr int kFailoverMaxEntries = 11;
inline constexpr int kFailoverMaxAliases = 3;

// One server of the list: 276 bytes in failover.dat.
struct FailoverEntry {
    char name[256];                         // zero-terminated, at most 255 characters
    uint32_t address;                       // IPv4, network order
    uint32_t alias_count;                   // 0 to 3
    uint32_t aliases[kFailoverMaxAliases];  // IPv4, network order
};

// The list as the server sends it in failover_fld and as failover.dat holds it (every integer in
// network order there); it travels as bytes, never as a copy of this record.
struct FailoverList {
    uint32_t count;    // 0 to 11
    uint32_t current;  // the entry to try first when the use-current switch is on
    FailoverEntry entries[kFailoverMaxEntries];
};

// Where qvconf.rec and failover.dat live, and where server.cer is found (at most 1023 characters).
void AdmSetDataDirectory(const char* directory);
void AdmSetCertDirectory(const char* directory);
// Failover to aliases and the failover list (1 on), and whether to start with the list's current
// entry.
void AdmSetFailoverMode(int32_t failover, int32_t use_current);
// Which slot of the configuration record names the server to connect to (main: 5, the primary).
void AdmSetServerMode(int32_t mode);
// Writes failover.dat in `directory` from a list in network order; with apply 1 also folds the list
// into qvconf.rec. 0, 21058, 21059 or 21008.
int AdmWriteFailoverFile(const char* directory, const FailoverList* list, int32_t apply);
