// libFuzzer target on the DER decoders: every decoder reads the input within its bounds, and what a
// decoder accepts its encoder writes in exactly the size it predicts and decodes back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/err/err.h"
#include "common/stack/ptr_stack.h"
#include "crypto/asn1/asn1.h"
#include "crypto/objects/objects.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

template <class T, class Encoder>
std::vector<uint8_t> encode(const T* value, Encoder encoder) {
    const int32_t size = encoder(value, nullptr);
    require(size >= 0);
    std::vector<uint8_t> out(static_cast<size_t>(size));
    uint8_t* p = out.data();
    require(encoder(value, &p) == size);
    require(p == out.data() + out.size());
    return out;
}

bool same_string(const ASN1_STRING* a, const ASN1_STRING* b) {
    return a->type == b->type && a->length == b->length &&
           (a->length == 0 || std::memcmp(a->data, b->data, static_cast<size_t>(a->length)) == 0);
}

// INTEGERs are compared by value: a non-DER input may carry redundant leading zero octets, which the
// decoder keeps (all but one) and the encoder writes as held.
bool same_integer(const ASN1_STRING* a, const ASN1_STRING* b) {
    auto significant = [](const ASN1_STRING* s, int32_t& from) {
        from = 0;
        while (from < s->length && s->data[from] == 0) ++from;
        return s->length - from;
    };
    int32_t fa = 0, fb = 0;
    const int32_t na = significant(a, fa), nb = significant(b, fb);
    const bool negative_a = a->type == ASN1_TYPE_NEG_INTEGER && na > 0;
    const bool negative_b = b->type == ASN1_TYPE_NEG_INTEGER && nb > 0;
    return negative_a == negative_b && na == nb && (na == 0 || std::memcmp(a->data + fa, b->data + fb, static_cast<size_t>(na)) == 0);
}

// Decodes with a string decoder at the front of the input; when it succeeds, the encoding must decode
// back to the same string.
template <class Decoder, class Encoder>
void round_trip_string(const uint8_t* data, int32_t size, Decoder decoder, Encoder encoder,
                       bool (*same)(const ASN1_STRING*, const ASN1_STRING*) = same_string) {
    const uint8_t* p = data;
    ASN1_STRING* value = decoder(nullptr, &p, size);
    if (!value) {
        require(p == data);
        return;
    }
    require(p > data && p <= data + size);
    require(value->data == nullptr || value->data[value->length] == 0);
    const std::vector<uint8_t> der = encode(value, encoder);
    const uint8_t* q = der.data();
    ASN1_STRING* again = decoder(nullptr, &q, static_cast<int32_t>(der.size()));
    require(again != nullptr && q == der.data() + der.size());
    require(same(value, again));
    ASN1_STRING_release(again);
    ASN1_STRING_release(value);
}

ASN1_STRING* decode_integer(ASN1_STRING** s, const uint8_t** p, int32_t n) { return d2i_ASN1_INTEGER(s, p, n); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length) {
    if (length > (1u << 20)) return 0;
    // The input in a buffer of exactly its size, so that any read past it is caught.
    std::vector<uint8_t> input(data, data + length);
    const uint8_t* in = input.data();
    const auto size = static_cast<int32_t>(length);

    round_trip_string(in, size, decode_integer, ASN1_INTEGER_ENCODE_DER, same_integer);
    round_trip_string(in, size, d2i_ASN1_BIT_STRING, ASN1_BIT_STRING_ENCODE_DER);
    round_trip_string(in, size, d2i_ASN1_OCTET_STRING, ASN1_OCTET_STRING_ENCODE_DER);
    round_trip_string(in, size, d2i_ASN1_UTCTIME, ASN1_TIME_ENCODE_DER);
    {
        const uint8_t* p = in;
        ASN1_STRING* s = d2i_ASN1_type_bytes(nullptr, &p, size, 0xFFFFFFFF);
        ASN1_STRING_release(s);
        p = in;
        s = d2i_ASN1_bytes(nullptr, &p, size, length ? in[0] & 0x1f : 0, length ? in[0] & 0xc0 : 0);
        ASN1_STRING_release(s);
        int boolean = 0;
        p = in;
        d2i_ASN1_BOOLEAN(&boolean, &p, size);
    }
    {
        const uint8_t* p = in;
        ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, size);
        if (object) {
            char text[128];
            const int full = OBJ_object_text(text, sizeof text, object);
            require(full >= 0 && std::strlen(text) < sizeof text);
            OBJ_obj2nid(object);
            const std::vector<uint8_t> der = encode(object, ASN1_OBJECT_ENCODE_DER);
            const uint8_t* q = der.data();
            ASN1_OBJECT* again = d2i_ASN1_OBJECT(nullptr, &q, static_cast<int32_t>(der.size()));
            require(again && OBJ_compare(object, again) == 0);
            ASN1_OBJECT_release(again);
            ASN1_OBJECT_release(object);
        }
    }
    {
        const uint8_t* p = in;
        ASN1_TYPE* value = d2i_ASN1_TYPE(nullptr, &p, size);
        if (value) {
            encode(value, ASN1_TYPE_ENCODE_DER);
            ASN1_TYPE_release(value);
        }
    }
    {
        const uint8_t* p = in;
        PTR_STACK* items = d2i_ASN1_SET(nullptr, &p, size, ASN1_d2i_adapter<ASN1_TYPE, d2i_ASN1_TYPE>,
                                        ASN1_free_adapter<ASN1_TYPE, ASN1_TYPE_release>, 17, 0);
        if (items) {
            encode(items, [](const PTR_STACK* s, uint8_t** cursor) {
                return ASN1_SET_ENCODE_DER(s, cursor, ASN1_i2d_adapter<ASN1_TYPE, ASN1_TYPE_ENCODE_DER>, 17, 0);
            });
            PTR_STACK_free_all(items, ASN1_free_adapter<ASN1_TYPE, ASN1_TYPE_release>);
        }
    }
    {
        // A SEQUENCE { INTEGER, OBJECT, [optional] anything } through the decoding context.
        const uint8_t* p = in;
        ASN1_CTX ctx;
        int32_t max = size;
        ASN1_STRING* number = nullptr;
        ASN1_OBJECT* object = nullptr;
        ASN1_TYPE* extra = nullptr;
        ASN1_CTX_start(&ctx, &p, max);
        const bool ok = ASN1_begin_sequence(&ctx, &max) && ASN1_CTX_member(&ctx, &number, d2i_ASN1_INTEGER) &&
                        ASN1_CTX_member(&ctx, &object, d2i_ASN1_OBJECT) &&
                        (ASN1_CTX_at_end(&ctx) || ASN1_CTX_member(&ctx, &extra, d2i_ASN1_TYPE)) &&
                        ASN1_finish_sequence(&ctx);
        require(ok ? (p > in && p <= in + length) : p == in);
        ASN1_STRING_release(number);
        ASN1_OBJECT_release(object);
        ASN1_TYPE_release(extra);
    }
    ERR_clear_queue();
    return 0;
}
