// GeneralName with every alternative, the ORAddress (with its extension attributes in the form of
// each type) and ediPartyName inside it, distribution point names, the GeneralizedTime codec on
// calendar times and re-tagging: round trips, hand-made DER read by pyasn1 (pyasn1_modules.rfc5280)
// to the same fields, and the refusals with their codes.
#include <gtest/gtest.h>

#include <functional>

#include "sigilo/toolkit/extutil.h"
#include "tests/sigilo/toolkit/ext_describe.h"

namespace {

using namespace exttest;

// The tag is kept in front of the text because equal characters can come in different string
// types: "DE" as a PrintableString gives "13.4445", while a TeletexString with the same letters
// would give "14.4445".
std::string string_hex(uint8_t tag, const ExtBytes& text) {
    // Two hex digits and the terminating zero take three of the four bytes, and a uint8_t cannot
    // need more digits than that.
    char t[4];
    snprintf(t, sizeof t, "%02x", tag);
    return std::string(t) + "." + hex(text);
}

// An absent optional field prints as "-", which cannot be mistaken for hex digits.
std::string opt_bytes(const std::optional<ExtBytes>& b) { return b ? hex(*b) : "-"; }

// Joins the parts of one list with "+", so {"41", "42"} gives "41+42". An empty list gives "-",
// the same mark that an absent optional field gets.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : "+") + item;
    return out.empty() ? "-" : out;
}

// The value of an extension attribute as gn_peer.py prints it, field by field.
std::string extension_value_text(const ORExtensionAttribute& a) {
    std::vector<std::string> items;
    // The type number decides which member of the attribute holds its value. The other members are
    // not looked at, so a value left in the wrong member does not show in the text.
    switch (a.type) {
    case 4: {
        // The four parts keep fixed places between the slashes. A surname alone ends in "/-/-/-",
        // so a given name cannot pass for initials.
        const auto& n = a.personal_name;
        return hex(n.surname) + "/" + opt_bytes(n.given_name) + "/" + opt_bytes(n.initials) + "/" +
               opt_bytes(n.generation_qualifier);
    }
    case 5:
        for (const auto& unit : a.teletex_units) items.push_back(hex(unit));
        return joined(items);
    case 6:
        for (const auto& [type, value] : a.teletex_domain_defined) items.push_back(hex(type) + "=" + hex(value));
        return joined(items);
    case 8:
    case 9:
        return string_hex(a.text_tag, a.text);
    // Lines are joined with "+" and the teletex string follows after a slash: two lines "A" and
    // "B" without a teletex string give "41+42/-".
    case 16:
        for (const auto& line : a.postal_address.printable_address) items.push_back(hex(line));
        return joined(items) + "/" + opt_bytes(a.postal_address.teletex_string);
    case 22: {
        const auto& n = a.network_address;
        // The presentation address and the number with its sub-address are alternatives, told
        // apart by the prefixes "psap=" and "e=". The number is printed only when there is no
        // presentation address.
        if (n.presentation_address) return "psap=" + hex(*n.presentation_address);
        return "e=" + hex(n.number) + "/" + opt_bytes(n.sub_address);
    }
    case 23:
        return std::to_string(a.terminal_type);
    case 1:
    case 2:
    case 3:
    case 7:
        // These types print as the whole element, tag and length included: "Name" as a
        // PrintableString gives "13044e616d65". Types 8 and 9 above use the dotted form instead.
        return hex(extder::tlv(a.text_tag, a.text));
    default:
        // Every type without a case of its own is printed as a PDS parameter; the tests below use
        // 10, 12, 17 and 21 this way.
        return opt_bytes(a.pds_parameter.printable_string) + "/" + opt_bytes(a.pds_parameter.teletex_string);
    }
}

// The fields of an ORAddress as gn_peer.py prints them.
std::string or_address_text(const ORAddressValue& v) {
    // The three fields that may be a NumericString or a PrintableString go through string_hex, so
    // reading the wrong string type shows up as a difference even when the characters agree.
    auto opt_text = [](const std::optional<ORText>& t) { return t ? string_hex(t->tag, t->text) : "-"; };
    std::string ou, dd, ea;
    // Entries of these lists are separated by commas. The "+" used inside an extension attribute's
    // value is a different sign, so the two levels stay readable in one line.
    for (const auto& u : v.organizational_unit_names) ou += (ou.empty() ? "" : ",") + hex(u);
    for (const auto& [type, value] : v.domain_defined_attributes) {
        dd += (dd.empty() ? "" : ",") + hex(type) + ":" + hex(value);
    }
    for (const auto& a : v.extension_attributes) {
        ea += (ea.empty() ? "" : ",") + std::to_string(a.type) + ":" + extension_value_text(a);
    }
    // Each field is printed under its own label, present or not, so the line has the same shape
    // for every address and a mismatch points at the field that differs.
    return "c=" + opt_text(v.country_name) + ";a=" + opt_text(v.administration_domain_name) +
           ";n=" + opt_bytes(v.network_address) + ";t=" + opt_bytes(v.terminal_identifier) +
           ";p=" + opt_text(v.private_domain_name) + ";o=" + opt_bytes(v.organization_name) +
           ";u=" + opt_bytes(v.numeric_user_identifier) + ";pn=" + opt_bytes(v.personal_name) +
           ";ou=" + (ou.empty() ? "-" : ou) + ";dd=" + (dd.empty() ? "-" : dd) + ";ea=" + (ea.empty() ? "-" : ea);
}

// Only an ORAddress needs the field-by-field text defined here. The other kinds use general_name
// from the shared test header, which the script's output has to match as well.
std::string peer_text(const GeneralNameValue& g) {
    return g.kind == 3 ? "k3:" + or_address_text(g.or_address) : general_name(g);
}

