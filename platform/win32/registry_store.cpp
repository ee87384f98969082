#include "platform/win32/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <span>
#include <unordered_set>
#include <utility>

#include "platform/win32/errors.h"
#include "platform/win32/host_file.h"
#include "platform/win32/machine.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

namespace win32::detail {

// ---- the key tree ---------------------------------------------------------------------------

namespace {

template <class V>
auto find_named(V& items, std::u16string_view name) {
    return std::find_if(items.begin(), items.end(),
                        [&](const auto& item) { return equal_ignore_case(item.name, name); });
}

// Frees the keys below `key` without recursion: the sub-key lists of a list's keys are moved onto a
// work list before the list is freed, so a key is never freed with sub-keys left.
void free_sub_keys(RegKey& key) noexcept {
    if (key.sub_keys.empty()) return;
    std::vector<std::vector<RegKey>> pending;
    pending.push_back(std::move(key.sub_keys));
    key.sub_keys.clear();
    while (!pending.empty()) {
        std::vector<RegKey> list = std::move(pending.back());
        pending.pop_back();
        for (RegKey& sub : list)
            if (!sub.sub_keys.empty()) pending.push_back(std::move(sub.sub_keys));
    }
}

}  // namespace

RegKey& RegKey::operator=(RegKey&& other) noexcept {
    if (this != &other) {
        free_sub_keys(*this);
        name = std::move(other.name);
        values = std::move(other.values);
        sub_keys = std::move(other.sub_keys);
    }
    return *this;
}

RegKey::~RegKey() { free_sub_keys(*this); }

const RegKey* RegKey::find_sub_key(std::u16string_view n) const {
    auto it = std::lower_bound(sub_keys.begin(), sub_keys.end(), n, [](const RegKey& k, auto v) {
        return compare_ignore_case(k.name, v) < 0;
    });
    return it != sub_keys.end() && compare_ignore_case(it->name, n) == 0 ? &*it : nullptr;
}

RegKey* RegKey::find_sub_key(std::u16string_view n) {
    return const_cast<RegKey*>(std::as_const(*this).find_sub_key(n));
}

RegKey& RegKey::add_sub_key(std::u16string_view n, bool& created) {
    auto it = std::lower_bound(sub_keys.begin(), sub_keys.end(), n, [](const RegKey& k, auto v) {
        return compare_ignore_case(k.name, v) < 0;
    });
    created = it == sub_keys.end() || compare_ignore_case(it->name, n) != 0;
    if (created) {
        it = sub_keys.insert(it, RegKey{});
        it->name.assign(n);
    }
    return *it;
}

bool RegKey::remove_sub_key(std::u16string_view n) {
    RegKey* k = find_sub_key(n);
    if (!k) return false;
    sub_keys.erase(sub_keys.begin() + (k - sub_keys.data()));
    return true;
}

const RegValue* RegKey::find_value(std::u16string_view n) const {
    auto it = find_named(values, n);
    return it == values.end() ? nullptr : &*it;
}

RegValue* RegKey::find_value(std::u16string_view n) {
    return const_cast<RegValue*>(std::as_const(*this).find_value(n));
}

void RegKey::set_value(std::u16string_view n, DWORD type, std::vector<uint8_t> data) {
    if (RegValue* v = find_value(n)) {  // a changed value keeps its place and its name's case
        v->type = type;
        v->data = std::move(data);
        return;
    }
    values.push_back(RegValue{std::u16string(n), type, std::move(data)});
}

bool RegKey::remove_value(std::u16string_view n) {
    auto it = find_named(values, n);
    if (it == values.end()) return false;
    values.erase(it);
    return true;
}

const char* hive_root_name(Hive hive) {
    return hive == Hive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

// ---- text form ------------------------------------------------------------------------------

namespace {

const char kHex[] = "0123456789abcdef";

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits at s[pos..pos+4) as one UTF-16 unit.
bool read_unit(std::string_view s, size_t pos, char16_t& unit) {
    if (pos + 4 > s.size()) return false;
    uint32_t v = 0;
    for (size_t k = pos; k < pos + 4; ++k) {
        int d = hex_digit(s[k]);
        if (d < 0) return false;
        v = v << 4 | uint32_t(d);
    }
    unit = char16_t(v);
    return true;
}

// Moves a run of plain text, which must be well-formed UTF-8, to the end of `out`.
bool flush_run(std::string& run, std::u16string& out) {
    if (!is_well_formed_utf8(run)) return false;
    out += to_utf16(run);
    run.clear();
    return true;
}

bool is_pair(std::u16string_view s, size_t i) {
    return s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
           s[i + 1] <= 0xDFFF;
}

// Writes UTF-16 text as UTF-8, with `escape(out, unit)` deciding for each unit that is not part of
// a surrogate pair whether it is written as an escape (returns true) or as text.
template <class Escape>
std::string escaped_utf8(std::u16string_view units, Escape escape) {
    std::string out;
    std::u16string run;
    for (size_t i = 0; i < units.size(); ++i) {
        if (is_pair(units, i)) {
            run += units.substr(i, 2);
            ++i;
            continue;
        }
        std::string esc;
        if (!escape(esc, units[i]) && !(units[i] >= 0xD800 && units[i] <= 0xDFFF)) {
            run += units[i];
            continue;
        }
        out += to_utf8(run);
        run.clear();
        if (esc.empty()) {  // an unpaired surrogate
            esc = "\\u";
            for (int s = 12; s >= 0; s -= 4) esc += kHex[(units[i] >> s) & 15];
        }
        out += esc;
    }
    return out + to_utf8(run);
}

// Key path components: '%', ']' and control characters as %XX, unpaired surrogates as %uXXXX,
// the rest as UTF-8.
std::string escape_key_name(std::u16string_view name) {
    return escaped_utf8(name, [](std::string& esc, char16_t u) {
        if (u == '%' || u == ']' || u == '\\' || u < 0x20 || u == 0x7F) {
            esc = {'%', kHex[u >> 4], kHex[u & 15]};
            return true;
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
            esc = "%u";
            for (int s = 12; s >= 0; s -= 4) esc += kHex[(u >> s) & 15];
            return true;
        }
        return false;
    });
}

bool unescape_key_name(std::string_view text, std::u16string& name) {
    name.clear();
    std::string run;  // plain UTF-8 collected between escapes
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '%') {
            if (static_cast<unsigned char>(c) < 0x20 || c == ']') return false;
            run += c;
            continue;
        }
        if (!flush_run(run, name)) return false;
        if (i + 1 < text.size() && text[i + 1] == 'u') {
            char16_t unit;
            if (!read_unit(text, i + 2, unit)) return false;
            name += unit;
            i += 5;
            continue;
        }
        if (i + 2 >= text.size()) return false;
        int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        name += char16_t(hi << 4 | lo);
        i += 2;
    }
    return flush_run(run, name);
}

std::u16string units_of(const std::vector<uint8_t>& data) {
    std::u16string units(data.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);
    return units;
}

std::vector<uint8_t> bytes_of(std::u16string_view units) {
    std::vector<uint8_t> data(units.size() * 2);
    for (size_t i = 0; i < units.size(); ++i) {
        data[2 * i] = uint8_t(units[i]);
        data[2 * i + 1] = uint8_t(units[i] >> 8);
    }
    return data;
}

const char* string_tag(DWORD type) {
    switch (type) {
        case REG_SZ: return "sz";
        case REG_EXPAND_SZ: return "expand_sz";
        case REG_MULTI_SZ: return "multi_sz";
        default: return nullptr;
    }
}

void format_data(std::string& out, const RegValue& v) {
    const char* tag = string_tag(v.type);
    if (tag && v.data.size() >= 2 && v.data.size() % 2 == 0 && v.data[v.data.size() - 2] == 0 &&
        v.data.back() == 0) {
        std::u16string units = units_of(v.data);
        units.pop_back();
        out += tag;
        out += ':';
        out += quote_text(units);
        return;
    }
    if (v.type == REG_DWORD && v.data.size() == 4) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x",
                      unsigned(v.data[0] | v.data[1] << 8 | v.data[2] << 16 | uint32_t(v.data[3]) << 24));
        out += buf;
        return;
    }
    if (v.type == REG_BINARY) {
        out += "hex:";
    } else {
        char buf[24];
        std::snprintf(buf, sizeof buf, "hex(%x):", unsigned(v.type));
        out += buf;
    }
    for (size_t i = 0; i < v.data.size(); ++i) {
        if (i) out += ',';
        out += kHex[v.data[i] >> 4];
        out += kHex[v.data[i] & 15];
    }
}

