// GeneralName with every alternative, the ORAddress and ediPartyName inside it, distribution point
// names, the GeneralizedTime codec on calendar times and re-tagging: round trips, hand-made DER
// read by pyasn1 (pyasn1_modules.rfc5280) to the same fields, and the refusals with their codes.
#include <gtest/gtest.h>

#include <functional>

#include "sigilo/toolkit/extutil.h"
#include "tests/sigilo/toolkit/ext_describe.h"

namespace {

using namespace exttest;

std::string string_hex(uint8_t tag, const ExtBytes& text) {
    char t[4];
    snprintf(t, sizeof t, "%02x", tag);
    return std::string(t) + "." + hex(text);
}

// The fields of an ORAddress as gn_peer.py prints them.
std::string or_address_text(const ORAddressValue& v) {
    auto opt_text = [](const std::optional<ORText>& t) { return t ? string_hex(t->tag, t->text) : "-"; };
    auto opt_bytes = [](const std::optional<ExtBytes>& b) { return b ? hex(*b) : "-"; };
    std::string ou, dd, ea;
    for (const auto& u : v.organizational_unit_names) ou += (ou.empty() ? "" : ",") + hex(u);
    for (const auto& [type, value] : v.domain_defined_attributes) {
        dd += (dd.empty() ? "" : ",") + hex(type) + ":" + hex(value);
    }
    for (const auto& a : v.extension_attributes) {
        extder::Bytes inner = a.value;
        if (a.text_tag) inner = extder::tlv(a.text_tag, a.value);
        if (a.type == 23) inner = extder::tlv(extder::kInteger, a.value);
        ea += (ea.empty() ? "" : ",") + std::to_string(a.type) + ":" + hex(inner);
    }
    return "c=" + opt_text(v.country_name) + ";a=" + opt_text(v.administration_domain_name) +
           ";n=" + opt_bytes(v.network_address) + ";t=" + opt_bytes(v.terminal_identifier) +
           ";p=" + opt_text(v.private_domain_name) + ";o=" + opt_bytes(v.organization_name) +
           ";u=" + opt_bytes(v.numeric_user_identifier) + ";pn=" + opt_bytes(v.personal_name) +
           ";ou=" + (ou.empty() ? "-" : ou) + ";dd=" + (dd.empty() ? "-" : dd) + ";ea=" + (ea.empty() ? "-" : ea);
}

std::string peer_text(const GeneralNameValue& g) {
    return g.kind == 3 ? "k3:" + or_address_text(g.or_address) : general_name(g);
}

std::vector<std::string> pyasn1_read(const std::vector<std::string>& elements) {
    const char* root = std::getenv("PROJECT_SOURCE_DIR");
    const std::string script = std::string(root ? root : ".") + "/tests/sigilo/toolkit/gn_peer.py";
    const std::string input = work_dir() + "/names.txt";
    {
        std::ofstream f(input);
        for (const auto& e : elements) f << e << "\n";
    }
    std::istringstream lines(tokencode_test::run_python(script, "", input));
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
}

std::string encode(const GeneralNameValue& g, int* status = nullptr) {
    uint8_t* der = nullptr;
    uint32_t length = 0;
    const int s = altNameEncode(nullptr, &g, &der, &length);
    if (status) *status = s;
    std::string out = s ? "" : hex(bytes(der, der + length));
    cc_mem_free(der);
    return out;
}

int decode(const std::string& der_hex, GeneralNameValue& out) {
    const bytes der = from_hex(der_hex);
    return altNameDecode(nullptr, der.data(), uint32_t(der.size()), &out);
}

ExtBytes text(const std::string& s) { return ExtBytes(s.begin(), s.end()); }

// Hand-made DER: an ORAddress with every standard attribute, a domain-defined attribute and three
// extension attributes (in DER SET order); an ediPartyName with and without its name assigner.
const std::string kFullORAddress =
    "a37a304461041302475262051203313233800334353681047465726da20613047072697683034f726784023738"
    "a50d8005536d69746881044a6f686ea60a13034f553113034f5532300a3008130274311302763131263009800108"
    "a10412023330300b800101a10613044e616d65300c800105a107300514036f7535";
const std::string kEdiPartyName = "a516a00a130841737369676e6572a1080c0650c3a4727479";
const std::string kEdiPartyOnly = "a506a1041e020050";

TEST(GeneralNames, HandMadeDerReadAsPyasn1ReadsItAndWrittenBack) {
    const std::vector<std::string> elements = {kFullORAddress, kEdiPartyName, kEdiPartyOnly,
                                               "a309300761051203333030"};
    const auto peer = pyasn1_read(elements);
    ASSERT_EQ(peer.size(), elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        GeneralNameValue g;
        ASSERT_EQ(decode(elements[i], g), 0) << elements[i];
        EXPECT_EQ(peer_text(g), peer[i]);
        EXPECT_EQ(encode(g), elements[i]);
    }
    GeneralNameValue full;
    ASSERT_EQ(decode(kFullORAddress, full), 0);
    const ORAddressValue& a = full.or_address;
    EXPECT_EQ(a.organizational_unit_names.size(), 2u);
    ASSERT_EQ(a.extension_attributes.size(), 3u);
    EXPECT_EQ(a.extension_attributes[1].type, 1u);
    EXPECT_EQ(a.extension_attributes[1].value, text("Name"));
}

TEST(GeneralNames, EveryAlternativeRoundTripsAndPyasn1ReadsIt) {
    GeneralNameValue other;
    other.kind = 0;
    other.bytes = from_hex("2b060104018237140203");
    other.other_value = from_hex("0c0b7570406578616d706c65");
    GeneralNameValue x400;
    x400.kind = 3;
    x400.or_address.country_name = ORText{0x13, text("DE")};
    x400.or_address.organization_name = text("Org");
    x400.or_address.organizational_unit_names = {text("A"), text("B"), text("C"), text("D")};
    x400.or_address.extension_attributes = {{23, 0, from_hex("05")}, {9, 0x12, text("12345")}};
    GeneralNameValue directory;
    directory.kind = 4;
    directory.name_der = from_hex("3020310b3009060355040613024752311130" "0f060355040a0c084f7267c3a46e6973");
    GeneralNameValue edi;
    edi.kind = 5;
    edi.party_name = {0x14, text("party")};
    GeneralNameValue edi_assigned = edi;
    edi_assigned.name_assigner = DirectoryStringValue{0x1C, from_hex("00000041")};
    const std::vector<GeneralNameValue> names = {
        other, text_name(1, "ops@example.com"), text_name(2, "www.example.com"), x400, directory, edi,
        edi_assigned, text_name(6, "https://example.com/x"), text_name(7, std::string("\xfe\x80\0\0", 4)),
        text_name(8, "\x2b\x06\x01\x04\x01\x82\x37"),
    };
    std::vector<std::string> elements;
    for (const auto& g : names) {
        SCOPED_TRACE(g.kind);
        int status = -1;
        elements.push_back(encode(g, &status));
        ASSERT_EQ(status, 0);
        GeneralNameValue back;
        ASSERT_EQ(decode(elements.back(), back), 0);
        EXPECT_EQ(back, g);
    }
    const auto peer = pyasn1_read(elements);
    ASSERT_EQ(peer.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(peer[i], peer_text(names[i])) << elements[i];
}

TEST(GeneralNames, PublishedFormsAndStringChoices) {
    EXPECT_EQ(encode(text_name(2, "example.com")), "820b6578616d706c652e636f6d");
    GeneralNameValue x400;
    x400.kind = 3;
    x400.or_address.country_name = ORText{0x13, text("12 3")};
    x400.or_address.administration_domain_name = ORText{0x12, text("AB")};
    // Digits and spaces are written as NumericString, anything else as PrintableString.
    EXPECT_EQ(encode(x400), "a310300e6106120431322033620413024142");
    GeneralNameValue back;
    ASSERT_EQ(decode("a310300e6106130431322033620413024142", back), 0);
    EXPECT_EQ(back.or_address.country_name->tag, 0x13);  // the tag read is kept
}

// An encoding (hex) and the code that reading it gives.
struct der_case {
    const char* name;
    const char* der;
    int status;
};

TEST(GeneralNames, RefusedEncodingsAndValues) {
    const der_case rows[] = {
        {"tag 9", "890161", 1797},
        {"high tag number", "9f1f0161", 1797},
        {"empty contents", "8200", 1797},
        {"truncated", "820561", 1798},
        {"otherName value not [0]", "a00806032a0304a10100", 1797},
        {"otherName without OID", "a0050403a00100", 1793},
        {"directoryName not a Name", "a4023100", 1793},
        {"directoryName commonName as IA5String", "a40e300c310a30080603550403160161", 1805},
        {"directoryName country of three letters", "a410300e310c300a06035504061303555341", 1810},
        {"ediPartyName IA5 party", "a505a103160161", 1797},
        {"ediPartyName empty party", "a504a1020c00", 1797},
        {"five organizational units", "a3133011a60f130141130142130143130144130145", 1797},
        {"empty unit name", "a3093007a6051301411300", 1797},
        {"unit name not a PrintableString", "a30a3008a606130141140142", 1797},
        {"extension attribute type of two bytes", "a30f3000310b30098002000aa103130178", 1797},
        {"extension attribute type 24", "a30e3000310a3008800118a103130178", 1797},
        {"extension attribute value [2]", "a30e3000310a3008800101a203130178", 1797},
        {"empty country name", "a30630046102" "1300", 1797},
        {"extension attribute type 10 primitive", "a30d30003109300780010a81024142", 1797},
        {"extension attribute type 8 primitive", "a30d30003109300780010881023132", 1797},
        {"extension attribute type 4 primitive", "a30d30003109300780010481024142", 1797},
        {"extension attribute type 1 primitive and empty", "a30b3000310730058001018100", 1797},
        {"extension attribute type 23 primitive and empty", "a30b3000310730058001178100", 1797},
        {"country name (type 8) as an INTEGER", "a30e3000310a3008800108a103020105", 1797},
        {"postal code (type 9) as an IA5String", "a30e3000310a3008800109a103160131", 1797},
        {"postal code (type 9) as a UTF8String", "a30e3000310a3008800109a1030c0131", 1797},
    };
    for (const auto& r : rows) {
        GeneralNameValue g;
        EXPECT_EQ(decode(r.der, g), r.status) << r.name;
    }
    // Application class [2] is read as a dNSName and written in the context class.
    GeneralNameValue dns;
    ASSERT_EQ(decode("420161", dns), 0);
    EXPECT_EQ(dns.kind, 2u);
    EXPECT_EQ(encode(dns), "820161");

    GeneralNameValue copy;
    auto high = text_name(1, "ops\x80@example.com");
    EXPECT_EQ(generalNameCopy(&copy, &high), 1795);
    high.kind = 7;  // octets of an address may be anything
    EXPECT_EQ(generalNameCopy(&copy, &high), 0);
    auto nine = text_name(9, "x");
    EXPECT_EQ(generalNameCopy(&copy, &nine), 1795);
    int status = 0;
    encode(nine, &status);
    EXPECT_EQ(status, 1795);
}

// A directoryName gets the checks of a name object when it is read, written and copied in: the
// name object's own codes, and 1795 on copy-in.
TEST(GeneralNames, DirectoryNamesGetTheAttributeChecks) {
    const der_case rows[] = {
        {"commonName as IA5String", "300c310a30080603550403160161", 1805},
        {"country of three letters", "300e310c300a06035504061303555341", 1810},
        {"country not printable", "300d310b3009060355040613022a55", 1809},
        {"country of two letters", "300d310b3009060355040613025553", 0},
    };
    for (const auto& r : rows) {
        GeneralNameValue g;
        g.kind = 4;
        g.name_der = from_hex(r.der);
        int status = -1;
        const std::string element = encode(g, &status);
        EXPECT_EQ(status, r.status) << r.name;
        GeneralNameValue copy;
        EXPECT_EQ(generalNameCopy(&copy, &g), r.status ? 1795 : 0) << r.name;
        const std::string wrapped = "a4" + hex(bytes{uint8_t(g.name_der.size())}) + r.der;
        GeneralNameValue back;
        EXPECT_EQ(decode(wrapped, back), r.status) << r.name;
        if (r.status == 0) {
            EXPECT_EQ(element, wrapped);
            EXPECT_EQ(back, g);
        }
    }
}

// Types 1-3, 7 and 23 are read in both forms of their value, the primitive [1] and the explicit
// [1] around the value's own element, and written in the explicit form, which reads back the same.
TEST(GeneralNames, ExtensionAttributesInBothFormsAreWrittenExplicitly) {
    const struct {
        const char* primitive;
        const char* written;
    } rows[] = {
        {"a30d30003109300780010181024142", "a30f3000310b3009800101a10413024142"},  // common name
        {"a30d30003109300780010281024142", "a30f3000310b3009800102a10414024142"},  // teletex name
        {"a30c300031083006800117810105", "a30e3000310a3008800117a103020105"},      // terminal type
    };
    for (const auto& r : rows) {
        GeneralNameValue primitive, written;
        ASSERT_EQ(decode(r.primitive, primitive), 0) << r.primitive;
        EXPECT_EQ(encode(primitive), r.written);
        ASSERT_EQ(decode(r.written, written), 0) << r.written;
        EXPECT_EQ(written, primitive);
        EXPECT_EQ(encode(written), r.written);
    }
}

// The country name (type 8) and postal code (type 9) are a NumericString or a PrintableString, and
// are written back in the string type they were read in, digits in a PrintableString included. A
// value built without a string type, or with one that cannot carry its text (a NumericString holds
// only digits and spaces), takes NumericString when it is only digits and spaces, else
// PrintableString.
TEST(GeneralNames, CountryAndPostalCodeKeepTheirStringType) {
    for (const char* der : {"a30f3000310b3009800108a10413025553",           // 8, PrintableString "US"
                            "a30f3000310b3009800108a10413023132",           // 8, PrintableString "12"
                            "a30f3000310b3009800108a10412023132",           // 8, NumericString "12"
                            "a3123000310e300c800109a10712053132333435",     // 9, NumericString "12345"
                            "a3123000310e300c800109a10713053132333435"}) {  // 9, PrintableString "12345"
        GeneralNameValue g;
        ASSERT_EQ(decode(der, g), 0) << der;
        EXPECT_EQ(encode(g), der);
    }
    GeneralNameValue built;
    built.kind = 3;
    built.or_address.extension_attributes = {{9, 0, text("12 34")}, {8, 0, text("DE")}};
    EXPECT_EQ(encode(built), "a31d30003119300c800109a10712053132203334300980010" "8a10413024445");
    built.or_address.extension_attributes = {{8, extder::kNumericString, text("DE")},
                                             {9, extder::kNumericString, text("D-1")}};
    EXPECT_EQ(encode(built), "a31b300031173009800108a10413024445300a800109a1051303442d31");
    // A NumericString with anything but digits and spaces is no NumericString.
    GeneralNameValue read;
    EXPECT_EQ(decode("a30f3000310b3009800108a10412024445", read), 1797);  // 8, NumericString "DE"
    EXPECT_EQ(decode("a3103000310c300a800109a1051203312d32", read), 1797);  // 9, NumericString "1-2"
}

// A value whose encoding would not read back is refused when it is written (1795).
TEST(GeneralNames, ORAddressValuesThatWouldNotReadBackAreRefused) {
    const struct {
        const char* name;
        std::function<void(ORAddressValue&)> set;
    } rows[] = {
        {"PDS parameter not an element", [](ORAddressValue& v) { v.extension_attributes = {{10, 0, text("AB")}}; }},
        {"teletex personal name of two elements",
         [](ORAddressValue& v) { v.extension_attributes = {{4, 0, from_hex("31001300")}}; }},
        {"five teletex unit names",
         [](ORAddressValue& v) {
             v.extension_attributes = {{5, 0, from_hex("300f" "140141" "140142" "140143" "140144" "140145")}};
         }},
        {"empty common name", [](ORAddressValue& v) { v.extension_attributes = {{1, 0, {}}}; }},
        {"empty terminal type", [](ORAddressValue& v) { v.extension_attributes = {{23, 0, {}}}; }},
        {"constructed text tag", [](ORAddressValue& v) { v.extension_attributes = {{1, 0x30, text("AB")}}; }},
        {"empty country name", [](ORAddressValue& v) { v.country_name = ORText{0x13, {}}; }},
    };
    for (const auto& r : rows) {
        GeneralNameValue g;
        g.kind = 3;
        r.set(g.or_address);
        int status = 0;
        EXPECT_EQ(encode(g, &status), "") << r.name;
        EXPECT_EQ(status, 1795) << r.name;
    }
    // The same attribute with a value of its own form is written and read back.
    GeneralNameValue pds;
    pds.kind = 3;
    pds.or_address.extension_attributes = {{10, 0, from_hex("310413024142")}};
    EXPECT_EQ(encode(pds), "a3113000310d300b80010aa106310413024142");
    GeneralNameValue back;
    ASSERT_EQ(decode("a3113000310d300b80010aa106310413024142", back), 0);
    EXPECT_EQ(back, pds);
}

TEST(GeneralNames, TypeZeroExtensionAttributesAreIgnored) {
    GeneralNameValue g;
    ASSERT_EQ(decode("a30e3000310a3008800100a103130178", g), 0);
    EXPECT_TRUE(g.or_address.extension_attributes.empty());
}

struct log_capture {
    std::vector<std::string> messages;
    static void format(ToolkitCtx*, void*, int, int, const char** text) { *text = "%f %s0"; }
    static void sink(ToolkitCtx*, void* user, const char* message) {
        static_cast<log_capture*>(user)->messages.push_back(message);
    }
};

TEST(GeneralNames, NullArgumentsAreReportedThroughTheContext) {
    log_capture capture;
    ToolkitLogHandler handler{nullptr, log_capture::format, log_capture::sink, &capture};
    ToolkitCtx ctx{};
    ctx.tag = tkTagToolkitCtx;
    ctx.logHandlers = &handler;
    GeneralNameValue g = text_name(2, "a");
    uint8_t* der = nullptr;
    uint32_t length = 0;
    const uint8_t element[] = {0x82, 0x01, 0x61};
    EXPECT_EQ(altNameDecode(&ctx, element, 3, nullptr), 1799);
    EXPECT_EQ(altNameDecode(&ctx, nullptr, 3, &g), 1799);
    EXPECT_EQ(altNameDecode(&ctx, element, 0, &g), 1799);
    EXPECT_EQ(altNameEncode(&ctx, nullptr, &der, &length), 1799);
    EXPECT_EQ(altNameEncode(&ctx, &g, nullptr, &length), 1799);
    EXPECT_EQ(altNameEncode(&ctx, &g, &der, nullptr), 1799);
    const std::vector<std::string> expected = {"altname altName = 0", "altname inputDER = 0", "altname inputLen = 0",
                                               "altname altName = 0", "altname inputDER = 0", "altname inputLen = 0"};
    EXPECT_EQ(capture.messages, expected);
    EXPECT_EQ(altNameDecode(nullptr, element, 0, &g), 1799);  // without a context nothing is reported
}

TEST(DistributionPointNames, BothKindsAndTheirRefusals) {
    DistributionPointNameValue relative;
    relative.kind = 1;
    relative.name_der = from_hex("300f310d300b06035504030c0443524c31");
    extder::Bytes out;
    ASSERT_EQ(dpNameEncode(out, relative), 0);
    EXPECT_EQ(hex(out), "a10d300b06035504030c0443524c31");
    extder::Element e;
    ASSERT_EQ(extder::readOnly(out.data(), uint32_t(out.size()), e), 0);
    DistributionPointNameValue back;
    ASSERT_EQ(dpNameDecode(e, back), 0);
    EXPECT_EQ(back, relative);

    DistributionPointNameValue two_rdns = relative;
    two_rdns.name_der = from_hex("301e310d300b06035504030c0443524c31310d300b06035504030c0443524c32");
    out.clear();
    EXPECT_EQ(dpNameEncode(out, two_rdns), 1814);
    DistributionPointNameValue other_kind;
    other_kind.kind = 2;
    EXPECT_EQ(dpNameEncode(out, other_kind), 1799);
    const bytes tag2 = from_hex("a2038201" "61");
    ASSERT_EQ(extder::readOnly(tag2.data(), uint32_t(tag2.size()), e), 0);
    EXPECT_EQ(dpNameDecode(e, back), 1793);
    // Full names: the GeneralNames' contents under [0].
    const bytes full = from_hex("a0068201618201" "62");
    ASSERT_EQ(extder::readOnly(full.data(), uint32_t(full.size()), e), 0);
    ASSERT_EQ(dpNameDecode(e, back), 0);
    EXPECT_EQ(names(back.full_name), "k2:61,k2:62");
}

TEST(CalendarTimes, CodecAndComparison) {
    const Asn1Calendar t{2024, 2, 29, 23, 59, 59, 120000, 0};
    cc_bytes text{};
    ASSERT_EQ(calendarTimeEncode(&t, &text), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text.data), text.length), "20240229235959.12Z");
    toolkitBytesFree(&text);
    Asn1Calendar back{};
    const std::string zoned = "20240301013000+0130";
    ASSERT_EQ(calendarTimeDecode(reinterpret_cast<const uint8_t*>(zoned.data()), uint32_t(zoned.size()), &back), 0);
    EXPECT_EQ(time_text(back), "20240301000000.000000");
    EXPECT_EQ(calendarTimeDecode(nullptr, 0, &back), 1793);
    const std::string bad = "2024022923595";
    EXPECT_EQ(calendarTimeDecode(reinterpret_cast<const uint8_t*>(bad.data()), uint32_t(bad.size()), &back), 1797);

