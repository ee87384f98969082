/*
 * Reads and writes the DER elements of extension values. readElement turns a derRead result into
 * an Element, Reader steps through a contents range with it, and the integer readers pass an
 * Element on to the codec's handlers. Elements point into the input, which must outlive them.
 * Writing appends to byte vectors, using the shortest length and integer forms.
 */
#include "sigilo/toolkit/extder.h"

#include "cryptocore/ber/cc_ber_handlers.h"
#include "sigilo/toolkit/derbuild.h"
#include "sigilo/toolkit/toolkit.h"

namespace extder {

int readElement(const uint8_t* data, uint32_t length, Element& out) {
    DerElement e{};
    if (const int status = derRead(&e, data, length)) return status;
    out.tag = uint8_t(e.tag);
    out.high_tag = (e.tag & 0x1F) == 0x1F;
    out.start = data;
    out.total = e.total;
    out.contents = e.contents.data;
    out.length = e.contents.length;
    return 0;
}

int Reader::next(Element& out) {
    const int status = readElement(p_, n_, out);
    if (status) return status;
    // derRead has checked the total against n_, so the subtraction cannot wrap; a failed read
    // leaves the position unchanged.
    p_ += out.total;
    n_ -= out.total;
    return 0;
}

int Reader::expect(uint8_t tag, Element& out) {
    Element e;
    const int status = next(e);
    if (status) return status;
    // The element is already consumed here, so after a mismatch the reader stands behind it,
    // unlike take_if.
    if (!e.is(tag)) return tkErrBadEncoding;
    out = e;
    return 0;
}

bool Reader::take_if(uint8_t tag, Element& out) {
    Element e;
    // An element that cannot be read also counts as absent; it stays in place, and a later next
    // returns its code.
    if (n_ == 0 || readElement(p_, n_, e) || !e.is(tag)) return false;
    p_ += e.total;
    n_ -= e.total;
    out = e;
    return true;
}

int readOnly(const uint8_t* data, uint32_t length, Element& out) {
    const int status = readElement(data, length, out);
    if (status) return status;
    return out.total == length ? 0 : tkErrBadEncoding;
}

namespace {
cc_ber_element handlerView(const Element& e) {
    return cc_ber_element{e.tag, e.start + 1, nullptr, e.contents, e.length, e.start, e.total, nullptr};
}
}  // namespace

int readUnsigned(const Element& e, uint32_t max_bytes, uint32_t& value) {
    cc_ber_element view = handlerView(e);
    if (max_bytes == 2) {
        uint16_t v = 0;
        if (cc_ber_get_uint16(&view, &v)) return tkErrInputMissing;
        value = v;
        return 0;
    }
    uint32_t v = 0;
    if (cc_ber_get_uint32(&view, &v)) return tkErrInputMissing;
    value = v;
    return 0;
}

int readSigned32(const Element& e, int32_t& value) {
    cc_ber_element view = handlerView(e);
    cc_bytes digits{};
    if (cc_ber_get_signed(&view, &digits) || digits.length > 4) return tkErrInputMissing;
    // Starting from the sign fills the missing upper octets: FF 7F ends as FFFFFF7F, which is
    // -129.
    uint32_t v = (digits.data[0] & 0x80) ? 0xFFFFFFFFu : 0;
    for (uint32_t i = 0; i < digits.length; ++i) v = v << 8 | digits.data[i];
    value = int32_t(v);
    return 0;
}

void putHeader(Bytes& out, uint8_t tag, size_t length) {
    out.push_back(tag);
    if (length < 0x80) {
        out.push_back(uint8_t(length));
        return;
    }
    uint8_t digits[4];
    int n = 0;
    // Digits come out lowest first and are written in reverse: 300 gives 2C, 01 and so 82 01 2C.
    for (size_t v = length; v; v >>= 8) digits[n++] = uint8_t(v);
    out.push_back(uint8_t(0x80 | n));
    while (n) out.push_back(digits[--n]);
}

void put(Bytes& out, uint8_t tag, const uint8_t* contents, size_t length) {
    putHeader(out, tag, length);
    if (length) out.insert(out.end(), contents, contents + length);
}

Bytes unsignedContents(uint32_t value) {
    Bytes out;
    bool started = false;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint8_t b = uint8_t(value >> shift);
        // The test on shift keeps the last octet, so 0 still gives one 00.
        if (!started && b == 0 && shift) continue;
        // A leading 00 keeps the number positive: 128 becomes 00 80.
        if (!started && (b & 0x80)) out.push_back(0);
        started = true;
        out.push_back(b);
    }
    return out;
}

Bytes signedContents(int32_t value) {
    Bytes out;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(uint32_t(value) >> shift));
    size_t skip = 0;
    // A leading octet goes only while the next one carries the same sign: -129 shrinks from FF FF
    // FF 7F to FF 7F.
    while (skip + 1 < out.size() && ((out[skip] == 0x00 && !(out[skip + 1] & 0x80)) ||
                                     (out[skip] == 0xFF && (out[skip + 1] & 0x80)))) {
        ++skip;
    }
    out.erase(out.begin(), out.begin() + std::ptrdiff_t(skip));
    return out;
}

}  // namespace extder