// Appends a key's lines: its path in brackets, its values, a blank line. False once the text is
// longer than max_bytes.
bool format_key(std::string& out, std::string_view path, const RegKey& key, size_t max_bytes) {
    out += '[';
    out += path;
    out += "]\n";
    for (const RegValue& v : key.values) {
        if (out.size() > max_bytes) return false;
        out += format_value(v);
        out += '\n';
    }
    out += '\n';
    return out.size() <= max_bytes;
}

bool parse_hex_list(std::string_view s, std::vector<uint8_t>& data) {
    data.clear();
    if (s.empty()) return true;
    size_t i = 0;
    for (;;) {
        if (i + 2 > s.size()) return false;
        int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        data.push_back(uint8_t(hi << 4 | lo));
        i += 2;
        if (i == s.size()) return true;
        if (s[i] != ',') return false;
        ++i;
    }
}

bool parse_data(std::string_view s, DWORD& type, std::vector<uint8_t>& data) {
    size_t colon = s.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view tag = s.substr(0, colon), rest = s.substr(colon + 1);
    for (DWORD t : {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ}) {
        if (tag == string_tag(t)) {
            std::u16string units;
            if (!unquote_text(rest, units)) return false;
            units.push_back(0);
            type = t;
            data = bytes_of(units);
            return true;
        }
    }
    if (tag == "dword") {
        if (rest.size() != 8) return false;
        uint32_t v = 0;
        for (char c : rest) {
            int d = hex_digit(c);
            if (d < 0) return false;
            v = v << 4 | uint32_t(d);
        }
        type = REG_DWORD;
        data = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        return true;
    }
    if (tag == "hex") {
        type = REG_BINARY;
        return parse_hex_list(rest, data);
    }
    if (tag.size() > 5 && tag.substr(0, 4) == "hex(" && tag.back() == ')' && tag.size() <= 14) {
        uint32_t t = 0;
        for (char c : tag.substr(4, tag.size() - 5)) {
            int d = hex_digit(c);
            if (d < 0) return false;
            t = t << 4 | uint32_t(d);
        }
        type = t;
        return parse_hex_list(rest, data);
    }
    return false;
}

