/*
 * Converts general names, X.400 addresses, distribution point names and reason flags between value
 * structures and their DER. Decoding goes from the list of names to the single name and then to a
 * reader for its kind; the public decoders fill a local value and hand it over only once
 * everything has been accepted. Encoding appends elements to a byte buffer, and the address writer
 * runs the decoder over its own output before releasing it. Directory names are checked by a
 * temporary name object. Functions that can fail return 0 for success or a toolkit error code.
 */
#include "sigilo/toolkit/altname.h"

#include <algorithm>
#include <new>

#include "cryptocore/ber/cc_ber.h"
#include "cryptocore/core/cc_mem.h"
#include "sigilo/toolkit/nameobj.h"

using namespace extder;

namespace {

// An IA5String holds 7-bit characters, so generalNameCheck applies this to the kinds of that type.
// An empty text passes.
bool isAscii(const ExtBytes& text) {
    for (uint8_t c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

bool isDirectoryStringTag(uint8_t tag) {
    return tag == kUtf8String || tag == kPrintableString || tag == kTeletexString ||
           tag == kUniversalString || tag == kBmpString;
}

// The characters of a NumericString: digits and spaces.
bool isNumeric(const ExtBytes& text) {
    for (uint8_t c : text) {
        if (c != ' ' && (c < '0' || c > '9')) return false;
    }
    return true;
}

// NumericString when every character is a digit or a space, else PrintableString.
uint8_t numericOrPrintable(const ExtBytes& text) { return isNumeric(text) ? kNumericString : kPrintableString; }

// ---- ORAddress

int readORText(const Element& wrapper, ORText& out) {
    Element inner;
    int status = readOnly(wrapper.contents, wrapper.length, inner);
    if (status) return tkErrInputMissing;
    if (!inner.is(kNumericString) && !inner.is(kPrintableString)) return tkErrInputMissing;
    if (inner.length == 0) return tkErrInputMissing;
    out = ORText{inner.tag, inner.body()};
    if (inner.is(kNumericString) && !isNumeric(out.text)) return tkErrInputMissing;
    return 0;
}

// The string type follows from the characters, not from text.tag: "724" goes out as a
// NumericString and "ES" as a PrintableString. An empty text counts as numeric here and is refused
// later, when orAddressEncodeContents reads its output back.
void putORText(Bytes& out, uint8_t wrapper, const ORText& text) {
    put(out, wrapper, tlv(numericOrPrintable(text.text), text.text));
}

// Refuses an empty text but does not look at the tag, which the callers match beforehand.
int readText(const Element& e, ExtBytes& out) {
    if (e.length == 0) return tkErrInputMissing;
    out = e.body();
    return 0;
}

// A non-empty NumericString's contents: digits and spaces only.
int readNumeric(const Element& e, ExtBytes& out) {
    if (readText(e, out) || !isNumeric(out)) return tkErrInputMissing;
    return 0;
}

// An absent element succeeds and leaves `out` unset, while one that is present but empty is an
// error. This keeps "not given" apart from "given wrongly".
int readOptionalText(const std::optional<Element>& e, std::optional<ExtBytes>& out) {
    return e ? readText(*e, out.emplace()) : 0;
}

// A SEQUENCE OF 1 to `most` non-empty strings of one tag.
int readStringList(const Element& list, uint8_t tag, size_t most, std::vector<ExtBytes>& out) {
    Reader r(list);
    std::vector<ExtBytes> items;
    while (!r.done()) {
        Element e;
        // The size test comes before the push, so with `most` at 4 the fifth string is refused.
        // The tag and length are looked at only after next has succeeded.
        if (r.next(e) || !e.is(tag) || e.length == 0 || items.size() == most) return tkErrInputMissing;
        items.push_back(e.body());
    }
    if (items.empty()) return tkErrInputMissing;
    out = std::move(items);
    return 0;
}

// A non-empty SEQUENCE OF SEQUENCE { type, value }, both non-empty strings of one tag.
int readStringPairs(const Element& list, uint8_t tag, std::vector<std::pair<ExtBytes, ExtBytes>>& out) {
    // Pairs keep their order and repeated types are kept too. There is no upper bound here; a
    // caller that needs one checks the size afterwards, as extension type 6 does.
    Reader r(list);
    std::vector<std::pair<ExtBytes, ExtBytes>> pairs;
    while (!r.done()) {
        Element pair, type, value;
        if (r.expect(kSequence, pair)) return tkErrInputMissing;
        Reader p(pair);
        if (p.expect(tag, type) || p.expect(tag, value) || !p.done()) return tkErrInputMissing;
        if (type.length == 0 || value.length == 0) return tkErrInputMissing;
        pairs.emplace_back(type.body(), value.body());
    }
    if (pairs.empty()) return tkErrInputMissing;
    out = std::move(pairs);
    return 0;
}

// Returns the elements back to back without an outer tag, so the caller can put them under a
// SEQUENCE or under a context tag such as 0xA6.
Bytes stringList(uint8_t tag, const std::vector<ExtBytes>& items) {
    Bytes out;
    for (const auto& item : items) put(out, tag, item);
    return out;
}

Bytes stringPairs(uint8_t tag, const std::vector<std::pair<ExtBytes, ExtBytes>>& pairs) {
    Bytes out;
    for (const auto& [type, value] : pairs) {
        Bytes pair;
        put(pair, tag, type);
        put(pair, tag, value);
        put(out, kSequence, pair);
    }
    return out;
}

// Writes nothing for an absent text, but an empty element for one that is present and empty. In an
// address, the read-back at the end of encoding refuses that element.
void putOptional(Bytes& out, uint8_t tag, const std::optional<ExtBytes>& text) {
    if (text) put(out, tag, *text);
}

// The fields are tried once each, in ascending tag number, and all are optional. An element that
// is out of order, repeated or unknown matches no later test, stays unread and fails the final
// done() check: 0x83 followed by 0x81 is refused. The low octets 0x80, 0x81, 0x83 and 0x84 are
// primitive strings, while the tags around a CHOICE (0x61, 0x62, 0xA2) are constructed.
int readStandardAttributes(const Element& seq, ORAddressValue& v) {
    Reader r(seq);
    Element e;
    int status = 0;
    if (r.take_if(0x61, e) && (status = readORText(e, v.country_name.emplace()))) return status;
    if (r.take_if(0x62, e) && (status = readORText(e, v.administration_domain_name.emplace()))) {
        return status;
    }
    if (r.take_if(0x80, e) && (status = readNumeric(e, v.network_address.emplace()))) return status;
    if (r.take_if(0x81, e) && (status = readText(e, v.terminal_identifier.emplace()))) return status;
    if (r.take_if(0xA2, e) && (status = readORText(e, v.private_domain_name.emplace()))) return status;
    if (r.take_if(0x83, e) && (status = readText(e, v.organization_name.emplace()))) return status;
    if (r.take_if(0x84, e) && (status = readNumeric(e, v.numeric_user_identifier.emplace()))) {
        return status;
    }
    // The personal name is kept as its undecoded contents, and orAddressEncodeContents puts the
    // same bytes back under 0xA5. Its members are not checked on either path.
    if (r.take_if(0xA5, e)) v.personal_name = e.body();
    if (r.take_if(0xA6, e) &&
        (status = readStringList(e, kPrintableString, 4, v.organizational_unit_names))) {
        return status;
    }
    return r.done() ? 0 : tkErrInputMissing;
}

// ---- ORAddress extension attributes

bool isTextType(uint32_t type) { return (type >= 1 && type <= 3) || type == 7; }

// The types whose value may also come as a primitive [1] holding the text's bytes or the INTEGER's
// contents; every other type's value is an element of its own inside a constructed [1].
bool hasPrimitiveForm(uint32_t type) { return isTextType(type) || type == 23; }

// The members of a SET whose members are told apart by their identifier octets: each member goes
// to the slot of its tag in whatever order they come (BER leaves a SET unsorted); a member of
// another tag, or a second one of the same tag, is refused.
template <size_t N>
int readSetMembers(const Element& set, const uint8_t (&tags)[N], std::optional<Element> (&members)[N]) {
    Reader r(set);
    while (!r.done()) {
        Element e;
        if (r.next(e)) return tkErrInputMissing;
        size_t i = 0;
        while (i < N && !e.is(tags[i])) ++i;
        // The slots must be empty on entry, since a filled one counts as a repeated member.
        // Whether a member is required is for the caller to decide.
        if (i == N || members[i]) return tkErrInputMissing;
        members[i] = e;
    }
    return 0;
}

// TeletexPersonalName ::= SET { [0] surname, [1] given-name, [2] initials,
// [3] generation-qualifier } of IMPLICIT TeletexStrings, all but the surname optional.
int readTeletexPersonalName(const Element& set, ORTeletexPersonalName& out) {
    // The position in this table is the index into `m`, so both must change together. The
    // surname's slot is tested before it is dereferenced, and the order of the conditions below
    // matters for that.
    static constexpr uint8_t tags[] = {0x80, 0x81, 0x82, 0x83};
    std::optional<Element> m[4];
    if (readSetMembers(set, tags, m) || !m[0] || readText(*m[0], out.surname) ||
        readOptionalText(m[1], out.given_name) || readOptionalText(m[2], out.initials) ||
        readOptionalText(m[3], out.generation_qualifier)) {
        return tkErrInputMissing;
    }
    return 0;
}

// PDSParameter ::= SET { PrintableString OPTIONAL, TeletexString OPTIONAL }
int readPDSParameter(const Element& set, ORPDSParameter& out) {
    static constexpr uint8_t tags[] = {kPrintableString, kTeletexString};
    std::optional<Element> m[2];
    // Neither member is required, so an empty SET is accepted and leaves both strings unset.
    if (readSetMembers(set, tags, m) || readOptionalText(m[0], out.printable_string) ||
        readOptionalText(m[1], out.teletex_string)) {
        return tkErrInputMissing;
    }
    return 0;
}

// UnformattedPostalAddress ::= SET { SEQUENCE SIZE (1..6) OF PrintableString OPTIONAL,
// TeletexString OPTIONAL }
int readUnformattedPostalAddress(const Element& set, ORUnformattedPostalAddress& out) {
    static constexpr uint8_t tags[] = {kSequence, kTeletexString};
    std::optional<Element> m[2];
    // The SEQUENCE may be missing, but when present it must hold one to six strings. Missing lines
    // leave printable_address empty, which putExtensionValue takes as "write no SEQUENCE".
    if (readSetMembers(set, tags, m) ||
        (m[0] && readStringList(*m[0], kPrintableString, 6, out.printable_address)) ||
        readOptionalText(m[1], out.teletex_string)) {
        return tkErrInputMissing;
    }
    return 0;
}

// PresentationAddress ::= SEQUENCE { [0] pSelector, [1] sSelector, [2] tSelector, [3] nAddresses },
// each inside its EXPLICIT tag: optional OCTET STRING selectors in that order and a non-empty SET
// OF OCTET STRING. `contents` are the SEQUENCE's contents.
int checkPresentationAddress(const Element& contents) {
    Reader r(contents);
    Element part, inner;
    // Each selector may be skipped, but the order is fixed: once 0xA1 has been passed over or
    // taken, a later 0xA0 is left for the test of 0xA3 and fails there.
    for (const uint8_t selector : {uint8_t(0xA0), uint8_t(0xA1), uint8_t(0xA2)}) {
        if (r.take_if(selector, part) &&
            (readOnly(part.contents, part.length, inner) || !inner.is(kOctetString))) {
            return tkErrInputMissing;
        }
    }
    if (r.expect(0xA3, part) || readOnly(part.contents, part.length, inner) || !inner.is(kSet) ||
        inner.length == 0 || !r.done()) {
        return tkErrInputMissing;
    }
    // `inner` now holds the SET of addresses. The loop reads from it and can therefore reuse
    // `part` for the members.
    for (Reader addresses(inner); !addresses.done();) {
        if (addresses.expect(kOctetString, part)) return tkErrInputMissing;
    }
    return 0;
}

// ExtendedNetworkAddress ::= CHOICE { SEQUENCE { [0] number, [1] sub-address OPTIONAL }
// (IMPLICIT NumericStrings), [0] IMPLICIT PresentationAddress }
int readExtendedNetworkAddress(const Element& e, ORExtendedNetworkAddress& out) {
    if (e.is(0xA0)) {
        if (checkPresentationAddress(e)) return tkErrInputMissing;
        // The [0] tag is IMPLICIT and stands in place of the SEQUENCE tag. The SEQUENCE tag is put
        // back so that the stored bytes are a complete element; putExtensionValue swaps it for
        // 0xA0 again.
        out.presentation_address = tlv(kSequence, e.body());
        return 0;
    }
    if (!e.is(kSequence)) return tkErrInputMissing;
    Reader r(e);
    Element number, sub;
    if (r.expect(0x80, number) || readNumeric(number, out.number)) return tkErrInputMissing;
    if (r.take_if(0x81, sub) && readNumeric(sub, out.sub_address.emplace())) return tkErrInputMissing;
    return r.done() ? 0 : tkErrInputMissing;
}

// TerminalType ::= INTEGER (0..256), in its minimal form; `e` is the INTEGER or the primitive [1]
// that holds its contents.
int readTerminalType(const Element& e, uint32_t& out) {
    uint32_t value = 0;
    // Encoding the value again and comparing the octets enforces the minimal form: 00 05 reads as
    // 5, whose contents are 05, so it is refused. 256 is held as 01 00, which is why two octets
    // are allowed.
    if (readUnsigned(e, 2, value) || value > 256 || e.body() != unsignedContents(value)) {
        return tkErrInputMissing;
    }
    out = value;
    return 0;
}

// The value element of an extension attribute (inside its constructed [1]), in the form of its type.
int readExtensionValue(const Element& e, ORExtensionAttribute& out) {
    // out.type must be set before the call, as it decides which form is accepted and which member
    // of `out` is filled.
    const uint32_t type = out.type;
    if (isTextType(type) || type == 8 || type == 9) {
        // Types 1-3 and 7 take a primitive element of whatever single-octet tag; that tag is
        // remembered in text_tag so that the text is written back under it.
        if (e.high_tag || e.constructed() || readText(e, out.text)) return tkErrInputMissing;
        // The country name and postal code are a CHOICE of NumericString and PrintableString.
        if (type == 8 || type == 9) {
            if (!e.is(kPrintableString) && !(e.is(kNumericString) && isNumeric(out.text))) {
                return tkErrInputMissing;
            }
        }
        out.text_tag = e.tag;
        return 0;
    }
    switch (type) {
    case 4:
        return e.is(kSet) ? readTeletexPersonalName(e, out.personal_name) : tkErrInputMissing;
    case 5:
        return e.is(kSequence) ? readStringList(e, kTeletexString, 4, out.teletex_units) : tkErrInputMissing;
    case 6:
        // readStringPairs sets no upper limit, so the bound of four pairs is applied once the list
        // has been read.
        if (!e.is(kSequence) || readStringPairs(e, kTeletexString, out.teletex_domain_defined) ||
            out.teletex_domain_defined.size() > 4) {
            return tkErrInputMissing;
        }
        return 0;
    case 16:
        return e.is(kSet) ? readUnformattedPostalAddress(e, out.postal_address) : tkErrInputMissing;
    case 22:
        return readExtendedNetworkAddress(e, out.network_address);
    case 23:
        return e.is(kInteger) ? readTerminalType(e, out.terminal_type) : tkErrInputMissing;
    default:  // 10-15, 17-21
        return e.is(kSet) ? readPDSParameter(e, out.pds_parameter) : tkErrInputMissing;
    }
}

int readExtensionAttribute(const Element& seq, ORExtensionAttribute& out) {
    Reader r(seq);
    Element type, value;
    // The type number must be a single octet from 0 to 23. The length is tested before the octet
    // is read, which also covers an empty element.
    if (r.next(type) || !type.is(0x80) || type.length != 1 || type.contents[0] > 23) {
        return tkErrInputMissing;
    }
    // Class and number are tested rather than one fixed octet, because both the constructed 0xA1
    // and the primitive 0x81 are accepted. The constructed bit picks the branch further down.
    if (r.next(value) || value.high_tag || value.cls() != kContext || value.number() != 1) return tkErrInputMissing;
    if (!r.done()) return tkErrInputMissing;
    out.type = type.contents[0];
    // The value of type 0 is not looked at. The caller drops the attribute, so the placeholder
    // that putExtensionAttribute writes for an unknown type reads back as nothing.
    if (out.type == 0) return 0;  // read and ignored
    if (!value.constructed()) {   // the value's bytes directly under the tag
        if (!hasPrimitiveForm(out.type) || value.length == 0) return tkErrInputMissing;
        if (out.type == 23) return readTerminalType(value, out.terminal_type);
        out.text = value.body();
        // The primitive form carries no string tag of its own, so one is chosen by type:
        // PrintableString for 1 and 7, TeletexString for 2 and 3. Encoding then uses it for the
        // explicit form.
        out.text_tag = out.type == 1 || out.type == 7 ? kPrintableString : kTeletexString;
        return 0;
    }
    Element inner;
    if (readOnly(value.contents, value.length, inner)) return tkErrInputMissing;
    return readExtensionValue(inner, out);
}

// ExtensionAttributes ::= SET SIZE (1..256) OF ExtensionAttribute: an empty SET is refused.
int readExtensionAttributes(const Element& set, ORAddressValue& v) {
    // A SET holding only attributes of type 0 is not empty and is accepted, though it adds nothing
    // to the list. Attributes that repeat a type are all kept, in the order read.
    if (set.length == 0) return tkErrInputMissing;
    Reader r(set);
    while (!r.done()) {
        Element seq;
        if (r.expect(kSequence, seq)) return tkErrInputMissing;
        ORExtensionAttribute attr;
        if (const int status = readExtensionAttribute(seq, attr)) return status;
        if (attr.type != 0) v.extension_attributes.push_back(std::move(attr));
    }
    return 0;
}

// The element of an extension attribute's value, written from the member of its type with SET
// members in DER order: by tag class, then tag number (the constructed bit plays no part); 1795
// for an extended network address that holds both of its forms.
int putExtensionValue(Bytes& out, const ORExtensionAttribute& a) {
    Bytes body;
    switch (a.type) {
    case 1:
    case 2:
    case 3:
    case 7:
        // A text_tag of 0 means that no string type was recorded, and the same defaults by type
        // apply as when a primitive form is read.
        put(out, a.text_tag ? a.text_tag : (a.type == 1 || a.type == 7 ? kPrintableString : kTeletexString),
            a.text);
        return 0;
    case 4:
        put(body, 0x80, a.personal_name.surname);
        putOptional(body, 0x81, a.personal_name.given_name);
        putOptional(body, 0x82, a.personal_name.initials);
        putOptional(body, 0x83, a.personal_name.generation_qualifier);
        put(out, kSet, body);
        return 0;
    case 5:
        put(out, kSequence, stringList(kTeletexString, a.teletex_units));
        return 0;
    case 6:
        put(out, kSequence, stringPairs(kTeletexString, a.teletex_domain_defined));
        return 0;
    case 8:
    case 9: {
        // The string type held is written back when it can carry the text (a PrintableString of
        // digits stays one); otherwise, or with none, NumericString for digits and spaces only.
        const bool kept = a.text_tag == kPrintableString || (a.text_tag == kNumericString && isNumeric(a.text));
        put(out, kept ? a.text_tag : numericOrPrintable(a.text), a.text);
        return 0;
    }
    case 16:  // the SEQUENCE (universal 16) before the TeletexString (universal 20)
        if (!a.postal_address.printable_address.empty()) {
            put(body, kSequence, stringList(kPrintableString, a.postal_address.printable_address));
        }
        putOptional(body, kTeletexString, a.postal_address.teletex_string);
        put(out, kSet, body);
        return 0;
    case 22: {
        const ORExtendedNetworkAddress& n = a.network_address;
        // The two forms exclude each other: with a presentation address, a number or sub-address
        // is an error. The stored element is a whole SEQUENCE, of which only the contents go under
        // 0xA0, so 30 05 ... becomes A0 05 ....
        if (n.presentation_address) {
            Element address;
            if (!n.number.empty() || n.sub_address ||
                readOnly(n.presentation_address->data(), uint32_t(n.presentation_address->size()), address) ||
                !address.is(kSequence)) {
                return tkErrInvalidValue;
            }
            put(out, 0xA0, address.contents, address.length);
            return 0;
        }
        // An empty number is written as an empty [0] here and is caught by the read-back in
        // orAddressEncodeContents.
        put(body, 0x80, n.number);
        putOptional(body, 0x81, n.sub_address);
        put(out, kSequence, body);
        return 0;
    }
    case 23:
        put(out, kInteger, unsignedContents(a.terminal_type));
        return 0;
    default:  // 10-15, 17-21
        putOptional(body, kPrintableString, a.pds_parameter.printable_string);
        putOptional(body, kTeletexString, a.pds_parameter.teletex_string);
        put(out, kSet, body);
        return 0;
    }
}

// Every type is written in the explicit form of X.411, its value's element inside a constructed
// [1]; types 1-3, 7 and 23 are read in their primitive form as well. A type of 0 or above 23 is
// written as type 0 with an empty [1], which reading ignores.
int putExtensionAttribute(Bytes& out, const ORExtensionAttribute& a) {
    Bytes body, value;
    const bool known = a.type >= 1 && a.type <= 23;
    // Terminal type 5 under attribute type 23 gives 30 08 80 01 17 A1 03 02 01 05: the type
    // number, then the INTEGER inside the constructed [1]. Only types 1 to 23 reach
    // putExtensionValue, whose default case relies on that.
    put(body, 0x80, unsignedContents(known ? a.type : 0));
    if (known) {
        if (const int status = putExtensionValue(value, a)) return status;
    }
    put(body, 0xA1, value);
    put(out, kSequence, body);
    return 0;
}

// ---- Names

int readDirectoryString(const Element& wrapper, DirectoryStringValue& out) {
    Element inner;
    if (readOnly(wrapper.contents, wrapper.length, inner)) return tkErrInputMissing;
    // A tag number too large for one octet is ruled out before the tag is compared. The text is
    // stored with its tag and is not converted, so encoding gives back the same string type.
    if (inner.high_tag || !isDirectoryStringTag(inner.tag) || inner.length == 0) return tkErrInputMissing;
    out = DirectoryStringValue{inner.tag, inner.body()};
    return 0;
}

int readEdiPartyName(const Element& e, GeneralNameValue& out) {
    Reader r(e);
    Element part;
    // The assigner is optional and must come first; the party name is required. Both are
    // DirectoryString, a CHOICE, so their context tags are EXPLICIT and the string's own tag is
    // found inside.
    if (r.take_if(0xA0, part)) {
        if (const int status = readDirectoryString(part, out.name_assigner.emplace())) return status;
    }
    if (r.expect(0xA1, part)) return tkErrInputMissing;
    if (const int status = readDirectoryString(part, out.party_name)) return status;
    return r.done() ? 0 : tkErrInputMissing;
}

// Keeps the contents of the OID in `bytes` and whatever the [0] tag holds in other_value, which is
// not parsed. A value under another tag gives tkErrInputMissing, while a missing or surplus
// element gives tkErrBadEncoding.
int readOtherName(const Element& e, GeneralNameValue& out) {
    Reader r(e);
    Element oid, value;
    if (r.expect(kOid, oid) || oid.length == 0) return tkErrBadEncoding;
    if (r.next(value)) return tkErrBadEncoding;
    if (value.high_tag || value.cls() != kContext || value.number() != 0) return tkErrInputMissing;
    if (!r.done()) return tkErrBadEncoding;
    out.bytes = oid.body();
    out.other_value = value.body();
    return 0;
}

// Loads a Name DER into a new name object and checks its attributes as the name object does before
// it writes them (X.520 string types and bounds): its codes, and the number of its RDNs.
int loadName(const uint8_t* der, uint32_t length, uint32_t* rdns) {
    NameObj* name = nullptr;
    if (nameObjNew(&name)) return tkErrMemory;
    // Each later step runs only while status is 0, so the first failure is the one returned. All
    // paths from here meet at the single release below.
    int status = nameObjSetDER(name, der, length);
    const uint8_t* checked = nullptr;
    uint32_t checkedLength = 0;
    if (!status) status = nameObjGetDER(name, &checked, &checkedLength);
    uint32_t count = 0, groups = 0;
    if (!status) status = nameObjGetAVACount(name, &count);
    for (uint32_t i = 0; !status && i < count; ++i) {
        uint32_t grouping = 0;
        const uint8_t *oid = nullptr, *value = nullptr;
        uint32_t oidLen = 0, tag = 0, valueLen = 0;
        status = nameObjGetAVA(name, i, &oid, &oidLen, &tag, &value, &valueLen, &grouping);
        // The RDN count is the number of attributes with a non-zero grouping: values 1, 0, 1 give
        // two. After a failure the count may be partial, so callers look at the status first.
        if (grouping) ++groups;
    }
    nameObjRelease(&name);
    if (rdns) *rdns = groups;
    return status;
}

// The DER of the name that a BER encoding holds, normalised by a name object.
int normalisedName(const Bytes& ber, ExtBytes& out) {
    NameObj* name = nullptr;
    if (nameObjNew(&name)) return tkErrMemory;
    int status = nameObjSetBER(name, ber.data(), uint32_t(ber.size()));
    const uint8_t* der = nullptr;
    uint32_t length = 0;
    if (!status) status = nameObjGetDER(name, &der, &length);
    // The bytes are copied before the release, while the name object that gave out `der` still
    // exists.
    if (!status) out.assign(der, der + length);
    nameObjRelease(&name);
    return status;
}

}  // namespace

int orAddressDecodeContents(const uint8_t* data, uint32_t length, ORAddressValue& out) {
    ORAddressValue v;
    Reader r(data, length);
    Element e;
    // The first SEQUENCE is read as the standard attributes and is required, even if empty.
    // Domain-defined attributes therefore need it in front of them: an address with nothing else
    // starts with 30 00 and then carries the second SEQUENCE.
    if (r.expect(kSequence, e)) return tkErrInputMissing;
    if (const int status = readStandardAttributes(e, v)) return status;
    if (r.take_if(kSequence, e)) {
        if (const int status = readStringPairs(e, kPrintableString, v.domain_defined_attributes)) {
            return status;
        }
    }
    if (r.take_if(kSet, e)) {
        if (const int status = readExtensionAttributes(e, v)) return status;
    }
    if (!r.done()) return tkErrInputMissing;
    // `out` is replaced only here, so an address refused at an earlier step leaves the caller's
    // value as it was.
    out = std::move(v);
    return 0;
}

int orAddressEncodeContents(Bytes& encoded, const ORAddressValue& v) {
    if (v.organizational_unit_names.size() > 4) return tkErrInvalidValue;
    // Everything is built in local buffers and appended to `encoded` at the very end, so a failure
    // adds nothing to it. The fields below must follow the order of readStandardAttributes, which
    // would otherwise refuse them.
    Bytes out, standard;
    if (v.country_name) putORText(standard, 0x61, *v.country_name);
    if (v.administration_domain_name) putORText(standard, 0x62, *v.administration_domain_name);
    if (v.network_address) put(standard, 0x80, *v.network_address);
    if (v.terminal_identifier) put(standard, 0x81, *v.terminal_identifier);
    if (v.private_domain_name) putORText(standard, 0xA2, *v.private_domain_name);
    if (v.organization_name) put(standard, 0x83, *v.organization_name);
    if (v.numeric_user_identifier) put(standard, 0x84, *v.numeric_user_identifier);
    if (v.personal_name) put(standard, 0xA5, *v.personal_name);
    if (!v.organizational_unit_names.empty()) {
        put(standard, 0xA6, stringList(kPrintableString, v.organizational_unit_names));
    }
    put(out, kSequence, standard);
    if (!v.domain_defined_attributes.empty()) {
        put(out, kSequence, stringPairs(kPrintableString, v.domain_defined_attributes));
    }
    // No SET is written for an empty list, because readExtensionAttributes refuses an empty one.
    if (!v.extension_attributes.empty()) {
        // A SET OF: its members in the byte order of their encodings, whatever the order held in.
        std::vector<Bytes> members(v.extension_attributes.size());
        for (size_t i = 0; i < members.size(); ++i) {
            const int status = putExtensionAttribute(members[i], v.extension_attributes[i]);
            if (status) return status;
        }
        std::ranges::sort(members, std::ranges::lexicographical_compare);
        Bytes set;
        for (const auto& member : members) append(set, member);
        put(out, kSet, set);
    }
    // A value that is not of its type's form (an empty text or list, a list too long, a NumericString
    // that is not numeric, a terminal type above 256, a presentation address not of its structure)
    // is refused rather than written as bytes no reader takes.
    ORAddressValue back;
    if (orAddressDecodeContents(out.data(), uint32_t(out.size()), back)) return tkErrInvalidValue;
    append(encoded, out);
    return 0;
}

// Checks the kind, the characters of the IA5String kinds 1, 2 and 6, and the directory name of
// kind 4. Kinds 0, 3, 5, 7 and 8 pass without a look at their content; an address is checked when
// it is encoded.
int generalNameCheck(const GeneralNameValue& v) {
    if (v.kind > 8) return tkErrInvalidValue;
    if ((v.kind == 1 || v.kind == 2 || v.kind == 6) && !isAscii(v.bytes)) return tkErrInvalidValue;
    if (v.kind == 4) {
        const int status = loadName(v.name_der.data(), uint32_t(v.name_der.size()), nullptr);
        if (status) return keepMemoryError(status, tkErrInvalidValue);
    }
    return 0;
}

int generalNameCopy(GeneralNameValue* out, const GeneralNameValue* in) {
    if (!out || !in) return tkErrNullArgument;
    // The check runs before the assignment, so a refused value leaves *out unchanged.
    if (const int status = generalNameCheck(*in)) return status;
    try {
        *out = *in;
    } catch (const std::bad_alloc&) {
        return tkErrMemory;
    }
    return 0;
}

// Resets the value to its default state and accepts null. The structure itself stays with the
// caller and can be used again.
void generalNameFree(GeneralNameValue* value) {
    if (value) *value = GeneralNameValue{};
}

int generalNameEncode(Bytes& out, const GeneralNameValue& v) {
    switch (v.kind) {
    case 0: {
        Bytes body;
        put(body, kOid, v.bytes);
        put(body, 0xA0, v.other_value);
        put(out, 0xA0, body);
        return 0;
    }
    case 1:
    case 2:
    case 6:
    case 7:
    case 8:
        // These kinds are IMPLICIT primitive strings, so the tag octet is the context class plus
        // the kind: 2 gives 0x82 and 7 gives 0x87.
        put(out, uint8_t(0x80 | v.kind), v.bytes);
        return 0;
    // An ORAddress is a SEQUENCE under an IMPLICIT [3], so 0xA3 stands in place of the SEQUENCE
    // tag and only the contents are encoded into `body`.
    case 3: {
        Bytes body;
        if (const int status = orAddressEncodeContents(body, v.or_address)) return status;
        put(out, 0xA3, body);
        return 0;
    }
    // A Name is a CHOICE, so its [4] is EXPLICIT and the complete Name element goes inside. It is
    // loaded only to be checked; the bytes written are the ones held.
    case 4: {
        const int status = loadName(v.name_der.data(), uint32_t(v.name_der.size()), nullptr);
        if (status) return status;
        put(out, 0xA4, v.name_der);
        return 0;
    }
    case 5: {
        Bytes body;
        if (v.name_assigner) put(body, 0xA0, tlv(v.name_assigner->tag, v.name_assigner->text));
        put(body, 0xA1, tlv(v.party_name.tag, v.party_name.text));
        put(out, 0xA5, body);
        return 0;
    }
    default:
        return tkErrInvalidValue;
    }
}

// The tag number selects the kind, and empty contents are refused for every kind. The value is
// built in `v` and moved out after its reader has succeeded.
int generalNameDecode(const Element& e, GeneralNameValue& out) {
    if (e.length == 0) return tkErrInputMissing;
    const uint32_t kind = e.number();
    if (kind > 8) return tkErrInputMissing;
    GeneralNameValue v;
    v.kind = kind;
    int status = 0;
    switch (kind) {
    case 0:
        status = readOtherName(e, v);
        break;
    case 3:
        status = orAddressDecodeContents(e.contents, e.length, v.or_address);
        break;
    case 4:
        status = loadName(e.contents, e.length, nullptr);
        // The bytes are kept as they came, not as the name object would write them. dpNameDecode
        // differs here, since it stores the normalised DER.
        if (!status) v.name_der = e.body();
        break;
    case 5:
        status = readEdiPartyName(e, v);
        break;
    default:
        // Strings, addresses and identifiers of kinds 1, 2, 6, 7 and 8 are taken without a check
        // of their characters. altNameDecode gets the ASCII check through generalNameCopy.
        v.bytes = e.body();
    }
    if (status) return status;
    out = std::move(v);
    return 0;
}

// Appends name by name, so a failure can leave the earlier names in `out`. dpNameEncode passes a
// local buffer for this reason. An empty list writes nothing and succeeds.
int generalNamesEncodeContents(Bytes& out, const std::vector<GeneralNameValue>& names) {
    for (const auto& name : names) {
        if (const int status = generalNameEncode(out, name)) return status;
    }
    return 0;
}

int generalNamesDecodeContents(const uint8_t* data, uint32_t length,
                               std::vector<GeneralNameValue>& out) {
    std::vector<GeneralNameValue> names;
    Reader r(data, length);
    // At least one name is required, so a successful call gives a non-empty list; altNameDecode
    // relies on this when it takes the first entry.
    if (r.done()) return tkErrBadEncoding;
    while (!r.done()) {
        Element e;
        if (const int status = r.next(e)) return status;
        if (const int status = generalNameDecode(e, names.emplace_back())) return status;
    }
    out = std::move(names);
    return 0;
}

int dpNameEncode(Bytes& out, const DistributionPointNameValue& v) {
    if (v.kind == 0) {
        Bytes names;
        if (const int status = generalNamesEncodeContents(names, v.full_name)) return status;
        put(out, 0xA0, names);
        return 0;
    }
    if (v.kind != 1) return tkErrNullArgument;
    const auto* data = v.name_der.data();
    const auto length = uint32_t(v.name_der.size());
    uint32_t rdns = 0;
    Element name, rdn;
    // A relative name is held as a full Name with exactly one RDN. The [1] tag replaces the SET
    // tag of that RDN, so the outer SEQUENCE and the SET are both taken off: 30 0D 31 0B 30 09 ...
    // becomes A1 0B 30 09 .... The status of loadName is tested before `rdns` is used.
    if (loadName(data, length, &rdns) || rdns != 1 || readOnly(data, length, name) ||
        readOnly(name.contents, name.length, rdn)) {
        return tkErrNotName;
    }
    put(out, 0xA1, rdn.contents, rdn.length);
    return 0;
}

int dpNameDecode(const Element& e, DistributionPointNameValue& out) {
    DistributionPointNameValue v;
    if (e.high_tag || e.number() > 1) return tkErrBadEncoding;
    v.kind = e.number();
    if (v.kind == 0) {
        if (const int status = generalNamesDecodeContents(e.contents, e.length, v.full_name)) {
            return status;
        }
    } else {
        // Reverses the unwrapping in dpNameEncode: the contents of [1] get their SET tag back and
        // then a SEQUENCE around it, which makes a Name with one RDN. Going through normalisedName
        // leaves name_der in the form that loadName expects when the value is encoded.
        if (const int status = normalisedName(tlv(kSequence, tlv(kSet, e.body())), v.name_der)) {
            return status;
        }
    }
    out = std::move(v);
    return 0;
}

int reasonFlagsEncode(Bytes& out, uint8_t tag, const ReasonFlagsValue& v) {
    // A BIT STRING can leave at most seven bits of its last octet unused, and none when there is
    // no octet.
    if (v.unused_bits > 7 || (v.unused_bits && v.data.empty())) return tkErrInvalidValue;
    Bytes body{uint8_t(v.unused_bits)};
    append(body, v.data);
    // DER wants the unused bits to be zero: with 3 unused bits, FF becomes F8. Without data the
    // last octet of `body` is the bit count itself, so the mask must not touch it.
    if (!v.data.empty()) body.back() = uint8_t(body.back() & (0xFF << v.unused_bits));
    put(out, tag, body);
    return 0;
}

int reasonFlagsDecode(const Element& e, ReasonFlagsValue& out) {
    // The length is tested before the leading octet is read. A lone 00 is a valid empty bit
    // string, while a lone 03 claims unused bits that do not exist. Contents 05 A0 give 5 unused
    // bits and the data octet A0.
    if (e.length == 0 || e.contents[0] > 7 || (e.contents[0] && e.length == 1)) return tkErrInputMissing;
    out.unused_bits = e.contents[0];
    out.data.assign(e.contents + 1, e.contents + e.length);
    return 0;
}

int altNameDecode(ToolkitCtx* ctx, const uint8_t* inputDER, uint32_t inputLen, GeneralNameValue* altName) {
    if (!altName) return toolkitLogError(ctx, tkErrNullArgument, tkSeverityError, "altname", __LINE__, "altName = 0");
    if (!inputDER) return toolkitLogError(ctx, tkErrNullArgument, tkSeverityError, "altname", __LINE__, "inputDER = 0");
    if (!inputLen) return toolkitLogError(ctx, tkErrNullArgument, tkSeverityError, "altname", __LINE__, "inputLen = 0");
    try {
        // Wrapping the input in a SEQUENCE lets the list reader parse it. Several names in a row
        // are accepted and all of them must decode, but only the first is returned.
        const Bytes names = tlv(kSequence, Bytes(inputDER, inputDER + inputLen));
        Element seq;
        if (const int status = readOnly(names.data(), uint32_t(names.size()), seq)) return status;
        std::vector<GeneralNameValue> decoded;
        if (const int status = generalNamesDecodeContents(seq.contents, seq.length, decoded)) {
            return status;
        }
        // The copy also applies generalNameCheck, so a name that decodes can still be refused
        // here, for instance a kind 2 name with a byte of 0x80 or above.
        return generalNameCopy(altName, &decoded.front());
    } catch (const std::bad_alloc&) {
        return tkErrMemory;
    }
}

int altNameEncode(ToolkitCtx* ctx, const GeneralNameValue* altName, uint8_t** outDER, uint32_t* outLen) {
    if (!altName) return toolkitLogError(ctx, tkErrNullArgument, tkSeverityError, "altname", __LINE__, "altName = 0");
    if (!outDER) return toolkitLogError(ctx, tkErrNullArgument, tkSeverityError, "altname", __LINE__, "inputDER = 0");
    if (!outLen) return toolkitLogError(ctx, tkErrNullArgument, tkSeverityError, "altname", __LINE__, "inputLen = 0");
    try {
        Bytes element;
        if (const int status = generalNameEncode(element, *altName)) return status;
        // The block is handed to the caller, who owns it from then on. Both outputs are set only
        // after the allocation has succeeded, so an error leaves them untouched.
        auto* block = static_cast<uint8_t*>(cc_mem_alloc(uint32_t(element.size())));
        if (!block) return tkErrMemory;
        cc_mem_copy(block, element.data(), uint32_t(element.size()));
        *outDER = block;
        *outLen = uint32_t(element.size());
        return 0;
    } catch (const std::bad_alloc&) {
        // Allocation failures in the byte buffers become a status code, as this exception is not
        // let out to the caller.
        return tkErrMemory;
    }
}
