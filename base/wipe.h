// The one way secrets leave memory: explicit_bzero, which the optimiser cannot drop the way it
// drops a memset before free. Containers for secrets wipe on every release and reallocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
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
using SecretString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
using SecretU16String = std::basic_string<char16_t, std::char_traits<char16_t>, WipingAllocator<char16_t>>;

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
