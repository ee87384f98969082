// Helpers shared by the ASN.1 codecs: error recording and reading one element's header against the
// input that is really there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/err/err.h"
#include "crypto/asn1/asn1.h"

inline void asn1_error(int function, int reason, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    ERR_add_error(ERR_LIB_ASN1, function, reason, file, line);
}

// One element as its header describes it.
struct Asn1Element {
    int header_flags = 0;              // ASN1_HEADER_CONSTRUCTED | ASN1_HEADER_INDEFINITE
    int32_t tag = 0;
    int32_t xclass = 0;
    int32_t length = 0;                // content length (0 for indefinite length)
    const uint8_t* content = nullptr;  // first content octet
    int32_t available = 0;             // bytes of input from the content on

    bool constructed() const { return header_flags & ASN1_HEADER_CONSTRUCTED; }
    bool indefinite() const { return header_flags & ASN1_HEADER_INDEFINITE; }
    int32_t header_size(const uint8_t* start) const { return static_cast<int32_t>(content - start); }
};

// Reads the header at p (max bytes available). A definite length that runs past the input, or a bad
// header, queues "bad object header" under function and gives false.
bool asn1_read_element(const uint8_t* p, int32_t max, Asn1Element& element, int function);

// Reads a primitive element with the given universal tag; anything else queues wrong_tag_reason.
bool asn1_read_primitive(const uint8_t* p, int32_t max, int32_t tag, Asn1Element& element, int function,
                         int wrong_tag_reason);

// The size of the complete element at p, header included; for indefinite length its content is walked
// down to the matching end-of-contents octets, at most kAsn1MaxNesting levels deep. -1 when the element
// does not end within max bytes or nests deeper.
inline constexpr int kAsn1MaxNesting = 32;
int32_t asn1_element_size(const uint8_t* p, int32_t max);

// A buffer of length + 1 bytes holding the bytes and a terminating zero; null when memory runs out.
uint8_t* asn1_copy_terminated(const uint8_t* bytes, int32_t length);

// Stores a freshly made or reused object in the slot and advances the cursor.
template <class T>
T* asn1_succeed(T** slot, T* object, const uint8_t** cursor, const uint8_t* next) {
    if (slot) *slot = object;
    *cursor = next;
    return object;
}

// The string a decoder fills: the one in the caller's slot, or a new one, released again when the
// decode fails.
class Asn1StringTarget {
public:
    bool acquire(ASN1_STRING** slot, int32_t type) {
        if (slot && *slot) {
            string_ = *slot;
            return true;
        }
        string_ = ASN1_STRING_type_new(type);
        created_ = string_ != nullptr;
        return created_;
    }
    ASN1_STRING* get() const { return string_; }
    ASN1_STRING* fail() {
        if (created_) ASN1_STRING_release(string_);
        string_ = nullptr;
        created_ = false;
        return nullptr;
    }

private:
    ASN1_STRING* string_ = nullptr;
    bool created_ = false;
};

// Size of an element whose content size is known, or -1 when it does not fit 31 bits; with a cursor,
// the header is written there.
int32_t asn1_begin_element(uint8_t** cursor, int constructed, int64_t content_length, int32_t tag,
                           int32_t xclass);

// A scratch block from the memory hooks, wiped and freed when it leaves scope.
class Asn1Scratch {
public:
    explicit Asn1Scratch(size_t size);
    ~Asn1Scratch();
    Asn1Scratch(const Asn1Scratch&) = delete;
    Asn1Scratch& operator=(const Asn1Scratch&) = delete;
    uint8_t* data() const { return data_; }
    explicit operator bool() const { return data_ != nullptr || size_ == 0; }

private:
    uint8_t* data_;
    size_t size_;
};
