// The admin server connection: server choice from qvconf.rec, TCP and TLS connection with failover
// to alias addresses and to the servers of failover.dat, the record rewritten for the server
// reached, and the failover list with its file.
#include "hostenroll/admin/admin_connection.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "hostenroll/admin/admin_link.h"
#include "hostenroll/config/qvconf_record.h"
#include "hostenroll/config/record_file.h"
#include "hostenroll/host/host_names.h"
#include "hostenroll/host/process_text.h"
#include "hostenroll/host/sockets.h"
#include "hostenroll/serverlayout/server_paths.h"
#include "platform/win32/machine.h"
#include "platform/win32/winsock.h"

namespace {

constexpr int kTlsNotConnected = 20003;  // the TLS layer's "could not connect": try the next one
constexpr size_t kMaxPath = 260;          // paths of failover.dat and qvconf.rec
constexpr size_t kSlotNameSize = 64;
constexpr size_t kServerNameSize = 256;
constexpr int32_t kInitialServerMode = 4;

struct RememberedServer {
    char name[kServerNameSize] = {};
    uint32_t address = 0;
    int32_t by_name = 0;
    int32_t slot = QV_SLOT_PRIMARY;
};

// Shared by every connect in the process: a new connect overwrites the remembered servers, and the
// settings must be made before AdmConnect to count for it. walk is the index of the list entry
// being tried; AdmReadFailoverFile puts it back to 0.
struct ConnectionState {
    std::string data_directory, cert_directory;
    int32_t failover = 0, use_current = 0, server_mode = kInitialServerMode;
    int32_t switched = 0;
    RememberedServer original, connected;
    uint32_t walk = 0;
};

ConnectionState g;

// Null becomes the empty string, which the connect functions take as "not set" and replace with a
// default. Longer text is cut at 1023 characters without an error.
void set_directory(std::string& target, const char* directory) {
    target = directory ? std::string(directory, strnlen(directory, kAdmDirectorySize - 1)) : "";
}

int get_directory(const std::string& directory, char* out, size_t size) {
    if (!out || size < directory.size() + 1) return kAdmDirectoryTooLong;
    std::memcpy(out, directory.c_str(), directory.size() + 1);
    return 0;
}

// directory + "\" + name, or false when the path would pass 260 characters.
bool file_path(const char* directory, const char* name, std::string& path) {
    path = std::string(directory ? directory : "") + "\\" + name;
    return path.size() <= kMaxPath;
}

// Cuts the name to size - 1 characters and fills the rest with zeros, so no part of a longer old
// name stays behind in a buffer that is written out whole.
void copy_name(char* out, size_t size, const char* name) {
    const size_t n = strnlen(name, size - 1);
    std::memcpy(out, name, n);
    std::memset(out + n, 0, size - n);
}

// The 32-bit value of four bytes kept in their order: network order stays network order.
uint32_t raw32(uint32_t big_endian_value) { return htonl(big_endian_value); }

uint32_t count_value(uint32_t stored, bool host_order) { return host_order ? stored : ntohl(stored); }

std::string dotted(uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// The host name up to its first full stop.
std::string first_label(const char* name) {
    const char* dot = std::strchr(name, '.');
    return dot ? std::string(name, size_t(dot - name)) : std::string(name);
}

}  // namespace

// Decodes into a local list and copies it out only after every check has passed, so a refused list
// leaves the caller's one unchanged. The read order is the file layout: 4 + 4 + 11 * 276 = 3044
// bytes.
bool AdmFailoverFromBytes(const uint8_t bytes[kFailoverListSize], FailoverList* list,
                          bool counts_in_host_order) {
    base::ByteReader in(bytes, kFailoverListSize);
    FailoverList l{};
    uint32_t count = 0, current = 0;
    in.read_u32be(count);
    in.read_u32be(current);
    // The current index names one of the counted entries, so a list without entries is refused.
    if (count > uint32_t(kFailoverMaxEntries) || current >= count) return false;
    for (int i = 0; i < kFailoverMaxEntries; ++i) {
        FailoverEntry& e = l.entries[i];
        uint32_t address = 0, aliases = 0;
        in.read_bytes(e.name, sizeof e.name);
        in.read_u32be(address);
        in.read_u32be(aliases);
        e.address = raw32(address);
        for (uint32_t& alias : e.aliases) {
            uint32_t a = 0;
            in.read_u32be(a);
            alias = raw32(a);
        }
        // Slots past the count may hold anything, so only counted entries are checked. The
        // terminator matters because the names are later compared and copied as C strings.
        if (uint32_t(i) < count) {
            if (aliases > uint32_t(kFailoverMaxAliases)) return false;
            if (!std::memchr(e.name, 0, sizeof e.name)) return false;
        }
        // An uncounted slot keeps its alias count in the order of the bytes even when host order
        // is asked for. AdmFailoverToBytes makes the same distinction, so unchecked slots go
        // through a read and a write with their bytes unchanged.
        e.alias_count = counts_in_host_order && uint32_t(i) < count ? aliases : raw32(aliases);
    }
    l.count = counts_in_host_order ? count : raw32(count);
    l.current = counts_in_host_order ? current : raw32(current);
    *list = l;
    return true;
}

void AdmFailoverToBytes(const FailoverList* list, uint8_t bytes[kFailoverListSize],
                        bool counts_in_host_order) {
    base::ByteWriter out(bytes, kFailoverListSize);
    const uint32_t count = count_value(list->count, counts_in_host_order);
    out.put_u32be(count);
    out.put_u32be(count_value(list->current, counts_in_host_order));
    for (int i = 0; i < kFailoverMaxEntries; ++i) {
        const FailoverEntry& e = list->entries[i];
        out.put_bytes(e.name, sizeof e.name);
        out.put_u32be(ntohl(e.address));
        const bool counted = uint32_t(i) < count;
        out.put_u32be(count_value(e.alias_count, counts_in_host_order && counted));
        for (uint32_t alias : e.aliases) out.put_u32be(ntohl(alias));
    }
}

void AdmSetDataDirectory(const char* directory) { set_directory(g.data_directory, directory); }
void AdmSetCertDirectory(const char* directory) { set_directory(g.cert_directory, directory); }
int AdmGetDataDirectory(char* out, size_t size) { return get_directory(g.data_directory, out, size); }
int AdmGetCertDirectory(char* out, size_t size) { return get_directory(g.cert_directory, out, size); }

// Connector::run compares both with 1, so any other value means off, and use_current has no effect
// unless failover is 1.
void AdmSetFailoverMode(int32_t failover, int32_t use_current) {
    g.failover = failover;
    g.use_current = use_current;
}
void AdmSetServerMode(int32_t mode) { g.server_mode = mode; }

void AdmResetConnectionState() { g = ConnectionState{}; }

// Modes 4 and 5 prefer one slot and fall back on the other when the preferred one has no name:
// mode 5 with an empty primary name gives the acting master.
int AdmSelectServerSlot(const QVConfigRecord* record, int32_t* slot) {
    const auto named = [&](int s) { return record->server_name[s][0] != 0; };
    switch (g.server_mode) {
        case 1: *slot = QV_SLOT_ACTING_SLAVE; break;
        case 2: *slot = QV_SLOT_THIS_NODE; break;
        case 3: *slot = QV_SLOT_PRIMARY; break;
        case 4: *slot = named(QV_SLOT_ACTING_MASTER) ? QV_SLOT_ACTING_MASTER : QV_SLOT_PRIMARY; break;
        case 5: *slot = named(QV_SLOT_PRIMARY) ? QV_SLOT_PRIMARY : QV_SLOT_ACTING_MASTER; break;
        default: *slot = QV_SLOT_ACTING_MASTER; break;
    }
    return 0;
}

int32_t AdmServerSwitched() { return g.switched; }

// Compares names only, so reaching the same server through an alias address gives 0 here while
// AdmServerSwitched gives 1.
int32_t AdmServerChanged() { return QVStrICmp(g.connected.name, g.original.name) != 0 ? 1 : 0; }

const char* AdmDescribeServerSwitch() {
    static char text[1024];
    std::snprintf(text, sizeof text,
                  "Could not connect to the original server:\n\n%s\n%s\n\nspecified in the "
                  "configuration record.\n\nConnected to a different server:\n\n%s\n%s\n",
                  g.original.name, dotted(g.original.address).c_str(), g.connected.name,
                  dotted(g.connected.address).c_str());
    return text;
}

int AdmReadFailoverFile(const char* directory, FailoverList* list) {
    // The walk starts over even when the read fails.
    g.walk = 0;
    std::string path;
    if (!file_path(directory, "failover.dat", path)) return kAdmFailoverUnreadable;
    uint8_t bytes[kFailoverListSize];
    size_t got = 0;
    int error_number = 0;
    if (hostenroll::config::read_file_start(path, bytes, got, error_number) !=
        hostenroll::config::FileStatus::ok)
        return kAdmFailoverUnreadable;
    // Only a short file is removed; one of full length that fails the checks stays on disk.
    if (got < sizeof bytes) {
        const std::string host = win32::host_path(path);
        if (!host.empty()) ::unlink(host.c_str());
        return kAdmFailoverUnreadable;
    }
    return AdmFailoverFromBytes(bytes, list, true) ? 0 : kAdmFailoverUnreadable;
}

int AdmWriteFailoverFile(const char* directory, const FailoverList* list, int32_t apply) {
    std::string path;
    if (!list || !file_path(directory, "failover.dat", path)) return kAdmFailoverNotCreated;
    uint8_t bytes[kFailoverListSize];
    // The list is encoded and decoded once before the file is touched, so a malformed list returns
    // 21059 with the old failover.dat still in place.
    AdmFailoverToBytes(list, bytes, false);
    FailoverList check;
    if (!AdmFailoverFromBytes(bytes, &check, false)) return kAdmFailoverNotWritten;
    int error_number = 0;
    switch (hostenroll::config::replace_file(path, bytes, error_number)) {
        case hostenroll::config::FileStatus::ok: break;
        case hostenroll::config::FileStatus::cannot_open: return kAdmFailoverNotCreated;
        default: return kAdmFailoverNotWritten;
    }
    // By now the new failover.dat is in place; 21008 reports only that qvconf.rec did not follow.
    if (apply == 1 && AdmApplyFailoverToConfig(directory, list) == 0) return kAdmRecordNotUpdated;
    return 0;
}

int AdmApplyFailoverToConfig(const char* directory, const FailoverList* list) {
    std::string path;
    if (!list || !file_path(directory, "qvconf.rec", path)) return 0;
    QVConfigRecord record{};
    int error_number = 0;
    if (QVReadConfigRecord(path, 0, &record, &error_number) != 0) return 0;
    FailoverList l;
    uint8_t bytes[kFailoverListSize];
    // Encoding from network order and decoding to host order converts the counts for the loop
    // below and checks the list in the same pass; addresses keep network order in both.
    AdmFailoverToBytes(list, bytes, false);
    if (!AdmFailoverFromBytes(bytes, &l, true)) return 0;

    // Slot, name and address come from the last AdmConnectToServer that reached a server, so that
    // has to run first.
    const int slot = g.connected.slot;
    bool matched = false;
    for (uint32_t i = 0; i < l.count && !matched; ++i) {
        const FailoverEntry& e = l.entries[i];
        // By name, the name is the fixed part and the entry supplies a fresh address. Only first
        // labels are compared, so "alpha" matches "alpha.example".
        if (g.connected.by_name) {
            if (QVStrICmp(first_label(e.name).c_str(), first_label(g.connected.name).c_str()) == 0) {
                record.server_addr[slot] = e.address;
                matched = true;
            }
            continue;
        }
        // By address it is the reverse: the address, main or alias, identifies the entry and the
        // slot takes its name. The first matching entry ends the loop.
        bool same = e.address == g.connected.address;
        for (uint32_t a = 0; a < e.alias_count; ++a) same = same || e.aliases[a] == g.connected.address;
        if (same) {
            copy_name(record.server_name[slot], kSlotNameSize, e.name);
            matched = true;
        }
    }
    if (!matched) return 0;
    QVMarkConfigChanged();
    QVWriteConfigRecord(path, record, &error_number);
    return 1;
}

uint32_t AdmAddFailoverEntry(const char* name, const char* address, const char* alias1,
                             const char* alias2, const char* alias3, int32_t make_current,
                             FailoverList* list) {
    // The list stays in network order throughout, so the count is converted to index the next free
    // entry: with 2 entries the new one goes to entries[2] and the count becomes 3.
    const uint32_t n = ntohl(list->count);
    if (n >= uint32_t(kFailoverMaxEntries)) return list->count;
    FailoverEntry& e = list->entries[n];
    copy_name(e.name, sizeof e.name, name ? name : "");
    e.address = inet_addr(address ? address : "");
    uint32_t aliases = 0;
    for (const char* alias : {alias1, alias2, alias3}) {
        // Missing aliases are skipped and the others move up: with only alias2 given, it lands in
        // aliases[0] and the alias count is 1.
        if (alias && *alias) e.aliases[aliases++] = inet_addr(alias);
    }
    e.alias_count = htonl(aliases);
    if (make_current == 1) list->current = htonl(n);
    list->count = htonl(n + 1);
    return list->count;
}

namespace {

// One connect step: the record's server, its aliases and the list's servers, in that order.
class Connector {
public:
    Connector(AdmLink& link, const char* directory, QVConfigRecord& record, int slot, uint16_t port)
        : link_(link), directory_(directory), record_(record), slot_(slot), port_(port) {}