// The closing quote of a quoted text that starts at s[0], or npos.
size_t quoted_end(std::string_view s) {
    if (s.empty() || s[0] != '"') return std::string_view::npos;
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '\\') ++i;
        else if (s[i] == '"') return i;
    }
    return std::string_view::npos;
}

}  // namespace

std::string format_value(const RegValue& v) {
    std::string out = v.name.empty() ? "@" : quote_text(v.name);
    out += '=';
    format_data(out, v);
    return out;
}

std::string quote_text(std::u16string_view units) {
    return '"' + escaped_utf8(units, [](std::string& esc, char16_t u) {
        switch (u) {
            case '\\': esc = "\\\\"; return true;
            case '"': esc = "\\\""; return true;
            case '\n': esc = "\\n"; return true;
            case '\r': esc = "\\r"; return true;
            case '\t': esc = "\\t"; return true;
            case 0: esc = "\\0"; return true;
            default: break;
        }
        if (u < 0x20 || u == 0x7F) {
            esc = "\\u00";
            esc += kHex[u >> 4];
            esc += kHex[u & 15];
            return true;
        }
        return false;
    }) + '"';
}

bool unquote_text(std::string_view q, std::u16string& units) {
    units.clear();
    if (q.size() < 2 || q.front() != '"' || q.back() != '"') return false;
    std::string_view s = q.substr(1, q.size() - 2);
    std::string run;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"' || (static_cast<unsigned char>(c) < 0x20)) return false;
        if (c != '\\') {
            run += c;
            continue;
        }
        if (!flush_run(run, units) || ++i >= s.size()) return false;
        switch (s[i]) {
            case '\\': units += u'\\'; break;
            case '"': units += u'"'; break;
            case 'n': units += u'\n'; break;
            case 'r': units += u'\r'; break;
            case 't': units += u'\t'; break;
            case '0': units += u'\0'; break;
            case 'u': {
                char16_t unit;
                if (!read_unit(s, i + 1, unit)) return false;
                units += unit;
                i += 4;
                break;
            }
            default: return false;
        }
    }
    return flush_run(run, units);
}

