// The text form of an object: the writer (which measures and writes in the same steps), the framed
// form with its decimal length, and the parser. Every read of the parser goes through a bounded
// reader, so no text, however malformed, is read past its end.
#include <algorithm>
#include <bit>
#include <charconv>
#include <memory>

#include "base/bytes.h"
#include "hostenroll/eod/base64.h"
#include "hostenroll/eod/object_access.h"

using namespace eod;

namespace {

// The marker character of a 16-bit-unit value names the byte order of the host that wrote it.
constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;
constexpr uint8_t kOwnWordsMarker = kLittleEndianHost ? '#' : '!';
constexpr uint8_t kOtherWordsMarker = kLittleEndianHost ? '!' : '#';

// ---- writing -------------------------------------------------------------------------------

// Counts every piece of the text and, when writing, copies it into the buffer as long as it fits.
class TextSink {
public:
    TextSink(uint8_t* out, size_t capacity, bool write)
        : out_(out), capacity_(capacity), write_(write) {}

    size_t length() const { return length_; }
    bool overflowed() const { return overflowed_; }

    void put(const void* bytes, size_t n) {
        if (n == 0) return;
        if (uint8_t* dst = reserve(n)) std::memcpy(dst, bytes, n);
        length_ += n;
    }
    void put(char c) { put(&c, 1); }
    void put(const std::string& s) { put(s.data(), s.size()); }
    void put_base64(const base::SecretBytes& value) {
        const size_t n = base64_encoded_size(value.size());
        if (uint8_t* dst = reserve(n)) {
            base64_encode(value.data(), value.size(), reinterpret_cast<char*>(dst));
        }
        length_ += n;
    }

private:
    // Where n bytes go, or null when measuring or when they do not fit (the writer then fails).
    uint8_t* reserve(size_t n) {
        if (!write_ || overflowed_) return nullptr;
        if (n > capacity_ - length_) {
            overflowed_ = true;
            return nullptr;
        }
        return out_ + length_;
    }

    uint8_t* out_;
    size_t capacity_;
    bool write_;
    size_t length_ = 0;
    bool overflowed_ = false;
};

// A quoted string: the characters up to the zero byte, a backslash before '\' and '"'.
void put_string(TextSink& sink, const base::SecretBytes& value) {
    const uint8_t* v = value.data();
    const size_t end = std::find(v, v + value.size(), 0) - v;
    sink.put('"');
    size_t start = 0;  // first character not yet written
    for (size_t i = 0; i < end; ++i) {
        if (v[i] == '\\' || v[i] == '"') {
            sink.put(v + start, i - start);
            sink.put('\\');
            start = i;
        }
    }
    sink.put(v + start, end - start);
    sink.put('"');
}

void put_value(TextSink& sink, const ExternalObjectField& f) {
    switch (f.field_type) {
        case kEodInteger: {
            int32_t v;
            std::memcpy(&v, f.value.data(), sizeof v);  // integer fields always hold 4 bytes
            char digits[16];
            auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
            sink.put(digits, size_t(end - digits));
            return;
        }
        case kEodString:
            put_string(sink, f.value);
            return;
        case kEodMarker:
            return;
        case kEodString8:
            sink.put('~');
            break;
        case kEodWords:
            sink.put(char(kOwnWordsMarker));
            break;
        default:
            sink.put('|');
            break;
    }
    sink.put_base64(f.value);
}

void write_text(const ExternalObject& object, TextSink& sink) {
    sink.put('(');
    sink.put(object.type_name);
    sink.put(':');
    int64_t open = 0;  // nested objects still open
    for (const auto& f : object.fields) {
        const bool marker = f.field_type == kEodMarker;
        const int64_t d = f.depth;
        // A marker opens a new object at its own depth, so it first closes a sibling of that depth.
        for (; open > (marker ? d - 1 : d); --open) sink.put(')');
        sink.put('(');
        sink.put(f.name);
        sink.put(':');
        put_value(sink, f);
        if (!marker) sink.put(')');
        open = d;
    }
    for (int64_t i = 0; i <= open; ++i) sink.put(')');
}

size_t measure_text(const ExternalObject& object) {
    TextSink sink(nullptr, 0, false);
    write_text(object, sink);
    return sink.length();
}

// ---- parsing -------------------------------------------------------------------------------

bool is_name_char(uint8_t c) { return c > ' ' && c < 0x7f && c != ':'; }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

class TextParser {
public:
    TextParser(const void* text, size_t length) : in_(text, length) {}

