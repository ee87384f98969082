// The window-class library's string class: CStringA holds bytes (the "ANSI" text of this platform,
// UTF-8), CStringW UTF-16 code units, and CString is CStringA, as in an ANSI program. Values are
// copied on assignment; the text is always zero-terminated, so a CString converts to a C string.
// Upper/lower case and the comparisons without regard to case fold ASCII letters only.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/win32/types.h"

// Wraps one std::basic_string and gives it the library's int lengths and positions. Null C strings
// are read as empty text, positions for searching, slicing and inserting are clamped to 0..length,
// and a search without a match turns npos into -1. GetAt and SetAt are not clamped. Editing calls
// change the object in place, while Left, Right, Mid and Tokenize build new strings. Writing
// through GetBuffer has to be followed by ReleaseBuffer, which sets the length again.
template <class C>
class CStringT {
public:
    using XCHAR = C;
    using PCXSTR = const C*;
    using string_type = std::basic_string<C>;
    using view_type = std::basic_string_view<C>;

    CStringT() = default;
    // Null is replaced by an empty string here because the standard constructor needs a real
    // pointer.
    CStringT(const C* s) : s_(s ? s : string_type()) {}
    // Copies exactly `length` units, embedded zeros included, so `s` must have that many to read.
    // A length of zero or less gives empty text.
    CStringT(const C* s, int length) : s_(s && length > 0 ? string_type(s, size_t(length)) : string_type()) {}
    CStringT(C ch, int repeat = 1) : s_(repeat > 0 ? size_t(repeat) : 0, ch) {}
    CStringT(view_type v) : s_(v) {}
    CStringT(const string_type& s) : s_(s) {}
    CStringT(string_type&& s) : s_(std::move(s)) {}

    int GetLength() const { return int(s_.size()); }
    bool IsEmpty() const { return s_.empty(); }
    void Empty() { s_.clear(); }
    // A negative index becomes a huge size_t, so at() throws std::out_of_range for it as well as
    // for an index equal to the length.
    C GetAt(int i) const { return s_.at(size_t(i)); }
    void SetAt(int i, C ch) { s_.at(size_t(i)) = ch; }
    C operator[](int i) const { return GetAt(i); }
    const C* GetString() const { return s_.c_str(); }
    // The pointer leads into this object's own storage and lasts only until the text is changed or
    // destroyed.
    operator const C*() const { return s_.c_str(); }
    // Our own: the text as a standard string.
    const string_type& str() const { return s_; }
    view_type view() const { return s_; }

    // The new text is built as a temporary before s_ is replaced, so `s` may point into this same
    // string.
    CStringT& operator=(const C* s) { s_ = s ? s : string_type(); return *this; }
    CStringT& operator=(C ch) { s_.assign(1, ch); return *this; }
    CStringT& operator+=(const CStringT& s) { s_ += s.s_; return *this; }
    CStringT& operator+=(const C* s) { if (s) s_ += s; return *this; }
    CStringT& operator+=(C ch) { s_ += ch; return *this; }
    friend CStringT operator+(const CStringT& a, const CStringT& b) { return CStringT(a.s_ + b.s_); }
    friend CStringT operator+(const CStringT& a, const C* b) { CStringT r(a); r += b; return r; }
    friend CStringT operator+(const C* a, const CStringT& b) { CStringT r(a); r += b; return r; }
    friend CStringT operator+(const CStringT& a, C b) { CStringT r(a); r += b; return r; }
    friend CStringT operator+(C a, const CStringT& b) { CStringT r(a); r += b; return r; }

