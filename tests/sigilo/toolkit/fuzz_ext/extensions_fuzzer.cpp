// libFuzzer target: the extensions object and the value codecs. Every input is loaded as an
// Extensions SEQUENCE into objects of each usage; a load that succeeds must write back exactly
// the element it read (an empty one as 30 00). Every registered value codec decodes the input as an extension value; what
// it writes must decode again and be written the same way; a GeneralName that decodes must do
// the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cryptocore/core/cc_mem.h"
#include "sigilo/toolkit/altname.h"
#include "sigilo/toolkit/extder.h"
#include "sigilo/toolkit/extobj.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void loadAsExtensions(const uint8_t* data, uint32_t size, uint32_t usage) {
    ExtensionsObj* obj = nullptr;
    require(extensionsObjCreate(&obj, usage, nullptr) == 0);
    if (extsSetDER(obj, data, size) == 0) {
        extder::Element outer;
        require(extder::readElement(data, size, outer) == 0);
        const uint8_t* der = nullptr;
        uint32_t length = 0;
        require(extsGetDER(obj, &der, &length) == 0);
        if (outer.length == 0) {  // an empty SEQUENCE in any length form is written as 30 00
            require(length == 2 && der[0] == 0x30 && der[1] == 0);
        } else {
            require(length == outer.total && std::memcmp(der, data, length) == 0);
        }
        uint32_t count = 0, index = 0, found = 0;
        require(extsCount(obj, &count) == 0);
        require(extsFindUnknownCritical(obj, &index, &found) == 0 && found == 0);
    }
    extensionsObjRelease(&obj);
}

std::vector<uint8_t> encode(const ExtValueHandlers* h, ListObj* list, int* status) {
    uint8_t* der = nullptr;
    uint32_t length = 0;
    *status = h->encode(list, &der, &length);
    std::vector<uint8_t> out;
    if (*status == 0) out.assign(der, der + length);
    cc_mem_free(der);
    return out;
}

void decodeAsValue(const ExtValueHandlers* h, const uint8_t* data, uint32_t size) {
    ListObj* list = nullptr;
    require(listObjNew(&list) == 0);
    int status = 0;
    if (h->decode(list, data, size, h) == 0) {
        const std::vector<uint8_t> first = encode(h, list, &status);
        if (status == 0 && !first.empty()) {
            ListObj* again = nullptr;
            require(listObjNew(&again) == 0);
            require(h->decode(again, first.data(), uint32_t(first.size()), h) == 0);
            const std::vector<uint8_t> second = encode(h, again, &status);
            require(status == 0 && second == first);
            listObjRelease(&again);
        }
    }
    listObjRelease(&list);
}

void decodeAsGeneralName(const uint8_t* data, uint32_t size) {
    GeneralNameValue name;
    if (altNameDecode(nullptr, data, size, &name) != 0) return;
    uint8_t* der = nullptr;
    uint32_t length = 0;
    if (altNameEncode(nullptr, &name, &der, &length) != 0) return;
    GeneralNameValue back;
    require(altNameDecode(nullptr, der, length, &back) == 0);
    uint8_t* again = nullptr;
    uint32_t again_length = 0;
    require(altNameEncode(nullptr, &back, &again, &again_length) == 0);
    require(again_length == length && std::memcmp(again, der, length) == 0);
    cc_mem_free(der);
    cc_mem_free(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1 << 16) return 0;
    const auto n = uint32_t(size);
    for (uint32_t usage : {1u, 2u, 4u, 8u, 16u}) loadAsExtensions(data, n, usage);
    uint32_t rows = 0;
    const ExtTypeRecord* registry = extBuiltinRegistry(&rows);
    const ExtValueHandlers* seen[32] = {};
    uint32_t distinct = 0;
    for (uint32_t i = 0; i < rows; ++i) {
        const ExtValueHandlers* h = registry[i].handlers;
        bool repeated = false;
        for (uint32_t j = 0; j < distinct; ++j) repeated = repeated || seen[j] == h;
        if (repeated) continue;
        seen[distinct++] = h;
        decodeAsValue(h, data, n);
    }
    decodeAsGeneralName(data, n);
    return 0;
}
