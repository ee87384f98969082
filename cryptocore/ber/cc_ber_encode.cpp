// Writing DER: encode handlers and template rows append pending pieces to an encoder; at the
// outermost row the pieces are measured, written as DER (SET members sorted) and handed to a sink.
#include <algorithm>
#include <cstring>

#include "cryptocore/ber/cc_ber.h"
#include "cryptocore/core/cc_mem.h"

using namespace cc_ber_detail;

namespace {

// Collects an encoding as a flat array of pieces before any octet is written, because a header
// needs the length of contents that come later. encode_row walks the template and its handlers
// append pieces; flush then measures each element, writes it into one buffer and passes that to
// the sink. A constructed element is a begin piece, its members and an end piece, while pseudo
// pieces hold finished encodings. Pieces refer to their data, so values and the encoder's pool
// must live until the flush.
constexpr uint32_t first_piece_capacity = 16;
// The marks are recognised by their address, so their value is irrelevant and no caller's data can
// be mistaken for them.
const uint8_t begin_mark = 0;  // the data pointer of a begin piece
const uint8_t set_mark = 0;    // the data pointer of an end piece whose members are sorted

bool is_end(const cc_ber_piece& p) { return (p.tag_flags & 0x1FF) == cc_ber_end; }
bool is_begin(const cc_ber_piece& p) { return p.data == &begin_mark; }

// Appends a piece; the array doubles when full, so n pieces copy it a logarithmic number of times.
int add_piece(cc_ber_encoder* e, const cc_ber_piece& piece) {
    if (e->count == e->allocated) {
        // The cap keeps the array's size in bytes within the 32-bit size the allocator takes.
        constexpr uint64_t most = UINT32_MAX / sizeof(cc_ber_piece);
        if (uint64_t(e->count) + 1 > most) return cc_ber_err_memory;
        uint64_t wanted = e->allocated ? uint64_t(e->allocated) * 2 : first_piece_capacity;
        if (wanted > most) wanted = most;
        auto* grown = static_cast<cc_ber_piece*>(cc_mem_alloc(uint32_t(wanted * sizeof(cc_ber_piece))));
        if (!grown) return cc_ber_err_memory;
        cc_mem_copy(grown, e->pieces, uint32_t(e->count * sizeof(cc_ber_piece)));
        cc_mem_free(e->pieces);
        e->pieces = grown;
        e->allocated = uint32_t(wanted);
    }
    e->pieces[e->count++] = piece;
    return 0;
}

// Counts the tag number octets up to and including the first with a clear high bit: 81 01 gives 2.
// The array carries no length, so a missing final octet would let the loop run on.
uint32_t tag_octet_count(uint32_t tag, const uint8_t* tag_octets) {
    if ((tag & 0x1F) != 0x1F || !tag_octets) return 0;
    uint32_t n = 1;
    while (tag_octets[n - 1] & 0x80) ++n;
    return n;
}

// Counts all length octets, the first included: 127 gives 1, 128 gives 2 and 300 gives 3.
uint32_t length_octets(uint32_t length) {
    return length < 0x80 ? 1 : length <= 0xFF ? 2 : length <= 0xFFFF ? 3 : length <= 0xFFFFFF ? 4 : 5;
}

// Writes a header at out and returns its size.
uint32_t put_header(uint8_t* out, uint32_t tag, const uint8_t* tag_octets, uint32_t length) {
    uint32_t pos = 0;
    out[pos++] = uint8_t(tag);
    const uint32_t extra = tag_octet_count(tag, tag_octets);
    if (extra) cc_mem_copy(out + pos, tag_octets, extra);
    pos += extra;
    const uint32_t n = length_octets(length);
    if (n == 1) {
        out[pos++] = uint8_t(length);
    } else {
        out[pos++] = uint8_t(0x80 | (n - 1));
        for (uint32_t i = n - 1; i > 0; --i) out[pos++] = uint8_t(length >> (8 * (i - 1)));
    }
    return pos;
}

uint64_t header_size(uint32_t tag, const uint8_t* tag_octets, uint32_t length) {
    return 1 + tag_octet_count(tag, tag_octets) + length_octets(length);
}

// Measures the element starting at piece i: its DER size; *next is the piece after it.
int measure(const cc_ber_encoder* e, uint32_t i, uint32_t* next, uint64_t* size, uint32_t depth) {
    // The bound limits the recursion that nested begin pieces cause.
    if (depth > cc_ber_max_depth) return cc_ber_err_unencodable;
    const cc_ber_piece& p = e->pieces[i];
    if (is_end(p)) return cc_ber_err_unencodable;  // an end without its begin
    // A pseudo piece is already a full encoding, so it gets no header and its length is its size.
    if ((p.tag_flags & 0x1FF) == cc_ber_pseudo) {
        *size = p.length;
        *next = i + 1;
        return 0;
    }
    uint64_t contents = 0;
    if (is_begin(p)) {
        uint32_t j = i + 1;
        while (j < e->count && !is_end(e->pieces[j])) {
            uint64_t member = 0;
            // j goes in by value and comes back as the piece after the member, so the loop steps
            // over whole nested elements.
            const int status = measure(e, j, &j, &member, depth + 1);
            if (status) return status;
            contents += member;
            // Checking after each member keeps the 64-bit sum far from its own limit.
            if (contents > UINT32_MAX) return cc_ber_err_output_small;
        }
        if (j == e->count) return cc_ber_err_unencodable;  // a begin without its end
        *next = j + 1;
    } else {
        uint32_t j = i;
        for (;;) {
            contents += e->pieces[j].length;
            // Pieces flagged as continuing form one element under the first piece's header. A
            // string split into 9 octets and 1 octet is measured as 10 octets of contents.
            if (!(e->pieces[j].tag_flags & cc_ber_continues) || j + 1 == e->count) break;
            ++j;
        }
        if (contents > UINT32_MAX) return cc_ber_err_output_small;
        *next = j + 1;
    }
    *size = header_size(p.tag_flags, p.tag_octets, uint32_t(contents)) + contents;
    return *size > UINT32_MAX ? cc_ber_err_output_small : 0;
}

// The place of one written SET member, as an offset into the output buffer.
struct span {
    uint32_t offset;
    uint32_t length;
};

bool sorts_before(const uint8_t* base, const span& a, const span& b) {
    const uint32_t n = a.length < b.length ? a.length : b.length;
    const int c = cc_mem_compare(base + a.offset, base + b.offset, n);
    return c < 0 || (c == 0 && a.length < b.length);
}

// Puts the members written at base[first .. first+total) in ascending DER order (a stable sort:
// equal members keep their order).
int sort_members(uint8_t* base, span* members, uint32_t count, uint32_t first, uint32_t total) {
    // Only the spans are sorted here; the octets are still in their old places and are moved
    // below.
    std::stable_sort(members, members + count,
                     [base](const span& a, const span& b) { return sorts_before(base, a, b); });
    // Members are gathered in a second buffer because moving them in place would overwrite others
    // not yet moved. For 02 01 05 followed by 02 01 03, the copy receives the second member first.
    auto* copy = static_cast<uint8_t*>(cc_mem_alloc(total));
    if (!copy) return cc_ber_err_memory;
    uint32_t pos = 0;
    for (uint32_t i = 0; i < count; ++i) {
        cc_mem_copy(copy + pos, base + members[i].offset, members[i].length);
        pos += members[i].length;
    }
    cc_mem_copy(base + first, copy, total);
    cc_mem_wipe_free(copy, total);
    return 0;
}

// Writes the element starting at piece i at out + *pos.
int write_element(const cc_ber_encoder* e, uint32_t i, uint32_t* next, uint8_t* out,
                  uint32_t* pos, uint32_t depth) {
    const cc_ber_piece& p = e->pieces[i];
    uint64_t size = 0;
    // Measuring first sets *next and proves that every begin inside has its end, which lets the
    // loops below search for the end piece without checking the count.
    int status = measure(e, i, next, &size, depth);
    if (status) return status;
    if ((p.tag_flags & 0x1FF) == cc_ber_pseudo) {
        cc_mem_copy(out + *pos, p.data, p.length);
        *pos += p.length;
        return 0;
    }
    if (is_begin(p)) {
        uint64_t contents = 0;
        uint32_t members = 0;
        for (uint32_t j = i + 1; !is_end(e->pieces[j]); ++members) {
            uint64_t member = 0;
            // The status can be ignored, since the measuring above already went through these same
            // members at the same depth.
            measure(e, j, &j, &member, depth + 1);
            contents += member;
        }
        *pos += put_header(out + *pos, p.tag_flags, p.tag_octets, uint32_t(contents));
        const uint32_t first = *pos;
        span* spans = nullptr;
        // *next is the piece after the element, so the one before it is the matching end piece,
        // which carries the sorting mark.
        const cc_ber_piece& end = e->pieces[*next - 1];
        const bool sorted = end.data == &set_mark && members > 1;
        if (sorted) {
            spans = static_cast<span*>(cc_mem_alloc(uint32_t(members * sizeof(span))));
            if (!spans) return cc_ber_err_memory;
        }
        uint32_t k = 0;
        for (uint32_t j = i + 1; !is_end(e->pieces[j]); ++k) {
            const uint32_t at = *pos;
            // Members are written fully, inner sets sorted, before this level sorts, so the
            // comparison sees final encodings.
            status = write_element(e, j, &j, out, pos, depth + 1);
            if (status) break;
            if (sorted) spans[k] = {at, *pos - at};
        }
        // Sorting works within the octets written since first; the header stays valid because the
        // total length does not change.
        if (status == 0 && sorted) status = sort_members(out, spans, members, first, *pos - first);
        cc_mem_free(spans);
        return status;
    }
    uint64_t contents = 0;
    for (uint32_t j = i; j < *next; ++j) contents += e->pieces[j].length;
    *pos += put_header(out + *pos, p.tag_flags, p.tag_octets, uint32_t(contents));
    for (uint32_t j = i; j < *next; ++j) {
        cc_mem_copy(out + *pos, e->pieces[j].data, e->pieces[j].length);
        *pos += e->pieces[j].length;
    }
    return 0;
}

// Writes every pending piece as DER into the encoder's buffer and hands it to the sink.
int flush(cc_ber_encoder* e) {
    if (e->count == 0) return 0;
    uint64_t total = 0;
    for (uint32_t i = 0; i < e->count;) {
        uint64_t size = 0;
        const int status = measure(e, i, &i, &size, 0);
        if (status) return status;
        total += size;
        if (total > UINT32_MAX) return cc_ber_err_output_small;
    }
    // A buffer from an earlier flush is wiped before it is replaced, and the size is zeroed so
    // that a failed allocation leaves a consistent state.
    cc_mem_wipe_free(e->der, e->der_size);
    e->der_size = 0;
    e->der = static_cast<uint8_t*>(cc_mem_alloc(uint32_t(total)));
    if (!e->der) return cc_ber_err_memory;
    e->der_size = uint32_t(total);
    uint32_t pos = 0;
    for (uint32_t i = 0; i < e->count;) {
        const int status = write_element(e, i, &i, e->der, &pos, 0);
        if (status) return status;
    }
    return e->sink->write(e->sink, e->der, pos);
}

int emit_begin(cc_ber_encoder* e, const cc_ber_template_entry* row) {
    return cc_ber_detail::emit_begin(e, row->tag_flags & 0xFF, nullptr);
}

int emit_end(cc_ber_encoder* e, const cc_ber_template_entry* row) {
    return cc_ber_detail::emit_end(e, set_type(row->tag_flags));
}

int encode_row(cc_ber_encoder* e, const cc_ber_template_entry* row, void* const* values,
               uint32_t depth);

// The rows of a SEQUENCE, SET or implicit type, each subtree once, between begin and end.
int encode_structure(cc_ber_encoder* e, const cc_ber_template_entry* row, void* const* values,
                     uint32_t depth) {
    int status = emit_begin(e, row);
    // Stepping by extent skips the rows inside a subtree, which encode_row has handled by its own
    // recursion.
    for (const cc_ber_template_entry* r = row + 1; !status && kind_of(r) != row_kind::skip_end;
         r += extent(r)) {
        status = encode_row(e, r, values, depth + 1);
    }
    return status ? status : emit_end(e, row);
}

// An OF row: its handler iterates, preparing the values of each element, until it emits an end.
int encode_list(cc_ber_encoder* e, const cc_ber_template_entry* row, void* const* values,
                const void* value, uint32_t depth) {
    // Without a handler nothing could ever end the loop.
    if (!row->encode) return cc_ber_err_unencodable;
    int status = emit_begin(e, row);
    for (int64_t index = 0; !status; ++index) {
        status = encode_row(e, row + 1, values, depth + 1);
        if (status) {
            path_add(&e->path, row->name, index, (row + 1)->name != nullptr);
            return status;
        }
        const uint32_t before = e->count;
        status = row->encode(e, row->tag_flags & 0x1FF, nullptr, value);
        if (!status && e->count > before && is_end(e->pieces[e->count - 1])) {
            // The handler's end piece is just a signal. It is replaced by one that states whether
            // the row is a set, so that the members get sorted.
            e->count--;
            return emit_end(e, row);
        }
    }
    return status;
}

int encode_row(cc_ber_encoder* e, const cc_ber_template_entry* row, void* const* values,
               uint32_t depth) {
    if (depth > cc_ber_max_depth) return cc_ber_err_unencodable;
    const void* value = row->field ? values[row->field] : nullptr;
    // A skipped field emits nothing, even when its row is required.
    if (value == &cc_ber_skip) return 0;
    const row_kind kind = kind_of(row);
    int status = 0;
    if (row->encode) {
        // The count before the call shows what the handler did: a new piece means that it supplied
        // the value, and no new piece means that the rows below must.
        const uint32_t before = e->count;
        status = row->encode(e, row->tag_flags & 0x1FF, nullptr, value);
        if (status) {
            path_add(&e->path, row->name);
            return status;
        }
        if (e->count > before) {
            // An ordinary last piece is the finished value, and the rows under this one are not
            // visited.
            if (!is_end(e->pieces[e->count - 1])) return 0;
            // The handler asked for an empty constructed element.
            e->count--;
            status = emit_begin(e, row);
            if (!status) status = emit_end(e, row);
            return status;
        }
    } else if (value) {
        const auto* bytes = static_cast<const cc_bytes*>(value);
        // A row without a handler takes its value as a complete encoding, header included, and
        // splices it in. This mirrors decoding, where such a row stores the raw element.
        return cc_ber_emit_ref(e, cc_ber_pseudo, nullptr, bytes->data, bytes->length);
    }
    const bool optional = row->tag_flags & cc_ber_optional;
    switch (kind) {
    case row_kind::leaf:
    case row_kind::any:
    case row_kind::skip_end:
        // An optional value that is absent leaves no trace in the output; a required one is an
        // error.
        if (optional) return 0;
        status = cc_ber_err_missing_value;
        break;
    case row_kind::explicit_tag:
        status = emit_begin(e, row);
        if (!status) status = encode_row(e, row + 1, values, depth + 1);
        if (!status) status = emit_end(e, row);
        break;
    case row_kind::of:
        status = encode_list(e, row, values, value, depth);
        if (status) return status;  // the list has named itself with the element index
        break;
    case row_kind::structure:
        // A structure with no component rows has nothing to encode from, so it is treated like a
        // leaf without a value.
        if (kind_of(row + 1) == row_kind::skip_end) {
            if (optional) return 0;
            status = cc_ber_err_missing_value;
            break;
        }
        status = encode_structure(e, row, values, depth);
        break;
    }
    // Each level adds its name while the error travels outwards, so the finished path reads from
    // the outermost row to the failing one.
    if (status) path_add(&e->path, row->name);
    return status;
}

// The base must stay the first member, since the write function casts the sink pointer back to
// this type.
struct alloc_sink {
    cc_ber_sink base;
    cc_bytes* out;
    bool written;
};

int alloc_sink_write(cc_ber_sink* sink, const uint8_t* data, uint32_t length) {
    auto* s = reinterpret_cast<alloc_sink*>(sink);
    // A second write would replace the first buffer and lose it, so it is refused.
    if (s->written) return cc_ber_err_unencodable;
    // The encoder wipes and frees its own buffer, so the caller gets a separate copy to own.
    auto* copy = static_cast<uint8_t*>(cc_mem_alloc(length));
    if (!copy) return cc_ber_err_memory;
    cc_mem_copy(copy, data, length);
    *s->out = {copy, length};
    s->written = true;
    return 0;
}

struct fixed_sink {
    cc_ber_sink base;
    uint8_t* buffer;
    uint32_t capacity;
    uint32_t* length;
};

int fixed_sink_write(cc_ber_sink* sink, const uint8_t* data, uint32_t length) {
    auto* s = reinterpret_cast<fixed_sink*>(sink);
    // The size is checked before copying, so an encoding that is too long leaves the buffer
    // untouched.
    if (length > s->capacity) return cc_ber_err_output_small;
    cc_mem_copy(s->buffer, data, length);
    *s->length = length;
    return 0;
}

int encode_into(const cc_ber_template_entry* tmpl, void* const* values, cc_ber_sink* sink,
                char** path) {
    cc_ber_encoder e;
    encoder_init(&e, sink);
    int status = encode_row(&e, tmpl, values, 0);
    if (!status) status = flush(&e);
    if (path) {
        *path = status ? path_take(&e.path) : nullptr;
    }
    encoder_destroy(&e);
    return status;
}

}  // namespace

