// Helpers of the TLS layer's tests: the certificate fixtures (made by certtool, see
// fixtures/make_fixtures.sh), files written into a test's temporary folder, and the server.key
// layout.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tls_test {

using Bytes = std::vector<uint8_t>;

inline std::string fixture_path(const std::string& name) {
    const char* root = std::getenv("PROJECT_SOURCE_DIR");
    return std::string(root ? root : ".") + "/tests/hostenroll/tls/fixtures/" + name;
}

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Bytes fixture(const std::string& name) { return read_file(fixture_path(name)); }

inline void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// A server.key image: 28 bytes that are not read, the key's length big-endian, the key.
inline Bytes key_file_image(const Bytes& key, uint8_t filler = 0xA5) {
    Bytes image(28, filler);
    image.push_back(uint8_t(key.size() >> 8));
    image.push_back(uint8_t(key.size()));
    image.insert(image.end(), key.begin(), key.end());
    return image;
}

}  // namespace tls_test
