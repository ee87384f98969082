// Reading BER: element headers, element lengths (through indefinite forms), and decoding against a
// template. Every length is checked against what remains of the input.
#include <cstdio>
#include <cstring>

#include "cryptocore/ber/cc_ber.h"
#include "cryptocore/ber/cc_ber_handlers.h"
#include "cryptocore/core/cc_mem.h"

// Reads BER headers and walks a template's flat row array alongside the input, storing results
// through an array of field pointers indexed by each row's field number. decode_row matches one
// row, lets decode_components recurse into the contents, and then runs the row's handler or stores
// a reference to the raw element. A row that consumes nothing counts as absent, and a field
// pointer equal to the address of cc_ber_skip makes its row absent on purpose. Failures collect a
// dotted path while the recursion unwinds, and decode_top then empties the fields. Decoded
// references point into the input, which must outlive them.
cc_bytes cc_ber_skip = {nullptr, 0};

namespace cc_ber_detail {

row_kind kind_of(const cc_ber_template_entry* row) {
    const uint32_t tf = row->tag_flags;
    // Pseudo rows are sorted out first because their low byte is a marker and not a tag, so the
    // tests below would misread it.
    if (tf & cc_ber_pseudo) return (tf & 0xFF) == (cc_ber_any & 0xFF) ? row_kind::any : row_kind::skip_end;
    const uint32_t tag = tf & 0xFF;
    if (!(tag & cc_ber_constructed)) return row_kind::leaf;
    if (tf & cc_ber_of) return row_kind::of;
    // An implicit tag replaces the tag of the SEQUENCE or SET itself, so the component rows follow
    // directly. The test must come before the class bits below, which would take the row for an
    // explicit tag.
    if (tag == cc_ber_tag_sequence || tag == cc_ber_tag_set || (tf & cc_ber_implicit)) {
        return row_kind::structure;
    }
    if (tag & 0xC0) return row_kind::explicit_tag;
    return row_kind::leaf;
}

// Counts the rows of a subtree, its own row and end row included, so adding the result steps to
// the next sibling. A SEQUENCE of two leaves gives 4 (itself, two leaves, the end row), and an
// explicit tag around it gives 5. A structure without an end row would send the loop past the
// template.
uint32_t extent(const cc_ber_template_entry* row) {
    switch (kind_of(row)) {
    case row_kind::structure: {
        uint32_t i = 1;
        while (kind_of(row + i) != row_kind::skip_end) i += extent(row + i);
        return i + 1;
    }
    case row_kind::of:
    case row_kind::explicit_tag:
        return 1 + extent(row + 1);
    default:
        return 1;
    }
}

namespace {
// Stands in for a path text that could not be built, so that no shorter, misleading text follows.
char lost_path[] = "";
}  // namespace

void path_release(char** path) {
    // The marker is a static array and must not reach the allocator.
    if (*path != lost_path) cc_mem_free(*path);
    *path = nullptr;
}

// Hands the text and its ownership to the caller and leaves the path empty, so a later
// path_release frees nothing twice. A lost path comes out as null.
char* path_take(char** path) {
    char* text = *path == lost_path ? nullptr : *path;
    *path = nullptr;
    return text;
}

// Puts a name in front of the path, as names arrive from the innermost row outwards. With the path
// "item.value", the name "list", index 2 and replace_first set, "item" is dropped and the result
// is "list[2].value". A negative index adds no brackets.
void path_add(char** path, const char* name, int64_t index, bool replace_first) {
    if (!name || *path == lost_path) return;
    const char* rest = *path ? *path : "";
    if (replace_first && *path) {
        const char* dot = std::strchr(rest, '.');
        rest = dot ? dot + 1 : "";
    }
    char index_text[24] = "";
    if (index >= 0) std::snprintf(index_text, sizeof index_text, "[%lld]", (long long)index);
    // The two extra bytes are for the dot and the terminator; the dot's byte stays unused when
    // nothing follows the name.
    const size_t n = std::strlen(name) + std::strlen(index_text) + 1 + std::strlen(rest) + 1;
    auto* joined = static_cast<char*>(cc_mem_alloc(uint32_t(n)));
    if (joined) {
        std::snprintf(joined, n, "%s%s%s%s", name, index_text, *rest ? "." : "", rest);
    }
    // The old text is freed after the join, because rest points into it.
    cc_mem_free(*path);
    *path = joined ? joined : lost_path;
}

// Parses tag and length and checks them against the input. On success a definite element fits
// wholly within length, so callers can add header_length and contents_length without overflow.
int read_header(header& h, const uint8_t* data, uint32_t length) {
    if (length == 0) return cc_ber_err_truncated;
    h.tag = data[0];
    uint32_t pos = 1;
    // Low tag bits that are all ones announce a tag number in the following octets, where a set
    // high bit means that another one follows.
    if ((h.tag & 0x1F) == 0x1F) {
        do {
            if (pos >= length) return cc_ber_err_truncated;
        } while (data[pos++] & 0x80);
    }
    h.tag_octets = pos - 1;
    if (pos >= length) return cc_ber_err_truncated;
    const uint8_t first = data[pos++];
    h.indefinite = false;
    if (first < 0x80) {
        h.contents_length = first;
    } else if (first == 0x80) {
        // A primitive element has no members after which an end marker could be looked for, so the
        // indefinite form needs a constructed tag.
        if (!(h.tag & cc_ber_constructed)) return cc_ber_err_malformed;
        h.indefinite = true;
        h.contents_length = 0;
    } else if (first <= 0x84) {
        const uint32_t n = first & 0x7F;
        if (length - pos < n) return cc_ber_err_truncated;
        uint32_t value = 0;
        // At most four octets are read, which fit the 32-bit value. For 82 01 2C the value goes
        // from 0x01 to 0x012C, which is 300.
        for (uint32_t i = 0; i < n; ++i) value = value << 8 | data[pos++];
        h.contents_length = value;
    } else {
        return cc_ber_err_malformed;
    }
    h.header_length = pos;
    // Subtracting on the right avoids the overflow that pos + contents_length could have; pos
    // never exceeds length here.
    if (!h.indefinite && h.contents_length > length - pos) return cc_ber_err_truncated;
    return 0;
}

bool at_end_of_contents(const uint8_t* data, uint32_t length) {
    return length >= 2 && data[0] == 0 && data[1] == 0;
}

}  // namespace cc_ber_detail

