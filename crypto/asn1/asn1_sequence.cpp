// The decoding context of SEQUENCE decoders, the error position text, and copies by re-encoding.
#include <cinttypes>
#include <cstdio>

#include "common/mem/mem.h"
#include "crypto/asn1/asn1_local.h"

// The caller's cursor is remembered but not moved; only ASN1_finish_sequence writes it, so a
// decode that fails midway leaves the caller at the start of the element. A negative max is
// treated as no input.
void ASN1_CTX_start(ASN1_CTX* ctx, const uint8_t** caller_cursor, int32_t max) {
    *ctx = ASN1_CTX{};
    ctx->cursor = *caller_cursor;
    ctx->element_start = *caller_cursor;
    ctx->caller_cursor = caller_cursor;
    ctx->error = ERR_R_NESTED_ASN1_ERROR;
    ctx->end = *caller_cursor + (max > 0 ? max : 0);
}

// On success *max has been reduced by the header size. For 30 03 02 01 05 at the start of 10
// bytes, *max becomes 8 and remaining becomes 3.
int ASN1_begin_sequence(ASN1_CTX* ctx, int32_t* max) {
    const uint8_t* const start = ctx->cursor;
    int32_t length = 0;
    const int flags = ASN1_get_object(&ctx->cursor, &length, &ctx->tag, &ctx->xclass, *max);
    if (flags & ASN1_HEADER_ERROR) {
        ctx->error = ERR_R_BAD_GET_ASN1_OBJECT_CALL;
        return 0;
    }
    ctx->header_flags = flags;
    if (ctx->tag != ASN1_TAG_SEQUENCE || ctx->xclass != ASN1_CLASS_UNIVERSAL || !(flags & ASN1_HEADER_CONSTRUCTED)) {
        ctx->error = ERR_R_EXPECTING_AN_ASN1_SEQUENCE;
        return 0;
    }
    *max -= static_cast<int32_t>(ctx->cursor - start);
    // This is the end of the input, which may lie beyond the sequence; remaining is what limits a
    // definite-length sequence.
    ctx->end = ctx->cursor + *max;
    if (flags & ASN1_HEADER_INDEFINITE) {
        // The true content size is unknown here, so all the input left is the upper bound until
        // the end-of-contents octets are found.
        ctx->remaining = *max;
    } else if (length > *max) {
        ctx->error = ERR_R_ASN1_LENGTH_MISMATCH;
        return 0;
    } else {
        ctx->remaining = length;
    }
    return 1;
}

int ASN1_check_eoc(ASN1_CTX* ctx, int32_t remaining) {
    // Running out of input counts as an end here, but eos stays clear, which lets
    // ASN1_finish_sequence tell the two cases apart.
    if (remaining <= 0) return 1;
    if (remaining >= 2 && ctx->cursor[0] == 0 && ctx->cursor[1] == 0) {
        ctx->cursor += 2;
        ctx->remaining -= 2;
        ctx->eos = 1;
        return 1;
    }
    return 0;
}

bool ASN1_CTX_at_end(ASN1_CTX* ctx) {
    // Testing may consume the end-of-contents octets. eos is looked at first so that a second call
    // does not take another 00 00, which would belong to an enclosing element.
    if (ctx->header_flags & ASN1_HEADER_INDEFINITE) return ctx->eos || ASN1_check_eoc(ctx, ctx->remaining);
    return ctx->remaining <= 0;
}

int ASN1_finish_sequence(ASN1_CTX* ctx) {
    if (ctx->header_flags & ASN1_HEADER_INDEFINITE) {
        // The test for 2 remaining bytes is needed because ASN1_check_eoc also gives 1 for
        // exhausted input, which must be reported as a missing end.
        if (!ctx->eos && !(ctx->remaining >= 2 && ASN1_check_eoc(ctx, ctx->remaining))) {
            ctx->error = ERR_R_MISSING_ASN1_EOS;
            return 0;
        }
    } else if (ctx->remaining != 0) {
        // Covers both content left undecoded and fields that ran past the stated length, which
        // make remaining negative.
        ctx->error = ERR_R_ASN1_LENGTH_MISMATCH;
        return 0;
    }
    *ctx->caller_cursor = ctx->cursor;
    return 1;
}

void ASN1_add_error_position(const uint8_t* input_start, int64_t consumed) {
    // The longest 64-bit decimal takes 20 characters, sign included, so 24 leaves room for the
    // terminating zero.
    char address[24], offset[24];
    std::snprintf(address, sizeof address, "%" PRIuPTR, reinterpret_cast<uintptr_t>(input_start));
    std::snprintf(offset, sizeof offset, "%" PRId64, consumed);
    ERR_add_error_text({"address=", address, " offset=", offset});
}

void* ASN1_dup(ASN1_I2D_FN encoder, ASN1_D2I_FN decoder, const void* object) {
    if (!object) return nullptr;
    // The first pass only measures; the second writes into a buffer of that size.
    const int32_t size = encoder(object, nullptr);
    if (size <= 0) return nullptr;
    const size_t capacity = static_cast<size_t>(size) + 10;
    auto* buffer = static_cast<uint8_t*>(MEM_alloc(capacity));
    if (!buffer) {
        asn1_error(ASN1_F_ASN1_DUP, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    // The encoder and the decoder each advance the pointer they are given, so both work on copies
    // and buffer stays valid for the free.
    uint8_t* out = buffer;
    encoder(object, &out);
    const uint8_t* in = buffer;
    void* copy = decoder(nullptr, &in, size);
    // The buffer held a full encoding of the object, so it is wiped over its whole capacity,
    // whether or not the decoder succeeded.
    MEM_free_clean(buffer, capacity);
    return copy;
}
