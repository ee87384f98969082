// The certificate road end to end: a host key makes a request, a CA key issues a certificate from
// it, the certificate verifies and its fields read back. pycryptodome checks every RSA signature,
// asn1crypto every field and certtool reads, and verifies under a CA of its own, what is made here;
// requests certtool makes are accepted in turn.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cryptocore/core/cc_mem.h"
#include "hostenroll/certutil/cert_util.h"
#include "sigilo/toolkit/extder.h"
#include "tests/hostenroll/certutil/cert_test_support.h"
#include "tests/hostenroll/support/hex.h"
#include "tests/tokencode/run_python.h"

namespace {

using bytes = std::vector<uint8_t>;
using certtest::peer_keys;
using certtest::PeerKey;

// "name value..." lines of the peer script.
std::map<std::string, std::string> peer_fields(const std::string& arguments) {
    std::istringstream lines(tokencode_test::run_python(certtest::peer_script(), arguments));
    std::map<std::string, std::string> fields;
    for (std::string line; std::getline(lines, line);) {
        const size_t space = line.find(' ');
        if (space != std::string::npos) fields[line.substr(0, space)] = line.substr(space + 1);
    }
    return fields;
}

// Runs the peer script for a single hex-encoded DER value and decodes it. The trailing newline and
// spaces are stripped first, so that the decoder sees hex digits alone; callers check for an empty
// result before they use it.
bytes peer_der(const std::string& arguments) {
    std::string hex = tokencode_test::run_python(certtest::peer_script(), arguments);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == ' ')) hex.pop_back();
    return testhex::from_hex(hex);
}

// DER returned by the module, released with QVCertFree.
struct Der {
    uint8_t* data = nullptr;
    int32_t length = 0;
    // Runs for untouched objects as well, so it relies on QVCertFree accepting null. The helpers
    // below fill a Der through a reference, which leaves one object owning the block.
    ~Der() { QVCertFree(data); }
    bytes copy() const { return data ? bytes(data, data + length) : bytes(); }
    std::string hex() const { return testhex::hex(copy()); }
};

// The CA and the host use different keys, because the tests expect the host's key to fail on what
// the CA signed. The peer script has to print at least three keys for both indexes to exist.
const PeerKey& ca_key() { return peer_keys()[0]; }
const PeerKey& host_key() { return peer_keys()[2]; }  // certtool's

// Passes a count of 0 with a null array, so the request carries no extras; its attributes field is
// then expected to be present but empty. The private key signs and the public key is embedded.
int make_request(const PeerKey& k, const char* subject, Der& out) {
    return QVCertReqCreate(int32_t(k.pkcs8.size()), k.pkcs8.data(), int32_t(k.spki.size()),
                           k.spki.data(), subject, 0, nullptr, &out.length, &out.data);
}

// The signer contributes its private key and the subject its public key alone. Passing one key and
// one name for both sides gives a self-signed certificate.
int make_cert(const PeerKey& signer, const char* issuer, const PeerKey& subject_key,
              const char* subject, Der& out) {
    return QVCertMake(int32_t(signer.pkcs8.size()), signer.pkcs8.data(), issuer,
                      int32_t(subject_key.spki.size()), subject_key.spki.data(), subject, 0, nullptr,
                      &out.length, &out.data);
}

// Takes no subject and no public key: both come out of the request, and the caller supplies the
// issuer's name and signing key.
int issue_from(const PeerKey& signer, const char* issuer, const bytes& request, Der& out) {
    return QVCertIssueFromRequest(int32_t(signer.pkcs8.size()), signer.pkcs8.data(), issuer,
                                  int32_t(request.size()), request.data(), &out.length, &out.data);
}

// Wraps the three readers that return text. The length goes in as the capacity, 512, and comes
// back as the bytes written including a terminating zero, so "host-17.example" returns 16 and the
// string takes 15. A failure also gives an empty string; pass status to tell the two apart.
std::string read_text(int (*reader)(int32_t, const uint8_t*, int32_t*, uint8_t*), const bytes& cert,
                      int* status = nullptr) {
    uint8_t buffer[512] = {};
    int32_t length = sizeof buffer;
    const int s = reader(int32_t(cert.size()), cert.data(), &length, buffer);
    if (status) *status = s;
    return s == 0 ? std::string(reinterpret_cast<char*>(buffer), size_t(length - 1)) : "";
}

