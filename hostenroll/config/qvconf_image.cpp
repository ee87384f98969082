/*
 * Converts the configuration record between its fixed-size file image and the in-memory struct.
 * One template walks the fields in file order, and the reader or writer passed to it decides the
 * direction, so both directions share one layout. Each integer's byte order is chosen in that
 * walk, because the file mixes big- and little-endian values. Values are moved as they are, with
 * no range or terminator check, so code that uses the decoded text must bound its reads.
 */
#include "hostenroll/config/qvconf_image.h"

#include <cassert>
#include <cstddef>

#include "base/bytes.h"

namespace hostenroll::config {
namespace {

// A few anchors of the file layout; the field walk below covers the rest in order.
static_assert(offsetof(QVConfigRecord, acmservice) == 44);
// Four 4-byte addresses fill 336 to 351; version_extended then takes the one byte at 352 and
// spare_353 the bytes up to 356.
static_assert(offsetof(QVConfigRecord, server_addr) == 336);
static_assert(offsetof(QVConfigRecord, version_extended) == 352);
static_assert(offsetof(QVConfigRecord, use_setuidbit) == 356);
static_assert(offsetof(QVConfigRecord, extauth_value) == 464);
static_assert(offsetof(QVConfigRecord, admin_port) == 540);
static_assert(offsetof(QVConfigRecord, aliases) == 620);
static_assert(offsetof(QVConfigRecord, dps_port) == 876);
static_assert(offsetof(QVConfigRecord, spare_912) == 912);

// Reads the fields in file order.
class Decoder {
public:
    explicit Decoder(std::span<const uint8_t> image) : in_(image) {}
    // Net fields are stored high byte first and host fields low byte first, whatever machine runs
    // this: 5 is 00 00 00 05 in one and 05 00 00 00 in the other.
    void net(int32_t& v) { uint32_t x = 0; in_.read_u32be(x); v = int32_t(x); }
    void host(int32_t& v) { uint32_t x = 0; in_.read_u32le(x); v = int32_t(x); }
    // An address keeps its network-order bytes in memory, as in_addr.s_addr does.
    void addr(uint32_t& v) { in_.read_bytes(&v, 4); }
    template <size_t N> void bytes(char (&v)[N]) { in_.read_bytes(v, N); }
    template <size_t N> void bytes(uint8_t (&v)[N]) { in_.read_bytes(v, N); }
    void byte(uint8_t& v) { in_.read_u8(v); }
    size_t offset() const { return in_.offset(); }

private:
    base::ByteReader in_;
};

// Writes the fields in file order.
class Encoder {
public:
    explicit Encoder(std::span<uint8_t> image) : out_(image.data(), image.size()) {}
    void net(int32_t v) { out_.put_u32be(uint32_t(v)); }
    void host(int32_t v) { out_.put_u32le(uint32_t(v)); }
    void addr(const uint32_t& v) { out_.put_bytes(&v, 4); }
    template <size_t N> void bytes(const char (&v)[N]) { out_.put_bytes(v, N); }
    template <size_t N> void bytes(const uint8_t (&v)[N]) { out_.put_bytes(v, N); }
    void byte(uint8_t v) { out_.put_u8(v); }
    size_t offset() const { return out_.size(); }

private:
    base::ByteWriter out_;
};

// Every field of the record, in file order, with its byte order. R is QVConfigRecord or its
// const form, matching the direction of Io.
template <class Io, class R>
void walk(Io& io, R& r) {
    // The order of these calls is the file format: a field added, dropped or moved here shifts the
    // ones after it, in both directions.
    io.net(r.version);
    io.net(r.acmmaxretries);
    io.net(r.acmmaxservers);
    io.net(r.acmbasetimeout);
    io.net(r.use_des);
    io.net(r.trusted);
    io.host(r.spare_24);
    io.net(r.no_badprns);
    io.host(r.spare_32);
    io.net(r.acmport);
    io.host(r.spare_40);
    io.bytes(r.acmservice);
    io.bytes(r.acmprotocol);
    // All the names come first and then all the addresses; the alias entries further down instead
    // keep each actual address next to its aliases.
    for (auto& name : r.server_name) io.bytes(name);
    for (auto& a : r.server_addr) io.addr(a);
    io.byte(r.version_extended);
    io.bytes(r.spare_353);
    io.net(r.use_setuidbit);
    // Little-endian between big-endian neighbours; reading it with net would turn a stored 1 into
    // 16777216.
    io.host(r.use_slave);
    io.net(r.max_round_trip);
    io.net(r.heartbeat_period);
    io.host(r.spare_372);
    io.bytes(r.ownername);
    io.net(r.response_delay);
    io.net(r.use_tacplus);
    io.net(r.unix_badprns);
    io.net(r.unix_bp_disable);
    io.net(r.comm_badprns);
    io.net(r.comm_bp_disable);
    io.net(r.trans1_badprns);
    io.net(r.trans1_bp_disable);
    io.net(r.dos_badprns);
    io.net(r.dos_bp_disable);
    io.net(r.nos_badprns);
    io.net(r.nos_bp_disable);
    io.net(r.netsp_badprns);
    io.net(r.netsp_bp_disable);
    io.net(r.extauth_value);
    io.bytes(r.extauth_text);
    io.net(r.extauth_value2);
    io.net(r.extauth_port);
    io.bytes(r.extauth_service);
    io.net(r.admin_port);
    io.bytes(r.admin_servicename);
    io.net(r.lockmgr_port);
    io.bytes(r.lockmgr_servicename);
    io.net(r.spare_612);
    io.host(r.replica_list_serialnum);
    for (auto& entry : r.aliases) {
        io.addr(entry.actual);
        for (auto& a : entry.alias) io.addr(a);
    }
    io.bytes(r.spare_796);
    io.net(r.dps_port);
    io.bytes(r.dps_servicename);
    io.bytes(r.spare_912);
}

}  // namespace

void decode_record(std::span<const uint8_t, kQVConfigRecordSize> image, QVConfigRecord& record) {
    Decoder in(image);
    walk(in, record);
    // The span's fixed extent settles the length at compile time; this checks that the walk used
    // all of it, in builds that keep asserts.
    assert(in.offset() == kQVConfigRecordSize);
}

void encode_record(const QVConfigRecord& record, std::span<uint8_t, kQVConfigRecordSize> image) {
    Encoder out(image);
    walk(out, record);
    assert(out.offset() == kQVConfigRecordSize);
}

}  // namespace hostenroll::config
