// A scripted admin server for the registration road: what the road set, what it asked in which
// order, and the answers it gets.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hostenroll/admin/admin_connection.h"
#include "hostenroll/admin/admin_session.h"

struct AdminDouble {
    // Settings the road made.
    int32_t connect_timeout = -1;
    std::string data_directory, cert_directory;
    int32_t failover = -1, use_current = -1, server_mode = -1;

    // Answers: a status per request number (1 opens the session, 50 the failover list; 0 when not
    // given), the failover list, the five volatile values.
    std::map<int, int> status;
    int write_failover_status = 0;
    FailoverList failover_list{};
    int32_t retries = 0, timeout = 0, lookup_by_name = 0, port = 0;
    std::string service;

    // What the road did: request numbers in order ("write failover.dat" for the file), and the
    // arguments of the requests that carry some.
    std::vector<std::string> calls;
    std::string failover_directory;
    std::vector<uint8_t> failover_written;
    std::string host_name, address;
    int32_t open_to_all = -1, encrypt_type = -1, current_time = 0;
    std::vector<uint8_t> authenticator;
    int open_sessions = 0;
    size_t events_at_close = SIZE_MAX;  // events in the event log when the session was closed
};

// The double every Adm* and Ssl* function of the test binary uses; reset before each test.
AdminDouble& admin_double();
void reset_admin_double();