using namespace cc_ber_detail;

namespace {

// Finds the full size of an element. An indefinite one has to be walked member by member, since
// zero octets inside a member must not be taken for the end: in 30 80 02 01 00 00 00 the header
// takes 2 octets, the INTEGER 3 and the end marker 2, giving 7.
int element_length(uint32_t* total, const uint8_t* data, uint32_t length, uint32_t depth) {
    if (depth > cc_ber_max_depth) return cc_ber_err_malformed;
    header h;
    int status = read_header(h, data, length);
    if (status) return status;
    if (!h.indefinite) {
        *total = h.header_length + h.contents_length;
        return 0;
    }
    uint32_t pos = h.header_length;
    for (;;) {
        if (length - pos < 2) return cc_ber_err_truncated;
        if (at_end_of_contents(data + pos, length - pos)) {
            *total = pos + 2;
            return 0;
        }
        uint32_t inner = 0;
        status = element_length(&inner, data + pos, length - pos, depth + 1);
        if (status) return status;
        pos += inner;
    }
}

// True when some row of the subtree below this row (end rows aside) has a field pointer.
bool subtree_has_fields(const cc_ber_template_entry* row, void* const* fields) {
    // The loop starts at 1 because the row's own field is served without descending. A pointer to
    // cc_ber_skip counts as a field too, as the descent is needed to honour it.
    const uint32_t n = extent(row);
    for (uint32_t i = 1; i < n; ++i) {
        const cc_ber_template_entry* r = row + i;
        if (kind_of(r) != row_kind::skip_end && r->field && fields[r->field]) return true;
    }
    return false;
}

// The state shared by the whole recursion. The path is owned here until path_take or path_release;
// context is passed on to the handlers untouched.
struct decoder {
    void* const* fields;
    void* context;
    char* path;
    bool named;  // an OF row has put its name with the element index in the path
};

int decode_row(decoder& d, const cc_ber_template_entry* row, const uint8_t* data, uint32_t length,
               uint32_t* consumed, uint32_t depth);

// Decodes the components of a constructed element's contents; sets *used to the bytes taken from
// the contents (the end-of-contents octets included for an indefinite length).
int decode_components(decoder& d, const cc_ber_template_entry* row, const uint8_t* contents,
                      uint32_t available, bool indefinite, uint32_t* used, uint32_t depth) {
    uint32_t pos = 0;
    auto at_end = [&] {
        // An indefinite form ends at the two zero octets, a definite one exactly at its stated
        // length.
        return indefinite ? at_end_of_contents(contents + pos, available - pos) : pos == available;
    };
    int status = 0;
    switch (kind_of(row)) {
    case row_kind::explicit_tag: {
        uint32_t n = 0;
        status = decode_row(d, row + 1, contents, available, &n, depth + 1);
        if (status) return status;
        pos = n;
        break;
    }
    case row_kind::of: {
        for (int64_t index = 0; !at_end(); ++index) {
            if (indefinite && available - pos < 2) return cc_ber_err_truncated;
            uint32_t n = 0;
            status = decode_row(d, row + 1, contents + pos, available - pos, &n, depth + 1);
            // A row that consumes nothing would repeat forever here, so an unmatched optional
            // element becomes a tag error.
            if (status == 0 && n == 0) status = cc_ber_err_tag;  // an element no row takes
            if (status) {
                // The element row may already have put its own name in front; it is replaced by
                // the list's name with the index, so the text names the position and not the
                // element type.
                path_add(&d.path, row->name, index, (row + 1)->name != nullptr);
                d.named = true;
                return status;
            }
            pos += n;
        }
        break;
    }
    default: {  // SEQUENCE, SET or implicitly tagged type
        const cc_ber_template_entry* r = row + 1;
        // Rows are tried in template order at the current position. An absent optional row leaves
        // pos alone, so the next row sees the same octets.
        for (; kind_of(r) != row_kind::skip_end && !at_end(); r += extent(r)) {
            if (indefinite && available - pos < 2) return cc_ber_err_truncated;
            uint32_t n = 0;
            status = decode_row(d, r, contents + pos, available - pos, &n, depth + 1);
            if (status) return status;
            pos += n;
        }
        for (; kind_of(r) != row_kind::skip_end; r += extent(r)) {
            // A required row whose field is set to skip may be missing, which matches decode_row
            // consuming nothing for it.
            const bool skipped = r->field && d.fields[r->field] == &cc_ber_skip;
            if (!(r->tag_flags & cc_ber_optional) && !skipped) {
                path_add(&d.path, r->name);
                return cc_ber_err_missing;
            }
        }
        break;
    }
    }
    if (indefinite) {
        // Rows have run out without an end marker: fewer than two octets left means cut-off input,
        // more means an element that no row describes.
        if (!at_end_of_contents(contents + pos, available - pos)) {
            return available - pos < 2 ? cc_ber_err_truncated : cc_ber_err_leftover;
        }
        pos += 2;
    } else if (pos != available) {
        return cc_ber_err_leftover;
    }
    *used = pos;
    return 0;
}

int decode_row(decoder& d, const cc_ber_template_entry* row, const uint8_t* data, uint32_t length,
               uint32_t* consumed, uint32_t depth) {
    *consumed = 0;
    if (depth > cc_ber_max_depth) return cc_ber_err_malformed;
    void* field = row->field ? d.fields[row->field] : nullptr;
    // This returns before the header is read, so a skipped row takes no octets even if the element
    // is present.
    if (field == &cc_ber_skip) return 0;
    header h;
    int status = read_header(h, data, length);
    if (status) return status;
    const row_kind kind = kind_of(row);
    if (kind != row_kind::any && h.tag != (row->tag_flags & 0xFF)) {
        // An optional row with another tag is absent, not wrong; zero consumed tells the caller
        // so.
        if (row->tag_flags & cc_ber_optional) return 0;
        path_add(&d.path, row->name);
        return cc_ber_err_tag;
    }
    uint32_t total = h.header_length + h.contents_length;
    const uint8_t* contents = data + h.header_length;
    uint32_t contents_length = h.contents_length;
    const bool structured =
        kind == row_kind::structure || kind == row_kind::of || kind == row_kind::explicit_tag;
    // Contents are examined only when a row below has a field to fill. Otherwise the element is
    // taken whole by its length, and its inner rows are not checked against the template.
    if (structured && subtree_has_fields(row, d.fields)) {
        const uint32_t available = h.indefinite ? length - h.header_length : h.contents_length;
        uint32_t used = 0;
        status = decode_components(d, row, contents, available, h.indefinite, &used, depth);
        if (status) {
            // A list that failed in one of its elements has already added its name with the index;
            // the flag prevents a second copy and is reset for the rows further out.
            if (!d.named) path_add(&d.path, row->name);
            d.named = false;
            return status;
        }
        if (h.indefinite) {
            total = h.header_length + used;
            // The used count includes the two end-of-contents octets, which handlers must not see
            // as contents.
            contents_length = used - 2;
        }
    } else if (h.indefinite) {
        // The members are not decoded here, yet the end still has to be found by walking them.
        status = element_length(&total, data, length, depth);
        if (status) return status;
        contents_length = total - h.header_length - 2;
    }
    if (field) {
        if (row->decode) {
            // The handler gets both views of the element: its contents, and the whole encoding
            // with the header. It may also set a path of its own for a failure inside it.
            cc_ber_element element{h.tag,    data + 1, d.context, contents, contents_length,
                                   data,     total,    nullptr};
            status = row->decode(&element, field);
            if (status) {
                if (element.path) {
                    // The handler's text describes a deeper place, so it becomes the path and this
                    // decoder takes over its ownership.
                    path_release(&d.path);
                    d.path = element.path;
                }
                path_add(&d.path, row->name);
                return status;
            }
            cc_mem_free(element.path);
        } else {
            *static_cast<cc_bytes*>(field) = {const_cast<uint8_t*>(data), total};
        }
    }
    *consumed = total;
    return 0;
}

}  // namespace

