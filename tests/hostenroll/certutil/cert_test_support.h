// What the certificate utilities' tests share: the peers' keys and a key object that releases
// itself.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cryptocore/core/cc_objects.h"
#include "hostenroll/certutil/cert_util.h"
#include "tests/hostenroll/support/hex.h"
#include "tests/tokencode/run_python.h"

namespace certtest {

inline std::string peer_script() {
    const char* root = std::getenv("PROJECT_SOURCE_DIR");
    return std::string(root ? root : ".") + "/tests/hostenroll/certutil/cert_peer.py";
}

struct PeerKey {
    std::string maker;
    std::vector<uint8_t> pkcs8;
    std::vector<uint8_t> spki;
};

// RSA keys of pycryptodome (1024 and 2048 bits) and certtool (1024 bits), made once per run.
inline const std::vector<PeerKey>& peer_keys() {
    static const std::vector<PeerKey> keys = [] {
        std::istringstream lines(tokencode_test::run_python(peer_script(), "keys"));
        std::vector<PeerKey> out;
        for (std::string maker, pkcs8, spki; lines >> maker >> pkcs8 >> spki;) {
            out.push_back({maker, testhex::from_hex(pkcs8), testhex::from_hex(spki)});
        }
        return out;
    }();
    return keys;
}

// A key object loaded with QVKeyFromDer, destroyed with the holder.
struct Key {
    cc_key* key = nullptr;
    int status;
    Key(const std::vector<uint8_t>& der, int32_t type)
        : status(QVKeyFromDer(der.data(), int32_t(der.size()), &key, type)) {}
    ~Key() { cc_key_destroy(&key); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
};

}  // namespace certtest
