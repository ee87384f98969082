// What the extension code takes from the toolkit's floor: its result codes, the reporting of a
// null argument, and the value list that holds an extension's values with their free functions.
#pragma once

#include <cstdint>
#include <vector>

struct ExtValueHandlers;

// Toolkit result codes used by the extension code.
enum : int {
    kExtMemory = 1792,
    kExtBadEncoding = 1793,
    kExtInvalidValue = 1795,
    kExtBadInput = 1797,
    kExtTruncated = 1798,
    kExtNullArgument = 1799,
    kExtNotFound = 1800,
    kExtStringType = 1805,
    kExtNotName = 1814,
    kExtUsage = 1848,
    kExtNotExtensions = 1849,
    kExtSingleValued = 1851,
    kExtUnknownCritical = 1852,
    kExtNotContext = 1854,
    kExtBadUsageMask = 1856,
    kExtNoHandlers = 1857,
    kExtCriticality = 1859,
};

// Reports a null argument (code 1799) through the context's log handlers; returns 1799.
int extReportNull(void* ctx, const char* module, int line, const char* argument);

// The values of one extension, in order; each item is freed with the free function it was added with.
struct ExtValueList {
    struct Item {
        void* value;
        void (*free)(void*);
    };
    std::vector<Item> items;
    ExtValueList() = default;
    ExtValueList(const ExtValueList&) = delete;
    ExtValueList& operator=(const ExtValueList&) = delete;
    ~ExtValueList();
};

// Keeps the value itself (no copy); on failure the value is freed and 1792 returned.
int extValueListAdopt(ExtValueList* list, void* value, const ExtValueHandlers* handlers);
// Copies the input in with the handlers' copy-in function (its code is returned on failure).
int extValueListAdd(ExtValueList* list, const void* input, const ExtValueHandlers* handlers);
uint32_t extValueListCount(const ExtValueList* list);
const void* extValueListGet(const ExtValueList* list, uint32_t index);
void extValueListClear(ExtValueList* list);
