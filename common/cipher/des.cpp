// DES, the EDE forms, DESX and their modes over the shared kernel of base/crypto/des.h.
#include "common/cipher/des.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "base/bytes.h"
#include "base/crypto/des.h"
#include "base/wipe.h"
#include "common/cipher/block_modes.h"

namespace {

using base::des::final_permutation;
using base::des::initial_permutation;
using base::des::kRotation;

// Hands the schedule's 32-word array to the kernel and updates both halves in place. The
// permutations are left to the callers, so the three-pass form can chain passes directly.
inline void rounds(uint32_t& l, uint32_t& r, const DES_KEY_SCHEDULE* ks, bool encrypt) {
    base::des::rounds(l, r, ks->k, encrypt);
}

inline void des_block(uint32_t& l, uint32_t& r, const DES_KEY_SCHEDULE* ks, bool encrypt) {
    initial_permutation(l, r);
    rounds(l, r, ks, encrypt);
    final_permutation(l, r);
}

// Three passes share one pair of permutations, because the final permutation of one pass and the
// initial one of the next would cancel. When k1 and k2 hold the same schedule, the first two
// passes undo each other and the result is single DES under k3.
inline void ede3_block(uint32_t& l, uint32_t& r, const DES_KEY_SCHEDULE* k1, const DES_KEY_SCHEDULE* k2,
                       const DES_KEY_SCHEDULE* k3, bool encrypt) {
    initial_permutation(l, r);
    if (encrypt) {
        rounds(l, r, k1, true);
        rounds(l, r, k2, false);
        rounds(l, r, k3, true);
    } else {
        // Decryption undoes the passes last to first, each in the opposite direction. The caller
        // passes the schedules in the same order both ways.
        rounds(l, r, k3, false);
        rounds(l, r, k2, true);
        rounds(l, r, k1, false);
    }
    final_permutation(l, r);
}

// Block objects for the shared mode loops (8 bytes in place, big-endian halves).
struct SingleDes {
    // Borrowed pointer: the schedule must outlive this object.
    const DES_KEY_SCHEDULE* ks;
    // Loading and storing the halves through the big-endian helpers makes the result independent
    // of the host's byte order.
    void run(uint8_t* b, bool encrypt) const {
        uint32_t l = base::load_be32(b), r = base::load_be32(b + 4);
        des_block(l, r, ks, encrypt);
        base::store_be32(b, l);
        base::store_be32(b + 4, r);
    }
    void encrypt(uint8_t* b) const { run(b, true); }
    void decrypt(uint8_t* b) const { run(b, false); }
};

struct TripleDes {
    // Borrowed schedules in encryption order; k1 and k3 may point to the same one for the two-key
    // form.
    const DES_KEY_SCHEDULE *k1, *k2, *k3;
    void run(uint8_t* b, bool encrypt) const {
        uint32_t l = base::load_be32(b), r = base::load_be32(b + 4);
        ede3_block(l, r, k1, k2, k3, encrypt);
        base::store_be32(b, l);
        base::store_be32(b + 4, r);
    }
    void encrypt(uint8_t* b) const { run(b, true); }
    void decrypt(uint8_t* b) const { run(b, false); }
};

struct Desx {
    SingleDes des;
    // Kept in the host's byte order, as load64 gives them. Blocks are loaded the same way, so the
    // XOR pairs byte i with byte i on any host.
    uint64_t in_white, out_white;
    void encrypt(uint8_t* b) const {
        cipher_detail::store64(b, cipher_detail::load64(b) ^ in_white);
        des.encrypt(b);
        cipher_detail::store64(b, cipher_detail::load64(b) ^ out_white);
    }
    // Encryption gives C = E(P ^ in_white) ^ out_white, so the output whitening has to come off
    // before DES and the input whitening after it.
    void decrypt(uint8_t* b) const {
        cipher_detail::store64(b, cipher_detail::load64(b) ^ out_white);
        des.decrypt(b);
        cipher_detail::store64(b, cipher_detail::load64(b) ^ in_white);
    }
};

// Each byte here has odd parity, for example 0x01 with one set bit and 0xfe with seven. Keys are
// compared as full bytes, so one that differs from a row only in parity bits does not match.
constexpr uint8_t kWeakKeys[16][8] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe, 0xfe},
    {0x1f, 0x1f, 0x1f, 0x1f, 0x0e, 0x0e, 0x0e, 0x0e}, {0xe0, 0xe0, 0xe0, 0xe0, 0xf1, 0xf1, 0xf1, 0xf1},
    {0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe}, {0xfe, 0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe, 0x01},
    {0x1f, 0xe0, 0x1f, 0xe0, 0x0e, 0xf1, 0x0e, 0xf1}, {0xe0, 0x1f, 0xe0, 0x1f, 0xf1, 0x0e, 0xf1, 0x0e},
    {0x01, 0xe0, 0x01, 0xe0, 0x01, 0xf1, 0x01, 0xf1}, {0xe0, 0x01, 0xe0, 0x01, 0xf1, 0x01, 0xf1, 0x01},
    {0x1f, 0xfe, 0x1f, 0xfe, 0x0e, 0xfe, 0x0e, 0xfe}, {0xfe, 0x1f, 0xfe, 0x1f, 0xfe, 0x0e, 0xfe, 0x0e},
    {0x01, 0x1f, 0x01, 0x1f, 0x01, 0x0e, 0x01, 0x0e}, {0x1f, 0x01, 0x1f, 0x01, 0x0e, 0x01, 0x0e, 0x01},
    {0xe0, 0xfe, 0xe0, 0xfe, 0xf1, 0xfe, 0xf1, 0xfe}, {0xfe, 0xe0, 0xfe, 0xe0, 0xfe, 0xf1, 0xfe, 0xf1},
};

