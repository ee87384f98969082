// The SSLv2 record layer: records with 2- and 3-byte headers read from the read I/O object into the
// read buffer, decrypted and MAC-checked, and application data cut into records, padded, MACed,
// encrypted and written (keeping a partly written record for the retry).
#include <algorithm>
#include <cstring>

#include "base/wipe.h"
#include "common/bio/bio.h"
#include "common/evp/evp.h"
#include "common/mem/mem.h"
#include "common/sio/sio.h"
#include "ssl/s2_state.h"
#include "ssl/ssl_err.h"

namespace {

// Kept in ssl->rstate between calls: when the body read stops short, the next call skips header
// parsing and goes on with the rlength, three_byte_header and escape already stored in s2.
constexpr int kReadBody = 0xF1;  // record read state: header read, body next
// Size of the stack buffer for the computed MAC; read_internal refuses a larger mac_size before
// SSL2_MAC writes there.
constexpr int kMaxMacSize = 64;

// A connection that has not started counts too, so the first read or write on it starts the
// handshake.
bool in_init(const SSL* ssl) { return (ssl->state & SSL_ST_INIT) != 0 || (ssl->state & SSL_ST_BEFORE) != 0; }

// Runs the handshake first when the connection is in one and not already inside it; 1 to go on.
int run_pending_handshake(SSL* ssl, int function) {
    // Handshake code itself reads through SSL2_READ; without the in_handshake test such a call
    // would start the handshake again from inside.
    if (!in_init(ssl) || ssl->in_handshake) return 1;
    if (!ssl->handshake_func) {
        SSL_error(function, SSL_R_SSL_MODE_NOT_SET);
        return -1;
    }
    const int result = ssl->handshake_func(ssl);
    if (result < 0) return result;
    if (result == 0) {
        SSL_error(function, SSL_R_SSL_HANDSHAKE_FAILURE);
        return -1;
    }
    return 1;
}

// Makes n more bytes available at the packet: without extend the packet starts at the first unread
// byte, with extend the bytes are added behind it. n, or the I/O object's result (<= 0).
int read_n(SSL* ssl, int n, int max, bool extend) {
    SSL2_CONN_STATE* s2 = ssl->s2;
    if (!extend) {
        // With nothing buffered the offset can go back to the front, which leaves the whole buffer
        // for the next packet and saves a move below.
        if (s2->rbuf_left == 0) s2->rbuf_offset = 0;
        ssl->packet = s2->rbuf + s2->rbuf_offset;
        ssl->packet_length = 0;
    }
    // Served from the buffer without any I/O. When extending, this relies on rbuf_offset pointing
    // right behind the packet.
    if (s2->rbuf_left >= n) {
        ssl->packet_length += uint32_t(n);
        s2->rbuf_left -= n;
        s2->rbuf_offset += n;
        return n;
    }
    // Move the packet (when extending) and the buffered bytes to the front of the buffer.
    const int held = int(ssl->packet_length);
    // Packet and new bytes must fit together, so a caller that extends for a long body has to
    // enlarge the buffer first, as read_internal does.
    if (held + n > s2->rbuf_size) {
        SSL_error(SSL_F_SSL2_READ_N, SSL2_R_BAD_LENGTH);
        return -1;
    }
    // The buffered bytes lie directly behind the packet, so one move carries both; the ranges may
    // overlap, hence memmove.
    if (ssl->packet != s2->rbuf) std::memmove(s2->rbuf, ssl->packet, size_t(held + s2->rbuf_left));
    ssl->packet = s2->rbuf;
    int have = s2->rbuf_left;
    // From here the count lives in have. Each early return in the loop stores it back, so bytes
    // received before a failed read are found again by the retry.
    s2->rbuf_left = 0;
    s2->rbuf_offset = held;
    // Without read_ahead no byte beyond this request is taken out of the I/O object.
    if (!ssl->read_ahead) max = n;
    max = std::min(max, s2->rbuf_size - held);
    while (have < n) {
        SIO_set_last_error(0);
        if (!ssl->rbio) {
            s2->rbuf_left = have;
            SSL_error(SSL_F_SSL2_READ_N, SSL2_R_READ_BIO_NOT_SET);
            return -1;
        }
        ssl->rwstate = SSL_READING;
        // The larger of max and n is requested, less what is already there: n = 11 with have = 5
        // and no read-ahead asks for 6. The size check above guarantees room for n behind held.
        const int got = BIO_read(ssl->rbio, s2->rbuf + held + have, std::max(max, n) - have);
        if (got <= 0) {
            // packet_length is left as it was and rwstate stays SSL_READING, so the same request
            // can be repeated once more input arrives.
            s2->rbuf_left = have;
            return got;
        }
        have += got;
    }
    ssl->packet_length += uint32_t(n);
    // Surplus bytes stay for the next call: held = 0, n = 2 and have = 20 give offset 2 and 18
    // bytes left.
    s2->rbuf_offset = held + n;
    s2->rbuf_left = have - n;
    ssl->rwstate = SSL_NOTHING;
    return n;
}

// Hands out up to length bytes of the current record; peek leaves them in place.
int deliver(SSL* ssl, uint8_t* out, int length, bool peek) {
    SSL2_CONN_STATE* s2 = ssl->s2;
    const int n = std::min(length, s2->ract_data_length);
    std::memcpy(out, s2->ract_data, size_t(n));
    if (!peek) {
        s2->ract_data += n;
        s2->ract_data_length -= n;
        if (s2->ract_data_length == 0) ssl->rstate = SSL_ST_READ_HEADER;
    }
    return n;
}

// Works on one record at a time: leftover data is handed out first, otherwise a header is read and
// parsed, the body completed, the record checked, and its data delivered. A call never joins data
// of two records, so it may return less than length.
int read_internal(SSL* ssl, void* buffer, int length, bool peek) {
    if ((!ssl->s2 || !ssl->s2->rbuf) && !SSL2_SETUP_BUFFERS(ssl)) return -1;
    const int go = run_pending_handshake(ssl, SSL_F_SSL2_READ);
    if (go <= 0) return go;
    SSL2_CONN_STATE* s2 = ssl->s2;
    SIO_set_last_error(0);
    ssl->rwstate = SSL_NOTHING;
    // Tested after the handshake, so even a read of zero bytes drives a pending handshake forward.
    if (length <= 0) return length;
    auto* out = static_cast<uint8_t*>(buffer);
    // Undelivered data points into the read buffer; reading another record before it is drained
    // would overwrite or move it.
    if (s2->ract_data_length != 0) return deliver(ssl, out, length, peek);

    if (ssl->rstate == SSL_ST_READ_HEADER) {
        if (ssl->first_packet) {
            // The message type sits behind the 2-byte header, so more than the header is needed
            // before the first record can be judged. first_packet is cleared only after the bytes
            // are there, so an interrupted read repeats this branch.
            const int got = read_n(ssl, SSL2_FIRST_PACKET_LOOKAHEAD, SSL2_MAX_RECORD_LENGTH_2_BYTE_HEADER + 2, false);
            if (got <= 0) return got;
            ssl->first_packet = 0;
            const uint8_t* p = ssl->packet;
            if (!(p[0] & 0x80) || (p[2] != SSL2_MT_CLIENT_HELLO && p[2] != SSL2_MT_SERVER_HELLO)) {
                SSL_error(SSL_F_SSL2_READ, SSL2_R_NON_SSLV2_INITIAL_PACKET);
                return -1;
            }
        } else {
            const int got = read_n(ssl, 2, SSL2_MAX_RECORD_LENGTH_2_BYTE_HEADER + 2, false);
            if (got <= 0) return got;
        }
        const uint8_t* p = ssl->packet;
        s2->escape = 0;
        // The top bit selects the header form. 80 2E is a 2-byte header with length 46; 41 08 is a
        // 3-byte header with escape set and length 0x108 = 264. The third byte, the padding count,
        // has not necessarily been read yet.
        if (p[0] & 0x80) {
            s2->three_byte_header = 0;
            s2->rlength = (p[0] & 0x7f) << 8 | p[1];
        } else {
            s2->three_byte_header = 1;
            s2->rlength = (p[0] & 0x3f) << 8 | p[1];
            s2->escape = (p[0] & 0x40) ? 1 : 0;
        }
        ssl->rstate = kReadBody;
    }
    if (ssl->rstate != kReadBody) {
        SSL_error(SSL_F_SSL2_READ, SSL2_R_BAD_STATE);
        return -1;
    }

    // rlength leaves out the header but counts MAC, data and padding, so total is the record's
    // full size on the wire.
    const int header = 2 + s2->three_byte_header;
    const int total = header + s2->rlength;
    if (int(ssl->packet_length) > total) {
        // The look-ahead of the first record took bytes of the next one: give them back.
        const int extra = int(ssl->packet_length) - total;
        s2->rbuf_offset -= extra;
        s2->rbuf_left += extra;
        ssl->packet_length = uint32_t(total);
    }
    if (total > int(ssl->packet_length)) {
        // Enlarging the buffer moves the packet; pointers into it are therefore taken from
        // ssl->packet again after the body is read.
        if (total > s2->rbuf_size && !SSL2_ALLOC_READ_BUF(ssl, total)) return -1;
        const int more = total - int(ssl->packet_length);
        const int got = read_n(ssl, more, more, true);
        if (got <= 0) return got;
    }
    // The whole record is now out of the input, so the next read starts at a header whether or not
    // this one passes the checks below.
    ssl->rstate = SSL_ST_READ_HEADER;
    uint8_t* p = ssl->packet;
    s2->padding = s2->three_byte_header ? p[2] : 0;
    s2->mac_data = p + header;

    // Before encryption starts a record carries no MAC, and its whole body is data.
    if (s2->clear_text) {
        s2->ract_data = p + header;
        s2->ract_data_length = s2->rlength;
    } else {
        const int mac_size = ssl->read_state.mac_size;
        uint8_t mac[kMaxMacSize];
        base::WipeOnExit wipe_mac(mac);
        // Body layout is MAC, data, padding; the data starts right behind the MAC.
        s2->ract_data = s2->mac_data + mac_size;
        // A body shorter than the MAC, not a whole number of blocks, with more padding than data,
        // or with a wrong MAC: all fail alike.
        bool ok = mac_size > 0 && mac_size <= kMaxMacSize && s2->rlength >= mac_size &&
                  s2->padding <= s2->rlength - mac_size;
        // The length checks come first and short-circuit, so a body with bad lengths is neither
        // decrypted nor hashed.
        ok = ok && SSL2_ENC(ssl, 0);
        if (ok) {
            SSL2_MAC(ssl, mac, 0);
            ok = base::ct_equal(mac, s2->mac_data, size_t(mac_size));
        }
        if (!ok) {
            // A non-zero length here would make the next call deliver the rejected bytes as
            // leftover data.
            s2->ract_data_length = 0;
            SSL_error(SSL_F_SSL2_READ, SSL2_R_BAD_MAC_DECODE);
            return -1;
        }
        // For example, rlength 40 with a 16-byte MAC and 3 bytes of padding leaves 21 bytes of
        // data.
        s2->ract_data_length = s2->rlength - mac_size - s2->padding;
    }
    // Clear records count as well, because the SSLv2 sequence number runs from the first record of
    // the connection. An empty record also uses up a number, so this precedes the return for no
    // data.
    s2->read_sequence++;
    if (s2->ract_data_length == 0) return 0;
    if (!in_init(ssl)) {
        void* argument = nullptr;
        if (SSL_WRITE_PROGRESS_CB cb = SSL_EFFECTIVE_WRITE_PROGRESS_CALLBACK(ssl, &argument)) cb(ssl, 4, argument);
    }
    return deliver(ssl, out, length, peek);
}

// Pushes the record in the write buffer out; the pending result once all of it is written.
int write_pending(SSL* ssl, const uint8_t* buffer, int length) {
    SSL2_CONN_STATE* s2 = ssl->s2;
    // The pending record was built from the earlier call's data, so the retry must pass the same
    // pointer and at least as many bytes.
    if (s2->wpend_tot > length || s2->wpend_buf != buffer) {
        SSL_error(SSL_F_SSL2_WRITE_PENDING, SSL2_R_BAD_WRITE_RETRY);
        return -1;
    }
    for (;;) {
        SIO_set_last_error(0);
        if (!ssl->wbio) {
            SSL_error(SSL_F_SSL2_WRITE_PENDING, SSL2_R_WRITE_BIO_NOT_SET);
            return -1;
        }
        ssl->rwstate = SSL_WRITING;
        const int written = BIO_write(ssl->wbio, s2->write_ptr + s2->wpend_off, s2->wpend_len);
        // Reports the data bytes of the record, not the wire bytes, which also include header, MAC
        // and padding.
        if (written == s2->wpend_len) {
            s2->wpend_len = 0;
            ssl->rwstate = SSL_NOTHING;
            return s2->wpend_ret;
        }
        // wpend_len stays non-zero, which sends the next write_record call back here instead of
        // building a new record.
        if (written <= 0) return written;
        // Of a 100-byte record with 60 bytes accepted, offset 60 and length 40 remain for the next
        // round.
        s2->wpend_off += written;
        s2->wpend_len -= written;
    }
}

// Builds one record from the front of the data and writes it; the data bytes it carries, or <= 0.
int write_record(SSL* ssl, const uint8_t* buffer, int length) {
    SSL2_CONN_STATE* s2 = ssl->s2;
    // The unsent record still occupies wbuf and has used its sequence number, so it must go out
    // before another is built.
    if (s2->wpend_len != 0) return write_pending(ssl, buffer, length);

    int mac_size = 0;
    int padding = 0;
    int body = 0;
    if (s2->clear_text) {
        length = std::min(length, s2->wbuf_size - 2);
        s2->three_byte_header = 0;
        body = length;
    } else {
        mac_size = ssl->write_state.mac_size;
        const int block = std::max(1, EVP_CIPHER_CTX_block_len(ssl->write_state.cipher));
        // From here j counts MAC plus data, the part that padding must bring to whole blocks.
        int j = length + mac_size;
        if (!s2->escape && (j > SSL2_MAX_RECORD_LENGTH_3_BYTE_HEADER || j > s2->wbuf_size - 3)) {
            // Too long for a 3-byte header: a 2-byte header, cut to whole blocks, no padding.
            j = std::min(j, std::min(s2->wbuf_size - 2, SSL2_MAX_RECORD_LENGTH_2_BYTE_HEADER));
            // With 8-byte blocks and a 16-byte MAC, j = 100 becomes 96, so 80 data bytes go into
            // this record and the rest is left to the caller's next round.
            j -= j % block;
            length = j - mac_size;
            s2->three_byte_header = 0;
        } else if (block == 1 && !s2->escape) {
            s2->three_byte_header = 0;
        } else {
            // j = 21 with 8-byte blocks needs 3 bytes of padding; j = 24 needs none and can use
            // the shorter header.
            padding = (block - j % block) % block;
            // The 3-byte header holds 14 bits of length: cut the record so that it fits.
            int limit = std::min(SSL2_MAX_RECORD_LENGTH_3_BYTE_HEADER, s2->wbuf_size - 3);
            // Rounding the limit down to whole blocks means a record cut to it needs no padding.
            limit -= limit % block;
            if (j + padding > limit) {
                j = limit;
                length = j - mac_size;
                padding = 0;
            }
            s2->three_byte_header = (s2->escape || padding) ? 1 : 0;
        }
        body = j + padding;
    }
    // The header size is settled before anything is copied, so MAC and data go straight to their
    // final place and are encrypted there.
    const int header = 2 + s2->three_byte_header;
    s2->write_ptr = s2->wbuf;
    s2->mac_data = s2->wbuf + header;
    s2->wact_data = s2->mac_data + mac_size;
    s2->pad_data = s2->wact_data + length;
    s2->wlength = length;
    // Includes the padding, which the SSLv2 MAC covers, while wlength holds the data alone.
    s2->wact_data_length = length + padding;
    s2->padding = padding;
    std::memcpy(s2->wact_data, buffer, size_t(length));
    std::memset(s2->pad_data, 0, size_t(padding));
    if (!s2->clear_text) {
        // The MAC is taken over plaintext and then encrypted with the data, so the two calls
        // cannot be swapped.
        SSL2_MAC(ssl, s2->mac_data, 1);
        if (!SSL2_ENC(ssl, 1)) {
            // The buffer holds plaintext at this point. No wpend field has been set, so nothing of
            // this record is sent.
            base::secure_wipe(s2->wbuf, size_t(s2->wbuf_size));
            SSL_error(SSL_F_SSL2_WRITE, SSL2_R_BAD_LENGTH);
            return -1;
        }
    }
    uint8_t* h = s2->write_ptr;
    // body = 24 with 3 bytes of padding gives 00 18 03; without padding, body = 300 gives 81 2C.
    if (s2->three_byte_header) {
        h[0] = uint8_t((body >> 8) & 0x3f);
        if (s2->escape) h[0] |= 0x40;
        h[1] = uint8_t(body);
        h[2] = uint8_t(padding);
    } else {
        h[0] = uint8_t(0x80 | (body >> 8));
        h[1] = uint8_t(body);
    }
    // Counted once when the record is built; retries through write_pending send the same bytes
    // under the same number.
    s2->write_sequence++;
    s2->wpend_tot = length;
    s2->wpend_buf = buffer;
    s2->wpend_ret = length;
    s2->wpend_off = 0;
    s2->wpend_len = header + body;
    return write_pending(ssl, buffer, length);
}

}  // namespace