std::optional<std::string> format_hive(Hive hive, const RegKey& root, size_t max_bytes) {
    std::string out = "; registry hive ";
    out += hive_root_name(hive);
    out += " of the emulated machine, format 1\n\n";
    // The keys in depth-first order, walked with a stack of their own rather than by recursion; the
    // path of the key written last grows and shrinks in place.
    struct Visit {
        const RegKey* key;
        size_t next_sub_key;
        size_t path_length;
    };
    std::string path = hive_root_name(hive);
    if (!format_key(out, path, root, max_bytes)) return std::nullopt;
    std::vector<Visit> stack{{&root, 0, path.size()}};
    while (!stack.empty()) {
        Visit& visit = stack.back();
        if (visit.next_sub_key == visit.key->sub_keys.size()) {
            stack.pop_back();
            continue;
        }
        const RegKey& sub = visit.key->sub_keys[visit.next_sub_key++];
        path.resize(visit.path_length);
        path += '\\';
        path += escape_key_name(sub.name);
        if (!format_key(out, path, sub, max_bytes)) return std::nullopt;
        stack.push_back({&sub, 0, path.size()});
    }
    return out;
}

namespace {

// Hashes a name inside a key (one of its sub-keys or values) without regard to case: a polynomial
// over the prime 2^61 - 1, its units the key's number and the name's upper-case units, evaluated at
// a point drawn at random once per process. Two different names of n units meet with a chance of at
// most (n + 1) / 2^61 whatever they are, so no text can crowd its names into a few buckets.
class NameHash {
public:
    static uint64_t of(uint32_t key, std::u16string_view name) {
        const uint64_t at = point();
        uint64_t h = uint64_t(key) + 1;
        for (const char16_t unit : name) h = add(times(h, at), uint64_t(fold_case(unit)) + 1);
        return h;
    }

private:
    static constexpr uint64_t kPrime = (uint64_t(1) << 61) - 1;
    static uint64_t add(uint64_t a, uint64_t b) {
        const uint64_t sum = a + b;
        return sum >= kPrime ? sum - kPrime : sum;
    }
    static uint64_t times(uint64_t a, uint64_t b) {
        const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
        return add(uint64_t(product & kPrime), uint64_t(product >> 61));
    }
    static uint64_t point() {
        static const uint64_t drawn = [] {
            std::random_device source;
            return ((uint64_t(source()) << 32 | source()) % (kPrime - 2)) + 2;
        }();
        return drawn;
    }
};

// Reads a hive's text. The keys are held in a flat list while the text is read, and every key and
// value named by the text is found through a hash index of the names in each key, so the work grows
// with the text whatever the order of its lines; the tree is put together once at the end.
class HiveParser {
public:
    explicit HiveParser(Hive hive)
        : root_name_(hive_root_name(hive)), keys_(1), parents_(1, kNone),
          key_index_(0, {KeyName{this}}, {KeyName{this}}),
          value_index_(0, {ValueName{this}}, {ValueName{this}}) {}

    // A "[path]" line, without its brackets: the key it names (created when new) becomes the one
    // the value lines below it belong to.
    bool key_line(std::string_view path) {
        if (path.substr(0, root_name_.size()) != root_name_) return false;
        path.remove_prefix(root_name_.size());
        uint32_t key = 0;
        size_t depth = 0;
        std::u16string name;
        while (!path.empty()) {
            if (path[0] != '\\' || ++depth > kMaxKeyDepth) return false;
            path.remove_prefix(1);
            const size_t sep = path.find('\\');
            if (!unescape_key_name(path.substr(0, sep), name) || name.empty()) return false;
            key = sub_key(key, name);
            path = sep == std::string_view::npos ? std::string_view() : path.substr(sep);
        }
        current_ = key;
        return true;
    }

    // A value of the current key (false before the first key line). A value named again keeps its
    // place and the case of its first name, and takes the later type and data.
    bool value(std::u16string name, DWORD type, std::vector<uint8_t> data) {
        if (current_ == kNone) return false;
        std::vector<RegValue>& values = keys_[current_].values;
        const auto found = value_index_.find(Name{current_, name});
        if (found != value_index_.end()) {
            RegValue& value = values[uint32_t(*found)];
            value.type = type;
            value.data = std::move(data);
            return true;
        }
        values.push_back(RegValue{std::move(name), type, std::move(data)});
        value_index_.insert(uint64_t(current_) << 32 | uint32_t(values.size() - 1));
        return true;
    }

