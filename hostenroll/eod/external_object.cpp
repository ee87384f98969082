// The object and its field list: creation, copies, iteration, look-up, adding, replacing,
// deleting, and nesting one object inside another.
#include <cstdio>
#include <iterator>
#include <memory>

#include "hostenroll/eod/object_access.h"

namespace eod {

// Look-up shared by the field functions. A null or empty name means the current field, which may
// be end() when there is none. A match by name becomes the current field; a miss leaves the
// current one alone. With duplicate names the earliest in the list wins, and markers are found by
// their names like other fields.
FieldIter find_field(ExternalObject& object, const char* name) {
    if (!name || !*name) return object.current;
    if (!name_fits(name)) return object.fields.end();
    for (auto it = object.fields.begin(); it != object.fields.end(); ++it) {
        if (it->name == name) return object.current = it;
    }
    return object.fields.end();
}

// Builds a field without checking it; callers validate first. A null value is fine with length 0,
// as for markers.
ExternalObjectField make_field(uint32_t field_type, int32_t depth, const char* name,
                               const void* value, size_t value_length) {
    ExternalObjectField f;
    f.field_type = field_type;
    f.depth = depth;
    f.name = name ? name : "";
    const auto* v = static_cast<const uint8_t*>(value);
    f.value.assign(v, v + value_length);
    return f;
}

namespace {

// Whether a value of this type and length may be stored: an integer is exactly 4 bytes, and a
// value needs bytes to come from.
int check_value(uint32_t field_type, const void* value, size_t value_length) {
    // An oversized value is reported as kEodNoMemory, not as a bad value.
    if (value_length > kMaxValueLength) return kEodNoMemory;
    if (value_length && !value) return kEodBadValue;
    if (field_type == kEodInteger && value_length != 4) return kEodBadValue;
    return kEodOk;
}

// Null outputs are skipped. The name is copied with its terminator, so the caller's buffer needs
// the name's length plus one; the value itself is not copied, only its size.
void report_field(const ExternalObjectField& f, char* name, size_t* name_length,
                  uint32_t* field_type, size_t* value_length) {
    if (name) std::memcpy(name, f.name.c_str(), f.name.size() + 1);
    if (name_length) *name_length = f.name.size();
    if (field_type) *field_type = f.field_type;
    if (value_length) *value_length = f.value.size();
}

}  // namespace
}  // namespace eod

using namespace eod;

int EodCreate(ExternalObject** out, const char* type_name) {
    if (!out) return kEodNoOutObject;
    *out = nullptr;
    if (!name_fits(type_name)) return kEodTypeNameTooLong;
    return with_memory_check([&]() -> int {
        auto* o = new ExternalObject;
        // A std::string cannot be built from a null pointer, so null becomes the empty name.
        o->type_name = type_name ? type_name : "";
        *out = o;
        return kEodOk;
    });
}

int EodFree(ExternalObject* object) {
    if (!object) return kEodNoObject;
    delete object;  // the values wipe themselves
    return kEodOk;
}

int EodGetTypeName(const ExternalObject* object, char* out) {
    if (!object) return kEodNoObject;
    if (!out) return kEodNoNameBuffer;
    std::memcpy(out, object->type_name.c_str(), object->type_name.size() + 1);
    return kEodOk;
}

int EodCopy(ExternalObject** out, const ExternalObject* object) {
    if (!out) return kEodNoOutObject;
    *out = nullptr;
    if (!object) return kEodNoObject;
    return with_memory_check([&]() -> int {
        auto copy = std::make_unique<ExternalObject>();
        copy->type_name = object->type_name;
        copy->fields = object->fields;
        // The source's iterator points into the source's own list and would be wrong here, so the
        // copy starts with no current field.
        copy->current = copy->fields.end();
        *out = copy.release();
        return kEodOk;
    });
}

const char* EodErrorText(int status) {
    // One buffer per thread: the returned text lasts until the same thread asks again.
    thread_local char text[64];
    std::snprintf(text, sizeof text, "External object data error number %d", status);
    return text;
}

int EodFirstField(ExternalObject* object, char* name, size_t* name_length, uint32_t* field_type,
                  size_t* value_length) {
    if (!object) return kEodNoObject;
    if (object->fields.empty()) return kEodNotFound;
    object->current = object->fields.begin();
    report_field(*object->current, name, name_length, field_type, value_length);
    return kEodOk;
}

int EodNextField(ExternalObject* object, char* name, size_t* name_length, uint32_t* field_type,
                 size_t* value_length) {
    if (!object) return kEodNoObject;
    // With no current field, as after a copy or a deletion, iteration starts at the first one;
    // stepping on from end() would be undefined.
    auto next = object->current == object->fields.end() ? object->fields.begin()
                                                        : std::next(object->current);
    // At the end the current field stays on the last one, so further calls keep returning
    // kEodNotFound.
    if (next == object->fields.end()) return kEodNotFound;
    object->current = next;
    report_field(*next, name, name_length, field_type, value_length);
    return kEodOk;
}

int EodGetFieldInfo(ExternalObject* object, const char* name, uint32_t* field_type,
                    size_t* value_length) {
    if (!object) return kEodNoObject;
    auto it = find_field(*object, name);
    if (it == object->fields.end()) return kEodNotFound;
    if (field_type) *field_type = it->field_type;
    if (value_length) *value_length = it->value.size();
    return kEodOk;
}