// The lines that gn_peer.py prints with the given arguments and input file.
std::vector<std::string> gn_peer(const std::string& arguments, const std::string& input = "") {
    // The script is found through the source directory in the environment. Without that variable
    // the path is relative to the current directory, so the test then has to be started from the
    // source root.
    const char* root = std::getenv("PROJECT_SOURCE_DIR");
    const std::string script = std::string(root ? root : ".") + "/tests/sigilo/toolkit/gn_peer.py";
    // The script's whole output is taken first and then cut into lines, one result for each line.
    // The callers check the number of lines before they pair results with their inputs.
    std::istringstream lines(tokencode_test::run_python(script, arguments, input));
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
}

// Has all elements read in one run of the script and returns one text for each, in the same order.
// The tests collect their elements first and call this once, so Python is not started for each
// element.
std::vector<std::string> pyasn1_read(const std::vector<std::string>& elements) {
    // The file name is fixed, so a second call in the same work directory replaces the first
    // call's list.
    const std::string input = work_dir() + "/names.txt";
    {
        // The stream lives in a block of its own: it is flushed and closed at the closing brace,
        // before the script opens the file. Without the block the script could read a file that is
        // still partly in the buffer.
        std::ofstream f(input);
        for (const auto& e : elements) f << e << "\n";
    }
    return gn_peer("", input);
}

// Gives the element as hex, or an empty string when encoding fails. A caller that wants to know
// the reason passes status; without it a refusal shows only as a text that does not match.
std::string encode(const GeneralNameValue& g, int* status = nullptr) {
    uint8_t* der = nullptr;
    uint32_t length = 0;
    // The null context means that a refusal comes back as a code only, with nothing sent to a log
    // handler.
    const int s = altNameEncode(nullptr, &g, &der, &length);
    if (status) *status = s;
    // The hex copy is made before the buffer is released in the next line, and only on success,
    // when der and length describe an element.
    std::string out = s ? "" : hex(bytes(der, der + length));
    cc_mem_free(der);
    return out;
}

// The DER buffer is gone when this returns, while the tests go on to print, compare and encode the
// value. The decoded value therefore has to hold its own copy of everything it keeps.
int decode(const std::string& der_hex, GeneralNameValue& out) {
    const bytes der = from_hex(der_hex);
    return altNameDecode(nullptr, der.data(), uint32_t(der.size()), &out);
}

// Takes the characters as octets, without a terminating zero or a string tag; the tag is set
// separately where a field has one.
ExtBytes text(const std::string& s) { return ExtBytes(s.begin(), s.end()); }

// Each GeneralName element (hex) reads, gives the fields pyasn1 reads from it and is written back
// byte for byte.
void expect_read_as_pyasn1_reads_and_written_back(const std::vector<std::string>& elements) {
    const auto peer = pyasn1_read(elements);
    // Results are paired by index below, so a missing or extra line has to stop here. A failed
    // ASSERT leaves this helper only: the test that called it goes on with its next statement.
    ASSERT_EQ(peer.size(), elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        GeneralNameValue g;
        ASSERT_EQ(decode(elements[i], g), 0) << elements[i];
        EXPECT_EQ(peer_text(g), peer[i]);
        // The expected text is the input itself, so this holds only for elements already in the
        // form that the encoder writes. An unsorted SET or a primitive extension value would read
        // but come out different.
        EXPECT_EQ(encode(g), elements[i]);
    }
}

// An extension attribute of a text type (1-3, 7, 8, 9) with its string tag (0: none).
ORExtensionAttribute text_attribute(uint32_t type, uint8_t tag, const std::string& s) {
    // With tag 0 the string type is left to the encoder. In the tests below "12 34" then becomes a
    // NumericString for type 9, and "ABC" a PrintableString for type 1.
    ORExtensionAttribute a;
    a.type = type;
    a.text_tag = tag;
    a.text = text(s);
    return a;
}

// The number is not checked here, so a value out of range reaches the encoder. The tests use 5 and
// 256, the highest number that is read and written.
ORExtensionAttribute terminal_type(uint32_t number) {
    ORExtensionAttribute a;
    a.type = 23;
    a.terminal_type = number;
    return a;
}

// Hand-made DER: an ORAddress with every standard attribute, a domain-defined attribute and three
// extension attributes (in DER SET order); an ediPartyName with and without its name assigner.
const std::string kFullORAddress =
    "a37b304461041302475262051203313233800334353681047465726da20613047072697683034f726784023738"
    "a50d8005536d69746881044a6f686ea60a13034f553113034f5532300a300813027431130276313127300a800108"
    "a1051203323632300b800101a10613044e616d65300c800105a107300514036f7535";
// The assigner is [0] around a PrintableString "Assigner" and the party is [1] around a
// UTF8String. Both tags are explicit, since the string type inside is a choice and its own tag has
// to stay visible.
const std::string kEdiPartyName = "a516a00a130841737369676e6572a1080c0650c3a4727479";
// Only the party, as a BMPString: two octets for each character, so 0050 is "P".
const std::string kEdiPartyOnly = "a506a1041e020050";

TEST(GeneralNames, HandMadeDerReadAsPyasn1ReadsItAndWrittenBack) {
    // The last element is the small counterpart of the first: an ORAddress with a country name
    // alone, the NumericString "300".
    expect_read_as_pyasn1_reads_and_written_back(
        {kFullORAddress, kEdiPartyName, kEdiPartyOnly, "a309300761051203333030"});
    GeneralNameValue full;
    ASSERT_EQ(decode(kFullORAddress, full), 0);
    const ORAddressValue& a = full.or_address;
    EXPECT_EQ(a.organizational_unit_names.size(), 2u);
    ASSERT_EQ(a.extension_attributes.size(), 3u);
    // The index follows the SET order in the DER. The three attributes begin 300a, 300b and 300c,
    // which puts type 8 first, type 1 second and type 5 last.
    EXPECT_EQ(a.extension_attributes[1].type, 1u);
    EXPECT_EQ(a.extension_attributes[1].text, text("Name"));
}

