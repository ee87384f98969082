// The certificates, requests and keys that cert_peer.py has certtool, keytool and pycryptodome
// make (once per test run), with their fields as asn1crypto reads them; and the check of an
// encoding made here by the same peers.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cryptocore/ber_test_support.h"

namespace tktest {

using cctest::bytes;
using cctest::from_hex;
using cctest::to_hex;

// One line of cert_peer.py: kind, name and the words after them.
struct PeerLine {
    std::string kind;
    std::string name;
    std::vector<std::string> words;
    bytes der() const { return from_hex(words.at(0)); }
};

inline std::string peerScript() {
    const char* root = std::getenv("PROJECT_SOURCE_DIR");
    return std::string(root ? root : ".") + "/tests/sigilo/toolkit/cert_peer.py";
}

inline std::vector<PeerLine> parseLines(const std::string& text) {
    std::vector<PeerLine> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        PeerLine l;
        words >> l.kind >> l.name;
        for (std::string w; words >> w;) l.words.push_back(w);
        out.push_back(l);
    }
    return out;
}

inline const std::vector<PeerLine>& peerLines() {
    static const std::vector<PeerLine> lines =
        parseLines(tokencode_test::run_python(peerScript(), "peers"));
    return lines;
}

inline const PeerLine& peer(const std::string& kind, const std::string& name) {
    for (const PeerLine& l : peerLines()) {
        if (l.kind == kind && l.name == name) return l;
    }
    static const PeerLine none{};
    ADD_FAILURE() << "no peer case " << kind << " " << name;
    return none;
}

// Field positions of a "cert" line (after the name).
enum CertWord { cDER, cVersion, cSerial, cSigAlg, cIssuer, cNotBefore, cNotAfter, cSubject, cSpki,
                cIssuerUid, cSubjectUid, cExtensions, cTbs, cVerifies };
// Field positions of a "req" line.
enum ReqWord { rDER, rVersion, rSubject, rSpki, rAttributes, rSigAlg, rInfo, rVerifies };

// Has the peers read an encoding made here: the fields line asn1crypto and pycryptodome give, and
// whether certtool parsed (and, for a self-signed certificate, verified) it.
struct PeerCheck {
    PeerLine fields;
    bool certtoolParsed = false;
    bool certtoolVerified = false;
};

inline PeerCheck peerCheck(const std::string& kind, const bytes& der, const std::string& issuerSpki) {
    char path[] = "/tmp/tk_peer_XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE* f = fdopen(fd, "wb");
    fwrite(der.data(), 1, der.size(), f);
    fclose(f);
    const auto lines = parseLines(tokencode_test::run_python(
        peerScript(), "check " + kind + " " + path + " " + (issuerSpki.empty() ? "-" : issuerSpki)));
    if (!std::getenv("TK_KEEP_PEER_FILES")) std::remove(path);
    PeerCheck out;
    for (const PeerLine& l : lines) {
        if (l.kind == kind) out.fields = l;
        if (l.kind == "certtool") {
            out.certtoolParsed = l.name == "1";
            out.certtoolVerified = !l.words.empty() && l.words[0] == "1";
        }
    }
    return out;
}

inline bytes toBytes(const uint8_t* data, uint32_t length) { return bytes(data, data + length); }

}  // namespace tktest
