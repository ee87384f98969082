// The base64 codec of the text form: the published vectors of RFC 4648, nettle as an independent
// encoder, and the inputs the strict decoder must refuse.
#include "hostenroll/eod/base64.h"

#include <gtest/gtest.h>
#include <nettle/base64.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string encode(const std::string& s) {
    std::string out(eod::base64_encoded_size(s.size()), '?');
    eod::base64_encode(reinterpret_cast<const uint8_t*>(s.data()), s.size(), out.data());
    return out;
}

bool decode(const std::string& text, std::string& out) {
    std::vector<uint8_t> buf(text.size() / 4 * 3 + 3);
    size_t n = 0;
    if (!eod::base64_decode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), buf.data(),
                            &n)) {
        return false;
    }
    out.assign(buf.begin(), buf.begin() + n);
    return true;
}

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, coded] : vectors) {
        EXPECT_EQ(encode(plain), coded) << plain;
        std::string back;
        ASSERT_TRUE(decode(coded, back)) << coded;
        EXPECT_EQ(back, plain);
    }
}

TEST(Base64, MatchesNettleOnRandomData) {
    std::mt19937 rng(1986);
    for (size_t n = 0; n < 300; ++n) {
        std::string data(n, '\0');
        for (auto& c : data) c = char(rng());
        std::string theirs(BASE64_ENCODE_RAW_LENGTH(n), '?');
        nettle_base64_encode_raw(theirs.data(), n, reinterpret_cast<const uint8_t*>(data.data()));
        EXPECT_EQ(encode(data), theirs) << n;
        std::string back;
        ASSERT_TRUE(decode(theirs, back));
        EXPECT_EQ(back, data);
    }
}

TEST(Base64, StrictDecoderRefusesMalformedText) {
    const char* bad[] = {
        "Zg=",       // not a multiple of four
        "Zg==Zg==",  // padding before the end
        "Z===",      // three padding characters
        "=Zg=",      // padding first
        "Zm9v*A==",  // outside the alphabet
        "Zm 9",      // space
        "Zm-_",      // the URL-safe alphabet is not this one
    };
    for (const char* text : bad) {
        std::string out;
        EXPECT_FALSE(decode(text, out)) << text;
    }
}

}  // namespace
