/*
 * Wraps the socket calls for the I/O objects and holds the texts of this library's error codes.
 * After a recv or send result of 0 or less, a caller can pass the result and the last error number
 * to SIO_is_retryable, which tells a retry from a final outcome. That number must be read before
 * another socket call replaces it. Only the ioctl wrapper queues an error itself.
 */
#include "common/sio/sio.h"

#include "platform/win32/winsock.h"

// Each row packs the function code alone, with library 0. The zero row ends the table, so new rows
// go above it.
ERR_STRING_DATA SIO_function_texts[] = {
    {ERR_PACK(0, SIO_F_SIO_ACCEPT, 0), "SIO_accept"},
    {ERR_PACK(0, SIO_F_SIO_CONNECT, 0), "SIO_connect"},
    {ERR_PACK(0, SIO_F_SIO_GET_ACCEPT_SOCKET, 0), "SIO_get_accept_socket"},
    {ERR_PACK(0, SIO_F_SIO_GET_HOST_IP, 0), "SIO_get_host_ip"},
    {ERR_PACK(0, SIO_F_SIO_GET_PORT, 0), "SIO_get_port"},
    {ERR_PACK(0, SIO_F_SIO_GHBA_DEFAULT, 0), "SIO_ghba_default"},
    {ERR_PACK(0, SIO_F_SIO_GHBN_CACHE, 0), "SIO_ghbn_cache"},
    {ERR_PACK(0, SIO_F_SIO_GHBN_DEFAULT, 0), "SIO_ghbn_default"},
    {ERR_PACK(0, SIO_F_SIO_SET_TCP_NODELAY, 0), "SIO_set_tcp_nodelay"},
    {ERR_PACK(0, SIO_F_SIO_SOCKET_NBIO, 0), "SIO_socket_nbio"},
    {ERR_PACK(0, SIO_F_SIO_SOCK_INIT, 0), "SIO_sock_init"},
    {ERR_PACK(0, SIO_F_UDP_CONNECT, 0), "UDP_CONNECT"},
    {ERR_PACK(0, SIO_F_UDP_GET_ACCEPT_SOCKET, 0), "UDP_GET_ACCEPT_SOCKET"},
    {0, nullptr},
};

ERR_STRING_DATA SIO_reason_texts[] = {
    {100, "accept error"},
    {101, "bad gethostbyaddr"},
    {102, "bad hostname lookup"},
    {103, "connect error"},
    {104, "error setting nbio"},
    {105, "gethostbyname addr is not af inet"},
    {106, "invalid ip address"},
    {107, "no hosthname specified"},
    {108, "no port defined"},
    {109, "no port specified"},
    {110, "unable to bind socket"},
    {111, "unable to create socket"},
    {112, "unable to listen socket"},
    {124, "wsastartup"},
    {131, "netlibifget"},
    {132, "netlibopen"},
    {133, "syslibfind"},
    {0, nullptr},
};

int SIO_get_last_error() { return WSAGetLastError(); }
void SIO_set_last_error(int error) { WSASetLastError(error); }

int SIO_recv(SIO_SOCKET s, void* buf, int len) {
    // A negative len would become a huge size_t in the cast below.
    if (len < 0) len = 0;
    return static_cast<int>(::recv(s, buf, static_cast<size_t>(len), 0));
}

int SIO_send(SIO_SOCKET s, const void* buf, int len) { return send(s, buf, len < 0 ? 0 : len, 0); }

void SIO_close(SIO_SOCKET s) {
    shutdown(s, SD_BOTH);
    closesocket(s);
}

uint32_t SIO_nbio_command() { return static_cast<uint32_t>(FIONBIO); }

int SIO_socket_ioctl(SIO_SOCKET s, uint32_t command, uint32_t* arg) {
    const int result = ioctlsocket(s, static_cast<int32_t>(command), arg);
    if (result == SOCKET_ERROR) ERR_add_error(ERR_LIB_SYS, SYS_F_IOCTLSOCKET, SIO_get_last_error());
    return result;
}

// The error number must belong to this very call: a result of 0 with WSAEWOULDBLOCK left over from
// an earlier one would count as retryable.
bool SIO_is_retryable(int result, int error) {
    if (result != 0 && result != -1) return false;
    switch (error) {
    case SIO_ERR_INTR:
    case SIO_ERR_AGAIN:
    case WSAEINTR:
    case WSAEWOULDBLOCK:
        return true;
    case 0:
        return result == -1;
    default:
        return false;
    }
}
