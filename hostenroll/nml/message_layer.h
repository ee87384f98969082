// The network message layer: moves named-field objects between the agent and the admin service.
// An object travels as its text form preceded by the text's length in 1 to 8 decimal digits:
//
//   31(TOLV_ADM_SRV:(adm_req_type:1))
//
// A sender hands the whole frame to the connection; a receiver reads one frame in as many steps as
// the data needs and parses it. The framing runs over an NmlTransport, so the same code serves a
// plain socket (kind 1) and a TLS connection (kind 2, whose transport the TLS layer provides).
//
// Operations return 0, a 17xxx status (NmlStatus), or the 16xxx status of a failed object
// operation unchanged. The layer also offers the object operations under its own names, so that
// its callers deal with one interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/wipe.h"
#include "hostenroll/eod/external_object.h"
#include "hostenroll/nml/transport.h"

enum NmlStatus : int {
    kNmlOk = 0,
    kNmlNoMemory = 17003,          // no memory for the send buffer
    kNmlWaitFailed = 17019,        // waiting for the socket failed
    kNmlSendFailed = 17021,        // sending failed, or an unknown transport kind
    kNmlTlsReadFailed = 17022,     // a TLS read failed, or kept answering want-read
    kNmlBadPrefix = 17023,         // the length prefix is not 1 to 8 digits of a usable length
    kNmlBadText = 17024,           // the received text does not parse as an object
    kNmlTimedOut = 17026,          // the receive time-out passed
    kNmlUnknownKind = 17027,       // unknown transport kind on receiving
    kNmlSocketReadFailed = 17028,  // a socket read failed, or the peer closed during the text
    kNmlClosedInPrefix = 17030,    // the peer closed the connection while the prefix was read
    kNmlInterrupted = 17031,       // waiting for the socket was interrupted
};

enum NmlTransportKind : int { kNmlKindSocket = 1, kNmlKindTls = 2 };

// Most digits in a length prefix, so a text is shorter than 100,000,000 bytes.
inline constexpr uint32_t kNmlMaxPrefixDigits = 8;
// The shortest text of an object, "(:)": a prefix announcing less is refused.
inline constexpr uint32_t kNmlMinText = 3;

// One frame in progress, kept by the caller of NmlReceiveRaw from one step to the next. A fresh
// (default) state starts a new frame; a step that completes or fails a frame resets it.
struct NmlReceiveState {
    uint32_t prefix_digits = 0;  // digits of the length prefix read so far
    uint32_t total = 0;          // the prefix's value: the length of the text
    bool in_text = false;        // the prefix is complete and the text is being read
    base::SecretBytes text;      // the bytes of the text received so far

    void reset() { *this = NmlReceiveState{}; }
};

// Sends the framed text of object whole. kind 1 uses socket; kind 2 uses tls, the TLS
// connection's transport.
int NmlSend(int kind, NmlTransport* tls, NmlSocket socket, const ExternalObject* object);
// One receive step: never waits. 0 with *out set when a frame was completed, 0 with *out null
// when more data is needed (state keeps what arrived), or a status.
int NmlReceiveRaw(int kind, NmlTransport* tls, NmlSocket socket, ExternalObject** out,
                  NmlReceiveState* state);
// Receives one frame: 0 with a new object, kNmlTimedOut when timeout_seconds passed first (-1: no
// limit), or the status of a failed step. The time-out bounds the whole frame, the waits inside
// the transport's reads included (NmlTransport::bound_reads).
int NmlReceive(int kind, NmlTransport* tls, NmlSocket socket, ExternalObject** out,
               int32_t timeout_seconds);
// Formats "Network Message Layer error number <code>" into a per-thread buffer that every call
// overwrites.
const char* NmlErrorText(int status);

// The same over a given transport.
int NmlSendOver(NmlTransport& transport, const ExternalObject* object);
int NmlReceiveStepOver(NmlTransport& transport, ExternalObject** out, NmlReceiveState* state);
int NmlReceiveOver(NmlTransport& transport, ExternalObject** out, int32_t timeout_seconds);