    int parse(ExternalObject& object) {
        int32_t ignored;
        read_integer(ignored);  // a framing length in front of the text is passed over
        if (next_is('v')) {
            in_.skip(1);
            int32_t version = 0;
            if (read_integer(version) != IntRead::kOk) return kEodUnexpected;
            if (version != 1) return kEodBadVersion;
        }
        if (!next_is('(')) return kEodUnexpected;
        in_.skip(1);
        skip_spaces();
        if (read_name(object.type_name) != NameRead::kOk) return kEodBadTypeName;

        int32_t level = 0;
        while (level >= 0) {
            skip_spaces();
            uint8_t c;
            if (!in_.read_u8(c)) return kEodTextEnds;
            if (c == ')') {
                --level;
            } else if (c == '(') {
                if (int s = read_field(object, level)) return s;
            } else {
                return kEodUnexpected;
            }
        }
        return kEodOk;  // what follows the object's closing parenthesis is not examined
    }

private:
    enum class IntRead { kOk, kTextEnds, kLoneMinus };
    enum class NameRead { kOk, kTextEnds, kNoColon };

    bool next_is(uint8_t expected) const {
        uint8_t c;
        return in_.peek_u8(c) && c == expected;
    }
    void skip_spaces() {
        while (next_is(' ')) in_.skip(1);
    }

    // An optional minus sign and digits, at most 19 characters; a value beyond 32 bits saturates.
    // No digits at all read as 0. Fails when nothing follows the run.
    IntRead read_integer(int32_t& value) {
        constexpr int64_t kLimit = int64_t(1) << 31;
        bool negative = next_is('-');
        size_t count = negative ? 1 : 0;
        in_.skip(count);
        bool digits = false;
        int64_t magnitude = 0;
        uint8_t c;
        for (; count < 19 && in_.peek_u8(c) && is_digit(c); ++count) {
            magnitude = std::min(magnitude * 10 + (c - '0'), kLimit);
            digits = true;
            in_.skip(1);
        }
        if (in_.empty()) return IntRead::kTextEnds;
        if (negative && !digits) return IntRead::kLoneMinus;
        value = int32_t(negative ? -magnitude : std::min(magnitude, kLimit - 1));
        return IntRead::kOk;
    }

    // Up to kEodMaxName name characters and the colon after them.
    NameRead read_name(std::string& name) {
        uint8_t c;
        while (name.size() < kEodMaxName && in_.peek_u8(c) && is_name_char(c)) {
            name.push_back(char(c));
            in_.skip(1);
        }
        if (!in_.read_u8(c)) return NameRead::kTextEnds;
        return c == ':' ? NameRead::kOk : NameRead::kNoColon;
    }

    // One field, after its opening parenthesis.
    int read_field(ExternalObject& object, int32_t& level) {
        skip_spaces();
        ExternalObjectField f;
        switch (read_name(f.name)) {
            case NameRead::kOk: break;
            case NameRead::kTextEnds: return kEodTextEnds;
            case NameRead::kNoColon: return kEodUnexpected;
        }
        skip_spaces();
        uint8_t c;
        if (!in_.peek_u8(c)) return kEodTextEnds;
        if (c == '(' || c == ')') {
            // A nested object: its fields (or, when it has none, its closing parenthesis) follow
            // and come back through the main loop.
            if (level >= kEodMaxNesting) return kEodUnexpected;
            f.field_type = kEodMarker;
            f.depth = ++level;
            object.fields.push_back(std::move(f));
            return kEodOk;
        }
        int s;
        if (c == '"') {
            s = read_string(f);
        } else if (c == '|' || c == '~' || c == '#' || c == '!') {
            s = read_byte_value(f);
        } else if (c == '-' || is_digit(c)) {
            s = read_integer_value(f);
        } else {
            return kEodUnexpected;
        }
        if (s) return s;
        f.depth = level;
        skip_spaces();
        if (!in_.read_u8(c)) return kEodTextEnds;
        if (c != ')') return kEodUnexpected;
        object.fields.push_back(std::move(f));
        return kEodOk;
    }

    int read_integer_value(ExternalObjectField& f) {
        int32_t v = 0;
        switch (read_integer(v)) {
            case IntRead::kOk: break;
            case IntRead::kTextEnds: return kEodTextEnds;
            case IntRead::kLoneMinus: return kEodBadValue;
        }
        f.field_type = kEodInteger;
        uint8_t bytes[sizeof v];
        std::memcpy(bytes, &v, sizeof v);
        f.value.assign(bytes, bytes + sizeof v);
        return kEodOk;
    }