// Splits off one header without a template. An indefinite length is reported as a total of 0 and
// empty contents starting after the header; the caller must then measure the element, for instance
// with cc_ber_element_length.
int cc_ber_read_tlv(uint32_t* total_length, uint32_t* tag, uint32_t* tag_number_octets,
                    cc_bytes* contents, const uint8_t* data, uint32_t length) {
    header h;
    const int status = read_header(h, data, length);
    if (status) return status;
    *total_length = h.indefinite ? 0 : h.header_length + h.contents_length;
    *tag = h.tag;
    *tag_number_octets = h.tag_octets;
    *contents = {const_cast<uint8_t*>(data) + h.header_length, h.contents_length};
    return 0;
}

int cc_ber_element_length(uint32_t* total, const uint8_t* data, uint32_t length) {
    return element_length(total, data, length, 0);
}

// Accepts one definite-length element with the given tag. Octets after the element are not an
// error, and the contents still point into the input.
int cc_ber_expect_tag(uint32_t tag, const uint8_t* data, uint32_t length, cc_bytes* contents) {
    header h;
    const int status = read_header(h, data, length);
    if (status) return status;
    if (h.tag != tag || h.indefinite) return cc_ber_err_malformed;
    *contents = {const_cast<uint8_t*>(data) + h.header_length, h.contents_length};
    return 0;
}

