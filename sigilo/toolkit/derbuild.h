// Writing and walking DER inside the toolkit: one constructed element from member encodings (with
// DER SET ordering when asked), the SET OF order itself, and a bounded walk over the members of
// one element. Codes are the toolkit's.
#pragma once

#include <cstdint>

#include "cryptocore/ber/cc_ber.h"
#include "cryptocore/core/cc_objects.h"
#include "sigilo/toolkit/toolkit.h"

// True when a sorts before b in DER SET OF order: the bytes compared over the shorter length,
// then the shorter first.
bool derSortsBefore(const cc_bytes& a, const cc_bytes& b);
// Stable insertion sort of the encodings into DER SET OF order.
void derSortMembers(cc_bytes* members, uint32_t count);

// A new allocation (cc_mem) holding identifier (and the high tag-number octets when the number
// needs them), DER length and the members in order (sorted first, into a copy of the array, when
// sortSet is set). 1792 for memory, 1802 when the size overflows.
int derConstructed(uint8_t identifier, const uint8_t* tagOctets, const cc_bytes* members,
                   uint32_t count, bool sortSet, cc_bytes* out);

// One element header read with its total size; definite lengths only (the toolkit walks DER).
struct DerElement {
    uint32_t tag;        // identifier octet
    cc_bytes contents;   // points into the input
    uint32_t total;      // header plus contents
};

// Reads the element at the start of data: 1798 truncated, 1797 bad or indefinite length.
int derRead(DerElement* element, const uint8_t* data, uint32_t length);

// BER checked against a template and returned as DER in a new block (an exact copy when it already
// is DER, else a re-encoding with SET members sorted). The outer header must read first. 1792 for
// memory, 1793 for anything else that fails.
int derNormalise(const cc_ber_template_entry* tmpl, const uint8_t* ber, uint32_t length,
                 cc_bytes* out);

// Makes the cached encoding of an object current: when the cache is empty or the modified flag is
// set, encodes the source anew and only then puts the result in place of the old cache (wiped and
// freed) and clears the flag. On failure the cache and the flag stay as they were.
template <class Source>
int derRefreshCache(cc_bytes* cache, int32_t* modified, const Source* source,
                    int (*encode)(const Source*, cc_bytes*)) {
    if (cache->data && !*modified) return 0;
    cc_bytes fresh{nullptr, 0};
    const int status = encode(source, &fresh);
    if (status) return status;
    toolkitBytesFree(cache);
    *cache = fresh;
    *modified = 0;
    return 0;
}
