// Algorithm identifiers, validity periods and extensions, and the encoding helpers the certificate
// codecs share.
#include "crypto/objects/objects.h"
#include "crypto/x509/x509_local.h"

// Turns three parts of a certificate into DER and back. Each encoder adds up its members' sizes in
// a DerContent and hands it to x509_constructed, which rejects bad or oversized content, works out
// the full size and, given a cursor, writes the header. The encoder then writes the members in the
// order it measured them; with a null cursor it stops after measuring. x509_encode_to_block drives
// both passes for callers that want a fresh block. The decoders also clear whatever a reused
// structure still holds from an earlier decode.
int32_t x509_constructed(uint8_t** cursor, const DerContent& content, int32_t tag, int32_t xclass) {
    if (content.bad()) return -1;
    const int64_t length = content.total();
    // The 64-bit sum is tested before it is narrowed, and 16 bytes are kept back for tag and
    // length, so header plus content still fits an int32_t.
    if (length > INT32_MAX - 16) return -1;
    const int32_t size = ASN1_header_size(1, static_cast<int32_t>(length), tag);
    if (size < 0) return -1;
    if (cursor) ASN1_put_header(cursor, 1, static_cast<int32_t>(length), tag, xclass);
    return size;
}

// Runs the encoder twice, first to measure and then to write. The caller owns the block and frees
// it with MEM_free. Length is zeroed first, so each failure leaves null and 0; an encoder that
// answers 0, as those here do for a null object, counts as a failure too.
uint8_t* x509_encode_to_block(ASN1_I2D_FN encoder, const void* object, int32_t* length) {
    *length = 0;
    const int32_t size = encoder(object, nullptr);
    if (size <= 0) return nullptr;
    auto* block = static_cast<uint8_t*>(MEM_alloc(static_cast<size_t>(size)));
    if (!block) return nullptr;
    uint8_t* p = block;
    // Both the returned size and the distance the cursor moved must match the measured size, so a
    // block is handed out only when the two passes agree.
    if (encoder(object, &p) != size || p != block + size) {
        MEM_free(block);
        return nullptr;
    }
    *length = size;
    return block;
}

// ---------------------------------------------------------------------------------------------
// Algorithm identifier: SEQUENCE { OBJECT, parameter ANY OPTIONAL }

X509_ALGOR* X509_ALGOR_NEW() {
    auto* algor = x509_alloc_zeroed<X509_ALGOR>(ASN1_F_X509_ALGOR_NEW);
    // The parameter stays null from the zeroed allocation, which the encoder reads as absent.
    if (algor) algor->algorithm = OBJ_NID2OBJ(OBJ_ID_UNDEF);
    return algor;
}

void X509_ALGOR_RELEASE(X509_ALGOR* algor) {
    if (!algor) return;
    ASN1_OBJECT_release(algor->algorithm);
    ASN1_TYPE_release(algor->parameter);
    MEM_free(algor);
}

X509_ALGOR* D2I_X509_ALGOR(X509_ALGOR** slot, const uint8_t** cursor, int32_t length) {
    X509DecodeTarget<X509_ALGOR> target(slot, X509_ALGOR_NEW, X509_ALGOR_RELEASE);
    if (!target) return nullptr;
    X509_ALGOR* algor = target.get();
    ASN1_CTX ctx;
    ASN1_CTX_start(&ctx, cursor, length);
    if (!ASN1_begin_sequence(&ctx, &length) || !ASN1_CTX_member(&ctx, &algor->algorithm, d2i_ASN1_OBJECT))
        return target.fail(ctx, ASN1_F_D2I_X509_ALGOR);
    // An absent parameter and an explicit NULL are kept apart: after the object, 05 00 yields a
    // parameter holding NULL, while the end of the sequence yields a null pointer. Any parameter
    // left from an earlier decode is dropped, or it would be encoded again; the pointer is cleared
    // so that X509_ALGOR_RELEASE cannot free it twice.
    if (ASN1_CTX_at_end(&ctx)) {
        ASN1_TYPE_release(algor->parameter);
        algor->parameter = nullptr;
    } else if (!ASN1_CTX_member(&ctx, &algor->parameter, d2i_ASN1_TYPE)) {
        return target.fail(ctx, ASN1_F_D2I_X509_ALGOR);
    }
    if (!ASN1_finish_sequence(&ctx)) return target.fail(ctx, ASN1_F_D2I_X509_ALGOR);
    return target.succeed();
}