TEST(GeneralNames, EveryAlternativeRoundTripsAndPyasn1ReadsIt) {
    GeneralNameValue other;
    other.kind = 0;
    // The object identifier is given as its contents, without the tag 06 and a length; the encoder
    // adds those.
    other.bytes = from_hex("2b060104018237140203");
    other.other_value = from_hex("0c0b7570406578616d706c65");
    GeneralNameValue x400;
    x400.kind = 3;
    x400.or_address.country_name = ORText{0x13, text("DE")};
    x400.or_address.organization_name = text("Org");
    // Four units is the most that is accepted; the refusals below include an address with five.
    x400.or_address.organizational_unit_names = {text("A"), text("B"), text("C"), text("D")};
    // The order matters for the comparison with the value read back. The encoder sorts by
    // encoding, and 3008 (terminal type) comes before 300c (postal code). Listed the other way
    // round, the two would come back swapped and the value would not compare equal.
    x400.or_address.extension_attributes = {terminal_type(5), text_attribute(9, 0x12, "12345")};
    GeneralNameValue directory;
    directory.kind = 4;
    // A complete Name, outer SEQUENCE included: country "GR" and an organization whose UTF8String
    // holds a letter outside ASCII.
    directory.name_der = from_hex("3020310b3009060355040613024752311130" "0f060355040a0c084f7267c3a46e6973");
    GeneralNameValue edi;
    edi.kind = 5;
    edi.party_name = {0x14, text("party")};
    GeneralNameValue edi_assigned = edi;
    // 0x1C is a UniversalString with four octets for each character, so 00000041 is the single
    // letter "A".
    edi_assigned.name_assigner = DirectoryStringValue{0x1C, from_hex("00000041")};
    // The address of kind 7 is built with an explicit length of 4, because it ends in zero octets
    // at which a plain C string would stop.
    const std::vector<GeneralNameValue> names = {
        other, text_name(1, "ops@example.com"), text_name(2, "www.example.com"), x400, directory, edi,
        edi_assigned, text_name(6, "https://example.com/x"), text_name(7, std::string("\xfe\x80\0\0", 4)),
        text_name(8, "\x2b\x06\x01\x04\x01\x82\x37"),
    };
    std::vector<std::string> elements;
    for (const auto& g : names) {
        SCOPED_TRACE(g.kind);
        int status = -1;
        // The status starts at -1, so the check below passes only if the encoder's result was
        // really stored.
        elements.push_back(encode(g, &status));
        ASSERT_EQ(status, 0);
        GeneralNameValue back;
        ASSERT_EQ(decode(elements.back(), back), 0);
        EXPECT_EQ(back, g);
    }
    const auto peer = pyasn1_read(elements);
    ASSERT_EQ(peer.size(), names.size());
    // The peer's reading is compared with the values built above, not with those read back. An
    // error that the encoder and decoder share, and that cancels out in the round trip, is still
    // found here.
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(peer[i], peer_text(names[i])) << elements[i];
}

TEST(GeneralNames, PublishedFormsAndStringChoices) {
    // The context tag [2] takes the place of the string's own tag: 82, the length 0b for 11
    // characters, then the text.
    EXPECT_EQ(encode(text_name(2, "example.com")), "820b6578616d706c652e636f6d");
    GeneralNameValue x400;
    x400.kind = 3;
    // For these two fields the encoder does not follow the tag in the value: "12 3" is marked 0x13
    // and written as 12 04, while "AB" is marked 0x12 and written as 13 02.
    x400.or_address.country_name = ORText{0x13, text("12 3")};
    x400.or_address.administration_domain_name = ORText{0x12, text("AB")};
    // Digits and spaces are written as NumericString, anything else as PrintableString.
    EXPECT_EQ(encode(x400), "a310300e6106120431322033620413024142");
    GeneralNameValue back;
    // The same digits in a PrintableString are accepted when read. Writing this value again would
    // give a NumericString, so here a round trip would not return the same bytes.
    ASSERT_EQ(decode("a310300e6106130431322033620413024142", back), 0);
    EXPECT_EQ(back.or_address.country_name->tag, 0x13);  // the tag read is kept
}

// An encoding (hex) and the code that reading it gives.
struct der_case {
    const char* name;
    const char* der;
    // The exact code is compared, not just failure, so a row also fails when its encoding is
    // refused for another reason.
    int status;
};

TEST(GeneralNames, RefusedEncodingsAndValues) {
    // The code depends on what is wrong. In 820561 five octets are announced and one is there,
    // which gives 1798, while 8200 is complete but empty and gives 1797. A missing object
    // identifier or Name gives 1793, and the faults inside a directoryName keep the codes of the
    // name object.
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
        {"empty extension attributes SET", "a30430003100", 1797},
        {"extension attribute type in a constructed [0]", "a30d300031093007a0010aa1023100", 1797},
        {"network address with a letter", "a306300480023141", 1797},
        {"numeric user identifier with a letter", "a306300484023141", 1797},
        {"country name as NumericString with a letter", "a3083006610412023141", 1797},
        {"administration domain as NumericString with a letter", "a3083006620412023141", 1797},
        {"private domain as NumericString with a letter", "a3083006a20412023141", 1797},
    };
    for (const auto& r : rows) {
        GeneralNameValue g;
        EXPECT_EQ(decode(r.der, g), r.status) << r.name;
    }
    // Application class [2] is read as a dNSName and written in the context class.
    GeneralNameValue dns;
    // The octet 42 has the tag number 2 but class bits 01 instead of 10. The class is not kept in
    // the value, so the element comes back as 82.
    ASSERT_EQ(decode("420161", dns), 0);
    EXPECT_EQ(dns.kind, 2u);
    EXPECT_EQ(encode(dns), "820161");

    GeneralNameValue copy;
    // The "@" after \x80 is not a hex digit, so the escape ends there and gives the single octet
    // 80, which is outside the 7-bit range of an IA5String.
    auto high = text_name(1, "ops\x80@example.com");
    EXPECT_EQ(generalNameCopy(&copy, &high), 1795);
    high.kind = 7;  // octets of an address may be anything
    EXPECT_EQ(generalNameCopy(&copy, &high), 0);
    // Kinds run from 0 to 8, so 9 is the first that has no alternative. Both the copy and the
    // encoder refuse it.
    auto nine = text_name(9, "x");
    EXPECT_EQ(generalNameCopy(&copy, &nine), 1795);
    // Starting from 0 makes sure that the 1795 checked below was set by this call.
    int status = 0;
    encode(nine, &status);
    EXPECT_EQ(status, 1795);
}