namespace {

// After a failed decode: the byte-string and bit-string fields the template fills are emptied and
// fixed-size buffers zeroed, so no caller keeps a half-decoded value. Numbers are left alone (an
// expected-value field must keep its value).
void release_fields(const cc_ber_template_entry* tmpl, void* const* fields) {
    // The walk covers every row of the template, including rows the failed decode never reached,
    // so callers must set up those field pointers as well.
    const uint32_t n = extent(tmpl);
    for (uint32_t i = 0; i < n; ++i) {
        const cc_ber_template_entry& row = tmpl[i];
        void* field = row.field ? fields[row.field] : nullptr;
        if (!field || field == &cc_ber_skip || kind_of(&row) == row_kind::skip_end) continue;
        if (!row.decode || row.decode == cc_ber_get_contents || row.decode == cc_ber_get_unsigned ||
            row.decode == cc_ber_get_signed) {
            *static_cast<cc_bytes*>(field) = {nullptr, 0};
        } else if (row.decode == cc_ber_get_bit_string) {
            *static_cast<cc_ber_bits*>(field) = {nullptr, 0, 0};
        } else if (row.decode == cc_ber_get_unsigned_fixed) {
            // The buffer belongs to the caller, so its octets are cleared while pointer and length
            // stay as they are.
            const auto* buffer = static_cast<cc_bytes*>(field);
            cc_mem_wipe(buffer->data, buffer->length);
        }
    }
}

int decode_top(const cc_ber_template_entry* tmpl, void* context, const uint8_t* data,
               uint32_t length, uint32_t* consumed, void* const* fields, char** path) {
    decoder d{fields, context, nullptr, false};
    uint32_t n = 0;
    const int status = decode_row(d, tmpl, data, length, &n, 0);
    // The consumed count is written on success alone; after a failure the caller's variable keeps
    // its old value.
    if (status == 0 && consumed) *consumed = n;
    if (status != 0) release_fields(tmpl, fields);
    if (path) {
        *path = path_take(&d.path);
    } else {
        path_release(&d.path);
    }
    return status;
}

}  // namespace

