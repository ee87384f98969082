// DER element reading and writing for the extension value codecs: element headers are read through
// the crypto core's codec (every length checked against what remains, definite lengths only), small
// integers through its element handlers; output is built in growable byte vectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace extder {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kBoolean = 0x01, kInteger = 0x02, kBitString = 0x03, kOctetString = 0x04,
                         kNull = 0x05, kOid = 0x06, kEnumerated = 0x0A, kUtf8String = 0x0C,
                         kNumericString = 0x12, kPrintableString = 0x13, kTeletexString = 0x14,
                         kIa5String = 0x16, kGeneralizedTime = 0x18, kUniversalString = 0x1C,
                         kBmpString = 0x1E, kSequence = 0x30, kSet = 0x31;
inline constexpr uint8_t kConstructed = 0x20, kContext = 0x80;

// One element as it lies in its input.
struct Element {
    uint8_t tag = 0;             // identifier octet
    bool high_tag = false;       // tag number above 30 (further identifier octets)
    const uint8_t* start = nullptr;
    uint32_t total = 0;
    const uint8_t* contents = nullptr;
    uint32_t length = 0;

    uint32_t number() const { return high_tag ? 0x1F : tag & 0x1Fu; }
    uint32_t cls() const { return tag & 0xC0u; }
    bool constructed() const { return (tag & kConstructed) != 0; }
    bool is(uint8_t t) const { return !high_tag && tag == t; }
    Bytes body() const { return Bytes(contents, contents + length); }
    Bytes whole() const { return Bytes(start, start + total); }
};

// The element at the start of data, read with derRead and its codes: 1797 null input, bad length
// form or indefinite length (DER has none), 1798 truncated or empty.
int readElement(const uint8_t* data, uint32_t length, Element& out);

// Walks the elements of one contents range in order.
class Reader {
public:
    Reader(const uint8_t* data, uint32_t length) : p_(data), n_(length) {}
    explicit Reader(const Element& e) : p_(e.contents), n_(e.length) {}
    bool done() const { return n_ == 0; }
    int next(Element& out);
    // The next element, which must carry the given identifier octet (1793 otherwise).
    int expect(uint8_t tag, Element& out);
    // Takes the next element when it carries the tag; false (and nothing consumed) otherwise.
    bool take_if(uint8_t tag, Element& out);

private:
    const uint8_t* p_;
    uint32_t n_;
};

// Reads one element that must fill the whole input.
int readOnly(const uint8_t* data, uint32_t length, Element& out);

// The unsigned value of an INTEGER's contents of at most max_bytes significant bytes, through the
// crypto core's handlers (max_bytes 2 or 4); 1797 for a negative, empty or longer value.
int readUnsigned(const Element& e, uint32_t max_bytes, uint32_t& value);
// A two's complement INTEGER's contents of at most 4 significant bytes, sign-extended.
int readSigned32(const Element& e, int32_t& value);

void putHeader(Bytes& out, uint8_t tag, size_t length);
void put(Bytes& out, uint8_t tag, const uint8_t* contents, size_t length);
inline void put(Bytes& out, uint8_t tag, const Bytes& contents) {
    put(out, tag, contents.data(), contents.size());
}
inline Bytes tlv(uint8_t tag, const Bytes& contents) {
    Bytes out;
    put(out, tag, contents);
    return out;
}
inline void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Minimal INTEGER contents of an unsigned / signed number.
Bytes unsignedContents(uint32_t value);
Bytes signedContents(int32_t value);

}  // namespace extder