// A directoryName gets the checks of a name object when it is read, written and copied in: the
// name object's own codes, and 1795 on copy-in.
TEST(GeneralNames, DirectoryNamesGetTheAttributeChecks) {
    // These are bare Names without the [4] around them, because the same octets are used in three
    // ways: as the value to encode, as the value to copy and, once wrapped, as the element to
    // read.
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
        // The copy reports each of these faults with the one code 1795, so the specific reason is
        // only available from reading or writing.
        EXPECT_EQ(generalNameCopy(&copy, &g), r.status ? 1795 : 0) << r.name;
        // Puts the explicit [4] in front by hand, so the input for the decoder does not depend on
        // the encoder under test. The length is a single octet, which is right only for Names
        // shorter than 128 octets; the longest one here has 16.
        const std::string wrapped = "a4" + hex(bytes{uint8_t(g.name_der.size())}) + r.der;
        GeneralNameValue back;
        EXPECT_EQ(decode(wrapped, back), r.status) << r.name;
        if (r.status == 0) {
            // Compared only for the accepted row, since a refused one leaves element empty.
            EXPECT_EQ(element, wrapped);
            EXPECT_EQ(back, g);
        }
    }
}

// Types 1-3, 7 and 23 are read in both forms of their value, the primitive [1] and the explicit
// [1] around the value's own element, and written in the explicit form, which reads back the same.
TEST(GeneralNames, ExtensionAttributesInBothFormsAreWrittenExplicitly) {
    // In the primitive form the value has no tag of its own, so the type has to supply it when it
    // is written: 81024142 becomes a10413024142 for type 1 and a10414024142 for type 2. The
    // terminal type 810105 becomes a103020105.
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
        // The value does not record which form it was read from, so both readings compare equal.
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
    // This differs from the country name among the standard attributes, where digits in a
    // PrintableString are written as a NumericString. Here 13023132 and 12023132 each come back as
    // they were.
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
    // Tag 0 leaves the choice open: "12 34" becomes 1205 and "DE" becomes 1302. The list is also
    // sorted on writing, so type 8, starting 3009, goes before type 9, starting 300c.
    built.or_address.extension_attributes = {text_attribute(9, 0, "12 34"), text_attribute(8, 0, "DE")};
    EXPECT_EQ(encode(built), "a31d30003119300980010" "8a10413024445300c800109a10712053132203334");
    // Both texts contain characters that a NumericString cannot hold, the letters and the hyphen.
    // The tag asked for is replaced with 13 and the value is not refused.
    built.or_address.extension_attributes = {text_attribute(8, extder::kNumericString, "DE"),
                                             text_attribute(9, extder::kNumericString, "D-1")};
    EXPECT_EQ(encode(built), "a31b300031173009800108a10413024445300a800109a1051303442d31");
    // A NumericString with anything but digits and spaces is no NumericString.
    GeneralNameValue read;
    EXPECT_EQ(decode("a30f3000310b3009800108a10412024445", read), 1797);  // 8, NumericString "DE"
    EXPECT_EQ(decode("a3103000310c300a800109a1051203312d32", read), 1797);  // 9, NumericString "1-2"
}

// An ORAddress (GeneralName [3]) that holds one extension attribute of the given type and value
// element (hex), in the explicit form.
std::string x400_attribute(uint32_t type, const std::string& value) {
    using extder::tlv;
    // The lambda is called on the spot and yields the body of one attribute: [0] with the type
    // number, then [1] around the value.
    const extder::Bytes attribute = tlv(extder::kSequence, [&] {
        // The type is written as one octet, which fits the types up to 23 that the tests pass. A
        // number above 255 would be cut.
        extder::Bytes body = tlv(0x80, {uint8_t(type)});
        extder::append(body, tlv(0xA1, from_hex(value)));
        return body;
    }());
    // The empty SEQUENCE stands for the standard attributes. It has to be present even when there
    // are none, because the SET of extension attributes follows it.
    extder::Bytes contents = tlv(extder::kSequence, {});
    extder::append(contents, tlv(extder::kSet, attribute));
    // For type 23 with 020105 the attribute is 3008800117a103020105. With 3000 and 310a in front
    // that makes 14 octets, so the result starts with a30e.
    return hex(tlv(0xA3, contents));
}

