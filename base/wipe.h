// The one way secrets leave memory: explicit_bzero, which the optimiser cannot drop the way it
// drops a memset before free. Containers for secrets wipe on every release and reallocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace base {

void secure_wipe(void* p, size_t n) noexcept;

template <class C>
void secure_wipe(std::basic_string<C>& s) noexcept {
    secure_wipe(s.data(), s.capacity() * sizeof(C));  // includes bytes past size() left by shrinking
    s.clear();
}
template <class T, class A>
void secure_wipe(std::vector<T, A>& v) noexcept {
    secure_wipe(v.data(), v.capacity() * sizeof(T));
    v.clear();
}

// Compares two byte ranges in time that depends only on n.
bool ct_equal(const void* a, const void* b, size_t n) noexcept;

// An allocator whose blocks are wiped before they go back to the heap, so a vector or string of
// secrets leaves no copy behind when it grows, shrinks or dies.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, size_t n) noexcept {
        secure_wipe(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

using SecretBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

// A string for secrets. A plain string keeps short contents inside the object itself, where the
// allocator never sees them, and leaves a stale copy there when it grows onto the heap. This one
// takes heap storage from the start, so every byte it ever holds lives in blocks that the wiping
// allocator clears; it wipes its contents again when it dies. (It has no shrink_to_fit: that could
// move the contents back into the object.)
template <class C>
class BasicSecretString : public std::basic_string<C, std::char_traits<C>, WipingAllocator<C>> {
    using Base = std::basic_string<C, std::char_traits<C>, WipingAllocator<C>>;
    static constexpr size_t kHeapStart = 64 / sizeof(C);  // beyond any in-object capacity

public:
    BasicSecretString() { Base::reserve(kHeapStart); }
    BasicSecretString(const C* text) : BasicSecretString() { Base::append(text); }
    BasicSecretString(const C* text, size_t n) : BasicSecretString() { Base::append(text, n); }
    BasicSecretString(std::basic_string_view<C> text) : BasicSecretString() { Base::append(text); }
    BasicSecretString(const BasicSecretString& other) : BasicSecretString() { Base::append(other); }
    BasicSecretString(BasicSecretString&& other) noexcept : BasicSecretString() { Base::swap(other); }
    BasicSecretString& operator=(const BasicSecretString& other) {
        if (this != &other) Base::assign(other);
        return *this;
    }
    BasicSecretString& operator=(BasicSecretString&& other) noexcept {
        Base::swap(other);
        other.wipe();
        return *this;
    }
    BasicSecretString& operator=(std::basic_string_view<C> text) {
        Base::assign(text);
        return *this;
    }
    ~BasicSecretString() { wipe(); }

    // Clears the contents and every byte of the storage, keeping the storage.
    void wipe() noexcept {
        secure_wipe(Base::data(), Base::capacity() * sizeof(C));
        Base::clear();
    }
    void shrink_to_fit() = delete;
};

using SecretString = BasicSecretString<char>;
using SecretU16String = BasicSecretString<char16_t>;

// Wipes an object or array in place when it leaves scope (key schedules and stack buffers).
template <class T>
class WipeOnExit {
public:
    explicit WipeOnExit(T& obj) noexcept : obj_(obj) {}
    ~WipeOnExit() { secure_wipe(&obj_, sizeof(T)); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
private:
    T& obj_;
};

}  // namespace base
