// Small helpers the named-field object tests share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hostenroll/eod/external_object.h"

namespace eodtest {

struct ObjectDeleter {
    void operator()(ExternalObject* o) const { EodFree(o); }
};
using ObjectPtr = std::unique_ptr<ExternalObject, ObjectDeleter>;

inline ObjectPtr make(const char* type_name) {
    ExternalObject* o = nullptr;
    EodCreate(&o, type_name);
    return ObjectPtr(o);
}

inline std::string text_of(const ExternalObject* o) {
    size_t n = 0;
    EodWriteText(o, nullptr, &n, kEodMeasure);
    std::string s(n, '\0');
    EodWriteText(o, reinterpret_cast<uint8_t*>(s.data()), &n, kEodWrite);
    return s;
}

// Parses text; the status goes to *status, the object (or null) is returned.
inline ObjectPtr parse(const std::string& text, int* status = nullptr) {
    ExternalObject* o = nullptr;
    const int s = EodParse(&o, text.data(), text.size());
    if (status) *status = s;
    return ObjectPtr(o);
}

// One line per field: depth, type, name and the value in hex, for comparisons with readable diffs.
inline std::string describe(const ExternalObject& o) {
    static const char hex[] = "0123456789abcdef";
    std::string s = o.type_name + "\n";
    for (const auto& f : o.fields) {
        s += std::to_string(f.depth) + " " + std::to_string(f.field_type) + " " + f.name + " ";
        for (uint8_t b : f.value) {
            s += hex[b >> 4];
            s += hex[b & 15];
        }
        s += "\n";
    }
    return s;
}

}  // namespace eodtest
