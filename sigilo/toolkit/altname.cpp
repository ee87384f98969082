#include "sigilo/toolkit/altname.h"

#include <new>

#include "cryptocore/ber/cc_ber.h"
#include "cryptocore/core/cc_mem.h"
#include "sigilo/toolkit/nameobj.h"

using namespace extder;

namespace {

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
    return 0;
}

void putORText(Bytes& out, uint8_t wrapper, const ORText& text) {
    put(out, wrapper, tlv(numericOrPrintable(text.text), text.text));
}

int readText(const Element& e, ExtBytes& out) {
    if (e.length == 0) return tkErrInputMissing;
    out = e.body();
    return 0;
}

// A SEQUENCE OF at most 4 non-empty strings of one tag.
int readStringList(const Element& list, uint8_t tag, std::vector<ExtBytes>& out) {
    Reader r(list);
    std::vector<ExtBytes> items;
    while (!r.done()) {
        Element e;
        if (r.next(e) || !e.is(tag) || e.length == 0 || items.size() == 4) return tkErrInputMissing;
        items.push_back(e.body());
    }
    out = std::move(items);
    return 0;
}

int readStandardAttributes(const Element& seq, ORAddressValue& v) {
    Reader r(seq);
    Element e;
    int status = 0;
    if (r.take_if(0x61, e) && (status = readORText(e, v.country_name.emplace()))) return status;
    if (r.take_if(0x62, e) && (status = readORText(e, v.administration_domain_name.emplace()))) {
        return status;
    }
    if (r.take_if(0x80, e) && (status = readText(e, v.network_address.emplace()))) return status;
    if (r.take_if(0x81, e) && (status = readText(e, v.terminal_identifier.emplace()))) return status;
    if (r.take_if(0xA2, e) && (status = readORText(e, v.private_domain_name.emplace()))) return status;
    if (r.take_if(0x83, e) && (status = readText(e, v.organization_name.emplace()))) return status;
    if (r.take_if(0x84, e) && (status = readText(e, v.numeric_user_identifier.emplace()))) {
        return status;
    }
    if (r.take_if(0xA5, e)) v.personal_name = e.body();
    if (r.take_if(0xA6, e)) {
        if ((status = readStringList(e, kPrintableString, v.organizational_unit_names))) return status;
        if (v.organizational_unit_names.empty()) return tkErrInputMissing;
    }
    return r.done() ? 0 : tkErrInputMissing;
}

int readDomainDefined(const Element& seq, ORAddressValue& v) {
    Reader r(seq);
    while (!r.done()) {
        Element pair, type, value;
        if (r.expect(kSequence, pair)) return tkErrInputMissing;
        Reader p(pair);
        if (p.expect(kPrintableString, type) || p.expect(kPrintableString, value) || !p.done()) {
            return tkErrInputMissing;
        }
        if (type.length == 0 || value.length == 0) return tkErrInputMissing;
        v.domain_defined_attributes.emplace_back(type.body(), value.body());
    }
    return v.domain_defined_attributes.empty() ? tkErrInputMissing : 0;
}

bool isTextType(uint32_t type) { return (type >= 1 && type <= 3) || type == 7; }

// The types whose value may also come as a primitive [1] holding the text's bytes or the INTEGER's
// contents; every other type's value is an element of its own inside a constructed [1].
bool hasPrimitiveForm(uint32_t type) { return isTextType(type) || type == 23; }

