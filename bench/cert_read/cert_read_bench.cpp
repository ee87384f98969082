// Reading hostile certificates: QVCertGetSubjectName (the certificate loaded with certObjSetBER, its
// names and extensions decoded) and the one-time check of a loaded encoding against its DER form
// (certObjGetDER), on certificates built here whose subject or extensions grow with the argument.
// The signature is not checked by either, so it is a fixed string of bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "hostenroll/certutil/cert_util.h"
#include "sigilo/toolkit/certobj.h"
#include "sigilo/toolkit/extder.h"

namespace {

using extder::append;
using extder::Bytes;
using extder::tlv;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) append(out, p);
    return out;
}

Bytes hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes oid(const Bytes& contents) { return tlv(0x06, contents); }

// An OID below 1.3.6.1.4.1 of eight bytes, a distinct one for each value below 2^20.
Bytes privateOid(uint32_t v) {
    return oid({0x2b, 0x06, 0x01, 0x04, 0x01, uint8_t(0x81 + (v >> 14)), uint8_t(0x80 | ((v >> 7) & 0x7f)),
                uint8_t(v & 0x7f)});
}

// commonName (or the given type) with a PrintableString of eight characters telling the number.
Bytes ava(uint32_t number, const Bytes& type = oid({0x55, 0x04, 0x03})) {
    std::string text = "00000000";
    for (int i = 7; i >= 0; --i, number /= 10) text[size_t(i)] = char('0' + number % 10);
    return tlv(0x30, cat({type, tlv(0x13, Bytes(text.begin(), text.end()))}));
}

const Bytes kSha1Rsa = hex("300d06092a864886f70d0101050500");
const Bytes kSpki = hex(
    "30819f300d06092a864886f70d010101050003818d0030818902818100cb8ad93d8d968d76d0730f78cb33c82f7a52"
    "fdd8a74e205949074ae53b7dfd1cefe767c42ebe0f9265fe60af22d5cb7a90e4721f5b589114468026a3c528a2236596"
    "cfc4b2ceac2b98515e9f8c6a880efe5f0d841d202177420bf098d133fa63111d03443fd8404a4f3d63817c88de4e4c6e"
    "66197481115c73ef4f6e1f1183550203010001");

Bytes certificate(const Bytes& subject, const Bytes& extensions) {
    const Bytes issuer = tlv(0x30, tlv(0x31, ava(1)));
    const Bytes validity = tlv(0x30, cat({tlv(0x17, hex("3230303130313030303030305a")),
                                          tlv(0x17, hex("3330303130313030303030305a"))}));
    Bytes tbs = cat({tlv(0xa0, hex("020102")), hex("020107"), kSha1Rsa, issuer, validity, subject, kSpki});
    if (!extensions.empty()) append(tbs, tlv(0xa3, tlv(0x30, extensions)));
    Bytes signature(129, 0x5a);
    signature[0] = 0;  // no unused bits
    return tlv(0x30, cat({tlv(0x30, tbs), kSha1Rsa, tlv(0x03, signature)}));
}

// The hostile inputs, each of n items.
enum Input : int64_t {
    kExtensions,       // n non-critical extensions of distinct unknown OIDs
    kRdns,             // a subject of n RDNs of one AVA each
    kOneRdn,           // a subject of one RDN of n AVAs, in DER order
    kReversedRdn,      // the same in reverse order: read as it stands, sorted by the encoding check
    kRepeatedRdns,     // a subject of the same RDN n times
    kUnknownTypes,     // a subject of n RDNs whose attribute types are outside the table, all distinct
    kPolicies,         // certificatePolicies of n policies
    kReversedDpRdn,    // cRLDistributionPoints whose name relative to the issuer is an RDN of n AVAs
                       // in reverse DER order (normalised when read)
};

