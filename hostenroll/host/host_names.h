// Host-name and address look-ups of the agent library. They go through the platform layer's
// resolver, which reads the emulated machine's hosts file first, and insist that a name and its
// address agree both ways (forward and reverse look-up): that is how the agent decides that it
// knows who a host is.
//
// Addresses are IPv4, as 32-bit values in network byte order (as in_addr.s_addr holds them) or as
// dotted text. Host entries live in the platform's storage of the calling thread and are valid
// until that thread's next look-up. Every text these functions write ends with a zero within the
// size the caller gives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/winsock.h"

inline constexpr size_t kQVErrorCellSize = 16;        // the look-up error cell of the *TS forms
inline constexpr size_t kQVNameOrAddressSize = 64;    // the text of QVResolveNameOrAddress
inline constexpr size_t kQVConfigHostNameSize = 256;  // the cache of QVGetConfigHostName

// Forward and reverse look-ups with the caller's error cell, which is accepted and left as it is.
hostent* QVGetHostByNameTS(char* error_cell, const char* name);
hostent* QVGetHostByAddrTS(char* error_cell, const char* address, int length, int family);
// The same with the module's own cells, zeroed before each look-up.
hostent* QVGetHostByName(const char* name);
hostent* QVGetHostByAddr(const char* address, int length, int family);
// The last Windows Sockets error of the calling thread.
int QVLastSocketError();

// 1 with the official name of the name's forward look-up in `canonical` (size bytes); 0 when the
// name does not resolve, the entry has no name, or the name does not fit whole.
int QVGetCanonicalName(const char* name, char* canonical, size_t size);
// 1 when the name resolves forward and its first address resolves back. `address` gets the first
// forward address as soon as the forward look-up succeeds (also when the reverse one then fails).
int QVGetVerifiedAddress(const char* name, uint32_t* address);

// 0 with the official name of the server record's this-node host (its name looked up forward, or
// else its address in reverse); the record reader's status (18, 19, 20); or the Windows Sockets
// error when neither look-up succeeds. The name is cached for the process on the first success
// (up to 255 characters) and copied to the caller cut to its buffer.
int QVGetConfigHostName(char* name, size_t size);
// The official name of the name QVGetConfigHostName gives (of the empty name, i.e. the local host,
// when the record's name is not available). Nothing is written when the look-up fails.
void QVGetConfigCanonicalName(char* name, size_t size);
// Empties the cache of QVGetConfigHostName, as at process start (for tests).
void QVResetConfigHostNameCache();

// `text` (kQVNameOrAddressSize bytes, in and out) is a name or a dotted address; an empty text or
// 0.0.0.0 stands for the record's host. 1 with `address` when the text is an address with a reverse
// entry (the text becomes that name, `was_address` 1) or a name that resolves both ways
// (`was_address` 0); else 0.
int QVResolveNameOrAddress(char* text, uint32_t* address, int* was_address);
// 1 when the name resolves, its first address resolves back, and the reverse name is the same host
// (equal ignoring case, or equal to the other's first label where only one of them has a domain).
// `address` gets the first forward address once the forward look-up succeeds.
int QVNameMatchesReverse(const char* name, uint32_t* address);

// Status codes of the three functions below.
enum QVHostStatus : int {
    QV_HOST_OK = 0,
    QV_HOST_LOCAL_NOT_FOUND = 1,  // the local host name does not resolve
    QV_HOST_NOT_FOUND = 4,        // a name does not resolve
    QV_HOST_BAD_ADDRESS = 5,  // malformed dotted text, no reverse entry, or no room for the text
};

// The official name and dotted address of a name or of a dotted address of exactly four decimal
// parts; an empty name gives QVGetLocalHostAndAddress. 0, 4, 5, or what that function returns.
int QVResolveHostAndAddress(const char* name, char* name_out, char* address_out, size_t name_size,
                            size_t address_size);
// The same for the local host: 0; SOCKET_ERROR when the local host name is not available; 1 when it
// does not resolve; or the result of QVCanonicalFromAddress.
int QVGetLocalHostAndAddress(char* name_out, char* address_out, size_t name_size,
                             size_t address_size);
// Reverse look-up of the 4 address bytes, then a forward look-up of that name: its official name
// and its first address as dotted text. 0, 5 (reverse look-up fails, or a buffer is missing) or 4
// (the reverse name does not resolve forward).
int QVCanonicalFromAddress(const uint8_t address[4], char* name_out, char* address_out,
                           size_t name_size, size_t address_size);

// 1 and `text` rewritten as "%d.%d.%d.%d" when it is four decimal numbers joined by dots, the first
// 1 to 224 but not 127, the others 0 to 255; else 0 and the text unchanged.
int QVNormalizeDottedQuad(char* text);