int readExtensionAttribute(const Element& seq, ORExtensionAttribute& out) {
    Reader r(seq);
    Element type, value;
    if (r.next(type) || type.high_tag || type.number() != 0 || type.cls() != kContext ||
        type.length != 1 || type.contents[0] > 23) {
        return tkErrInputMissing;
    }
    if (r.next(value) || value.high_tag || value.cls() != kContext || value.number() != 1) return tkErrInputMissing;
    if (!r.done()) return tkErrInputMissing;
    out.type = type.contents[0];
    if (out.type == 0) return 0;  // read and ignored
    if (!value.constructed()) {   // the value's bytes directly under the tag
        if (!hasPrimitiveForm(out.type) || value.length == 0) return tkErrInputMissing;
        out.value = value.body();
        if (isTextType(out.type)) out.text_tag = out.type == 1 || out.type == 7 ? kPrintableString
                                                                                 : kTeletexString;
        return 0;
    }
    Element inner;
    if (readOnly(value.contents, value.length, inner)) return tkErrInputMissing;
    if (isTextType(out.type) || out.type == 8 || out.type == 9) {
        if (inner.high_tag || inner.constructed() || inner.length == 0) return tkErrInputMissing;
        // The country name and postal code are a CHOICE of NumericString and PrintableString.
        if ((out.type == 8 || out.type == 9) && !inner.is(kPrintableString) &&
            !(inner.is(kNumericString) && isNumeric(inner.body()))) {
            return tkErrInputMissing;
        }
        out.text_tag = inner.tag;
        out.value = inner.body();
    } else if (out.type == 23) {
        if (!inner.is(kInteger) || inner.length == 0) return tkErrInputMissing;
        out.value = inner.body();
    } else {
        if (out.type == 5 || out.type == 6) {
            if (!inner.is(kSequence)) return tkErrInputMissing;
            std::vector<ExtBytes> items;
            if (out.type == 5 && readStringList(inner, kTeletexString, items)) return tkErrInputMissing;
            if (out.type == 6) {
                uint32_t count = 0;
                for (Reader items6(inner); !items6.done(); ++count) {
                    Element item;
                    if (items6.expect(kSequence, item) || count == 4) return tkErrInputMissing;
                }
            }
        }
        out.value = inner.whole();
    }
    return 0;
}

int readExtensionAttributes(const Element& set, ORAddressValue& v) {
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

// Types 1-3, 7 and 23 are written in the explicit form of X.411 as well, their text or INTEGER as
// an element inside a constructed [1], like every other type; both forms are read.
void putExtensionAttribute(Bytes& out, const ORExtensionAttribute& a) {
    Bytes body;
    put(body, 0x80, unsignedContents(a.type <= 23 ? a.type : 0));
    if (a.type == 0 || a.type > 23) {
        put(body, 0xA1, Bytes{});
    } else if (isTextType(a.type)) {
        const uint8_t tag = a.text_tag ? a.text_tag
                                       : (a.type == 1 || a.type == 7 ? kPrintableString : kTeletexString);
        put(body, 0xA1, tlv(tag, a.value));
    } else if (a.type == 8 || a.type == 9) {
        // The string type held is written back when it can carry the text (a PrintableString of
        // digits stays one); otherwise, or with none, NumericString for digits and spaces only.
        const bool kept = a.text_tag == kPrintableString || (a.text_tag == kNumericString && isNumeric(a.value));
        put(body, 0xA1, tlv(kept ? a.text_tag : numericOrPrintable(a.value), a.value));
    } else if (a.type == 23) {
        put(body, 0xA1, tlv(kInteger, a.value));
    } else {
        put(body, 0xA1, a.value);
    }
    put(out, kSequence, body);
}

// ---- Names

int readDirectoryString(const Element& wrapper, DirectoryStringValue& out) {
    Element inner;
    if (readOnly(wrapper.contents, wrapper.length, inner)) return tkErrInputMissing;
    if (inner.high_tag || !isDirectoryStringTag(inner.tag) || inner.length == 0) return tkErrInputMissing;
    out = DirectoryStringValue{inner.tag, inner.body()};
    return 0;
}

int readEdiPartyName(const Element& e, GeneralNameValue& out) {
    Reader r(e);
    Element part;
    if (r.take_if(0xA0, part)) {
        if (const int status = readDirectoryString(part, out.name_assigner.emplace())) return status;
    }
    if (r.expect(0xA1, part)) return tkErrInputMissing;
    if (const int status = readDirectoryString(part, out.party_name)) return status;
    return r.done() ? 0 : tkErrInputMissing;
}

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
    if (!status) out.assign(der, der + length);
    nameObjRelease(&name);
    return status;
}

}  // namespace

