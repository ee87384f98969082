// Single BER/DER elements for the certificate toolkit: tag, length and contents; integers, octet
// and bit strings; constructed elements built from a list of element encodings (DER SET sorting);
// UTCTime and GeneralizedTime; conversions between time texts and seconds since
// 1970-01-01 00:00:00 UTC; and template element handlers for the two time types.
//
// Every public routine takes a toolkit context (or null) first and reports its failures through
// toolkitLogError under module "asn1pub". Encoders that allocate return the encoding in
// (outputDER, outputLen), freed with cc_mem_free; on failure the output is null. Decoders return
// contents as pointers into the input unless they say they copy.
//
// Calendar arithmetic is Gregorian (2100 is not a leap year; 2000 is).
#pragma once

#include <cstdint>

#include "cryptocore/ber/cc_ber.h"
#include "cryptocore/ber/cc_ber_handlers.h"
#include "sigilo/toolkit/tklist.h"

// Class and form bits of a tag class word, and the flags the routines add or accept.
enum : uint32_t {
    asn1ClassUniversal = 0x00,
    asn1ClassApplication = 0x40,
    asn1ClassContext = 0x80,
    asn1ClassPrivate = 0xC0,
    asn1Constructed = 0x20,
    asn1SortSet = 0x100,     // asn1EncodeConstructed: sort the members into DER SET order
    asn1Indefinite = 0x200,  // set on decoding when the element used the indefinite form
};

struct Asn1Calendar {
    uint16_t year;
    uint16_t month;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint32_t fraction;   // millionths of a second
    int16_t zoneOffset;  // minutes east of UTC; 0 after normalisation
};

// Identifier, DER length and contents into the caller's buffer; with a null output only the size
// goes to outputLen. A null value writes the header alone (its size in outputLen).
int asn1PutTLV(ToolkitCtx* ctx, int32_t tagNumber, uint32_t tagClass, const uint8_t* value,
               uint32_t valueLen, uint32_t bufferSize, uint8_t* output, uint32_t* outputLen);
int asn1GetTLV(ToolkitCtx* ctx, const uint8_t* inputBER, uint32_t inputLen, int32_t* tagNumber,
               uint32_t* tagClass, const uint8_t** value, uint32_t* valueLen);
int asn1GetTag(ToolkitCtx* ctx, const uint8_t* inputBER, uint32_t inputLen, int32_t* tagNumber,
               uint32_t* tagClass);

int asn1EncodeEmpty(ToolkitCtx* ctx, int32_t tagNumber, uint32_t tagClass, uint8_t** outputDER,
                    uint32_t* outputLen);
int asn1EncodeInteger(ToolkitCtx* ctx, int32_t tagNumber, uint32_t tagClass, int32_t value,
                      uint8_t** outputDER, uint32_t* outputLen);
int asn1DecodeInteger(ToolkitCtx* ctx, const uint8_t* inputBER, uint32_t inputLen,
                      int32_t* tagNumber, uint32_t* tagClass, int32_t* value);
int asn1EncodeOctets(ToolkitCtx* ctx, int32_t tagNumber, uint32_t tagClass, const uint8_t* value,
                     uint32_t valueLen, uint8_t** outputDER, uint32_t* outputLen);
// Copies the contents (segments of a constructed string concatenated) into a new block when copy
// is given and the length is not 0; with a null copy only the length is computed.
int asn1DecodeOctets(ToolkitCtx* ctx, const uint8_t* inputBER, uint32_t inputLen,
                     int32_t* tagNumber, uint32_t* tagClass, uint8_t** copy, uint32_t* length);

// The list's items are cc_bytes element encodings (byteStringHandlers).
int asn1EncodeConstructed(ToolkitCtx* ctx, int32_t tagNumber, uint32_t tagClass, ListObj* elements,
                          uint8_t** outputDER, uint32_t* outputLen);
// Sorts the encodings in place into DER SET OF order (stable).
int asn1SortSetOf(ListObj* elements);
// Appends a copy of every inner element encoding of one constructed element to the list.
int asn1SplitConstructed(ToolkitCtx* ctx, const uint8_t* inputBER, uint32_t inputLen,
                         int32_t* tagNumber, uint32_t* tagClass, ListObj* elements);

int asn1EncodeBitString(ToolkitCtx* ctx, int32_t tagNumber, uint32_t tagClass,
                        const cc_ber_bits* value, uint8_t** outputDER, uint32_t* outputLen);
// The data bytes are copied into a new block (null for none).
int asn1DecodeBitString(ToolkitCtx* ctx, const uint8_t* inputBER, uint32_t inputLen,
                        int32_t* tagNumber, uint32_t* tagClass, cc_ber_bits* value);

int asn1EncodeGeneralizedTime(ToolkitCtx* ctx, int32_t tagNumber, uint32_t tagClass,
                              const Asn1Calendar* calendar, uint8_t** outputDER,
                              uint32_t* outputLen);
int asn1DecodeGeneralizedTime(ToolkitCtx* ctx, const uint8_t* inputBER, uint32_t inputLen,
                              int32_t* tagNumber, uint32_t* tagClass, Asn1Calendar* calendar);

// ---- time texts
inline constexpr uint32_t asn1UTCTimeTextLen = 13;          // YYMMDDHHMMSSZ
inline constexpr uint32_t asn1GeneralizedTimeTextLen = 15;  // YYYYMMDDHHMMSSZ

// Years 1970-2049; 1795 for 2050 or later.
int timeToUTCTimeText(ToolkitCtx* ctx, uint32_t time, char text[asn1UTCTimeTextLen]);
// Every 32-bit value.
int timeToGeneralizedTimeText(ToolkitCtx* ctx, uint32_t time,
                              char text[asn1GeneralizedTimeTextLen]);
// Years 1970-2049 after reaching UTC; 1797 otherwise.
int utcTimeTextToTime(ToolkitCtx* ctx, const uint8_t* text, uint32_t length, uint32_t* time);
// Years 1970-2099 after reaching UTC; 1795 otherwise.
int generalizedTimeTextToTime(ToolkitCtx* ctx, const uint8_t* text, uint32_t length,
                              uint32_t* time);
// Years 0-9999, normalised to UTC; 1795 otherwise.
int generalizedTimeTextToCalendar(ToolkitCtx* ctx, const uint8_t* text, uint32_t length,
                                  Asn1Calendar* calendar);

// ---- template element handlers: element text <-> uint32_t seconds. An encode handler given a
// null field writes nothing.
int asn1UTCTimeDecodeHandler(cc_ber_element* element, void* field);
int asn1UTCTimeEncodeHandler(cc_ber_encoder* encoder, uint32_t tag, const uint8_t* tagOctets,
                             const void* value);
int asn1GeneralizedTimeDecodeHandler(cc_ber_element* element, void* field);
int asn1GeneralizedTimeEncodeHandler(cc_ber_encoder* encoder, uint32_t tag,
                                     const uint8_t* tagOctets, const void* value);
