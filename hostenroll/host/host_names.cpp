#include "hostenroll/host/host_names.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "hostenroll/config/qvconf_record.h"
#include "platform/win32/text.h"

namespace {

// The module's own error cells, one for forward and one for reverse look-ups. The platform's
// look-ups do not fill them; they are zeroed before each look-up all the same.
char g_forward_cell[kQVErrorCellSize];
char g_reverse_cell[kQVErrorCellSize];

// The cache of QVGetConfigHostName.
char g_config_host_name[kQVConfigHostNameSize];
bool g_config_host_name_filled = false;

// Copies `text` into dst[0..size), cut to size - 1 characters, always terminated (nothing when
// there is no room at all).
void copy_cut(char* dst, size_t size, std::string_view text) {
    if (!dst || size == 0) return;
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(dst, text.data(), n);
    dst[n] = 0;
}

// The text up to its terminator or `limit` characters, whichever comes first.
std::string_view bounded(const char* text, size_t limit) {
    return {text, strnlen(text, limit)};
}

uint32_t first_address(const hostent* h) {
    uint32_t a;
    std::memcpy(&a, h->h_addr_list[0], sizeof a);
    return a;
}

bool has_address(const hostent* h) {
    return h->h_addr_list && h->h_addr_list[0] && h->h_length == int(sizeof(uint32_t));
}

hostent* reverse(uint32_t address) {
    return QVGetHostByAddr(reinterpret_cast<const char*>(&address), sizeof address, AF_INET);
}

// The platform's reading of a dotted address (as inet_addr reads it: one to four parts, decimal,
// octal or hex): the address; 0 for an empty text; INADDR_NONE for a text that is no address.
uint32_t read_dotted(const char* text) {
    if (!*text) return 0;
    in_addr a;
    return inet_aton(text, &a) ? a.s_addr : INADDR_NONE;
}

// Exactly four decimal numbers joined by dots, each of at most `limit`; false otherwise.
bool four_decimal_parts(std::string_view text, uint32_t limit, uint32_t parts[4]) {
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.') return false;
            ++pos;
        }
        const size_t begin = pos;
        uint32_t value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + uint32_t(text[pos] - '0');
            if (value > limit) return false;
            ++pos;
        }
        if (pos == begin) return false;
        parts[i] = value;
    }
    return pos == text.size();
}

// The length of a name's first label when the name has a dot, else 0.
size_t first_label_length(std::string_view name) {
    const size_t dot = name.find('.');
    return dot == std::string_view::npos ? 0 : dot;
}

}  // namespace

hostent* QVGetHostByNameTS(char*, const char* name) {
    return win32::gethostbyname(name);
}

hostent* QVGetHostByAddrTS(char*, const char* address, int length, int family) {
    return win32::gethostbyaddr(address, length, family);
}

hostent* QVGetHostByName(const char* name) {
    std::memset(g_forward_cell, 0, sizeof g_forward_cell);
    return QVGetHostByNameTS(g_forward_cell, name);
}

hostent* QVGetHostByAddr(const char* address, int length, int family) {
    std::memset(g_reverse_cell, 0, sizeof g_reverse_cell);
    return QVGetHostByAddrTS(g_reverse_cell, address, length, family);
}

int QVLastSocketError() {
    return WSAGetLastError();
}

int QVGetCanonicalName(const char* name, char* canonical, size_t size) {
    if (!name || !canonical) return 0;
    const hostent* h = QVGetHostByName(name);
    if (!h || !h->h_name) return 0;
    const size_t n = std::strlen(h->h_name);
    if (n >= size) return 0;
    std::memcpy(canonical, h->h_name, n + 1);
    return 1;
}

int QVGetVerifiedAddress(const char* name, uint32_t* address) {
    if (!name || !address) return 0;
    const hostent* h = QVGetHostByName(name);
    if (!h || !has_address(h) || !h->h_name) return 0;
    *address = first_address(h);
    return reverse(*address) ? 1 : 0;
}

int QVGetConfigHostName(char* name, size_t size) {
    if (!g_config_host_name_filled) {
        QVConfigRecord record{};
        int error_number = 0;
        const int status = QVReadServerConfigRecord(0, &record, &error_number);
        if (status != QV_CONFIG_OK) return status;
        char this_node[sizeof record.server_name[0] + 1];
        copy_cut(this_node, sizeof this_node,
                 bounded(record.server_name[QV_SLOT_THIS_NODE], sizeof record.server_name[0]));
        const hostent* h = QVGetHostByName(this_node);
        if (!h) h = reverse(record.server_addr[QV_SLOT_THIS_NODE]);
        if (!h || !h->h_name) return QVLastSocketError();
        copy_cut(g_config_host_name, sizeof g_config_host_name, h->h_name);
        g_config_host_name_filled = true;
    }
    copy_cut(name, size, g_config_host_name);
    return 0;
}

void QVGetConfigCanonicalName(char* name, size_t size) {
    if (!name || size == 0) return;
    char config_name[kQVConfigHostNameSize] = {};
    if (QVGetConfigHostName(config_name, sizeof config_name) != 0) config_name[0] = 0;
    const hostent* h = QVGetHostByName(config_name);
    if (h && h->h_name) copy_cut(name, size, h->h_name);
}