int SSL2_READ(SSL* ssl, void* buffer, int length) { return read_internal(ssl, buffer, length, false); }

// Still reads and decrypts a record if none is waiting; the data then stays in place for the
// following read.
int SSL2_PEEK(SSL* ssl, void* buffer, int length) { return read_internal(ssl, buffer, length, true); }

// Sends the data record by record and returns a positive count only when all of it is out. After a
// result <= 0 the caller repeats the call with the same buffer and length, and wnum tells how far
// the earlier call came.
int SSL2_WRITE(SSL* ssl, const void* buffer, int length) {
    if ((!ssl->s2 || !ssl->s2->wbuf) && !SSL2_SETUP_BUFFERS(ssl)) return -1;
    const int go = run_pending_handshake(ssl, SSL_F_SSL2_WRITE);
    if (go <= 0) return go;
    // An earlier protocol error still has to reach the peer; application data waits until it is
    // sent.
    if (ssl->error) {
        SSL2_WRITE_ERROR(ssl);
        if (ssl->error) return -1;
    }
    SIO_set_last_error(0);
    ssl->rwstate = SSL_NOTHING;
    if (length <= 0) return length;
    SSL2_CONN_STATE* s2 = ssl->s2;
    const auto* data = static_cast<const uint8_t*>(buffer);
    int total = s2->wnum;
    // Cleared now and set again below if this call is interrupted too.
    s2->wnum = 0;
    if (total > length) total = 0;  // a different call than the one that was interrupted
    for (;;) {
        const int written = write_record(ssl, data + total, length - total);
        if (!in_init(ssl)) {
            void* argument = nullptr;
            if (SSL_WRITE_PROGRESS_CB cb = SSL_EFFECTIVE_WRITE_PROGRESS_CALLBACK(ssl, &argument)) cb(ssl, 8, argument);
        }
        if (written <= 0) {
            // If 16000 of 40000 bytes are out and the next record blocks, wnum is 16000; the retry
            // then passes data + 16000, the pointer write_pending expects.
            s2->wnum = total;
            return written;
        }
        total += written;
        if (total >= length) return total;
    }
}

