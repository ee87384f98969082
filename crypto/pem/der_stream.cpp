// Reading exactly one complete DER (or BER) element from an I/O object, and the certificate readers
// built on it and on the PEM reader.
#include <cstring>

#include "common/bio/bio.h"
#include "common/buffer/buf_mem.h"
#include "crypto/asn1/asn1.h"
#include "crypto/pem/pem.h"
#include "crypto/x509/x509.h"

namespace {

// Finds where a BER element ends by walking its headers while the bytes arrive, then hands the
// collected bytes to a decoder. ASN1_d2i_bio drives the walk: StreamBuffer keeps the input, parsed
// marks how far the walk has come, and nesting counts the open indefinite-length elements. The DER
// certificate reader uses this walk, while the PEM one passes the same decoder to
// PEM_ASN1_READ_BIO.
void stream_error(int reason, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    ERR_add_error(ERR_LIB_ASN1, ASN1_F_ASN1_D2I_BIO, reason, file, line);
}

constexpr int32_t kHeaderLookahead = 8;
constexpr int32_t kChunk = 16 * 1024;
constexpr int kMaxNesting = 32;

// The bytes read so far; grows only by what arrives.
class StreamBuffer {
public:
    StreamBuffer() : buf_(BUF_MEM_new()) {}
    ~StreamBuffer() { BUF_MEM_release(buf_); }
    // Copying is barred because two owners would release the same buffer.
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;

    explicit operator bool() const { return buf_ != nullptr; }
    int32_t size() const { return buf_->length; }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(buf_->data); }

    // Reads up to want more bytes: the count read (0 or less at the end of the input or on an error,
    // -2 when the element would pass the size limit or memory runs out).
    int32_t read_more(BIO* bio, int32_t want) {
        const int32_t have = buf_->length;
        if (want > ASN1_D2I_BIO_MAX - have) want = ASN1_D2I_BIO_MAX - have;
        if (want <= 0) return -2;
        if (BUF_MEM_grow(buf_, have + want) != have + want) return -2;
        const int got = BIO_read(bio, buf_->data + have, want);
        // Counts only what arrived: with 8 bytes held, 100 wanted and 40 read, the length becomes
        // 48; a failed read leaves it at 8.
        buf_->length = have + (got > 0 ? got : 0);
        return got;
    }

private:
    BUF_MEM* buf_;
};

}  // namespace

void* ASN1_d2i_bio(ASN1_NEW_FN, PEM_D2I_FN decoder, BIO* bio, void** slot) {
    ERR_clear_queue();
    StreamBuffer buffer;
    if (!buffer) {
        stream_error(ERR_R_MALLOC_FAILURE);
        return nullptr;
    }
    // An offset, not a pointer, since growing the buffer may move its bytes. For 30 80 02 01 05 00
    // 00 it goes 2, 5, 7 while nesting goes 1, 1, 0, and the decoder gets 7 bytes.
    int32_t parsed = 0;
    int nesting = 0;
    do {
        // Enough bytes for a header.
        while (buffer.size() - parsed < kHeaderLookahead) {
            const int32_t got = buffer.read_more(bio, kHeaderLookahead - (buffer.size() - parsed));
            // At the size limit the bytes already held may still contain a whole header, such as a
            // two-byte end marker, so parsing goes on.
            if (got == -2 && buffer.size() >= ASN1_D2I_BIO_MAX) break;
            if (got == -2) {
                stream_error(ERR_R_MALLOC_FAILURE);
                return nullptr;
            }
            if (got <= 0) break;
        }
        if (buffer.size() == parsed) {
            stream_error(ASN1_R_NOT_ENOUGH_DATA);
            return nullptr;
        }
        const uint8_t* header = buffer.data() + parsed;
        const uint8_t* p = header;
        int32_t length = 0, tag = 0, xclass = 0;
        const int flags = ASN1_get_object(&p, &length, &tag, &xclass, buffer.size() - parsed);
        if (flags & ASN1_HEADER_ERROR) return nullptr;
        parsed += static_cast<int32_t>(p - header);

        if (flags & ASN1_HEADER_INDEFINITE) {
            // Only indefinite lengths count here; a definite element's content is stepped over
            // whole, whatever it contains.
            if (++nesting > kMaxNesting) {
                stream_error(ASN1_R_NESTING_TOO_DEEP);
                return nullptr;
            }
            continue;
        }
        const bool end_of_contents = nesting > 0 && tag == ASN1_TAG_EOC && xclass == ASN1_CLASS_UNIVERSAL &&
                                     !(flags & ASN1_HEADER_CONSTRUCTED) && length == 0;
        if (end_of_contents) {
            --nesting;
            // Jumps to the loop condition, so closing the outermost level ends the walk.
            continue;
        }
        // The content, read as it arrives.
        if (length > ASN1_D2I_BIO_MAX - parsed) {
            stream_error(ASN1_R_TOO_LONG);
            return nullptr;
        }
        while (buffer.size() - parsed < length) {
            // A 40000-byte content with 4 bytes already held is asked for as 16384, 16384 and 7228
            // when the reads come in full.
            const int32_t missing = length - (buffer.size() - parsed);
            const int32_t got = buffer.read_more(bio, missing < kChunk ? missing : kChunk);
            if (got <= 0) {
                stream_error(got == -2 ? ERR_R_MALLOC_FAILURE : ASN1_R_NOT_ENOUGH_DATA);
                return nullptr;
            }
        }
        parsed += length;
    } while (nesting > 0);

    const uint8_t* cursor = buffer.data();
    return decoder(slot, &cursor, parsed);
}

X509* X509_read_der_bio(BIO* bio, X509** slot) {
    auto construct = []() -> void* { return X509_NEW(); };
    return static_cast<X509*>(ASN1_d2i_bio(construct, ASN1_d2i_adapter<X509, D2I_X509>, bio, reinterpret_cast<void**>(slot)));
}

X509* X509_read_pem_bio(BIO* bio, X509** slot, PEM_PASSWORD_CB callback) {
    // Blocks are picked by name here, and the callback serves those whose header says they are
    // encrypted.
    return static_cast<X509*>(PEM_ASN1_READ_BIO(ASN1_d2i_adapter<X509, D2I_X509>, "CERTIFICATE", bio,
                                                reinterpret_cast<void**>(slot), callback));
}
