// The printed form of the record, section by section as the record's versions added fields.
#include <cstring>
#include <string>

#include "hostenroll/config/qvconf_record.h"

namespace {

// A text field printed up to its terminator or its end, whichever comes first.
template <size_t N>
std::string text(const char (&field)[N]) {
    // strnlen keeps the read inside the field when all N bytes are used and there is no
    // terminator.
    return std::string(field, strnlen(field, N));
}

// Dotted form of an address kept as in_addr.s_addr keeps it.
std::string dotted(uint32_t s_addr) {
    // Copying the bytes out prints them in memory order, so the result does not depend on the
    // machine's byte order.
    uint8_t b[4];
    std::memcpy(b, &s_addr, 4);
    // Sixteen bytes hold the longest form exactly: four numbers of three digits, three dots and
    // the terminator, 12 + 3 + 1.
    char out[16];
    std::snprintf(out, sizeof out, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return out;
}

// An actual address of 0 marks the end of the list, so a zero in the first entry means an empty
// one.
void print_aliases(std::FILE* out, const QVConfigRecord& r) {
    if (r.aliases[0].actual == 0) {
        std::fprintf(out, "ALIAS IP ADDRESS LIST: \n         no aliases configured.\n");
        return;
    }
    std::fprintf(out, "ALIAS IP ADDRESS LIST:\n");
    // The walk stops at the first zero entry: with entry 0 set and entry 1 zero, it prints server
    // 1 and ignores whatever follows. The index bound ends it when every entry is in use.
    for (int i = 0; i < kQVConfigAliasEntries && r.aliases[i].actual != 0; ++i) {
        const QVAliasEntry& e = r.aliases[i];
        std::fprintf(out, "     Server %i\n", i + 1);
        std::fprintf(out, "        Actual Address:  %-17s\n", dotted(e.actual).c_str());
        // The first alias decides whether the line appears at all; once it does, zero slots are
        // passed over and later ones still print.
        if (e.alias[0] == 0) continue;
        std::string line = "        Alias Addresses: ";
        for (uint32_t alias : e.alias) {
            if (alias == 0) continue;
            char cell[32];
            // Padding to 17 leaves at least two spaces after the longest address, which has 15
            // characters.
            std::snprintf(cell, sizeof cell, "%-17s", dotted(alias).c_str());
            line += cell;
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
}

}  // namespace

// Expects a record already decoded, with its integers in the machine's own order. The sections
// chosen by version are cumulative: version 6 prints each block down to the trans1 to netsp
// counters and skips the admin one.
void QVDumpConfigRecord(std::FILE* out, const QVConfigRecord& r) {
    std::fprintf(out, "version:\t\t%d  ", r.version);
    // The field is a single byte; it is promoted to int when passed, so %d prints its number and
    // not a character.
    std::fprintf(out, "version_extended:\t%d\n", r.version_extended);
    std::fprintf(out, "acmmaxretries:\t\t%d\n", r.acmmaxretries);
    std::fprintf(out, "acmmaxservers:\t\t%d\n", r.acmmaxservers);
    std::fprintf(out, "acmbasetimeout:\t\t%d\n", r.acmbasetimeout);
    std::fprintf(out, "use_des:\t\t%d\n", r.use_des);
    std::fprintf(out, "trusted:\t\t%d\n", r.trusted);
    std::fprintf(out, "no_badprns:\t\t%d\n", r.no_badprns);
    std::fprintf(out, "acmport:\t\t%d\n", r.acmport);
    std::fprintf(out, "acmservice:\t\t%s\n", text(r.acmservice).c_str());
    std::fprintf(out, "acmprotocol:\t\t%s\n\n", text(r.acmprotocol).c_str());
    static const struct {
        int slot;
        const char* label;
    } kServers[] = {{QV_SLOT_THIS_NODE, "this node:\t\t"},
                    {QV_SLOT_PRIMARY, "primary:\t\t"},
                    {QV_SLOT_ACTING_MASTER, "acting master:\t\t"},
                    {QV_SLOT_ACTING_SLAVE, "acting slave:\t\t"}};
    // Rows follow the table's order. One slot number picks both the name and the address, so the
    // two lines stay paired, and the addr label shows that slot, not the row.
    for (const auto& s : kServers) {
        std::fprintf(out, "%s%s\n", s.label, text(r.server_name[s.slot]).c_str());
        std::fprintf(out, "addr%d:\t\t\t%s\n", s.slot, dotted(r.server_addr[s.slot]).c_str());
    }
    std::fprintf(out, "\n   end of version 1 fields\n\n");

    if (r.version > 1) {
        std::fprintf(out, "use_setuidbit:\t\t%d\n", r.use_setuidbit);
        std::fprintf(out, "use_slave (replica):\t%d\n", r.use_slave);
        std::fprintf(out, "max_round_trip:\t\t%d\n", r.max_round_trip);
        std::fprintf(out, "heartbeat_period:\t%d\n", r.heartbeat_period);
        std::fprintf(out, "ownername:\t\t%s\n", text(r.ownername).c_str());
        std::fprintf(out, "\n   end of version 2 fields\n\n");
    }
    if (r.version > 2) {
        std::fprintf(out, "response_delay:\t\t%d\n", r.response_delay);
        std::fprintf(out, "use_tacplus:\t\t%d\n", r.use_tacplus);
        std::fprintf(out, "\n   end of version 3 fields\n\n");
    }
    if (r.version > 4) {
        std::fprintf(out, "unix_badprns:\t\t%d\n", r.unix_badprns);
        std::fprintf(out, "unix_bp_disable:\t%d\n", r.unix_bp_disable);
        std::fprintf(out, "comm_badprns:\t\t%d\n", r.comm_badprns);
        std::fprintf(out, "comm_bp_disable:\t%d\n", r.comm_bp_disable);
        std::fprintf(out, "\n   end of version 4 fields\n");
        std::fprintf(out, "   end of version 5 fields\n\n");
    }
    if (r.version > 5) {
        std::fprintf(out, "trans1_badprns:\t\t%d\n", r.trans1_badprns);
        std::fprintf(out, "trans1_bp_disable:\t%d\n", r.trans1_bp_disable);
        std::fprintf(out, "dos_badprns:\t\t%d\n", r.dos_badprns);
        std::fprintf(out, "dos_bp_disable:\t\t%d\n", r.dos_bp_disable);
        std::fprintf(out, "nos_badprns:\t\t%d\n", r.nos_badprns);
        std::fprintf(out, "nos_bp_disable:\t\t%d\n", r.nos_bp_disable);
        std::fprintf(out, "netsp_badprns:\t\t%d\n", r.netsp_badprns);
        std::fprintf(out, "netsp_bp_disable:\t%d\n", r.netsp_bp_disable);
        std::fprintf(out, "\n   end of version 6 fields\n");
        std::fprintf(out, "   end of version 7 fields\n\n");
    }
    if (r.version > 7) {
        // The extauth fields are still in the record, but this fixed line is printed in place of
        // their values.
        std::fprintf(out, "extauth port is no longer used.\n");
        std::fprintf(out, "admin_port:\t\t%d\n", r.admin_port);
        std::fprintf(out, "admin_servicename:\t%s\n", text(r.admin_servicename).c_str());
        std::fprintf(out, "\n   end of version 8 fields\n");
        std::fprintf(out, "   end of version 9 fields\n");
        std::fprintf(out, "   end of version 10 fields\n\n");
    }
    // Printed whatever the version. The sections below depend on version_extended alone: with 13
    // the lockmgr and alias part appears and the dps part does not, even if version is 1.
    std::fprintf(out, "Config.version_extended: %d.\n", r.version_extended);
    if (r.version_extended >= 12) {
        std::fprintf(out, "lockmgr_port:\t\t%d\n", r.lockmgr_port);
        std::fprintf(out, "lockmgr_servicename:\t%s\n", text(r.lockmgr_servicename).c_str());
        std::fprintf(out, "replica_list_serialnum: \t%d\n", r.replica_list_serialnum);
        print_aliases(out, r);
        std::fprintf(out, "   end of version 12 fields\n\n");
    }
    if (r.version_extended >= 14) {
        std::fprintf(out, "dps_servicename:\t%s\n", text(r.dps_servicename).c_str());
        std::fprintf(out, "dps_port:\t\t%d\n", r.dps_port);
        std::fprintf(out, "   end of version 14 fields\n\n");
    }
}