Bytes hostile(Input input, uint32_t n) {
    const Bytes subject1 = tlv(0x30, tlv(0x31, ava(2)));
    Bytes items;
    switch (input) {
    case kExtensions:
        for (uint32_t i = 0; i < n; ++i) append(items, tlv(0x30, cat({privateOid(i), tlv(0x04, hex("0401aa"))})));
        return certificate(subject1, items);
    case kRdns:
        for (uint32_t i = 0; i < n; ++i) append(items, tlv(0x31, ava(i)));
        return certificate(tlv(0x30, items), {});
    case kOneRdn:
        for (uint32_t i = 0; i < n; ++i) append(items, ava(i));  // the numbers' order is DER order
        return certificate(tlv(0x30, tlv(0x31, items)), {});
    case kReversedRdn:
        for (uint32_t i = n; i-- > 0;) append(items, ava(i));
        return certificate(tlv(0x30, tlv(0x31, items)), {});
    case kRepeatedRdns:
        for (uint32_t i = 0; i < n; ++i) append(items, tlv(0x31, ava(7)));
        return certificate(tlv(0x30, items), {});
    case kUnknownTypes:
        for (uint32_t i = 0; i < n; ++i) append(items, tlv(0x31, ava(i, privateOid(i))));
        return certificate(tlv(0x30, items), {});
    case kPolicies:
        for (uint32_t i = 0; i < n; ++i) append(items, tlv(0x30, privateOid(i)));
        return certificate(subject1, tlv(0x30, cat({oid({0x55, 0x1d, 0x20}), tlv(0x04, tlv(0x30, items))})));
    case kReversedDpRdn: {
        for (uint32_t i = n; i-- > 0;) append(items, ava(i));
        const Bytes point = tlv(0x30, tlv(0xa0, tlv(0xa1, items)));  // DistributionPoint { [0] { [1] RDN } }
        return certificate(subject1, tlv(0x30, cat({oid({0x55, 0x1d, 0x1f}), tlv(0x04, tlv(0x30, point))})));
    }
    }
    return {};
}

const char* const kInputNames[] = {"extensions",    "rdns",     "one_rdn",        "reversed_rdn",
                                   "repeated_rdns", "unknown_types", "policies", "reversed_dp_rdn"};

void BM_SubjectName(benchmark::State& state) {
    const Bytes cert = hostile(Input(state.range(0)), uint32_t(state.range(1)));
    uint8_t out[64];
    for (auto _ : state) {
        int32_t length = sizeof out;
        const int status = QVCertGetSubjectName(int32_t(cert.size()), cert.data(), &length, out);
        if (status != 0) state.SkipWithError("QVCertGetSubjectName failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(kInputNames[state.range(0)]);
    state.counters["MiB"] = double(cert.size()) / (1 << 20);
}

// The one-time check that certObjGetDER makes of a loaded certificate: its encoding normalised to
// DER (the extension values inside their OCTET STRINGs as they stand), decoded and compared. The
// reversed RDN is not DER, so the check refuses it after the work.
void BM_EncodingCheck(benchmark::State& state) {
    const Bytes cert = hostile(Input(state.range(0)), uint32_t(state.range(1)));
    for (auto _ : state) {
        CertObj* c = nullptr;
        const uint8_t* der = nullptr;
        uint32_t length = 0;
        int status = certObjCreate(&c, nullptr);
        if (!status) status = certObjSetBER(c, cert.data(), uint32_t(cert.size()));
        if (status) state.SkipWithError("certObjSetBER failed");
        status = certObjGetDER(c, &der, &length);
        if ((status != 0) != (state.range(0) == kReversedRdn)) state.SkipWithError("unexpected check result");
        certObjDestroy(&c);
    }
    state.SetLabel(kInputNames[state.range(0)]);
    state.counters["MiB"] = double(cert.size()) / (1 << 20);
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int64_t n : {4000, 16000, 64000}) b->Args({kExtensions, n});
    for (int64_t input : {kRdns, kOneRdn, kReversedRdn, kRepeatedRdns, kUnknownTypes}) {
        for (int64_t n : {15625, 62500, 250000, 1000000}) b->Args({input, n});
    }
    for (int64_t n : {4000, 16000, 64000}) b->Args({kPolicies, n});
    for (int64_t n : {4000, 16000, 64000}) b->Args({kReversedDpRdn, n});
    b->ArgNames({"input", "n"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SubjectName)->Apply(Sizes);
BENCHMARK(BM_EncodingCheck)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
