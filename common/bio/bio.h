// BIO: the toolkit's I/O object. Every read and write of the TLS layer goes through one, driven by
// its kind's method table: a socket, a memory buffer, a buffering filter in front of another object,
// or a runtime-library file stream. Objects chain: a filter passes data to the next object.
//
// Retry is signalled, not raised: a call that would block returns 0 or less with the retry flags set,
// and the caller tests the flags and the retry reason.
#pragma once

#include <cstdint>

#include "common/err/err.h"
#include "common/ex_data/ex_data.h"

struct BIO;

using BIO_CALLBACK = int32_t (*)(BIO* b, int operation, const char* ptr_arg, int int_arg, int32_t long_arg,
                                 int32_t result);

struct BIO_METHOD {
    int type;
    const char* name;
    int (*write)(BIO* b, const char* data, int len);
    int (*read)(BIO* b, char* buf, int len);
    int (*puts)(BIO* b, const char* text);
    int (*gets)(BIO* b, char* buf, int size);
    int32_t (*ctrl)(BIO* b, int cmd, int32_t larg, void* parg);
    int (*create)(BIO* b);
    int (*destroy)(BIO* b);
};

struct BIO {
    const BIO_METHOD* method;
    BIO_CALLBACK callback;
    char* cb_arg;
    int init;          // nonzero once there is something to work on
    int shutdown;      // nonzero when the object owns it and closes or frees it on destruction
    int flags;         // BIO_FLAGS_*
    int retry_reason;
    int num;           // the socket of a socket object; the empty-read value of a memory object
    void* ptr;         // the kind's own data
    BIO* next_bio;
    BIO* prev_bio;
    int references;    // changed under lock id 18
    uint32_t num_read;
    uint32_t num_write;
    EX_DATA ex_data;
};

// Kinds.
inline constexpr int BIO_TYPE_SOCKET = 0x505;
inline constexpr int BIO_TYPE_MEM = 0x401;
inline constexpr int BIO_TYPE_BUFFER = 0x209;
inline constexpr int BIO_TYPE_FILE = 0x402;

const BIO_METHOD* BIO_socket_method();
const BIO_METHOD* BIO_memory_method();
const BIO_METHOD* BIO_buffer_method();
const BIO_METHOD* BIO_file_method();

// Flags; the four retry flags are cleared together.
inline constexpr int BIO_FLAGS_READ = 0x01;
inline constexpr int BIO_FLAGS_WRITE = 0x02;
inline constexpr int BIO_FLAGS_IO_SPECIAL = 0x04;
inline constexpr int BIO_FLAGS_SHOULD_RETRY = 0x08;
inline constexpr int BIO_FLAGS_RWS = BIO_FLAGS_READ | BIO_FLAGS_WRITE | BIO_FLAGS_IO_SPECIAL;

// The shutdown flag's values.
inline constexpr int BIO_NOCLOSE = 0;
inline constexpr int BIO_CLOSE = 1;

// Control commands.
inline constexpr int BIO_CTRL_RESET = 1;
inline constexpr int BIO_CTRL_EOF = 2;
inline constexpr int BIO_CTRL_INFO = 3;
inline constexpr int BIO_CTRL_PUSH = 6;
inline constexpr int BIO_CTRL_POP = 7;
inline constexpr int BIO_CTRL_GET_CLOSE = 8;
inline constexpr int BIO_CTRL_SET_CLOSE = 9;
inline constexpr int BIO_CTRL_PENDING = 10;
inline constexpr int BIO_CTRL_FLUSH = 11;
inline constexpr int BIO_CTRL_DUP = 12;
inline constexpr int BIO_CTRL_WPENDING = 13;
inline constexpr int BIO_CTRL_DO_STATE_MACHINE = 101;
inline constexpr int BIO_CTRL_SET_NBIO = 102;
inline constexpr int BIO_CTRL_SET_SOCKET = 104;        // pointer argument: the SIO_SOCKET
inline constexpr int BIO_CTRL_GET_SOCKET = 105;
inline constexpr int BIO_CTRL_SET_FILE = 106;          // pointer argument: the FILE
inline constexpr int BIO_CTRL_GET_FILE = 107;
inline constexpr int BIO_CTRL_OPEN_FILE = 108;         // pointer argument: the name; long: BIO_FP_* | BIO_CLOSE
inline constexpr int BIO_CTRL_SET_BUF_MEM = 114;
inline constexpr int BIO_CTRL_GET_BUF_MEM = 115;
inline constexpr int BIO_CTRL_BUFFERED_LINES = 116;
inline constexpr int BIO_CTRL_SET_BUFFER_SIZE = 117;   // int argument: 0 input, 1 output, none both
inline constexpr int BIO_CTRL_PRELOAD = 122;           // long argument: the length
inline constexpr int BIO_CTRL_FILE_SEEK = 128;
inline constexpr int BIO_CTRL_SET_EMPTY_READ = 130;
inline constexpr int BIO_CTRL_FILE_TELL = 133;
inline constexpr int BIO_CTRL_OPEN_FILE_MODE = 136;    // pointer argument: const char* [2] {name, mode}