    friend bool operator==(const CStringT& a, const CStringT& b) { return a.s_ == b.s_; }
    // Null equals an empty string.
    friend bool operator==(const CStringT& a, const C* b) { return a.s_ == view_of(b); }
    friend bool operator==(const C* a, const CStringT& b) { return b == a; }
    friend bool operator!=(const CStringT& a, const CStringT& b) { return !(a == b); }
    friend bool operator!=(const CStringT& a, const C* b) { return !(a == b); }
    friend bool operator!=(const C* a, const CStringT& b) { return !(b == a); }
    // Orders by code unit, with case. The string map sorts and finds its keys by this, so it must
    // stay consistent with exact equality.
    friend bool operator<(const CStringT& a, const CStringT& b) { return a.s_ < b.s_; }

    // <0, 0 or >0 as the text sorts before, with or after `s`.
    int Compare(const C* s) const { return sign(view_type(s_).compare(view_of(s))); }
    // Both sides are folded to lower case, which also decides the order against punctuation: "Z"
    // sorts after "_" here but before it in Compare.
    int CompareNoCase(const C* s) const {
        view_type a(s_), b = view_of(s);
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            C x = fold(a[i]), y = fold(b[i]);
            if (x != y) return x < y ? -1 : 1;
        }
        // One text is a prefix of the other, so the shorter sorts first: "ab" against "ABC" gives
        // -1.
        return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
    }

    // Index of the first match at or after `start`, or -1.
    int Find(C ch, int start = 0) const { return index(s_.find(ch, clamp(start))); }
    // An empty or null `sub` matches at the clamped start: in a text of 3 characters, a start of
    // 99 returns 3.
    int Find(const C* sub, int start = 0) const { return index(s_.find(view_of(sub), clamp(start))); }
    int ReverseFind(C ch) const { return index(s_.rfind(ch)); }
    int FindOneOf(const C* set) const { return index(s_.find_first_of(view_of(set))); }

    CStringT Left(int count) const { return CStringT(s_.substr(0, clamp(count))); }
    CStringT Right(int count) const {
        size_t n = clamp(count);
        // The clamp keeps the subtraction from going below zero. For "abcde", Right(2) starts at 3
        // and gives "de"; Right(9) starts at 0 and gives it all.
        return CStringT(s_.substr(s_.size() - n));
    }
    CStringT Mid(int first) const { return CStringT(s_.substr(clamp(first))); }
    CStringT Mid(int first, int count) const {
        size_t f = clamp(first);
        // substr cuts the count to what is left, so Mid(3, 10) of "abcde" is "de".
        return CStringT(s_.substr(f, count > 0 ? size_t(count) : 0));
    }

    // Replaces every occurrence; returns how many were replaced.
    int Replace(const C* old_text, const C* new_text) {
        view_type from = view_of(old_text), to = view_of(new_text);
        // An empty pattern would match at every position and the loop would never end.
        if (from.empty()) return 0;
        int n = 0;
        // The search resumes behind the inserted text, so a replacement is not itself replaced:
        // "a" to "aa" turns "aba" into "aabaa" and returns 2. The views are read while s_ changes,
        // so neither argument may point into this string.
        for (size_t at = s_.find(from); at != string_type::npos; at = s_.find(from, at + to.size())) {
            s_.replace(at, from.size(), to);
            ++n;
        }
        return n;
    }
    int Replace(C old_ch, C new_ch) {
        int n = 0;
        for (C& c : s_)
            if (c == old_ch) c = new_ch, ++n;
        return n;
    }
    int Insert(int index, const C* s) {
        // A negative index inserts at the front, one past the end appends.
        s_.insert(clamp(index), view_of(s));
        return GetLength();
    }
    int Delete(int index, int count = 1) {
        // erase cuts the count to what is left: Delete(3, 10) on "abcde" leaves "abc". An index
        // outside the text changes nothing.
        if (count > 0 && size_t(index) < s_.size() && index >= 0) s_.erase(size_t(index), size_t(count));
        return GetLength();
    }

    CStringT& MakeUpper() {
        // Bytes outside a-z stay as they are, which keeps multi-byte UTF-8 characters whole.
        for (C& c : s_)
            if (c >= 'a' && c <= 'z') c = C(c - 'a' + 'A');
        return *this;
    }
    CStringT& MakeLower() {
        for (C& c : s_)
            if (c >= 'A' && c <= 'Z') c = C(c - 'A' + 'a');
        return *this;
    }
    CStringT& TrimLeft() {
        size_t i = 0;
        while (i < s_.size() && is_space(s_[i])) ++i;
        s_.erase(0, i);
        return *this;
    }
    CStringT& TrimRight() {
        while (!s_.empty() && is_space(s_.back())) s_.pop_back();
        return *this;
    }
    // The right end goes first, so the erase at the front has fewer characters to move.
    CStringT& Trim() { return TrimRight().TrimLeft(); }

    // The next token after `start` that is delimited by any of `delimiters`; `start` moves past it
    // and becomes -1 (with an empty result) when no token is left.
    CStringT Tokenize(const C* delimiters, int& start) const {
        view_type delims = view_of(delimiters);
        // Also ends the walk after the last token, whose `start` was left beyond the end.
        if (start < 0 || size_t(start) >= s_.size()) {
            start = -1;
            return CStringT();
        }
        // Runs of delimiters are skipped, so empty fields are never returned. "a,,b" with ","
        // gives "a" (start 2), "b" (start 5), then -1.
        size_t from = s_.find_first_not_of(delims, size_t(start));
        if (from == string_type::npos) {
            start = -1;
            return CStringT();
        }
        size_t to = s_.find_first_of(delims, from);
        if (to == string_type::npos) to = s_.size();
        start = int(to + 1);
        return CStringT(s_.substr(from, to - from));
    }

    // Room for at least `min_length` characters; ReleaseBuffer ends the text at its first zero
    // (or at `new_length`).
    C* GetBuffer(int min_length = 0) {
        // Only grows the text, filling the new room with zeros; ReleaseBuffer finds the end by
        // them if the caller writes no terminator.
        if (min_length > 0 && size_t(min_length) > s_.size()) s_.resize(size_t(min_length));
        return s_.data();
    }
    void ReleaseBuffer(int new_length = -1) {
        if (new_length < 0) {
            size_t n = 0;
            while (n < s_.size() && s_[n]) ++n;
            s_.resize(n);
        } else if (size_t(new_length) <= s_.size()) {
            // A `new_length` beyond the current size is ignored.
            s_.resize(size_t(new_length));
        }
    }

    // printf-style formatting (byte strings only).
    __attribute__((format(printf, 2, 3))) void Format(const char* format, ...)
        requires std::is_same_v<C, char>
    {
        va_list args;
        va_start(args, format);
        FormatV(format, args);
        va_end(args);
    }
    // The first vsnprintf only measures and uses up `args`, so the second, which writes, needs the
    // copy. The result is built apart from s_, so an argument may be this string's own text.
    void FormatV(const char* format, va_list args)
        requires std::is_same_v<C, char>
    {
        va_list again;
        va_copy(again, args);
        int n = std::vsnprintf(nullptr, 0, format, args);
        if (n < 0) {
            va_end(again);
            // A formatting error leaves the text empty, not as it was.
            s_.clear();
            return;
        }
        string_type out(size_t(n) + 1, '\0');
        std::vsnprintf(out.data(), out.size(), format, again);
        va_end(again);
        out.resize(size_t(n));
        s_ = std::move(out);
    }

private:
    static view_type view_of(const C* s) { return s ? view_type(s) : view_type(); }
    static C fold(C c) { return c >= 'A' && c <= 'Z' ? C(c - 'A' + 'a') : c; }
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
    static bool is_space(C c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    static int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }
    static int index(size_t at) { return at == string_type::npos ? -1 : int(at); }
    // Zero and below are handled before the cast, which would turn a negative into a huge value.
    size_t clamp(int i) const { return i <= 0 ? 0 : std::min(size_t(i), s_.size()); }

    string_type s_;
};

using CStringA = CStringT<char>;
using CStringW = CStringT<char16_t>;
using CString = CStringA;
