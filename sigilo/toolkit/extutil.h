// Helpers of the extension codecs: re-tagging an element into an element list, and the
// GeneralizedTime codec over calendar times that invalidityDate, privateKeyUsagePeriod and the OCSP
// times use (codes returned, nothing reported).
#pragma once

#include <cstdint>

#include "sigilo/toolkit/asn1pub.h"
#include "sigilo/toolkit/tklist.h"
#include "sigilo/toolkit/toolkit.h"

// Writes an element with the given tag number and class word around the contents and appends it
// to the list (items are element encodings); failures of the write are reported (module extutil).
int extRetag(ToolkitCtx* ctx, const cc_bytes* contents, int32_t tagNumber, uint32_t tagClass,
             ListObj* list);

// The GeneralizedTime text of a calendar time (UTC, fraction without trailing zeros) in a new
// block (cc_mem): the element's contents.
int calendarTimeEncode(const Asn1Calendar* calendar, cc_bytes* text);
// A GeneralizedTime text (an element's contents) as a calendar time normalised to UTC: 1793 for
// missing text, 1797 for text that does not parse.
int calendarTimeDecode(const uint8_t* text, uint32_t length, Asn1Calendar* calendar);
// After normalising both: the difference of the first field that differs (year, month, day, hour,
// minute, second); when all are equal, 0 for equal fractions and 1 otherwise.
int calendarTimeCompare(const Asn1Calendar* a, const Asn1Calendar* b);
