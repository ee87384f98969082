// Whether the TCP/IP stack of the machine runs: the state of the service "Tcpip".
#pragma once

// 1 when the service "Tcpip" is running, else 0.
int checkNetworkActive();
// Checks up to (count + 1) / 2 times, sleeping one second after each failed check; the result of
// the last check (0 for count <= 0).
int WaitForNetwork(int count);