// Each extension attribute type is read only in its own form: a valid DER value of each form reads,
// gives the fields pyasn1 reads from it and is written back byte for byte; an element of another
// form in its place is refused (1797).
TEST(GeneralNames, ExtensionAttributeValuesAreReadInTheirOwnFormsOnly) {
    const struct {
        const char* name;
        uint32_t type;
        // Just the value element, without the [1] that x400_attribute puts around it. It has to be
        // in DER order already, since it is expected back unchanged.
        const char* valid;
        // Often an element with another tag, but some rows have the right tag and fail further
        // inside: 1203312d32 is a NumericString with a hyphen, 30053003140174 has a type without
        // its value, and 02020101 is 257.
        const char* foreign;
    } rows[] = {
        {"4 personal name, all members", 4, "31158005536d69746881044a6f686e82024a5183024a72", "020105"},
        {"4 personal name, surname only", 4, "31078005536d697468", "1305536d697468"},
        {"5 teletex unit names", 5, "300a14036f753114036f7532", "3000"},
        {"6 teletex domain-defined attributes", 6, "30143008140274311402763130081402743214027632",
         "30053003140174"},
        {"8 country name as NumericString", 8, "1203323736", "12024445"},
        {"8 country name as PrintableString", 8, "13024445", "020105"},
        {"9 postal code as NumericString", 9, "12053132203334", "1203312d32"},
        {"10 PDS parameter, both strings", 10, "310e13064f6666696365140442fc726f", "020105"},
        {"10 PDS parameter, empty SET", 10, "3100", "3000"},
        {"21 PDS parameter, printable only", 21, "310713054c6f63616c", "13054c6f63616c"},
        {"16 unformatted postal address", 16, "311c301013064c696e65203113064c696e652032140853747261df652031",
         "020105"},
        {"16 unformatted postal address, empty SET", 16, "3100", "3000"},
        {"22 E.163/E.164 number and sub-address", 22, "300f800934393330203132333481023132", "020105"},
        {"22 presentation address", 22, "a018a003040101a20404020002a30b3109040249010403490102",
         "a005a003040101"},
        {"23 terminal type", 23, "02020100", "02020101"},
    };
    // The INTEGER 5 in place of an extended network address and of a PDS parameter, as they come.
    EXPECT_EQ(x400_attribute(22, "020105"), "a30e3000310a3008800116a103020105");
    EXPECT_EQ(x400_attribute(10, "020105"), "a30e3000310a300880010aa103020105");
    std::vector<std::string> valid;
    std::vector<GeneralNameValue> read;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        valid.push_back(x400_attribute(r.type, r.valid));
        GeneralNameValue g;
        ASSERT_EQ(decode(valid.back(), g), 0);
        ASSERT_EQ(g.or_address.extension_attributes.size(), 1u);
        EXPECT_EQ(g.or_address.extension_attributes[0].type, r.type);
        EXPECT_EQ(encode(g), valid.back());
        // Kept for the comparison after the loop, when the peer's readings of all rows are fetched
        // in one run.
        read.push_back(g);
        GeneralNameValue foreign;
        // The type stays the same and only the value changes, which shows that the form is chosen
        // by the type number and not by the tag found.
        EXPECT_EQ(decode(x400_attribute(r.type, r.foreign), foreign), 1797) << r.foreign;
    }
    const auto peer = pyasn1_read(valid);
    ASSERT_EQ(peer.size(), valid.size());
    // valid, read and peer share the index of rows. That holds because a failed ASSERT in the loop
    // ends the test before the lists can get out of step.
    for (size_t i = 0; i < valid.size(); ++i) EXPECT_EQ(peer_text(read[i]), peer[i]) << rows[i].name;
}

// Values that break their type's form inside: member tags, counts, empty texts, NumericString
// characters, the PresentationAddress structure and the terminal type's range and minimal form.
TEST(GeneralNames, ExtensionAttributeValuesOutOfTheirFormAreRefused) {
    // Many rows are one step away from a form that is accepted. 31028000 has the surname's tag but
    // no text, 02020101 is 257 where 256 is still read, and 02020005 is 5 with a needless zero
    // octet in front. Refusing the last keeps one encoding for each number.
    const struct {
        const char* name;
        uint32_t type;
        const char* value;
    } rows[] = {
        {"personal name without surname", 4, "310481024a51"},
        {"personal name with an empty surname", 4, "31028000"},
        {"personal name with two surnames", 4, "31068001418001" "42"},
        {"personal name with an unknown member", 4, "3106800141840142"},
        {"personal name as a SEQUENCE", 4, "3003800141"},
        {"five teletex unit names", 5, "300f140141140142140143140144140145"},
        {"teletex unit name as PrintableString", 5, "3003130141"},
        {"empty teletex unit name", 5, "30021400"},
        {"five teletex domain-defined attributes", 6,
         "3028300614014114016130061401421401623006140143140163300614014414016430061401451401" "65"},
        {"teletex domain-defined attribute with an empty value", 6, "30073005140174" "1400"},
        {"teletex domain-defined attribute as PrintableStrings", 6, "30083006130174130176"},
        {"no teletex domain-defined attribute", 6, "3000"},
        {"country name as IA5String", 8, "16024445"},
        {"PDS parameter with two PrintableStrings", 10, "3106130141130142"},
        {"PDS parameter with an IA5String", 12, "3103160141"},
        {"PDS parameter with an empty TeletexString", 17, "31021400"},
        {"PDS parameter as a SEQUENCE", 21, "3003130141"},
        {"postal address with seven lines", 16, "3117301513014113014213014313014413014513014613" "0147"},
        {"postal address with no lines", 16, "31023000"},
        {"postal address line as TeletexString", 16, "31053003140141"},
        {"postal address with two TeletexStrings", 16, "3106140141140142"},
        {"E.163 number with a letter", 22, "30058003313241"},
        {"E.163 number empty", 22, "30028000"},
        {"E.163 sub-address with a letter", 22, "3008800131810331" "2d32"},
        {"E.163 sub-address without number", 22, "3003810131"},
        {"E.163 number as NumericString", 22, "3003120131"},
        {"E.163 address with a third member", 22, "3006800131820132"},
        {"presentation address without addresses", 22, "a000"},
        {"presentation address with an empty address SET", 22, "a004a3023100"},
        {"presentation address with an INTEGER address", 22, "a007a3053103020101"},
        {"presentation address selectors out of order", 22, "a012a103040101a003040102a3063104040249" "01"},
        {"presentation address selector not an OCTET STRING", 22, "a00ea003020101a3073105040349" "0102"},
        {"presentation address selector of two elements", 22, "a011a006040101040102a3073105040349" "0102"},
        {"presentation address member after the addresses", 22, "a00da3063104040249" "01a2030401" "01"},
        {"presentation address as a SEQUENCE", 22, "3008a30631040402490" "1"},
        {"terminal type 257", 23, "02020101"},
        {"terminal type negative", 23, "0201ff"},
        {"terminal type not minimal", 23, "0202" "0005"},
        {"terminal type empty", 23, "0200"},
        {"terminal type as ENUMERATED", 23, "0a0105"},
    };
    for (const auto& r : rows) {
        GeneralNameValue g;
        EXPECT_EQ(decode(x400_attribute(r.type, r.value), g), 1797) << r.name;
    }
    // The primitive form of the terminal type holds the INTEGER's contents, with the same checks.
    for (const char* der : {"a30d300031093007800117810201" "01",   // 257
                            "a30d300031093007800117810200" "05"}) {  // 5 not minimal
        GeneralNameValue g;
        EXPECT_EQ(decode(der, g), 1797) << der;
    }
}

