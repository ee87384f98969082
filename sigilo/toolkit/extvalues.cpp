/*
 * Translates between the value structs of the extension types and their DER extension values. For
 * nearly every type a codec struct supplies check, encode and decode, and CodecHandlers turns it
 * into the plain function table that the registry points to, converting failed allocations into
 * error codes and moving values in and out of the list. The attribute set has hand-written
 * functions instead, because its values are toolkit objects. Decoders parse the input completely
 * before the list is cleared, so refused input leaves the old values in place. The tables at the
 * end are the way in; the codecs keep no state between calls.
 */
#include "sigilo/toolkit/extvalues.h"

#include <new>

#include "cryptocore/core/cc_mem.h"
#include "sigilo/toolkit/derbuild.h"
#include "sigilo/toolkit/extutil.h"

using namespace extder;

namespace {

// ---- the handler functions of a codec
//
// A codec names its Value type and gives check (the copy-in checks of one value), encode (the
// extension value of a list of values) and decode (the values of an extension value).

struct CodecBase {
    // The code copyIn returns for null input. A codec changes it by declaring a member of the same
    // name, which hides this one at compile time; there are no virtual calls.
    static constexpr int kNullInput = tkErrNullArgument;
    // Brings a copied-in value to the form in which it is kept.
    template <class V>
    static void normalise(V&) {}
};

// Moves a finished encoding into a cc_mem block that the caller must free. The outputs are written
// once the block exists, so a failure leaves them alone.
int toBlock(const Bytes& der, uint8_t** out, uint32_t* length) {
    auto* block = static_cast<uint8_t*>(cc_mem_alloc(uint32_t(der.size())));
    if (!block) return tkErrMemory;
    if (!der.empty()) cc_mem_copy(block, der.data(), uint32_t(der.size()));
    *out = block;
    *length = uint32_t(der.size());
    return 0;
}

// The values of a list, in order.
template <class Value>
int listValues(const ListObj* list, std::vector<const Value*>& out) {
    // The pointers still belong to the list and hold while it is unchanged. The cast is unchecked,
    // so the list must contain values of the codec's own type.
    uint32_t count = 0;
    if (const int status = listObjCount(list, &count)) return status;
    for (uint32_t i = 0; i < count; ++i) {
        void* value = nullptr;
        if (const int status = listObjGet(list, i, &value)) return status;
        out.push_back(static_cast<const Value*>(value));
    }
    return 0;
}

// The members are static so that they fit plain function pointers. Each Codec yields its own
// instantiation and table, which ties the untyped pointers of a list to one Value type.
template <class Codec>
struct CodecHandlers {
    using Value = typename Codec::Value;

