/*
 * Turns a directory's settings file into an AdminState and back. load_state resets the state,
 * fills it section by section and stops at the first entry it refuses, with a message naming the
 * section and key. The answers are then looked up through value(), text() and find_host().
 * save_state writes the same sections to a temporary file that replaces the old one, so a change
 * to one side's format needs the same change on the other.
 */
#include "tools/adminserver/admin_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "platform/win32/ini_file.h"

namespace adminserver {

namespace {

std::string state_path(const std::string& directory) { return directory + "/state.ini"; }

// Accepts a decimal number within int32_t with nothing after it, and leaves out alone otherwise.
// Empty text needs its own test, since strtoll would give 0 with nothing left over. "46x" fails on
// the leftover x and "2147483648" on the range; strtoll clamps still larger numbers to a value the
// range test also refuses.
bool to_int(const std::string& text, int32_t& out) {
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end || v < INT32_MIN || v > INT32_MAX) return false;
    out = int32_t(v);
    return true;
}

// A lone - or empty text means no secret and gives empty bytes. Otherwise 32 digits give 16 bytes,
// two digits each, so "0a" becomes 10. After a failure out may hold the pairs read so far.
bool from_hex(const std::string& hex, base::SecretBytes& out) {
    out.clear();
    if (hex == "-" || hex.empty()) return true;
    if (hex.size() != 32) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        const std::string pair = hex.substr(i, 2);
        char* end = nullptr;
        const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
        if (*end) return false;
        out.push_back(uint8_t(v));
    }
    return true;
}

std::string to_hex(const base::SecretBytes& bytes) {
    if (bytes.empty()) return "-";
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

}  // namespace

// A missing name and a text that is not a number both give the fallback, while a stored "0" is
// returned as 0.
int32_t AdminState::value(const std::string& name, int32_t fallback) const {
    int32_t v = 0;
    auto it = values.find(name);
    return it != values.end() && to_int(it->second, v) ? v : fallback;
}

std::string AdminState::text(const std::string& name, const std::string& fallback) const {
    auto it = values.find(name);
    return it != values.end() ? it->second : fallback;
}

// The pointer leads into the hosts vector, so adding or removing a host can make it invalid.
KnownHost* AdminState::find_host(const std::string& name) {
    for (KnownHost& h : hosts)
        if (h.name == name) return &h;
    return nullptr;
}

bool load_state(const std::string& directory, AdminState& state, std::string& error) {
    state = AdminState{};
    win32::IniFile ini;
    if (access(state_path(directory).c_str(), F_OK) != 0) return true;
    if (!ini.load(state_path(directory))) {
        error = "cannot read " + state_path(directory);
        return false;
    }
    state.realm_handle = int32_t(ini.get_number("server", "realm_handle", 4711));
    state.fault = ini.get("server", "fault").value_or("none");
    state.drip_ms = int32_t(ini.get_number("server", "drip_ms", state.drip_ms));
    // Kept as text and not checked here; a malformed number only shows later, when value() returns
    // its fallback.
    for (const auto& name : ini.names("values")) state.values[name] = *ini.get("values", name);
    for (const auto& name : ini.names("status")) {
        int32_t number = 0, status = 0;
        if (!to_int(name, number) || !to_int(*ini.get("status", name), status)) {
            error = "[status] " + name + ": request number = status expected";
            return false;
        }
        state.statuses[number] = status;
    }
    for (const auto& name : ini.names("auth_servers")) {
        const auto items = ini.get_list("auth_servers", name);
        int32_t number = 0;
        if (!to_int(name, number) || items.size() != 2) {
            error = "[auth_servers] " + name + ": number = name, address expected";
            return false;
        }
        state.auth_servers[number] = {items[0], items[1]};
    }
    for (const auto& name : ini.names("hosts")) {
        const auto items = ini.get_list("hosts", name);
        KnownHost host{name, items.empty() ? "" : items[0], {}};
        // The count is tested first, so items[1] is read only when it exists.
        if (items.size() != 2 || !from_hex(items[1], host.node_secret)) {
            error = "[hosts] " + name + ": name = address, node secret (32 hex digits or -)";
            return false;
        }
        state.hosts.push_back(std::move(host));
    }
    for (const auto& name : ini.names("failover")) {
        const auto items = ini.get_list("failover", name);
        // Handled before the count check, which would refuse a lone index as too short.
        if (name == "current") {
            state.failover_current = int32_t(ini.get_number("failover", "current", 0));
            continue;
        }
        if (items.size() < 2 || items.size() > 5) {
            error = "[failover] " + name + ": name, address and up to three aliases expected";
            return false;
        }
        // Whatever follows name and address is an alias: three items give one, two give none. The
        // key is dropped, and save_state numbers the entries anew from 1.
        state.failover.push_back({items[0], items[1], {items.begin() + 2, items.end()}});
    }
    for (const auto& name : ini.names("credentials"))
        state.credentials[name] = *ini.get("credentials", name);
    return true;
}

bool save_state(const std::string& directory, const AdminState& state, std::string& error) {
    std::ostringstream out;
    out << "[server]\nrealm_handle = " << state.realm_handle << "\nfault = " << state.fault
        << "\ndrip_ms = " << state.drip_ms << "\n[values]\n";
    for (const auto& [name, value] : state.values) out << name << " = " << value << "\n";
    out << "[status]\n";
    for (const auto& [number, status] : state.statuses) out << number << " = " << status << "\n";
    out << "[auth_servers]\n";
    for (const auto& [number, server] : state.auth_servers)
        out << number << " = " << server.first << ", " << server.second << "\n";
    out << "[hosts]\n";
    for (const auto& h : state.hosts)
        out << h.name << " = " << h.address << ", " << to_hex(h.node_secret) << "\n";
    out << "[failover]\ncurrent = " << state.failover_current << "\n";
    for (size_t i = 0; i < state.failover.size(); ++i) {
        const auto& f = state.failover[i];
        out << i + 1 << " = " << f.name << ", " << f.address;
        for (const auto& a : f.aliases) out << ", " << a;
        out << "\n";
    }
    out << "[credentials]\n";
    for (const auto& [role, file] : state.credentials) out << role << " = " << file << "\n";

    std::string text = out.str();
    const std::string path = state_path(directory);
    // The temporary file lies in the same directory, so the rename stays on one file system and a
    // reader finds either the old content or the new.
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    bool ok = fd >= 0;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        ok = n > 0;
        done += ok ? size_t(n) : 0;
    }
    // The text holds the node secrets in hex, so it is wiped whether or not the write succeeded.
    base::secure_wipe(text);
    // Synced before the rename, so the new file does not take the old one's place before its data
    // is on disk.
    const bool synced = ok && ::fsync(fd) == 0;
    const bool closed = fd >= 0 && ::close(fd) == 0;
    ok = synced && closed && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        if (fd >= 0) ::unlink(temp.c_str());
        error = "cannot write " + path;
    }
    return ok;
}

}  // namespace adminserver
