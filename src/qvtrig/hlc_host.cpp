// Host routines: this node's entry of the server configuration record, whether a host is this
// machine, and the canonical name of a host.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "hostenroll/config/qvconf_record.h"
#include "hostenroll/host/host_names.h"
#include "hostenroll/host/sockets.h"
#include "platform/progress/hlc_runtime.h"
#include "src/qvtrig/hlc_internal.h"
#include "src/qvtrig/hlc_routines.h"

namespace {

// Stored in the status variable when the element count is wrong. iQVGetThisHost returns 0 even
// then, so the 4GL code has to look at the variable.
constexpr int32_t kWrongCount = 15;

const char* read_error_text(int status) {
    switch (status) {
        case 18: return "Returning bad fopen.";
        case 19: return "Returning bad fread.";
        case 20: return "Returning bad version.";
        default: return "Returning unknown error.";
    }
}

}  // namespace

// Tests an address by binding a socket to it, which the system refuses for an IPv4 address this
// machine does not have. Port 0 lets the system pick a free port, so a port in use cannot spoil
// the test. A null or malformed address, or a failed socket start, also gives 0, so 0 means "not
// shown to be local".
int HlcAddressIsLocal(const char* address) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = 0;
    if (!address || inet_pton(AF_INET, address, &where.sin_addr) != 1) return 0;
    if (QVSocketStartup() != 0) return 0;
    SOCKET s = QVSocket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return 0;
    const int rc = QVBind(s, reinterpret_cast<const sockaddr*>(&where), sizeof where);
    QVCloseSocket(&s);
    return rc == 0 ? 1 : 0;
}

// Elements: 1 status, 2 host name or error text, 3 dotted address, 4 the record's trusted value.
// The writes stop at the first failure, whose code becomes the status.
int iQVGetThisHost(int argc, char** argv) {
    if (argc != 5) {
        if (argc > 1) prowti(argv[1], 0, kWrongCount, 0);
        return 0;
    }
    QVConfigRecord record{};
    int error_number = 0;
    int32_t status = QVReadServerConfigRecord(0, &record, &error_number);
    if (status != 0) {
        prowtc(argv[2], 0, read_error_text(status), 0);
    } else {
        char name[sizeof record.server_name[0] + 1];  // the record's 64 bytes, terminated
        // The whole field is copied and a zero added after it, because a name that fills the field
        // has no terminator of its own.
        std::memcpy(name, record.server_name[QV_SLOT_THIS_NODE], sizeof record.server_name[0]);
        name[sizeof record.server_name[0]] = '\0';
        char address[16];
        in_addr a{};
        a.s_addr = record.server_addr[QV_SLOT_THIS_NODE];
        if (!inet_ntop(AF_INET, &a, address, sizeof address)) address[0] = '\0';
        status = prowtc(argv[2], 0, name, 0);
        if (status != 0) {
            prowtc(argv[2], 0, "Returning bad prowtc.", 0);
        } else {
            status = prowtc(argv[3], 0, address, 0);
            if (status != 0)
                prowtc(argv[3], 0, "Returning bad prowtc.", 0);
            else
                status = prowti(argv[4], 0, record.trusted, 0);
        }
    }
    // Reached after a failed read as well as after success, so element 1 is written on both paths.
    prowti(argv[1], 0, status, 0);
    return 0;
}

// Elements: 1 result, 2 mode (integer variables), 3 a host name, 4 a dotted address (texts).
int iQVOnHost(int argc, char** argv) {
    if (argc < 3) return -1;
    int32_t mode = 0;
    int unknown = 0;
    // An unknown mode is refused like a failed read, because it gives no value to choose a branch
    // by.
    if (prordi(argv[2], 0, &mode, &unknown) != 0 || unknown) return -1;
    const char* host = argc > 3 ? argv[3] : "";
    const char* address = argc > 4 ? argv[4] : "";
    // Starts as "not this machine"; 0 is set only once HlcAddressIsLocal confirms the address. A
    // name that cannot be resolved therefore ends as 1. Mode 0 tests element 4 directly and
    // ignores the host name.
    int32_t result = 1;
    if (mode != 0) {
        char name[256], resolved[48];
        if (QVResolveHostAndAddress(host, name, resolved, sizeof name, sizeof resolved) == 0 &&
            HlcAddressIsLocal(resolved) == 1)
            result = 0;
    } else if (HlcAddressIsLocal(address) == 1) {
        result = 0;
    }
    prowti(argv[1], 0, result, 0);
    return 0;
}

// Elements: 1 status, 2 host name (literal), 3 character variable for the canonical name.
int errQVGetCanonicalHostName(int argc, char** argv) {
    int status = 0;
    // The value read is not used; the call proves that element 1 exists and is readable before the
    // status is written to it at the end.
    if (!HlcReadStatusOrShow(argc, argv, &status)) return 0;
    char canonical[256] = {};
    // Two bytes suffice because only the readability of the variable matters; a value too long for
    // the probe counts as readable.
    char probe[2];
    // The count must be tested first, since the later steps index elements 2 and 3. Each step runs
    // only if the ones before it passed, so the status names the first failure.
    if (argc != 4) status = 1;
    else if (argv[2][0] == '\0') status = 2;
    else if (int r = HlcReadText(argv[3], probe, sizeof probe, nullptr); r != 0 && r != HLC_RT_TOO_LONG) status = 3;
    else if (!QVGetCanonicalName(argv[2], canonical, sizeof canonical)) status = 4;
    else if (prowtc(argv[3], 0, canonical, 0) != 0) status = 5;
    else status = 0;
    prowti(argv[1], 0, status, 0);
    return 0;
}