namespace cc_ber_detail {

void encoder_init(cc_ber_encoder* e, cc_ber_sink* sink) {
    cc_reslist_init(&e->pool);
    e->count = 0;
    e->allocated = 0;
    e->pieces = nullptr;
    e->der_size = 0;
    e->der = nullptr;
    e->path = nullptr;
    e->sink = sink;
}

// Frees the pool with the copies made by cc_ber_emit, the piece array, the wiped output and the
// path. The final init leaves an empty encoder with no stale pointers.
void encoder_destroy(cc_ber_encoder* e) {
    cc_reslist_free(&e->pool);
    cc_mem_free(e->pieces);
    cc_mem_wipe_free(e->der, e->der_size);
    path_release(&e->path);
    encoder_init(e, nullptr);
}

// An implicit tag hides the type it replaces, so a separate flag tells that the element is a set.
bool set_type(uint32_t tf) {
    return (tf & 0xFF) == cc_ber_tag_set ||
           ((tf & cc_ber_implicit) && (tf & cc_ber_implicit_set) && (tf & cc_ber_constructed));
}

int emit_begin(cc_ber_encoder* e, uint32_t tag, const uint8_t* tag_octets) {
    return add_piece(e, {&begin_mark, 0, tag, tag_octets});
}

int emit_end(cc_ber_encoder* e, bool sorted_set) {
    // The mark sits on the end piece because write_element decides on sorting there; a null
    // pointer keeps the members in the order they were added.
    return add_piece(e, {sorted_set ? &set_mark : nullptr, 0, cc_ber_end, nullptr});
}

int flush_to_new_buffer(cc_ber_encoder* e, cc_bytes* out) {
    *out = {nullptr, 0};
    alloc_sink sink{{alloc_sink_write}, out, false};
    e->sink = &sink.base;
    const int status = flush(e);
    // The sink is a local object, so the encoder must not keep its address after this function
    // returns.
    e->sink = nullptr;
    return status;
}

// Compares the DER form of the element starting at piece first with the expected octets. The
// pieces stay queued, so the caller decides whether to drop them.
int element_equals(const cc_ber_encoder* e, uint32_t first, const cc_bytes& expected, bool* equal) {
    *equal = false;
    uint32_t next = 0;
    uint64_t size = 0;
    int status = measure(e, first, &next, &size, 0);
    // A different size settles the answer without writing anything: the status is then 0 and
    // *equal is false.
    if (status || size != expected.length) return status;
    auto* der = static_cast<uint8_t*>(cc_mem_alloc(uint32_t(size)));
    if (!der) return cc_ber_err_memory;
    uint32_t pos = 0;
    status = write_element(e, first, &next, der, &pos, 0);
    if (!status) *equal = cc_mem_compare(der, expected.data, expected.length) == 0;
    cc_mem_wipe_free(der, uint32_t(size));
    return status;
}

}  // namespace cc_ber_detail

