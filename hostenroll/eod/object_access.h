// What the object, typed-field and text-form files of the named-field objects share.
#pragma once

#include <cstring>
#include <new>

#include "hostenroll/eod/external_object.h"

namespace eod {

using FieldIter = ExternalObject::Fields::iterator;

// A value's length is a signed 32-bit count in the object's record.
inline constexpr size_t kMaxValueLength = 0x7fffffff;

// True when name holds at most kEodMaxName characters (a null name counts as empty).
inline bool name_fits(const char* name) {
    return !name || strnlen(name, kEodMaxName + 1) <= kEodMaxName;
}

// Look-up by name: an absent or empty name yields the current field; a name longer than
// kEodMaxName is never found; otherwise the first field of exactly that name at any depth, markers
// included. A field found becomes the current field. Returns fields.end() when none is found.
FieldIter find_field(ExternalObject& object, const char* name);

// A field ready to be linked into a list; throws std::bad_alloc.
ExternalObjectField make_field(uint32_t field_type, int32_t depth, const char* name,
                               const void* value, size_t value_length);

// Runs body, which returns a status, and turns an allocation failure into kEodNoMemory.
template <class Body>
int with_memory_check(Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return kEodNoMemory;
    }
}

}  // namespace eod
