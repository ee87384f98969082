// The value types of the registered extensions (RFC 5280, and RFC 2560 for the OCSP ones): what one
// value holds, and the handlers that copy, free, encode and decode them. An absent optional
// integer is -2.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sigilo/toolkit/altname.h"
#include "sigilo/toolkit/asn1pub.h"
#include "sigilo/toolkit/extobj.h"

// issuerAltName, subjectAltName, certificateIssuer: one value per name (GeneralNameValue).

struct AuthorityKeyIdValue {
    std::optional<ExtBytes> keyIdentifier;
    std::optional<std::vector<GeneralNameValue>> authorityCertIssuer;
    std::optional<ExtBytes> authorityCertSerialNumber;  // INTEGER contents, redundant sign bytes removed
    bool operator==(const AuthorityKeyIdValue&) const = default;
};

struct BasicConstraintsValue {
    int32_t cA = 0;
    int32_t pathLenConstraint = -2;  // -2 when cA is 0, -1 for no limit
    bool operator==(const BasicConstraintsValue&) const = default;
};

struct PolicyQualifierValue {
    ExtBytes policyQualifierId;
    std::optional<ExtBytes> qualifier;  // the qualifier's encoding
    bool operator==(const PolicyQualifierValue&) const = default;
};

struct PolicyInformationValue {  // one value of certificatePolicies
    ExtBytes policyIdentifier;
    std::vector<PolicyQualifierValue> qualifiers;
    bool operator==(const PolicyInformationValue&) const = default;
};

struct PolicyConstraintsOldValue {  // 2.5.29.34
    std::vector<ExtBytes> policies;  // empty: absent
    int32_t requireExplicitPolicy = -2;
    int32_t inhibitPolicyMapping = -2;
    bool operator==(const PolicyConstraintsOldValue&) const = default;
};

struct PolicyConstraintsValue {  // 2.5.29.36
    int32_t requireExplicitPolicy = -2;
    int32_t inhibitPolicyMapping = -2;
    bool operator==(const PolicyConstraintsValue&) const = default;
};

struct ExtBytesValue {  // subjectKeyIdentifier, holdInstructionCode, extKeyUsage item, OCSP nonce
    ExtBytes bytes;
    bool operator==(const ExtBytesValue&) const = default;
};

struct ExtNumberValue {  // keyUsage mask, cRLNumber, deltaCRLIndicator, reasonCode, inhibitAnyPolicy
    int32_t number = 0;
    bool operator==(const ExtNumberValue&) const = default;
};

struct GeneralSubtreeValue {
    GeneralNameValue base;
    int64_t minimum = 0;
    int64_t maximum = -2;
    bool operator==(const GeneralSubtreeValue&) const = default;
};

struct NameConstraintsValue {
    std::vector<GeneralSubtreeValue> permittedSubtrees;
    std::vector<GeneralSubtreeValue> excludedSubtrees;
    bool operator==(const NameConstraintsValue&) const = default;
};

struct PolicyMappingValue {
    ExtBytes issuerDomainPolicy;
    ExtBytes subjectDomainPolicy;
    bool operator==(const PolicyMappingValue&) const = default;
};

struct IssuingDistributionPointValue {
    std::optional<DistributionPointNameValue> distributionPoint;
    bool onlyContainsUserCerts = false;
    bool onlyContainsCACerts = false;
    std::optional<ReasonFlagsValue> onlySomeReasons;
    bool indirectCRL = false;
    bool operator==(const IssuingDistributionPointValue&) const = default;
};

struct DistributionPointValue {  // one value of cRLDistributionPoints
    std::optional<DistributionPointNameValue> distributionPoint;
    std::optional<ReasonFlagsValue> reasons;
    std::optional<std::vector<GeneralNameValue>> cRLIssuer;
    bool operator==(const DistributionPointValue&) const = default;
};

struct AccessDescriptionValue {  // one value of authorityInfoAccess
    ExtBytes accessMethod;
    GeneralNameValue accessLocation;
    bool operator==(const AccessDescriptionValue&) const = default;
};

// A calendar time whose fields are all zero is absent.
struct PrivateKeyUsagePeriodValue {
    Asn1Calendar notBefore{};
    Asn1Calendar notAfter{};
};

struct ExtTimeValue {  // invalidityDate, OCSP archive cutoff
    Asn1Calendar time{};
};

struct CrlReferencesValue {  // OCSP CRL references: one of URL (1), CRL number (2), time (3)
    uint32_t kind = 1;
    ExtBytes url;
    ExtBytes number;  // INTEGER contents
    Asn1Calendar time{};
};

struct AcceptableResponsesValue {
    std::vector<ExtBytes> responseTypes;
    bool operator==(const AcceptableResponsesValue&) const = default;
};

// Handler tables, one per value type.
extern const ExtValueHandlers kExtRawHandlers;  // the catch-all row: the value's bytes as received
extern const ExtValueHandlers kGeneralNamesHandlers;
extern const ExtValueHandlers kAuthorityKeyIdHandlers;
extern const ExtValueHandlers kBasicConstraintsHandlers;
extern const ExtValueHandlers kCertificatePoliciesHandlers;
extern const ExtValueHandlers kPolicyConstraintsOldHandlers;
extern const ExtValueHandlers kSubjectDirectoryAttributesHandlers;
extern const ExtValueHandlers kKeyIdentifierHandlers;
extern const ExtValueHandlers kKeyUsageHandlers;
extern const ExtValueHandlers kPrivateKeyUsagePeriodHandlers;
extern const ExtValueHandlers kCrlNumberHandlers;
extern const ExtValueHandlers kHoldInstructionHandlers;
extern const ExtValueHandlers kInvalidityDateHandlers;
extern const ExtValueHandlers kReasonCodeHandlers;
extern const ExtValueHandlers kPolicyConstraintsHandlers;
extern const ExtValueHandlers kExtKeyUsageHandlers;
extern const ExtValueHandlers kInhibitAnyPolicyHandlers;
extern const ExtValueHandlers kNameConstraintsHandlers;
extern const ExtValueHandlers kPolicyMappingsHandlers;
extern const ExtValueHandlers kIssuingDistributionPointHandlers;
extern const ExtValueHandlers kCrlDistributionPointsHandlers;
extern const ExtValueHandlers kAuthorityInfoAccessHandlers;
extern const ExtValueHandlers kOcspNonceHandlers;
extern const ExtValueHandlers kOcspCrlReferencesHandlers;
extern const ExtValueHandlers kOcspAcceptableResponsesHandlers;
extern const ExtValueHandlers kOcspArchiveCutoffHandlers;
extern const ExtValueHandlers kOcspNoCheckHandlers;
