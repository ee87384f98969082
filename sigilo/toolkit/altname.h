// The name forms that extension values carry: GeneralName with its nine alternatives, the X.400
// ORAddress, ediPartyName, otherName, DistributionPointName and reason flags, and the conversion of
// one GeneralName to and from DER.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "sigilo/toolkit/extder.h"
#include "sigilo/toolkit/toolkit.h"

using ExtBytes = std::vector<uint8_t>;

// A text that an ORAddress writes as NumericString when it is only digits and spaces, else as
// PrintableString. Decoding keeps the tag read; a NumericString must hold only digits and spaces.
struct ORText {
    uint8_t tag = 0x13;
    ExtBytes text;
    bool operator==(const ORText&) const = default;
};

// TeletexPersonalName (extension attribute 4): a SET of [0] surname and the optional [1]
// given-name, [2] initials and [3] generation-qualifier, each a non-empty TeletexString.
struct ORTeletexPersonalName {
    ExtBytes surname;
    std::optional<ExtBytes> given_name;
    std::optional<ExtBytes> initials;
    std::optional<ExtBytes> generation_qualifier;
    bool operator==(const ORTeletexPersonalName&) const = default;
};

// PDSParameter (extension attributes 10-15 and 17-21): a SET of an optional PrintableString and an
// optional TeletexString, each non-empty; a SET with neither is valid.
struct ORPDSParameter {
    std::optional<ExtBytes> printable_string;
    std::optional<ExtBytes> teletex_string;
    bool operator==(const ORPDSParameter&) const = default;
};

// UnformattedPostalAddress (extension attribute 16): a SET of an optional SEQUENCE of 1-6 printable
// lines (no lines: the member is absent) and an optional TeletexString; a SET with neither is valid.
struct ORUnformattedPostalAddress {
    std::vector<ExtBytes> printable_address;
    std::optional<ExtBytes> teletex_string;
    bool operator==(const ORUnformattedPostalAddress&) const = default;
};

// ExtendedNetworkAddress (extension attribute 22): either the e163-4-address SEQUENCE of a [0]
// number and an optional [1] sub-address (NumericStrings of digits and spaces), or, when
// `presentation_address` is set, the psap-address: the encoding of the PresentationAddress SEQUENCE
// (written under its [0] tag in place of the SEQUENCE tag), with no number or sub-address.
struct ORExtendedNetworkAddress {
    ExtBytes number;
    std::optional<ExtBytes> sub_address;
    std::optional<ExtBytes> presentation_address;
    bool operator==(const ORExtendedNetworkAddress&) const = default;
};

// One extension attribute of an ORAddress (types 1-23; 0 is read and ignored). The member that
// holds the value depends on the type:
//   1-3, 7   `text` with its string tag `text_tag`
//   4        `personal_name`
//   5        `teletex_units` (1-4 TeletexStrings)
//   6        `teletex_domain_defined` (1-4 pairs of TeletexStrings: type, value)
//   8, 9     `text`: a NumericString (digits and spaces only) or a PrintableString
//   10-15, 17-21  `pds_parameter`
//   16       `postal_address`
//   22       `network_address`
//   23       `terminal_type` (0-256)
// Types 1-3, 7 and 23 are read from a primitive [1] (the text's bytes, the INTEGER's contents) or
// from the explicit form (their element inside a constructed [1]) and written in the explicit form;
// the other types have only the explicit form.
struct ORExtensionAttribute {
    uint32_t type = 0;
    uint8_t text_tag = 0;  // types 1-3, 7, 8, 9: the string tag of the text (0: chosen on writing)
    ExtBytes text;
    ORTeletexPersonalName personal_name;
    std::vector<ExtBytes> teletex_units;
    std::vector<std::pair<ExtBytes, ExtBytes>> teletex_domain_defined;
    ORPDSParameter pds_parameter;
    ORUnformattedPostalAddress postal_address;
    ORExtendedNetworkAddress network_address;
    uint32_t terminal_type = 0;
    bool operator==(const ORExtensionAttribute&) const = default;
};

