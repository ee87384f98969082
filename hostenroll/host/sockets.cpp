/*
 * Runs socket calls and passes their results through report, which mirrors the Winsock error into
 * the thread's last error; fail_with produces the same kind of failure for arguments refused
 * before a call is made. Start-up, clean-up, the mode switches and the select sleep bypass report.
 * The timed connect joins the helpers in a fixed order: non-blocking mode on, connect, wait
 * against one deadline, read the pending error, blocking mode back on. No state is kept here, and
 * the caller owns the sockets.
 */
#include "hostenroll/host/sockets.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Copies the call's Winsock error into the thread's last error: the error when the call failed,
// else 0. Returns the result unchanged.
template <class R>
R report(R result) {
    // Converting SOCKET_ERROR to R lets one comparison serve both int results and SOCKET handles.
    // A receive that returns 0 counts as success, so it sets the last error to 0.
    SetLastError(result == R(SOCKET_ERROR) ? DWORD(WSAGetLastError()) : 0);
    return result;
}

// Fails with `error` in both error channels.
int fail_with(int error) {
    WSASetLastError(error);
    SetLastError(DWORD(error));
    return SOCKET_ERROR;
}

bool set_non_blocking(SOCKET s, bool on) {
    uint32_t argument = on ? 1 : 0;
    return ioctlsocket(s, int32_t(FIONBIO), &argument) == 0;
}

// Waits until the socket is writable (the connection attempt is over, one way or the other) or the
// deadline passes; interrupted waits go on with the time that is left. 1 writable, 0 time-out,
// -1 failure (errno set).
int wait_writable(SOCKET s, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Recomputed on each pass so that signals cannot stretch the wait: with 1500 ms left and
        // an interruption after 400 ms, the next poll gets about 1100 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{s, POLLOUT, 0};
        // Once the deadline has passed the time-out is 0, never negative, because a negative value
        // would make poll wait without limit.
        const int r = ::poll(&p, 1, left.count() > 0 ? int(left.count()) : 0);
        if (r > 0) return 1;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

}  // namespace

int QVSocketStartup() {
    WSADATA data;
    // WSAStartup returns its error code directly, so the result itself goes into the last error
    // instead of passing through report.
    const int result = WSAStartup(MAKEWORD(1, 1), &data);
    SetLastError(DWORD(result));
    return result;
}

int QVSocketCleanup() {
    return WSACleanup();
}

SOCKET QVSocket(int family, int type, int protocol) {
    return report(::socket(family, type, protocol));
}

int QVCloseSocket(SOCKET* s) {
    if (!s) return fail_with(WSAEFAULT);
    // The error is captured before the handle is overwritten. A second call through the same
    // variable then passes INVALID_SOCKET, not a number the system may have given to another
    // socket.
    const int result = report(closesocket(*s));
    *s = INVALID_SOCKET;
    return result;
}

SOCKET QVAccept(SOCKET s, sockaddr* address, socklen_t* length) {
    return report(::accept(s, address, length));
}

int QVBind(SOCKET s, const sockaddr* address, socklen_t length) {
    return report(::bind(s, address, length));
}

int QVConnect(SOCKET s, const sockaddr* address, socklen_t length) {
    return report(win32::connect(s, address, length));
}

int QVListen(SOCKET s, int backlog) {
    return report(::listen(s, backlog));
}

int QVRecv(SOCKET s, char* buffer, int length, int flags) {
    // Checked before the conversion to size_t, where -1 would turn into the largest possible
    // length.
    if (length < 0) return fail_with(WSAEINVAL);
    return report(int(::recv(s, buffer, size_t(length), flags)));
}

int QVRecvFrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from,
               socklen_t* from_length) {
    if (length < 0) return fail_with(WSAEINVAL);
    const int result = report(int(::recvfrom(s, buffer, size_t(length), flags, from, from_length)));
    // Only an IPv4 address in a large enough buffer is touched: in an IPv6 address the same bytes
    // hold part of the address itself.
    if (from && from_length && *from_length >= socklen_t(sizeof(sockaddr_in)) &&
        from->sa_family == AF_INET) {
        std::memset(reinterpret_cast<sockaddr_in*>(from)->sin_zero, 0,
                    sizeof(sockaddr_in::sin_zero));
    }
    return result;
}

int QVSend(SOCKET s, const char* buffer, int length, int flags) {
    return report(send(s, buffer, length, flags));
}

int QVSendTo(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to,
             socklen_t to_length) {
    if (length < 0) return fail_with(WSAEINVAL);
    // MSG_NOSIGNAL turns a send on a closed stream into an error return instead of a SIGPIPE,
    // whose default action ends the process.
    return report(int(win32::sendto(s, buffer, size_t(length), flags | MSG_NOSIGNAL, to, to_length)));
}

int QVSelect(int, fd_set* readable, fd_set* writable, fd_set* exceptional, const timeval* timeout) {
    // POSIX select changes its time-out argument; Winsock's does not.
    timeval t{};
    if (timeout) t = *timeout;
    // FD_SETSIZE stands in for the ignored count, so sockets numbered FD_SETSIZE or higher cannot
    // be watched. A null time-out stays null and waits without limit.
    return report(::select(FD_SETSIZE, readable, writable, exceptional, timeout ? &t : nullptr));
}

int QVSelectSleep(const timeval* timeout) {
    timeval t{};
    if (timeout) t = *timeout;
    // With no sets and a null time-out, only a signal ends this wait, and the result is then -1.
    return ::select(0, nullptr, nullptr, nullptr, timeout ? &t : nullptr);
}

int QVGetSockOpt(SOCKET s, int level, int name, char* value, socklen_t* length) {
    return report(::getsockopt(s, level, name, value, length));
}

int QVSetSockOpt(SOCKET s, int level, int name, const char* value, socklen_t length) {
    return report(::setsockopt(s, level, name, value, length));
}

int QVGetSockName(SOCKET s, sockaddr* address, socklen_t* length) {
    return report(::getsockname(s, address, length));
}

int QVGetPeerName(SOCKET s, sockaddr* address, socklen_t* length) {
    return report(::getpeername(s, address, length));
}

int QVSetBlocking(SOCKET s) {
    return set_non_blocking(s, false) ? 1 : 0;
}

int QVSetNonBlocking(SOCKET s) {
    return set_non_blocking(s, true) ? 1 : 0;
}

int QVShutdown(SOCKET s, int how) {
    return report(win32::shutdown(s, how));
}

int QVConnectWithTimeout(SOCKET s, const sockaddr* address, socklen_t length, int32_t seconds) {
    // Fixed before the attempt starts, so the connect call and the wait share one allowance. Zero
    // or negative seconds put the deadline at now, which leaves a single poll with time-out 0.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 0);
    if (!set_non_blocking(s, true)) return fail_with(WSAGetLastError());
    int error = 0;
    if (win32::connect(s, address, length) != 0) {
        error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            const int ready = wait_writable(s, deadline);
            if (ready == 0) {
                error = WSAETIMEDOUT;
            } else if (ready < 0) {
                error = WSAGetLastError();
            } else {
                // Writable means the attempt is over; the socket's pending error says how it ended.
                int pending = 0;
                socklen_t size = sizeof pending;
                if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &pending, &size) != 0)
                    error = WSAGetLastError();
                else
                    error = win32::wsa_error_from_errno(pending);
            }
        }
    }
    // Blocking mode is restored after a failed attempt too. A failure of this switch is reported
    // only if nothing failed earlier, so a time-out or refusal is not masked.
    if (!set_non_blocking(s, false) && error == 0) error = WSAGetLastError();
    // The calls made since the error was noted may have changed either channel, so both are set
    // again here. The socket stays open, and closing it is left to the caller.
    if (error != 0) return fail_with(error);
    SetLastError(0);
    return 0;
}
