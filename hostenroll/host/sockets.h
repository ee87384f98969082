// Socket functions of the agent library: thin wrappers over the platform's Windows Sockets that
// leave the socket error in the thread's last-error value (GetLastError), so that callers read one
// error channel. Each returns the socket call's result unchanged and sets the last error to the
// call's Winsock error code when it failed, or to 0 when it succeeded; the exceptions are noted.
//
// Also here: connect with a time-out, which reads the socket's pending error once the connection
// attempt is over, so that a refused connection fails at once.
#pragma once

#include <cstdint>

#include "platform/win32/winsock.h"

// Starts Windows Sockets version 1.1; the start-up result (0 or a Winsock code).
int QVSocketStartup();
// Ends Windows Sockets; the last error is not copied.
int QVSocketCleanup();

SOCKET QVSocket(int family, int type, int protocol);
// Closes the socket and sets the caller's variable to INVALID_SOCKET whatever the close returned.
int QVCloseSocket(SOCKET* s);
SOCKET QVAccept(SOCKET s, sockaddr* address, socklen_t* length);
int QVBind(SOCKET s, const sockaddr* address, socklen_t length);
int QVConnect(SOCKET s, const sockaddr* address, socklen_t length);
int QVListen(SOCKET s, int backlog);
int QVRecv(SOCKET s, char* buffer, int length, int flags);
// Also clears the 8 padding bytes of the sender's IPv4 address after the call.
int QVRecvFrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from,
               socklen_t* from_length);
// The sends never raise SIGPIPE on a closed connection.
int QVSend(SOCKET s, const char* buffer, int length, int flags);
int QVSendTo(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to,
             socklen_t to_length);
// select as Winsock has it: the count is ignored (every socket of the sets is watched).
int QVSelect(int count, fd_set* readable, fd_set* writable, fd_set* exceptional,
             const timeval* timeout);
// Waits for the time-out on no sockets; the last error is not copied.
int QVSelectSleep(const timeval* timeout);
int QVGetSockOpt(SOCKET s, int level, int name, char* value, socklen_t* length);
int QVSetSockOpt(SOCKET s, int level, int name, const char* value, socklen_t length);
int QVGetSockName(SOCKET s, sockaddr* address, socklen_t* length);
int QVGetPeerName(SOCKET s, sockaddr* address, socklen_t* length);
// Non-blocking mode off or on: 1 on success, 0 on failure; the last error is not copied.
int QVSetBlocking(SOCKET s);
int QVSetNonBlocking(SOCKET s);
int QVShutdown(SOCKET s, int how);

// Connects `s` to `address`, waiting at most `seconds` (0 or less: the attempt is only started and
// polled once) for the connection to be made, and leaves the socket in blocking mode. 0 when
// connected; SOCKET_ERROR with the last error (GetLastError and WSAGetLastError alike) set to
// WSAETIMEDOUT when the time ran out, to the connection's own error (WSAECONNREFUSED, ...) when it
// failed, or to the error of the mode switch or the wait.
int QVConnectWithTimeout(SOCKET s, const sockaddr* address, socklen_t length, int32_t seconds);