// Mode bits of BIO_CTRL_OPEN_FILE and BIO_CTRL_SET_FILE.
inline constexpr int BIO_FP_READ = 0x02;
inline constexpr int BIO_FP_WRITE = 0x04;
inline constexpr int BIO_FP_APPEND = 0x08;
inline constexpr int BIO_FP_TEXT = 0x10;
inline constexpr int BIO_FP_KEEP_MODE = 0x20;  // BIO_CTRL_SET_FILE: leave the stream's mode alone

// Callback operations; the call after an operation adds BIO_CB_RETURN.
inline constexpr int BIO_CB_FREE = 1;
inline constexpr int BIO_CB_READ = 2;
inline constexpr int BIO_CB_WRITE = 3;
inline constexpr int BIO_CB_PUTS = 4;
inline constexpr int BIO_CB_GETS = 5;
inline constexpr int BIO_CB_CTRL = 6;
inline constexpr int BIO_CB_RETURN = 0x80;

// Object life.
BIO* BIO_new(const BIO_METHOD* method);
int BIO_release(BIO* b);
void BIO_free_chain(BIO* b);
BIO* BIO_append(BIO* chain, BIO* b);
BIO* BIO_unlink(BIO* b);

// Data.
int BIO_read(BIO* b, void* buf, int len);
int BIO_write(BIO* b, const void* data, int len);
int BIO_gets(BIO* b, char* buf, int size);
int BIO_puts(BIO* b, const char* text);
int32_t BIO_ctrl(BIO* b, int cmd, int32_t larg, void* parg);
int32_t BIO_ctrl_int_arg(BIO* b, int cmd, int32_t larg, int iarg);

// Retry state.
int BIO_retry_read(const BIO* b);        // the flag bit; -1 for a null object
int BIO_retry_write_flag(const BIO* b);
int BIO_retry_special(const BIO* b);
int BIO_get_retry_reason(const BIO* b);
void BIO_set_read_retry(BIO* b);         // read and should-retry
void BIO_set_write_retry(BIO* b);        // write and should-retry
void BIO_clear_retry_flags(BIO* b);
void BIO_inherit_retry(BIO* b);          // takes the next object's retry flags and reason

// The I/O objects' extra-data class: its registered slots.
PTR_STACK** BIO_ex_data_class();

// Function and reason codes of the I/O-object library (32).
inline constexpr int BIO_F_ACPT_STATE = 100;
inline constexpr int BIO_F_BIO_CTRL = 101;
inline constexpr int BIO_F_BIO_GETS = 102;
inline constexpr int BIO_F_BIO_NEW = 103;
inline constexpr int BIO_F_BIO_PUTS = 104;
inline constexpr int BIO_F_BIO_READ = 105;
inline constexpr int BIO_F_BIO_WRITE = 106;
inline constexpr int BIO_F_BUFFER_CTRL = 107;
inline constexpr int BIO_F_CONN_CTRL = 108;
inline constexpr int BIO_F_CONN_STATE = 109;
inline constexpr int BIO_F_FILE_CTRL = 110;
inline constexpr int BIO_F_MEM_WRITE = 111;
inline constexpr int BIO_F_SSL_NEW = 112;
inline constexpr int BIO_F_UDP_ACPT_STATE = 113;
inline constexpr int BIO_F_WSASTARTUP = 114;

inline constexpr int BIO_R_BAD_FOPEN_MODE = 100;
inline constexpr int BIO_R_ERROR_SETTING_NBIO_ON_ACCEPTED_SOCKET = 101;
inline constexpr int BIO_R_ERROR_SETTING_NBIO_ON_ACCEPT_SOCKET = 102;
inline constexpr int BIO_R_ERROR_SETTING_NBIO_ON_UDP_ACCEPT_SOCKET = 103;
inline constexpr int BIO_R_KEEPALIVE = 104;
inline constexpr int BIO_R_NBIO_CONNECT_ERROR = 105;
inline constexpr int BIO_R_NO_ACCEPT_PORT_SPECIFIED = 106;
inline constexpr int BIO_R_NO_UDP_ACCEPT_PORT_SPECIFIED = 107;
inline constexpr int BIO_R_NULL_PARAMETER = 108;
inline constexpr int BIO_R_UNINITIALIZED = 109;
inline constexpr int BIO_R_UNSUPPORTED_METHOD = 110;
inline constexpr int BIO_R_WSASTARTUP = 111;

extern ERR_STRING_DATA BIO_function_texts[];
extern ERR_STRING_DATA BIO_reason_texts[];
