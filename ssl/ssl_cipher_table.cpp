// The cipher-suite records of the engine (SSLv3/TLSv1 and SSLv2) and their lookups by index and by
// wire bytes. Both tables are enumerated from their end: index 0 is the last entry.
#include "ssl/ssl_local.h"

// clang-format off
const SSL_CIPHER SSL3_CIPHERS[SSL3_CIPHER_TABLE_SIZE] = {
    {1, "NULL-MD5",               0x03000001, 0x0A50021, 0,     SSL_ALL_MASK},
    {1, "NULL-SHA",               0x03000002, 0x0A90021, 0,     SSL_ALL_MASK},
    {1, "EXP-ADH-RC4-MD5",        0x03000017, 0x0941110, 0x205, SSL_ALL_MASK},
    {1, "ADH-RC4-MD5",            0x03000018, 0x0A41110, 0,     SSL_ALL_MASK},
    {1, "EXP-ADH-DES-CBC-SHA",    0x03000019, 0x0980510, 0x205, SSL_ALL_MASK},
    {1, "ADH-DES-CBC-SHA",        0x0300001A, 0x0A80510, 0,     SSL_ALL_MASK},
    {1, "ADH-DES-CBC3-SHA",       0x0300001B, 0x0A80910, 0,     SSL_ALL_MASK},
    {1, "EXP-RC4-MD5",            0x03000003, 0x0941021, 0x205, SSL_ALL_MASK},
    {1, "RC4-MD5",                0x03000004, 0x2A41021, 0,     SSL_ALL_MASK},
    {1, "RC4-SHA",                0x03000005, 0x2A81021, 0,     SSL_ALL_MASK},
    {1, "EXP-RC2-CBC-MD5",        0x03000006, 0x0942021, 0x205, SSL_ALL_MASK},
    {1, "IDEA-CBC-SHA",           0x03000007, 0x2A84021, 0,     SSL_ALL_MASK},
    {1, "EXP-DES-CBC-SHA",        0x03000008, 0x0980421, 0x205, SSL_ALL_MASK},
    {1, "DES-CBC-SHA",            0x03000009, 0x1A80421, 0,     SSL_ALL_MASK},
    {1, "DES-CBC3-SHA",           0x0300000A, 0x4A80821, 0,     SSL_ALL_MASK},
    {0, "EXP-DH-DSS-DES-CBC-SHA", 0x0300000B, 0x0980604, 0x205, SSL_ALL_MASK},
    {0, "DH-DSS-DES-CBC-SHA",     0x0300000C, 0x1A80604, 0,     SSL_ALL_MASK},
    {0, "DH-DSS-DES-CBC3-SHA",    0x0300000D, 0x4A80A04, 0,     SSL_ALL_MASK},
    {0, "EXP-DH-RSA-DES-CBC-SHA", 0x0300000E, 0x0980602, 0x205, SSL_ALL_MASK},
    {0, "DH-RSA-DES-CBC-SHA",     0x0300000F, 0x1A80602, 0,     SSL_ALL_MASK},
    {0, "DH-RSA-DES-CBC3-SHA",    0x03000010, 0x4A80A02, 0,     SSL_ALL_MASK},
    {1, "EXP-EDH-DSS-DES-CBC-SHA", 0x03000011, 0x0980450, 0x205, SSL_ALL_MASK},
    {1, "EDH-DSS-DES-CBC-SHA",    0x03000012, 0x1A80450, 0,     SSL_ALL_MASK},
    {1, "EDH-DSS-DES-CBC3-SHA",   0x03000013, 0x4A80850, 0,     SSL_ALL_MASK},
    {1, "EXP-EDH-RSA-DES-CBC-SHA", 0x03000014, 0x0980430, 0x205, SSL_ALL_MASK},
    {1, "EDH-RSA-DES-CBC-SHA",    0x03000015, 0x1A80430, 0,     SSL_ALL_MASK},
    {1, "EDH-RSA-DES-CBC3-SHA",   0x03000016, 0x4A80830, 0,     SSL_ALL_MASK},
    {0, "FZA-NULL-SHA",           0x0300001C, 0x0A90088, 0,     SSL_ALL_MASK},
    {0, "FZA-FZA-CBC-SHA",        0x0300001D, 0x0A88088, 0,     SSL_ALL_MASK},
    {0, "FZA-RC4-SHA",            0x0300001E, 0x0A81088, 0,     SSL_ALL_MASK},
    {1, "EXP-RC4-56-SHA",         0x03000064, 0x0981021, 0x407, SSL_ALL_MASK},
    {1, "EXP-DES-56-SHA",         0x03000062, 0x0980421, 0x408, SSL_ALL_MASK},
    {1, "EDH-DSS-RC4-SHA",        0x03000066, 0x0881050, 0,     SSL_ALL_MASK},
    {1, "EXP-EDH-DSS-RC4-56-SHA", 0x03000065, 0x0981050, 0x407, SSL_ALL_MASK},
    {1, "EXP-EDH-DSS-DES-56-SHA", 0x03000063, 0x0980450, 0x408, SSL_ALL_MASK},
    {1, "AES128-SHA",             0x0300002F, 0x08A0021, 0x10,  SSL_ALL_MASK},
    {0, "DH-DSS-AES128-SHA",      0x03000030, 0x08A0204, 0x10,  SSL_ALL_MASK},
    {0, "DH-RSA-AES128-SHA",      0x03000031, 0x08A0202, 0x10,  SSL_ALL_MASK},
    {1, "EDH-DSS-AES128-SHA",     0x03000032, 0x08A0050, 0x10,  SSL_ALL_MASK},
    {1, "EDH-RSA-AES128-SHA",     0x03000033, 0x08A0030, 0x10,  SSL_ALL_MASK},
    {1, "ADH-AES128-SHA",         0x03000034, 0x08A0110, 0x10,  SSL_ALL_MASK},
    {1, "AES256-SHA",             0x03000035, 0x08A0021, 0x20,  SSL_ALL_MASK},
    {0, "DH-DSS-AES256-SHA",      0x03000036, 0x08A0204, 0x20,  SSL_ALL_MASK},
    {0, "DH-RSA-AES256-SHA",      0x03000037, 0x08A0202, 0x20,  SSL_ALL_MASK},
    {1, "EDH-DSS-AES256-SHA",     0x03000038, 0x08A0050, 0x20,  SSL_ALL_MASK},
    {1, "EDH-RSA-AES256-SHA",     0x03000039, 0x08A0030, 0x20,  SSL_ALL_MASK},
    {1, "ADH-AES256-SHA",         0x0300003A, 0x08A0110, 0x20,  SSL_ALL_MASK},
};