// Relaxed ordering is enough because the flag stands alone and publishes no other data.
std::atomic<bool> key_checking{false};

// Converts between the little-endian words of the public block routines and the big-endian halves
// of the kernel. Bytes 01 23 45 67 arrive as 0x67452301 and become 0x01234567.
uint32_t bswap(uint32_t v) { return __builtin_bswap32(v); }

}  // namespace

void DES_set_key_checking(bool on) { key_checking.store(on, std::memory_order_relaxed); }
bool DES_key_checking() { return key_checking.load(std::memory_order_relaxed); }

int DES_CHECK_KEY_PARITY(const uint8_t key[8]) { return base::des::has_odd_parity(key) ? 1 : 0; }

void DES_SET_ODD_PARITY(uint8_t key[8]) { base::des::set_odd_parity(key); }

int DES_IS_WEAK_KEY(const uint8_t key[8]) {
    for (const auto& weak : kWeakKeys)
        if (std::equal(weak, weak + 8, key)) return 1;
    return 0;
}

int DES_SET_KEY(const uint8_t key[8], DES_KEY_SCHEDULE* ks) {
    // Both tests come before any write, so a rejected key leaves the caller's schedule as it was.
    // Parity is tested first: a key that fails both tests returns -1.
    if (DES_key_checking()) {
        if (!DES_CHECK_KEY_PARITY(key)) return -1;
        if (DES_IS_WEAK_KEY(key)) return -2;
    }
    base::des::Schedule schedule;
    base::des::make_schedule(key, schedule);
    // The copy takes its size from the destination, 32 words or 128 bytes, so the kernel's
    // schedule must keep the same layout as DES_KEY_SCHEDULE.
    std::memcpy(ks->k, schedule.k, sizeof ks->k);
    // The local schedule holds the subkeys, so it is cleared before its stack space is reused.
    base::secure_wipe(&schedule, sizeof schedule);
    return 0;
}

void DES_ENCRYPT1(uint32_t data[2], const DES_KEY_SCHEDULE* ks, int encrypt) {
    uint32_t l = bswap(data[0]), r = bswap(data[1]);
    des_block(l, r, ks, encrypt != 0);
    data[0] = bswap(l);
    data[1] = bswap(r);
}

void DES_ENCRYPT2(uint32_t data[2], const DES_KEY_SCHEDULE* ks, int encrypt) {
    // The rounds expect halves rotated right by kRotation, which des_block gets from the initial
    // permutation. That step is skipped here, so the rotation is applied by hand and taken back
    // afterwards.
    uint32_t l = std::rotr(bswap(data[0]), kRotation), r = std::rotr(bswap(data[1]), kRotation);
    rounds(l, r, ks, encrypt != 0);
    data[0] = bswap(std::rotl(l, kRotation));
    data[1] = bswap(std::rotl(r, kRotation));
}

void DES_ENCRYPT3(uint32_t data[2], const DES_KEY_SCHEDULE* ks1, const DES_KEY_SCHEDULE* ks2, const DES_KEY_SCHEDULE* ks3) {
    uint32_t l = bswap(data[0]), r = bswap(data[1]);
    ede3_block(l, r, ks1, ks2, ks3, true);
    data[0] = bswap(l);
    data[1] = bswap(r);
}