TEST(CertRoad, RequestIssueVerifyRead) {
    Der request;
    ASSERT_EQ(make_request(host_key(), "host-17.example", request), 0);
    EXPECT_EQ(QVCertReqVerify(request.length, request.data), 0);
    auto r = peer_fields("req " + request.hex());
    EXPECT_EQ(r["version"], "v1");
    EXPECT_EQ(r["subject"], "2.5.4.3 19 host-17.example");
    EXPECT_EQ(r["subject_entries"], "1");
    // The OID is followed by the complete DER of the AlgorithmIdentifier, so the NULL parameters
    // (05 00) at its end are checked too.
    EXPECT_EQ(r["signature_algorithm"], "1.2.840.113549.1.1.4 300d06092a864886f70d0101040500");
    EXPECT_EQ(r["public_key"], testhex::hex(host_key().spki));
    // No attributes, yet the empty [0] element (a0 00) is still encoded.
    EXPECT_EQ(r["attributes"], "0 a000");
    EXPECT_EQ(r["signature_ok"], "1");
    EXPECT_EQ(r["certtool_reads"], "1");

    // The clock is read on both sides of the issue, so the certificate's start time can be bounded
    // without knowing the exact second.
    const int64_t before = int64_t(std::time(nullptr));
    Der cert;
    ASSERT_EQ(issue_from(ca_key(), "Agent Road CA", request.copy(), cert), 0);
    const int64_t after = int64_t(std::time(nullptr));
    auto c = peer_fields("cert " + cert.hex() + " " + testhex::hex(ca_key().spki));
    EXPECT_EQ(c["version"], "v3");
    EXPECT_EQ(c["issuer"], "2.5.4.3 19 Agent Road CA");
    EXPECT_EQ(c["subject"], "2.5.4.3 19 host-17.example");
    EXPECT_EQ(c["issuer_entries"], "1");
    EXPECT_EQ(c["signature_algorithm"], "1.2.840.113549.1.1.4 300d06092a864886f70d0101040500");
    EXPECT_EQ(c["inner_algorithm_same"], "1");
    EXPECT_EQ(c["public_key"], testhex::hex(host_key().spki));
    EXPECT_EQ(c["extensions"], "0");
    EXPECT_EQ(c["signature_ok"], "1");
    EXPECT_EQ(c["certtool_reads"], "1");
    const int64_t not_before = std::stoll(c["not_before"]);
    EXPECT_GE(not_before, before);
    EXPECT_LE(not_before, after);
    // 630720000 seconds is 7300 days of 86400 seconds, that is 20 years of 365 days with no leap
    // days added.
    EXPECT_EQ(std::stoll(c["not_after"]) - not_before, 630720000);
    // The serial: the time and the first four bytes of the public key DER (little-endian), as 16
    // upper-case hexadecimal characters.
    char serial[17];
    // The first key byte lands in the lowest position, so a key that opens 30 81 9f 30 gives
    // 309F8130. The fourth byte is widened to unsigned before its shift by 24, because a value of
    // 0x80 or more would otherwise reach the sign bit of an int.
    const bytes& spki = host_key().spki;
    std::snprintf(serial, sizeof serial, "%08X%08X", unsigned(not_before),
                  unsigned(spki[0] | spki[1] << 8 | spki[2] << 16 | unsigned(spki[3]) << 24));
    // The serial's content is the ASCII text itself, so the peer's hex form of it has 32 digits
    // for 16 characters.
    EXPECT_EQ(c["serial"], testhex::hex(reinterpret_cast<const uint8_t*>(serial), 16));

    const bytes der = cert.copy();
    EXPECT_EQ(QVCertVerifyWithKey(int32_t(ca_key().spki.size()), ca_key().spki.data(),
                                  cert.length, cert.data),
              0);
    EXPECT_EQ(read_text(QVCertGetSubjectName, der), "host-17.example");
    EXPECT_EQ(read_text(QVCertGetIssuerName, der), "Agent Road CA");
    EXPECT_EQ(read_text(QVCertGetSerial, der), serial);
    // The key comes back as raw DER with no terminating zero, so the whole returned length is
    // compared.
    uint8_t key[1024];
    int32_t key_length = sizeof key;
    ASSERT_EQ(QVCertGetPublicKey(cert.length, cert.data, &key_length, key), 0);
    EXPECT_EQ(testhex::hex(key, size_t(key_length)), testhex::hex(spki));
}

