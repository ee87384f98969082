// The object identifier table: rows, index order, look-ups and text.
#include <cstring>
#include <set>
#include <string>

#include "common/evp/evp.h"
#include "common/lib/lib.h"
#include "crypto/objects/objects.h"
#include "tests/tlsfoundation/asn1/asn1_test_support.h"

namespace {

using namespace asn1_test;

// Checks a fixed table of object identifiers from several sides: by number, by encoded body,
// through a sorted index, as text and as a route to a digest. Numbers select rows directly, while
// decoded objects carry just a body and have to be searched for, so most tests build such objects
// and compare the number found. The index order matters because it decides which row wins when
// several share a body. Digest look-ups also depend on the registry, which must be set up first
// and is empty again after clean-up.
class ObjectTable : public QueueTest {};

// A decoded-style object over a body (no identifier, no names).
ASN1_OBJECT body_object(const Bytes& body) {
    // The object points into `body` and copies nothing, so the bytes must outlive it; callers keep
    // them in a named variable. The zero number makes a look-up go by the body.
    return ASN1_OBJECT{nullptr, nullptr, 0, static_cast<int32_t>(body.size()), body.data(), 0};
}

bool is_empty_row(int id) {
    // Ten numbers in the range plus four single ones make the 14 empty rows counted below.
    return (id >= 127 && id <= 136) || id == 138 || id == 165 || id == 190 || id == 191;
}

TEST_F(ObjectTable, RowsTheToolkitReliesOnCarryTheirNamesAndBodies) {
    const struct {
        int id;
        const char* short_name;
        const char* long_name;
        const char* body;
    } rows[] = {
        {0, "UNDEF", "undefined", "00"},
        {4, "MD5", "md5", "2A 86 48 86 F7 0D 02 05"},
        {6, "rsaEncryption", "rsaEncryption", "2A 86 48 86 F7 0D 01 01 01"},
        {8, "RSA-MD5", "md5WithRSAEncryption", "2A 86 48 86 F7 0D 01 01 04"},
        {13, "CN", "commonName", "55 04 03"},
        {19, "RSA", "rsa", "55 08 01 01"},
        {28, "dhKeyAgreement", "dhKeyAgreement", "2A 86 48 86 F7 0D 01 03 01"},
        {44, "DES-EDE3-CBC", "des-ede3-cbc", "2A 86 48 86 F7 0D 03 07"},
        {48, "EMAIL", "emailAddress", "2A 86 48 86 F7 0D 01 09 01"},
        {64, "SHA1", "sha1", "2B 0E 03 02 1A"},
        {65, "RSA-SHA1", "sha1WithRSAEncryption", "2A 86 48 86 F7 0D 01 01 05"},
        {87, "basicConstraints", "X509v3 Basic Constraints", "55 1D 13"},
        {113, "DSA-SHA1", "dsaWithSHA1", "2A 86 48 CE 38 04 03"},
        {116, "DSA", "dsaEncryption", "2A 86 48 CE 38 04 01"},
        {150, "AES256-CBC", "aes256-cbc", "60 86 48 01 65 03 04 01 2A"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.id);
        const ASN1_OBJECT* row = OBJ_NID2OBJ(r.id);
        ASSERT_NE(row, nullptr);
        // A row's own number must equal its position, since rows are reached by number.
        EXPECT_EQ(row->nid, r.id);
        EXPECT_EQ(row->flags, 0);
        EXPECT_STREQ(OBJ_NID2SN(r.id), r.short_name);
        EXPECT_STREQ(OBJ_NID2LN(r.id), r.long_name);
        EXPECT_EQ(to_hex(row->data, static_cast<size_t>(row->length)), to_hex(hex(r.body)));
    }
    // Rows without a registered identifier have no body.
    EXPECT_EQ(OBJ_NID2OBJ(33)->length, 0);
    EXPECT_EQ(OBJ_NID2OBJ(33)->data, nullptr);
    EXPECT_STREQ(OBJ_NID2SN(33), "DES-EDE3");
}

TEST_F(ObjectTable, EmptyRowsAndIdentifiersOutsideTheTable) {
    int empty = 0, defined = 0;
    for (int id = 0; id < OBJ_NUM_IDS; ++id) {
        const char* name = OBJ_NID2SN(id);
        // Drained on each pass so that the errors belong to this number alone.
        const std::vector<uint32_t> errors = drain_errors();
        if (is_empty_row(id)) {
            ++empty;
            EXPECT_EQ(name, nullptr) << id;
            EXPECT_TRUE(has_error(errors, ERR_LIB_OBJ, OBJ_F_OBJ_NID2SN, OBJ_R_UNKNOWN_NID)) << id;
        } else {
            ++defined;
            EXPECT_NE(name, nullptr) << id;
            EXPECT_TRUE(errors.empty()) << id;
        }
    }
    // Together 14 + 184 = 198, so the valid numbers run from 0 to 197.
    EXPECT_EQ(empty, 14);
    EXPECT_EQ(defined, 184);
    EXPECT_EQ(OBJ_NID2LN(127), nullptr);
    EXPECT_TRUE(has_error(drain_errors(), ERR_LIB_OBJ, OBJ_F_OBJ_NID2LN, OBJ_R_UNKNOWN_NID));
    EXPECT_EQ(OBJ_NID2OBJ(165), nullptr);
    EXPECT_TRUE(has_error(drain_errors(), ERR_LIB_OBJ, OBJ_F_OBJ_NID2OBJ, OBJ_R_UNKNOWN_NID));
    // The values lie below the table, just past its end and well past it. Unlike an empty row
    // inside the table, they give null without queuing an error, which the check after the loop
    // confirms.
    for (int id : {-1, 198, 250}) {
        EXPECT_EQ(OBJ_NID2SN(id), nullptr);
        EXPECT_EQ(OBJ_NID2OBJ(id), nullptr);
    }
    EXPECT_TRUE(drain_errors().empty());
}

TEST_F(ObjectTable, IndexHoldsEveryBodyOnceInComparisonOrder) {
    ASSERT_EQ(OBJ_index_count(), 154);
    std::set<int> seen;
    for (int i = 0; i < OBJ_index_count(); ++i) {
        const int id = OBJ_index_at(i);
        // Insertion fails on a repeated number, so this proves that no row is indexed twice.
        EXPECT_TRUE(seen.insert(id).second);
        EXPECT_GT(OBJ_NID2OBJ(id)->length, 0);
        if (i > 0) {
            // Equal neighbours are allowed because some rows share one body.
            EXPECT_LE(OBJ_compare(OBJ_NID2OBJ(OBJ_index_at(i - 1)), OBJ_NID2OBJ(id)), 0) << i;
        }
    }
    int with_body = 0;
    for (int id = 0; id < OBJ_NUM_IDS; ++id)
        if (!is_empty_row(id) && OBJ_NID2OBJ(id)->length > 0) ++with_body;
    // Counting the table directly gives the index size. With no repeats and no empty bodies in the
    // index, it must hold exactly the rows that have a body.
    EXPECT_EQ(with_body, 154);
    // Ties keep the order 124, 125; 193, 179; 196, 194, 195.
    std::vector<int> order;
    for (int i = 0; i < OBJ_index_count(); ++i) {
        const int id = OBJ_index_at(i);
        // Picks out the tied rows; the last condition also lets in 197, which shares no body but
        // has a fixed place in the order.
        if (id == 124 || id == 125 || id == 179 || id == 193 || id >= 194) order.push_back(id);
    }
    EXPECT_EQ(order, (std::vector<int>{196, 194, 195, 124, 125, 197, 193, 179}));
}

TEST_F(ObjectTable, BodiesMapToTheirRowsAndSharedBodiesToTheRowTheSearchMeets) {
    // Starts at 1 because 0 is also the answer for an unknown body, so finding row 0 would prove
    // nothing.
    for (int id = 1; id < OBJ_NUM_IDS; ++id) {
        if (is_empty_row(id)) continue;
        const ASN1_OBJECT* row = OBJ_NID2OBJ(id);
        if (row->length == 0) continue;
        // Copied so that the match must come from comparing octets and not from the table's own
        // pointer.
        const Bytes body(row->data, row->data + row->length);
        const ASN1_OBJECT decoded = body_object(body);
        const int found = OBJ_obj2nid(&decoded);
        // Several rows have this body, and the search returns the one it lands on, not always the
        // first: 125 comes second in its pair, while 193 and 196 lead their groups. Changing the
        // number of index entries can shift where the search lands and so change these answers.
        if (id == 124 || id == 125) EXPECT_EQ(found, 125);
        else if (id == 179 || id == 193) EXPECT_EQ(found, 193);
        else if (id >= 194 && id <= 196) EXPECT_EQ(found, 196);
        else EXPECT_EQ(found, id);
    }
    const Bytes unknown = hex("2B 06 01 04 01");
    const ASN1_OBJECT object = body_object(unknown);
    EXPECT_EQ(OBJ_obj2nid(&object), 0);
    EXPECT_EQ(OBJ_obj2nid(nullptr), 0);
    // Keeps the unknown body, so the answer 42 can come from nowhere but the number.
    ASN1_OBJECT named = object;
    named.nid = 42;  // an identifier already set is taken as it is
    EXPECT_EQ(OBJ_obj2nid(&named), 42);
    ASN1_OBJECT no_body{nullptr, nullptr, 0, 0, nullptr, 0};
    EXPECT_EQ(OBJ_obj2nid(&no_body), 0);
}

TEST_F(ObjectTable, TextIsTheLongNameOrTheDottedFormTruncatedToTheBuffer) {
    const Bytes rsa = hex("2A 86 48 86 F7 0D 01 01 01");
    const ASN1_OBJECT object = body_object(rsa);
    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    // The result is the full length of 13 even when the text is cut. A size of 4 leaves room for
    // three characters and the terminator.
    EXPECT_EQ(OBJ_object_text(buffer, 4, &object), 13);
    EXPECT_STREQ(buffer, "rsa");
    EXPECT_EQ(OBJ_object_text(buffer, sizeof buffer, &object), 13);
    EXPECT_STREQ(buffer, "rsaEncryption");
    std::memset(buffer, 'x', sizeof buffer);
    // With no room at all nothing may be written, not even a terminator, and the result is 0 and
    // not 13.
    EXPECT_EQ(OBJ_object_text(buffer, 0, &object), 0);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(OBJ_object_text(buffer, 1, &object), 13);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(OBJ_object_text(buffer, sizeof buffer, nullptr), 0);
    EXPECT_STREQ(buffer, "");

    // The first octet 2B is 43 = 40 * 1 + 3, giving "1.3". The last two octets form one number: 2
    // * 128 + 55 = 311.
    const Bytes dotted = hex("2B 06 01 04 01 82 37");
    const ASN1_OBJECT unknown = body_object(dotted);
    EXPECT_EQ(OBJ_object_text(buffer, 8, &unknown), 15);
    EXPECT_STREQ(buffer, "1.3.6.1");
    EXPECT_EQ(OBJ_object_text(buffer, sizeof buffer, &unknown), 15);
    EXPECT_STREQ(buffer, "1.3.6.1.4.1.311");
    // Neither truncation nor an unknown identifier counts as an error.
    EXPECT_TRUE(drain_errors().empty());
}

TEST_F(ObjectTable, SubidentifiersPastSixtyFourBitsAndCutBodiesGiveAnError) {
    // In the first body the group 2 is followed by ten more groups of seven bits, giving 2 shifted
    // left by 70, too large for 64 bits. The third overflows in the same way in its very first
    // number. The middle one ends on 81, whose top bit promises another octet.
    for (const char* body : {"2B 82 80 80 80 80 80 80 80 80 80 00", "2B 06 81", "83 80 80 80 80 80 80 80 80 80 00"}) {
        SCOPED_TRACE(body);
        const Bytes b = hex(body);
        const ASN1_OBJECT object = body_object(b);
        // Filled beforehand to show that a failed call empties the buffer.
        char buffer[64] = "untouched";
        EXPECT_EQ(OBJ_object_text(buffer, sizeof buffer, &object), 0);
        EXPECT_STREQ(buffer, "");
        EXPECT_TRUE(has_error(drain_errors(), ERR_LIB_OBJ, OBJ_F_OBJ_OBJECT_TEXT, OBJ_R_BAD_OBJECT_IDENTIFIER));
    }
}

TEST_F(ObjectTable, CompareOrdersByLengthThenBytes) {
    const Bytes a = hex("2A 03"), b = hex("2A 04"), c = hex("2A 03 01");
    const ASN1_OBJECT oa = body_object(a), ob = body_object(b), oc = body_object(c);
    EXPECT_EQ(OBJ_compare(&oa, &ob), -1);
    EXPECT_EQ(OBJ_compare(&ob, &oa), 1);
    EXPECT_EQ(OBJ_compare(&oa, &oa), 0);
    EXPECT_EQ(OBJ_compare(&oc, &oa), 1);
    // Length decides before content: 2A 04 sorts ahead of 2A 03 01 although its second octet is
    // larger.
    EXPECT_EQ(OBJ_compare(&ob, &oc), -1);
}

TEST_F(ObjectTable, SignatureAlgorithmsFindTheirDigestsThroughTheRegistry) {
    // Fills the registry; the digest look-ups below depend on it.
    ASSERT_EQ(LIB_init(), 1);
    const EVP_MD* md5 = EVP_find_digest_by_name("MD5");
    const EVP_MD* sha1 = EVP_find_digest_by_name("SHA1");
    ASSERT_TRUE(md5 && sha1);
    EXPECT_EQ(OBJ_digest_by_nid(OBJ_ID_MD5), md5);
    EXPECT_EQ(OBJ_digest_by_nid(OBJ_ID_MD5_WITH_RSA), md5);
    EXPECT_EQ(OBJ_digest_by_nid(OBJ_ID_SHA1_WITH_RSA), sha1);
    const EVP_MD* dsa_sha1 = OBJ_digest_by_nid(OBJ_ID_DSA_WITH_SHA1);  // SHA-1 paired with DSA keys
    ASSERT_NE(dsa_sha1, nullptr);
    EXPECT_EQ(EVP_MD_DIGEST_SIZE(dsa_sha1), 20);
    // The object has no number set, so its body must first be matched to a row before the digest
    // can be found.
    const Bytes body = hex("2A 86 48 86 F7 0D 01 01 05");  // sha1WithRSAEncryption, as decoded
    const ASN1_OBJECT decoded = body_object(body);
    EXPECT_EQ(OBJ_digest_by_object(&decoded), sha1);
    EXPECT_EQ(OBJ_digest_by_nid(OBJ_ID_RSA_ENCRYPTION), nullptr);  // a key type, not a digest
    EXPECT_EQ(OBJ_digest_by_nid(400), nullptr);
    EXPECT_EQ(OBJ_digest_by_object(nullptr), nullptr);
    EXPECT_EQ(LIB_cleanup(), 1);
    // The same number found a digest before clean-up, so the null shows that the registry was
    // emptied.
    EXPECT_EQ(OBJ_digest_by_nid(OBJ_ID_MD5), nullptr);  // nothing registered after clean-up
}

TEST_F(ObjectTable, BinarySearchFindsKeysAndReportsMisses) {
    const int values[] = {2, 3, 5, 7, 11, 13, 17};
    // The key comes first and the element second, and the sign of the difference steers the
    // search. Subtraction cannot overflow with values this small.
    auto compare = [](const void* key, const void* element) {
        return *static_cast<const int*>(key) - *static_cast<const int*>(element);
    };
    for (int v : values) {
        const void* found = OBJ_binary_search(&v, values, 7, sizeof(int), compare);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(*static_cast<const int*>(found), v);
    }
    // Covers a key below the first element, two in gaps between elements and one above the last.
    for (int v : {0, 4, 12, 18}) EXPECT_EQ(OBJ_binary_search(&v, values, 7, sizeof(int), compare), nullptr);
    const int key = 5;
    // The key 5 is in the array, so the miss is due to the count of zero.
    EXPECT_EQ(OBJ_binary_search(&key, values, 0, sizeof(int), compare), nullptr);
}

}  // namespace
