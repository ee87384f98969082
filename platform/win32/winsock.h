// Windows Sockets 1.1 as a thin layer over POSIX sockets. Sockets are file descriptors; the socket
// calls the tools use (socket, recv, select, getsockopt, ...) are the POSIX ones, and
// WSAGetLastError reads the error they leave in errno as a Winsock code. Five differences matter
// to code written for Winsock:
//  - connect and sendto are win32::connect and win32::sendto below: Winsock refuses 0.0.0.0 as a
//    destination, which the POSIX calls take to the local host, and an address of another family
//    than the socket's, which they can take as a disconnect or as IPv4 (sendto only where the
//    destination counts: not on a connection-oriented socket).
//  - select is POSIX select: its first argument must be the highest socket plus one (Winsock
//    ignores it), and a socket number must stay below FD_SETSIZE.
//  - send with the Winsock argument types (a char or byte pointer and an int length) is the
//    wrapper below, which never raises SIGPIPE on a closed connection. The POSIX send has no such
//    protection; a call with a size_t length and any pointer other than a char one (void, unsigned
//    char, ...) reaches it, and one with a char pointer and a size_t length does not compile (it is
//    ambiguous between the two).
//  - a socket that cannot send: Linux answers EPIPE for a stream socket whatever the reason (and,
//    while a connect has made no connection, EAGAIN on a non-blocking socket, or the connect's own
//    error until it is read) and for a datagram socket shut down for sending, where Winsock answers
//    WSAENOTCONN for a socket not connected, WSAESHUTDOWN for one shut down for sending and
//    WSAECONNRESET for a connection reset or closed by its peer. send and win32::sendto below
//    answer
//     - WSAENOTCONN on a stream socket never connected; on one whose connect failed, a blocking
//       connect made in any way or a non-blocking one made through win32::connect; on one whose
//       non-blocking connect through win32::connect is still in progress; and on one whose shutdown
//       through win32::shutdown failed for want of a connection;
//     - WSAESHUTDOWN on a socket of any type shut down for sending through win32::shutdown,
//       whatever became of its connection since, in place of the errors Linux answers for its
//       connection or its want of one: EPIPE, a reset, refusal, abort, time-out, or host or network
//       unreachable or down, left pending, EDESTADDRREQ and ENOTCONN;
//     - WSAECONNRESET on any other connection reset or closed by its peer, however it was
//       connected (win32::connect, the POSIX connect, accept, socketpair).
//    What goes past the layer answers as Linux leaves it: a socket shut down with the POSIX shutdown
//    answers WSAECONNRESET (WSAENOTCONN if it is a stream socket that never had a connection and
//    only its sending side was named); a non-blocking connect made with the POSIX connect answers
//    WSAEWOULDBLOCK while it is in progress, and WSAECONNRESET or the connect's own error once it
//    failed; and on a blocking socket a send waits for a connect in progress to end, as on Linux.
//    The layer keeps what it saw of a socket by descriptor and socket identity (device and inode)
//    until closesocket: a descriptor closed with close(2) and given to a new socket is not taken for
//    the old one.
//  - u_long is 64 bits here: use uint32_t for ioctlsocket's argument.
// Host and service look-ups read the emulated machine's drivers\etc\hosts and services first, then
// the system's resolver; they are in namespace win32 (win32::gethostbyname ...) because the C
// library's functions of the same names would skip the emulated files. A file that is missing, no
// regular file or over 16 MiB has no entries.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

constexpr WORD MAKEWORD(BYTE low, BYTE high) { return WORD(low | high << 8); }

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};
using LPWSADATA = WSADATA*;

constexpr int WSABASEERR = 10000;
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETOOMANYREFS = 10059;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAELOOP = 10062;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

constexpr int SD_RECEIVE = SHUT_RD;
constexpr int SD_SEND = SHUT_WR;
constexpr int SD_BOTH = SHUT_RDWR;

// Version 1.1 or later; nothing else needs starting here. WSAVERNOTSUPPORTED below 1.1.
int WSAStartup(WORD version, LPWSADATA data);
// SOCKET_ERROR with WSANOTINITIALISED when there was no matching WSAStartup.
int WSACleanup();
int closesocket(SOCKET s);
// FIONBIO (non-blocking on or off) and FIONREAD (bytes waiting).
int ioctlsocket(SOCKET s, int32_t command, uint32_t* argument);
// The Winsock code of the calling thread's last socket error: the one WSASetLastError set, or the
// errno that the last failed POSIX call left, mapped (EINPROGRESS and EAGAIN are WSAEWOULDBLOCK).
int WSAGetLastError();
void WSASetLastError(int error);