// The members of the SETs are read in any order and written in DER order: by tag class, then tag
// number, so the SEQUENCE (universal 16) of the postal address goes before its TeletexString
// (universal 20) although its identifier octet (30) is the larger.
TEST(GeneralNames, ExtensionAttributeSetMembersAreWrittenInDerOrder) {
    // For type 4 the members arrive as 83, 82, 80 and leave as 80, 82, 83. The last row is already
    // sorted and has to stay as it is.
    const struct {
        uint32_t type;
        const char* ber;
        const char* der;
    } rows[] = {
        {4, "310b83024a7282024a51800141", "310b800141" "82024a5183024a72"},
        {10, "3106140142130141", "3106130141140142"},
        {16, "3108140142" "3003130141", "3108300313014114" "0142"},
        {16, "3108300313014114" "0142", "3108300313014114" "0142"},
    };
    for (const auto& r : rows) {
        GeneralNameValue g;
        ASSERT_EQ(decode(x400_attribute(r.type, r.ber), g), 0) << r.ber;
        // Sorting moves members but does not change their lengths, so the expected element comes
        // from the same helper with the sorted value.
        EXPECT_EQ(encode(g), x400_attribute(r.type, r.der)) << r.ber;
    }
}

// The extension attributes are a SET OF: written in the order of their encodings, whatever the
// order they were read in; the value keeps the order read.
TEST(GeneralNames, ExtensionAttributesAreWrittenInTheOrderOfTheirEncodings) {
    // Both attributes start with 3008 and have the same length, so the type numbers, 17 and 01 in
    // hex, are the first octets that differ and decide the order.
    const char* type_23_first = "a318300031143008800117a1030201053008800101a103130141";
    const char* type_1_first = "a318300031143008800101a1031301413008800117a103020105";
    GeneralNameValue g;
    ASSERT_EQ(decode(type_23_first, g), 0);
    ASSERT_EQ(g.or_address.extension_attributes.size(), 2u);
    // An unsorted SET OF is accepted, and the list shows the order of the input. Code that looks
    // for an attribute has to go by its type and not by its place.
    EXPECT_EQ(g.or_address.extension_attributes[0].type, 23u);
    EXPECT_EQ(encode(g), type_1_first);
    // Built in any order: a longer attribute after a shorter one, equal lengths by their bytes.
    GeneralNameValue built;
    built.kind = 3;
    built.or_address.extension_attributes = {text_attribute(1, 0, "ABC"), text_attribute(9, 0, "12"),
                                             text_attribute(8, 0, "DE")};
    // The length octet is compared before the type number. Types 8 and 9 both start with 3009 and
    // are ordered by type, and type 1 comes last because its longer text makes it 300a.
    EXPECT_EQ(encode(built), "a326300031223009800108a10413024445"
                             "3009800109a10412023132"
                             "300a800101a1051303414243");
}

// ORAddresses of random valid values made by pyasn1 and written by its DER encoder, each with an
// unformatted postal address and several other extension attributes: read to the fields pyasn1
// reads and written back byte for byte.
TEST(GeneralNames, RandomORAddressesFromPyasn1AreWrittenBackByteForByte) {
    const auto made = gn_peer("make 40");
    // The count also guards against a script that prints nothing. Two empty lists would have the
    // same size in the helper below, and the test would pass without checking an element.
    ASSERT_EQ(made.size(), 40u);
    expect_read_as_pyasn1_reads_and_written_back(made);
}