// Queues data without copying it, so the octets must stay unchanged until the flush.
int cc_ber_emit_ref(cc_ber_encoder* encoder, uint32_t tag_flags, const uint8_t* tag_octets,
                    const uint8_t* data, uint32_t length) {
    // A real tag in the multi-octet form cannot be written without its number octets; pseudo
    // pieces, marked by 0x100, write no tag.
    if ((tag_flags & 0x100) == 0 && (tag_flags & 0x1F) == 0x1F && !tag_octets) {
        return cc_ber_err_unencodable;
    }
    return add_piece(encoder, {data, length, tag_flags, tag_octets});
}

// Like cc_ber_emit_ref, but for data that may vanish before the flush, such as a handler's local
// variable. The copy is registered in the encoder's pool and released with it.
int cc_ber_emit(cc_ber_encoder* encoder, uint32_t tag_flags, const uint8_t* tag_octets,
                const uint8_t* data, uint32_t length) {
    if (length == 0) return cc_ber_emit_ref(encoder, tag_flags, tag_octets, data, 0);
    void* copy = cc_mem_alloc(length);
    if (!copy) return cc_ber_err_memory;
    cc_mem_copy(copy, data, length);
    if (cc_reslist_add(&encoder->pool, &copy, length) != cc_ok) return cc_ber_err_pool_memory;
    return cc_ber_emit_ref(encoder, tag_flags, tag_octets, static_cast<const uint8_t*>(copy), length);
}