struct ORAddressValue {
    std::optional<ORText> country_name;
    std::optional<ORText> administration_domain_name;
    std::optional<ExtBytes> network_address;          // NumericString (digits and spaces)
    std::optional<ExtBytes> terminal_identifier;      // PrintableString
    std::optional<ORText> private_domain_name;
    std::optional<ExtBytes> organization_name;        // PrintableString
    std::optional<ExtBytes> numeric_user_identifier;  // NumericString (digits and spaces)
    std::optional<ExtBytes> personal_name;            // the members of its SET
    std::vector<ExtBytes> organizational_unit_names;  // at most 4 PrintableStrings
    std::vector<std::pair<ExtBytes, ExtBytes>> domain_defined_attributes;  // type, value
    // Held in the order read; written as a SET OF, in the order of the attributes' encodings.
    std::vector<ORExtensionAttribute> extension_attributes;
    bool operator==(const ORAddressValue&) const = default;
};

// A DirectoryString of an ediPartyName: its tag (12, 19, 20, 28 or 30) and contents.
struct DirectoryStringValue {
    uint8_t tag = 0x0C;
    ExtBytes text;
    bool operator==(const DirectoryStringValue&) const = default;
};

// One GeneralName; `kind` is its tag number 0-8 and selects the member that holds the content.
struct GeneralNameValue {
    uint32_t kind = 0;
    ExtBytes bytes;        // 1, 2, 6 text; 7 address bytes; 8 OID contents; 0 type-id OID contents
    ExtBytes other_value;  // 0: the encoding inside the [0] of the otherName value
    ExtBytes name_der;     // 4: the Name's DER
    std::optional<DirectoryStringValue> name_assigner;  // 5
    DirectoryStringValue party_name;                    // 5
    ORAddressValue or_address;                          // 3
    bool operator==(const GeneralNameValue&) const = default;
};

// DistributionPointName: kind 0 fullName, kind 1 nameRelativeToCRLIssuer (a Name of one RDN).
struct DistributionPointNameValue {
    uint32_t kind = 0;
    std::vector<GeneralNameValue> full_name;
    ExtBytes name_der;
    bool operator==(const DistributionPointNameValue&) const = default;
};

// Reason flags: a bit string (data, unused-bit count in the last byte).
struct ReasonFlagsValue {
    ExtBytes data;
    uint32_t unused_bits = 0;
    bool operator==(const ReasonFlagsValue&) const = default;
};

// Checked deep copy: 1795 for a kind above 8, a non-ASCII text of kinds 1, 2, 6 or a directory name
// that is not a Name or whose attributes a name object refuses; 1792 for memory.
int generalNameCopy(GeneralNameValue* out, const GeneralNameValue* in);
// The checks of generalNameCopy without the copy.
int generalNameCheck(const GeneralNameValue& value);
void generalNameFree(GeneralNameValue* value);
// Appends the GeneralName element; 1795 for a kind above 8. A directory name is checked as a name
// object checks its attributes, here and when reading (the name object's codes: 1805, 1809, 1810).
int generalNameEncode(extder::Bytes& out, const GeneralNameValue& value);
// Reads one GeneralName element.
int generalNameDecode(const extder::Element& element, GeneralNameValue& out);

// GeneralNames ::= SEQUENCE OF GeneralName: the contents (the names' elements in order), and their
// reading from a contents range (1793 when empty or not a sequence of names).
int generalNamesEncodeContents(extder::Bytes& out, const std::vector<GeneralNameValue>& names);
int generalNamesDecodeContents(const uint8_t* data, uint32_t length,
                               std::vector<GeneralNameValue>& out);

// 1795 for more than 4 organizational unit names, an extended network address that holds both of
// its forms, or a value whose encoding would not read back.
int orAddressEncodeContents(extder::Bytes& out, const ORAddressValue& value);
int orAddressDecodeContents(const uint8_t* data, uint32_t length, ORAddressValue& out);

// The [0] fullName or [1] nameRelativeToCRLIssuer element: 1799 for another kind, 1814 for a name
// without exactly one RDN; decoding another tag number is 1793.
int dpNameEncode(extder::Bytes& out, const DistributionPointNameValue& value);
int dpNameDecode(const extder::Element& element, DistributionPointNameValue& out);

// [tag] IMPLICIT BIT STRING; 1795 for an unused count above 7 or with no data.
int reasonFlagsEncode(extder::Bytes& out, uint8_t tag, const ReasonFlagsValue& value);
int reasonFlagsDecode(const extder::Element& element, ReasonFlagsValue& out);

// One GeneralName element to a value and back (module altname). altNameEncode returns a new block
// (cc_mem_alloc) holding the single GeneralName element.
int altNameDecode(ToolkitCtx* ctx, const uint8_t* inputDER, uint32_t inputLen, GeneralNameValue* altName);
int altNameEncode(ToolkitCtx* ctx, const GeneralNameValue* altName, uint8_t** outDER, uint32_t* outLen);