    // The tree, each key's sub-keys in the order of their upper-case names. A key is numbered after
    // the key it lies in, so walking the keys from the last numbered back, each key is whole by the
    // time it moves into the key above it.
    RegKey finish() {
        // The indexes are done with: their memory goes before the tree takes its own.
        key_index_ = KeyIndex(0, key_index_.hash_function(), key_index_.key_eq());
        value_index_ = ValueIndex(0, value_index_.hash_function(), value_index_.key_eq());
        std::vector<uint32_t> sub_key_count(keys_.size());
        for (size_t key = 1; key < keys_.size(); ++key) ++sub_key_count[parents_[key]];
        for (size_t key = keys_.size() - 1; key > 0; --key) {
            sort_sub_keys(keys_[key]);
            std::vector<RegKey>& siblings = keys_[parents_[key]].sub_keys;
            if (siblings.empty()) siblings.reserve(sub_key_count[parents_[key]]);
            siblings.push_back(std::move(keys_[key]));
        }
        sort_sub_keys(keys_[0]);
        return std::move(keys_[0]);
    }

private:
    static constexpr uint32_t kNone = UINT32_MAX;

    // A name looked for in a key.
    struct Name {
        uint32_t key;
        std::u16string_view name;
    };

    // The name of an item of the index of sub-keys, which holds key numbers.
    struct KeyName {
        const HiveParser* parser;
        Name operator()(uint32_t key) const { return {parser->parents_[key], parser->keys_[key].name}; }
    };

    // The name of an item of the index of values, which holds a key's number and the value's place.
    struct ValueName {
        const HiveParser* parser;
        Name operator()(uint64_t value) const {
            const uint32_t key = uint32_t(value >> 32);
            return {key, parser->keys_[key].values[uint32_t(value)].name};
        }
    };

    // Hash and equality of an index, by the names of its items or of a name looked for.
    template <class NameOf>
    struct ByName {
        using is_transparent = void;
        NameOf name_of;
        static Name name(const Name& name) { return name; }
        Name name(const auto& item) const { return name_of(item); }
        size_t operator()(const auto& item) const {
            const Name n = name(item);
            return size_t(NameHash::of(n.key, n.name));
        }
        bool operator()(const auto& a, const auto& b) const {
            const Name x = name(a), y = name(b);
            return x.key == y.key && equal_ignore_case(x.name, y.name);
        }
    };

    using KeyIndex = std::unordered_set<uint32_t, ByName<KeyName>, ByName<KeyName>>;
    using ValueIndex = std::unordered_set<uint64_t, ByName<ValueName>, ByName<ValueName>>;

    // Keys named in the order the writer writes them are in order already.
    static void sort_sub_keys(RegKey& key) {
        const auto before = [](const RegKey& a, const RegKey& b) {
            return compare_ignore_case(a.name, b.name) < 0;
        };
        if (!std::is_sorted(key.sub_keys.begin(), key.sub_keys.end(), before))
            std::sort(key.sub_keys.begin(), key.sub_keys.end(), before);
    }

    // The number of the sub-key `name` of `key`, created when new.
    uint32_t sub_key(uint32_t key, std::u16string_view name) {
        const auto found = key_index_.find(Name{key, name});
        if (found != key_index_.end()) return *found;
        const uint32_t number = uint32_t(keys_.size());
        keys_.emplace_back(name);
        parents_.push_back(key);
        key_index_.insert(number);
        return number;
    }

    std::string_view root_name_;
    std::vector<RegKey> keys_;       // [0] the hive's root, then every key in the order first named
    std::vector<uint32_t> parents_;  // the number of the key each lies in
    KeyIndex key_index_;
    ValueIndex value_index_;
    uint32_t current_ = kNone;
};

}  // namespace

bool parse_hive(Hive hive, std::string_view text, RegKey& root) {
    root = RegKey{};
    HiveParser parser(hive);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            if (line.back() != ']' || !parser.key_line(line.substr(1, line.size() - 2))) return false;
            continue;
        }
        std::u16string name;
        std::string_view rest;
        if (line[0] == '@') {
            rest = line.substr(1);
        } else {
            size_t q = quoted_end(line);
            if (q == std::string_view::npos || !unquote_text(line.substr(0, q + 1), name) ||
                name.empty())
                return false;
            rest = line.substr(q + 1);
        }
        if (rest.empty() || rest[0] != '=') return false;
        DWORD type;
        std::vector<uint8_t> data;
        if (!parse_data(rest.substr(1), type, data) ||
            !parser.value(std::move(name), type, std::move(data)))
            return false;
    }
    root = parser.finish();
    return true;
}

// ---- files ----------------------------------------------------------------------------------

