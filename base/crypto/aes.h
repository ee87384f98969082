// AES (FIPS 197): the one kernel behind every AES of the system. Round keys are 32-bit words whose
// value is the column read big-endian (byte 0 of the column in the top byte); the block is four
// such words. Both block cores give the same results.
#pragma once

#include <cstdint>

namespace base::crypto {

// FIPS 197 key expansion of key_words (4, 6 or 8) words into (rounds + 1) * 4 words of rk; returns
// the number of rounds (key_words + 6).
uint32_t aes_expand_key(uint32_t* rk, const uint8_t* key, uint32_t key_words);
// InvMixColumns of one word (turns an encryption round key into an equivalent-inverse one).
uint32_t aes_inv_mix_column(uint32_t w);

// The unrolled core: encrypts with the expansion; decrypts with the equivalent-inverse schedule
// (round keys 1 to rounds - 1 through InvMixColumns), walking it from the end.
void aes_encrypt_words(const uint32_t* rk, uint32_t rounds, uint32_t& w0, uint32_t& w1, uint32_t& w2,
                       uint32_t& w3);
void aes_decrypt_words(const uint32_t* rk, uint32_t rounds, uint32_t& w0, uint32_t& w1, uint32_t& w2,
                       uint32_t& w3);

// The wide-table core, round keys walked upward in both directions: decryption takes the
// equivalent-inverse schedule in reversed round order (round key i exchanged with rounds - i).
void aes_encrypt_words_wide(const uint32_t* rk, uint32_t rounds, uint32_t s[4]);
void aes_decrypt_words_wide(const uint32_t* reversed_rk, uint32_t rounds, uint32_t s[4]);

}  // namespace base::crypto