// Plain-socket forms.
inline int NmlSendSocket(NmlSocket socket, const ExternalObject* object) {
    return NmlSend(kNmlKindSocket, nullptr, socket, object);
}
inline int NmlReceiveStepSocket(NmlSocket socket, ExternalObject** out, NmlReceiveState* state) {
    return NmlReceiveRaw(kNmlKindSocket, nullptr, socket, out, state);
}
inline int NmlReceiveSocket(NmlSocket socket, ExternalObject** out, int32_t timeout_seconds) {
    return NmlReceive(kNmlKindSocket, nullptr, socket, out, timeout_seconds);
}

// The object operations under the layer's names.
inline int NmlCreate(ExternalObject** out, const char* type_name) {
    return EodCreate(out, type_name);
}
inline int NmlFree(ExternalObject* object) { return object ? EodFree(object) : kNmlOk; }
inline int NmlGetTypeName(const ExternalObject* object, char* out) {
    return EodGetTypeName(object, out);
}
inline int NmlFirstField(ExternalObject* object, char* name, size_t* name_length,
                         uint32_t* field_type, size_t* value_length) {
    return EodFirstField(object, name, name_length, field_type, value_length);
}
inline int NmlNextField(ExternalObject* object, char* name, size_t* name_length,
                        uint32_t* field_type, size_t* value_length) {
    return EodNextField(object, name, name_length, field_type, value_length);
}
inline int NmlGetFieldInfo(ExternalObject* object, const char* name, uint32_t* field_type,
                           size_t* value_length) {
    return EodGetFieldInfo(object, name, field_type, value_length);
}
inline int NmlCopyField(ExternalObject* object, const char* name, ExternalObject* source) {
    return EodCopyField(object, name, source);
}
inline int NmlAddChar(ExternalObject* o, const char* n, int8_t v) { return EodAddChar(o, n, v); }
inline int NmlAddUChar(ExternalObject* o, const char* n, uint8_t v) { return EodAddUChar(o, n, v); }
inline int NmlAddShort(ExternalObject* o, const char* n, int16_t v) { return EodAddShort(o, n, v); }
inline int NmlAddUShort(ExternalObject* o, const char* n, uint16_t v) {
    return EodAddUShort(o, n, v);
}
inline int NmlAddInt(ExternalObject* o, const char* n, int32_t v) { return EodAddInt(o, n, v); }
inline int NmlAddLong(ExternalObject* o, const char* n, int32_t v) { return EodAddLong(o, n, v); }
inline int NmlAddBool(ExternalObject* o, const char* n, int32_t v) { return EodAddBool(o, n, v); }
inline int NmlAddBytes(ExternalObject* o, const char* n, const void* v, size_t length) {
    return EodAddBytes(o, n, v, length);
}
inline int NmlAddString(ExternalObject* o, const char* n, const char* text) {
    return EodAddString(o, n, text);
}
inline int NmlAddObject(ExternalObject* o, const ExternalObject* nested) {
    return EodAddObject(o, nested);
}
inline int NmlGetChar(ExternalObject* o, const char* n, int8_t* v) { return EodGetChar(o, n, v); }
inline int NmlGetUChar(ExternalObject* o, const char* n, uint8_t* v) {
    return EodGetUChar(o, n, v);
}
inline int NmlGetShort(ExternalObject* o, const char* n, int16_t* v) {
    return EodGetShort(o, n, v);
}
inline int NmlGetUShort(ExternalObject* o, const char* n, uint16_t* v) {
    return EodGetUShort(o, n, v);
}
inline int NmlGetInt(ExternalObject* o, const char* n, int32_t* v) { return EodGetInt(o, n, v); }
inline int NmlGetLong(ExternalObject* o, const char* n, int32_t* v) { return EodGetLong(o, n, v); }
inline int NmlGetBool(ExternalObject* o, const char* n, int32_t* v) { return EodGetBool(o, n, v); }
inline int NmlGetBytes(ExternalObject* o, const char* n, void* out, size_t* length) {
    return EodGetBytes(o, n, out, length);
}
inline int NmlGetString(ExternalObject* o, const char* n, char* out, size_t* length) {
    return EodGetString(o, n, out, length);
}
inline int NmlGetObject(ExternalObject* o, const char* marker_name, ExternalObject** out) {
    return EodGetObject(o, marker_name, out);
}
inline int NmlParse(ExternalObject** out, const void* text, size_t length) {
    return EodParse(out, text, length);
}
inline int NmlSerialize(const ExternalObject* o, uint8_t* out, size_t* length) {
    return EodSerialize(o, out, length);
}