int32_t X509_ALGOR_ENCODE_DER(const X509_ALGOR* algor, uint8_t** cursor) {
    if (!algor) return 0;
    DerContent content;
    content.add(ASN1_OBJECT_ENCODE_DER(algor->algorithm, nullptr));
    if (algor->parameter) content.add(ASN1_TYPE_ENCODE_DER(algor->parameter, nullptr));
    // For an 11-byte object and a 2-byte NULL the content is 13 bytes and the result 15, with a
    // two-byte header.
    const int32_t size = x509_constructed(cursor, content);
    if (size < 0 || !cursor) return size;
    ASN1_OBJECT_ENCODE_DER(algor->algorithm, cursor);
    if (algor->parameter) ASN1_TYPE_ENCODE_DER(algor->parameter, cursor);
    return size;
}

// ---------------------------------------------------------------------------------------------
// Validity: SEQUENCE { notBefore Time, notAfter Time }

X509_VAL* X509_VAL_NEW() {
    auto* validity = x509_alloc_zeroed<X509_VAL>(ASN1_F_X509_VAL_NEW);
    if (!validity) return nullptr;
    validity->not_before = ASN1_STRING_type_new(ASN1_TAG_UTCTIME);
    validity->not_after = ASN1_STRING_type_new(ASN1_TAG_UTCTIME);
    // One test covers both allocations. The structure came zeroed, so the release sees either a
    // string or null in each field.
    if (!validity->not_before || !validity->not_after) {
        X509_VAL_RELEASE(validity);
        return nullptr;
    }
    return validity;
}

void X509_VAL_RELEASE(X509_VAL* validity) {
    if (!validity) return;
    ASN1_STRING_release(validity->not_before);
    ASN1_STRING_release(validity->not_after);
    MEM_free(validity);
}

X509_VAL* D2I_X509_VAL(X509_VAL** slot, const uint8_t** cursor, int32_t length) {
    X509DecodeTarget<X509_VAL> target(slot, X509_VAL_NEW, X509_VAL_RELEASE);
    if (!target) return nullptr;
    X509_VAL* validity = target.get();
    ASN1_CTX ctx;
    ASN1_CTX_start(&ctx, cursor, length);
    // The chain stops at the first step that fails, so notAfter is read only once notBefore has
    // been decoded.
    if (!ASN1_begin_sequence(&ctx, &length) || !ASN1_CTX_member(&ctx, &validity->not_before, d2i_ASN1_UTCTIME) ||
        !ASN1_CTX_member(&ctx, &validity->not_after, d2i_ASN1_UTCTIME) || !ASN1_finish_sequence(&ctx))
        return target.fail(ctx, ASN1_F_D2I_X509_VAL);
    return target.succeed();
}

int32_t X509_VAL_ENCODE_DER(const X509_VAL* validity, uint8_t** cursor) {
    if (!validity) return 0;
    DerContent content;
    content.add(ASN1_TIME_ENCODE_DER(validity->not_before, nullptr));
    content.add(ASN1_TIME_ENCODE_DER(validity->not_after, nullptr));
    // Two times of the form YYMMDDHHMMSSZ take 13 + 2 = 15 bytes each, so the content is 30 bytes
    // and the result 32.
    const int32_t size = x509_constructed(cursor, content);
    if (size < 0 || !cursor) return size;
    ASN1_TIME_ENCODE_DER(validity->not_before, cursor);
    ASN1_TIME_ENCODE_DER(validity->not_after, cursor);
    return size;
}

// ---------------------------------------------------------------------------------------------
// Extension: SEQUENCE { OBJECT, critical BOOLEAN DEFAULT FALSE, value OCTET STRING }

