// Socket utilities: the few socket calls the I/O objects make, the socket error number, and the
// classification of a failed call as "try again" or final.
#pragma once

#include <cstdint>

#include "common/err/err.h"

using SIO_SOCKET = int;  // a socket handle (a descriptor here)

// Besides the Winsock codes for "would block" and "interrupted", these two error numbers also mean
// "try again": the runtime's interrupted call and "try again".
inline constexpr int SIO_ERR_INTR = 4;
inline constexpr int SIO_ERR_AGAIN = 11;

// The Winsock error code of the calling thread's last socket call, and its reset.
int SIO_get_last_error();
void SIO_set_last_error(int error);

// recv and send of up to len bytes (a negative len counts as 0); the result of the call (-1 on
// failure). Sends never raise a signal when the peer has gone: they fail with an error code instead.
int SIO_recv(SIO_SOCKET s, void* buf, int len);
int SIO_send(SIO_SOCKET s, const void* buf, int len);
// Shuts both directions and closes the socket.
void SIO_close(SIO_SOCKET s);

// ioctlsocket (the non-blocking switch is the FIONBIO command); its result. On failure queues library
// SYS, function "ioctlsocket", reason = the Winsock error code.
int SIO_socket_ioctl(SIO_SOCKET s, uint32_t command, uint32_t* arg);
// The control command that switches non-blocking mode on (argument nonzero) or off.
uint32_t SIO_nbio_command();

// Whether a recv or send result of 0 or less is worth retrying: only 0 and -1 can be, and the error
// code decides; -1 with no error code is retried, 0 with none (an orderly close) is not.
bool SIO_is_retryable(int result, int error);

// Function and reason codes of the socket-utility library (16).
inline constexpr int SIO_F_SIO_ACCEPT = 100;
inline constexpr int SIO_F_SIO_CONNECT = 101;
inline constexpr int SIO_F_SIO_GET_ACCEPT_SOCKET = 102;
inline constexpr int SIO_F_SIO_GET_HOST_IP = 103;
inline constexpr int SIO_F_SIO_GET_PORT = 104;
inline constexpr int SIO_F_SIO_GHBA_DEFAULT = 105;
inline constexpr int SIO_F_SIO_GHBN_CACHE = 106;
inline constexpr int SIO_F_SIO_GHBN_DEFAULT = 107;
inline constexpr int SIO_F_SIO_SET_TCP_NODELAY = 108;
inline constexpr int SIO_F_SIO_SOCKET_NBIO = 109;
inline constexpr int SIO_F_SIO_SOCK_INIT = 110;
inline constexpr int SIO_F_UDP_CONNECT = 111;
inline constexpr int SIO_F_UDP_GET_ACCEPT_SOCKET = 112;

extern ERR_STRING_DATA SIO_function_texts[];
extern ERR_STRING_DATA SIO_reason_texts[];
