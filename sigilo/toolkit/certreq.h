// The certification-request object of the certificate toolkit: a PKCS #10 request held as a small
// fields record plus its encodings; built from fields and self-signed, or loaded from BER (kept in
// its DER form) and verified with its own public key.
#pragma once

#include <cstdint>

#include "cryptocore/ber/cc_ber.h"
#include "sigilo/toolkit/cryptoglue.h"
#include "sigilo/toolkit/nameobj.h"
#include "sigilo/toolkit/tklist.h"
#include "sigilo/toolkit/toolkit.h"

struct CertReqFields {
    uint16_t version;           // must be 0
    NameObj* subject;
    cc_bytes subjectPublicKey;  // SubjectPublicKeyInfo DER
    AttributesObj* attributes;
    uint32_t reserved;          // must be 0 when the record is given to certReqObjSetFields
};

struct CertReqObj {
    ToolkitObjHeader head;
    SignedCore core;
    uint32_t tag;           // 1999
    CertReqFields fields;   // owned
    ToolkitCtx* ctx;        // never set: request errors are returned without being reported
};

int certReqObjCreate(CertReqObj** handle);
int certReqObjDestroy(CertReqObj** handle);
int certReqObjGetFields(CertReqObj* request, CertReqFields* fields);
int certReqObjSetFields(CertReqObj* request, const CertReqFields* fields);
// The signed encoding (owned by the object); 1818 when the request was neither signed nor loaded.
int certReqObjGetDER(CertReqObj* request, const uint8_t** certReqDER, uint32_t* certReqDERLen);
int certReqObjSetBER(CertReqObj* request, const uint8_t* ber, uint32_t length);
// Signs with the algorithm id of the signature-algorithm table; when digest is given, also
// returns the digest of the signed CertificationRequestInfo.
int certReqSign(CertReqObj* request, cc_key* privateKey, cc_algorithm* randomObj,
                uint32_t algorithmId, uint8_t* digest, uint32_t* digestLen, uint32_t digestSize,
                cc_caller_context* caller);
// Verifies the self-signature with the request's own public key; 1838 when it does not verify.
int certReqVerifySignature(CertReqObj* request, uint8_t* digest, uint32_t* digestLen,
                           uint32_t digestSize, cc_caller_context* caller);

// The CertificationRequest template (for normalising an encoding to DER).
extern const cc_ber_template_entry* const certReqTemplate;