void DES_DECRYPT3(uint32_t data[2], const DES_KEY_SCHEDULE* ks1, const DES_KEY_SCHEDULE* ks2, const DES_KEY_SCHEDULE* ks3) {
    uint32_t l = bswap(data[0]), r = bswap(data[1]);
    ede3_block(l, r, ks1, ks2, ks3, false);
    data[0] = bswap(l);
    data[1] = bswap(r);
}

void DES_ECB_ENCRYPT(const uint8_t in[8], uint8_t out[8], const DES_KEY_SCHEDULE* ks, int encrypt) {
    // memcpy must not be given overlapping buffers, so the in-place call skips it. Input and
    // output are either the same block or fully separate.
    if (out != in) std::memcpy(out, in, 8);
    SingleDes{ks}.run(out, encrypt != 0);
}

// A 13-byte input writes 16 bytes when encrypting but 13 when decrypting. A length of zero leaves
// the IV unchanged. In-place use works because the decrypting loop saves each ciphertext block
// before writing over it.
void DES_CBC_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const DES_KEY_SCHEDULE* ks, uint8_t iv[8], int encrypt) {
    cipher_detail::cbc64(SingleDes{ks}, in, out, length, iv, encrypt != 0);
}

// DES runs forward in both directions; the flag only decides how the ciphertext byte enters the
// register. A new stream starts with the IV in reg and position 0. Ten bytes from position 3 use
// register bytes 3 to 7, then encrypt the register and use bytes 0 to 4, leaving position 5.
void DES_CFB64_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const DES_KEY_SCHEDULE* ks, uint8_t reg[8],
                       int* position, int encrypt) {
    cipher_detail::cfb<8>(SingleDes{ks}, in, out, length, reg, position, encrypt != 0);
}

// The data never enters the register, so repeating the call with the same starting register and
// position restores the input.
void DES_OFB64_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const DES_KEY_SCHEDULE* ks, uint8_t reg[8], int* position) {
    cipher_detail::ofb<8>(SingleDes{ks}, in, out, length, reg, position);
}

void DES_EDE3_ECB_ENCRYPT(const uint8_t in[8], uint8_t out[8], const DES_KEY_SCHEDULE* ks1, const DES_KEY_SCHEDULE* ks2,
                          const DES_KEY_SCHEDULE* ks3, int encrypt) {
    if (out != in) std::memcpy(out, in, 8);
    TripleDes{ks1, ks2, ks3}.run(out, encrypt != 0);
}

// The chaining XOR is applied once around the whole three-pass operation, not between the passes.
void DES_EDE3_CBC_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const DES_KEY_SCHEDULE* ks1,
                          const DES_KEY_SCHEDULE* ks2, const DES_KEY_SCHEDULE* ks3, uint8_t iv[8], int encrypt) {
    cipher_detail::cbc64(TripleDes{ks1, ks2, ks3}, in, out, length, iv, encrypt != 0);
}

// The EDE operation runs in its encrypting direction even when encrypt is 0, so the schedules keep
// their order for both.
void DES_EDE3_CFB64_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const DES_KEY_SCHEDULE* ks1,
                            const DES_KEY_SCHEDULE* ks2, const DES_KEY_SCHEDULE* ks3, uint8_t reg[8], int* position,
                            int encrypt) {
    cipher_detail::cfb<8>(TripleDes{ks1, ks2, ks3}, in, out, length, reg, position, encrypt != 0);
}

void DES_EDE3_OFB64_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const DES_KEY_SCHEDULE* ks1,
                            const DES_KEY_SCHEDULE* ks2, const DES_KEY_SCHEDULE* ks3, uint8_t reg[8], int* position) {
    cipher_detail::ofb<8>(TripleDes{ks1, ks2, ks3}, in, out, length, reg, position);
}

void DES_XCBC_ENCRYPT(const uint8_t* in, uint8_t* out, size_t length, const DES_KEY_SCHEDULE* ks, uint8_t iv[8],
                      const uint8_t in_white[8], const uint8_t out_white[8], int encrypt) {
    // The chaining XOR is done by cbc64 outside this object, so the IV receives the last
    // ciphertext block with its output whitening included.
    Desx x{SingleDes{ks}, cipher_detail::load64(in_white), cipher_detail::load64(out_white)};
    cipher_detail::cbc64(x, in, out, length, iv, encrypt != 0);
    // The object holds copies of both whitening keys, so it is cleared after use; the schedule
    // behind its pointer is untouched.
    base::secure_wipe(&x, sizeof x);
}