int cc_ber_decode(const cc_ber_template_entry* tmpl, void* context, const uint8_t* data,
                  uint32_t length, uint32_t* consumed, void* const* fields) {
    return decode_top(tmpl, context, data, length, consumed, fields, nullptr);
}

// Decodes like cc_ber_decode and hands the path text of a failure to the caller.
int cc_ber_decode_with_path(const cc_ber_template_entry* tmpl, void* context, const uint8_t* data,
                            uint32_t length, uint32_t* consumed, void* const* fields, char** path) {
    return decode_top(tmpl, context, data, length, consumed, fields, path);
}

int cc_ber_template_rows(uint32_t* count, const cc_ber_template_entry* row) {
    *count = extent(row);
    return 0;
}

// Returns the first row in template order that carries the field number. A missing field is not an
// error: the status is 0 and *row is null.
int cc_ber_find_entry(const cc_ber_template_entry* tmpl, uint32_t field,
                      const cc_ber_template_entry** row) {
    const uint32_t n = extent(tmpl);
    *row = nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        if (kind_of(tmpl + i) != row_kind::skip_end && tmpl[i].field == field) {
            *row = tmpl + i;
            break;
        }
    }
    return 0;
}

// Folds the detailed BER codes into the few the public interface knows. Codes not listed, 0 for
// success among them, pass through unchanged, so a handler's own error survives.
int cc_ber_error_to_api(int code) {
    switch (code) {
    case cc_ber_err_truncated: return cc_err_data_length;
    case cc_ber_err_malformed:
    case cc_ber_err_missing:
    case cc_ber_err_leftover:
    case cc_ber_err_tag:
    case 2056: return cc_err_malformed;
    case cc_ber_err_output_small: return cc_err_output_small;
    case cc_ber_err_memory:
    case cc_ber_err_pool_memory: return cc_err_memory;
    case cc_ber_err_unencodable:
    case cc_ber_err_missing_value: return cc_err_general;
    default: return code;
    }
}

// The same kind of mapping for internal callers, with fewer cases: tag, missing and leftover
// errors keep their BER codes here.
int cc_ber_error_to_internal(int code) {
    switch (code) {
    case cc_ber_err_truncated: return cc_int_length;
    case cc_ber_err_malformed: return cc_int_range;
    case cc_ber_err_output_small: return cc_int_output_small;
    case cc_ber_err_memory: return cc_int_memory;
    case cc_ber_err_unencodable: return 2;
    default: return code;
    }
}