    static int copyIn(void** out, const void* input) {
        if (!out) return tkErrNullArgument;
        if (!input) return Codec::kNullInput;
        const auto& value = *static_cast<const Value*>(input);
        try {
            // Checked before it is copied, so what reaches the list has passed the codec's rules.
            // The caller's struct stays untouched; normalise works on the copy.
            if (const int status = Codec::check(value)) return status;
            auto* copy = new Value(value);
            Codec::normalise(*copy);
            *out = copy;
        } catch (const std::bad_alloc&) {
            return tkErrMemory;
        }
        return 0;
    }
    // Must match the new in copyIn and decode, since the list releases both kinds of value through
    // this function.
    static void freeValue(void* value) { delete static_cast<Value*>(value); }
    static int encode(const ListObj* list, uint8_t** der, uint32_t* length) {
        if (!der || !length) return tkErrNullArgument;
        try {
            std::vector<const Value*> values;
            if (const int status = listValues(list, values)) return status;
            // The encoding grows in a vector and moves to a block at the end, so a codec that
            // fails halfway has nothing to hand over.
            Bytes out;
            if (const int status = Codec::encode(values, out)) return status;
            return toBlock(out, der, length);
        } catch (const std::bad_alloc&) {
            return tkErrMemory;
        }
    }
    static int decode(ListObj* list, const uint8_t* der, uint32_t length,
                      const ExtValueHandlers* self) {
        if (!der || !self) return tkErrNullArgument;
        try {
            std::vector<Value> values;
            // Neither check nor normalise is called on this path, so each Codec::decode has to
            // enforce its own rules and produce the normalised form itself.
            if (const int status = Codec::decode(der, length, values)) return status;
            // Cleared only after the parse succeeded.
            if (const int status = listObjClear(list)) return status;
            for (auto& value : values) {
                auto* owned = new Value(std::move(value));
                // Handed over together with self's handlers, so the value is released by the table
                // that decoded it.
                if (const int status = listObjAdoptValue(list, owned, nullptr, &self->value)) {
                    return status;
                }
            }
            return 0;
        } catch (const std::bad_alloc&) {
            return tkErrMemory;
        }
    }
    static constexpr ExtValueHandlers table{{copyIn, freeValue}, encode, decode};
};

// The one value of a single-valued type (1795 when the list holds none).
template <class V>
int single(const std::vector<const V*>& values, const V*& out) {
    // Takes the first value and does not look at further ones; readExtension refuses a second
    // value when loading single-valued types.
    if (values.empty()) return tkErrInvalidValue;
    out = values.front();
    return 0;
}

// Tells whether an empty list may be written as an empty SEQUENCE (any) or is refused (one).
enum class Minimum { any, one };

// SEQUENCE OF the values, each written by item(body, value); with Minimum::one an empty list is 1795.
template <class V, class F>
int putSequenceOf(Bytes& out, const std::vector<const V*>& values, Minimum minimum, F item) {
    if (minimum == Minimum::one && values.empty()) return tkErrInvalidValue;
    // The elements are collected apart, so a failing item leaves out unchanged.
    Bytes body;
    for (const V* v : values) {
        if (const int status = item(body, *v)) return status;
    }
    put(out, kSequence, body);
    return 0;
}

// The extension value, which must be one element of the given tag (1793 otherwise).
int readValue(const uint8_t* der, uint32_t length, uint8_t tag, Element& out) {
    if (readOnly(der, length, out) || !out.is(tag)) return tkErrBadEncoding;
    return 0;
}

// A SEQUENCE { [first] OPTIONAL, [second] OPTIONAL } value: each part present is handed to its
// reader; anything else in the SEQUENCE is 1793.
template <class First, class Second>
int readOptionalPair(const uint8_t* der, uint32_t length, uint8_t first_tag, First first,
                     uint8_t second_tag, Second second) {
    Element seq, e;
    if (readValue(der, length, kSequence, seq)) return tkErrBadEncoding;
    // The order is fixed: if the second part comes before the first, the first is left unread and
    // done() fails. An empty SEQUENCE passes with neither reader called; a codec that needs a part
    // has to test for it afterwards.
    Reader r(seq);
    if (r.take_if(first_tag, e)) {
        if (const int status = first(e)) return status;
    }
    if (r.take_if(second_tag, e)) {
        if (const int status = second(e)) return status;
    }
    return r.done() ? 0 : tkErrBadEncoding;
}

// -2 stands for an absent count, so it is the one negative number accepted; -1 is refused.
bool validSkip(int32_t n) { return n == -2 || (n >= 0 && n <= 0xFFFF); }

// An IMPLICIT INTEGER skip count of at most 16 bits.
int readSkip(const Element& e, int32_t& out) {
    uint32_t v = 0;
    if (const int status = readUnsigned(e, 2, v)) return status;
    // A 16-bit count fits int32_t, so the cast keeps its value.
    out = int32_t(v);
    return 0;
}

// The skip count when the reader's next element carries the tag.
int takeSkip(Reader& r, uint8_t tag, int32_t& out) {
    Element e;
    // An absent element is success and leaves out as it was, so the default in the value struct
    // remains.
    return r.take_if(tag, e) ? readSkip(e, out) : 0;
}

void putSkip(Bytes& out, uint8_t tag, int32_t n) {
    // Negative numbers write nothing. That suits the -2 marker, but it would also drop a -1
    // silently, so the encoders run validSkip first.
    if (n >= 0) put(out, tag, unsignedContents(uint32_t(n)));
}

int checkNames(const std::vector<GeneralNameValue>& names) {
    // Stops at the first bad name and returns its code; an empty list passes.
    for (const auto& name : names) {
        if (const int status = generalNameCheck(name)) return status;
    }
    return 0;
}

// A BOOLEAN of an issuingDistributionPoint: FF or 00 only.
int readStrictBoolean(const Element& e, bool& out) {
    // Stricter than the BOOLEAN in basicConstraints, where a first octet other than 0 counts as
    // true.
    if (e.length != 1 || (e.contents[0] != 0xFF && e.contents[0] != 0x00)) return tkErrBadEncoding;
    out = e.contents[0] == 0xFF;
    return 0;
}

// The contents of a DER TRUE. FALSE needs no counterpart, because these codecs express it by
// leaving the element out.
const Bytes kTrue{0xFF};

// ---- the catch-all row: the value kept as received and written back unchanged

struct RawCodec : CodecBase {
    using Value = ExtBytesValue;
    static int check(const Value&) { return 0; }
    static int encode(const std::vector<const Value*>& values, Bytes& out) {
        const Value* v;
        if (const int status = single(values, v)) return status;
        out = v->bytes;
        return 0;
    }
    static int decode(const uint8_t* der, uint32_t length, std::vector<Value>& out) {
        Element first;
        // The value has to begin with a readable element, but the whole input is kept, bytes after
        // that element included.
        if (readElement(der, length, first)) return tkErrBadEncoding;
        out.push_back({Bytes(der, der + length)});
        return 0;
    }
};

// ---- GeneralNames

struct GeneralNamesCodec : CodecBase {
    using Value = GeneralNameValue;
    // Shared by issuerAltName, subjectAltName and certificateIssuer. Each name is a list value of
    // its own, which is why these rows are not single-valued.
    static int check(const Value& v) { return generalNameCheck(v); }
    static int encode(const std::vector<const Value*>& values, Bytes& out) {
        return putSequenceOf(out, values, Minimum::one, generalNameEncode);
    }
    static int decode(const uint8_t* der, uint32_t length, std::vector<Value>& out) {
        Element seq;
        if (readValue(der, length, kSequence, seq)) return tkErrBadEncoding;
        // Receives the contents without the SEQUENCE header; the same routine also reads names
        // that stand under an implicit tag.
        return generalNamesDecodeContents(seq.contents, seq.length, out);
    }
};

// ---- authorityKeyIdentifier

Bytes trimmedSerial(const Bytes& serial) {
    // Removes leading octets that merely repeat the sign, as DER wants for an INTEGER: 00 00 8F
    // becomes 00 8F, keeping one zero so the number stays positive, and FF FF 80 becomes 80. At
    // least one octet stays, and an empty serial becomes 00.
    size_t skip = 0;
    while (skip + 1 < serial.size() && ((serial[skip] == 0x00 && !(serial[skip + 1] & 0x80)) ||
                                        (serial[skip] == 0xFF && (serial[skip + 1] & 0x80)))) {
        ++skip;
    }
    Bytes out(serial.begin() + std::ptrdiff_t(skip), serial.end());
    if (out.empty()) out.push_back(0);
    return out;
}

// Issuer and serial number come together or not at all, and the value needs either that pair or a
// key identifier.
bool akiComplete(const AuthorityKeyIdValue& v) {
    if (v.authorityCertIssuer.has_value() != v.authorityCertSerialNumber.has_value()) return false;
    return v.keyIdentifier || v.authorityCertIssuer;
}

struct AuthorityKeyIdCodec : CodecBase {
    using Value = AuthorityKeyIdValue;
    static void normalise(Value& v) {
        // The list holds the trimmed serial, the same form decode produces. Trimming twice changes
        // nothing, so encode can do it again.
        if (v.authorityCertSerialNumber) v.authorityCertSerialNumber = trimmedSerial(*v.authorityCertSerialNumber);
    }
    static int check(const Value& v) {
        if (!akiComplete(v)) return tkErrInvalidValue;
        return v.authorityCertIssuer ? checkNames(*v.authorityCertIssuer) : 0;
    }
    static int encode(const std::vector<const Value*>& values, Bytes& out) {
        const Value* v;
        if (const int status = single(values, v)) return status;
        Bytes body;
        // Implicit tags replace the original ones. 0x80 and 0x82 are primitive; 0xA1 carries the
        // constructed bit because its contents are GeneralName elements.
        if (v->keyIdentifier) put(body, 0x80, *v->keyIdentifier);
        if (v->authorityCertIssuer) {
            Bytes names;
            if (const int status = generalNamesEncodeContents(names, *v->authorityCertIssuer)) {
                return status;
            }
            put(body, 0xA1, names);
        }
        if (v->authorityCertSerialNumber) put(body, 0x82, trimmedSerial(*v->authorityCertSerialNumber));
        put(out, kSequence, body);
        return 0;
    }
    static int decode(const uint8_t* der, uint32_t length, std::vector<Value>& out) {
        Element seq, e;
        if (readValue(der, length, kSequence, seq)) return tkErrBadEncoding;
        Value v;
        Reader r(seq);
        // The parts are tried in ascending tag order; one out of place stays unread and is caught
        // by done() below.
        if (r.take_if(0x80, e)) v.keyIdentifier = e.body();
        if (r.take_if(0xA1, e)) {
            if (const int status = generalNamesDecodeContents(e.contents, e.length,
                                                              v.authorityCertIssuer.emplace())) {
                return status;
            }
        }
        if (r.take_if(0x82, e)) v.authorityCertSerialNumber = trimmedSerial(e.body());
        // The rule that check reports as an invalid value is a bad encoding here, because the
        // fault lies in the input bytes.
        if (!r.done() || !akiComplete(v)) return tkErrBadEncoding;
        out.push_back(std::move(v));
        return 0;
    }
};

// ---- basicConstraints

struct BasicConstraintsCodec : CodecBase {
    using Value = BasicConstraintsValue;
    static int check(const Value& v) {
        if (v.cA != 0 && v.cA != 1) return tkErrInvalidValue;
        // For a CA, 0 to 65535 is a limit, while -1 and -2 both mean none; encode writes no
        // INTEGER for negative numbers.
        if (v.cA == 1 && (v.pathLenConstraint < -2 || v.pathLenConstraint > 0xFFFF)) {
            return tkErrInvalidValue;
        }
        // Without cA a limit has no meaning, so only the absent marker is accepted.
        if (v.cA == 0 && v.pathLenConstraint != -2) return tkErrInvalidValue;
        return 0;
    }
    static int encode(const std::vector<const Value*>& values, Bytes& out) {
        const Value* v;
        if (const int status = single(values, v)) return status;
        Bytes body;
        // FALSE is the default and is left out, so a value that is not a CA becomes 30 00. A CA
        // with limit 0 becomes 30 06 01 01 FF 02 01 00.
        if (v->cA) {
            put(body, kBoolean, kTrue);
            if (v->pathLenConstraint >= 0) {
                put(body, kInteger, unsignedContents(uint32_t(v->pathLenConstraint)));
            }
        }
        put(out, kSequence, body);
        return 0;
    }
    static int decode(const uint8_t* der, uint32_t length, std::vector<Value>& out) {
        Element seq, e;
        if (readValue(der, length, kSequence, seq)) return tkErrBadEncoding;
        Value v;
        Reader r(seq);
        if (r.take_if(kBoolean, e)) {
            if (e.length == 0) return tkErrBadEncoding;
            // A first octet other than 0 makes a CA; encode writes it back as FF.
            v.cA = e.contents[0] != 0;
        }
        // Gives an absent limit the marker that check accepts for this cA: -1 for a CA, -2
        // otherwise.
        v.pathLenConstraint = v.cA ? -1 : -2;
        if (r.take_if(kInteger, e)) {
            // A limit without cA is well-formed DER with a wrong meaning, and its code differs
            // from that for malformed input.
            if (!v.cA) return tkErrInputMissing;
            uint32_t limit = 0;
            if (const int status = readUnsigned(e, 2, limit)) return status;
            v.pathLenConstraint = int32_t(limit);
        }
        if (!r.done()) return tkErrBadEncoding;
        out.push_back(v);
        return 0;
    }
};

// ---- certificatePolicies

cc_bytes viewOf(const Bytes& b) { return {const_cast<uint8_t*>(b.data()), uint32_t(b.size())}; }

// A policy needs its identifier, and identifiers for its qualifiers, none of them twice (each
// looked up among those before it).
int checkPolicy(const PolicyInformationValue& v) {
    // The identifier is required, while an empty qualifier list is fine.
    if (v.policyIdentifier.empty()) return tkErrInvalidValue;
    DerBytesIndex qualifierIds;
    for (const auto& q : v.qualifiers) {
        // insert reports false in second when the identifier is already in the index. Emptiness is
        // tested first, so an empty identifier is not inserted.
        if (q.policyQualifierId.empty() || !qualifierIds.insert(viewOf(q.policyQualifierId)).second) {
            return tkErrInvalidValue;
        }
    }
    return 0;
}

struct CertificatePoliciesCodec : CodecBase {
    using Value = PolicyInformationValue;
    // Sees one policy at a time. That no policy occurs twice concerns the whole list, so encode
    // and decode test it themselves.
    static int check(const Value& v) { return checkPolicy(v); }
    static int encode(const std::vector<const Value*>& values, Bytes& out) {
        if (values.empty()) return tkErrInvalidValue;
        Bytes body;
        DerBytesIndex policyIds;
        for (const Value* value : values) {
            const Value& v = *value;
            if (const int status = checkPolicy(v)) return status;
            // Refuses a policy identifier that an earlier value of the list already has.
            if (!policyIds.insert(viewOf(v.policyIdentifier)).second) return tkErrInvalidValue;
            Bytes info;
            put(info, kOid, v.policyIdentifier);
            // Without qualifiers the inner SEQUENCE is left out; an empty one would be refused by
            // decode.
            if (!v.qualifiers.empty()) {
                Bytes list;
                for (const auto& q : v.qualifiers) {
                    Bytes item;
                    put(item, kOid, q.policyQualifierId);
                    if (q.qualifier) {
                        Element one;
                        // The qualifier is stored as finished DER and goes out unchanged. It must
                        // be exactly one element, or stray bytes would spoil the SEQUENCE around
                        // it.
                        if (readOnly(q.qualifier->data(), uint32_t(q.qualifier->size()), one)) {
                            return tkErrBadEncoding;
                        }
                        append(item, *q.qualifier);
                    }
                    put(list, kSequence, item);
                }
                put(info, kSequence, list);
            }
            put(body, kSequence, info);
        }
        put(out, kSequence, body);
        return 0;
    }
    static int decode(const uint8_t* der, uint32_t length, std::vector<Value>& out) {
        Element seq;
        // A policies extension without policies is refused as malformed.
        if (readValue(der, length, kSequence, seq) || seq.length == 0) return tkErrBadEncoding;
        DerBytesIndex policyIds;
        for (Reader policies(seq); !policies.done();) {
            Element info, oid, list;
            if (policies.expect(kSequence, info)) return tkErrBadEncoding;
            Reader parts(info);
            if (parts.expect(kOid, oid) || oid.length == 0) return tkErrBadEncoding;
            Value v;
            v.policyIdentifier = oid.body();
            if (parts.take_if(kSequence, list)) {
                // Qualifiers are optional, but when their SEQUENCE is there it must hold at least
                // one.
                if (list.length == 0) return tkErrBadEncoding;
                for (Reader items(list); !items.done();) {
                    Element item, id, qualifier;
                    if (items.expect(kSequence, item)) return tkErrBadEncoding;
                    Reader q(item);
                    if (q.expect(kOid, id) || id.length == 0) return tkErrBadEncoding;
                    PolicyQualifierValue pq{id.body(), std::nullopt};
                    if (!q.done()) {
                        // At most one element may follow the identifier. whole() keeps its tag and
                        // length, so encode can append it as it is.
                        if (q.next(qualifier) || !q.done()) return tkErrBadEncoding;
                        pq.qualifier = qualifier.whole();
                    }
                    v.qualifiers.push_back(std::move(pq));
                }
            }
            if (!parts.done()) return tkErrBadEncoding;
            // Repeated qualifiers here and repeated policies below share a code of their own,
            // apart from the one for malformed DER.
            if (checkPolicy(v)) return tkErrInputMissing;
            // The key is taken from the input, which outlives the index, and not from v, which is
            // moved into the result below.
            if (!policyIds.insert(cc_bytes{const_cast<uint8_t*>(oid.contents), oid.length}).second) {
                return tkErrInputMissing;
            }
            out.push_back(std::move(v));
        }
        return 0;
    }
};

// ---- policyConstraints, old OID 2.5.29.34

struct PolicyConstraintsOldCodec : CodecBase {
    using Value = PolicyConstraintsOldValue;
    static int check(const Value& v) {
        for (const auto& oid : v.policies) {
            // An empty identifier would be written as an OID without contents, which decode
            // refuses.
            if (oid.empty()) return tkErrInvalidValue;
        }
        if (!validSkip(v.requireExplicitPolicy) || !validSkip(v.inhibitPolicyMapping)) {
            return tkErrInvalidValue;
        }
        return 0;
    }
    static int encode(const std::vector<const Value*>& values, Bytes& out) {
        return putSequenceOf(out, values, Minimum::one, [](Bytes& body, const Value& v) {
            // Checked again before writing, because putSkip would turn a count of -1 into an
            // absent one without a word.
            if (const int status = check(v)) return status;
            Bytes item;
            // An empty list is left out, matching decode, which refuses an empty [0].
            if (!v.policies.empty()) {
                Bytes oids;
                for (const auto& oid : v.policies) put(oids, kOid, oid);
                put(item, 0xA0, oids);
            }
            putSkip(item, 0x81, v.requireExplicitPolicy);
            putSkip(item, 0x82, v.inhibitPolicyMapping);
            put(body, kSequence, item);
            return 0;
        });
    }
    static int decode(const uint8_t* der, uint32_t length, std::vector<Value>& out) {
        Element seq;
        if (readValue(der, length, kSequence, seq)) return tkErrBadEncoding;
        // An empty SEQUENCE gives no values and no error here. When loading, readExtension still
        // refuses it, since encode wants at least one value.
        for (Reader items(seq); !items.done();) {
            Element item, oids;
            if (items.expect(kSequence, item)) return tkErrBadEncoding;
            Reader parts(item);
            Value v;
            if (parts.take_if(0xA0, oids)) {
                if (oids.length == 0) return tkErrInputMissing;
                for (Reader r(oids); !r.done();) {
                    Element oid;
                    if (r.expect(kOid, oid) || oid.length == 0) return tkErrBadEncoding;
                    v.policies.push_back(oid.body());
                }
            }
            // Both counts are optional and must come in this order. An absent one keeps the
            // default of the value struct.
            if (const int status = takeSkip(parts, 0x81, v.requireExplicitPolicy)) return status;
            if (const int status = takeSkip(parts, 0x82, v.inhibitPolicyMapping)) return status;
            if (!parts.done()) return tkErrBadEncoding;
            out.push_back(std::move(v));
        }
        return 0;
    }
};

// ---- subjectDirectoryAttributes: an attribute set, written as its contents under a SEQUENCE tag

int attributesCopyIn(void** out, const void* input) {
    if (!out || !input) return tkErrNullArgument;
    // attrsGetDER takes a non-const object, hence the cast.
    auto* source = const_cast<AttributesObj*>(static_cast<const AttributesObj*>(input));
    cc_bytes der{};
    const uint8_t* data = nullptr;
    // The copy goes through DER: the source is written out and parsed into a new object, so the
    // two share no attributes. The bytes stay with the source and are not freed here.
    int status = attrsGetDER(source, &data, &der.length);
    der.data = const_cast<uint8_t*>(data);
    AttributesObj* copy = nullptr;
    if (!status) status = attrsNew(&copy);
    if (!status) status = attrsSetDER(copy, &der);
    if (status) {
        // Covers all three failing steps; copy is still null when the source could not be written.
        attrsRelease(&copy);
        return keepMemoryError(status, tkErrInvalidValue);
    }
    *out = copy;
    return 0;
}

void attributesFree(void* value) {
    // attrsRelease wants the address of a handle, so the pointer goes into a local one first.
    auto* attrs = static_cast<AttributesObj*>(value);
    attrsRelease(&attrs);
}

int attributesEncode(const ListObj* list, uint8_t** der, uint32_t* length) {
    if (!der || !length) return tkErrNullArgument;
    try {
        std::vector<const AttributesObj*> values;
        if (const int status = listValues(list, values)) return status;
        if (values.empty()) return tkErrInvalidValue;
        Bytes body;
        // The sets are joined under one SEQUENCE header. The borders between them are lost: two
        // values written here come back from attributesDecode as one set.
        for (const AttributesObj* v : values) {
            cc_bytes contents{};
            if (const int status = attrsGetContents(const_cast<AttributesObj*>(v), &contents)) return status;
            body.insert(body.end(), contents.data, contents.data + contents.length);
        }
        return toBlock(tlv(kSequence, body), der, length);
    } catch (const std::bad_alloc&) {
        return tkErrMemory;
    }
}

// Gives one value for the whole SEQUENCE, however many attributes it holds.
int attributesDecode(ListObj* list, const uint8_t* der, uint32_t length, const ExtValueHandlers* self) {
    Element seq;
    if (readValue(der, length, kSequence, seq) || seq.length == 0) return tkErrBadEncoding;
    AttributesObj* attrs = nullptr;
    if (attrsNew(&attrs)) return tkErrMemory;
    // A view of the contents without the SEQUENCE header, since the object is filled from bare
    // attributes whatever outer tag they stood under.
    const cc_bytes contents{const_cast<uint8_t*>(seq.contents), seq.length};
    int status = attrsSetFromContents(attrs, &contents);
    // The list is cleared only after the attributes parsed. If either step fails, the new object
    // is still owned here and is released.
    if (!status) status = listObjClear(list);
    if (status) {
        attrsRelease(&attrs);
        return status;
    }
    return listObjAdoptValue(list, attrs, nullptr, &self->value);
}

// ---- subjectKeyIdentifier (OCTET STRING) and holdInstructionCode (OBJECT IDENTIFIER)

template <uint8_t Tag>
struct PrimitiveBytesCodec : CodecBase {
    using Value = ExtBytesValue;
    static int check(const Value&) { return 0; }
    static int encode(const std::vector<const Value*>& values, Bytes& out) {
        const Value* v;
        if (const int status = single(values, v)) return status;
        // bytes holds the contents alone, and Tag is what tells the two types apart: AB CD under
        // the OCTET STRING tag becomes 04 02 AB CD.
        put(out, Tag, v->bytes);
        return 0;
    }
    static int decode(const uint8_t* der, uint32_t length, std::vector<Value>& out) {
        Element e;
        if (readValue(der, length, Tag, e)) return tkErrBadEncoding;
        // The tag was right but nothing is in it; this has its own code, apart from malformed DER.
        if (e.length == 0) return tkErrInputMissing;
        out.push_back({e.body()});
        return 0;
    }
};

// ---- keyUsage: the 9-bit mask, digitalSignature (the first bit) being 0x100

struct KeyUsageCodec : CodecBase {
    using Value = ExtNumberValue;
    // 511 is 0x1FF, the nine defined bits.
    static int check(const Value& v) { return v.number < 0 || v.number > 511 ? tkErrInvalidValue : 0; }
    static int encode(const std::vector<const Value*>& values, Bytes& out) {
        const Value* v;
        if (const int status = single(values, v)) return status;
        if (const int status = check(*v)) return status;
        const uint32_t mask = uint32_t(v->number);
        // Spreads the nine bits over two octets: the upper eight fill the first and the lowest
        // becomes the top bit of the second. digitalSignature with keyEncipherment is 0x140, which
        // gives A0 00; the trailing zero octet is dropped below, leaving A0.
        ReasonFlagsValue bits{{uint8_t(mask >> 1), uint8_t((mask & 1) << 7)}, 0};
        while (!bits.data.empty() && bits.data.back() == 0) bits.data.pop_back();
        // The last octet is not zero after the trimming, which __builtin_ctz requires. A0 has five
        // trailing zeros, so the result is 03 02 05 A0. A mask of 1 gives 00 80 with 7 unused
        // bits, and a mask of 0 leaves no octets.
        if (!bits.data.empty()) bits.unused_bits = uint32_t(__builtin_ctz(bits.data.back()));
        return reasonFlagsEncode(out, kBitString, bits);
    }
    static int decode(const uint8_t* der, uint32_t length, std::vector<Value>& out) {
        Element e;
        if (readValue(der, length, kBitString, e)) return tkErrBadEncoding;
        ReasonFlagsValue bits;
        if (const int status = reasonFlagsDecode(e, bits)) return status;
        uint32_t mask = 0;
        // Padding bits at the end do not belong to the mask and are left out of the count.
        const size_t count = bits.data.size() * 8 - bits.unused_bits;
        for (size_t i = 0; i < count; ++i) {
            if (!(bits.data[i / 8] & (0x80 >> (i % 8)))) continue;
            // Zero bits after the ninth are harmless and skipped; a set one has no place in the
            // mask and is refused.
            if (i >= 9) return tkErrInputMissing;
            // Reverses the layout of encode: bit 0 of the string is 0x100 and bit 8 is 1.
            mask |= 0x100u >> i;
        }
        out.push_back({int32_t(mask)});
        return 0;
    }
};

// ---- single numbers: cRLNumber and deltaCRLIndicator (16-bit INTEGER), reasonCode (ENUMERATED
// 0-8 other than 7), inhibitAnyPolicy (signed 32-bit INTEGER)

template <uint8_t Tag, class Number>
struct NumberCodec : CodecBase {
    using Value = ExtNumberValue;
    // Number supplies the range, the contents octets, the reader and the code for a wrong tag, so
    // one template serves types with different limits and error codes.
    static int check(const Value& v) { return Number::valid(v.number) ? 0 : tkErrInvalidValue; }
    static int encode(const std::vector<const Value*>& values, Bytes& out) {
        const Value* v;
        if (const int status = single(values, v)) return status;
        if (const int status = check(*v)) return status;
        put(out, Tag, Number::contents(v->number));
        return 0;
    }
    static int decode(const uint8_t* der, uint32_t length, std::vector<Value>& out) {
        Element e;
        // readValue's own code is dropped in favour of the type's: for inhibitAnyPolicy a wrong
        // tag is tkErrInputMissing, for the others tkErrBadEncoding.
        if (readValue(der, length, Tag, e)) return Number::kWrongTag;
        int32_t n = 0;
        if (const int status = Number::read(e, n)) return status;
        out.push_back({n});
        return 0;
    }
};

// Serves cRLNumber and deltaCRLIndicator. Numbers beyond 65535 are refused in both directions.
struct Counter16 {
    static constexpr int kWrongTag = tkErrBadEncoding;
    static bool valid(int32_t n) { return n >= 0 && n <= 0xFFFF; }
    static Bytes contents(int32_t n) { return unsignedContents(uint32_t(n)); }
    static int read(const Element& e, int32_t& n) {
        uint32_t v = 0;
        const int status = readUnsigned(e, 2, v);
        // Assigned even after a failed read; the caller tests the status before using it.
        n = int32_t(v);
        return status;
    }
};

struct Reason {
    static constexpr int kWrongTag = tkErrBadEncoding;
    // The reason code list leaves 7 unused, so the range has a hole there.
    static bool valid(int32_t n) { return n >= 0 && n <= 8 && n != 7; }
    static Bytes contents(int32_t n) { return unsignedContents(uint32_t(n)); }
    static int read(const Element& e, int32_t& n) {
        // An unreadable number and one outside the range get the same code.
        return readSigned32(e, n) || !valid(n) ? tkErrInputMissing : 0;
    }
};

// Covers the full signed 32-bit range, negative numbers included, so the contents are written and
// read as signed. Unlike the policyConstraints counts, -2 is an ordinary number here and not a
// marker.
struct SkipCount {
    static constexpr int kWrongTag = tkErrInputMissing;
    static bool valid(int32_t) { return true; }
    static Bytes contents(int32_t n) { return signedContents(n); }
    static int read(const Element& e, int32_t& n) { return readSigned32(e, n); }
};

// ---- policyConstraints 2.5.29.36

struct PolicyConstraintsCodec : CodecBase {
    using Value = PolicyConstraintsValue;
    static int check(const Value& v) {
        return validSkip(v.requireExplicitPolicy) && validSkip(v.inhibitPolicyMapping)
                   ? 0
                   : tkErrInvalidValue;
    }
    static int encode(const std::vector<const Value*>& values, Bytes& out) {
        const Value* v;
        if (const int status = single(values, v)) return status;
        if (const int status = check(*v)) return status;
        // Absent counts write nothing: requireExplicitPolicy 0 alone gives 30 03 80 01 00, and two
        // absent counts give 30 00.
        Bytes body;
        putSkip(body, 0x80, v->requireExplicitPolicy);
        putSkip(body, 0x81, v->inhibitPolicyMapping);
        put(out, kSequence, body);
        return 0;
    }
    static int decode(const uint8_t* der, uint32_t length, std::vector<Value>& out) {
        Value v;
        // The readers write straight into v, which joins the result only after the whole SEQUENCE
        // was accepted.
        const int status = readOptionalPair(
            der, length, 0x80, [&](const Element& e) { return readSkip(e, v.requireExplicitPolicy); },
            0x81, [&](const Element& e) { return readSkip(e, v.inhibitPolicyMapping); });
        if (status) return status;
        out.push_back(v);
        return 0;
    }
};

// ---- extKeyUsage: SEQUENCE OF OBJECT IDENTIFIER, one value per purpose

struct ExtKeyUsageCodec : CodecBase {
    using Value = ExtBytesValue;
    static int check(const Value&) { return 0; }
    static int encode(const std::vector<const Value*>& values, Bytes& out) {
        // Minimum::one refuses an empty list, so a SEQUENCE without purposes is not written.
        return putSequenceOf(out, values, Minimum::one, [](Bytes& body, const Value& v) {
            put(body, kOid, v.bytes);
            return 0;
        });
    }
    static int decode(const uint8_t* der, uint32_t length, std::vector<Value>& out) {
        Element seq;
        // Reads the element directly and not through readValue, because a wrong tag has its own
        // code in this type, for the SEQUENCE as well as for the purposes inside it.
        if (readOnly(der, length, seq)) return tkErrBadEncoding;
        if (!seq.is(kSequence)) return tkErrStringType;
        for (Reader r(seq); !r.done();) {
            Element oid;
            if (const int status = r.next(oid)) return status;
            if (!oid.is(kOid)) return tkErrStringType;
            out.push_back({oid.body()});
        }
        return 0;
    }
};

// ---- nameConstraints

int checkSubtrees(const std::vector<GeneralSubtreeValue>& list) {
    for (const auto& s : list) {
        if (const int status = generalNameCheck(s.base)) return status;
        // Both bounds may use the full unsigned 32-bit range, which is what the four-byte read in
        // decodeSubtrees can deliver.
        if (s.minimum < 0 || s.minimum > 0xFFFFFFFFll) return tkErrInvalidValue;
        // -2 marks an absent maximum; other negative numbers are refused.
        if (s.maximum != -2 && (s.maximum < 0 || s.maximum > 0xFFFFFFFFll)) return tkErrInvalidValue;
    }
    return 0;
}

int encodeSubtrees(Bytes& out, uint8_t tag, const std::vector<GeneralSubtreeValue>& list) {
    // The field is left out when there are no subtrees, since decodeSubtrees refuses an empty one.
    if (list.empty()) return 0;
    Bytes body;
    for (const auto& s : list) {
        Bytes item;
        if (const int status = generalNameEncode(item, s.base)) return status;
        // 0 is the default minimum and is left out, while a maximum of 0 is a real limit and is
        // written.
        if (s.minimum != 0) put(item, 0x80, unsignedContents(uint32_t(s.minimum)));
        if (s.maximum >= 0) put(item, 0x81, unsignedContents(uint32_t(s.maximum)));
        put(body, kSequence, item);
    }
    put(out, tag, body);
    return 0;
}

int decodeSubtrees(const Element& list, std::vector<GeneralSubtreeValue>& out) {
    if (list.length == 0) return tkErrBadEncoding;
    for (Reader r(list); !r.done();) {
        Element item, base, e;
        if (r.expect(kSequence, item)) return tkErrBadEncoding;
        Reader parts(item);
        // Read by position, because a name carries a tag of its own choice. A mail address has tag
        // 0x81, the same as the maximum below, so the base must be consumed before the bounds are
        // looked for.
        if (const int status = parts.next(base)) return status;
        GeneralSubtreeValue s;
        if (const int status = generalNameDecode(base, s.base)) return status;
        uint32_t n = 0;
        // Bounds that are not there keep the defaults of the value struct.
        if (parts.take_if(0x80, e)) {
            if (const int status = readUnsigned(e, 4, n)) return status;
            s.minimum = n;
        }
        if (parts.take_if(0x81, e)) {
            if (const int status = readUnsigned(e, 4, n)) return status;
            s.maximum = n;
        }
        if (!parts.done()) return tkErrBadEncoding;
        out.push_back(std::move(s));
    }
    return 0;
}

struct NameConstraintsCodec : CodecBase {
    using Value = NameConstraintsValue;
    static int check(const Value& v) {
        // At least one of the two lists must have an entry.
        if (v.permittedSubtrees.empty() && v.excludedSubtrees.empty()) return tkErrInvalidValue;
        if (const int status = checkSubtrees(v.permittedSubtrees)) return status;
        return checkSubtrees(v.excludedSubtrees);
    }
    static int encode(const std::vector<const Value*>& values, Bytes& out) {
        const Value* v;
        if (const int status = single(values, v)) return status;
        Bytes body;
        // Permitted before excluded: readOptionalPair accepts the two fields in this order alone.
        if (const int status = encodeSubtrees(body, 0xA0, v->permittedSubtrees)) return status;
        if (const int status = encodeSubtrees(body, 0xA1, v->excludedSubtrees)) return status;
        put(out, kSequence, body);
        return 0;
    }
    static int decode(const uint8_t* der, uint32_t length, std::vector<Value>& out) {
        Value v;
        const int status = readOptionalPair(
            der, length, 0xA0, [&](const Element& e) { return decodeSubtrees(e, v.permittedSubtrees); },
            0xA1, [&](const Element& e) { return decodeSubtrees(e, v.excludedSubtrees); });
        if (status) return status;
        out.push_back(std::move(v));
        return 0;
    }
};

// ---- policyMappings

struct PolicyMappingsCodec : CodecBase {
    using Value = PolicyMappingValue;
    static int check(const Value&) { return 0; }
    static int encode(const std::vector<const Value*>& values, Bytes& out) {
        return putSequenceOf(out, values, Minimum::one, [](Bytes& body, const Value& v) {
            Bytes pair;
            // Both members are plain OIDs, so their position alone says which is the issuer's;
            // swapping them would reverse the mapping.
            put(pair, kOid, v.issuerDomainPolicy);
            put(pair, kOid, v.subjectDomainPolicy);
            put(body, kSequence, pair);
            return 0;
        });
    }
    static int decode(const uint8_t* der, uint32_t length, std::vector<Value>& out) {
        Element seq;
        if (readValue(der, length, kSequence, seq)) return tkErrBadEncoding;
        for (Reader r(seq); !r.done();) {
            Element pair, issuer, subject;
            if (r.expect(kSequence, pair)) return tkErrBadEncoding;
            Reader parts(pair);
            // Exactly two OIDs make a pair; a third element is refused.
            if (parts.expect(kOid, issuer) || parts.expect(kOid, subject) || !parts.done()) {
                return tkErrBadEncoding;
            }
            out.push_back({issuer.body(), subject.body()});
        }
        return 0;
    }
};

// ---- distribution points

// The [0] EXPLICIT DistributionPointName element.
int readDistributionPoint(const Element& wrapper, std::optional<DistributionPointNameValue>& out) {
    Element inner;
    // The name is a choice with tags of its own, so [0] wraps it and does not replace its tag. The
    // wrapper must be constructed and hold exactly one element.
    if (!wrapper.constructed() || readOnly(wrapper.contents, wrapper.length, inner)) {
        return tkErrBadEncoding;
    }
    // emplace fills the optional before the name is decoded, so it is set even after a failure;
    // callers must then drop the whole value, as both do.
    return dpNameDecode(inner, out.emplace());
}

int writeDistributionPoint(Bytes& out, const DistributionPointNameValue& dp) {
    // The inner element is written complete and then wrapped, the reverse of
    // readDistributionPoint.
    Bytes inner;
    if (const int status = dpNameEncode(inner, dp)) return status;
    put(out, 0xA0, inner);
    return 0;
}

// The context-tagged items of a SEQUENCE, tag numbers 0..last in ascending order (1793 otherwise).
template <class F>
int forTaggedItems(const Element& seq, uint32_t last, F item) {
    // Starts below 0 so that tag [0] passes. 64 bits hold a 32-bit tag number without it turning
    // negative.
    int64_t previous = -1;
    for (Reader r(seq); !r.done();) {
        Element e;
        // Asking for a larger number than the last one refuses both wrong order and repetition:
        // [1] [4] passes, [2] [1] and [1] [1] do not. The constructed bit is left to the item
        // readers.
        if (r.next(e) || e.high_tag || e.cls() != kContext || e.number() > last ||
            int64_t(e.number()) <= previous) {
            return tkErrBadEncoding;
        }
        previous = e.number();
        if (const int status = item(e)) return status;
    }
    return 0;
}

int checkReasons(const std::optional<ReasonFlagsValue>& reasons) {
    // The rules of a BIT STRING: 0 to 7 unused bits, and none when there are no octets to hold
    // them. An absent value passes.
    if (reasons && (reasons->unused_bits > 7 || (reasons->unused_bits && reasons->data.empty()))) {
        return tkErrInvalidValue;
    }
    return 0;
}

struct IssuingDistributionPointCodec : CodecBase {
    using Value = IssuingDistributionPointValue;
    static int check(const Value& v) {
        // A list cannot be confined to user certificates and to CA certificates at once. decode
        // applies the same rule, with the code for a bad encoding.
        if (v.onlyContainsUserCerts && v.onlyContainsCACerts) return tkErrNullArgument;
        return checkReasons(v.onlySomeReasons);
    }
    static int encode(const std::vector<const Value*>& values, Bytes& out) {
        const Value* v;
        if (const int status = single(values, v)) return status;
        Bytes body;
        // The fields go out in ascending tag order, which forTaggedItems demands when reading them
        // back. False flags are left out.
        if (v->distributionPoint) {
            if (const int status = writeDistributionPoint(body, *v->distributionPoint)) return status;
        }
        if (v->onlyContainsUserCerts) put(body, 0x81, kTrue);
        if (v->onlyContainsCACerts) put(body, 0x82, kTrue);
        if (v->onlySomeReasons) {
            if (const int status = reasonFlagsEncode(body, 0x83, *v->onlySomeReasons)) return status;
        }
        if (v->indirectCRL) put(body, 0x84, kTrue);
        put(out, kSequence, body);
        return 0;
    }
    static int decode(const uint8_t* der, uint32_t length, std::vector<Value>& out) {
        Element seq;
        if (readValue(der, length, kSequence, seq)) return tkErrBadEncoding;
        Value v;
        // The limit of 4 makes the default branch mean exactly tag [4]. Raising it without adding
        // a case would send new tags to indirectCRL.
        const int status = forTaggedItems(seq, 4, [&](const Element& e) {
            switch (e.number()) {
            case 0: return readDistributionPoint(e, v.distributionPoint);
            case 1: return readStrictBoolean(e, v.onlyContainsUserCerts);
            case 2: return readStrictBoolean(e, v.onlyContainsCACerts);
            case 3: return reasonFlagsDecode(e, v.onlySomeReasons.emplace());
            default: return readStrictBoolean(e, v.indirectCRL);
            }
        });
        if (status) return status;
        if (v.onlyContainsUserCerts && v.onlyContainsCACerts) return tkErrBadEncoding;
        out.push_back(std::move(v));
        return 0;
    }
};

struct CrlDistributionPointsCodec : CodecBase {
    using Value = DistributionPointValue;
    static int check(const Value& v) {
        // Reasons alone do not say where to find a list, so a name or an issuer is required.
        if (!v.distributionPoint && !v.cRLIssuer) return tkErrNullArgument;
        if (v.cRLIssuer) {
            if (const int status = checkNames(*v.cRLIssuer)) return status;
        }
        return checkReasons(v.reasons);
    }
    static int encode(const std::vector<const Value*>& values, Bytes& out) {
        // With Minimum::any an empty list is written as 30 00, which decode accepts as no points.
        return putSequenceOf(out, values, Minimum::any, [](Bytes& body, const Value& v) {
            Bytes point;
            if (v.distributionPoint) {
                if (const int status = writeDistributionPoint(point, *v.distributionPoint)) return status;
            }
            if (v.reasons) {
                if (const int status = reasonFlagsEncode(point, 0x81, *v.reasons)) return status;
            }
            if (v.cRLIssuer) {
                Bytes names;
                if (const int status = generalNamesEncodeContents(names, *v.cRLIssuer)) return status;
                put(point, 0xA2, names);
            }
            put(body, kSequence, point);
            return 0;
        });
    }
    static int decode(const uint8_t* der, uint32_t length, std::vector<Value>& out) {
        Element seq;
        if (readValue(der, length, kSequence, seq)) return tkErrBadEncoding;
        for (Reader r(seq); !r.done();) {
            Element point;
            if (r.expect(kSequence, point)) return tkErrBadEncoding;
            Value v;
            const int status = forTaggedItems(point, 2, [&](const Element& e) {
                switch (e.number()) {
                case 0: return readDistributionPoint(e, v.distributionPoint);
                case 1: return reasonFlagsDecode(e, v.reasons.emplace());
                default:
                    // The cast gives the return statements of the lambda one type, int, which its
                    // deduced return type requires. A primitive [2] cannot hold name elements.
                    if (!e.constructed()) return int(tkErrBadEncoding);
                    return generalNamesDecodeContents(e.contents, e.length, v.cRLIssuer.emplace());
                }
            });
            if (status) return status;
            // The rule of check, applied to input and reported as a bad encoding.
            if (!v.distributionPoint && !v.cRLIssuer) return tkErrBadEncoding;
            out.push_back(std::move(v));
        }
        return 0;
    }
};

// ---- authorityInfoAccess

struct AuthorityInfoAccessCodec : CodecBase {
    using Value = AccessDescriptionValue;
    // Looks at the location alone; the method is taken as given.
    static int check(const Value& v) { return generalNameCheck(v.accessLocation); }
    static int encode(const std::vector<const Value*>& values, Bytes& out) {
        return putSequenceOf(out, values, Minimum::any, [](Bytes& body, const Value& v) {
            Bytes item;
            // Method first, then location: decode tells the two apart by position.
            put(item, kOid, v.accessMethod);
            if (const int status = generalNameEncode(item, v.accessLocation)) return status;
            put(body, kSequence, item);
            return 0;
        });
    }
    static int decode(const uint8_t* der, uint32_t length, std::vector<Value>& out) {
        Element seq;
        if (readValue(der, length, kSequence, seq)) return tkErrBadEncoding;
        for (Reader r(seq); !r.done();) {
            Element item, method, location;
            if (r.expect(kSequence, item)) return tkErrBadEncoding;
            Reader parts(item);
            // The location has no fixed tag, since it is one of several kinds of name, so it is
            // taken by position and judged by generalNameDecode. A third element is refused.
            if (parts.next(method) || parts.next(location) || !parts.done()) return tkErrBadEncoding;
            Value v;
            v.accessMethod = method.body();
            if (const int status = generalNameDecode(location, v.accessLocation)) return status;
            out.push_back(std::move(v));
        }
        return 0;
    }
};

// ---- times

bool present(const Asn1Calendar& c) {
    // A calendar whose fields are all zero stands for an absent time; there is no separate flag.
    return c.year || c.month || c.day || c.hour || c.minute || c.second || c.fraction || c.zoneOffset;
}

// A coarse test of each field by itself: day 31 passes in every month, second 60 does not, and the
// year is not looked at. An absent, all-zero time fails because of its month.
bool fieldsInRange(const Asn1Calendar& c) {
    return c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= 31 && c.hour <= 23 &&
           c.minute <= 59 && c.second <= 59;
}

int putTime(Bytes& out, uint8_t tag, const Asn1Calendar& c) {
    cc_bytes text{};
    if (const int status = calendarTimeEncode(&c, &text)) return status;
    // Writes the bare text under the caller's tag, which lets the same routine serve the implicit
    // tags 0x80 and 0x81 and the plain GeneralizedTime.
    put(out, tag, text.data, text.length);
    toolkitBytesFree(&text);
    return 0;
}

int readTime(const Element& e, Asn1Calendar& out) { return calendarTimeDecode(e.contents, e.length, &out); }

struct PrivateKeyUsagePeriodCodec : CodecBase {
    using Value = PrivateKeyUsagePeriodValue;
    static int check(const Value& v) {
        const bool before = present(v.notBefore), after = present(v.notAfter);
        // One bound is enough. With a single bound its presence is all that is asked for.
        if (!before && !after) return tkErrInvalidValue;
        // The ranges are tested before the comparison. calendarTimeCompare is negative when
        // notBefore is earlier (2024 against 2026 gives -2); equal times give 0 and are refused.
        if (before && after &&
            (!fieldsInRange(v.notBefore) || !fieldsInRange(v.notAfter) ||
             calendarTimeCompare(&v.notBefore, &v.notAfter) >= 0)) {
            return tkErrInvalidValue;
        }
        return 0;
    }
    static int encode(const std::vector<const Value*>& values, Bytes& out) {
        const Value* v;
        if (const int status = single(values, v)) return status;
        // Repeats the presence rule, because two absent times would otherwise be written as 30 00,
        // which decode refuses.
        if (!present(v->notBefore) && !present(v->notAfter)) return tkErrInvalidValue;
        Bytes body;
        if (present(v->notBefore)) {
            if (const int status = putTime(body, 0x80, v->notBefore)) return status;
        }
        if (present(v->notAfter)) {
            if (const int status = putTime(body, 0x81, v->notAfter)) return status;
        }
        put(out, kSequence, body);
        return 0;
    }
    static int decode(const uint8_t* der, uint32_t length, std::vector<Value>& out) {
        Value v;
        const int status = readOptionalPair(
            der, length, 0x80, [&](const Element& e) { return readTime(e, v.notBefore); },
            0x81, [&](const Element& e) { return readTime(e, v.notAfter); });
        if (status) return status;
        // An empty SEQUENCE passes readOptionalPair and is caught here.
        if (!present(v.notBefore) && !present(v.notAfter)) return tkErrBadEncoding;
        out.push_back(v);
        return 0;
    }
};

struct InvalidityDateCodec : CodecBase {
    using Value = ExtTimeValue;
    // The time is mandatory in this type, so there is no absent case; an all-zero calendar is
    // refused.
    static int check(const Value& v) { return fieldsInRange(v.time) ? 0 : tkErrInvalidValue; }
    static int encode(const std::vector<const Value*>& values, Bytes& out) {
        const Value* v;
        if (const int status = single(values, v)) return status;
        // Writes the ordinary GeneralizedTime tag, since the extension value is the time element
        // itself.
        return putTime(out, kGeneralizedTime, v->time);
    }
    static int decode(const uint8_t* der, uint32_t length, std::vector<Value>& out) {
        Element e;
        if (readValue(der, length, kGeneralizedTime, e)) return tkErrBadEncoding;
        Value v;
        if (const int status = readTime(e, v.time)) return status;
        out.push_back(v);
        return 0;
    }
};

// The archive cutoff goes through the ASN.1 element routines' GeneralizedTime.
struct ArchiveCutoffCodec : CodecBase {
    using Value = ExtTimeValue;
    static int check(const Value&) { return 0; }
    static int encode(const std::vector<const Value*>& values, Bytes& out) {
        const Value* v;
        if (const int status = single(values, v)) return status;
        uint8_t* der = nullptr;
        uint32_t length = 0;
        // The encoder delivers a whole element in a block of its own, tag and length included, so
        // it becomes the extension value unchanged and the block is freed.
        const int status = asn1EncodeGeneralizedTime(nullptr, 24, asn1ClassUniversal, &v->time, &der, &length);
        if (status) return status;
        out.assign(der, der + length);
        cc_mem_free(der);
        return 0;
    }
    static int decode(const uint8_t* der, uint32_t length, std::vector<Value>& out) {
        Value v;
        int32_t tag = 0;
        uint32_t cls = 0;
        // The decoder's own code is passed on, where invalidityDate reports an unreadable element
        // as a bad encoding.
        if (const int status = asn1DecodeGeneralizedTime(nullptr, der, length, &tag, &cls, &v.time)) {
            return status;
        }
        out.push_back(v);
        return 0;
    }
};

// ---- OCSP CRL references: [0] URL, [1] CRL number or [2] time, each EXPLICIT; the last one read
// stays

struct CrlReferencesCodec : CodecBase {
    using Value = CrlReferencesValue;
    // The kinds 1, 2 and 3 are the context tag numbers plus one.
    static int check(const Value& v) { return v.kind >= 1 && v.kind <= 3 ? 0 : tkErrNullArgument; }
    static int encode(const std::vector<const Value*>& values, Bytes& out) {
        const Value* v;
        if (const int status = single(values, v)) return status;
        if (const int status = check(*v)) return status;
        Bytes body;
        // One reference is written, the one kind names, even if other fields are filled. An empty
        // URL or number leaves an empty SEQUENCE.
        if (v->kind == 1 && !v->url.empty()) put(body, 0xA0, tlv(kIa5String, v->url));
        if (v->kind == 2 && !v->number.empty()) put(body, 0xA1, tlv(kInteger, v->number));
        if (v->kind == 3) {
            Bytes time;
            if (const int status = putTime(time, kGeneralizedTime, v->time)) return status;
            put(body, 0xA2, time);
        }
        put(out, kSequence, body);
        return 0;
    }
    static int decode(const uint8_t* der, uint32_t length, std::vector<Value>& out) {
        Element seq;
        if (readValue(der, length, kSequence, seq)) return tkErrBadEncoding;
        Value v;
        for (Reader r(seq); !r.done();) {
            Element e, inner;
            if (const int status = r.next(e)) return status;
            static constexpr uint8_t kInner[] = {kIa5String, kInteger, kGeneralizedTime};
            // Must come before the table is indexed, as kInner has entries for tags 0 to 2 only.
            if (e.high_tag || e.cls() != kContext || e.number() > 2) return tkErrInvalidValue;
            if (readOnly(e.contents, e.length, inner) || !inner.is(kInner[e.number()])) {
                return tkErrBadEncoding;
            }
            // With several references, fields of earlier ones stay filled, but kind names the
            // last, and encode goes by kind.
            v.kind = e.number() + 1;
            if (v.kind == 1) v.url = inner.body();
            if (v.kind == 2) v.number = inner.body();
            if (v.kind == 3) {
                if (const int status = readTime(inner, v.time)) return status;
            }
        }
        out.push_back(std::move(v));
        return 0;
    }
};

// ---- OCSP nonce: the extension value itself

struct OcspNonceCodec : CodecBase {
    using Value = ExtBytesValue;
    static int check(const Value&) { return 0; }
    static int encode(const std::vector<const Value*>& values, Bytes& out) {
        const Value* v;
        if (const int status = single(values, v)) return status;
        // The bytes go out without a header; an OCTET STRING around the nonce, if there is one, is
        // part of the value.
        out = v->bytes;
        return 0;
    }
    static int decode(const uint8_t* der, uint32_t length, std::vector<Value>& out) {
        // Takes the input without parsing it, whereas the catch-all codec wants it to begin with
        // an element.
        out.push_back({Bytes(der, der + length)});
        return 0;
    }
};

// ---- OCSP acceptable responses: SEQUENCE OF OBJECT IDENTIFIER, repeated ones written once

struct OcspAcceptableResponsesCodec : CodecBase {
    using Value = AcceptableResponsesValue;
    // Hides the base constant, so null input counts as an invalid value in this type.
    static constexpr int kNullInput = tkErrInvalidValue;
    static int check(const Value&) { return 0; }
    static int encode(const std::vector<const Value*>& values, Bytes& out) {
        const Value* v;
        if (const int status = single(values, v)) return status;
        Bytes body;
        for (size_t i = 0; i < v->responseTypes.size(); ++i) {
            bool repeated = false;
            // Compares with earlier entries alone, so the first occurrence stays and the order is
            // kept: A, B, A is written as A, B. The cost grows with the square of the count.
            for (size_t j = 0; j < i && !repeated; ++j) repeated = v->responseTypes[j] == v->responseTypes[i];
            if (!repeated) put(body, kOid, v->responseTypes[i]);
        }
        put(out, kSequence, body);
        return 0;
    }
    static int decode(const uint8_t* der, uint32_t length, std::vector<Value>& out) {
        Element seq;
        if (readValue(der, length, kSequence, seq)) return tkErrBadEncoding;
        Value v;
        for (Reader r(seq); !r.done();) {
            Element oid;
            if (const int status = r.next(oid)) return status;
            // Repeats in the input are kept here; they disappear when the value is encoded, so
            // valueDER may be shorter than what was received.
            v.responseTypes.push_back(oid.body());
        }
        out.push_back(std::move(v));
        return 0;
    }
};

// ---- OCSP no check: NULL, no value

struct OcspNoCheckCodec : CodecBase {
    using Value = ExtBytesValue;
    static int check(const Value&) { return 0; }
    // The list is not looked at: the extension says everything by being there, and the value is 05
    // 00.
    static int encode(const std::vector<const Value*>&, Bytes& out) {
        put(out, kNull, Bytes{});
        return 0;
    }
    // Accepts one element whatever its tag and adds no value, so the list ends up empty, which
    // readExtension allows for single-valued types.
    static int decode(const uint8_t* der, uint32_t length, std::vector<Value>&) {
        Element any;
        return readOnly(der, length, any) ? tkErrBadEncoding : 0;
    }
};

}  // namespace

