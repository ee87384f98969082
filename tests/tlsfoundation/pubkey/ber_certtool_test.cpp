// RSA keys made by GnuTLS's certtool decode through the templates into exactly the components that
// certtool --key-info prints. The committed fixtures come from fixtures/make_rsa_keys.sh; one more
// key is made fresh at test time.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "common/pubkey/ber_engine.h"
#include "common/pubkey/info_list.h"
#include "crypto/asn1/asn1.h"
#include "tests/tlsfoundation/asn1/asn1_test_support.h"

namespace {

using namespace asn1_test;

// A file that cannot be opened gives no bytes, not an error; check_key tests for that before it
// compares anything.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The components of certtool --key-info: name -> big-endian bytes without leading zeros.
std::map<std::string, Bytes> key_info(const std::string& path) {
    std::ifstream in(path);
    std::map<std::string, Bytes> components;
    std::string line, name;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '\t' && line.back() == ':') {
            // Only the name is kept here. The map entry is made by the first hex line, so a
            // heading without hex below it does not add to the count check_key expects.
            name = line.substr(0, line.size() - 1);
            continue;
        }
        if (!name.empty() && !line.empty() && line[0] == '\t') {
            const Bytes b = hex(line);
            components[name].insert(components[name].end(), b.begin(), b.end());
        }
    }
    // A number whose top bit is set carries a 00 in front to keep it positive: 00 C3 becomes C3.
    // item_bytes strips the same way, so both sides compare by value.
    for (auto& [n, bytes] : components) bytes.erase(bytes.begin(), std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b; }));
    return components;
}

// Empty for an item that is missing and for one that holds a plain number and no data; neither can
// equal a printed component.
Bytes item_bytes(const INFO_LIST* list, int32_t subtype) {
    INFO_ITEM* item = nullptr;
    if (INFO_LIST_find(list, 16, subtype, nullptr, &item, 0) || !item->data) return {};
    const auto* p = static_cast<const uint8_t*>(item->data);
    Bytes b(p, p + item->length);
    b.erase(b.begin(), std::find_if(b.begin(), b.end(), [](uint8_t x) { return x; }));
    return b;
}

// The RSAPublicKey inside a SubjectPublicKeyInfo, read with the DER layer.
Bytes public_key_of(const Bytes& spki) {
    const uint8_t* p = spki.data();
    int32_t length, tag, xclass;
    if (ASN1_get_object(&p, &length, &tag, &xclass, static_cast<int32_t>(spki.size())) & ASN1_HEADER_ERROR) return {};
    const int32_t rest = static_cast<int32_t>(spki.data() + spki.size() - p);
    // The algorithm is decoded only to move p past it. What remains is then worked out again from
    // the new p, because rest still counts the algorithm's bytes.
    ASN1_TYPE* algorithm = d2i_ASN1_TYPE(nullptr, &p, rest);
    ASN1_STRING* bits = algorithm ? d2i_ASN1_BIT_STRING(nullptr, &p, static_cast<int32_t>(spki.data() + spki.size() - p)) : nullptr;
    // Copied before the release below, which ends the string's storage.
    Bytes key = bits ? Bytes(bits->data, bits->data + bits->length) : Bytes{};
    ASN1_TYPE_release(algorithm);
    ASN1_STRING_release(bits);
    return key;
}