X509_EXTENSION* X509_EXTENSION_NEW() {
    auto* extension = x509_alloc_zeroed<X509_EXTENSION>(ASN1_F_X509_EXTENSION_NEW);
    if (!extension) return nullptr;
    extension->object = OBJ_NID2OBJ(OBJ_ID_UNDEF);
    extension->value = ASN1_OCTET_STRING_create();
    if (!extension->value) {
        X509_EXTENSION_RELEASE(extension);
        return nullptr;
    }
    return extension;
}

namespace {

// The hook receives the whole extension and runs only while a decoded value exists. free_decoded
// stays set, but the cleared decoded pointer keeps a second call from running it again.
void drop_decoded_value(X509_EXTENSION* extension) {
    if (extension->free_decoded && extension->decoded) extension->free_decoded(extension);
    extension->method = nullptr;
    extension->decoded = nullptr;
}

}  // namespace

void X509_EXTENSION_RELEASE(X509_EXTENSION* extension) {
    if (!extension) return;
    // Comes first, so that the hook still sees the object and value in place.
    drop_decoded_value(extension);
    ASN1_OBJECT_release(extension->object);
    ASN1_STRING_release(extension->value);
    MEM_free(extension);
}

X509_EXTENSION* D2I_X509_EXTENSION(X509_EXTENSION** slot, const uint8_t** cursor, int32_t length) {
    X509DecodeTarget<X509_EXTENSION> target(slot, X509_EXTENSION_NEW, X509_EXTENSION_RELEASE);
    if (!target) return nullptr;
    X509_EXTENSION* extension = target.get();
    ASN1_CTX ctx;
    ASN1_CTX_start(&ctx, cursor, length);
    if (!ASN1_begin_sequence(&ctx, &length) || !ASN1_CTX_member(&ctx, &extension->object, d2i_ASN1_OBJECT))
        return target.fail(ctx, ASN1_F_D2I_X509_EXTENSION);
    int critical = 0;
    bool explicit_boolean = false;
    // DER leaves out a BOOLEAN that has its default, so the next tag is peeked at within the
    // bounds; without a BOOLEAN, critical stays 0 and the octet string follows directly.
    if (ctx.remaining > 0 && ctx.cursor < ctx.end && *ctx.cursor == ASN1_TAG_BOOLEAN) {
        if (!ASN1_CTX_member(&ctx, &critical, d2i_ASN1_BOOLEAN)) return target.fail(ctx, ASN1_F_D2I_X509_EXTENSION);
        explicit_boolean = true;
    }
    extension->critical = static_cast<int16_t>(critical);
    // Remembers a FALSE that was written out. 01 01 00 gives critical 0 and explicit_false true,
    // so encoding repeats those three bytes; otherwise they would vanish and a signature over the
    // original bytes would no longer match.
    extension->explicit_false = explicit_boolean && critical == 0;
    // The decoded form belongs to the old value, so it has to go before that value is replaced.
    drop_decoded_value(extension);
    if (!ASN1_CTX_member(&ctx, &extension->value, d2i_ASN1_OCTET_STRING) || !ASN1_finish_sequence(&ctx))
        return target.fail(ctx, ASN1_F_D2I_X509_EXTENSION);
    return target.succeed();
}

int32_t X509_EXTENSION_ENCODE_DER(const X509_EXTENSION* extension, uint8_t** cursor) {
    if (!extension) return 0;
    // Decided once for both passes, so the measured and the written bytes agree on whether the
    // BOOLEAN is present.
    const bool with_boolean = extension->critical != 0 || extension->explicit_false;
    const int boolean_value = extension->critical & 0xff;
    DerContent content;
    content.add(ASN1_OBJECT_ENCODE_DER(extension->object, nullptr));
    if (with_boolean) content.add(ASN1_BOOLEAN_ENCODE_DER(boolean_value, nullptr));
    content.add(ASN1_OCTET_STRING_ENCODE_DER(extension->value, nullptr));
    const int32_t size = x509_constructed(cursor, content);
    if (size < 0 || !cursor) return size;
    ASN1_OBJECT_ENCODE_DER(extension->object, cursor);
    if (with_boolean) ASN1_BOOLEAN_ENCODE_DER(boolean_value, cursor);
    ASN1_OCTET_STRING_ENCODE_DER(extension->value, cursor);
    return size;
}
