// Helpers of the X.509, PEM and slot-layer tests: the committed fixtures, certificates as owned
// objects, encoding back to bytes, and the toolkit started for each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/bio/bio.h"
#include "common/mem/mem.h"
#include "common/stack/ptr_stack.h"
#include "crypto/x509/x509.h"
#include "tests/tlsfoundation/asn1/asn1_test_support.h"
#include "tests/tlsfoundation/evp/crypto_test_support.h"

namespace x509_test {

using namespace asn1_test;
using crypto_test::ToolkitTest;

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fixtures, found through PROJECT_SOURCE_DIR (set by CTest for the test variant) or, for the
// thread-check variant, through the source folder the build names.
inline std::string fixture_path(const std::string& name) {
    const std::string relative = "tests/tlsfoundation/x509/fixtures/" + name;
#ifdef X509_TEST_SOURCE_DIR
    if (!std::getenv("PROJECT_SOURCE_DIR")) return std::string(X509_TEST_SOURCE_DIR) + "/" + relative;
#endif
    return source_path(relative);
}
inline Bytes fixture(const std::string& name) { return read_file(fixture_path(name)); }

struct CertRelease {
    void operator()(X509* x) const { X509_RELEASE(x); }
};
using CertPtr = std::unique_ptr<X509, CertRelease>;

struct NameRelease {
    void operator()(X509_NAME* n) const { X509_NAME_RELEASE(n); }
};
using NamePtr = std::unique_ptr<X509_NAME, NameRelease>;

struct BioRelease {
    void operator()(BIO* b) const { BIO_release(b); }
};
using BioPtr = std::unique_ptr<BIO, BioRelease>;

inline CertPtr decode_cert(const Bytes& der) {
    const uint8_t* p = der.data();
    return CertPtr(D2I_X509(nullptr, &p, static_cast<int32_t>(der.size())));
}
inline CertPtr load_cert(const std::string& name) {
    CertPtr x = decode_cert(fixture(name));
    EXPECT_TRUE(x) << name;
    return x;
}

// The complete encoding that an encoder gives for an object, checked against its size-only answer.
template <class T>
Bytes encode(int32_t (*encoder)(const T*, uint8_t**), const T* object) {
    const int32_t size = encoder(object, nullptr);
    EXPECT_GE(size, 0);
    if (size < 0) return {};
    Bytes out(static_cast<size_t>(size));
    uint8_t* p = out.data();
    EXPECT_EQ(encoder(object, &p), size);
    EXPECT_EQ(p, out.data() + size);
    return out;
}
inline Bytes encode_cert(const X509* x) { return encode(X509_ENCODE_DER, x); }

// A memory I/O object holding the bytes.
inline BioPtr memory_bio(const Bytes& bytes) {
    BioPtr bio(BIO_new(BIO_memory_method()));
    if (!bytes.empty()) {
        EXPECT_EQ(BIO_write(bio.get(), bytes.data(), static_cast<int>(bytes.size())), int(bytes.size()));
    }
    return bio;
}
inline BioPtr memory_bio(const std::string& text) { return memory_bio(Bytes(text.begin(), text.end())); }

inline std::string oneline(const X509_NAME* name) {
    char* text = X509_NAME_oneline(name, nullptr, 0);
    std::string s = text ? text : "<null>";
    MEM_free(text);
    return s;
}

// Every certificate fixture.
inline const std::vector<std::string>& certificate_fixtures() {
    static const std::vector<std::string> names = {
        "rsa1024_sha1.der", "rsa1024_md5.der", "rsa2048_sha1.der", "rsa2048_md5.der", "dsa1024_sha1.der",
        "root.der",         "inter.der",       "inter2.der",       "leaf.der",        "leaf2.der",
        "twin.der",         "expired.der",     "notyet.der",       "gentime2060.der", "leafchild.der",
        "critical.der",     "nocertsign.der",  "leaf3.der",        "multivalued.der", "nobc_child.der",
        "serial20.der",     "v1.der",          "uids.der",         "cycle_a.der",     "cycle_b.der",
        "cycle_leaf.der",   "leafr.der",
    };
    return names;
}

}  // namespace x509_test