int cc_ber_encode(const cc_ber_template_entry* tmpl, const void*, void* const* values, cc_bytes* out) {
    *out = {nullptr, 0};
    alloc_sink sink{{alloc_sink_write}, out, false};
    return cc_ber_error_to_api(encode_into(tmpl, values, &sink.base, nullptr));
}

int cc_ber_encode_with_path(const cc_ber_template_entry* tmpl, const void*, void* const* values,
                            cc_bytes* out, char** path) {
    *out = {nullptr, 0};
    alloc_sink sink{{alloc_sink_write}, out, false};
    return cc_ber_error_to_api(encode_into(tmpl, values, &sink.base, path));
}

// Writes into the caller's buffer. Its errors are BER codes, not the API codes that cc_ber_encode
// returns, and *length stays 0 after a failure.
int cc_ber_encode_fixed(const cc_ber_template_entry* tmpl, const void*, void* const* values,
                        uint8_t* buffer, uint32_t capacity, uint32_t* length) {
    *length = 0;
    fixed_sink sink{{fixed_sink_write}, buffer, capacity, length};
    return encode_into(tmpl, values, &sink.base, nullptr);
}

int cc_ber_write_tlv(uint8_t* buffer, uint32_t* size, uint32_t capacity, uint32_t tag,
                     const uint8_t* tag_octets, const uint8_t* contents, uint32_t length) {
    // Null contents ask for a header alone: the length is still encoded in it but not counted in
    // the size. A SEQUENCE header for 300 octets thus has size 4.
    const uint64_t total = header_size(tag, tag_octets, length) + (contents ? length : 0);
    if (total > UINT32_MAX) return cc_ber_err_output_small;
    *size = uint32_t(total);
    // A null buffer asks for the size only. The size is also set when the capacity turns out too
    // small, so the caller learns what is needed.
    if (!buffer) return 0;
    if (total > capacity) return cc_ber_err_output_small;
    const uint32_t h = put_header(buffer, tag, tag_octets, length);
    if (contents) cc_mem_copy(buffer + h, contents, length);
    return 0;
}

int cc_ber_encode_tlv_alloc(uint32_t tag, const uint8_t* contents, uint32_t length, uint8_t** out,
                            uint32_t* out_length) {
    uint32_t size = 0;
    // The first call measures and the second writes into a buffer of exactly that size, which then
    // belongs to the caller.
    int status = cc_ber_write_tlv(nullptr, &size, 0, tag, nullptr, contents, length);
    if (status) return status;
    *out = static_cast<uint8_t*>(cc_mem_alloc(size));
    if (!*out) return cc_ber_err_memory;
    status = cc_ber_write_tlv(*out, out_length, size, tag, nullptr, contents, length);
    return status;
}
