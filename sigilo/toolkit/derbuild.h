// Writing and walking DER inside the toolkit: one constructed element from member encodings (with
// DER SET ordering when asked), the SET OF order itself (and an index of byte strings in it for the
// decoders' look-ups), and a bounded walk over the members of one element. Codes are the toolkit's.
#pragma once

#include <cstdint>
#include <set>

#include "cryptocore/ber/cc_ber.h"
#include "cryptocore/core/cc_objects.h"
#include "sigilo/toolkit/toolkit.h"

// True when a sorts before b in DER SET OF order: the bytes compared over the shorter length,
// then the shorter first.
bool derSortsBefore(const cc_bytes& a, const cc_bytes& b);
// Byte strings in derSortsBefore order: equal ones are those of the same length and bytes.
struct DerOrder {
    bool operator()(const cc_bytes& a, const cc_bytes& b) const { return derSortsBefore(a, b); }
};
// An index of byte strings that a decoder keeps for one call (what it has read so far), found in
// O(log n) comparisons; the strings are not copied and must outlive it. Its nodes come from the
// standard allocator, so its users catch std::bad_alloc.
using DerBytesIndex = std::set<cc_bytes, DerOrder>;

// Stable sort of the encodings into DER SET OF order (equal encodings keep their order), in
// O(n log n) comparisons.
void derSortMembers(cc_bytes* members, uint32_t count);

// A new allocation (cc_mem) holding identifier (and the high tag-number octets when the number
// needs them), DER length and the members in order (sorted first, into a copy of the array, when
// sortSet is set). 1792 for memory, 1802 when the size overflows.
int derConstructed(uint8_t identifier, const uint8_t* tagOctets, const cc_bytes* members,
                   uint32_t count, bool sortSet, cc_bytes* out);

// One element as read from the start of an input: identifier octet, contents and total size.
struct DerElement {
    uint32_t tag;        // identifier octet
    uint32_t tagOctets;  // further identifier octets (tag numbers above 30)
    cc_bytes contents;   // points into the input; for an indefinite length, up to its end-of-contents
    uint32_t total;      // header plus contents (plus the end-of-contents octets)
    bool indefinite;     // the indefinite length form was used (berRead only)
};

// The toolkit's element reader: one header through the crypto core's codec, every length checked
// against what remains. 1797 for a null input, a bad length form or an indefinite length (DER has
// none); 1798 when the input ends inside the element (an empty input too).
int derRead(DerElement* element, const uint8_t* data, uint32_t length);
// derRead for BER: an indefinite length is followed (nesting bounded) to its end-of-contents
// octets. When that walk fails, its code (1797 or 1798) is returned with indefinite set, so a
// caller can tell a missing end from a bad header.
int berRead(DerElement* element, const uint8_t* data, uint32_t length);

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
