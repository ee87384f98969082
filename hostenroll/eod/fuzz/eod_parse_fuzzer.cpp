// Feeds arbitrary bytes to the text-form parser. Whatever parses must write back into a framed
// text that parses again into the same fields (8-bit strings gain the zero byte their text form ends with), and
// every nested object must come out of its parent.
#include <cstdlib>
#include <vector>

#include "hostenroll/eod/external_object.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool same_fields(const ExternalObject& a, const ExternalObject& b) {
    if (a.type_name != b.type_name || a.fields.size() != b.fields.size()) return false;
    for (auto x = a.fields.begin(), y = b.fields.begin(); x != a.fields.end(); ++x, ++y) {
        if (x->name != y->name || x->depth != y->depth || x->field_type != y->field_type) {
            return false;
        }
        auto expected = x->value;
        if (x->field_type == kEodString8) expected.push_back(0);
        if (expected != y->value) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ExternalObject* object = nullptr;
    if (EodParse(&object, data, size) != kEodOk) {
        check(object == nullptr);
        return 0;
    }
    size_t length = 0;
    check(EodGetTextLength(object, &length) == kEodOk);
    std::vector<uint8_t> framed(length);
    check(EodSerialize(object, framed.data(), &length) == kEodOk && length == framed.size());

    ExternalObject* again = nullptr;
    check(EodParse(&again, framed.data(), framed.size()) == kEodOk);
    check(same_fields(*object, *again));

    // Look-up by name finds the first field of a name, and an empty name means the current field:
    // every marker reachable that way must give up its nested object.
    for (auto it = object->fields.begin(); it != object->fields.end(); ++it) {
        if (it->field_type != kEodMarker || it->name.empty()) continue;
        auto first = object->fields.begin();
        while (first->name != it->name) ++first;
        if (first != it) continue;
        ExternalObject* nested = nullptr;
        check(EodGetObject(object, it->name.c_str(), &nested) == kEodOk);
        EodFree(nested);
    }
    EodFree(again);
    EodFree(object);
    return 0;
}
