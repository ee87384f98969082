// Writing and walking DER inside the toolkit: one constructed element from member encodings (with
// DER SET ordering when asked), the SET OF order itself, and a bounded walk over the members of
// one element. Codes are the toolkit's.
#pragma once

#include <cstdint>

#include "cryptocore/core/cc_objects.h"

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