namespace {

std::string hive_file(Hive hive, const char* suffix) {
    return agent_root() + "/registry/" + (hive == Hive::LocalMachine ? "HKLM" : "HKCU") + suffix;
}

// The hive last read from each file, kept while the file stays the same version, so that a program
// asking many questions reads and parses its hive once. Every change renames a new file into the
// hive's place, so a change by this process or another is read by the next question.
KeptFile<RegKey> g_kept[2];  // by Hive

// What a hive file that could not be read means: none yet is an empty hive (ERROR_SUCCESS), anything
// else in its way (no right to read, a folder, FIFO, device, link or a file over kMaxHiveBytes)
// ERROR_CANTREAD.
DWORD unread_hive_file(int error_number) {
    return error_number == ENOENT ? ERROR_SUCCESS : ERROR_CANTREAD;
}

// The hive as its file holds it, for a question: the kept tree while the file stays the version it
// was parsed from. An empty hive when it has no file yet, ERROR_CANTREAD when the file cannot be
// read, ERROR_REGISTRY_CORRUPT when its text is damaged.
DWORD load_hive_file(Hive hive, std::shared_ptr<const RegKey>& root) {
    int error_number = 0;
    const DWORD error = g_kept[hive == Hive::LocalMachine ? 0 : 1].get(
        hive_file(hive, ".reg"), kMaxHiveBytes, Links::refuse,
        [hive](std::string_view text, std::shared_ptr<const RegKey>& parsed) -> DWORD {
            auto tree = std::make_shared<RegKey>();
            if (!parse_hive(hive, text, *tree)) return ERROR_REGISTRY_CORRUPT;
            parsed = std::move(tree);
            return ERROR_SUCCESS;
        },
        root, &error_number);
    if (error == ERROR_SUCCESS || error == ERROR_REGISTRY_CORRUPT) return error;
    const DWORD unread = unread_hive_file(error_number);
    if (unread == ERROR_SUCCESS) root = std::make_shared<const RegKey>();
    return unread;
}

// The hive as its file holds it now, for a change: always the file itself, never the kept tree. File
// times cannot show every change (another process's change in the same second, on a file system of
// whole-second times), and a change made to a stale tree would write that change over. The codes of
// load_hive_file.
DWORD read_hive_file(Hive hive, RegKey& root) {
    root = RegKey{};
    std::string text;
    int error_number = 0;
    if (read_host_file(hive_file(hive, ".reg"), kMaxHiveBytes, text, nullptr, &error_number,
                       Links::refuse) != ERROR_SUCCESS)
        return unread_hive_file(error_number);
    return parse_hive(hive, text, root) ? ERROR_SUCCESS : ERROR_REGISTRY_CORRUPT;
}

// Writes the hive through a new file of its own, renamed over the old one.
DWORD store_hive_file(Hive hive, const RegKey& root) {
    // A hive that could not be read back is not written: the change fails and the old hive stays.
    const std::optional<std::string> text = format_hive(hive, root, kMaxHiveBytes);
    if (!text) return ERROR_CANTWRITE;
    const std::span bytes(reinterpret_cast<const uint8_t*>(text->data()), text->size());
    return replace_host_file(hive_file(hive, ".reg"), bytes, 0600) == ERROR_SUCCESS
               ? ERROR_SUCCESS
               : ERROR_CANTWRITE;
}

// The exclusive lock of one hive, held for one change cycle.
class HiveLock {
public:
    explicit HiveLock(Hive hive) {
        fd_ = open(hive_file(hive, ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~HiveLock() {
        if (fd_ >= 0) close(fd_);  // closing releases the lock
    }
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace

DWORD load_hive(Hive hive, std::shared_ptr<const RegKey>& root) {
    if (!ensure_machine()) return ERROR_CANTOPEN;
    return load_hive_file(hive, root);
}

DWORD update_hive(Hive hive, const std::function<DWORD(RegKey& root, bool& changed)>& change) {
    if (!ensure_machine()) return ERROR_CANTOPEN;
    HiveLock lock(hive);
    if (!lock.held()) return ERROR_CANTWRITE;
    RegKey root;
    DWORD rc = read_hive_file(hive, root);
    if (rc != ERROR_SUCCESS) return rc;
    bool changed = false;
    rc = change(root, changed);
    if (rc != ERROR_SUCCESS || !changed) return rc;
    return store_hive_file(hive, root);
}

}  // namespace win32::detail
