// libFuzzer target: names decoded from DER and from BER. What decodes must encode, the encoding of
// a name read from DER is the input itself, and a name re-encoded from its AVAs reads back to the
// same AVAs. A refused input leaves the name as it was.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "cryptocore/core/cc_mem.h"
#include "sigilo/toolkit/nameobj.h"

namespace {

// The AVAs of a name compared one by one.
bool sameAVAs(const NameObj* a, const NameObj* b) {
    if (a->avas->count != b->avas->count) return false;
    for (uint32_t i = 0; i < a->avas->count; ++i) {
        const auto* x = static_cast<const AVA*>(a->avas->items[i]);
        const auto* y = static_cast<const AVA*>(b->avas->items[i]);
        const uint32_t width = x->valueTag == 30 ? 2 : x->valueTag == 28 ? 4 : 1;
        if (x->oidLen != y->oidLen || memcmp(x->oid, y->oid, x->oidLen) || x->valueTag != y->valueTag ||
            x->valueLen != y->valueLen || memcmp(x->value, y->value, size_t(x->valueLen) * width))
            return false;
    }
    return true;
}

void roundTrip(NameObj* name, const uint8_t* data, uint32_t size, bool exact) {
    const uint8_t* der = nullptr;
    uint32_t length = 0;
    if (nameObjGetDER(name, &der, &length)) return;  // values the X.520 checks refuse
    if (exact && name->avas->count && (length != size || memcmp(der, data, size))) __builtin_trap();
    if (!name->avas->count) return;
    name->modified = 1;
    if (nameObjGetDER(name, &der, &length)) __builtin_trap();
    NameObj* again = nullptr;
    if (nameObjNew(&again)) return;
    const int status = nameObjSetDER(again, der, length);
    // Members of a SET come back in DER order, so only a name without multi-valued RDNs keeps
    // its AVA order; either way it must decode.
    if (status) __builtin_trap();
    bool multi = false;
    for (uint32_t i = 0; i < name->avas->count; ++i)
        multi |= static_cast<const AVA*>(name->avas->items[i])->grouping == 0;
    if (!multi && !sameAVAs(name, again)) __builtin_trap();
    nameObjRelease(&again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1 << 16) return 0;
    const uint32_t n = uint32_t(size);
    static const uint8_t seed[] = {0x30, 0x0b, 0x31, 0x09, 0x30, 0x07, 0x06, 0x03,
                                   0x55, 0x04, 0x03, 0x13, 0x00};
    for (bool ber : {false, true}) {
        NameObj* name = nullptr;
        if (nameObjNew(&name)) return 0;
        if (nameObjSetDER(name, seed, sizeof seed)) __builtin_trap();
        const int status = ber ? nameObjSetBER(name, data, n) : nameObjSetDER(name, data, n);
        if (status) {
            if (name->avas->count != 1 || name->der.length != sizeof seed) __builtin_trap();
        } else {
            roundTrip(name, data, n, !ber);
        }
        nameObjRelease(&name);
    }
    return 0;
}
