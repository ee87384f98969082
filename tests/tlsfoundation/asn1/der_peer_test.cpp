// Our DER against an independent implementation (pyasn1): what our encoders write, pyasn1 decodes to
// the same values and would encode identically; what pyasn1 writes, our decoders read back.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "common/stack/ptr_stack.h"
#include "common/time/time_service.h"
#include "crypto/asn1/asn1.h"
#include "crypto/objects/objects.h"
#include "tests/tlsfoundation/asn1/asn1_test_support.h"

namespace {

using namespace asn1_test;

const char* kPython = "/usr/bin/python3";

std::string peer_command(const std::string& arguments) {
    return std::string(kPython) + " " + source_path("tests/tlsfoundation/asn1/der_peer.py") + " " + arguments;
}

// Calls the encoder twice: with a null cursor it only returns the size, and the second call fills
// a buffer of that size. The value must be one the encoder accepts, since the size is used as it
// comes.
template <class Encoder, class T>
Bytes encode(const T* value, Encoder encoder) {
    Bytes out(static_cast<size_t>(encoder(value, nullptr)));
    uint8_t* p = out.data();
    encoder(value, &p);
    return out;
}

// A magnitude as hex without leading zeros ("0" for zero), signed by the string's type.
std::string signed_hex(const ASN1_STRING* value) {
    std::string digits;
    static const char* kDigits = "0123456789ABCDEF";
    for (int32_t i = 0; i < value->length; ++i) {
        digits += kDigits[value->data[i] >> 4];
        digits += kDigits[value->data[i] & 15];
    }
    // Works on digits rather than octets, so 0F becomes "F". An empty magnitude has no digits and
    // is printed as "0", like one made of zeros.
    const size_t first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? "0" : digits.substr(first);
    // Zero gets no minus sign even when the type is negative, which matches the encoder: it writes
    // minus zero as plain zero.
    return (value->type == ASN1_TYPE_NEG_INTEGER && digits != "0" ? "-" : "") + digits;
}

// Returns a string the caller must release. The type is set again after the bytes, so the
// requested one holds whatever ASN1_STRING_set_bytes does to that field.
ASN1_STRING* make_string(int32_t type, const Bytes& bytes) {
    ASN1_STRING* s = ASN1_STRING_type_new(type);
    ASN1_STRING_set_bytes(s, bytes.data(), static_cast<int32_t>(bytes.size()));
    s->type = type;
    return s;
}

// Builds one line for the peer, with the spaces taken out of the hex: a true BOOLEAN becomes
// "BOOLEAN|1|0101FF". The value must contain neither the separator nor a line break.
std::string line(const char* kind, const std::string& value, const Bytes& der) {
    std::string h = to_hex(der);
    h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
    return std::string(kind) + "|" + value + "|" + h + "\n";
}

TEST(DerPeer, PyAsn1ReadsWhatOurEncodersWrite) {
    // The fixed seed repeats the same draws on every run, so a failure can be reproduced.
    std::mt19937_64 rng(20240611);
    using crypto_test::random_bytes;
    std::string lines;
    // INTEGERs of every sign and size, magnitudes with and without leading zeros and top bits.
    for (int i = 0; i < 400; ++i) {
        // Sizes 128 and 129 lie where the content no longer fits the one-octet length form, and
        // 300 needs two length octets.
        const size_t size = std::vector<size_t>{0, 1, 1, 2, 3, 8, 20, 64, 128, 129, 300}[rng() % 11];
        Bytes magnitude = random_bytes(rng, size);
        // A leading 0x80 tests the sign bit. As a positive value it needs a zero octet in front,
        // while -128 fits the single octet 80.
        if (size && rng() % 4 == 0) magnitude[0] = 0x80;
        // Zeros after the first octet give values such as -256, where the two's complement carry
        // runs through the whole magnitude.
        if (size && rng() % 8 == 0) std::fill(magnitude.begin() + 1, magnitude.end(), 0);
        const bool negative = rng() % 2;
        // A non-negative value is written as held, so only a minimal one is DER; a negative one is
        // written minimally whatever zeros lead its magnitude.
        if (size > 1 && negative && rng() % 4 == 0) magnitude[0] = 0;
        // Zero loses all its octets here, so the encoder also meets an empty magnitude, which it
        // must write as 02 01 00.
        if (!negative) magnitude.erase(magnitude.begin(), std::find_if(magnitude.begin(), magnitude.end(), [](uint8_t b) { return b != 0; }));
        ASN1_STRING* value = make_string(negative ? ASN1_TYPE_NEG_INTEGER : ASN1_TAG_INTEGER, magnitude);
        lines += line("INTEGER", signed_hex(value), encode(value, ASN1_INTEGER_ENCODE_DER));
        ASN1_STRING_release(value);
    }
    for (int i = 0; i < 100; ++i) {
        const Bytes data = random_bytes(rng, rng() % 6);
        ASN1_STRING* value = make_string(ASN1_TAG_BIT_STRING, data);
        // With no data there is no octet to hold unused bits, so the count must be 0. Otherwise it
        // is at most 7, and the subtraction below cannot wrap.
        const int unused = data.empty() ? 0 : static_cast<int>(rng() % 8);
        value->flags = ASN1_STRING_FLAG_BITS_LEFT | unused;
        std::string bits;
        // Only the used bits go into the value, first bit from the top of the first octet. The
        // random data may have ones in the unused bits; DER wants zeros there, so the encoder has
        // to clear them.
        for (size_t k = 0; k < data.size() * 8 - static_cast<size_t>(unused) && !data.empty(); ++k)
            bits += (data[k / 8] >> (7 - k % 8) & 1) ? '1' : '0';
        lines += line("BITSTRING", bits, encode(value, ASN1_BIT_STRING_ENCODE_DER));
        ASN1_STRING_release(value);
    }
    // Lengths on both sides of each change of form: 127 takes one length octet, 128 takes two (81
    // 80), 256 takes three (82 01 00) and 65536 takes four.
    for (size_t size : {0, 1, 127, 128, 255, 256, 65536}) {
        ASN1_STRING* value = make_string(ASN1_TAG_OCTET_STRING, random_bytes(rng, size));
        std::string h = to_hex(value->data, static_cast<size_t>(value->length));
        h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
        lines += line("OCTETSTRING", h, encode(value, ASN1_OCTET_STRING_ENCODE_DER));
        ASN1_STRING_release(value);
    }
    for (int b : {0, 0xFF}) {
        Bytes der(3);
        uint8_t* p = der.data();
        ASN1_BOOLEAN_ENCODE_DER(b, &p);
        lines += line("BOOLEAN", b ? "1" : "0", der);
    }
    ASN1_TYPE null{ASN1_TAG_NULL, {nullptr}};
    lines += line("NULL", "", encode(&null, ASN1_TYPE_ENCODE_DER));
    for (const char* text : {"Example Org", "a'b(c)+,-./:=? 09AZaz"}) {
        const std::string t = text;
        ASN1_STRING* value = make_string(ASN1_TAG_PRINTABLESTRING, Bytes(t.begin(), t.end()));
        lines += line("PRINTABLE", t, encode(value, ASN1_STRING_ENCODE_DER));
        // The same characters under another tag: both texts keep to characters allowed in either
        // type, so nothing but the tag should change.
        value->type = ASN1_TAG_IA5STRING;
        lines += line("IA5", t, encode(value, ASN1_STRING_ENCODE_DER));
        ASN1_STRING_release(value);
    }
    // Times as the time service formats them.
    for (int i = 0; i < 60; ++i) {
        // Odd rounds shift the time back, which can take it below zero; the cast to a signed type
        // therefore comes before the subtraction.
        const TIME_OBJ t{static_cast<int64_t>(rng() % 4102444800u) - (i % 2 ? 631152000 : 0), 0};
        for (int format : {TIME_FORMAT_UTCTIME, TIME_FORMAT_GENERALIZEDTIME}) {
            char text[32];
            // UTCTIME has a two-digit year and cannot express every time drawn. A refusal skips
            // this format only, so the same time is still tried as GENERALIZEDTIME.
            if (TIME_format_impl(&t, format, text, sizeof text) != 0) continue;
            const std::string s = text;
            ASN1_STRING* value = make_string(format == TIME_FORMAT_UTCTIME ? ASN1_TAG_UTCTIME : ASN1_TAG_GENERALIZEDTIME,
                                             Bytes(s.begin(), s.end()));
            lines += line(format == TIME_FORMAT_UTCTIME ? "UTCTIME" : "GENERALIZEDTIME", s,
                          encode(value, ASN1_TIME_ENCODE_DER));
            ASN1_STRING_release(value);
        }
    }
    // SET OF INTEGER, the items given in DER order (our encoder keeps the order it is given).
    for (int i = 0; i < 40; ++i) {
        std::vector<std::pair<Bytes, ASN1_STRING*>> items;
        // Zero to four items, so the empty set is covered too.
        for (int k = static_cast<int>(rng() % 5); k > 0; --k) {
            Bytes magnitude = random_bytes(rng, 1 + rng() % 9);
            // Setting the lowest bit keeps the first octet from being zero, which is what makes
            // the magnitude minimal.
            magnitude[0] |= 1;  // minimal
            ASN1_STRING* v = make_string(rng() % 2 ? ASN1_TYPE_NEG_INTEGER : ASN1_TAG_INTEGER, magnitude);
            items.emplace_back(encode(v, ASN1_INTEGER_ENCODE_DER), v);
        }
        // Orders the items by their encoded octets, not by value: 5 (02 01 05) comes before -1 (02
        // 01 FF), and both come before 128 (02 02 00 80).
        std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        PTR_STACK* stack = PTR_STACK_new(nullptr);
        std::string values;
        for (auto& [der, v] : items) {
            PTR_STACK_push(stack, v);
            values += (values.empty() ? "" : ",") + signed_hex(v);
        }
        // The first call measures, the second writes. 17 is the tag of SET and 0 the universal
        // class; both calls must get the same arguments or the buffer would not fit.
        Bytes der(static_cast<size_t>(ASN1_SET_ENCODE_DER(stack, nullptr, ASN1_i2d_adapter<ASN1_STRING, ASN1_INTEGER_ENCODE_DER>, 17, 0)));
        uint8_t* p = der.data();
        ASN1_SET_ENCODE_DER(stack, &p, ASN1_i2d_adapter<ASN1_STRING, ASN1_INTEGER_ENCODE_DER>, 17, 0);
        lines += line("SETOFINTEGER", values, der);
        // Frees the items along with the stack, so the pointers left in the vector must not be
        // used after this.
        PTR_STACK_free_all(stack, ASN1_free_adapter<ASN1_STRING, ASN1_STRING_release>);
    }
    // The table: every body is a canonical identifier, and the rows with published identifiers hold them.
    for (int id = 0; id < OBJ_NUM_IDS; ++id) {
        const ASN1_OBJECT* row = OBJ_NID2OBJ(id);
        if (row && row->length > 0) lines += line("TABLEBODY", std::to_string(id), encode(row, ASN1_OBJECT_ENCODE_DER));
    }
    ERR_clear_queue();  // the empty rows queued "unknown nid"
    // Several ids share one identifier, such as 124 and 125, so the rows are checked from id to
    // identifier and not the other way round.
    const struct {
        int id;
        const char* dotted;
    } published[] = {
        {0, "0.0"}, {3, "1.2.840.113549.2.2"}, {4, "1.2.840.113549.2.5"}, {5, "1.2.840.113549.3.4"},
        {6, "1.2.840.113549.1.1.1"}, {7, "1.2.840.113549.1.1.2"}, {8, "1.2.840.113549.1.1.4"},
        {13, "2.5.4.3"}, {14, "2.5.4.6"}, {15, "2.5.4.7"}, {16, "2.5.4.8"}, {17, "2.5.4.10"}, {18, "2.5.4.11"},
        {19, "2.5.8.1.1"}, {28, "1.2.840.113549.1.3.1"}, {31, "1.3.14.3.2.7"}, {37, "1.2.840.113549.3.2"},
        {41, "1.3.14.3.2.18"}, {42, "1.3.14.3.2.15"}, {44, "1.2.840.113549.3.7"}, {48, "1.2.840.113549.1.9.1"},
        {64, "1.3.14.3.2.26"}, {65, "1.2.840.113549.1.1.5"}, {66, "1.3.14.3.2.13"}, {67, "1.3.14.3.2.12"},
        {70, "1.3.14.3.2.27"}, {87, "2.5.29.19"}, {113, "1.2.840.10040.4.3"}, {115, "1.3.14.3.2.29"},
        {116, "1.2.840.10040.4.1"}, {142, "2.16.840.1.101.3.4.1.2"}, {150, "2.16.840.1.101.3.4.1.42"},
        {124, "1.1.1.1.666"}, {125, "1.1.1.1.666"}, {179, "1.2.840.10045.4.1"}, {193, "1.2.840.10045.4.1"},
        {194, "1.3.132"}, {195, "1.3.132"}, {196, "1.3.132"},
    };
    for (const auto& p : published) lines += line("TABLEOID", p.dotted, encode(OBJ_NID2OBJ(p.id), ASN1_OBJECT_ENCODE_DER));

    const char* tmp = std::getenv("TMPDIR");
    // The process id keeps test processes that run at the same time from writing to the same file.
    const std::string path = std::string(tmp ? tmp : "/tmp") + "/der_peer_" + std::to_string(getpid()) + ".txt";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the peer opens it.
    std::ofstream(path) << lines;
    std::string output;
    const int status = run_command(peer_command("check " + path), output);
    std::remove(path.c_str());
    EXPECT_EQ(status, 0) << output;
    // The leading space matters: without it "10 failures" would match as well. Asking for the text
    // also catches a peer that exits with 0 before it has counted anything.
    EXPECT_NE(output.find(" 0 failures"), std::string::npos) << output;
}

TEST(DerPeer, OurDecodersReadWhatPyAsn1Writes) {
    std::string output;
    ASSERT_EQ(run_command(peer_command("generate 7"), output), 0) << output;
    int checked = 0;
    for (const std::string& text : split(output, '\n')) {
        // The output ends with a line break, which leaves an empty last part.
        if (text.empty()) continue;
        const std::vector<std::string> f = split(text, '|');
        // Empty fields are kept by the split, so an empty OCTETSTRING still has three.
        ASSERT_EQ(f.size(), 3u) << text;
        const Bytes der = hex(f[2]);
        const uint8_t* p = der.data();
        const auto size = static_cast<int32_t>(der.size());
        SCOPED_TRACE(text);
        if (f[0] == "INTEGER") {
            ASN1_STRING* v = d2i_ASN1_INTEGER(nullptr, &p, size);
            ASSERT_NE(v, nullptr);
            // The peer may write a negative zero, which signed_hex never returns.
            EXPECT_EQ(signed_hex(v), f[1] == "-0" ? "0" : f[1]);
            EXPECT_EQ(encode(v, ASN1_INTEGER_ENCODE_DER), der);
            ASN1_STRING_release(v);
        } else if (f[0] == "OID") {
            ASN1_OBJECT* o = d2i_ASN1_OBJECT(nullptr, &p, size);
            ASSERT_NE(o, nullptr);
            // An identifier found in the table is printed by its name, so the dotted text can be
            // compared only for those the table does not know.
            if (OBJ_obj2nid(o) == 0) {
                char buffer[256];
                EXPECT_EQ(OBJ_object_text(buffer, sizeof buffer, o), static_cast<int>(f[1].size()));
                EXPECT_EQ(std::string(buffer), f[1]);
            }
            EXPECT_EQ(encode(o, ASN1_OBJECT_ENCODE_DER), der);
            ASN1_OBJECT_release(o);
        } else if (f[0] == "BITSTRING") {
            ASN1_STRING* v = d2i_ASN1_BIT_STRING(nullptr, &p, size);
            ASSERT_NE(v, nullptr);
            // The decoder keeps the count of unused bits in the low three bits of the flags.
            const int unused = v->flags & 7;
            std::string bits;
            for (int32_t k = 0; k < v->length * 8 - (v->length ? unused : 0); ++k)
                bits += (v->data[k / 8] >> (7 - k % 8) & 1) ? '1' : '0';
            EXPECT_EQ(bits, f[1]);
            EXPECT_EQ(encode(v, ASN1_BIT_STRING_ENCODE_DER), der);
            ASN1_STRING_release(v);
        } else if (f[0] == "OCTETSTRING") {
            ASN1_STRING* v = d2i_ASN1_OCTET_STRING(nullptr, &p, size);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(Bytes(v->data, v->data + v->length), hex(f[1]));
            EXPECT_EQ(encode(v, ASN1_OCTET_STRING_ENCODE_DER), der);
            ASN1_STRING_release(v);
        } else if (f[0] == "SETOFINTEGER") {
            PTR_STACK* items = d2i_ASN1_SET(nullptr, &p, size, ASN1_d2i_adapter<ASN1_STRING, d2i_ASN1_INTEGER>,
                                            ASN1_free_adapter<ASN1_STRING, ASN1_STRING_release>, 17, 0);
            ASSERT_NE(items, nullptr);
            std::string values;
            for (int i = 0; i < PTR_STACK_count(items); ++i)
                values += (i ? "," : "") + signed_hex(static_cast<ASN1_STRING*>(PTR_STACK_value(items, i)));
            EXPECT_EQ(values, f[1]);
            Bytes again(der.size());
            uint8_t* q = again.data();
            ASN1_SET_ENCODE_DER(items, &q, ASN1_i2d_adapter<ASN1_STRING, ASN1_INTEGER_ENCODE_DER>, 17, 0);
            EXPECT_EQ(again, der);
            PTR_STACK_free_all(items, ASN1_free_adapter<ASN1_STRING, ASN1_STRING_release>);
        } else {
            ADD_FAILURE() << "unknown kind";
        }
        // Whatever the kind, the decoder must have consumed the element exactly.
        EXPECT_EQ(p, der.data() + der.size());
        ++checked;
    }
    // Guards against a generator that stops early, which would otherwise pass with fewer lines
    // checked. The number has to change together with what der_peer.py generates.
    EXPECT_EQ(checked, 750);
    // Decoding valid input must queue nothing, and neither may looking up an identifier that the
    // table lacks.
    EXPECT_EQ(ERR_peek_oldest(), 0u);
}

}  // namespace
