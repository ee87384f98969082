// The canonical text of extension values that ext_peer.py prints from asn1crypto's parse, made here
// from the toolkit's value records, and the helpers the extension tests share.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

#include "cryptocore/core/cc_mem.h"
#include "sigilo/toolkit/extvalues.h"
#include "tests/tokencode/run_python.h"

namespace exttest {

using bytes = std::vector<uint8_t>;

// Takes two digits at a time, so "551d11" gives 55, 1d, 11. An odd last digit is dropped, and a
// pair that does not start with a hex digit makes stoul throw.
inline bytes from_hex(const std::string& text) {
    bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Lower case without separators, because the results are compared as plain text: 0x5f gives "5f",
// and describe matches OIDs written the same way.
inline std::string hex(const bytes& b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Stores the characters without a terminating zero and leaves the other members at their defaults.
inline GeneralNameValue text_name(uint32_t kind, const std::string& text) {
    GeneralNameValue g;
    g.kind = kind;
    g.bytes.assign(text.begin(), text.end());
    return g;
}

// The kind comes first, so equal bytes under different kinds give different text: kind 2 holding
// "ab" gives "k2:6162".
inline std::string general_name(const GeneralNameValue& g) {
    std::string out = "k" + std::to_string(g.kind) + ":";
    switch (g.kind) {
    case 0: return out + hex(g.bytes) + "/" + hex(g.other_value);
    // The record holds a parsed address, so it is encoded again and compared by its DER contents.
    case 3: {
        extder::Bytes contents;
        orAddressEncodeContents(contents, g.or_address);
        return out + hex(contents);
    }
    case 4: return out + hex(g.name_der);
    // The slash is written even without an assigner, which keeps the two parts apart: a party name
    // with tag 0x0c and text "ab" gives "k5:/0c.6162", and an assigner "x" with the same tag gives
    // "k5:0c.78/0c.6162".
    case 5: {
        std::string assigner;
        if (g.name_assigner) {
            char tag[4];
            snprintf(tag, sizeof tag, "%02x", g.name_assigner->tag);
            assigner = std::string(tag) + "." + hex(g.name_assigner->text);
        }
        char tag[4];
        snprintf(tag, sizeof tag, "%02x", g.party_name.tag);
        return out + assigner + "/" + tag + "." + hex(g.party_name.text);
    }
    default: return out + hex(g.bytes);
    }
}

// An empty list gives "", which callers keep distinct from the "-" they print for an absent one.
// Testing out.empty() for the comma works because every name's text starts with "k".
inline std::string names(const std::vector<GeneralNameValue>& list) {
    std::string out;
    for (const auto& g : list) out += (out.empty() ? "" : ",") + general_name(g);
    return out;
}

// The count of unused bits goes first, so one unused bit with data 0x06 gives "1.06".
inline std::string bits(const ReasonFlagsValue& r) { return std::to_string(r.unused_bits) + "." + hex(r.data); }

// Any kind other than 0 is printed as the single DER name, not as a list.
inline std::string dp_name(const DistributionPointNameValue& dp) {
    return dp.kind == 0 ? "k0=" + names(dp.full_name) : "k1=" + hex(dp.name_der);
}

// A list object that releases itself.
struct value_list {
    ListObj* list = nullptr;
    value_list() { EXPECT_EQ(listObjNew(&list), 0); }
    ~value_list() { listObjRelease(&list); }
    // A copy would hold the same pointer, and both destructors would release it.
    value_list(const value_list&) = delete;
    value_list& operator=(const value_list&) = delete;
    // The status is ignored; n starts at 0, so a call that writes nothing reads as an empty list.
    uint32_t count() const {
        uint32_t n = 0;
        listObjCount(list, &n);
        return n;
    }
    template <class T>
    T* at(uint32_t i) const {
        // The cast is unchecked, so T must be the record type that the list really holds. The
        // pointer is null if listObjGet writes nothing.
        void* value = nullptr;
        listObjGet(list, i, &value);
        return static_cast<T*>(value);
    }
};

// The separator depends on the index and not on the text so far, so an element with empty text
// keeps its place: "" and "05" give "|05". T must match the stored record, and a null element
// would be dereferenced.
template <class T, class F>
std::string join(const ListObj* list, F f, const char* separator = "|") {
    std::string out;
    uint32_t count = 0;
    listObjCount(list, &count);
    for (uint32_t i = 0; i < count; ++i) {
        void* value = nullptr;
        listObjGet(list, i, &value);
        out += (i ? separator : "") + f(*static_cast<const T*>(value));
    }
    return out;
}

// A time with year, month and day all zero counts as absent. Otherwise the fraction is padded to
// six digits, as in "20240102030405.000006".
inline std::string time_text(const Asn1Calendar& c) {
    if (!c.year && !c.month && !c.day) return "-";
    char text[40];
    snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u.%06u", c.year, c.month, c.day, c.hour, c.minute,
             c.second, c.fraction);
    return text;
}

// The canonical text of a value list of the extension with the given OID contents.
inline std::string describe(const std::string& oid, const ListObj* list) {
    if (oid == "551d11" || oid == "551d12" || oid == "551d1d") {
        return join<GeneralNameValue>(list, general_name);
    }
    if (oid == "551d13") {
        return join<BasicConstraintsValue>(list, [](const auto& v) {
            return "ca=" + std::to_string(v.cA) + ";path=" + std::to_string(v.pathLenConstraint);
        });
    }
    if (oid == "551d0f" || oid == "551d36" || oid == "551d14" || oid == "551d1b" || oid == "551d15") {
        return join<ExtNumberValue>(list, [](const auto& v) { return std::to_string(v.number); });
    }
    if (oid == "551d25" || oid == "551d0e" || oid == "551d17" || oid == "2b0601050507300102") {
        return join<ExtBytesValue>(list, [](const auto& v) { return hex(v.bytes); });
    }
    if (oid == "551d23") {
        // "-" marks an absent member, while a present but empty one prints nothing, so "kid=-" and
        // "kid=" differ.
        return join<AuthorityKeyIdValue>(list, [](const auto& v) {
            return "kid=" + (v.keyIdentifier ? hex(*v.keyIdentifier) : "-") +
                   ";iss=" + (v.authorityCertIssuer ? names(*v.authorityCertIssuer) : "-") +
                   ";sn=" + (v.authorityCertSerialNumber ? hex(*v.authorityCertSerialNumber) : "-");
        });
    }
    if (oid == "551d20") {
        return join<PolicyInformationValue>(list, [](const auto& v) {
            std::string q;
            // An absent qualifier and an empty one both leave nothing after "=". A policy without
            // qualifiers still gets its braces, as in "2a03{}".
            for (const auto& x : v.qualifiers) {
                q += (q.empty() ? "" : ";") + hex(x.policyQualifierId) + "=" + (x.qualifier ? hex(*x.qualifier) : "");
            }
            return hex(v.policyIdentifier) + "{" + q + "}";
        });
    }
    if (oid == "551d1f") {
        return join<DistributionPointValue>(list, [](const auto& v) {
            return "dp=" + (v.distributionPoint ? dp_name(*v.distributionPoint) : "-") +
                   ";r=" + (v.reasons ? bits(*v.reasons) : "-") +
                   ";iss=" + (v.cRLIssuer ? names(*v.cRLIssuer) : "-");
        });
    }
    if (oid == "2b06010505070101") {
        return join<AccessDescriptionValue>(list, [](const auto& v) {
            return hex(v.accessMethod) + "=" + general_name(v.accessLocation);
        });
    }
    if (oid == "551d1e") {
        return join<NameConstraintsValue>(list, [](const auto& v) {
            // The return type is spelled out because one return gives a literal and the other a
            // string, which a lambda cannot deduce.
            auto subtrees = [](const std::vector<GeneralSubtreeValue>& s) -> std::string {
                if (s.empty()) return "-";
                std::string out;
                for (const auto& t : s) {
                    out += (out.empty() ? "" : ",") + general_name(t.base) + "/" + std::to_string(t.minimum) + "/" +
                           std::to_string(t.maximum);
                }
                return out;
            };
            return "p=" + subtrees(v.permittedSubtrees) + ";e=" + subtrees(v.excludedSubtrees);
        });
    }
    if (oid == "551d21") {
        return join<PolicyMappingValue>(list, [](const auto& v) {
            return hex(v.issuerDomainPolicy) + ">" + hex(v.subjectDomainPolicy);
        });
    }
    if (oid == "551d22") {
        return join<PolicyConstraintsOldValue>(list, [](const auto& v) {
            std::string oids;
            for (const auto& o : v.policies) oids += (oids.empty() ? "" : ",") + hex(o);
            return (oids.empty() ? "-" : oids) + ";" + std::to_string(v.requireExplicitPolicy) + ";" +
                   std::to_string(v.inhibitPolicyMapping);
        });
    }
    if (oid == "551d24") {
        return join<PolicyConstraintsValue>(list, [](const auto& v) {
            return std::to_string(v.requireExplicitPolicy) + "," + std::to_string(v.inhibitPolicyMapping);
        });
    }
    if (oid == "551d09") {
        return join<AttributesObj>(list, [](const AttributesObj& v) {
            cc_bytes contents{};
            // The const is cast away only to fit the call's parameter. Zeroed contents give an
            // empty range and so empty text.
            attrsGetContents(const_cast<AttributesObj*>(&v), &contents);
            return hex(bytes(contents.data, contents.data + contents.length));
        });
    }
    if (oid == "551d10") {
        return join<PrivateKeyUsagePeriodValue>(list, [](const auto& v) {
            return "nb=" + time_text(v.notBefore) + ";na=" + time_text(v.notAfter);
        });
    }
    if (oid == "551d18" || oid == "2b0601050507300106") {
        return join<ExtTimeValue>(list, [](const auto& v) { return time_text(v.time); });
    }
    if (oid == "551d1c") {
        return join<IssuingDistributionPointValue>(list, [](const auto& v) {
            return "dp=" + (v.distributionPoint ? dp_name(*v.distributionPoint) : "-") +
                   ";u=" + std::to_string(v.onlyContainsUserCerts) + ";c=" + std::to_string(v.onlyContainsCACerts) +
                   ";r=" + (v.onlySomeReasons ? bits(*v.onlySomeReasons) : "-") + ";i=" + std::to_string(v.indirectCRL);
        });
    }
    if (oid == "2b0601050507300103") {
        return join<CrlReferencesValue>(list, [](const auto& v) {
            // Only kinds 3 and 2 are told apart; any other value is printed as a URL.
            if (v.kind == 3) return "k3=" + time_text(v.time);
            return v.kind == 2 ? "k2=" + hex(v.number) : "k1=" + hex(v.url);
        });
    }
    if (oid == "2b0601050507300104") {
        return join<AcceptableResponsesValue>(list, [](const auto& v) {
            std::string out;
            for (const auto& o : v.responseTypes) out += (out.empty() ? "" : ",") + hex(o);
            return out;
        });
    }
    // No record is printed for this extension: an empty list is the expected result, and "?" makes
    // an unexpected element show up in the comparison.
    if (oid == "2b0601050507300105") {
        uint32_t count = 0;
        listObjCount(list, &count);
        return count == 0 ? "none" : "?";
    }
    const bytes oid_bytes = from_hex(oid);
    // A registered type without a branch above gives "?", so a forgotten branch shows as a
    // mismatch. Only unregistered OIDs reach the plain bytes, in line with the fallback in
    // handlers_of.
    if (extTypeLookup(nullptr, oid_bytes.data(), uint32_t(oid_bytes.size()), nullptr, nullptr)) return "?";
    return join<ExtBytesValue>(list, [](const auto& v) { return hex(v.bytes); });  // catch-all
}

// Decodes an extension value with the handlers registered for the OID (the catch-all for others).
inline const ExtValueHandlers* handlers_of(const bytes& oid) {
    const ExtTypeRecord* type = extTypeLookup(nullptr, oid.data(), uint32_t(oid.size()), nullptr, nullptr);
    uint32_t rows = 0;
    // Row 0 of the built-in registry serves as the catch-all, so this relies on that row keeping
    // its place. The row count is fetched only because the call takes it.
    return type ? type->handlers : extBuiltinRegistry(&rows)[0].handlers;
}

// Encodes a value list; "" and the status on failure.
inline std::string encode_hex(const ExtValueHandlers* h, const value_list& list, int* status = nullptr) {
    uint8_t* der = nullptr;
    uint32_t length = 0;
    const int s = h->encode(list.list, &der, &length);
    if (status) *status = s;
    // The text is copied out before the buffer is freed. An empty encoding also gives "", so only
    // the status tells it from a failure.
    std::string out = s ? "" : hex(bytes(der, der + length));
    cc_mem_free(der);
    return out;
}

inline std::string peer_script() {
    // Without the variable the path is relative, so the tests must then run from the project's
    // root.
    const char* root = std::getenv("PROJECT_SOURCE_DIR");
    return std::string(root ? root : ".") + "/tests/sigilo/toolkit/ext_peer.py";
}

inline std::string work_dir() {
    const char* tmp = std::getenv("TMPDIR");
    // The process id keeps test programs that run at the same time apart. Calls within one process
    // share the directory, which mkdir -p accepts when it already exists.
    std::string dir = std::string(tmp ? tmp : "/tmp") + "/ext_peer_" + std::to_string(getpid());
    std::string command = "mkdir -p '" + dir + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
    return dir;
}

// Has asn1crypto parse extension values given as (OID contents hex, value hex) pairs.
inline std::vector<std::string> peer_parse(const std::vector<std::pair<std::string, std::string>>& values) {
    const std::string input = work_dir() + "/parse.txt";
    {
        // The inner scope closes the file, so everything is flushed before the script opens it.
        std::ofstream f(input);
        for (const auto& [oid, der] : values) f << oid << " " << der << "\n";
    }
    std::istringstream lines(tokencode_test::run_python(peer_script(), "parse", input));
    std::vector<std::string> out;
    // Blank lines are kept as empty strings, so results stay aligned with the input pairs as long
    // as the script prints one line for each.
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
}

}  // namespace exttest