void QVResetConfigHostNameCache() {
    std::memset(g_config_host_name, 0, sizeof g_config_host_name);
    g_config_host_name_filled = false;
}

int QVResolveNameOrAddress(char* text, uint32_t* address, int* was_address) {
    if (!text || !address || !was_address) return 0;
    text[kQVNameOrAddressSize - 1] = 0;
    uint32_t a = read_dotted(text);
    if (a == 0) {
        QVGetConfigCanonicalName(text, kQVNameOrAddressSize);
        a = read_dotted(text);
    }
    if (a != INADDR_NONE) {
        if (const hostent* h = reverse(a); h && h->h_name) {
            copy_cut(text, kQVNameOrAddressSize, h->h_name);
            *was_address = 1;
            *address = a;
            return 1;
        }
    }
    if (!QVGetVerifiedAddress(text, address)) return 0;
    *was_address = 0;
    return 1;
}

int QVNameMatchesReverse(const char* name, uint32_t* address) {
    if (!name || !address) return 0;
    const hostent* h = QVGetHostByName(name);
    if (!h || !has_address(h)) return 0;
    *address = first_address(h);
    h = reverse(*address);
    if (!h || !h->h_name) return 0;
    const std::string_view given = name, reversed = h->h_name;
    const size_t l1 = first_label_length(reversed), l2 = first_label_length(given);
    if (l1 > 0 && l2 == 0) return win32::equal_ignore_case(given, reversed.substr(0, l1));
    if (l1 == 0 && l2 > 0) return win32::equal_ignore_case(reversed, given.substr(0, l2));
    return win32::equal_ignore_case(given, reversed);
}

int QVResolveHostAndAddress(const char* name, char* name_out, char* address_out, size_t name_size,
                            size_t address_size) {
    if (!name || !*name)
        return QVGetLocalHostAndAddress(name_out, address_out, name_size, address_size);
    char copy[kQVNameOrAddressSize + 1];
    copy_cut(copy, sizeof copy, bounded(name, kQVNameOrAddressSize));
    uint32_t address;
    if (read_dotted(copy) == INADDR_NONE) {
        const hostent* h = QVGetHostByName(copy);
        if (!h || !has_address(h)) return QV_HOST_NOT_FOUND;
        address = first_address(h);
    } else {
        uint32_t parts[4];
        if (!four_decimal_parts(copy, 255, parts)) return QV_HOST_BAD_ADDRESS;
        address = htonl(parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3]);
    }
    return QVCanonicalFromAddress(reinterpret_cast<const uint8_t*>(&address), name_out, address_out,
                                  name_size, address_size);
}

int QVGetLocalHostAndAddress(char* name_out, char* address_out, size_t name_size,
                             size_t address_size) {
    char local[256];
    if (win32::gethostname(local, sizeof local) != 0) return SOCKET_ERROR;
    const hostent* h = QVGetHostByName(local);
    if (!h || !has_address(h)) return QV_HOST_LOCAL_NOT_FOUND;
    const uint32_t address = first_address(h);
    return QVCanonicalFromAddress(reinterpret_cast<const uint8_t*>(&address), name_out, address_out,
                                  name_size, address_size);
}

int QVCanonicalFromAddress(const uint8_t address[4], char* name_out, char* address_out,
                           size_t name_size, size_t address_size) {
    if (!address || !name_out || !address_out || name_size == 0 || address_size == 0)
        return QV_HOST_BAD_ADDRESS;
    const hostent* h = QVGetHostByAddr(reinterpret_cast<const char*>(address), 4, AF_INET);
    if (!h || !h->h_name) return QV_HOST_BAD_ADDRESS;
    // The entry is overwritten by the next look-up: the name is copied out first.
    copy_cut(name_out, name_size, h->h_name);
    h = QVGetHostByName(name_out);
    if (!h || !has_address(h)) return QV_HOST_NOT_FOUND;
    char dotted[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, h->h_addr_list[0], dotted, sizeof dotted)) return QV_HOST_BAD_ADDRESS;
    std::memset(name_out, 0, name_size);
    copy_cut(name_out, name_size, h->h_name ? h->h_name : "");
    copy_cut(address_out, address_size, dotted);
    return QV_HOST_OK;
}

int QVNormalizeDottedQuad(char* text) {
    if (!text) return 0;
    // A dotted quad has at most 4 parts of 3 digits with 3 dots, but leading zeros may make the
    // text longer; anything past kQVNameOrAddressSize is no address.
    const std::string_view view = bounded(text, kQVNameOrAddressSize);
    if (view.size() == kQVNameOrAddressSize) return 0;
    uint32_t p[4];
    if (!four_decimal_parts(view, 255, p)) return 0;
    if (p[0] < 1 || p[0] > 224 || p[0] == 127) return 0;
    // The rewritten text is never longer than the text read (only leading zeros go).
    std::snprintf(text, view.size() + 1, "%u.%u.%u.%u", p[0], p[1], p[2], p[3]);
    return 1;
}