// A self-made CA certificate checks what it issued; any changed byte of the signature fails.
TEST(CertRoad, VerifyWithCaCertificateAndTampering) {
    Der ca, cert;
    // Issuer and subject have the same name and the same key, which makes this certificate its own
    // issuer.
    ASSERT_EQ(make_cert(ca_key(), "Agent Self CA", ca_key(), "Agent Self CA", ca), 0);
    ASSERT_EQ(make_cert(ca_key(), "Agent Self CA", host_key(), "host-18.example", cert), 0);
    auto c = peer_fields("cert " + cert.hex() + " " + testhex::hex(ca_key().spki));
    EXPECT_EQ(c["signature_ok"], "1");
    EXPECT_EQ(QVCertVerifyWithCaCert(ca.length, ca.data, cert.length, cert.data), 0);
    EXPECT_EQ(QVCertVerifyWithCaCert(ca.length, ca.data, ca.length, ca.data), 0);  // self-signed
    // The host's own key did not sign it.
    EXPECT_EQ(QVCertVerifyWithKey(int32_t(host_key().spki.size()), host_key().spki.data(),
                                  cert.length, cert.data),
              kQVCertVerifyFailed);
    // The signature is the last element of a certificate, so five bytes from the end lies within
    // it. Flipping one bit leaves each DER length intact; the certificate still parses and the
    // failure comes from the signature check.
    bytes tampered = cert.copy();
    tampered[tampered.size() - 5] ^= 0x01;  // inside the signature
    EXPECT_EQ(QVCertVerifyWithKey(int32_t(ca_key().spki.size()), ca_key().spki.data(),
                                  int32_t(tampered.size()), tampered.data()),
              kQVCertVerifyFailed);
    EXPECT_EQ(QVCertVerifyWithCaCert(ca.length, ca.data, int32_t(tampered.size()), tampered.data()),
              kQVCertVerifyFailed);
    // A CA "certificate" that is none, and a CA key that is none.
    const bytes junk{0x30, 0x03, 0x02, 0x01, 0x01};
    // The junk is well-formed DER, a SEQUENCE holding the INTEGER 1, so it is refused for what it
    // contains and not for broken encoding.
    EXPECT_EQ(QVCertVerifyWithCaCert(int32_t(junk.size()), junk.data(), cert.length, cert.data),
              kQVCertBadCaKey);
    EXPECT_EQ(QVCertVerifyWithKey(int32_t(junk.size()), junk.data(), cert.length, cert.data),
              kQVCertBadCaKey);
    // The key here is junk as well, yet the code is the one for a bad length: the length is
    // checked before the key is parsed.
    EXPECT_EQ(QVCertVerifyWithKey(-1, junk.data(), cert.length, cert.data), kQVCertBadLength);
    EXPECT_EQ(QVCertVerifyWithCaCert(ca.length, ca.data, -1, cert.data), kQVCertBadLength);
}

// certtool's own CA accepts what is issued here under its key, and a request certtool makes (SHA-1)
// is verified and issued from.
TEST(CertRoad, CerttoolChainBothWays) {
    // certtool makes this CA certificate from the same private key that signs below, so both sides
    // share a key without sharing a certificate.
    const bytes ca = peer_der("ca " + testhex::hex(ca_key().pkcs8) + " Peer Issuing CA");
    ASSERT_FALSE(ca.empty());
    const bytes request = peer_der("certtool-req " + testhex::hex(host_key().pkcs8) + " peer-host");
    ASSERT_FALSE(request.empty());
    EXPECT_EQ(QVCertReqVerify(int32_t(request.size()), request.data()), 0);
    Der cert;
    // The issuer name must equal the subject of certtool's CA, since a chain is matched by name
    // before its signature is checked.
    ASSERT_EQ(issue_from(ca_key(), "Peer Issuing CA", request, cert), 0);
    EXPECT_EQ(peer_fields("verify " + testhex::hex(ca) + " " + cert.hex())["certtool_verifies"], "1");
    EXPECT_EQ(QVCertVerifyWithCaCert(int32_t(ca.size()), ca.data(), cert.length, cert.data), 0);
    EXPECT_EQ(read_text(QVCertGetSubjectName, cert.copy()), "peer-host");
    // certtool's CA certificate read field by field.
    EXPECT_EQ(read_text(QVCertGetIssuerName, ca), "Peer Issuing CA");
    // The serial is returned as its raw content bytes, not as hex digits: INTEGER 7 gives the
    // single byte 07. The certificates issued here read as text because their serials are made of
    // ASCII characters.
    EXPECT_EQ(read_text(QVCertGetSerial, ca), std::string("\x07", 1));
}