// A value whose encoding would not read back is refused when it is written (1795).
TEST(GeneralNames, ORAddressValuesThatWouldNotReadBackAreRefused) {
    // Fills one attribute with the given setter at once and returns a function that later makes it
    // the only extension attribute of an address. This gives the rows about attributes the same
    // shape as those that set a standard field.
    auto attribute = [](uint32_t type, const std::function<void(ORExtensionAttribute&)>& set) {
        ORExtensionAttribute a;
        a.type = type;
        set(a);
        // The attribute is captured by copy because the local one is gone by the time the loop
        // runs the function.
        return std::function<void(ORAddressValue&)>([a](ORAddressValue& v) { v.extension_attributes = {a}; });
    };
    // One more than the four teletex units allowed, and also the start of the seven postal lines
    // below.
    const auto five = std::vector<ExtBytes>{text("A"), text("B"), text("C"), text("D"), text("E")};
    const struct {
        const char* name;
        std::function<void(ORAddressValue&)> set;
    } rows[] = {
        {"PDS parameter with an empty PrintableString",
         attribute(10, [](auto& a) { a.pds_parameter.printable_string = ExtBytes{}; })},
        {"personal name without surname", attribute(4, [](auto& a) { a.personal_name.given_name = text("J"); })},
        {"five teletex unit names", attribute(5, [&](auto& a) { a.teletex_units = five; })},
        {"no teletex unit name", attribute(5, [](auto&) {})},
        {"teletex domain-defined attribute with an empty value",
         attribute(6, [](auto& a) { a.teletex_domain_defined = {{text("t"), {}}}; })},
        {"seven postal address lines",
         attribute(16, [&](auto& a) {
             a.postal_address.printable_address = five;
             // With "F" here and "G" in the next line the five lines become seven.
             a.postal_address.printable_address.push_back(text("F"));
             a.postal_address.printable_address.push_back(text("G"));
         })},
        {"E.163 number with a letter", attribute(22, [](auto& a) { a.network_address.number = text("12A"); })},
        {"E.163 number missing", attribute(22, [](auto&) {})},
        {"presentation address without addresses",
         attribute(22, [](auto& a) { a.network_address.presentation_address = from_hex("3000"); })},
        {"presentation address not one element",
         attribute(22, [](auto& a) { a.network_address.presentation_address = from_hex("3000" "3000"); })},
        {"presentation address and an E.163 number",
         attribute(22, [](auto& a) {
             a.network_address.number = text("1");
             // This presentation address is accepted on its own at the end of the test, so the
             // refusal comes from having both alternatives set.
             a.network_address.presentation_address = from_hex("3006a30431020400");
         })},
        {"terminal type 257", attribute(23, [](auto& a) { a.terminal_type = 257; })},
        {"empty common name", attribute(1, [](auto&) {})},
        {"constructed text tag", attribute(1, [](auto& a) {
             // 0x30 has the constructed bit 0x20 set, so it cannot be the tag of plain text; the
             // text itself would be fine.
             a.text_tag = 0x30;
             a.text = text("AB");
         })},
        {"empty country name", [](ORAddressValue& v) { v.country_name = ORText{0x13, {}}; }},
        {"network address with a letter", [](ORAddressValue& v) { v.network_address = text("1A"); }},
        {"numeric user identifier with a letter",
         [](ORAddressValue& v) { v.numeric_user_identifier = text("1A"); }},
    };
    for (const auto& r : rows) {
        GeneralNameValue g;
        g.kind = 3;
        r.set(g.or_address);
        int status = 0;
        // A refusal must leave no output, so a partly written element would fail here even with
        // the right code.
        EXPECT_EQ(encode(g, &status), "") << r.name;
        EXPECT_EQ(status, 1795) << r.name;
    }
    // The same attributes with values of their own form are written and read back.
    GeneralNameValue built;
    built.kind = 3;
    ORExtensionAttribute pds;
    pds.type = 10;
    pds.pds_parameter.printable_string = text("AB");
    ORExtensionAttribute psap;
    psap.type = 22;
    // The value holds the address under the universal tag 30, and the encoder replaces that with
    // [0]: 3006a304... is written as a006a304.... The decoder puts the 30 back, otherwise the
    // comparison at the end would fail.
    psap.network_address.presentation_address = from_hex("3006a30431020400");
    // Already in the order of the encodings, 3009, 300b and 300d, so the list read back can equal
    // the one built.
    built.or_address.extension_attributes = {terminal_type(256), pds, psap};
    const std::string der = "a32b300031273009800117a10402020100"
                            "300b80010aa106310413024142300d800116a108a006a30431020400";
    EXPECT_EQ(encode(built), der);
    GeneralNameValue back;
    ASSERT_EQ(decode(der, back), 0);
    EXPECT_EQ(back, built);
}

TEST(GeneralNames, TypeZeroExtensionAttributesAreIgnored) {
    GeneralNameValue g;
    // Reading succeeds and the attribute is dropped, whereas type 24 in the same place gives 1797.
    // Writing the value again therefore loses the attribute.
    ASSERT_EQ(decode("a30e3000310a3008800100a103130178", g), 0);
    EXPECT_TRUE(g.or_address.extension_attributes.empty());
    EXPECT_EQ(encode(g), "a3023000");  // no extension attributes: no SET, an empty one is no DER
}

// Collects the messages that the toolkit sends to a handler. The functions are static so that they
// can be given as plain function pointers, and the object itself travels along as the user
// pointer.
struct log_capture {
    std::vector<std::string> messages;
    // Answers every message with the same template, whatever the two numbers are. It is a string
    // literal, so the pointer stays valid after the return.
    static void format(ToolkitCtx*, void*, int, int, const char** text) { *text = "%f %s0"; }
    static void sink(ToolkitCtx*, void* user, const char* message) {
        // The message is copied into a string, so the list does not depend on how long the toolkit
        // keeps its text.
        static_cast<log_capture*>(user)->messages.push_back(message);
    }
};

TEST(GeneralNames, NullArgumentsAreReportedThroughTheContext) {
    log_capture capture;
    // The handler points to capture and the context points to the handler, so both have to outlive
    // the calls below.
    ToolkitLogHandler handler{nullptr, log_capture::format, log_capture::sink, &capture};
    ToolkitCtx ctx{};
    ctx.tag = tkTagToolkitCtx;
    ctx.logHandlers = &handler;
    GeneralNameValue g = text_name(2, "a");
    uint8_t* der = nullptr;
    uint32_t length = 0;
    // A valid dNSName "a", so each refusal below is caused by the one argument that is null or
    // zero.
    const uint8_t element[] = {0x82, 0x01, 0x61};
    EXPECT_EQ(altNameDecode(&ctx, element, 3, nullptr), 1799);
    EXPECT_EQ(altNameDecode(&ctx, nullptr, 3, &g), 1799);
    EXPECT_EQ(altNameDecode(&ctx, element, 0, &g), 1799);
    // The encoder reports its arguments under the decoder's names: a null output pointer appears
    // as inputDER and a null length pointer as inputLen, as the last three expected messages show.
    EXPECT_EQ(altNameEncode(&ctx, nullptr, &der, &length), 1799);
    EXPECT_EQ(altNameEncode(&ctx, &g, nullptr, &length), 1799);
    EXPECT_EQ(altNameEncode(&ctx, &g, &der, nullptr), 1799);
    const std::vector<std::string> expected = {"altname altName = 0", "altname inputDER = 0", "altname inputLen = 0",
                                               "altname altName = 0", "altname inputDER = 0", "altname inputLen = 0"};
    // Comparing the whole list checks the order too, and that each of the six calls reports
    // exactly once.
    EXPECT_EQ(capture.messages, expected);
    EXPECT_EQ(altNameDecode(nullptr, element, 0, &g), 1799);  // without a context nothing is reported
}

