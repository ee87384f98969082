// Cipher suites and cipher strings: every suite record against its table, the cipher-string
// language (default string, aliases, + - ! and conjunctions, hexadecimal ids, void elements), the
// suite objects and the wire conversions of cipher lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/err/err.h"
#include "common/evp/evp.h"
#include "ssl/ssl_err.h"
#include "ssl/ssl_local.h"
#include "tests/ssl/support/ssl_test_support.h"

namespace {

// Checks the engine's cipher suites from their records up to lists on the wire. The row tables
// give the expected fields of each suite; the CipherStrings fixture turns a cipher string into an
// ordered list, and names_of reduces that list to names that can be compared with literal ones.
// Order matters in those comparisons, since it is the order of preference. The two lists in the
// fixture are reused from one parse to the next and freed in TearDown, while the returned names
// are copies and outlive later parses.
struct SuiteRow {
    const char* name;
    uint32_t id;
    int valid;
    uint32_t algorithms;
    uint32_t strength;
};

// The suite tables as published for this engine, in table order.
const SuiteRow V3_ROWS[] = {
    {"NULL-MD5", 0x03000001U, 1, 0x0A50021U, 0},
    {"NULL-SHA", 0x03000002U, 1, 0x0A90021U, 0},
    {"EXP-ADH-RC4-MD5", 0x03000017U, 1, 0x0941110U, 0x205},
    {"ADH-RC4-MD5", 0x03000018U, 1, 0x0A41110U, 0},
    {"EXP-ADH-DES-CBC-SHA", 0x03000019U, 1, 0x0980510U, 0x205},
    {"ADH-DES-CBC-SHA", 0x0300001AU, 1, 0x0A80510U, 0},
    {"ADH-DES-CBC3-SHA", 0x0300001BU, 1, 0x0A80910U, 0},
    {"EXP-RC4-MD5", 0x03000003U, 1, 0x0941021U, 0x205},
    {"RC4-MD5", 0x03000004U, 1, 0x2A41021U, 0},
    {"RC4-SHA", 0x03000005U, 1, 0x2A81021U, 0},
    {"EXP-RC2-CBC-MD5", 0x03000006U, 1, 0x0942021U, 0x205},
    {"IDEA-CBC-SHA", 0x03000007U, 1, 0x2A84021U, 0},
    {"EXP-DES-CBC-SHA", 0x03000008U, 1, 0x0980421U, 0x205},
    {"DES-CBC-SHA", 0x03000009U, 1, 0x1A80421U, 0},
    {"DES-CBC3-SHA", 0x0300000AU, 1, 0x4A80821U, 0},
    {"EXP-DH-DSS-DES-CBC-SHA", 0x0300000BU, 0, 0x0980604U, 0x205},
    {"DH-DSS-DES-CBC-SHA", 0x0300000CU, 0, 0x1A80604U, 0},
    {"DH-DSS-DES-CBC3-SHA", 0x0300000DU, 0, 0x4A80A04U, 0},
    {"EXP-DH-RSA-DES-CBC-SHA", 0x0300000EU, 0, 0x0980602U, 0x205},
    {"DH-RSA-DES-CBC-SHA", 0x0300000FU, 0, 0x1A80602U, 0},
    {"DH-RSA-DES-CBC3-SHA", 0x03000010U, 0, 0x4A80A02U, 0},
    {"EXP-EDH-DSS-DES-CBC-SHA", 0x03000011U, 1, 0x0980450U, 0x205},
    {"EDH-DSS-DES-CBC-SHA", 0x03000012U, 1, 0x1A80450U, 0},
    {"EDH-DSS-DES-CBC3-SHA", 0x03000013U, 1, 0x4A80850U, 0},
    {"EXP-EDH-RSA-DES-CBC-SHA", 0x03000014U, 1, 0x0980430U, 0x205},
    {"EDH-RSA-DES-CBC-SHA", 0x03000015U, 1, 0x1A80430U, 0},
    {"EDH-RSA-DES-CBC3-SHA", 0x03000016U, 1, 0x4A80830U, 0},
    {"FZA-NULL-SHA", 0x0300001CU, 0, 0x0A90088U, 0},
    {"FZA-FZA-CBC-SHA", 0x0300001DU, 0, 0x0A88088U, 0},
    {"FZA-RC4-SHA", 0x0300001EU, 0, 0x0A81088U, 0},
    {"EXP-RC4-56-SHA", 0x03000064U, 1, 0x0981021U, 0x407},
    {"EXP-DES-56-SHA", 0x03000062U, 1, 0x0980421U, 0x408},
    {"EDH-DSS-RC4-SHA", 0x03000066U, 1, 0x0881050U, 0},
    {"EXP-EDH-DSS-RC4-56-SHA", 0x03000065U, 1, 0x0981050U, 0x407},
    {"EXP-EDH-DSS-DES-56-SHA", 0x03000063U, 1, 0x0980450U, 0x408},
    {"AES128-SHA", 0x0300002FU, 1, 0x08A0021U, 0x10},
    {"DH-DSS-AES128-SHA", 0x03000030U, 0, 0x08A0204U, 0x10},
    {"DH-RSA-AES128-SHA", 0x03000031U, 0, 0x08A0202U, 0x10},
    {"EDH-DSS-AES128-SHA", 0x03000032U, 1, 0x08A0050U, 0x10},
    {"EDH-RSA-AES128-SHA", 0x03000033U, 1, 0x08A0030U, 0x10},
    {"ADH-AES128-SHA", 0x03000034U, 1, 0x08A0110U, 0x10},
    {"AES256-SHA", 0x03000035U, 1, 0x08A0021U, 0x20},
    {"DH-DSS-AES256-SHA", 0x03000036U, 0, 0x08A0204U, 0x20},
    {"DH-RSA-AES256-SHA", 0x03000037U, 0, 0x08A0202U, 0x20},
    {"EDH-DSS-AES256-SHA", 0x03000038U, 1, 0x08A0050U, 0x20},
    {"EDH-RSA-AES256-SHA", 0x03000039U, 1, 0x08A0030U, 0x20},
    {"ADH-AES256-SHA", 0x0300003AU, 1, 0x08A0110U, 0x20},
};
// The top byte of an id tells the protocol: 0x02 here with a three-byte code below it, 0x03 in the
// table above with a two-byte code. Names can repeat across the tables: RC4-MD5 is 0x02010080 here
// and 0x03000004 there.
const SuiteRow V2_ROWS[] = {
    {"EXP-RC4-MD5", 0x02020080U, 1, 0x0541021U, 0x205},
    {"RC4-MD5", 0x02010080U, 1, 0x2641021U, 0},
    {"EXP-RC2-CBC-MD5", 0x02040080U, 1, 0x0542021U, 0x205},
    {"RC2-CBC-MD5", 0x02030080U, 1, 0x2642021U, 0},
    {"IDEA-CBC-MD5", 0x02050080U, 1, 0x2644021U, 0},
    {"DES-CBC-MD5", 0x02060040U, 1, 0x1640421U, 0},
    {"DES-CBC3-MD5", 0x020700C0U, 1, 0x4640821U, 0},
    {"EXP-RC4-64-MD5", 0x02080080U, 1, 0x1541021U, 0x408},
};

using Names = std::vector<std::string>;

// Suite names of a list, SSLv2 suites marked " v2".
Names names_of(const PTR_STACK* list) {
    Names out;
    for (int i = 0; i < PTR_STACK_count(list); ++i) {
        const auto* c = static_cast<const SSL_CIPHER*>(PTR_STACK_value(list, i));
        // The mark keeps suites of the same name apart: 0x02010080 >> 24 is 2 and gives "RC4-MD5
        // v2", while 0x03000004 gives plain "RC4-MD5".
        out.push_back(std::string(c->name) + ((c->id >> 24) == 2 ? " v2" : ""));
    }
    return out;
}

class CipherStrings : public ::testing::Test {
protected:
    void SetUp() override {
        ssl_test::start_engine();
        ERR_clear_queue();
    }
    void TearDown() override {
        // Both are still null in tests that work on contexts and never parse, so the free has to
        // accept null.
        PTR_STACK_free(list_);
        PTR_STACK_free(by_id_);
        ERR_clear_queue();
    }
    // The ordered suites a string gives on a method; empty when it gives none.
    Names parse(const SSL_METHOD* method, const char* text) {
        // The return value is ignored on purpose: a string that selects nothing leaves an empty
        // list behind, which becomes an empty set of names.
        SSL_CREATE_CIPHER_LIST(method, &list_, &by_id_, text);
        return names_of(list_);
    }
    PTR_STACK* list_ = nullptr;
    // The same suites as list_, sorted by id for lookups.
    PTR_STACK* by_id_ = nullptr;
};

// The order follows from the default string. Each + element moves its group to the end, so the
// strong, medium and low groups, the SSLv2 suites and the export suites end up one after another.
// The AES suites and EDH-DSS-RC4-SHA carry no strength-group bits (their algorithms start with 0,
// not 4, 2 or 1), so no such move touches them and they stay in front.
const Names DEFAULT_V23 = {
    "EDH-RSA-AES256-SHA", "EDH-DSS-AES256-SHA", "AES256-SHA", "EDH-RSA-AES128-SHA", "EDH-DSS-AES128-SHA",
    "AES128-SHA", "EDH-DSS-RC4-SHA", "EDH-RSA-DES-CBC3-SHA", "EDH-DSS-DES-CBC3-SHA", "DES-CBC3-SHA",
    "RC4-SHA", "RC4-MD5", "EDH-RSA-DES-CBC-SHA", "EDH-DSS-DES-CBC-SHA", "DES-CBC-SHA",
    "DES-CBC3-MD5 v2", "RC2-CBC-MD5 v2", "RC4-MD5 v2", "DES-CBC-MD5 v2", "EXP-EDH-DSS-DES-56-SHA",
    "EXP-EDH-DSS-RC4-56-SHA", "EXP-DES-56-SHA", "EXP-RC4-56-SHA", "EXP-EDH-RSA-DES-CBC-SHA",
    "EXP-EDH-DSS-DES-CBC-SHA", "EXP-DES-CBC-SHA", "EXP-RC2-CBC-MD5", "EXP-RC4-MD5", "EXP-RC2-CBC-MD5 v2",
    "EXP-RC4-MD5 v2", "EXP-RC4-64-MD5 v2",
};

// Drops the names marked by names_of and keeps the order. Testing the size first matters: for a
// name shorter than three characters, size() - 3 would wrap around.
Names without_v2(const Names& names) {
    Names out;
    for (const auto& n : names)
        if (n.size() < 3 || n.compare(n.size() - 3, 3, " v2") != 0) out.push_back(n);
    return out;
}

// Export suites are recognised by name. rfind with position 0 matches at the start alone, so
// "EXP-" further inside a name would not count.
Names without_export(const Names& names) {
    Names out;
    for (const auto& n : names)
        if (n.rfind("EXP-", 0) != 0) out.push_back(n);
    return out;
}

TEST(SuiteTables, EveryRecordMatchesItsTable) {
    // The counts are asserted because the loops below index both the engine's tables and the
    // expected rows up to these limits.
    ASSERT_EQ(SSL3_CIPHER_COUNT(), 47);
    ASSERT_EQ(SSL2_CIPHER_COUNT(), 8);
    for (int i = 0; i < 47; ++i) {
        const SSL_CIPHER& c = SSL3_CIPHERS[i];
        SCOPED_TRACE(V3_ROWS[i].name);
        EXPECT_STREQ(c.name, V3_ROWS[i].name);
        EXPECT_EQ(c.id, V3_ROWS[i].id);
        EXPECT_EQ(c.valid, V3_ROWS[i].valid);
        EXPECT_EQ(c.algorithms, V3_ROWS[i].algorithms);
        EXPECT_EQ(c.strength, V3_ROWS[i].strength);
        EXPECT_EQ(c.mask, 0x3FFFFFu);
        // The enumeration runs backwards: index 0 is the last record, ADH-AES256-SHA, and index 46
        // the first, NULL-MD5.
        EXPECT_EQ(SSL3_CIPHER_AT(static_cast<unsigned>(46 - i)), &c);  // enumerated from the end
    }
    for (int i = 0; i < 8; ++i) {
        const SSL_CIPHER& c = SSL2_CIPHERS[i];
        SCOPED_TRACE(V2_ROWS[i].name);
        EXPECT_STREQ(c.name, V2_ROWS[i].name);
        EXPECT_EQ(c.id, V2_ROWS[i].id);
        EXPECT_EQ(c.valid, V2_ROWS[i].valid);
        EXPECT_EQ(c.algorithms, V2_ROWS[i].algorithms);
        EXPECT_EQ(c.strength, V2_ROWS[i].strength);
        EXPECT_EQ(SSL2_CIPHER_AT(static_cast<unsigned>(7 - i)), &c);
    }
    // One past the last index gives null, which is how a caller walking the table finds its end.
    EXPECT_EQ(SSL3_CIPHER_AT(47), nullptr);
    EXPECT_EQ(SSL2_CIPHER_AT(8), nullptr);
}

TEST(SuiteTables, WireLookups) {
    // The two wire bytes are the low half of an id, so 00 0B means 0x0300000B,
    // EXP-DH-DSS-DES-CBC-SHA.
    const uint8_t fixed_dh[2] = {0x00, 0x0B};
    const uint8_t rc4_md5[2] = {0x00, 0x04};
    EXPECT_EQ(SSL3_CIPHER_FROM_WIRE(fixed_dh), nullptr);  // listed, not valid
    ASSERT_NE(SSL3_CIPHER_FROM_WIRE(rc4_md5), nullptr);
    EXPECT_STREQ(SSL3_CIPHER_FROM_WIRE(rc4_md5)->name, "RC4-MD5");
    uint8_t out[3] = {};
    // Without an output buffer the call just tells the size of one suite on the wire.
    EXPECT_EQ(SSL3_CIPHER_TO_WIRE(SSL3_CIPHER_FROM_WIRE(rc4_md5), nullptr), 2);
    // Index 14 is DES-CBC3-SHA, id 0x0300000A, whose low two bytes are written with the high one
    // first.
    EXPECT_EQ(SSL3_CIPHER_TO_WIRE(&SSL3_CIPHERS[14], out), 2);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0x0A);
    EXPECT_EQ(SSL3_CIPHER_TO_WIRE(&SSL2_CIPHERS[0], out), 0);  // not an SSLv3 id
    // SSLv2 codes take three bytes: 07 00 C0 is the id 0x020700C0.
    const uint8_t des3_v2[3] = {0x07, 0x00, 0xC0};
    ASSERT_NE(SSL2_CIPHER_FROM_WIRE(des3_v2), nullptr);
    EXPECT_STREQ(SSL2_CIPHER_FROM_WIRE(des3_v2)->name, "DES-CBC3-MD5");
}