// The low three id bytes are the wire form of the suite and the top byte 0x02 marks SSLv2:
// RC4-MD5, 0x02010080, travels as 01 00 80. In the SSLv3/TLSv1 table the top byte is 0x03 and the
// wire form is the low two bytes, so the marker keeps suites with the same name, such as the two
// RC4-MD5 records, apart. A new record needs an id not yet in the table, since the lookup by id
// stops at the first match, and its position decides the index it is enumerated under.
const SSL_CIPHER SSL2_CIPHERS[SSL2_CIPHER_TABLE_SIZE] = {
    {1, "EXP-RC4-MD5",     0x02020080, 0x0541021, 0x205, SSL_ALL_MASK},
    {1, "RC4-MD5",         0x02010080, 0x2641021, 0,     SSL_ALL_MASK},
    {1, "EXP-RC2-CBC-MD5", 0x02040080, 0x0542021, 0x205, SSL_ALL_MASK},
    {1, "RC2-CBC-MD5",     0x02030080, 0x2642021, 0,     SSL_ALL_MASK},
    {1, "IDEA-CBC-MD5",    0x02050080, 0x2644021, 0,     SSL_ALL_MASK},
    {1, "DES-CBC-MD5",     0x02060040, 0x1640421, 0,     SSL_ALL_MASK},
    {1, "DES-CBC3-MD5",    0x020700C0, 0x4640821, 0,     SSL_ALL_MASK},
    {1, "EXP-RC4-64-MD5",  0x02080080, 0x1541021, 0x408, SSL_ALL_MASK},
};
// clang-format on

namespace {

// The valid suite of a table with this id, or null.
const SSL_CIPHER* find_valid(const SSL_CIPHER* table, int count, uint32_t id) {
    // The scan is linear and ends at the first id match, even when that record has valid 0. SSLv3
    // id 0x03000030 matches DH-DSS-AES128-SHA, whose valid is 0, so the result is null although
    // the record exists.
    for (int i = 0; i < count; ++i)
        if (table[i].id == id) return table[i].valid ? &table[i] : nullptr;
    // An id that is not in the table gives the same null as a disabled suite, so callers cannot
    // tell the two cases apart.
    return nullptr;
}

}  // namespace

// This counts records with valid 0 too, so it is the bound for walking SSL3_CIPHER_AT from 0, not
// the number of usable suites.
int SSL3_CIPHER_COUNT() { return SSL3_CIPHER_TABLE_SIZE; }

