// MD2 (RFC 1319) for the TLS toolkit.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t MD2_DIGEST_LENGTH = 16;
inline constexpr size_t MD2_BLOCK_LENGTH = 16;

struct MD2_STATE {
    uint32_t buffered;
    uint8_t buffer[MD2_BLOCK_LENGTH];
    uint32_t checksum[16];  // byte values
    uint32_t state[16];     // byte values
};

void MD2_init(MD2_STATE* s);
void MD2_update(MD2_STATE* s, const void* data, size_t length);
void MD2_final(uint8_t out[MD2_DIGEST_LENGTH], MD2_STATE* s);