    struct row {
        Asn1Calendar a, b;
        int sign;
    };
    const row rows[] = {
        {{2024, 1, 1, 0, 0, 0, 0, 0}, {2024, 1, 1, 0, 0, 1, 0, 0}, -1},
        {{2025, 1, 1, 0, 0, 0, 0, 0}, {2024, 12, 31, 23, 59, 59, 0, 0}, 1},
        {{2024, 1, 1, 1, 0, 0, 0, 60}, {2024, 1, 1, 0, 0, 0, 0, 0}, 0},  // +0100 is midnight UTC
        {{2024, 1, 1, 0, 0, 0, 5, 0}, {2024, 1, 1, 0, 0, 0, 0, 0}, 1},   // fractions only differ
    };
    for (const auto& r : rows) {
        const int c = calendarTimeCompare(&r.a, &r.b);
        EXPECT_EQ((c > 0) - (c < 0), r.sign) << time_text(r.a) << " " << time_text(r.b);
    }
}

TEST(Retag, WritesTheElementIntoTheList) {
    value_list list;
    const bytes contents = from_hex("0102");
    const cc_bytes in{const_cast<uint8_t*>(contents.data()), 2};
    ASSERT_EQ(extRetag(nullptr, &in, 3, 0x80, list.list), 0);
    ASSERT_EQ(extRetag(nullptr, &in, 31, 0xA0, list.list), 0);
    ASSERT_EQ(list.count(), 2u);
    const auto* first = list.at<cc_bytes>(0);
    const auto* second = list.at<cc_bytes>(1);
    EXPECT_EQ(hex(bytes(first->data, first->data + first->length)), "83020102");
    EXPECT_EQ(hex(bytes(second->data, second->data + second->length)), "bf1f020102");
    EXPECT_EQ(extRetag(nullptr, &in, -1, 0x80, list.list), 1799);
    EXPECT_EQ(list.count(), 2u);
}

}  // namespace