// These are copies of constexpr tables, so they are ready before any dynamic initialisation runs.
// The registry stores their addresses.
const ExtValueHandlers kExtRawHandlers = CodecHandlers<RawCodec>::table;
const ExtValueHandlers kGeneralNamesHandlers = CodecHandlers<GeneralNamesCodec>::table;
const ExtValueHandlers kAuthorityKeyIdHandlers = CodecHandlers<AuthorityKeyIdCodec>::table;
const ExtValueHandlers kBasicConstraintsHandlers = CodecHandlers<BasicConstraintsCodec>::table;
const ExtValueHandlers kCertificatePoliciesHandlers = CodecHandlers<CertificatePoliciesCodec>::table;
// The old and the new policyConstraints share a name but not a layout: this one is a SEQUENCE OF
// items with policies and counts, the other a single SEQUENCE of two counts.
const ExtValueHandlers kPolicyConstraintsOldHandlers = CodecHandlers<PolicyConstraintsOldCodec>::table;
// Built by hand because AttributesObj is made and released by toolkit functions; the new and
// delete of CodecHandlers do not fit it.
const ExtValueHandlers kSubjectDirectoryAttributesHandlers = {
    {attributesCopyIn, attributesFree}, attributesEncode, attributesDecode};
const ExtValueHandlers kKeyIdentifierHandlers = CodecHandlers<PrimitiveBytesCodec<kOctetString>>::table;
const ExtValueHandlers kKeyUsageHandlers = CodecHandlers<KeyUsageCodec>::table;
const ExtValueHandlers kPrivateKeyUsagePeriodHandlers = CodecHandlers<PrivateKeyUsagePeriodCodec>::table;
// One table for two rows: cRLNumber and deltaCRLIndicator have the same value and differ in OID
// and default criticality.
const ExtValueHandlers kCrlNumberHandlers = CodecHandlers<NumberCodec<kInteger, Counter16>>::table;
const ExtValueHandlers kHoldInstructionHandlers = CodecHandlers<PrimitiveBytesCodec<kOid>>::table;
const ExtValueHandlers kInvalidityDateHandlers = CodecHandlers<InvalidityDateCodec>::table;
const ExtValueHandlers kReasonCodeHandlers = CodecHandlers<NumberCodec<kEnumerated, Reason>>::table;
const ExtValueHandlers kPolicyConstraintsHandlers = CodecHandlers<PolicyConstraintsCodec>::table;
const ExtValueHandlers kExtKeyUsageHandlers = CodecHandlers<ExtKeyUsageCodec>::table;
const ExtValueHandlers kInhibitAnyPolicyHandlers = CodecHandlers<NumberCodec<kInteger, SkipCount>>::table;
const ExtValueHandlers kNameConstraintsHandlers = CodecHandlers<NameConstraintsCodec>::table;
const ExtValueHandlers kPolicyMappingsHandlers = CodecHandlers<PolicyMappingsCodec>::table;
const ExtValueHandlers kIssuingDistributionPointHandlers =
    CodecHandlers<IssuingDistributionPointCodec>::table;
const ExtValueHandlers kCrlDistributionPointsHandlers = CodecHandlers<CrlDistributionPointsCodec>::table;
const ExtValueHandlers kAuthorityInfoAccessHandlers = CodecHandlers<AuthorityInfoAccessCodec>::table;
const ExtValueHandlers kOcspNonceHandlers = CodecHandlers<OcspNonceCodec>::table;
const ExtValueHandlers kOcspCrlReferencesHandlers = CodecHandlers<CrlReferencesCodec>::table;
const ExtValueHandlers kOcspAcceptableResponsesHandlers =
    CodecHandlers<OcspAcceptableResponsesCodec>::table;
const ExtValueHandlers kOcspArchiveCutoffHandlers = CodecHandlers<ArchiveCutoffCodec>::table;
const ExtValueHandlers kOcspNoCheckHandlers = CodecHandlers<OcspNoCheckCodec>::table;