int orAddressDecodeContents(const uint8_t* data, uint32_t length, ORAddressValue& out) {
    ORAddressValue v;
    Reader r(data, length);
    Element e;
    if (r.expect(kSequence, e)) return tkErrInputMissing;
    if (const int status = readStandardAttributes(e, v)) return status;
    if (r.take_if(kSequence, e)) {
        if (const int status = readDomainDefined(e, v)) return status;
    }
    if (r.take_if(kSet, e)) {
        if (const int status = readExtensionAttributes(e, v)) return status;
    }
    if (!r.done()) return tkErrInputMissing;
    out = std::move(v);
    return 0;
}

int orAddressEncodeContents(Bytes& encoded, const ORAddressValue& v) {
    if (v.organizational_unit_names.size() > 4) return tkErrInvalidValue;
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
        Bytes units;
        for (const auto& unit : v.organizational_unit_names) put(units, kPrintableString, unit);
        put(standard, 0xA6, units);
    }
    put(out, kSequence, standard);
    if (!v.domain_defined_attributes.empty()) {
        Bytes list;
        for (const auto& [type, value] : v.domain_defined_attributes) {
            Bytes pair;
            put(pair, kPrintableString, type);
            put(pair, kPrintableString, value);
            put(list, kSequence, pair);
        }
        put(out, kSequence, list);
    }
    if (!v.extension_attributes.empty()) {
        Bytes set;
        for (const auto& attr : v.extension_attributes) putExtensionAttribute(set, attr);
        put(out, kSet, set);
    }
    // A value that is not of its type's form (an empty text, a value that is no single element or
    // not of the element its type takes) is refused rather than written as bytes no reader takes.
    ORAddressValue back;
    if (orAddressDecodeContents(out.data(), uint32_t(out.size()), back)) return tkErrInvalidValue;
    append(encoded, out);
    return 0;
}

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
    if (const int status = generalNameCheck(*in)) return status;
    try {
        *out = *in;
    } catch (const std::bad_alloc&) {
        return tkErrMemory;
    }
    return 0;
}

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
        put(out, uint8_t(0x80 | v.kind), v.bytes);
        return 0;
    case 3: {
        Bytes body;
        if (const int status = orAddressEncodeContents(body, v.or_address)) return status;
        put(out, 0xA3, body);
        return 0;
    }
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
        if (!status) v.name_der = e.body();
        break;
    case 5:
        status = readEdiPartyName(e, v);
        break;
    default:
        v.bytes = e.body();
    }
    if (status) return status;
    out = std::move(v);
    return 0;
}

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
        if (const int status = normalisedName(tlv(kSequence, tlv(kSet, e.body())), v.name_der)) {
            return status;
        }
    }
    out = std::move(v);
    return 0;
}

int reasonFlagsEncode(Bytes& out, uint8_t tag, const ReasonFlagsValue& v) {
    if (v.unused_bits > 7 || (v.unused_bits && v.data.empty())) return tkErrInvalidValue;
    Bytes body{uint8_t(v.unused_bits)};
    append(body, v.data);
    if (!v.data.empty()) body.back() = uint8_t(body.back() & (0xFF << v.unused_bits));
    put(out, tag, body);
    return 0;
}

int reasonFlagsDecode(const Element& e, ReasonFlagsValue& out) {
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
        const Bytes names = tlv(kSequence, Bytes(inputDER, inputDER + inputLen));
        Element seq;
        if (const int status = readOnly(names.data(), uint32_t(names.size()), seq)) return status;
        std::vector<GeneralNameValue> decoded;
        if (const int status = generalNamesDecodeContents(seq.contents, seq.length, decoded)) {
            return status;
        }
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
        auto* block = static_cast<uint8_t*>(cc_mem_alloc(uint32_t(element.size())));
        if (!block) return tkErrMemory;
        cc_mem_copy(block, element.data(), uint32_t(element.size()));
        *outDER = block;
        *outLen = uint32_t(element.size());
        return 0;
    } catch (const std::bad_alloc&) {
        return tkErrMemory;
    }
}
