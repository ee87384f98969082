// Published AES-ECB vectors: FIPS 197 Appendix C and SP 800-38A F.1.1, F.1.3, F.1.5, in hex.
#pragma once

namespace cctest {

// One known-answer case as plain hex digits. The length of key picks the variant: 32, 48 or 64
// digits for 128, 192 or 256 bits. The plain and cipher texts are equally long and fill whole
// 16-byte blocks, as the tests' block loops need.
struct aes_vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Four blocks in 128 digits, shared by the last three rows. A macro ignores the namespace, so it
// is undefined again after the table.
#define CCTEST_SP800_38A_PLAIN                                            \
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51" \
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710"

// Being inline, the table is one object shared by the sources that include it. Tests loop over its
// full length, so an added row is picked up without other changes.
inline const aes_vector aes_published_vectors[] = {
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"2b7e151628aed2a6abf7158809cf4f3c", CCTEST_SP800_38A_PLAIN,
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", CCTEST_SP800_38A_PLAIN,
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", CCTEST_SP800_38A_PLAIN,
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
};

#undef CCTEST_SP800_38A_PLAIN

}  // namespace cctest
