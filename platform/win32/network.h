// The network the emulated machine sits in, and the network enumeration calls of the multiple
// provider router (MPR) over it. The network is described by $AGENT_ROOT/network/network.ini:
//
//   [Workstation]
//   LanGroup = CORP              ; the domain or workgroup of this machine (default WORKGROUP)
//   Available = yes              ; no: the workstation service does not answer
//   [Trusted domains]
//   Names = SALES, EU-CORP       ; the domains this machine's domain trusts, in order
//   Available = yes              ; no: the domain controller cannot be reached
//   [Network]
//   Provider = Microsoft Windows Network   ; the one network provider (this default)
//   Containers = CORP, SALES     ; the domains and workgroups the provider shows, in order
//   Busy = 0                     ; the first this many openings of a provider's list answer ERROR_BUSY
//   Available = yes              ; no: there is no network (ERROR_NO_NETWORK)
//
// Without the file the machine is alone in the workgroup WORKGROUP, trusts no domain and the
// network shows the provider with no container. The settings are read at each call.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

constexpr DWORD ERROR_EXTENDED_ERROR = 1208;
constexpr DWORD ERROR_NO_NETWORK = 1222;

constexpr DWORD RESOURCE_CONNECTED = 1;
constexpr DWORD RESOURCE_GLOBALNET = 2;
constexpr DWORD RESOURCE_REMEMBERED = 3;
constexpr DWORD RESOURCETYPE_ANY = 0;
constexpr DWORD RESOURCETYPE_DISK = 1;
constexpr DWORD RESOURCETYPE_PRINT = 2;
constexpr DWORD RESOURCEUSAGE_CONNECTABLE = 1;
constexpr DWORD RESOURCEUSAGE_CONTAINER = 2;
constexpr DWORD RESOURCEDISPLAYTYPE_GENERIC = 0;
constexpr DWORD RESOURCEDISPLAYTYPE_DOMAIN = 1;
constexpr DWORD RESOURCEDISPLAYTYPE_SERVER = 2;
constexpr DWORD RESOURCEDISPLAYTYPE_NETWORK = 6;

// One resource of the network. The texts of the entries WNetEnumResourceW returns lie in the
// caller's buffer, after the records.
struct NETRESOURCEW {
    DWORD dwScope;
    DWORD dwType;
    DWORD dwDisplayType;
    DWORD dwUsage;
    LPWSTR lpLocalName;
    LPWSTR lpRemoteName;
    LPWSTR lpComment;
    LPWSTR lpProvider;
};
using LPNETRESOURCEW = NETRESOURCEW*;

// Opens an enumeration of RESOURCE_GLOBALNET: with a null resource, the network providers; with a
// provider's entry, its containers (domains and workgroups); with a container, nothing. Other
// scopes are refused with ERROR_NOT_SUPPORTED. Returns NO_ERROR, ERROR_BUSY or ERROR_NO_NETWORK.
DWORD WNetOpenEnumW(DWORD scope, DWORD type, DWORD usage, LPNETRESOURCEW resource, LPHANDLE enumeration);
// Fills the buffer with as many of the next entries as fit, at most *count (0xFFFFFFFF: no limit),
// and sets *count: NO_ERROR; ERROR_NO_MORE_ITEMS when none is left; ERROR_MORE_DATA with the size
// the next entry needs in *buffer_size when not even that one fits.
DWORD WNetEnumResourceW(HANDLE enumeration, LPDWORD count, LPVOID buffer, LPDWORD buffer_size);
DWORD WNetCloseEnum(HANDLE enumeration);

namespace win32 {

// What network.ini says (defaults filled in).
struct NetworkSettings {
    std::string lan_group = "WORKGROUP";
    bool workstation_available = true;
    std::vector<std::string> trusted_domains;
    bool trusts_available = true;
    std::string provider = "Microsoft Windows Network";
    std::vector<std::string> containers;
    long long busy = 0;
    bool network_available = true;
};
NetworkSettings network_settings();

}  // namespace win32