TEST_F(CipherStrings, DefaultStringOnEachMethod) {
    // The long string is what DEFAULT stands for: both give the same list.
    EXPECT_EQ(parse(SSLV23_CLIENT_TABLE(), "ALL:!ADH:RC4+RSA:+HIGH:+MEDIUM:+LOW:+SSLv2:+EXP"), DEFAULT_V23);
    EXPECT_EQ(parse(SSLV23_SERVER_TABLE(), "DEFAULT"), DEFAULT_V23);
    EXPECT_EQ(parse(SSLV3_CLIENT_TABLE(), "DEFAULT"), without_v2(DEFAULT_V23));
    EXPECT_EQ(parse(TLSV1_SERVER_TABLE(), "DEFAULT"), without_v2(DEFAULT_V23));
    // 31 names less the 7 marked " v2".
    EXPECT_EQ(without_v2(DEFAULT_V23).size(), 24u);
}

TEST_F(CipherStrings, ByIdListIsTheSameSuitesSortedById) {
    parse(SSLV23_CLIENT_TABLE(), "DEFAULT");
    // Equal counts, strictly rising ids (so no duplicates) and a successful search for each listed
    // suite together prove that both lists hold the same set.
    ASSERT_EQ(PTR_STACK_count(by_id_), PTR_STACK_count(list_));
    for (int i = 1; i < PTR_STACK_count(by_id_); ++i)
        EXPECT_LT(static_cast<const SSL_CIPHER*>(PTR_STACK_value(by_id_, i - 1))->id,
                  static_cast<const SSL_CIPHER*>(PTR_STACK_value(by_id_, i))->id);
    for (int i = 0; i < PTR_STACK_count(list_); ++i) EXPECT_GE(PTR_STACK_find(by_id_, PTR_STACK_value(list_, i)), 0);
}