    // A quoted string; a backslash makes the next character literal. Only bytes 1 to 127 may
    // appear, and the closing quote may not be the last character of the text.
    int read_string(ExternalObjectField& f) {
        in_.skip(1);  // the opening quote
        // First pass: find the closing quote and count the characters, so that the value is
        // allocated once.
        base::ByteReader scan = in_;
        size_t count = 0;
        for (;;) {
            uint8_t c;
            if (!scan.read_u8(c)) return kEodBadValue;
            if (c == '"') break;
            if (c == '\\' && !scan.read_u8(c)) return kEodBadValue;
            if (c == 0 || c >= 0x80) return kEodBadValue;
            ++count;
        }
        if (scan.empty()) return kEodBadValue;
        f.field_type = kEodString;
        f.value.reserve(count + 1);
        for (uint8_t c = 0; in_.offset() + 1 < scan.offset();) {
            in_.read_u8(c);
            if (c == '\\') in_.read_u8(c);
            f.value.push_back(c);
        }
        f.value.push_back(0);
        in_.skip(1);  // the closing quote
        return kEodOk;
    }

    // A marker character and a base64 run, whose length gives the size of the value.
    int read_byte_value(ExternalObjectField& f) {
        uint8_t marker;
        in_.read_u8(marker);
        size_t run = 0;
        for (uint8_t c : in_.rest()) {
            if (c == ')' || c == ' ' || c == '=') break;
            ++run;
        }
        if (run % 4 == 1) return kEodBadValue;  // no base64 text has this length
        const size_t size = run / 4 * 3 + (run % 4 == 0 ? 0 : run % 4 - 1);
        if (size == 0) return kEodBadValue;
        const size_t chars = base64_encoded_size(size);
        if (chars >= in_.remaining()) return kEodTextEnds;  // something must follow the value
        const bool words = marker == '#' || marker == '!';
        if (words && size % 2) return kEodBadValue;

        std::span<const uint8_t> text;
        in_.read_span(chars, text);
        f.value.resize(chars / 4 * 3);
        size_t decoded = 0;
        if (!base64_decode(text.data(), chars, f.value.data(), &decoded) || decoded != size) {
            return kEodBadValue;
        }
        f.value.resize(size);
        if (marker == '~') {
            f.field_type = kEodString8;
            f.value.push_back(0);
        } else if (words) {
            f.field_type = kEodWords;
            if (marker == kOtherWordsMarker) {
                for (size_t i = 0; i < size; i += 2) std::swap(f.value[i], f.value[i + 1]);
            }
        } else {
            f.field_type = kEodBytes;
        }
        return kEodOk;
    }

    base::ByteReader in_;
};

}  // namespace

int EodWriteText(const ExternalObject* object, uint8_t* out, size_t* position, int mode) {
    if (!object) return kEodNoObject;
    if (!position) return kEodNoLengthPlace;
    const bool write = mode == kEodWrite;
    if (write && !out) return kEodNoOutBuffer;
    TextSink sink(out, write ? *position : 0, write);
    write_text(*object, sink);
    *position = sink.length();
    return sink.overflowed() ? kEodBufferTooSmall : kEodOk;
}

namespace {

// The decimal digits of the text's length, and the size of the framed text.
struct Frame {
    char digits[24];
    size_t digit_count;
    size_t text_length;
    size_t size() const { return digit_count + text_length; }
};

Frame frame_of(const ExternalObject& object) {
    Frame f;
    f.text_length = measure_text(object);
    f.digit_count = size_t(std::to_chars(f.digits, f.digits + sizeof f.digits, f.text_length).ptr -
                           f.digits);
    return f;
}

}  // namespace

int EodGetTextLength(const ExternalObject* object, size_t* length) {
    if (!object) return kEodNoObject;
    if (!length) return kEodNoLengthPlace;
    *length = frame_of(*object).size();
    return kEodOk;
}

int EodSerialize(const ExternalObject* object, uint8_t* out, size_t* length) {
    if (!object) return kEodNoObject;
    if (!length) return kEodNoLengthPlace;
    if (!out) return kEodNoOutBuffer;
    const Frame frame = frame_of(*object);
    if (*length < frame.size()) {
        *length = frame.size();
        return kEodBufferTooSmall;
    }
    std::memcpy(out, frame.digits, frame.digit_count);
    TextSink sink(out + frame.digit_count, frame.text_length, true);
    write_text(*object, sink);
    *length = frame.size();
    return kEodOk;
}

int EodParse(ExternalObject** out, const void* text, size_t length) {
    if (!out) return kEodNoOutObject;
    *out = nullptr;
    if (!text || length == 0) return kEodNoText;
    return with_memory_check([&]() -> int {
        auto object = std::make_unique<ExternalObject>();
        if (int s = TextParser(text, length).parse(*object)) return s;
        object->current = object->fields.end();
        *out = object.release();
        return kEodOk;
    });
}
