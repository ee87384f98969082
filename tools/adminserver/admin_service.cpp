/*
 * Builds the reply and the log line for one admin request. answer_request puts the request's
 * fields into the log line, then fills the reply in a switch on the request number: settings come
 * from AdminState with fallbacks, hosts go through add_host and update_host, and byte values such
 * as credential files are gathered first and attached after the switch. The status field is
 * created ahead of the others and given its final value last, with a status scripted in the state
 * taking precedence over the computed one. The state and the next realm handle are passed by
 * reference, so changes to them reach the caller.
 */
#include "tools/adminserver/admin_service.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "base/wipe.h"
#include "hostenroll/admin/admin_connection.h"
#include "hostenroll/digest/md5.h"

namespace adminserver {

namespace {

// Text fields that carry a password or a passcode: shown by their length only.
const std::set<std::string> kSecretTexts = {"bind_pwd_fld", "auth_response_fld"};

// Walks the fields in order and writes each as " (name value)", ready to follow the request
// number. Integers and ordinary strings appear in full, secret texts and other types as a byte
// count, and markers by name alone. The request number itself is skipped because the log line
// already starts with it.
std::string describe_fields(ExternalObject* request) {
    std::string out;
    char name[kEodMaxName + 1];
    size_t name_length = 0, value_length = 0;
    uint32_t type = 0;
    for (int s = EodFirstField(request, name, &name_length, &type, &value_length); s == 0;
         s = EodNextField(request, name, &name_length, &type, &value_length)) {
        if (std::strcmp(name, "adm_req_type") == 0) continue;
        out.append(" (").append(name);
        if (type == kEodInteger) {
            int32_t v = 0;
            // The null name asks for the field the walk stands on, so a name that occurs twice is
            // logged with its own value each time.
            EodGetInt(request, nullptr, &v);
            out.append(" ").append(std::to_string(v));
        } else if ((type == kEodString || type == kEodString8) && !kSecretTexts.count(name)) {
            std::string text(value_length + 1, '\0');
            size_t length = text.size();
            EodGetString(request, nullptr, text.data(), &length);
            out.append(" \"").append(text.c_str()).append("\"");
        } else if (type != kEodMarker) {
            // For types other than bytes one is taken off the length, so a secret text of length 9
            // is logged as 8 bytes while a 16-byte authenticator stays 16. The zero test keeps the
            // unsigned subtraction from wrapping.
            const size_t bytes = value_length ? value_length - (type != kEodBytes) : 0;
            out.append(" <").append(std::to_string(bytes)).append(" bytes>");
        }
        out.append(")");
    }
    return out;
}

// Gives an empty string when the field is absent or cannot be read as text, so callers cannot tell
// that from an empty value. Returning through c_str() cuts the spare buffer space after the
// terminator.
std::string text_field(ExternalObject* request, const char* name) {
    uint32_t type = 0;
    size_t length = 0;
    if (EodGetFieldInfo(request, name, &type, &length)) return "";
    std::string text(length + 1, '\0');
    size_t capacity = text.size();
    if (EodGetString(request, name, text.data(), &capacity)) return "";
    return text.c_str();
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    // The empty braces become the end-of-stream iterator, so the whole file is read. A file that
    // cannot be opened and an empty one both give an empty vector.
    return {std::istreambuf_iterator<char>(in), {}};
}

// A plain file name of the data folder, never a path.
bool plain_name(const std::string& name) {
    // Slashes fail the character test below, but these two names would pass it, so they are
    // refused here. "server.key" is accepted and "../server.key" is not.
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (!(std::isalnum(uint8_t(c)) || c == '.' || c == '_' || c == '-')) return false;
    return true;
}

// MD5 over the last four characters of the time printed "%xd" and the node secret.
bool authenticator_matches(int32_t time, const base::SecretBytes& secret, const uint8_t* got,
                           size_t got_length) {
    if (secret.size() != 16 || got_length != 16) return false;
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%xd", unsigned(time));
    // Times below 256 print fewer than four characters, such as "ffd" for 255, and the pointer
    // arithmetic below would start before the buffer. They are refused instead.
    if (n < 4) return false;
    base::SecretBytes input(text + n - 4, text + n);
    input.insert(input.end(), secret.begin(), secret.end());
    uint8_t expected[16];
    MD5Buffer(expected, input.data(), input.size());
    return base::ct_equal(expected, got, 16);
}

int32_t add_host(ExternalObject* request, AdminState& state, bool& changed) {
    const std::string name = text_field(request, "client_name_fld");
    // A name of 48 characters passes and one of 49 is refused, before the search for a duplicate.
    if (name.size() > kMaxHostName) return kStatusHostNameTooLong;
    if (state.find_host(name)) return kStatusHostExists;
    // The host starts with an empty node secret. authenticator_matches needs sixteen bytes, so
    // request 47 for this host gets kStatusBadAuthenticator until a secret is set.
    state.hosts.push_back({name, text_field(request, "client_address_fld"), {}});
    changed = true;
    return 0;
}

int32_t update_host(ExternalObject* request, AdminState& state, bool& changed) {
    KnownHost* host = state.find_host(text_field(request, "client_name_fld"));
    if (!host) return kStatusHostNotFound;
    int32_t time = 0;
    uint8_t authenticator[16] = {};
    size_t length = sizeof authenticator;
    // The order matters: the match is tried only once both fields have been read. A missing time
    // or authenticator gives the same status as a wrong one.
    if (EodGetInt(request, "current_time_fld", &time) ||
        EodGetBytes(request, "cli_authenticator_fld", authenticator, &length) ||
        !authenticator_matches(time, host->node_secret, authenticator, length))
        return kStatusBadAuthenticator;
    // Only the address is replaced; the host keeps its name and node secret.
    host->address = text_field(request, "client_address_fld");
    changed = true;
    return 0;
}

std::vector<uint8_t> failover_bytes(const AdminState& state) {
    FailoverList list{};
    for (const auto& f : state.failover) {
        // Positions without an alias give an empty string, so an entry with one alias passes that
        // and two empty ones. Aliases after the third are not sent.
        const auto alias = [&](size_t i) { return i < f.aliases.size() ? f.aliases[i].c_str() : ""; };
        AdmAddFailoverEntry(f.name.c_str(), f.address.c_str(), alias(0), alias(1), alias(2), 0,
                            &list);
    }
    // Put into network byte order here, before the list is turned into bytes with false as the
    // last argument. The test unpacks with true and reads the same number back.
    list.current = htonl(uint32_t(state.failover_current));
    std::vector<uint8_t> bytes(kFailoverListSize);
    AdmFailoverToBytes(&list, bytes.data(), false);
    return bytes;
}

}  // namespace

Answer answer_request(ExternalObject* request, AdminState& state, const std::string& directory,
                      int32_t& next_realm_handle) {
    Answer a;
    EodGetInt(request, "adm_req_type", &a.number);
    a.log_line = "request " + std::to_string(a.number) + describe_fields(request);
    // Leaves before a reply is created, so the pointer stays null. A status scripted for 500
    // therefore has no effect.
    if (a.number == 500) {
        a.log_line += " -> no reply";
        return a;
    }
    EodCreate(&a.reply, "TOLV_ADM_SRV");
    ExternalObject* r = a.reply;
    EodAddInt(r, "adm_ret_status", 0);  // first, as the server writes it; set at the end
    const auto override_status = state.statuses.find(a.number);
    const bool scripted = override_status != state.statuses.end();
    int32_t status = scripted ? override_status->second : 0;
    // Takes the value from the state, or the fallback if the state has none: with client_time_out
    // = 7 request 15 answers 7, and without it 5.
    const auto add_value = [&](const char* field, const char* name, int32_t fallback) {
        EodAddInt(r, field, state.value(name, fallback));
    };

    std::vector<std::pair<std::string, std::vector<uint8_t>>> bytes;
    switch (a.number) {
        case 1:
        case 49:
            // Each request 1 or 49 gets a new handle, so after 500 the next one is given 501.
            EodAddInt(r, "realm_handle", next_realm_handle++);
            break;
        case 2: break;
        case 7: EodAddInt(r, "current_uct_fld", int32_t(std::time(nullptr))); break;
        case 14: add_value("qvconf_version_fld", "qvconf_version", 10); break;
        case 15: add_value("client_time_out_fld", "client_time_out", 5); break;
        case 16: add_value("client_num_retries_fld", "client_num_retries", 3); break;
        case 19: add_value("auth_udp_port_fld", "auth_udp_port", 5600); break;
        case 20:
            EodAddString(r, "auth_udp_service_fld", state.text("auth_udp_service", "qvacm").c_str());
            break;
        case 21: add_value("lookup_by_name_fld", "lookup_by_name", 0); break;
        case 44: add_value("auth_proto_fld", "auth_proto", 1); break;
        case 45: add_value("net_proto_fld", "net_proto", 1); break;
        case 17:
        case 18: {
            int32_t code = 0, number = 0;
            // Request 17 has two uses: with an error status field it returns a text for that code,
            // and without one it goes on to look up a server's name, sharing the lookup with
            // request 18.
            if (a.number == 17 && EodGetInt(request, "realm_err_status_fld", &code) == 0) {
                EodAddString(r, "adm_err_string", ("Admin server status " + std::to_string(code)).c_str());
                break;
            }
            EodGetInt(request, "auth_server_number_fld", &number);
            auto it = state.auth_servers.find(number);
            if (it == state.auth_servers.end()) {
                if (!scripted) status = kStatusNoSuchAuthServer;
            } else if (a.number == 17) {
                EodAddString(r, "auth_server_name_fld", it->second.first.c_str());
            } else {
                const uint32_t address = inet_addr(it->second.second.c_str());
                EodAddBytes(r, "auth_server_ip_addr_fld", &address, 4);
            }
            break;
        }
        case 46:
        case 47: {
            bool changed = false;
            const int32_t result = a.number == 46 ? add_host(request, state, changed)
                                                  : update_host(request, state, changed);
            if (!scripted) {
                status = result;
                a.state_changed = changed;
            }
            break;
        }
        case 48:
            for (const char* role : {"server_key", "server_cert", "root_cert", "radius_cert"}) {
                auto it = state.credentials.find(role);
                // A role that is not configured, has a name that is not plain, or has an empty or
                // unreadable file is left out of the reply without changing the status.
                if (it == state.credentials.end() || !plain_name(it->second)) continue;
                auto content = read_file(directory + "/" + it->second);
                if (!content.empty()) bytes.emplace_back(std::string(role) + "_fld", std::move(content));
            }
            break;
        case 50: bytes.emplace_back("failover_fld", failover_bytes(state)); break;
        default:
            // A scripted status also covers numbers the switch does not know, which otherwise get
            // 21002.
            if (!scripted) status = kStatusUnknownRequest;
            break;
    }
    for (auto& [field, content] : bytes) {
        EodAddBytes(r, field.c_str(), content.data(), content.size());
        // The buffers can hold the server's private key from request 48, so each is wiped as soon
        // as its field has been added.
        base::secure_wipe(content);
    }
    // Overwrites the placeholder set at the start, which keeps the status as the first field.
    EodSetInt(r, "adm_ret_status", status);
    a.status = status;
    a.log_line += " -> status " + std::to_string(status);
    return a;
}

}  // namespace adminserver