TEST(DistributionPointNames, BothKindsAndTheirRefusals) {
    DistributionPointNameValue relative;
    relative.kind = 1;
    // A Name with one RDN. On writing, the outer SEQUENCE is dropped and the tag 31 of the RDN's
    // SET becomes a1, so 300f310d300b... turns into a10d300b....
    relative.name_der = from_hex("300f310d300b06035504030c0443524c31");
    extder::Bytes out;
    ASSERT_EQ(dpNameEncode(out, relative), 0);
    EXPECT_EQ(hex(out), "a10d300b06035504030c0443524c31");
    extder::Element e;
    ASSERT_EQ(extder::readOnly(out.data(), uint32_t(out.size()), e), 0);
    DistributionPointNameValue back;
    ASSERT_EQ(dpNameDecode(e, back), 0);
    // Equality shows that the decoder rebuilds what the encoder took off, the SET tag and the
    // SEQUENCE around it.
    EXPECT_EQ(back, relative);

    DistributionPointNameValue two_rdns = relative;
    // The form under [1] has room for a single RDN, so a Name with two, CRL1 and CRL2, cannot be
    // written that way.
    two_rdns.name_der = from_hex("301e310d300b06035504030c0443524c31310d300b06035504030c0443524c32");
    out.clear();
    EXPECT_EQ(dpNameEncode(out, two_rdns), 1814);
    DistributionPointNameValue other_kind;
    other_kind.kind = 2;
    EXPECT_EQ(dpNameEncode(out, other_kind), 1799);
    // An element [2] is refused with 1793 on reading, while the unknown kind 2 gives 1799 on
    // writing.
    const bytes tag2 = from_hex("a2038201" "61");
    ASSERT_EQ(extder::readOnly(tag2.data(), uint32_t(tag2.size()), e), 0);
    EXPECT_EQ(dpNameDecode(e, back), 1793);
    // Full names: the GeneralNames' contents under [0].
    const bytes full = from_hex("a0068201618201" "62");
    ASSERT_EQ(extder::readOnly(full.data(), uint32_t(full.size()), e), 0);
    ASSERT_EQ(dpNameDecode(e, back), 0);
    // The two dNSNames "a" and "b" lie directly under [0], without a SEQUENCE of their own, and
    // keep their order.
    EXPECT_EQ(names(back.full_name), "k2:61,k2:62");
}

TEST(CalendarTimes, CodecAndComparison) {
    // The fraction is in microseconds and loses its trailing zeros when written: 120000 becomes
    // ".12".
    const Asn1Calendar t{2024, 2, 29, 23, 59, 59, 120000, 0};
    cc_bytes text{};
    ASSERT_EQ(calendarTimeEncode(&t, &text), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text.data), text.length), "20240229235959.12Z");
    // The encoder allocates the text and the caller has to release it, after the comparison above
    // has copied it.
    toolkitBytesFree(&text);
    Asn1Calendar back{};
    // 01:30 at an offset of one hour and thirty minutes is midnight UTC. The decoder stores the
    // time already converted, so back shows 00:00:00.
    const std::string zoned = "20240301013000+0130";
    ASSERT_EQ(calendarTimeDecode(reinterpret_cast<const uint8_t*>(zoned.data()), uint32_t(zoned.size()), &back), 0);
    EXPECT_EQ(time_text(back), "20240301000000.000000");
    EXPECT_EQ(calendarTimeDecode(nullptr, 0, &back), 1793);
    // Thirteen digits leave only one for the seconds, which gives 1797; a missing input gives
    // 1793.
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
        // Only the sign of the result is compared, so the function is free to return any positive
        // or negative number.
        EXPECT_EQ((c > 0) - (c < 0), r.sign) << time_text(r.a) << " " << time_text(r.b);
    }
}

TEST(Retag, WritesTheElementIntoTheList) {
    value_list list;
    const bytes contents = from_hex("0102");
    // cc_bytes has a pointer to non-const data, which is why the cast is needed although the
    // contents are only input. The length 2 has to match the two octets above.
    const cc_bytes in{const_cast<uint8_t*>(contents.data()), 2};
    // The contents come without a header, and the tag octet is the class bits with the number
    // added: 0x80 and 3 give 83.
    ASSERT_EQ(extRetag(nullptr, &in, 3, 0x80, list.list), 0);
    // 31 does not fit in the five low bits, where all ones announce a longer tag. The octet a0
    // becomes bf and the number follows in an octet of its own, 1f.
    ASSERT_EQ(extRetag(nullptr, &in, 31, 0xA0, list.list), 0);
    ASSERT_EQ(list.count(), 2u);
    const auto* first = list.at<cc_bytes>(0);
    const auto* second = list.at<cc_bytes>(1);
    EXPECT_EQ(hex(bytes(first->data, first->data + first->length)), "83020102");
    EXPECT_EQ(hex(bytes(second->data, second->data + second->length)), "bf1f020102");
    EXPECT_EQ(extRetag(nullptr, &in, -1, 0x80, list.list), 1799);
    // A refused tag number must add nothing, so the list still holds the two elements from before.
    EXPECT_EQ(list.count(), 2u);
}

}  // namespace
