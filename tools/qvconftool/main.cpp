// qvconftool: the configuration record qvconf.rec and the failover list failover.dat of the
// emulated agent host ($AGENT_ROOT), for the demonstration and for operators.
//
//   qvconftool dump                       prints qvconf.rec
//   qvconftool set NAME=VALUE...          sets fields (a new version-10 record when none exists):
//                                         server_name.N, server_addr.N (N = slot 0-3), admin_port,
//                                         admin_servicename, trusted, acmport, acmservice,
//                                         acmmaxretries, acmbasetimeout, use_des
//   qvconftool failover                   prints failover.dat
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostenroll/admin/admin_connection.h"
#include "hostenroll/config/qvconf_record.h"
#include "platform/win32/machine.h"

namespace {

// Reads and edits two files in the emulated system directory: the configuration record, which can
// be printed or changed field by field, and the failover list, which is only printed. A "set"
// loads the record, or starts a new one, applies its arguments in order to the copy in memory and
// writes the file once at the end. Bad usage exits with 2, a failed read, change or write with 1.
constexpr const char* kDirectory = "C:\\WINDOWS\\system32";

std::string record_path() { return std::string(kDirectory) + "\\qvconf.rec"; }

template <size_t N>
bool set_text(char (&field)[N], const std::string& value) {
    // A value must leave room for the terminating zero: a field of 16 bytes takes at most 15
    // characters. An empty value is accepted and clears the field.
    if (value.size() >= N) return false;
    // Clears the whole field first, so the tail of a longer old value does not end up in the
    // written file.
    std::memset(field, 0, N);
    std::memcpy(field, value.data(), value.size());
    return true;
}

// Changes one field of the record in memory. False means an unknown name, a bad slot, a text too
// long for its field or an address that is not dotted IPv4.
bool set_field(QVConfigRecord& r, const std::string& name, const std::string& value) {
    const int32_t number = int32_t(std::strtol(value.c_str(), nullptr, 10));
    if (name.rfind("server_name.", 0) == 0 || name.rfind("server_addr.", 0) == 0) {
        const int slot = std::atoi(name.c_str() + 12);
        // Both prefixes are 12 characters long, so a length of 13 leaves exactly one for the slot.
        // "server_name.2" gives slot 2, while "server_name.02" also yields 2 but is refused for
        // its length.
        if (slot < 0 || slot >= kQVConfigServerSlots || name.size() != 13) return false;
        // Character 7 is the first after "server_", 'n' for a name and 'a' for an address.
        if (name[7] == 'n') return set_text(r.server_name[slot], value);
        // inet_pton stores the address in network byte order.
        return inet_pton(AF_INET, value.c_str(), &r.server_addr[slot]) == 1;
    }
    if (name == "admin_port") r.admin_port = number;
    else if (name == "admin_servicename") return set_text(r.admin_servicename, value);
    else if (name == "trusted") r.trusted = number;
    else if (name == "acmport") r.acmport = number;
    else if (name == "acmservice") return set_text(r.acmservice, value);
    else if (name == "acmmaxretries") r.acmmaxretries = number;
    else if (name == "acmbasetimeout") r.acmbasetimeout = number;
    else if (name == "use_des") r.use_des = number;
    else return false;
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: qvconftool dump | set NAME=VALUE... | failover\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !win32::ensure_machine()) return usage();
    const std::string command = argv[1];
    QVDisableConfigCache();
    QVConfigRecord record{};
    int error_number = 0;
    if (command == "dump") {
        if (int status = QVReadConfigRecord(record_path(), 0, &record, &error_number)) {
            std::fprintf(stderr, "qvconftool: qvconf.rec not read (%d)\n", status);
            return 1;
        }
        QVDumpConfigRecord(stdout, record);
        return 0;
    }
    if (command == "set") {
        if (QVReadConfigRecord(record_path(), 0, &record, &error_number) != 0) {
            // Drops anything the failed read left in the record; fields not set here or by an
            // argument stay zero.
            record = QVConfigRecord{};
            record.version = kQVConfigVersion;
            record.version_extended = kQVConfigVersionExtended;
            record.use_slave = 1;
        }
        for (int i = 2; i < argc; ++i) {
            const std::string item = argv[i];
            const size_t eq = item.find('=');
            // Splits at the first '=', so the value may itself contain one: "acmservice=a=b" sets
            // "a=b". A bad item returns before the write, leaving the file as it was even if
            // earlier items were accepted.
            if (eq == std::string::npos || !set_field(record, item.substr(0, eq), item.substr(eq + 1))) {
                std::fprintf(stderr, "qvconftool: cannot set %s\n", item.c_str());
                return 1;
            }
        }
        if (int status = QVWriteConfigRecord(record_path(), record, &error_number)) {
            std::fprintf(stderr, "qvconftool: qvconf.rec not written (%d)\n", status);
            return 1;
        }
        return 0;
    }
    if (command == "failover") {
        FailoverList list{};
        if (AdmReadFailoverFile(kDirectory, &list) != 0) {
            std::fprintf(stderr, "qvconftool: failover.dat missing or malformed\n");
            return 1;
        }
        std::printf("failover.dat: %u entries, current %u\n", list.count, list.current);
        for (uint32_t i = 0; i < list.count; ++i) {
            const FailoverEntry& e = list.entries[i];
            in_addr a{};
            // The stored address goes into s_addr unconverted, so it is taken to be in network
            // byte order.
            a.s_addr = e.address;
            std::printf("  %u. %s %s", i + 1, e.name, inet_ntoa(a));
            for (uint32_t k = 0; k < e.alias_count; ++k) {
                a.s_addr = e.aliases[k];
                std::printf("%s%s", k ? ", " : " aliases ", inet_ntoa(a));
            }
            std::printf("\n");
        }
        return 0;
    }
    return usage();
}