// Unlike the wire lookup, this does not filter on valid: index 3 returns DH-RSA-AES256-SHA, whose
// valid is 0. A caller that walks the table has to test the flag itself. The pointer refers to the
// static table and must not be freed.
const SSL_CIPHER* SSL3_CIPHER_AT(unsigned index) {
    // The range test comes first because the subtraction is meaningful only for an index below the
    // table size. A negative int passed here converts to a huge unsigned value and gives null.
    // Index 0 maps to ADH-AES256-SHA and the highest index to NULL-MD5.
    return index < SSL3_CIPHER_TABLE_SIZE ? &SSL3_CIPHERS[SSL3_CIPHER_TABLE_SIZE - 1 - index] : nullptr;
}

// Reads exactly two bytes, so the caller must have checked that many are left. Null means the
// suite is unknown or disabled, which a caller parsing a peer's list has to expect.
const SSL_CIPHER* SSL3_CIPHER_FROM_WIRE(const uint8_t* bytes) {
    // The first byte is widened to 32 bits before the shift, and the shifts bind tighter than the
    // ORs. Bytes 00 2F give 0x03000000 | 0x0000 | 0x2F = 0x0300002F, which is AES128-SHA.
    return find_valid(SSL3_CIPHERS, SSL3_CIPHER_TABLE_SIZE, 0x03000000u | uint32_t{bytes[0]} << 8 | bytes[1]);
}

// The inverse of SSL3_CIPHER_FROM_WIRE. The result is the number of bytes the suite takes, so a
// caller building a list can advance its output by it, and 0 means that nothing was written. With
// a non-null out, cipher must point to a record and out must have room for two bytes.
int SSL3_CIPHER_TO_WIRE(const SSL_CIPHER* cipher, uint8_t* out) {
    // A null out asks for the entry size. It is answered before cipher is read, so cipher may be
    // null in that query.
    if (out == nullptr) return 2;
    // An SSLv2 suite has no two-byte form. Without this test 0x02010080 would be cut down to 00 80
    // and name a different suite.
    if ((cipher->id & 0xFF000000u) != 0x03000000u) return 0;
    // The casts keep the low eight bits, which drops the 0x03 marker: 0x0300002F is written as 00
    // 2F.
    out[0] = static_cast<uint8_t>(cipher->id >> 8);
    out[1] = static_cast<uint8_t>(cipher->id);
    return 2;
}

// The bound for walking SSL2_CIPHER_AT from 0.
int SSL2_CIPHER_COUNT() { return SSL2_CIPHER_TABLE_SIZE; }

// Index 0 is EXP-RC4-64-MD5 and the highest index is EXP-RC4-MD5. Past the end the result is null,
// which also covers a negative value converted to unsigned.
const SSL_CIPHER* SSL2_CIPHER_AT(unsigned index) {
    return index < SSL2_CIPHER_TABLE_SIZE ? &SSL2_CIPHERS[SSL2_CIPHER_TABLE_SIZE - 1 - index] : nullptr;
}

// Reads three bytes, which the caller must have available. All records of this table have valid 1,
// so null here means an unknown id.
const SSL_CIPHER* SSL2_CIPHER_FROM_WIRE(const uint8_t* bytes) {
    // Bytes 07 00 C0 give 0x02000000 | 0x070000 | 0x0000 | 0xC0 = 0x020700C0, which is
    // DES-CBC3-MD5. The marker is added here and not taken from the peer, so the bytes cannot
    // select a record of another protocol.
    return find_valid(SSL2_CIPHERS, SSL2_CIPHER_TABLE_SIZE,
                      0x02000000u | uint32_t{bytes[0]} << 16 | uint32_t{bytes[1]} << 8 | bytes[2]);
}

// The inverse of SSL2_CIPHER_FROM_WIRE, with the same contract as the SSLv3 form but three bytes
// for an entry. A null cipher is accepted and gives 0, as a suite of the other protocol does.
int SSL2_CIPHER_TO_WIRE(const SSL_CIPHER* cipher, uint8_t* out) {
    // The size query comes before the cipher test, so a null cipher together with a null out still
    // answers 3 and not 0.
    if (out == nullptr) return 3;
    // Only SSLv2 suites have a 3-byte SSLv2 form; others are left out of an SSLv2 list.
    if (cipher == nullptr || (cipher->id & 0xFF000000u) != 0x02000000u) return 0;
    // Most significant byte first, without the 0x02 marker: 0x020700C0 becomes 07 00 C0.
    out[0] = static_cast<uint8_t>(cipher->id >> 16);
    out[1] = static_cast<uint8_t>(cipher->id >> 8);
    out[2] = static_cast<uint8_t>(cipher->id);
    return 3;
}