TEST_F(CipherStrings, AgentStrings) {
    // RC4 suites come first because their element does; within an element the suites keep the
    // order they had before selection.
    const Names rc4_3des = {"EXP-EDH-DSS-RC4-56-SHA", "EDH-DSS-RC4-SHA", "EXP-RC4-56-SHA", "RC4-SHA", "RC4-MD5",
                            "EXP-RC4-MD5", "EXP-RC4-64-MD5 v2", "RC4-MD5 v2", "EXP-RC4-MD5 v2",
                            "EDH-RSA-DES-CBC3-SHA", "EDH-DSS-DES-CBC3-SHA", "DES-CBC3-SHA", "DES-CBC3-MD5 v2"};
    EXPECT_EQ(parse(SSLV23_CLIENT_TABLE(), "RC4:3DES"), rc4_3des);
    EXPECT_EQ(parse(SSLV3_CLIENT_TABLE(), "AES128-SHA"), Names{"AES128-SHA"});
    // What the agent's TLS layer sets: the same without export grade.
    EXPECT_EQ(parse(SSLV23_CLIENT_TABLE(), "RC4:3DES:!EXP"), without_export(rc4_3des));
    // Five of the 13 are export suites.
    EXPECT_EQ(without_export(rc4_3des).size(), 8u);
}

