// Every fixture read by asn1crypto (x509_peer.py, Debian's /usr/bin/python3) and by the toolkit: the
// same version, serial text, validity texts, subject text, subject and issuer hashes (MD5 of the
// name's DER from Python's hashlib), extension count, key size and length of the re-encoding.
#include <cinttypes>
#include <cstdio>
#include <map>
#include <string>

#include "tests/tlsfoundation/x509/x509_test_support.h"

namespace {

using namespace x509_test;

class X509Peer : public ToolkitTest {};

std::string hash_text(const X509_NAME* name) {
    char text[16];
    std::snprintf(text, sizeof text, "%08" PRIx32, X509_NAME_md5_hash(name));
    return text;
}

TEST_F(X509Peer, FieldsAgreeWithAsn1crypto) {
    std::string command = "/usr/bin/python3 " + source_path("tests/tlsfoundation/x509/x509_peer.py");
    for (const std::string& name : certificate_fixtures()) command += " " + fixture_path(name);
    std::string output;
    ASSERT_EQ(run_command(command, output), 0) << output;

    std::map<std::string, std::string> seen;
    for (const std::string& line : split(output, '\n')) {
        if (line.empty()) continue;
        const auto fields = split(line, '|');
        ASSERT_EQ(fields.size(), 11u) << line;
        seen[fields[0]] = line;
    }
    ASSERT_EQ(seen.size(), certificate_fixtures().size());
    for (const std::string& name : certificate_fixtures()) {
        SCOPED_TRACE(name);
        CertPtr x = load_cert(name);
        ASSERT_TRUE(x);
        char serial[128];
        const std::string ours = name + "|" + std::to_string(X509_version_number(x.get())) + "|" +
                                 X509_get_serial_text(x.get(), serial, sizeof serial) + "|" +
                                 X509_get_not_before_text(x.get()) + "|" + X509_get_not_after_text(x.get()) + "|" +
                                 oneline(X509_get_subject(x.get())) + "|" + hash_text(X509_get_subject(x.get())) +
                                 "|" + hash_text(X509_get_issuer(x.get())) + "|" +
                                 std::to_string(X509_get_extension_count(x.get())) + "|" +
                                 std::to_string(X509_get_key_bits(x.get())) + "|" +
                                 std::to_string(encode_cert(x.get()).size());
        EXPECT_EQ(ours, seen[name]);
    }
}

}  // namespace