// Only grows the buffer; on failure the old one stays in use. ract_data is not adjusted, so no
// undelivered data may be outstanding; read_internal calls this only when ract_data_length is
// zero.
int SSL2_ALLOC_READ_BUF(SSL* ssl, int size) {
    SSL2_CONN_STATE* s2 = ssl->s2;
    if (size <= s2->rbuf_size && s2->rbuf) return 1;
    auto* grown = static_cast<uint8_t*>(MEM_alloc(size_t(size)));
    if (!grown) {
        SSL_error(SSL_F_SSL2_ALLOC_READ_BUF, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    std::memset(grown, 0, size_t(size));
    if (s2->rbuf) {
        // Keep the packet and the bytes buffered behind it, at the same offsets.
        const bool packet_inside = ssl->packet >= s2->rbuf && ssl->packet <= s2->rbuf + s2->rbuf_size;
        const size_t packet_offset = packet_inside ? size_t(ssl->packet - s2->rbuf) : 0;
        std::memcpy(grown, s2->rbuf, size_t(s2->rbuf_size));
        // The old buffer may hold decrypted data, so its full size is cleared on release.
        MEM_free_clean(s2->rbuf, size_t(s2->rbuf_size));
        ssl->packet = grown + packet_offset;
        if (!packet_inside) ssl->packet_length = 0;
    } else {
        ssl->packet = grown;
    }
    s2->rbuf = grown;
    s2->rbuf_size = size;
    return 1;
}

// Can be called repeatedly: only what is still absent is created, and existing buffers keep their
// contents.
int SSL2_SETUP_BUFFERS(SSL* ssl) {
    if (!ssl->s2 && !SSL2_CREATE_STATE(ssl)) {
        SSL_error(SSL_F_SSL2_SETUP_BUFFERS, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    SSL2_CONN_STATE* s2 = ssl->s2;
    if (!s2->rbuf) {
        int size = ssl->read_buffer_len;
        if (size <= 0) size = SSL2_MAX_BUFFER_LENGTH;
        // The first read asks for the whole look-ahead at once, and read_n fails if the buffer
        // cannot hold it.
        size = std::max(size, SSL2_FIRST_PACKET_LOOKAHEAD);
        if (!SSL2_ALLOC_READ_BUF(ssl, size)) return 0;
    }
    if (!s2->wbuf) {
        // The corrected size is stored in ssl as well. Unlike the read buffer, this one never
        // grows here; write_record cuts records to fit it.
        if (ssl->write_buffer_len <= 0 || ssl->write_buffer_len > SSL2_MAX_BUFFER_LENGTH)
            ssl->write_buffer_len = SSL2_MAX_BUFFER_LENGTH;
        const int size = std::max(ssl->write_buffer_len, SSL_MIN_BUFFER_LEN);
        s2->wbuf = static_cast<uint8_t*>(MEM_alloc(size_t(size)));
        if (!s2->wbuf) {
            SSL_error(SSL_F_SSL2_SETUP_BUFFERS, ERR_R_MALLOC_FAILURE);
            return 0;
        }
        std::memset(s2->wbuf, 0, size_t(size));
        s2->wbuf_size = size;
    }
    if (!ssl->packet) ssl->packet = s2->rbuf;
    return 1;
}

// Hands back bytes already taken from the input so that they are parsed as the start of a record.
// They replace whatever was buffered; a length beyond the buffer is refused with 0. The bytes may
// lie inside rbuf itself, hence memmove.
int SSL2_PUT_BACK_BYTES(SSL* ssl, const uint8_t* bytes, int length) {
    SSL2_CONN_STATE* s2 = ssl->s2;
    if (!s2 || !s2->rbuf || length < 0 || length > s2->rbuf_size) return 0;
    std::memmove(s2->rbuf, bytes, size_t(length));
    s2->rbuf_offset = 0;
    s2->rbuf_left = length;
    ssl->packet = s2->rbuf;
    ssl->packet_length = 0;
    ssl->rstate = SSL_ST_READ_HEADER;
    return 1;
}