TEST_F(CipherStrings, TableOfStrings) {
    struct Case {
        const SSL_METHOD* method;
        const char* text;
        Names expected;
    };
    // Most rows pin down one rule of the language. HIGH holds the 3DES suites but not AES, so
    // "HIGH:-RC4" gives three names. In "3DES:+EDH" the plain suite comes first because + moves
    // the two EDH ones behind it. A hexadecimal id may leave out its leading bytes: 0A finds
    // 0x0300000A, and 0700C0 finds 0x020700C0 on a method that has SSLv2 suites.
    const Case cases[] = {
        {SSLV3_CLIENT_TABLE(), "HIGH:-RC4", {"EDH-RSA-DES-CBC3-SHA", "EDH-DSS-DES-CBC3-SHA", "DES-CBC3-SHA"}},
        {SSLV3_CLIENT_TABLE(), "RC4+SHA", {"EXP-EDH-DSS-RC4-56-SHA", "EDH-DSS-RC4-SHA", "EXP-RC4-56-SHA", "RC4-SHA"}},
        {SSLV3_CLIENT_TABLE(), "RC4-MD5:AES256-SHA", {"RC4-MD5", "AES256-SHA"}},
        {SSLV3_CLIENT_TABLE(), "FOO:RC4-MD5", {"RC4-MD5"}},
        {SSLV3_CLIENT_TABLE(), "FOO+RC4:RC4-SHA", {"RC4-SHA"}},  // an unknown word voids its element
        {SSLV3_CLIENT_TABLE(), "RC4-MD5 , ;AES256-SHA", {"RC4-MD5", "AES256-SHA"}},
        {SSLV3_CLIENT_TABLE(), "RC4-MD5#:DES-CBC-SHA", {"DES-CBC-SHA"}},
        {SSLV3_CLIENT_TABLE(), "RC4+:DES-CBC-SHA", {"DES-CBC-SHA"}},
        {SSLV3_CLIENT_TABLE(), "AES128-SHA+RC4-MD5", {"AES128-SHA", "RC4-MD5"}},  // a suite ends its element
        {SSLV3_CLIENT_TABLE(), "3DES:+EDH", {"DES-CBC3-SHA", "EDH-RSA-DES-CBC3-SHA", "EDH-DSS-DES-CBC3-SHA"}},
        {SSLV3_CLIENT_TABLE(), "kRSA+DES:aDSS+3DES", {"EXP-DES-56-SHA", "DES-CBC-SHA", "EXP-DES-CBC-SHA", "EDH-DSS-DES-CBC3-SHA"}},
        {SSLV3_CLIENT_TABLE(), "0300000A", {"DES-CBC3-SHA"}},
        {SSLV3_CLIENT_TABLE(), "0A", {"DES-CBC3-SHA"}},
        {SSLV3_CLIENT_TABLE(), "0x0A", {"DES-CBC3-SHA"}},
        {SSLV3_CLIENT_TABLE(), "0x0300000A", {"DES-CBC3-SHA"}},
        {SSLV3_CLIENT_TABLE(), "0x0G:RC4-MD5", {"RC4-MD5"}},
        {SSLV3_CLIENT_TABLE(), "FF+RC4-MD5", {"RC4-MD5"}},  // a hex id of no suite: the next name starts anew
        {SSLV3_CLIENT_TABLE(), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB:RC4-MD5", {"RC4-MD5"}},
        {SSLV23_CLIENT_TABLE(), "SSLv2:!EXP", {"DES-CBC3-MD5 v2", "DES-CBC-MD5 v2", "RC2-CBC-MD5 v2", "RC4-MD5 v2"}},
        {SSLV23_CLIENT_TABLE(), "0700C0", {"DES-CBC3-MD5 v2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse(c.method, c.text), c.expected);
    }
}

TEST_F(CipherStrings, StringsThatGiveNothing) {
    // Besides empty and unknown text, these are suites that exist but cannot be selected
    // (IDEA-CBC-SHA is valid in the table, yet SuiteObjects shows there is no cipher object for
    // it), groups added and then removed, and a removal of everything that a later RC4 cannot
    // undo.
    for (const char* text : {"", "FOO", "NULL-MD5", "eNULL", "IDEA-CBC-SHA", ":::", "ADH:!ADH", "!ALL:RC4"}) {
        SCOPED_TRACE(text);
        ERR_clear_queue();
        // Called directly and not through parse, because the null result is part of what is
        // checked.
        EXPECT_EQ(SSL_CREATE_CIPHER_LIST(SSLV3_CLIENT_TABLE(), &list_, &by_id_, text), nullptr);
        EXPECT_EQ(ERR_GET_REASON(ERR_peek_oldest()), SSL_R_NO_CIPHERS_LOADED);
        EXPECT_EQ(PTR_STACK_count(list_), 0);  // the empty result is kept
    }
}

TEST_F(CipherStrings, ExportRemovalForms) {
    const Names expected = without_export(DEFAULT_V23);
    EXPECT_EQ(parse(SSLV23_CLIENT_TABLE(), "DEFAULT:!EXP"), expected);
    // A string that starts with !EXP selects no suites itself, yet gives the default list without
    // its export suites.
    EXPECT_EQ(parse(SSLV23_CLIENT_TABLE(), "!EXP"), expected);
    EXPECT_EQ(parse(SSLV23_CLIENT_TABLE(), "!EXP:RC4-MD5:+EXP-RC4-MD5"), expected);  // the rest is dropped
    // Adding suites that are already active leaves them where they are; RC4+RSA moves nothing.
    EXPECT_EQ(parse(SSLV23_CLIENT_TABLE(), "DEFAULT:RC4+RSA"), DEFAULT_V23);
}

// Splits the full list into RC4 suites and the rest, each in its original order, and predicts
// three results from the parts. After -RC4 the suites can be added again and land at the end;
// after !RC4 they cannot come back; +RC4 moves them to the end in one step.
TEST_F(CipherStrings, MinusDeactivatesAndKillRemovesForGood) {
    const Names all = parse(SSLV3_CLIENT_TABLE(), "ALL");
    Names rest;
    Names rc4;
    for (const auto& n : all) (n.find("RC4") != std::string::npos ? rc4 : rest).push_back(n);
    // Without any RC4 suites the three expectations would be the same and prove nothing.
    ASSERT_FALSE(rc4.empty());
    Names moved = rest;
    moved.insert(moved.end(), rc4.begin(), rc4.end());
    EXPECT_EQ(parse(SSLV3_CLIENT_TABLE(), "ALL:-RC4:RC4"), moved);
    EXPECT_EQ(parse(SSLV3_CLIENT_TABLE(), "ALL:!RC4:RC4"), rest);
    EXPECT_EQ(parse(SSLV3_CLIENT_TABLE(), "ALL:+RC4"), moved);
}

TEST_F(CipherStrings, ContextStringsAndFailures) {
    SSL_CTX* ctx = SSL_CTX_NEW(SSLV23_CLIENT_TABLE());
    ASSERT_NE(ctx, nullptr);
    // A new context starts with the default list before any string is set.
    EXPECT_EQ(names_of(ctx->cipher_list), DEFAULT_V23);
    EXPECT_EQ(SSL_CTX_SET_CIPHER_STRING(ctx, "RC4:3DES"), 1);
    // The same 13 suites that AgentStrings lists by name for this string.
    EXPECT_EQ(PTR_STACK_count(ctx->cipher_list), 13);
    EXPECT_EQ(PTR_STACK_count(ctx->cipher_list_by_id), 13);
    EXPECT_EQ(SSL_CTX_SET_CIPHER_STRING(ctx, nullptr), 0);
    EXPECT_EQ(SSL_CTX_SET_CIPHER_STRING(ctx, "NOTHING"), 0);
    SSL_CTX_RELEASE(ctx);
}

TEST_F(CipherStrings, SuiteObjects) {
    const EVP_CIPHER* enc = nullptr;
    const EVP_MD* md = nullptr;
    EXPECT_EQ(SSL_CIPHER_GET_EVP(&SSL3_CIPHERS[35], &enc, &md), 1);  // AES128-SHA
    EXPECT_EQ(enc, EVP_find_cipher_by_name("AES128-CBC"));
    EXPECT_EQ(md, EVP_find_digest_by_name("SHA1"));
    // AES128-SHA and AES256-SHA have the same algorithms value, 0x08A0021; among the table's
    // fields it is strength, 0x10 against 0x20 (16 and 32), that separates the key sizes.
    EXPECT_EQ(SSL_CIPHER_GET_EVP(&SSL3_CIPHERS[41], &enc, &md), 1);  // AES256-SHA
    EXPECT_EQ(enc, EVP_find_cipher_by_name("AES256-CBC"));
    EXPECT_EQ(SSL_CIPHER_GET_EVP(&SSL3_CIPHERS[8], &enc, &md), 1);  // RC4-MD5
    EXPECT_EQ(enc, EVP_find_cipher_by_name("RC4"));
    EXPECT_EQ(md, EVP_find_digest_by_name("MD5"));
    EXPECT_EQ(SSL_CIPHER_GET_EVP(&SSL2_CIPHERS[6], &enc, &md), 1);  // DES-CBC3-MD5
    EXPECT_EQ(enc, EVP_find_cipher_by_name("DES-EDE3-CBC"));
    // enc still holds the 3DES object from the call before, so finding null afterwards shows that
    // a failing lookup clears it.
    EXPECT_EQ(SSL_CIPHER_GET_EVP(&SSL3_CIPHERS[11], &enc, &md), 0);  // IDEA-CBC-SHA: no IDEA object
    EXPECT_EQ(enc, nullptr);
}

// The size of a suite on the wire depends on the method: two bytes for SSLv3, three for SSLv23,
// where an SSLv3 suite gets a leading 0 and an SSLv2 suite uses its full code.
TEST_F(CipherStrings, WireFormOfLists) {
    SSL_CTX* v3 = SSL_CTX_NEW(SSLV3_CLIENT_TABLE());
    SSL_CTX* v23 = SSL_CTX_NEW(SSLV23_CLIENT_TABLE());
    ASSERT_NE(v3, nullptr);
    ASSERT_NE(v23, nullptr);
    ASSERT_EQ(SSL_CTX_SET_CIPHER_STRING(v3, "RC4-MD5:DES-CBC3-SHA"), 1);
    ASSERT_EQ(SSL_CTX_SET_CIPHER_STRING(v23, "RC4-MD5:DES-CBC3-MD5"), 1);
    SSL* s3 = SSL_NEW(v3);
    SSL* s23 = SSL_NEW(v23);
    ASSERT_NE(s3, nullptr);
    ASSERT_NE(s23, nullptr);

    uint8_t out[16] = {};
    // A null buffer gives 0 here, not the size needed, unlike SSL3_CIPHER_TO_WIRE with a null
    // buffer.
    EXPECT_EQ(SSL_CIPHER_LIST_TO_BYTES(s3, SSL_GET_CIPHERS(s3), nullptr), 0);
    ASSERT_EQ(SSL_CIPHER_LIST_TO_BYTES(s3, SSL_GET_CIPHERS(s3), out), 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x00, 0x04, 0x00, 0x0A}));
    ASSERT_EQ(SSL_CIPHER_LIST_TO_BYTES(s23, SSL_GET_CIPHERS(s23), out), 6);
    // Two suites of three bytes: 00 00 04 is RC4-MD5 and 07 00 C0 is DES-CBC3-MD5. The buffer is
    // read back further down.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{0x00, 0x00, 0x04, 0x07, 0x00, 0xC0}));

    PTR_STACK* got = nullptr;
    ERR_clear_queue();
    // Five bytes are not a whole number of two-byte suites, so the list is refused as a whole.
    const uint8_t five[5] = {0x00, 0x04, 0x00, 0x0A, 0x00};
    EXPECT_EQ(SSL_BYTES_TO_CIPHER_LIST(s3, five, 5, &got), nullptr);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_oldest()), SSL_R_ERROR_IN_RECEIVED_CIPHER_LIST);
    ERR_clear_queue();
    // FE FE matches no suite and is skipped without an error; the others keep the order in which
    // they were sent.
    const uint8_t with_unknown[6] = {0x00, 0x0A, 0xFE, 0xFE, 0x00, 0x04};
    ASSERT_NE(SSL_BYTES_TO_CIPHER_LIST(s3, with_unknown, 6, &got), nullptr);
    EXPECT_EQ(names_of(got), (Names{"DES-CBC3-SHA", "RC4-MD5"}));
    const uint8_t unknown_only[2] = {0xFE, 0xFE};
    // What comes back when no suite is known depends on the caller's pointer: an existing list is
    // emptied and returned, while a null one stays null and the result is null too.
    EXPECT_EQ(SSL_BYTES_TO_CIPHER_LIST(s3, unknown_only, 2, &got), got);  // a reused list comes back empty
    EXPECT_EQ(PTR_STACK_count(got), 0);
    PTR_STACK_free(got);
    PTR_STACK* fresh = nullptr;
    EXPECT_EQ(SSL_BYTES_TO_CIPHER_LIST(s3, unknown_only, 2, &fresh), nullptr);
    EXPECT_EQ(fresh, nullptr);
    // Decodes the bytes written above on the same connection, so both conversions have to agree on
    // the three-byte form.
    ASSERT_NE(SSL_BYTES_TO_CIPHER_LIST(s23, out, 6, &fresh), nullptr);
    EXPECT_EQ(names_of(fresh), (Names{"RC4-MD5", "DES-CBC3-MD5 v2"}));
    PTR_STACK_free(fresh);

    EXPECT_EQ(SSL_GET_CIPHERS(nullptr), nullptr);
    // A connection without a cipher string of its own uses its context's list, the same object and
    // not a copy.
    EXPECT_EQ(SSL_GET_CIPHERS_BY_ID(s3), v3->cipher_list_by_id);
    SSL_RELEASE(s3);
    SSL_RELEASE(s23);
    SSL_CTX_RELEASE(v3);
    SSL_CTX_RELEASE(v23);
}

}  // namespace