int EodCopyField(ExternalObject* object, const char* name, ExternalObject* source) {
    if (!object || !source) return kEodNoObject;
    auto it = find_field(*source, name);
    if (it == source->fields.end()) return kEodNotFound;
    // Markers are skipped with success: copied alone, one would open a nested object without its
    // fields. EodGetObject and EodAddObject move whole nested objects.
    if (it->field_type == kEodMarker) return kEodOk;
    return with_memory_check([&]() -> int {
        ExternalObjectField copy = *it;
        // The copy joins the top level. If it kept depth 1 and landed after a nested object of
        // depth 1, EodGetObject would count it as part of that object.
        copy.depth = 0;
        object->fields.push_back(std::move(copy));
        return kEodOk;
    });
}

int EodDeleteField(ExternalObject* object, const char* name) {
    if (!object) return kEodNoObject;
    auto it = find_field(*object, name);
    if (it == object->fields.end()) return kEodNotFound;
    // A marker stays in place, because its fields would otherwise be left without the entry that
    // opens their object.
    if (it->field_type == kEodMarker) return kEodOk;
    object->fields.erase(it);  // it was the current field: every successful look-up sets it
    // Erasing invalidates the iterator, so it must be reset; the next EodNextField starts over
    // from the first field.
    object->current = object->fields.end();
    return kEodOk;
}

int EodAddField(ExternalObject* object, uint32_t field_type, const char* name, const void* value,
                size_t value_length) {
    if (!object) return kEodNoObject;
    if (!name_fits(name)) return kEodFieldNameTooLong;
    // Markers enter a list through EodAddObject, which gives them and their fields matching
    // depths.
    if (field_type == kEodMarker) return kEodWrongType;
    if (int s = check_value(field_type, value, value_length)) return s;
    return with_memory_check([&]() -> int {
        // Appends without looking for the name: a duplicate is kept, but look-ups by name keep
        // finding the earlier field. The current field does not move.
        object->fields.push_back(make_field(field_type, 0, name, value, value_length));
        return kEodOk;
    });
}

int EodSetField(ExternalObject* object, uint32_t field_type, const char* name, const void* value,
                size_t value_length) {
    if (!object) return kEodNoObject;
    if (field_type == kEodMarker) return kEodOk;
    auto it = find_field(*object, name);
    if (it == object->fields.end()) {
        // Also reached with a name that is too long, which EodAddField then refuses with
        // kEodFieldNameTooLong, and with an empty name when there is no current field, which adds
        // a nameless one.
        return EodAddField(object, field_type, name, value, value_length);
    }
    if (it->field_type == kEodMarker) return kEodOk;
    if (int s = check_value(field_type, value, value_length)) return s;
    return with_memory_check([&]() -> int {
        // Built aside first, so that a failure leaves the field as it was.
        const auto* v = static_cast<const uint8_t*>(value);
        base::SecretBytes fresh(v, v + value_length);
        // The swap puts the old bytes into fresh, which is destroyed on leaving the lambda. The
        // type changes only after the new value is ready, so the two stay consistent.
        it->value.swap(fresh);
        it->field_type = field_type;
        return kEodOk;
    });
}

// Flattens the nested object into this list: a marker of depth 1 named after its type, then its
// fields one level deeper. An object B holding x at depth 0 and an inner object C with y, both at
// depth 1, becomes B 1, x 1, C 2, y 2.
int EodAddObject(ExternalObject* object, const ExternalObject* nested) {
    if (!object || !nested) return kEodNoObject;
    return with_memory_check([&]() -> int {
        // Copies are made aside and spliced in at the end, so that a failure leaves the object as
        // it was and an object can be nested into itself.
        ExternalObject::Fields added;
        added.push_back(make_field(kEodMarker, 1, nested->type_name.c_str(), nullptr, 0));
        for (const auto& f : nested->fields) {
            added.push_back(f);
            added.back().depth += 1;
        }
        // Splicing moves the list nodes without allocating, so it cannot fail halfway, and the
        // current field stays valid.
        object->fields.splice(object->fields.end(), added);
        return kEodOk;
    });
}

// Undoes EodAddObject by copying the fields behind a marker into a new object that the caller
// owns; the source keeps its fields. The look-up makes the marker current, and a plain field of
// the same name found first gives kEodWrongType.
int EodGetObject(ExternalObject* object, const char* marker_name, ExternalObject** out) {
    if (!out) return kEodNoOutObject;
    *out = nullptr;
    if (!object) return kEodNoObject;
    auto marker = find_field(*object, marker_name);
    if (marker == object->fields.end()) return kEodNotFound;
    if (marker->field_type != kEodMarker) return kEodWrongType;
    return with_memory_check([&]() -> int {
        auto nested = std::make_unique<ExternalObject>();
        nested->type_name = marker->name;
        const int32_t m = marker->depth;
        for (auto it = std::next(marker); it != object->fields.end(); ++it) {
            // A marker of the same depth opens a sibling, while a plain field of that depth still
            // belongs here. From B 1, x 1, C 2, y 2, D 1, asking for B takes x, C and y and stops
            // at marker D.
            const bool inside = it->depth > m || (it->depth == m && it->field_type != kEodMarker);
            if (!inside) break;
            nested->fields.push_back(*it);
            // Depths become relative to the new object: with m = 1, x returns to 0, and C and y to
            // 1.
            nested->fields.back().depth -= m;
        }
        nested->current = nested->fields.end();
        *out = nested.release();
        return kEodOk;
    });
}