// Names travel to the peer script as hex, so a space or a zero byte inside one survives the
// command line.
std::string text_hex(const std::string& text) {
    return testhex::hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Asks the peer for a request or a certificate whose commonName has a chosen ASN.1 string type,
// which the module's own functions offer no argument for. It uses the host's key pair.
bytes odd(const char* kind, const char* type, const std::string& cn) {
    return peer_der(std::string(kind) + " " + testhex::hex(host_key().pkcs8) + " " +
                    testhex::hex(host_key().spki) + " " + type + " " + text_hex(cn));
}

// The subject of a request is issued as the value of its first entry: a UTF8String that is
// printable becomes the certificate's PrintableString; a value with a zero byte inside would be cut
// short, so such a request is refused although its signature is good.
TEST(CertRoad, RequestSubjectValues) {
    // The name goes in as a UTF8String and is expected to come out with tag 19, PrintableString.
    const bytes plain = odd("odd-req", "utf8_string", "plain-host");
    Der cert;
    ASSERT_EQ(issue_from(ca_key(), "Agent Road CA", plain, cert), 0);
    EXPECT_EQ(peer_fields("cert " + cert.hex() + " " + testhex::hex(ca_key().spki))["subject"],
              "2.5.4.3 19 plain-host");

    // The explicit length of 9 keeps the inner zero: 4 characters, the zero and 4 more. Built from
    // the literal alone, the string would stop at "host" and test nothing.
    const bytes cut = odd("odd-req", "utf8_string", std::string("host\0evil", 9));
    // Shows that the signature holds, so the refusal that follows can only be about the subject's
    // value.
    EXPECT_EQ(QVCertReqVerify(int32_t(cut.size()), cut.data()), 0);
    Der refused;
    EXPECT_EQ(issue_from(ca_key(), "Agent Road CA", cut, refused), kQVCertBadRequest);
    EXPECT_EQ(refused.data, nullptr);
}

// A BMPString name is read whole: two bytes a character, then the terminating zero.
TEST(CertRoad, BmpStringNameReadInBytes) {
    const bytes cert = odd("odd-cert", "bmp_string", "Bmp Host");
    ASSERT_FALSE(cert.empty());
    uint8_t buffer[64];
    int32_t length = sizeof buffer;
    // Calls the reader directly because the result holds zero bytes and its length in bytes
    // matters: 8 characters take 16 bytes, and a single zero byte ends them, 17 in all.
    ASSERT_EQ(QVCertGetSubjectName(int32_t(cert.size()), cert.data(), &length, buffer), 0);
    ASSERT_EQ(length, 17);
    EXPECT_EQ(testhex::hex(buffer, 17), "0042006d007000200048006f0073007400");
}

// A certificate made here of 1500 extensions of distinct unknown OIDs and a subject of 1500 RDNs:
// its subject's first commonName reads back with O(n log n) byte comparisons (counted through
// cc_mem), not one for each pair of extensions; with its first extension repeated at the end it is
// refused. The signature is not checked by a field read.
TEST(CertRoad, ManyExtensionsAndRdnsReadWithLinearithmicComparisons) {
    using extder::tlv;
    constexpr uint32_t n = 1500;
    const bytes sha1_rsa = testhex::from_hex("300d06092a864886f70d0101050500");
    // Builds one RDN: a SET with one SEQUENCE of the commonName OID (55 04 03) and a
    // PrintableString.
    auto cn = [](const std::string& text) {
        bytes ava = tlv(extder::kOid, {0x55, 0x04, 0x03});
        extder::put(ava, extder::kPrintableString, bytes(text.begin(), text.end()));
        return tlv(extder::kSet, tlv(extder::kSequence, ava));
    };
    // The name the test reads back comes first; the loop adds host-1 to host-1499 behind it, for
    // 1500 RDNs.
    bytes rdns = cn("many-rdns.example"), extensions;
    for (uint32_t i = 1; i < n; ++i) extder::append(rdns, cn("host-" + std::to_string(i)));
    for (uint32_t i = 0; i < n; ++i) {
        // The last two bytes are one base-128 arc equal to 128 + i. For i = 1499 they are 8c 5b,
        // which is 12 * 128 + 91 = 1627. Starting from 0x81 keeps the continuation bit set and
        // avoids a leading 0x80, which DER does not allow. Each i gives a different OID.
        bytes ext = tlv(extder::kOid, {0x2b, 0x06, 0x01, 0x04, 0x01, uint8_t(0x81 + (i >> 7)), uint8_t(i & 0x7f)});
        extder::put(ext, extder::kOctetString, {0x04, 0x01, 0xaa});
        extder::append(extensions, tlv(extder::kSequence, ext));
    }
    // Assembles a certificate around the given extensions, so that the good one and the one with a
    // repeat differ in nothing else but the lengths that enclose them.
    auto certificate = [&](const bytes& extensions) {
        // Version is the INTEGER 2 inside [0], which means v3, the version that may carry
        // extensions.
        bytes tbs = tlv(0xa0, {0x02, 0x01, 0x02});
        // The fields follow in the order X.509 fixes: serial, algorithm, issuer, validity,
        // subject, public key, then extensions inside [3].
        for (const bytes& part : {testhex::from_hex("020107"), sha1_rsa, tlv(extder::kSequence, cn("Many CA")),
                                  testhex::from_hex("301e170d3230303130313030303030305a170d3330303130313030303030305a"),
                                  tlv(extder::kSequence, rdns), ca_key().spki,
                                  tlv(0xa3, tlv(extder::kSequence, extensions))}) {
            extder::append(tbs, part);
        }
        bytes cert = tlv(extder::kSequence, tbs);
        extder::append(cert, sha1_rsa);
        // The first of the 65 bytes is the BIT STRING's count of unused bits, 0; the other 64
        // stand where a signature would be.
        extder::put(cert, extder::kBitString, bytes(65, 0));
        return tlv(extder::kSequence, cert);
    };
    const bytes cert = certificate(extensions);
    // With 0 no allocation is made to fail; the call is here to start the comparison count afresh
    // just before the read.
    cc_mem_fail_nth(0);
    EXPECT_EQ(read_text(QVCertGetSubjectName, cert), "many-rdns.example");
    const uint32_t compares = cc_mem_compares_since_armed();
    // The lower bound shows that the counter saw the work at all; a counter stuck at zero would
    // pass the upper bound.
    EXPECT_GE(compares, n);
    // 1500 * log2(1500) is about 15800, well below this limit of 60000, while comparing each pair
    // would take 1124250.
    EXPECT_LE(compares, 40 * n);

    // Each extension takes 16 bytes: 9 for the OID element, 5 for the OCTET STRING and 2 for the
    // SEQUENCE header. The first 16 bytes are therefore exactly the first extension, and the copy
    // lands 1499 entries away from its twin, where a check of neighbours in file order would miss
    // it.
    bytes repeated = extensions;
    repeated.insert(repeated.end(), extensions.begin(), extensions.begin() + 16);  // the first again
    int status = 0;
    EXPECT_EQ(read_text(QVCertGetSubjectName, certificate(repeated), &status), "");
    // The empty name alone could also be a successful read of nothing, so the code is checked too.
    EXPECT_EQ(status, kQVCertBadFields);
}

// A request Java's keytool makes verifies and is issued from.
TEST(CertRoad, KeytoolRequestIsIssued) {
    const bytes request = peer_der("keytool-req java-host");
    ASSERT_FALSE(request.empty());
    EXPECT_EQ(QVCertReqVerify(int32_t(request.size()), request.data()), 0);
    Der cert;
    ASSERT_EQ(issue_from(ca_key(), "Agent Road CA", request, cert), 0);
    auto c = peer_fields("cert " + cert.hex() + " " + testhex::hex(ca_key().spki));
    EXPECT_EQ(c["subject"], "2.5.4.3 19 java-host");
    EXPECT_EQ(c["signature_ok"], "1");
    EXPECT_EQ(c["certtool_reads"], "1");
}

// RSA over MD5 has two identifiers: md5WithRSAEncryption (1.2.840.113549.1.1.4), which the module
// writes, and the older 1.3.14.3.2.3. Certificates and requests that pycryptodome signs again under
// either one verify and are read and issued from; a changed signature byte fails under both.
TEST(CertRoad, BothIdentifiersOfRsaOverMd5Verify) {
    Der ca, cert, request;
    // The CA certificate keeps the identifier the module writes; the certificates checked against
    // it are the ones signed again.
    ASSERT_EQ(make_cert(ca_key(), "Agent Both CA", ca_key(), "Agent Both CA", ca), 0);
    ASSERT_EQ(make_cert(ca_key(), "Agent Both CA", host_key(), "host-20.example", cert), 0);
    ASSERT_EQ(make_request(host_key(), "host-21.example", request), 0);
    // The two encodings differ in size, 15 bytes against 11. The identifier also lies inside the
    // signed part, so it cannot be swapped in place: the enclosing lengths change and a new
    // signature is needed.
    for (const char* algid : {"300d06092a864886f70d0101040500", "300906052b0e0302030500"}) {
        SCOPED_TRACE(algid);
        const bytes signed_cert = peer_der("resign " + testhex::hex(ca_key().pkcs8) + " cert " +
                                           cert.hex() + " " + algid);
        ASSERT_FALSE(signed_cert.empty());
        auto c = peer_fields("cert " + testhex::hex(signed_cert) + " " + testhex::hex(ca_key().spki));
        // The peer's value is the OID, a space and the DER; what follows the space is compared
        // with the identifier asked for.
        EXPECT_EQ(c["signature_algorithm"].substr(c["signature_algorithm"].find(' ') + 1), algid);
        EXPECT_EQ(c["inner_algorithm_same"], "1");
        EXPECT_EQ(c["signature_ok"], "1");
        EXPECT_EQ(QVCertVerifyWithKey(int32_t(ca_key().spki.size()), ca_key().spki.data(),
                                      int32_t(signed_cert.size()), signed_cert.data()),
                  0);
        EXPECT_EQ(QVCertVerifyWithCaCert(ca.length, ca.data, int32_t(signed_cert.size()),
                                         signed_cert.data()),
                  0);
        EXPECT_EQ(read_text(QVCertGetSubjectName, signed_cert), "host-20.example");
        bytes tampered = signed_cert;
        tampered[tampered.size() - 5] ^= 0x01;  // inside the signature
        EXPECT_EQ(QVCertVerifyWithCaCert(ca.length, ca.data, int32_t(tampered.size()),
                                         tampered.data()),
                  kQVCertVerifyFailed);

        // A request is signed by the key it carries, so this one is signed again with the host's
        // private key, not the CA's.
        const bytes signed_request = peer_der("resign " + testhex::hex(host_key().pkcs8) +
                                              " req " + request.hex() + " " + algid);
        ASSERT_FALSE(signed_request.empty());
        auto r = peer_fields("req " + testhex::hex(signed_request));
        EXPECT_EQ(r["signature_ok"], "1");
        EXPECT_EQ(QVCertReqVerify(int32_t(signed_request.size()), signed_request.data()), 0);
        Der issued;
        ASSERT_EQ(issue_from(ca_key(), "Agent Both CA", signed_request, issued), 0);
        EXPECT_EQ(QVCertVerifyWithCaCert(ca.length, ca.data, issued.length, issued.data), 0);
        EXPECT_EQ(read_text(QVCertGetSubjectName, issued.copy()), "host-21.example");
        // For a request a bad signature is reported as kQVCertBadRequest, where a certificate
        // gives kQVCertVerifyFailed.
        tampered = signed_request;
        tampered[tampered.size() - 5] ^= 0x01;
        EXPECT_EQ(QVCertReqVerify(int32_t(tampered.size()), tampered.data()), kQVCertBadRequest);
    }
}

TEST(CertRoad, RequestRefusals) {
    Der request;
    ASSERT_EQ(make_request(host_key(), "host-19.example", request), 0);
    bytes tampered = request.copy();
    const std::string name = "host-19";
    // Looks for the name's bytes in the DER; the bound keeps the window of 7 bytes inside the
    // buffer. Changing h to H keeps the length and stays printable, so the request still parses
    // and nothing but the signature can give the change away.
    for (size_t i = 0; i + name.size() <= tampered.size(); ++i) {
        if (std::string(tampered.begin() + std::ptrdiff_t(i), tampered.begin() + std::ptrdiff_t(i + name.size())) == name) {
            tampered[i] = 'H';  // one byte of the subject
            break;
        }
    }
    EXPECT_EQ(QVCertReqVerify(int32_t(tampered.size()), tampered.data()), kQVCertBadRequest);
    Der cert;
    EXPECT_EQ(issue_from(ca_key(), "Agent Road CA", tampered, cert), kQVCertBadRequest);
    EXPECT_EQ(cert.data, nullptr);
    // A length of 0 is refused as a length, while a request one byte short is a request that does
    // not parse.
    EXPECT_EQ(QVCertReqVerify(0, request.data), kQVCertBadLength);
    EXPECT_EQ(QVCertReqVerify(request.length - 1, request.data), kQVCertBadRequest);
    EXPECT_EQ(issue_from(ca_key(), std::string(256, 'a').c_str(), request.copy(), cert),
              kQVCertBadIssuer);
    // The issuer and the key are good here and the request is an empty SEQUENCE, so the code
    // points at the request.
    EXPECT_EQ(issue_from(host_key(), "Agent Road CA", bytes{0x30, 0x00}, cert), kQVCertBadRequest);
}

// The argument checks of making certificates and requests, in the order they are made.
TEST(CertRoad, MakeArgumentChecks) {
    const PeerKey& k = host_key();
    // The table below keeps pointers into these two strings, so they have to outlive it.
    const std::string s255(255, 'b'), s256(256, 'b');
    // Each row spoils one argument and leaves the others valid, so the code returned identifies
    // the check that fired. The two rows with a bad issuer expect 0 from the request, which has no
    // issuer and must still be made.
    const struct {
        const char* what;
        int32_t key_length;
        const char* issuer;
        int32_t public_length;
        const char* subject;
        int32_t count;
        int cert_code;  // QVCertMake
        int req_code;   // QVCertReqCreate (no issuer)
    } cases[] = {
        {"no key", 0, "Issuer CA", int32_t(k.spki.size()), "host", 0, kQVCertBadLength, kQVCertBadLength},
        {"no public key", int32_t(k.pkcs8.size()), "Issuer CA", 0, "host", 0, kQVCertBadLength,
         kQVCertBadLength},
        {"subject of 3", int32_t(k.pkcs8.size()), "Issuer CA", int32_t(k.spki.size()), "abc", 0,
         kQVCertBadSubject, kQVCertBadSubject},
        {"subject of 256", int32_t(k.pkcs8.size()), "Issuer CA", int32_t(k.spki.size()), s256.c_str(),
         0, kQVCertBadSubject, kQVCertBadSubject},
        {"no subject", int32_t(k.pkcs8.size()), "Issuer CA", int32_t(k.spki.size()), nullptr, 0,
         kQVCertBadSubject, kQVCertBadSubject},
        {"issuer of 256", int32_t(k.pkcs8.size()), s256.c_str(), int32_t(k.spki.size()), "host", 0,
         kQVCertBadIssuer, 0},
        {"negative count", int32_t(k.pkcs8.size()), "Issuer CA", int32_t(k.spki.size()), "host", -1,
         kQVCertBadLength, kQVCertBadLength},
        // 255 characters pass the length check; a commonName holds at most 64.
        {"subject of 255", int32_t(k.pkcs8.size()), "Issuer CA", int32_t(k.spki.size()), s255.c_str(),
         0, kQVCertNameNotSet, kQVCertReqFieldsNotSet},
        {"not printable", int32_t(k.pkcs8.size()), "Issuer CA", int32_t(k.spki.size()), "me@host", 0,
         kQVCertNameNotSet, kQVCertReqFieldsNotSet},
        {"issuer not printable", int32_t(k.pkcs8.size()), "ca@x", int32_t(k.spki.size()), "host", 0,
         kQVCertBadIssuer, 0},
        {"signing key is public", int32_t(k.spki.size()), "Issuer CA", int32_t(k.spki.size()), "host",
         0, kQVCertBadSigningKey, kQVCertBadSigningKey},
    };
    for (const auto& c : cases) {
        // This row passes the length of the public key, so the pointer has to switch to the public
        // key with it.
        const bool key_is_public = std::string(c.what) == "signing key is public";
        const uint8_t* key = key_is_public ? k.spki.data() : k.pkcs8.data();
        Der cert, request;
        EXPECT_EQ(QVCertMake(c.key_length, key, c.issuer, c.public_length, k.spki.data(), c.subject,
                             c.count, nullptr, &cert.length, &cert.data),
                  c.cert_code)
            << c.what;
        // Output and code must agree in both directions: a block is handed out exactly when the
        // code is 0.
        EXPECT_EQ(cert.data == nullptr, c.cert_code != 0) << c.what;
        EXPECT_EQ(QVCertReqCreate(c.key_length, key, c.public_length, k.spki.data(), c.subject,
                                  c.count, nullptr, &request.length, &request.data),
                  c.req_code)
            << c.what;
        EXPECT_EQ(request.data == nullptr, c.req_code != 0) << c.what;
    }
}

// Field reads: the capacity is checked against the length needed, which always comes back.
TEST(CertRoad, FieldReadCapacities) {
    Der cert;
    ASSERT_EQ(make_cert(ca_key(), "Agent Field CA", host_key(), "host-20.example", cert), 0);
    uint8_t buffer[1024];
    // The needed length counts the terminating zero for text: 16 + 1 for the serial, and sizeof
    // for the names, 16 and 15. The public key is DER and has no terminator.
    const struct {
        const char* what;
        int (*reader)(int32_t, const uint8_t*, int32_t*, uint8_t*);
        int32_t needed;
    } cases[] = {
        {"serial", QVCertGetSerial, 17},
        {"subject", QVCertGetSubjectName, int32_t(sizeof "host-20.example")},
        {"issuer", QVCertGetIssuerName, int32_t(sizeof "Agent Field CA")},
        {"public key", QVCertGetPublicKey, int32_t(host_key().spki.size())},
    };
    for (const auto& c : cases) {
        // Tries no room at all and one byte too few, the nearest capacity that must still fail.
        for (int32_t capacity : {0, c.needed - 1}) {
            int32_t length = capacity;
            EXPECT_EQ(c.reader(cert.length, cert.data, &length, buffer), kQVCertBufferTooSmall) << c.what;
            EXPECT_EQ(length, c.needed) << c.what;
        }
        int32_t length = c.needed;
        EXPECT_EQ(c.reader(cert.length, cert.data, &length, buffer), 0) << c.what;
        EXPECT_EQ(length, c.needed) << c.what;
        // Each call may overwrite length, so it is set again before the next one.
        length = 100;
        EXPECT_EQ(c.reader(-1, cert.data, &length, buffer), kQVCertBadLength) << c.what;
        length = -1;
        EXPECT_EQ(c.reader(cert.length, cert.data, &length, buffer), kQVCertBadLength) << c.what;
        length = 100;
        // With its last byte missing, the outer SEQUENCE claims more than the input holds. An
        // empty certificate gives this same code here, unlike QVCertReqVerify, which calls a
        // length of 0 a bad length.
        EXPECT_EQ(c.reader(cert.length - 1, cert.data, &length, buffer), kQVCertBadFields) << c.what;
        EXPECT_EQ(c.reader(0, cert.data, &length, buffer), kQVCertBadFields) << c.what;
    }
}

int verify_by_ca(const Der& cert) {
    return QVCertVerifyWithKey(int32_t(ca_key().spki.size()), ca_key().spki.data(), cert.length,
                               cert.data);
}

// Each allocation failing in turn: a run that lost memory ends with a code and hands out nothing
// (and leaks nothing), or, where the crypto core found another way, with DER whose signature
// verifies; never with a wrong result. The walk ends with a run that got all it asked for.
TEST(CertRoad, FailingAllocations) {
    // The request is made before any allocation is set to fail, so the "issue" road starts from
    // good input on each pass.
    Der request;
    ASSERT_EQ(make_request(host_key(), "host-21.example", request), 0);
    const bytes request_der = request.copy();
    // Each road pairs a call that makes DER with a check that verifies the DER's signature; the
    // loop below treats them alike.
    const struct {
        const char* what;
        std::function<int(Der&)> run;
        std::function<int(const Der&)> check;
    } roads[] = {
        {"request", [](Der& out) { return make_request(host_key(), "host-21.example", out); },
         [](const Der& out) { return QVCertReqVerify(out.length, out.data); }},
        {"make", [](Der& out) { return make_cert(ca_key(), "Alloc CA", host_key(), "host-21", out); },
         verify_by_ca},
        {"issue", [&](Der& out) { return issue_from(ca_key(), "Alloc CA", request_der, out); },
         verify_by_ca},
    };
    for (const auto& road : roads) {
        // Makes the n-th allocation fail, one further on each pass. If a whole run needs 40
        // allocations, passes 1 to 40 each lose one, and pass 41 counts 40, fewer than n, so
        // nothing failed and the run must succeed.
        for (uint32_t n = 1;; ++n) {
            Der out;
            cc_mem_fail_nth(n);
            const int result = road.run(out);
            // The count is read before the next call to cc_mem_fail_nth, which starts it again.
            // That call also ends the failing, so the check below runs with memory intact.
            const uint32_t made = cc_mem_allocations_since_armed();
            cc_mem_fail_nth(0);
            if (made < n) {
                EXPECT_EQ(result, 0) << road.what;
                EXPECT_NE(out.data, nullptr) << road.what;
                break;
            }
            if (result == 0) {
                EXPECT_EQ(road.check(out), 0) << road.what << " " << n;
            } else {
                EXPECT_EQ(out.data, nullptr) << road.what << " " << n;
            }
            // Stops a walk that would otherwise not end, should the number of allocations keep
            // growing with n.
            ASSERT_LT(n, 5000u) << road.what;
        }
    }
    // Verification hands out no DER to check afterwards, so it gets a walk of its own.
    for (uint32_t n = 1;; ++n) {
        cc_mem_fail_nth(n);
        const int result = QVCertReqVerify(int32_t(request_der.size()), request_der.data());
        const uint32_t made = cc_mem_allocations_since_armed();
        cc_mem_fail_nth(0);
        if (made < n) {
            EXPECT_EQ(result, 0);
            break;
        }
        // Success is not accepted once an allocation was lost, which is stricter than for the
        // roads above. The loss may surface as kQVCertBadRequest as well as kQVCertNoMemory.
        EXPECT_TRUE(result == kQVCertNoMemory || result == kQVCertBadRequest) << n << ": " << result;
        ASSERT_LT(n, 5000u);
    }
}

}  // namespace