    // 0 connected, 20003 nobody answered, or another code that stops the attempts.
    int run() {
        // These refer into the record itself, so storing the server that answered is what changes
        // the record AdmConnectToServer may save. Example: the record names alpha, the list holds
        // alpha with one alias and beta. The order is alpha's address, alpha's alias, then beta
        // and beta's aliases.
        char* name = record_.server_name[slot_];
        uint32_t& address = record_.server_addr[slot_];
        if (g.failover == 1) {
            g.switched = 0;
            // An unreadable list is no error here; the record's own server is tried instead.
            // current can index the entries directly because decoding refused values outside the
            // count.
            if (g.use_current == 1 && AdmReadFailoverFile(directory_, &list_) == 0) {
                have_list_ = true;
                const FailoverEntry& e = list_.entries[list_.current];
                address = e.address;
                copy_name(name, kSlotNameSize, e.name);
                // Set before any attempt because the record in memory may already differ from the
                // one read, and must be saved if this entry answers.
                g.switched = 1;
            }
        }
        // Taken after the use-current step, so the original server is the one tried first, not
        // necessarily the one in the file.
        copy_name(g.original.name, kServerNameSize, name);
        g.original.address = address;

        int status = attempt(name, address);
        if (status != kTlsNotConnected || g.failover != 1) return status;
        // Reads the list now unless the use-current step did; either read has put the walk at 0.
        if (!have_list_ && AdmReadFailoverFile(directory_, &list_) != 0) return kAdmNoServer;

        // Aliases are addresses, so they are of use only when connecting by address. The first
        // entry with the record's name supplies them and ends the search.
        if (!by_name()) {
            for (uint32_t i = 0; i < list_.count; ++i) {
                const FailoverEntry& e = list_.entries[i];
                if (QVStrICmp(e.name, name) != 0) continue;
                for (uint32_t a = 0; a < e.alias_count; ++a) {
                    status = attempt(name, e.aliases[a]);
                    if (status == 0) {
                        address = e.aliases[a];
                        g.switched = 1;
                    }
                    if (status != kTlsNotConnected) return status;
                }
                break;
            }
        }
        for (; g.walk < list_.count; ++g.walk) {
            const FailoverEntry& e = list_.entries[g.walk];
            // The record's name changes only on success, which returns, so this comparison keeps
            // skipping the server already tried.
            if (QVStrICmp(e.name, name) == 0) continue;
            status = attempt(e.name, e.address);
            if (status == 0) {
                address = e.address;
                copy_name(name, kSlotNameSize, e.name);
            }
            for (uint32_t a = 0; status == kTlsNotConnected && !by_name() && a < e.alias_count; ++a) {
                status = attempt(e.name, e.aliases[a]);
                if (status == 0) {
                    copy_name(name, kSlotNameSize, e.name);
                    address = e.aliases[a];
                }
            }
            if (status == 0) g.switched = 1;
            if (status != kTlsNotConnected) return status;
        }
        return kTlsNotConnected;
    }

private:
    bool by_name() const { return record_.trusted != 0; }
    int attempt(const char* name, uint32_t address) {
        return link_.tcp_connect(name, port_, address, record_.trusted);
    }

