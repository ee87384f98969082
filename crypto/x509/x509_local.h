// Helpers shared by the certificate codecs and the store: error reporting, the object a decoder fills,
// and the sizes and headers of constructed elements. Private to crypto/x509.
#pragma once

#include <cstdint>

#include "common/err/err.h"
#include "common/mem/mem.h"
#include "crypto/asn1/asn1.h"
#include "crypto/x509/x509.h"

inline void x509_error(int function, int reason, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    ERR_add_error(ERR_LIB_X509, function, reason, file, line);
}

inline void x509_asn1_error(int function, int reason, const char* file = __builtin_FILE(),
                            int line = __builtin_LINE()) {
    ERR_add_error(ERR_LIB_ASN1, function, reason, file, line);
}

// A zeroed record from the memory hooks, or null with "Malloc failure" under the constructor's code.
template <class T>
T* x509_alloc_zeroed(int function) {
    auto* record = static_cast<T*>(MEM_alloc(sizeof(T)));
    if (!record) {
        x509_asn1_error(function, ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    *record = T{};
    return record;
}

// The object a structure decoder fills: the one in the caller's slot, or a new one that is released
// again when the decode fails.
template <class T>
class X509DecodeTarget {
public:
    X509DecodeTarget(T** slot, T* (*construct)(), void (*release)(T*)) : slot_(slot), release_(release) {
        if (slot && *slot) {
            object_ = *slot;
        } else {
            object_ = construct();
            created_ = true;
        }
    }
    X509DecodeTarget(const X509DecodeTarget&) = delete;
    X509DecodeTarget& operator=(const X509DecodeTarget&) = delete;

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // Reports the context's error under the decoder's function, with the position text, and releases
    // what the decoder made.
    T* fail(const ASN1_CTX& ctx, int function) {
        x509_asn1_error(function, ctx.error);
        ASN1_add_error_position(ctx.element_start, ctx.cursor - ctx.element_start);
        if (created_) release_(object_);
        object_ = nullptr;
        return nullptr;
    }
    T* succeed() {
        if (slot_) *slot_ = object_;
        return object_;
    }

private:
    T** slot_;
    void (*release_)(T*);
    T* object_ = nullptr;
    bool created_ = false;
};

// Sums the sizes of an element's members; one size of -1 makes the whole -1.
class DerContent {
public:
    void add(int32_t size) {
        if (size < 0) bad_ = true;
        else total_ += size;
    }
    int64_t total() const { return total_; }
    bool bad() const { return bad_; }

private:
    int64_t total_ = 0;
    bool bad_ = false;
};

// The size of a constructed element holding content, or -1 when it would not fit 31 bits; with a
// cursor, its header is written there.
int32_t x509_constructed(uint8_t** cursor, const DerContent& content, int32_t tag = ASN1_TAG_SEQUENCE,
                         int32_t xclass = ASN1_CLASS_UNIVERSAL);

// The complete DER of an object in a new block from the memory hooks; null when the encoder fails or
// memory runs out. *length receives the size.
uint8_t* x509_encode_to_block(ASN1_I2D_FN encoder, const void* object, int32_t* length);

// Generic forms of the part codecs, for SET OF, ASN1_dup and digests.
inline constexpr ASN1_I2D_FN kX509Encoder = ASN1_i2d_adapter<X509, X509_ENCODE_DER>;
inline constexpr ASN1_D2I_FN kX509Decoder = ASN1_d2i_adapter<X509, D2I_X509>;
inline constexpr ASN1_I2D_FN kX509BodyEncoder = ASN1_i2d_adapter<X509_CINF, X509_CINF_ENCODE_DER>;
inline constexpr ASN1_I2D_FN kX509NameEncoder = ASN1_i2d_adapter<X509_NAME, X509_NAME_ENCODE_DER>;
inline constexpr ASN1_D2I_FN kX509NameDecoder = ASN1_d2i_adapter<X509_NAME, D2I_X509_NAME>;
