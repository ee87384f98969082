// The two RSA key templates of the BER engine.
#include <iterator>

#include "common/pubkey/ber_engine.h"

namespace {

// An instruction word: operation and operands b1, b2, b3.
constexpr uint32_t op(uint32_t operation, uint32_t b1 = 0, uint32_t b2 = 0, uint32_t b3 = 0) {
    return operation | b1 << 8 | b2 << 16 | b3 << 24;
}
constexpr uint32_t reg(uint32_t n) { return 0x80 | n; }

constexpr uint32_t kEnd = 0x01;            // end with b2 + 256 b3
constexpr uint32_t kFirstChild = 0x18;     // b2 levels down; b1 a register counts the moves
constexpr uint32_t kParent = 0x19;         // b2 levels up
constexpr uint32_t kNextSibling = 0x1A;    // b2 times
constexpr uint32_t kLabel = 0x20;          // label b2 | b3 << 8
constexpr uint32_t kCallOut = 0x40;        // code b1, type b2, subtype b3
constexpr uint32_t kReadInteger = 0x51;    // register b1 = the node's INTEGER (at most 4 octets)
constexpr uint32_t kExpectUniversal = 0x60;  // universal class, tag b1
constexpr uint32_t kJumpIfZero = 0x70;     // when b1 = 0, to label b2
constexpr uint32_t kJumpIfNonZero = 0x71;  // when b1 != 0, to label b2
constexpr uint32_t kAdd = 0x80;            // register b1 = b2 + b3
constexpr uint32_t kLoad = 0x90;           // register b1 = b2 | b3 << 8

constexpr uint32_t kSequence = 16, kInteger = 2;
constexpr uint32_t kRsa = 16;              // item type of RSA components

// Expect an INTEGER and store it as item (16, subtype).
#define STORE_INTEGER(subtype) op(kExpectUniversal, kInteger), op(kCallOut, BER_CALL_STORE, kRsa, subtype)

constexpr uint32_t kPublicKey[] = {
    op(kExpectUniversal, kSequence),        // 0x00001060
    op(kFirstChild, 0, 1),                  // 0x00010018
    op(kExpectUniversal, kInteger),         // 0x00000260
    op(kCallOut, BER_CALL_STORE, kRsa, 16), // 0x10104240: modulus n
    op(kNextSibling, 0, 1),                 // 0x0001001A
    op(kExpectUniversal, kInteger),         // 0x00000260
    op(kCallOut, BER_CALL_STORE, kRsa, 17), // 0x11104240: public exponent e
    op(kEnd),                               // 0x00000001: end with 0
    0,
};

// Labels of the private-key template.
constexpr uint32_t kOtherPrimes = 1, kTooMany = 2, kStoreCount = 3, kNextPrime = 4, kPrimeTooLong = 5;

// r2 counts the primes, r3 holds the version, r4 the subtype of the next further-prime item.
constexpr uint32_t kPrivateKey[] = {
    op(kLoad, reg(2), 2),
    op(kExpectUniversal, kSequence),
    op(kFirstChild, 0, 1),
    op(kExpectUniversal, kInteger),
    op(kReadInteger, reg(3)),               // version
    op(kNextSibling, 0, 1),
    STORE_INTEGER(16), op(kNextSibling, 0, 1),   // n
    STORE_INTEGER(17), op(kNextSibling, 0, 1),   // e
    STORE_INTEGER(18), op(kNextSibling, 0, 1),   // d
    STORE_INTEGER(22), op(kNextSibling, 0, 1),   // p
    STORE_INTEGER(19), op(kNextSibling, 0, 1),   // q
    STORE_INTEGER(23), op(kNextSibling, 0, 1),   // d mod (p - 1)
    STORE_INTEGER(20), op(kNextSibling, 0, 1),   // d mod (q - 1)
    STORE_INTEGER(24), op(kNextSibling, reg(0), 1),  // q^-1 mod p; r0 = 1 when more follows
    op(kJumpIfNonZero, reg(3), kOtherPrimes),
    op(kJumpIfNonZero, reg(0), kTooMany),   // version 0 ends with the ninth INTEGER
    op(kLabel, 0, kStoreCount),
    op(kAdd, reg(0), reg(2), 0),
    op(kCallOut, BER_CALL_STORE_NUMBER, kRsa, 1),  // the prime count
    op(kEnd),
    op(kLabel, 0, kTooMany),
    op(kEnd, 0, 3),
    op(kLabel, 0, kOtherPrimes),            // SEQUENCE OF SEQUENCE { prime, exponent, coefficient }
    op(kExpectUniversal, kSequence),
    op(kFirstChild, 0, 1),
    op(kLoad, reg(4), 25),
    op(kLabel, 0, kNextPrime),
    op(kExpectUniversal, kSequence),
    op(kFirstChild, 0, 1),
    op(kExpectUniversal, kInteger), op(kCallOut, BER_CALL_STORE, kRsa, reg(4)), op(kAdd, reg(4), reg(4), 1),
    op(kNextSibling, 0, 1),
    op(kExpectUniversal, kInteger), op(kCallOut, BER_CALL_STORE, kRsa, reg(4)), op(kAdd, reg(4), reg(4), 1),
    op(kNextSibling, 0, 1),
    op(kExpectUniversal, kInteger), op(kCallOut, BER_CALL_STORE, kRsa, reg(4)), op(kAdd, reg(4), reg(4), 1),
    op(kNextSibling, reg(0), 1),
    op(kJumpIfNonZero, reg(0), kPrimeTooLong),
    op(kAdd, reg(2), reg(2), 1),
    op(kParent, 0, 1),
    op(kNextSibling, reg(0), 1),
    op(kJumpIfNonZero, reg(0), kNextPrime),
    op(kJumpIfZero, 0, kStoreCount),        // always taken
    op(kLabel, 0, kPrimeTooLong),
    op(kEnd, 0, 4),
    0,
};

#undef STORE_INTEGER

}  // namespace

const BER_TEMPLATE BER_RSA_public_key_template = {kPublicKey, static_cast<int32_t>(std::size(kPublicKey))};
const BER_TEMPLATE BER_RSA_private_key_template = {kPrivateKey, static_cast<int32_t>(std::size(kPrivateKey))};
