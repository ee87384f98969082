#include <mutex>
#include <unordered_map>

#include "platform/win32/internal.h"

namespace win32::detail {

namespace {

struct HandleTable {
    std::mutex mu;
    std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> objects;
    uintptr_t next = 4;
};

HandleTable& table() {
    static HandleTable* t = new HandleTable;  // never destroyed: handles may be closed at exit
    return *t;
}

}  // namespace

uintptr_t add_handle(std::shared_ptr<HandleObject> obj) {
    HandleTable& t = table();
    std::lock_guard lock(t.mu);
    // Handle numbers stay below 2^30 (far from the predefined registry keys at 0x80000000) and
    // skip numbers still in use after a wrap.
    for (;;) {
        uintptr_t h = t.next;
        t.next = t.next >= (uintptr_t(1) << 30) ? 4 : t.next + 4;
        if (!t.objects.count(h)) {
            t.objects.emplace(h, std::move(obj));
            return h;
        }
    }
}

std::shared_ptr<HandleObject> find_handle(uintptr_t h) {
    HandleTable& t = table();
    std::lock_guard lock(t.mu);
    auto it = t.objects.find(h);
    return it == t.objects.end() ? nullptr : it->second;
}

std::shared_ptr<HandleObject> remove_handle(uintptr_t h) {
    HandleTable& t = table();
    std::shared_ptr<HandleObject> obj;
    {
        std::lock_guard lock(t.mu);
        auto it = t.objects.find(h);
        if (it == t.objects.end()) return nullptr;
        obj = std::move(it->second);
        t.objects.erase(it);
    }
    return obj;  // released outside the lock
}

}  // namespace win32::detail
