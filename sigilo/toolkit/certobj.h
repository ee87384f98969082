// The certificate object of the certificate toolkit: an X.509 certificate held as a fields record
// (certFields) plus its encodings; built from fields and signed, or loaded from BER, checked once
// against its DER re-encoding, and verified.
#pragma once

#include <cstdint>

#include "cryptocore/ber/cc_ber.h"
#include "sigilo/toolkit/cryptoglue.h"
#include "sigilo/toolkit/nameobj.h"
#include "sigilo/toolkit/toolkit.h"

struct ExtensionsObj;

struct certFields {
    uint16_t version;              // 0 (version 1), 1 (version 2) or 2 (version 3)
    cc_bytes serialNumber;         // big-endian two's complement
    uint32_t signatureAlgorithm;   // a SigAlgTable id
    NameObj* issuer;
    uint32_t notBefore;            // seconds since 1970
    uint32_t notAfter;
    NameObj* subject;
    cc_bytes subjectPublicKey;     // SubjectPublicKeyInfo DER
    cc_ber_bits issuerUniqueID;
    cc_ber_bits subjectUniqueID;
    ExtensionsObj* extensions;
    uint32_t reserved;
};

struct CertObj {
    ToolkitObjHeader head;
    SignedCore core;
    uint32_t tag;          // 2000
    void* serviceCtx;      // a bound 2007 context's services, or the 2006 context given
    certFields fields;     // owned
    ToolkitCtx* ctx;       // the 2007 context given at creation, for reports
};

// ctx: null, a ToolkitCtx (2007) or a ToolkitServiceCtx (2006).
int certObjCreate(CertObj** handle, void* ctx);
int certObjDestroy(CertObj** handle);
int certObjGetFields(CertObj* cert, certFields* fields);
int certObjSetFields(CertObj* cert, const certFields* fields);
// The signed encoding (owned by the object), after its encoding check when one is pending.
int certObjGetDER(CertObj* cert, const uint8_t** certDER, uint32_t* certDERLen);
int certObjSetBER(CertObj* cert, const uint8_t* ber, uint32_t length);
int certSign(CertObj* cert, cc_key* issuerKey, cc_algorithm* randomObj, cc_caller_context* caller);
// 0 when the signature verifies with the key; 1838 when it does not.
int certVerifySignature(CertObj* cert, cc_key* publicKey, cc_caller_context* caller);

// The Certificate template (for normalising an encoding to DER).
extern const cc_ber_template_entry* const certTemplate;
