// The method tables: slots of the base and application tables, version lookups, the SSLv23 cipher
// slots and the undefined stand-ins.
#include <gtest/gtest.h>

#include "common/err/err.h"
#include "ssl/ssl_err.h"
#include "ssl/ssl_local.h"

namespace {

TEST(MethodTables, VersionsAndRolesOfTheEightTables) {
    struct Row {
        const SSL_METHOD* method;
        int version;
        bool server;
    };
    const Row rows[] = {
        {SSLV2_CLIENT_TABLE(), 2, false},      {SSLV2_SERVER_TABLE(), 2, true},
        {SSLV3_CLIENT_TABLE(), 0x300, false},  {SSLV3_SERVER_TABLE(), 0x300, true},
        {TLSV1_CLIENT_TABLE(), 0x301, false},  {TLSV1_SERVER_TABLE(), 0x301, true},
        {SSLV23_CLIENT_TABLE(), 0x301, false}, {SSLV23_SERVER_TABLE(), 0x301, true},
    };
    for (const Row& row : rows) {
        ASSERT_NE(row.method, nullptr);
        EXPECT_EQ(row.method->version, row.version);
        EXPECT_EQ(row.method->ssl_accept != SSL_UNDEFINED_FUNCTION, row.server);
        EXPECT_EQ(row.method->ssl_connect != SSL_UNDEFINED_FUNCTION, !row.server);
        // The SSLv23 tables carry version 0x301, but the client one answers a lookup of 0x301 with
        // the TLSv1 table, so a table finding itself holds just for the fixed-version ones.
        if (row.method != SSLV23_CLIENT_TABLE() && row.method != SSLV23_SERVER_TABLE()) {
            EXPECT_EQ(row.method->get_ssl_method(row.version), row.method);
        }
    }
    // Repeated calls must give the same address, because the tests here identify tables by
    // comparing pointers.
    EXPECT_EQ(SSLV3_CLIENT_TABLE(), SSLV3_CLIENT_TABLE());
}

TEST(MethodTables, Sslv23LooksUpEachVersionOfItsRole) {
    EXPECT_EQ(SSLV23_CLIENT_TABLE()->get_ssl_method(0x300), SSLV3_CLIENT_TABLE());
    EXPECT_EQ(SSLV23_CLIENT_TABLE()->get_ssl_method(0x301), TLSV1_CLIENT_TABLE());
    EXPECT_EQ(SSLV23_CLIENT_TABLE()->get_ssl_method(2), SSLV2_CLIENT_TABLE());
    EXPECT_EQ(SSLV23_CLIENT_TABLE()->get_ssl_method(0x302), nullptr);
    EXPECT_EQ(SSLV23_SERVER_TABLE()->get_ssl_method(0x300), SSLV3_SERVER_TABLE());
    EXPECT_EQ(SSLV23_SERVER_TABLE()->get_ssl_method(2), SSLV2_SERVER_TABLE());
    EXPECT_EQ(SSLV3_CLIENT_TABLE()->get_ssl_method(0x301), nullptr);
}

TEST(MethodTables, TimeoutsCipherCountsAndBaseTables) {
    EXPECT_EQ(SSLV23_CLIENT_TABLE()->get_timeout(), 300);
    EXPECT_EQ(SSLV2_CLIENT_TABLE()->get_timeout(), 300);
    EXPECT_EQ(SSLV3_CLIENT_TABLE()->get_timeout(), 7200);
    EXPECT_EQ(TLSV1_SERVER_TABLE()->get_timeout(), 7200);
    EXPECT_EQ(SSLV3_CLIENT_TABLE()->num_ciphers(), 47);
    // The combined list is the 47 SSLv3 entries followed by the 8 SSLv2 ones: 47 + 8 = 55, so
    // valid indexes run from 0 to 54.
    EXPECT_EQ(SSLV23_CLIENT_TABLE()->num_ciphers(), 55);
    EXPECT_EQ(SSLV2_SERVER_TABLE()->num_ciphers(), 8);
    EXPECT_EQ(SSLV23_BASE_TABLE()->enc, &SSL_UNDEFINED_ENC_TABLE);
    EXPECT_EQ(SSLV2_BASE_TABLE()->enc, &SSL_UNDEFINED_ENC_TABLE);
    EXPECT_EQ(SSLV3_BASE_TABLE()->ssl_accept, SSL_UNDEFINED_FUNCTION);
    EXPECT_EQ(TLSV1_BASE_TABLE()->ssl_connect, SSL_UNDEFINED_FUNCTION);
    ERR_clear_queue();
    // A base table has no versions to offer, so even its own 0x300 gives null and records an
    // error.
    EXPECT_EQ(SSLV3_BASE_TABLE()->get_ssl_method(0x300), nullptr);
    EXPECT_EQ(ERR_GET_FUNC(ERR_peek_oldest()), SSL_F_SSL_BAD_METHOD);
    ERR_clear_queue();
}

TEST(MethodTables, Sslv23CipherSlots) {
    const SSL_METHOD* m = SSLV23_CLIENT_TABLE();
    ASSERT_NE(m->get_cipher(47), nullptr);
    EXPECT_STREQ(m->get_cipher(47)->name, "EXP-RC4-64-MD5");  // the last SSLv2 entry
    EXPECT_EQ(m->get_cipher(47)->id, 0x02080080u);
    EXPECT_STREQ(m->get_cipher(0)->name, "ADH-AES256-SHA");
    EXPECT_EQ(m->get_cipher(55), nullptr);
    // A null output pointer asks only for the encoded length, which is 3 bytes here even for an
    // SSLv3 cipher.
    EXPECT_EQ(m->put_cipher_by_char(m->get_cipher(0), nullptr), 3);
    uint8_t wire[3] = {};
    EXPECT_EQ(m->put_cipher_by_char(m->get_cipher(47), wire), 3);
    // The wire form is the low three bytes of the id: 0x02080080 gives 08 00 80.
    EXPECT_EQ(wire[0], 0x08);
    EXPECT_EQ(wire[1], 0x00);
    EXPECT_EQ(wire[2], 0x80);
    EXPECT_EQ(m->get_cipher_by_char(wire), m->get_cipher(47));
    // A leading zero byte marks an SSLv3 suite in the three-byte form, so 00 00 04 resolves to id
    // 0x03000004.
    const uint8_t rc4_md5_v3[3] = {0x00, 0x00, 0x04};
    ASSERT_NE(m->get_cipher_by_char(rc4_md5_v3), nullptr);
    EXPECT_EQ(m->get_cipher_by_char(rc4_md5_v3)->id, 0x03000004u);
}

TEST(MethodTables, UndefinedSlotsRecordTheirError) {
    ERR_clear_queue();
    EXPECT_EQ(SSLV23_CLIENT_TABLE()->ssl_peek(nullptr, nullptr, 0), 0);
    const uint32_t code = ERR_peek_oldest();
    EXPECT_EQ(ERR_GET_LIB(code), ERR_LIB_SSL);
    EXPECT_EQ(ERR_GET_FUNC(code), SSL_F_SSL_UNDEFINED_FUNCTION);
    EXPECT_EQ(ERR_GET_REASON(code), ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    ERR_clear_queue();
    // Unlike ssl_peek above, these control slots turn down a command by returning 0 and leave the
    // error queue empty.
    EXPECT_EQ(SSLV2_CLIENT_TABLE()->ssl_ctrl(nullptr, 12, 0, nullptr), 0);
    EXPECT_EQ(SSLV2_CLIENT_TABLE()->ssl_ctx_ctrl(nullptr, 99, 0, nullptr), 0);
    EXPECT_EQ(ERR_peek_oldest(), 0u);
}

}  // namespace
