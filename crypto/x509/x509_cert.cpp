// The certificate and its to-be-signed body:
//   Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signature BIT STRING }
//   TBSCertificate ::= SEQUENCE { [0] EXPLICIT version OPTIONAL, serialNumber, signature, issuer,
//       validity, subject, subjectPublicKeyInfo, [1] IMPLICIT issuerUniqueID OPTIONAL,
//       [2] IMPLICIT subjectUniqueID OPTIONAL, [3] EXPLICIT extensions OPTIONAL }
#include <cstring>

#include "common/os/lock/lock.h"
#include "common/pubkey/info_list.h"
#include "common/stack/ptr_stack.h"
#include "crypto/x509/x509_local.h"

namespace {

// Creates, releases, decodes and encodes a certificate and its signed body. Decoding walks one
// ASN1_CTX through the members in order; optional tagged fields are recognised by peeking at the
// next identifier octet, then read by explicit_member or implicit_bit_string. Encoding goes over
// the same fields twice, first with a null cursor to add up sizes and then to write, so both
// passes must agree on the order and on which optional fields are present. The certificate is
// reference-counted and owns its body, algorithm, signature and buffers.
constexpr uint8_t kVersionTag = 0xA0;     // [0] EXPLICIT
constexpr uint8_t kIssuerUidTag = 0x81;   // [1] IMPLICIT
constexpr uint8_t kSubjectUidTag = 0x82;  // [2] IMPLICIT
constexpr uint8_t kExtensionsTag = 0xA3;  // [3] EXPLICIT
// Marks an element built from parts. The unique identifier checks mask it out, so 0x81 and 0xA1
// both match [1].
constexpr uint8_t kConstructedBit = 0x20;

constexpr ASN1_D2I_FN kExtensionDecoder = ASN1_d2i_adapter<X509_EXTENSION, D2I_X509_EXTENSION>;
constexpr ASN1_I2D_FN kExtensionEncoder = ASN1_i2d_adapter<X509_EXTENSION, X509_EXTENSION_ENCODE_DER>;
constexpr ASN1_FREE_FN kExtensionFree = ASN1_free_adapter<X509_EXTENSION, X509_EXTENSION_RELEASE>;

// The next octet of the sequence, when there is one.
bool next_octet(const ASN1_CTX& ctx, uint8_t& octet) {
    if (ctx.remaining <= 0 || ctx.cursor >= ctx.end) return false;
    octet = *ctx.cursor;
    return true;
}

// Decodes one member wrapped in an EXPLICIT context tag: the wrapper's header is read (a bad header,
// or a length past what is left, sets "bad asn1 object header"), the inner element is decoded, and it
// must fill a definite wrapper exactly or be followed by the end-of-contents octets of an indefinite
// one.
template <class Decode>
bool explicit_member(ASN1_CTX* ctx, Decode decode) {
    // The caller has already matched the tag, so only lengths are checked here. For A0 03 02 01 02
    // the header takes 2 octets, length is 3, the inner INTEGER uses 3 and the cursor moves 5.
    const uint8_t* p = ctx->cursor;
    int32_t length = 0, tag = 0, xclass = 0;
    const int flags = ASN1_get_object(&p, &length, &tag, &xclass, ctx->remaining);
    const int32_t left = ctx->remaining - static_cast<int32_t>(p - ctx->cursor);
    const bool indefinite = flags & ASN1_HEADER_INDEFINITE;
    if ((flags & ASN1_HEADER_ERROR) || (!indefinite && length > left)) {
        ctx->error = ERR_R_BAD_ASN1_OBJECT_HEADER;
        return false;
    }
    // An indefinite wrapper does not state its size, so the inner decoder may see everything left,
    // and the end octets are checked afterwards.
    const int32_t inner_max = indefinite ? left : length;
    const uint8_t* q = p;
    if (!decode(&q, inner_max)) return false;
    const int32_t used = static_cast<int32_t>(q - p);
    if (indefinite) {
        if (left - used < 2 || q[0] != 0 || q[1] != 0) {
            ctx->error = ERR_R_MISSING_ASN1_EOS;
            return false;
        }
        q += 2;
    } else if (used != length) {
        ctx->error = ERR_R_ASN1_LENGTH_MISMATCH;
        return false;
    }
    // The context moves only on success; the distance covers the header, the content and any end
    // octets.
    ctx->remaining -= static_cast<int32_t>(q - ctx->cursor);
    ctx->cursor = q;
    return true;
}

// Decodes an IMPLICIT [n] BIT STRING: the element is read as a BIT STRING from a copy whose identifier
// octet says so, leaving the input as it was.
bool implicit_bit_string(ASN1_CTX* ctx, ASN1_STRING** slot) {
    // Both callers have peeked through next_octet, so at least one octet is left and copy[0]
    // exists. Where the element ends is not known yet, so the whole remainder is copied.
    const int32_t size = ctx->remaining;
    auto* copy = static_cast<uint8_t*>(MEM_alloc(static_cast<size_t>(size)));
    if (!copy) {
        ctx->error = ERR_R_MALLOC_FAILURE;
        return false;
    }
    std::memcpy(copy, ctx->cursor, static_cast<size_t>(size));
    // 0x81 becomes 0x03 and 0xA1 becomes 0x23: class and number change, the form stays.
    copy[0] = static_cast<uint8_t>(ASN1_TAG_BIT_STRING | (copy[0] & kConstructedBit));
    const uint8_t* p = copy;
    const bool ok = d2i_ASN1_BIT_STRING(slot, &p, size) != nullptr;
    if (ok) {
        // The decoder moved through the copy, so the distance it covered is carried over to the
        // real input.
        const int32_t used = static_cast<int32_t>(p - copy);
        ctx->cursor += used;
        ctx->remaining -= used;
    }
    MEM_free(copy);
    return ok;
}

// Encodes a BIT STRING under an IMPLICIT context tag (the constructed bit kept).
int32_t encode_implicit_bit_string(const ASN1_STRING* value, uint8_t** cursor, uint8_t tag) {
    // The start is saved because the encoder moves the cursor past what it writes. Old and new
    // identifier are one octet each, so patching it afterwards changes no length: 03 becomes 81
    // for the issuer.
    uint8_t* start = cursor ? *cursor : nullptr;
    const int32_t size = ASN1_BIT_STRING_ENCODE_DER(value, cursor);
    if (start && size > 0) start[0] = static_cast<uint8_t>(tag | (start[0] & kConstructedBit));
    return size;
}

// The pointer is cleared because the decoder goes on using the body after this call.
void drop_extensions(X509_CINF* body) {
    PTR_STACK_free_all(body->extensions, kExtensionFree);
    body->extensions = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Body

X509_CINF* X509_CINF_NEW() {
    // Only the required members are made here. The version, the unique identifiers and the
    // extensions start out null, which stands for absent.
    auto* body = x509_alloc_zeroed<X509_CINF>(ASN1_F_X509_CINF_NEW);
    if (!body) return nullptr;
    body->serial = ASN1_STRING_type_new(ASN1_TAG_INTEGER);
    body->signature = X509_ALGOR_NEW();
    body->issuer = X509_NAME_NEW();
    body->validity = X509_VAL_NEW();
    body->subject = X509_NAME_NEW();
    body->key = X509_PUBKEY_NEW();
    // One check covers all six allocations, so the release below may meet a body with some members
    // still null.
    if (!body->serial || !body->signature || !body->issuer || !body->validity || !body->subject || !body->key) {
        X509_CINF_RELEASE(body);
        return nullptr;
    }
    return body;
}

void X509_CINF_RELEASE(X509_CINF* body) {
    if (!body) return;
    ASN1_STRING_release(body->version);
    ASN1_STRING_release(body->serial);
    X509_ALGOR_RELEASE(body->signature);
    X509_NAME_RELEASE(body->issuer);
    X509_VAL_RELEASE(body->validity);
    X509_NAME_RELEASE(body->subject);
    X509_PUBKEY_RELEASE(body->key);
    ASN1_STRING_release(body->issuer_uid);
    ASN1_STRING_release(body->subject_uid);
    drop_extensions(body);
    MEM_free(body);
}

X509_CINF* D2I_X509_CINF(X509_CINF** slot, const uint8_t** cursor, int32_t length) {
    X509DecodeTarget<X509_CINF> target(slot, X509_CINF_NEW, X509_CINF_RELEASE);
    if (!target) return nullptr;
    X509_CINF* body = target.get();
    ASN1_CTX ctx;
    ASN1_CTX_start(&ctx, cursor, length);
    auto fail = [&] { return target.fail(ctx, ASN1_F_D2I_X509_CINF); };
    if (!ASN1_begin_sequence(&ctx, &length)) return fail();

    uint8_t octet = 0;
    if (next_octet(ctx, octet) && octet == kVersionTag) {
        auto version = [&](const uint8_t** p, int32_t max) { return d2i_ASN1_INTEGER(&body->version, p, max) != nullptr; };
        if (!explicit_member(&ctx, version)) return fail();
    } else {
        // A reused body may hold the version of an earlier decode, which would otherwise be taken
        // for this certificate's.
        ASN1_STRING_release(body->version);
        body->version = nullptr;
    }
    // The first octet decides which optional fields are looked for below: 0 none, 1 the unique
    // identifiers, 2 and above the extensions as well.
    const int version = body->version && body->version->length > 0 ? body->version->data[0] : 0;

    if (!ASN1_CTX_member(&ctx, &body->serial, d2i_ASN1_INTEGER) ||
        !ASN1_CTX_member(&ctx, &body->signature, D2I_X509_ALGOR) ||
        !ASN1_CTX_member(&ctx, &body->issuer, D2I_X509_NAME) ||
        !ASN1_CTX_member(&ctx, &body->validity, D2I_X509_VAL) ||
        !ASN1_CTX_member(&ctx, &body->subject, D2I_X509_NAME) ||
        !ASN1_CTX_member(&ctx, &body->key, D2I_X509_PUBKEY))
        return fail();

    if (version > 0) {
        ASN1_STRING_release(body->issuer_uid);
        ASN1_STRING_release(body->subject_uid);
        // Both are cleared before either is looked for, so an absent identifier reads as null and
        // a failed decode leaves no freed pointer behind in the body.
        body->issuer_uid = body->subject_uid = nullptr;
        if (next_octet(ctx, octet) && (octet & ~kConstructedBit) == kIssuerUidTag &&
            !implicit_bit_string(&ctx, &body->issuer_uid))
            return fail();
        if (next_octet(ctx, octet) && (octet & ~kConstructedBit) == kSubjectUidTag &&
            !implicit_bit_string(&ctx, &body->subject_uid))
            return fail();
    }
    if (version > 1) {
        // Dropped whether or not new ones follow, so a reused body does not keep the former
        // certificate's extensions.
        drop_extensions(body);
        if (next_octet(ctx, octet) && octet == kExtensionsTag) {
            auto extensions = [&](const uint8_t** p, int32_t max) {
                return d2i_ASN1_SET(&body->extensions, p, max, kExtensionDecoder, kExtensionFree, ASN1_TAG_SEQUENCE,
                                    ASN1_CLASS_UNIVERSAL) != nullptr;
            };
            if (!explicit_member(&ctx, extensions)) return fail();
        }
    }
    if (!ASN1_finish_sequence(&ctx)) return fail();
    return target.succeed();
}

// Returns the size with the header included, a negative value on failure, or 0 for a null body. A
// null cursor only measures; otherwise the octets are written and the cursor ends up past them.
int32_t X509_CINF_ENCODE_DER(const X509_CINF* body, uint8_t** cursor) {
    if (!body) return 0;
    // An empty list is left out like a missing one, so no empty [3] wrapper is written.
    const bool with_extensions = body->extensions && PTR_STACK_count(body->extensions) > 0;
    // Inner sizes are needed first, because a wrapper's header states the length of its content:
    // the INTEGER 02 01 02 takes 3 octets, and wrapped as A0 03 02 01 02 it adds 5 to the body.
    DerContent version;
    if (body->version) version.add(ASN1_INTEGER_ENCODE_DER(body->version, nullptr));
    DerContent extensions;
    if (with_extensions)
        extensions.add(ASN1_SET_ENCODE_DER(body->extensions, nullptr, kExtensionEncoder, ASN1_TAG_SEQUENCE,
                                           ASN1_CLASS_UNIVERSAL));

    DerContent content;
    if (body->version) content.add(x509_constructed(nullptr, version, 0, ASN1_CLASS_CONTEXT));
    content.add(ASN1_INTEGER_ENCODE_DER(body->serial, nullptr));
    content.add(X509_ALGOR_ENCODE_DER(body->signature, nullptr));
    content.add(X509_NAME_ENCODE_DER(body->issuer, nullptr));
    content.add(X509_VAL_ENCODE_DER(body->validity, nullptr));
    content.add(X509_NAME_ENCODE_DER(body->subject, nullptr));
    content.add(X509_PUBKEY_ENCODE_DER(body->key, nullptr));
    if (body->issuer_uid) content.add(encode_implicit_bit_string(body->issuer_uid, nullptr, kIssuerUidTag));
    if (body->subject_uid) content.add(encode_implicit_bit_string(body->subject_uid, nullptr, kSubjectUidTag));
    if (with_extensions) content.add(x509_constructed(nullptr, extensions, 3, ASN1_CLASS_CONTEXT));

    const int32_t size = x509_constructed(cursor, content);
    // A negative size stops here, before any member is written.
    if (size < 0 || !cursor) return size;
    // The writes must mirror the additions above. A member written but not counted would make the
    // header's length wrong and overrun a buffer sized by the measuring pass.
    if (body->version) {
        x509_constructed(cursor, version, 0, ASN1_CLASS_CONTEXT);
        ASN1_INTEGER_ENCODE_DER(body->version, cursor);
    }
    ASN1_INTEGER_ENCODE_DER(body->serial, cursor);
    X509_ALGOR_ENCODE_DER(body->signature, cursor);
    X509_NAME_ENCODE_DER(body->issuer, cursor);
    X509_VAL_ENCODE_DER(body->validity, cursor);
    X509_NAME_ENCODE_DER(body->subject, cursor);
    X509_PUBKEY_ENCODE_DER(body->key, cursor);
    if (body->issuer_uid) encode_implicit_bit_string(body->issuer_uid, cursor, kIssuerUidTag);
    if (body->subject_uid) encode_implicit_bit_string(body->subject_uid, cursor, kSubjectUidTag);
    if (with_extensions) {
        x509_constructed(cursor, extensions, 3, ASN1_CLASS_CONTEXT);
        ASN1_SET_ENCODE_DER(body->extensions, cursor, kExtensionEncoder, ASN1_TAG_SEQUENCE, ASN1_CLASS_UNIVERSAL);
    }
    return size;
}

// ---------------------------------------------------------------------------------------------
// Certificate

X509* X509_NEW() {
    auto* x = static_cast<X509*>(MEM_alloc(sizeof(X509)));
    if (!x) {
        x509_asn1_error(ASN1_F_X509_NEW, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    *x = X509{};
    // Set before the members are made, so that the release on failure brings the count to 0 and
    // frees the half-built certificate.
    x->references = 1;
    x->body = X509_CINF_NEW();
    x->sig_alg = X509_ALGOR_NEW();
    x->signature = ASN1_STRING_type_new(ASN1_TAG_BIT_STRING);
    x->extra = INFO_LIST_new();
    if (!x->body || !x->sig_alg || !x->signature || !x->extra) {
        X509_RELEASE(x);
        return nullptr;
    }
    return x;
}

// Returns the number of references left; the members are freed only when it reaches 0. The method
// data pointer is not freed here.
int X509_RELEASE(X509* x) {
    if (!x) return 0;
    const int remaining = LOCK_add(&x->references, -1, LOCK_X509);
    if (remaining != 0) return remaining;
    X509_CINF_RELEASE(x->body);
    X509_ALGOR_RELEASE(x->sig_alg);
    ASN1_STRING_release(x->signature);
    INFO_LIST_free(x->extra);
    MEM_free(x->subject_text);
    MEM_free(x->kept_bytes);
    MEM_free(x);
    return 0;
}

int X509_reference_inc(X509* x) { return x ? LOCK_add(&x->references, 1, LOCK_X509) : 0; }

// The same pointer is handed to the issuer and subject names, so it has to stay valid as long as
// any of the three may use it.
void X509_set_meth_data(X509* x, void* data) {
    if (!x) return;
    x->meth_data = data;
    if (x->body) {
        if (x->body->issuer) x->body->issuer->meth_data = data;
        if (x->body->subject) x->body->subject->meth_data = data;
    }
}

void* X509_get_meth_data(const X509* x) { return x ? x->meth_data : nullptr; }

X509* D2I_X509(X509** slot, const uint8_t** cursor, int32_t length) {
    X509DecodeTarget<X509> target(slot, X509_NEW, [](X509* x) { X509_RELEASE(x); });
    if (!target) return nullptr;
    X509* x = target.get();
    ASN1_CTX ctx;
    ASN1_CTX_start(&ctx, cursor, length);
    if (!ASN1_begin_sequence(&ctx, &length) || !ASN1_CTX_member(&ctx, &x->body, D2I_X509_CINF) ||
        !ASN1_CTX_member(&ctx, &x->sig_alg, D2I_X509_ALGOR) ||
        !ASN1_CTX_member(&ctx, &x->signature, d2i_ASN1_BIT_STRING))
        return target.fail(ctx, ASN1_F_D2I_X509);
    MEM_free(x->subject_text);
    // Follows the subject just decoded. The certificate owns this text, and X509_RELEASE frees it.
    x->subject_text = X509_NAME_oneline(x->body->subject, nullptr, 0);
    // A decoded certificate is written from its fields, never from bytes kept from before.
    MEM_free(x->kept_bytes);
    // Cleared ahead of the finish check below: X509_RELEASE frees this pointer too, so a stale
    // value would be freed twice.
    x->kept_bytes = nullptr;
    x->kept_length = 0;
    if (!ASN1_finish_sequence(&ctx)) return target.fail(ctx, ASN1_F_D2I_X509);
    return target.succeed();
}

int32_t X509_ENCODE_DER(const X509* x, uint8_t** cursor) {
    if (!x) return 0;
    // Kept bytes go out unchanged in place of an encoding of the fields, so changing a field does
    // not show in the output while kept_length is above 0.
    if (x->kept_length > 0) {
        if (cursor) {
            std::memcpy(*cursor, x->kept_bytes, static_cast<size_t>(x->kept_length));
            *cursor += x->kept_length;
        }
        return x->kept_length;
    }
    DerContent content;
    content.add(X509_CINF_ENCODE_DER(x->body, nullptr));
    content.add(X509_ALGOR_ENCODE_DER(x->sig_alg, nullptr));
    content.add(ASN1_BIT_STRING_ENCODE_DER(x->signature, nullptr));
    const int32_t size = x509_constructed(cursor, content);
    if (size < 0 || !cursor) return size;
    X509_CINF_ENCODE_DER(x->body, cursor);
    X509_ALGOR_ENCODE_DER(x->sig_alg, cursor);
    ASN1_BIT_STRING_ENCODE_DER(x->signature, cursor);
    return size;
}