// send as Winsock declares it: MSG_NOSIGNAL is always added, and a stream socket that cannot send
// fails with Winsock's code (above).
int send(SOCKET s, const char* buffer, int length, int flags);
int send(SOCKET s, const void* buffer, int length, int flags);

namespace win32 {

// The Winsock code for an errno value.
int wsa_error_from_errno(int err);

// Look-ups in the emulated drivers\etc\hosts (names compared without regard to case), then the
// system resolver; IPv4 only. The entry lives in storage of the calling thread until its next
// look-up; null with WSAHOST_NOT_FOUND (or WSANO_DATA, WSATRY_AGAIN) for WSAGetLastError. An empty
// name is the local host; a dotted address is returned as it is.
hostent* gethostbyname(const char* name);
hostent* gethostbyaddr(const char* address, int length, int family);
// Test switch: with false, host look-ups answer from the emulated hosts file alone and never ask
// the system's resolver (no query leaves the machine); true (the default) asks it again.
void set_system_resolver(bool enabled);
// The host's name (as the C library gives it); SOCKET_ERROR with WSAEFAULT when it does not fit.
int gethostname(char* name, int length);
// The emulated drivers\etc\services first, then the system's.
servent* getservbyname(const char* name, const char* protocol);
// connect as Winsock does it, without connecting:
//  - an address whose family is not the socket's (AF_UNSPEC among them) is refused with
//    WSAEAFNOSUPPORT (errno EAFNOSUPPORT), where Linux would dissolve the socket's association and
//    report success, or connect an IPv6 datagram socket to an IPv4 address;
//  - the unspecified address (0.0.0.0, ::, ::ffff:0.0.0.0) is refused with WSAEADDRNOTAVAIL (errno
//    EADDRNOTAVAIL), where a Linux socket would reach the local host.
// Otherwise the POSIX connect, non-blocking sockets included; a length too short to hold a family
// is the kernel's to refuse. A non-blocking connect that is under way (EINPROGRESS) is remembered, so
// that a send answers WSAENOTCONN while it is in progress and after it failed (above).
int connect(SOCKET s, const sockaddr* address, socklen_t length);
// sendto as Winsock does it: a datagram for an address of another family or for the unspecified
// address is refused in the same ways and not sent (Linux would send an AF_UNSPEC datagram of an
// IPv4 socket to 0.0.0.0, this host). Otherwise the POSIX sendto, with MSG_NOSIGNAL always added,
// so that it never raises SIGPIPE. A connection-oriented socket (stream, sequenced packets) sends to
// its connection's peer whatever the destination says, as on Winsock: the destination is not handed
// to the kernel, where an AF_UNIX stream socket would refuse it (WSAEISCONN). MSG_FASTOPEN, a Linux
// flag that Winsock has not, connects a TCP socket to the destination, which is refused as connect
// refuses it, or handed on; on a socket already connected, the kernel refuses the flag with
// WSAEISCONN whatever the destination. A socket that cannot send fails as send does (above).
ssize_t sendto(SOCKET s, const void* data, size_t size, int flags, const sockaddr* to,
               socklen_t to_length);
// shutdown (SD_RECEIVE, SD_SEND, SD_BOTH) as Winsock does it:
//  - a TCP socket without a connection (never connected, its connect failed or not yet answered,
//    listening, or its connection over) fails with WSAENOTCONN (errno ENOTCONN) and is left as it
//    was, where Linux marks the sides named shut all the same, which would outlast a connection
//    made later, abandons a connect in progress, and stops a listener when the receiving side is
//    named; a connection reset by its peer answers WSAENOTCONN too, where Winsock answers
//    WSAECONNRESET: Linux shows a reset only as an error left pending, which tells neither a reset
//    from a time-out without being read nor anything once a call has read it, and reading it here
//    would take it from the next receive, which answers it (WSAECONNRESET);
//  - a stream or sequenced-packet socket of another family (AF_UNIX among them) that has no peer
//    (getpeername answers WSAENOTCONN: an AF_UNIX one never connected, or listening) fails in the
//    same way and is left as it was, where Linux shuts an AF_UNIX one down with success;
//  - an unconnected datagram socket is shut down with success, where Linux shuts it down and then
//    answers ENOTCONN;
// otherwise the POSIX shutdown. A socket shut down for sending is remembered, so that a send on it
// fails with WSAESHUTDOWN as on Winsock.
int shutdown(SOCKET s, int how);

}  // namespace win32
