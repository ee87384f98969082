// The DER canonicaliser: checks a BER encoding against a template and returns its DER form. Parts
// that already are DER are referenced as they are; the rest is rebuilt (lengths in their shortest
// form, BIT STRINGs with their unused bits cleared, SET members sorted, defaults left out).
#include "cryptocore/ber/cc_ber_handlers.h"
#include "cryptocore/core/cc_mem.h"

using namespace cc_ber_detail;

namespace {

// Walks one BER element along its template and queues in the encoder the pieces of its DER form,
// while a flag passed through the recursion records whether the input was DER already. canon_row
// follows template rows and hands leaf and any rows to canon_element, which goes by the tags
// alone. Both note the encoder's piece count on entry, and settle either keeps the pieces added
// since or swaps them for one reference to the input. Input that is DER throughout is copied
// directly at the end; otherwise the pieces are flushed, so the input must stay in place until
// then.
struct canon {
    cc_ber_encoder encoder;
    const cc_bytes* const* defaults;
};

// Counts the octets that follow the first length octet: 300 is 0x012C and gives 2, so its long
// form opens with 0x82.
uint32_t length_octets_needed(uint32_t length) {
    return length <= 0xFF ? 1 : length <= 0xFFFF ? 2 : length <= 0xFFFFFF ? 3 : 4;
}

// Comparing the first length octet is enough, because read_header has already decoded the value
// from the octets after it. A length of 5 written as 81 05 fails since 0x81 is not 5, and 128
// written as 82 00 80 fails since 0x81 was expected.
bool header_is_der(const header& h, const uint8_t* data) {
    if (h.indefinite) return false;
    const uint8_t first = data[1 + h.tag_octets];
    if (h.contents_length < 0x80) return first == h.contents_length;
    return first == (0x80 | length_octets_needed(h.contents_length));
}

const uint8_t* tag_octets_of(const header& h, const uint8_t* data) {
    return h.tag_octets ? data + 1 : nullptr;
}

// Keeps what has been built since `saved` when the element was not DER, else replaces it by a
// reference to the element's own bytes.
int settle(canon& c, uint32_t saved, bool element_der, const uint8_t* data, uint32_t total,
           bool* der) {
    // Clearing the caller's flag makes the enclosing elements keep their rebuilt pieces as well;
    // nothing on the way out sets it back to true.
    if (!element_der) {
        *der = false;
        return 0;
    }
    // Cutting the count back drops the element's pieces. The reference covers header and contents
    // together, so measuring and writing later treat it as one finished block.
    c.encoder.count = saved;
    return cc_ber_emit_ref(&c.encoder, cc_ber_pseudo, nullptr, data, total);
}

// True when b's encoding sorts before a's (the ascending order of DER SETs).
bool sorts_before(const uint8_t* b, uint32_t b_length, const uint8_t* a, uint32_t a_length) {
    const uint32_t n = a_length < b_length ? a_length : b_length;
    const int c = cc_mem_compare(b, a, n);
    // Equal members give false in either order, so duplicates do not count as out of order.
    return c < 0 || (c == 0 && b_length < a_length);
}

// Any element, following no template.
int canon_element(canon& c, const uint8_t* data, uint32_t length, uint32_t* consumed, bool* der,
                  uint32_t depth) {
    if (depth > cc_ber_max_depth) return cc_ber_err_malformed;
    header h;
    int status = read_header(h, data, length);
    if (status) return status;
    const uint32_t saved = c.encoder.count;
    bool ok = header_is_der(h, data);
    const uint8_t* contents = data + h.header_length;
    uint32_t total = h.header_length + h.contents_length;
    if (h.tag & cc_ber_constructed) {
        status = emit_begin(&c.encoder, h.tag, tag_octets_of(h, data));
        // An indefinite length names no end, so the members may take what is left of the input
        // until two zero octets close the contents.
        const uint32_t available = h.indefinite ? length - h.header_length : h.contents_length;
        uint32_t pos = 0;
        while (!status) {
            if (h.indefinite) {
                if (available - pos < 2) return cc_ber_err_truncated;
                if (at_end_of_contents(contents + pos, available - pos)) break;
            } else if (pos == available) {
                break;
            }
            uint32_t n = 0;
            // Passing this element's own flag down lets one member that is not DER, at whatever
            // depth, force the rebuild here.
            status = canon_element(c, contents + pos, available - pos, &n, &ok, depth + 1);
            pos += n;
        }
        if (status) return status;
        // The two end-of-contents octets belong to the input element and count as consumed, though
        // they are not queued for output.
        if (h.indefinite) total = h.header_length + pos + 2;
        status = emit_end(&c.encoder, false);
    } else if (h.tag == cc_ber_tag_bit_string && h.contents_length >= 2 && contents[0] <= 7 &&
               (contents[h.contents_length - 1] & ((1u << contents[0]) - 1))) {
        // The first contents octet gives the number of unused low bits. With 3 unused bits and a
        // last octet of 0xAF, the mask 0x07 finds set bits, and the octet becomes 0xAF & 0xF8 =
        // 0xA8.
        ok = false;
        const uint8_t last = uint8_t(contents[h.contents_length - 1] & (0xFF << contents[0]));
        // The element is queued as two joined pieces: the unchanged octets stay a reference to the
        // input, and just the corrected last octet is copied, because it sits in a local variable.
        status = cc_ber_emit_ref(&c.encoder, h.tag | cc_ber_continues, tag_octets_of(h, data),
                                 contents, h.contents_length - 1);
        if (!status) status = cc_ber_emit(&c.encoder, h.tag, nullptr, &last, 1);
    } else {
        status = cc_ber_emit_ref(&c.encoder, h.tag, tag_octets_of(h, data), contents, h.contents_length);
    }
    if (status) return status;
    *consumed = total;
    return settle(c, saved, ok, data, total, der);
}

int canon_row(canon& c, const cc_ber_template_entry* row, const uint8_t* data, uint32_t length,
              uint32_t* consumed, bool* der, uint32_t depth) {
    *consumed = 0;
    if (depth > cc_ber_max_depth) return cc_ber_err_malformed;
    const row_kind kind = kind_of(row);
    if (kind == row_kind::any) return canon_element(c, data, length, consumed, der, depth);
    header h;
    int status = read_header(h, data, length);
    if (status) return status;
    if (h.tag != (row->tag_flags & 0xFF)) {
        // An absent optional element is a success with *consumed still 0; callers rely on that
        // zero to try the next row at the same position.
        return (row->tag_flags & cc_ber_optional) ? 0 : cc_ber_err_tag;
    }
    if (kind != row_kind::structure && kind != row_kind::of && kind != row_kind::explicit_tag) {
        return canon_element(c, data, length, consumed, der, depth);
    }
    const uint32_t saved = c.encoder.count;
    bool ok = header_is_der(h, data);
    const uint8_t* contents = data + h.header_length;
    const uint32_t available = h.indefinite ? length - h.header_length : h.contents_length;
    uint32_t pos = 0;
    auto at_end = [&] {
        return h.indefinite ? at_end_of_contents(contents + pos, available - pos) : pos == available;
    };
    // An explicit tag wraps a single element, so there is nothing to sort even if its flags look
    // like those of a set.
    const bool sorted_set = kind != row_kind::explicit_tag && set_type(row->tag_flags);
    status = emit_begin(&c.encoder, h.tag, tag_octets_of(h, data));
    if (status) return status;
    const uint8_t* previous = nullptr;
    uint32_t previous_length = 0;
    // Checks the order of SET members and notes the member just read.
    auto member_read = [&](const uint8_t* member, uint32_t n) {
        if (sorted_set && previous && sorts_before(member, n, previous, previous_length)) ok = false;
        previous = member;
        previous_length = n;
    };
    if (kind == row_kind::explicit_tag) {
        status = canon_row(c, row + 1, contents, available, &pos, &ok, depth + 1);
    } else if (kind == row_kind::of) {
        while (!status && !at_end()) {
            if (h.indefinite && available - pos < 2) return cc_ber_err_truncated;
            uint32_t n = 0;
            status = canon_row(c, row + 1, contents + pos, available - pos, &n, &ok, depth + 1);
            // Without this an element row that is optional and does not match would consume
            // nothing and the loop would never advance.
            if (!status && n == 0) status = cc_ber_err_tag;
            if (!status) member_read(contents + pos, n);
            pos += n;
        }
    } else {
        const cc_ber_template_entry* r = row + 1;
        for (; !status && kind_of(r) != row_kind::skip_end && !at_end(); r += extent(r)) {
            if (h.indefinite && available - pos < 2) return cc_ber_err_truncated;
            const uint32_t before = c.encoder.count;
            // The component gets a flag of its own, which is merged into ok after the default
            // check.
            bool component_der = true;
            uint32_t n = 0;
            status = canon_row(c, r, contents + pos, available - pos, &n, &component_der, depth + 1);
            if (status || n == 0) continue;
            // Field number 0 means that the row has no field, so it can have no default either.
            const cc_bytes* dflt = (r->tag_flags & cc_ber_optional) && c.defaults && r->field
                                       ? c.defaults[r->field]
                                       : nullptr;
            // An element whose DER form equals its default is left out, whatever its encoding.
            bool is_default = false;
            if (dflt) status = element_equals(&c.encoder, before, *dflt, &is_default);
            if (status) continue;
            if (is_default) {
                // Removing the component's pieces leaves it out of the output, and clearing ok
                // stops settle from referencing the input, which still contains it.
                c.encoder.count = before;
                ok = false;
            }
            ok = ok && component_der;
            member_read(contents + pos, n);
            pos += n;
        }
        // The contents ended before the template did, so the rows left over must all be optional.
        for (; !status && kind_of(r) != row_kind::skip_end; r += extent(r)) {
            if (!(r->tag_flags & cc_ber_optional)) status = cc_ber_err_missing;
        }
    }
    if (status) return status;
    if (h.indefinite) {
        if (!at_end_of_contents(contents + pos, available - pos)) {
            return available - pos < 2 ? cc_ber_err_truncated : cc_ber_err_leftover;
        }
        pos += 2;
    } else if (pos != available) {
        return cc_ber_err_leftover;
    }
    status = emit_end(&c.encoder, sorted_set);
    if (status) return status;
    *consumed = h.header_length + pos;
    return settle(c, saved, ok, data, *consumed, der);
}

}  // namespace

int cc_ber_decode_copy(const cc_ber_template_entry* tmpl, const void*,
                       const cc_bytes* const* defaults, const uint8_t* data, uint32_t length,
                       cc_bytes* out) {
    *out = {nullptr, 0};
    canon c{{}, defaults};
    encoder_init(&c.encoder, nullptr);
    bool der = true;
    uint32_t consumed = 0;
    int status = canon_row(c, tmpl, data, length, &consumed, &der, 0);
    // Nothing is consumed when the top row is optional and absent. The flush then finds no pieces
    // and leaves the output empty.
    if (!status && der && consumed) {
        out->data = static_cast<uint8_t*>(cc_mem_alloc(consumed));
        if (!out->data) {
            status = cc_ber_err_memory;
        } else {
            cc_mem_copy(out->data, data, consumed);
            out->length = consumed;
        }
    } else if (!status) {
        status = flush_to_new_buffer(&c.encoder, out);
    }
    encoder_destroy(&c.encoder);
    return status;
}
