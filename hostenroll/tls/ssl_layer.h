// The TLS communication layer between the agent's client libraries and the TLS toolkit.
//
// Only what hostenroll's road calls is declared so far; the TLS layer component implements it and
// adds the rest here.
#pragma once

#include <cstdint>

// The longest wait, in seconds, for a TCP connection to the admin server (2 until set).
void SslSetConnectTimeout(int32_t seconds);
