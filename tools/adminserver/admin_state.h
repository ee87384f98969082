// What the admin test server knows, kept in an editable settings file (DIR/state.ini) that is read
// afresh for every connection, so a test or an operator can change the answers, the scripted
// statuses and the fault while the server runs:
//
//   [server]
//   realm_handle = 4711          first realm handle handed out (then counting up)
//   fault = none                 none | drop (close before the handshake) | stall (read requests,
//                                answer none) | refuse (stop listening while set) |
//                                drip_handshake (send every byte alone, drip_ms apart, from the
//                                first handshake byte on) | drip_reply (the same from the first
//                                reply on)
//   drip_ms = 1000               the pause before each dripped byte
//   [values]                     the answers of requests 14, 15, 16, 19, 20, 21, 44 and 45
//   qvconf_version = 10
//   client_time_out = 5
//   client_num_retries = 3
//   lookup_by_name = 0
//   auth_udp_port = 5600
//   auth_udp_service = qvacm
//   auth_proto = 1
//   net_proto = 1
//   [status]                     request number = the adm_ret_status to answer instead
//   46 = 21015
//   [auth_servers]               number = name, address (requests 17 and 18)
//   1 = auth1.example.com, 10.0.0.5
//   [hosts]                      agent hosts: name = address, node secret (32 hex digits or -)
//   agent7.example.com = 10.20.30.40, 00112233445566778899aabbccddeeff
//   [failover]                   the list of request 50: current index, then entries in order
//   current = 0
//   1 = primary.example.com, 127.0.0.1, 127.0.0.2
//   [credentials]                files of the data folder that request 48 sends
//   server_key = server_key.der
//   server_cert = server.cer
//   root_cert = root.cer
//   radius_cert = radius.cer
//
// Requests 46 and 47 change [hosts]; the file is then rewritten whole (temporary file and rename).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/wipe.h"

namespace adminserver {

struct KnownHost {
    std::string name;
    std::string address;
    base::SecretBytes node_secret;  // 16 bytes, or empty when the host has none
};

struct FailoverServer {
    std::string name;
    std::string address;
    std::vector<std::string> aliases;
};

struct AdminState {
    int32_t realm_handle = 4711;
    std::string fault = "none";
    int32_t drip_ms = 1000;
    std::map<std::string, std::string> values;  // [values]
    std::map<int32_t, int32_t> statuses;         // [status]
    std::map<int32_t, std::pair<std::string, std::string>> auth_servers;
    std::vector<KnownHost> hosts;
    int32_t failover_current = 0;
    std::vector<FailoverServer> failover;
    std::map<std::string, std::string> credentials;  // role -> file name in the data folder

    int32_t value(const std::string& name, int32_t fallback) const;
    std::string text(const std::string& name, const std::string& fallback) const;
    KnownHost* find_host(const std::string& name);
};

// Reads DIR/state.ini (a missing file gives the defaults). False with a message when it is
// malformed.
bool load_state(const std::string& directory, AdminState& state, std::string& error);
// Rewrites DIR/state.ini whole, owner-only. False with a message.
bool save_state(const std::string& directory, const AdminState& state, std::string& error);

}  // namespace adminserver
