/*
 * Builds a constructed DER element from finished member encodings, and reads single elements
 * through the crypto core's codec. Both readers share one header read: derRead stops at an
 * indefinite length, while berRead walks on to find its end. derNormalise has berRead accept the
 * outer element before the codec decodes the whole input against a template. derConstructed hands
 * over its block only once it is complete.
 */
#include "sigilo/toolkit/derbuild.h"

#include <algorithm>

#include "cryptocore/ber/cc_ber_handlers.h"
#include "cryptocore/core/cc_mem.h"
#include "sigilo/toolkit/toolkit.h"

bool derSortsBefore(const cc_bytes& a, const cc_bytes& b) {
    const uint32_t n = a.length < b.length ? a.length : b.length;
    const int c = cc_mem_compare(a.data, b.data, n);
    return c < 0 || (c == 0 && a.length < b.length);
}

void derSortMembers(cc_bytes* members, uint32_t count) {
    std::stable_sort(members, members + count, derSortsBefore);
}

int derConstructed(uint8_t identifier, const uint8_t* tagOctets, const cc_bytes* members,
                   uint32_t count, bool sortSet, cc_bytes* out) {
    *out = {nullptr, 0};
    // Summed in 64 bits so that many large members cannot wrap the total and lead to a block that
    // is too small.
    uint64_t contents = 0;
    for (uint32_t i = 0; i < count; ++i) contents += members[i].length;
    if (contents > UINT32_MAX) return tkErrOutputSmall;
    uint32_t size = 0;
    // Without a buffer this call yields only the header size. For 200 bytes of contents and a
    // one-octet identifier that is 3 (identifier, 81, C8), so the block takes 203 bytes.
    int status = cc_ber_write_tlv(nullptr, &size, 0, identifier, tagOctets, nullptr,
                                  uint32_t(contents));
    if (status) return mapCryptoError(status);
    if (uint64_t(size) + contents > UINT32_MAX) return tkErrOutputSmall;
    const uint32_t header = size;
    size += uint32_t(contents);

    cc_bytes* order = nullptr;
    if (sortSet && count > 1) {
        // Sorting a copy leaves the caller's array in its own order.
        order = static_cast<cc_bytes*>(toolkitAllocCopy(members, uint32_t(count * sizeof(cc_bytes))));
        if (!order) return tkErrMemory;
        derSortMembers(order, count);
        members = order;
    }
    auto* data = static_cast<uint8_t*>(cc_mem_alloc(size));
    if (!data) {
        cc_mem_free(order);
        return tkErrMemory;
    }
    uint32_t written = 0;
    status = cc_ber_write_tlv(data, &written, size, identifier, tagOctets, nullptr,
                              uint32_t(contents));
    uint32_t pos = header;
    for (uint32_t i = 0; !status && i < count; ++i) {
        if (members[i].length) cc_mem_copy(data + pos, members[i].data, members[i].length);
        pos += members[i].length;
    }
    cc_mem_free(order);
    if (status) {
        cc_mem_free(data);
        return mapCryptoError(status);
    }
    *out = {data, size};
    return 0;
}

namespace {

// Codec results of a header read or a length walk in toolkit codes: the codec gives only
// truncation and malformed (bad length form, nesting too deep).
int readCode(int status) {
    return mapCryptoError(status) == tkErrTruncated ? tkErrTruncated : tkErrInputMissing;
}

int readHeader(DerElement* element, const uint8_t* data, uint32_t length) {
    if (!data) return tkErrInputMissing;
    uint32_t total = 0, tag = 0, tagOctets = 0;
    cc_bytes contents{};
    // The codec gives a total of 0 for an indefinite length, which no definite element can have,
    // as its header alone takes two octets.
    const int status = cc_ber_read_tlv(&total, &tag, &tagOctets, &contents, data, length);
    if (status) return readCode(status);
    *element = {tag, tagOctets, contents, total, total == 0};
    return 0;
}

}  // namespace

int derRead(DerElement* element, const uint8_t* data, uint32_t length) {
    DerElement e{};
    const int status = readHeader(&e, data, length);
    if (status) return status;
    if (e.indefinite) return tkErrInputMissing;
    *element = e;
    return 0;
}

int berRead(DerElement* element, const uint8_t* data, uint32_t length) {
    DerElement e{};
    int status = readHeader(&e, data, length);
    if (status) return status;
    if (e.indefinite) {
        // Set before the walk, so it is the one field the caller finds changed when the walk
        // fails.
        element->indefinite = true;
        if ((status = cc_ber_element_length(&e.total, data, length))) return readCode(status);
        // For 30 80 05 00 00 00 the total is 6 and the header 2, which leaves 2 bytes of contents.
        const uint32_t header = uint32_t(e.contents.data - data);
        e.contents.length = e.total - header - 2;  // the walk ended on two end-of-contents octets
    }
    *element = e;
    return 0;
}

int derNormalise(const cc_ber_template_entry* tmpl, const uint8_t* ber, uint32_t length,
                 cc_bytes* out) {
    *out = {nullptr, 0};
    DerElement outer{};
    if (berRead(&outer, ber, length)) return tkErrBadEncoding;
    const int status = cc_ber_decode_copy(tmpl, nullptr, nullptr, ber, length, out);
    return status ? keepMemoryError(mapCryptoError(status), tkErrBadEncoding) : 0;
}