void check_key(const std::string& base) {
    SCOPED_TRACE(base);
    const Bytes der = read_file(base + ".der");
    const Bytes spki = read_file(base + ".pub.der");
    const std::map<std::string, Bytes> printed = key_info(base + ".info");
    ASSERT_FALSE(der.empty());
    // Exactly the eight RSA components: one more or less means the printed form was not read as
    // expected.
    ASSERT_EQ(printed.size(), 8u);

    INFO_LIST* list = INFO_LIST_new();
    uint32_t consumed = 0;
    ASSERT_EQ(BER_decode_with_template(&BER_RSA_private_key_template, list, der.data(),
                                       static_cast<uint32_t>(der.size()), &consumed), 0);
    EXPECT_EQ(consumed, der.size());
    // The names are certtool's headings and the numbers are the subtypes the template stores
    // under. They do not follow the order of the key: the second prime and its exponent are 19 and
    // 20, the first ones 22 and 23.
    const struct {
        const char* name;
        int32_t subtype;
    } map[] = {{"modulus", 16}, {"public exponent", 17}, {"private exponent", 18}, {"prime1", 22},
               {"prime2", 19}, {"exp1", 23}, {"exp2", 20}, {"coefficient", 24}};
    for (const auto& m : map) EXPECT_EQ(to_hex(item_bytes(list, m.subtype)), to_hex(printed.at(m.name))) << m.name;
    INFO_ITEM* count = nullptr;
    ASSERT_EQ(INFO_LIST_find(list, 16, 1, nullptr, &count, 0), 0);
    // Item (16,1) has the number of primes in its length field, two for an ordinary key.
    EXPECT_EQ(count->length, 2);
    // Gathered into the list's own block, the components outlive the input.
    ASSERT_EQ(INFO_LIST_compact(list), 0);
    for (const auto& m : map) {
        INFO_ITEM* item = nullptr;
        INFO_LIST_find(list, 16, m.subtype, nullptr, &item, 0);
        // Data that still pointed into der would fall outside this range. The end may touch the
        // block's end, for the component stored last.
        EXPECT_GE(static_cast<uint8_t*>(item->data), list->extra);
        EXPECT_LE(static_cast<uint8_t*>(item->data) + item->length, list->extra + list->extra_size);
    }
    INFO_LIST_free(list);

    const Bytes public_key = public_key_of(spki);
    ASSERT_FALSE(public_key.empty());
    INFO_LIST* pub = INFO_LIST_new();
    // The items refer into public_key, which therefore has to stay alive until they are compared.
    ASSERT_EQ(BER_decode_with_template(&BER_RSA_public_key_template, pub, public_key.data(),
                                       static_cast<uint32_t>(public_key.size()), nullptr), 0);
    EXPECT_EQ(to_hex(item_bytes(pub, 16)), to_hex(printed.at("modulus")));
    EXPECT_EQ(to_hex(item_bytes(pub, 17)), to_hex(printed.at("public exponent")));
    INFO_LIST_free(pub);

    // Every cut of the real key is refused.
    for (size_t k = 0; k < der.size(); ++k) {
        INFO_LIST* cut = INFO_LIST_new();
        EXPECT_NE(BER_decode_with_template(&BER_RSA_private_key_template, cut, der.data(), static_cast<uint32_t>(k), nullptr), 0) << k;
        INFO_LIST_free(cut);
    }
}

TEST(BerCerttool, CommittedKeysDecodeToTheComponentsCerttoolPrints) {
    for (const char* bits : {"512", "1024", "2048"})
        check_key(source_path("tests/tlsfoundation/pubkey/fixtures/rsa") + bits);
}

TEST(BerCerttool, AFreshKeyDecodesToTheComponentsCerttoolPrints) {
    const char* tmp = std::getenv("TMPDIR");
    // The process number keeps test runs at the same time out of each other's files.
    const std::string dir = std::string(tmp ? tmp : "/tmp") + "/ber_certtool_" + std::to_string(getpid());
    std::string output;
    ASSERT_EQ(run_command("mkdir -p " + dir + " && bash " + source_path("tests/tlsfoundation/pubkey/fixtures/make_rsa_keys.sh") +
                              " " + dir + " 1536 2>&1",
                          output),
              0)
        << output;
    check_key(dir + "/rsa1536");
    // A failed ASSERT in check_key returns from check_key alone, so the directory is removed after
    // a failed comparison too.
    run_command("rm -rf " + dir, output);
}

}  // namespace