    AdmLink& link_;
    const char* directory_;
    QVConfigRecord& record_;
    int slot_;
    uint16_t port_;
    FailoverList list_{};
    bool have_list_ = false;
};

}  // namespace

int AdmConnect(ExternalObject* session) {
    const std::string directory = g.data_directory.empty() ? QVServerDataDir() : g.data_directory;
    return AdmConnectToServer(session, directory.c_str());
}

int AdmConnectToServer(ExternalObject* session, const char* data_directory) {
    if (QVSocketStartup() != 0) return kAdmSocketsOrSession;

    std::unique_ptr<AdmLink> link = AdmNewLink();
    // Without a directory of its own, server.cer is looked for beside qvconf.rec. close is called
    // even when open failed halfway.
    const std::string cert_directory = g.cert_directory.empty() ? data_directory : g.cert_directory;
    if (!link || link->open(cert_directory.c_str()) != 0) {
        if (link) link->close();
        return kAdmNoTls;
    }
    std::string path;
    QVConfigRecord record{};
    int error_number = 0;
    if (!file_path(data_directory, "qvconf.rec", path) ||
        QVReadConfigRecord(path, 0, &record, &error_number) != 0) {
        link->close();
        return kAdmNoRecord;
    }
    uint16_t port = uint16_t(record.admin_port);
    // With trusted set, the port comes from the service name instead of admin_port. The extra byte
    // ends a name that fills its whole field, and getservbyname's network-order port is converted
    // because tcp_connect takes host order.
    if (record.trusted) {
        char service[sizeof record.admin_servicename + 1] = {};
        std::memcpy(service, record.admin_servicename, sizeof record.admin_servicename);
        const servent* entry = win32::getservbyname(service, "tcp");
        if (!entry) {
            link->close();
            return kAdmUnknownService;
        }
        port = ntohs(uint16_t(entry->s_port));
    }
    int32_t slot = 0;
    AdmSelectServerSlot(&record, &slot);

    const int status = Connector(*link, data_directory, record, slot, port).run();
    if (status != 0) {
        link->close();
        return kAdmNoServer;
    }
    // Remembered before the handshake, so AdmServerChanged and AdmDescribeServerSwitch name this
    // server even if the handshake then fails.
    copy_name(g.connected.name, kServerNameSize, record.server_name[slot]);
    g.connected.address = record.server_addr[slot];
    g.connected.by_name = record.trusted;
    g.connected.slot = slot;

    if (link->handshake() != 0) {
        link->close();
        return kAdmHandshakeFailed;
    }
    // The socket is read first because the move leaves link empty; from then on failures go
    // through AdmReleaseLink.
    const int socket = link->socket();
    const int32_t id = AdmRegisterLink(std::move(link));
    // Both context fields get the same id, as one link stands for both.
    if (EodAddInt(session, "socket", socket) || EodAddInt(session, "ssl_context", id) ||
        EodAddInt(session, "ssl_gen_context", id)) {
        AdmReleaseLink(id);
        return kAdmSocketsOrSession;
    }
    char name[kServerNameSize] = {}, address[kServerNameSize] = {};
    // The name is preferred, then the address; this text is used when neither is known.
    const char* client_name = "Unresolved Remote Host";
    if (QVGetLocalHostAndAddress(name, address, sizeof name, sizeof address) == 0) {
        if (name[0]) client_name = name;
        else if (address[0]) client_name = address;
    }
    if (EodAddString(session, "client_name", client_name)) {
        AdmReleaseLink(id);
        return kAdmSocketsOrSession;
    }
    // The record names a server it switched to only once that server has shown the pinned
    // certificate and the connection stands: a server that accepts TCP and then fails the
    // handshake (no TLS, another certificate) never replaces the configured one, and a failed
    // connect leaves qvconf.rec as it was.
    if (g.switched == 1 && g.failover == 1) {
        // Both flags are tested because run clears switched only when failover is 1, so a value
        // from an earlier connect does not count here.
        QVMarkConfigChanged();
        QVWriteConfigRecord(path, record, &error_number);
    }
    return 0;
}

void AdmDisconnect(ExternalObject* session) {
    if (!session) return;
    int32_t socket = 0, context = 0, general = 0;
    // A session without all three fields has nothing to release. AdmConnectToServer stores one id
    // twice, so the second release runs only when the ids differ.
    if (EodGetInt(session, "socket", &socket) || EodGetInt(session, "ssl_context", &context) ||
        EodGetInt(session, "ssl_gen_context", &general))
        return;
    AdmReleaseLink(context);
    if (general != context) AdmReleaseLink(general);
}
