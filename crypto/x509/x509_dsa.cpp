// DSA keys and parameters in DER:
//   public key  INTEGER y, or SEQUENCE { y, p, q, g }
//   private key SEQUENCE { version, p, q, g, y, x }
//   parameters  SEQUENCE { p, q, g }
#include "base/wipe.h"
#include "common/bn/bn.h"
#include "crypto/pubkey/dsa.h"
#include "crypto/x509/x509_local.h"

namespace {

// The DSA object's leading words: a reserved word, the version and the write-parameters flag (1: the
// public key is written with its parameters).
int32_t& dsa_version(DSA* dsa) { return dsa->words[1]; }
int32_t& dsa_write_parameters(DSA* dsa) { return dsa->words[2]; }

// The DSA object a decoder fills: the caller's, or a new one freed again on failure.
class DsaTarget {
public:
    explicit DsaTarget(DSA** slot) : slot_(slot) {
        if (slot && *slot) {
            dsa_ = *slot;
        } else {
            dsa_ = DSA_new();
            created_ = true;
        }
    }
    ~DsaTarget() {
        if (created_ && dsa_) DSA_free(dsa_);
    }
    DsaTarget(const DsaTarget&) = delete;
    DsaTarget& operator=(const DsaTarget&) = delete;

    DSA* get() const { return dsa_; }
    DSA* succeed() {
        if (slot_) *slot_ = dsa_;
        created_ = false;
        return dsa_;
    }
    DSA* fail(const ASN1_CTX& ctx, int function) {
        x509_asn1_error(function, ctx.error);
        ASN1_add_error_position(ctx.element_start, ctx.cursor - ctx.element_start);
        return nullptr;
    }

private:
    DSA** slot_;
    DSA* dsa_ = nullptr;
    bool created_ = false;
};

// Reads one INTEGER into its own big number (an existing one is reused); a number that cannot be
// made sets "BN lib".
bool integer_member(ASN1_CTX* ctx, BN_NUM** number) {
    ASN1_STRING* integer = nullptr;
    if (!ASN1_CTX_member(ctx, &integer, d2i_ASN1_INTEGER)) return false;
    BN_NUM* made = BN_NUM_from_bytes(integer->data, integer->length, *number);
    const bool negative = integer->type == ASN1_TYPE_NEG_INTEGER;
    // The value may be a private key.
    if (integer->data) base::secure_wipe(integer->data, static_cast<size_t>(integer->length));
    ASN1_STRING_release(integer);
    if (!made) {
        ctx->error = ERR_R_BN_LIB;
        return false;
    }
    made->negative = negative && !BN_NUM_is_zero(made) ? 1 : 0;
    *number = made;
    return true;
}

// The parameters p, q, g in order.
bool parameter_members(ASN1_CTX* ctx, DSA* dsa) {
    return integer_member(ctx, &dsa->p) && integer_member(ctx, &dsa->q) && integer_member(ctx, &dsa->g);
}

}  // namespace

namespace {

// Decodes a SEQUENCE whose members the given function reads into the DSA object.
template <class Members>
DSA* decode_sequence(DSA** slot, const uint8_t** cursor, int32_t length, int function, Members members) {
    DsaTarget target(slot);
    if (!target.get()) return nullptr;
    ASN1_CTX ctx;
    ASN1_CTX_start(&ctx, cursor, length);
    if (!ASN1_begin_sequence(&ctx, &length) || !members(&ctx, target.get()) || !ASN1_finish_sequence(&ctx))
        return target.fail(ctx, function);
    return target.succeed();
}

}  // namespace

DSA* D2I_DSAPUBLICKEY(DSA** slot, const uint8_t** cursor, int32_t length) {
    if (length > 0 && ((*cursor)[0] & ~0x20) == ASN1_TAG_INTEGER) {
        // A bare INTEGER: the public value alone, its parameters come from elsewhere.
        DsaTarget target(slot);
        if (!target.get()) return nullptr;
        ASN1_CTX ctx;
        ASN1_CTX_start(&ctx, cursor, length);
        ctx.remaining = length;
        if (!integer_member(&ctx, &target.get()->pub_key)) return target.fail(ctx, ASN1_F_D2I_DSAPUBLICKEY);
        dsa_write_parameters(target.get()) = 0;
        *cursor = ctx.cursor;
        return target.succeed();
    }
    return decode_sequence(slot, cursor, length, ASN1_F_D2I_DSAPUBLICKEY, [](ASN1_CTX* ctx, DSA* dsa) {
        dsa_write_parameters(dsa) = 1;
        return integer_member(ctx, &dsa->pub_key) && parameter_members(ctx, dsa);
    });
}

DSA* D2I_DSAPRIVATEKEY(DSA** slot, const uint8_t** cursor, int32_t length) {
    return decode_sequence(slot, cursor, length, ASN1_F_D2I_DSAPRIVATEKEY, [](ASN1_CTX* ctx, DSA* dsa) {
        ASN1_STRING* version = nullptr;
        if (!ASN1_CTX_member(ctx, &version, d2i_ASN1_INTEGER)) return false;
        dsa_version(dsa) = version->length > 0 ? version->data[0] : 0;
        ASN1_STRING_release(version);
        return parameter_members(ctx, dsa) && integer_member(ctx, &dsa->pub_key) && integer_member(ctx, &dsa->priv_key);
    });
}

DSA* D2I_DSAPARAMS(DSA** slot, const uint8_t** cursor, int32_t length) {
    return decode_sequence(slot, cursor, length, ASN1_F_D2I_DSAPARAMS, parameter_members);
}

int32_t I2D_DSAPARAMS(const DSA* dsa, uint8_t** cursor) {
    if (!dsa || !dsa->p || !dsa->q || !dsa->g) return -1;
    const BN_NUM* numbers[3] = {dsa->p, dsa->q, dsa->g};
    // Each INTEGER's content takes bits / 8 + 1 octets: the magnitude, with a leading zero octet when
    // its top bit would read as a sign.
    int32_t content_sizes[3];
    int32_t largest = 0;
    DerContent content;
    for (int i = 0; i < 3; ++i) {
        content_sizes[i] = BN_NUM_bit_count(numbers[i]) / 8 + 1;
        if (content_sizes[i] > largest) largest = content_sizes[i];
        content.add(ASN1_header_size(0, content_sizes[i], ASN1_TAG_INTEGER));
    }
    const int32_t size = x509_constructed(nullptr, content);
    if (size < 0 || !cursor) return size;
    auto* scratch = static_cast<uint8_t*>(MEM_alloc(static_cast<size_t>(largest) + 4));
    if (!scratch) {
        x509_asn1_error(ASN1_F_I2D_DSAPARAMS, ERR_R_MALLOC_FAILURE);
        return -1;
    }
    x509_constructed(cursor, content);
    for (int i = 0; i < 3; ++i) {
        scratch[0] = 0;
        const int32_t n = BN_NUM_to_bytes(numbers[i], scratch + 1);
        ASN1_put_header(cursor, 0, content_sizes[i], ASN1_TAG_INTEGER, ASN1_CLASS_UNIVERSAL);
        // n + 1 octets are held (a zero first); the content is their last content_sizes[i].
        const uint8_t* from = scratch + (n + 1 - content_sizes[i]);
        for (int32_t k = 0; k < content_sizes[i]; ++k) (*cursor)[k] = from[k];
        *cursor += content_sizes[i];
    }
    MEM_free(scratch);
    return size;
}
