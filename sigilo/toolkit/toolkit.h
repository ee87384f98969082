// The floor of the certificate toolkit: the head every toolkit object carries, its allocation and
// release, the small memory routines, the toolkit's status codes 1792-2047 with the translation of
// crypto-core codes into them, error reporting through an optional caller-supplied toolkit context,
// and what the toolkit reads of such a context (its services, chooser and random object).
//
// Every toolkit object is a standard-layout record whose first member is a ToolkitObjHeader; the
// 32-bit type tag that public operations compare sits in each kind's own record. All memory comes
// from the crypto core's routines (cc_mem_*), so the core's failure injection reaches the toolkit.
#pragma once

#include <cstdint>
#include <type_traits>

#include "cryptocore/core/cc_handlers.h"
#include "cryptocore/core/cc_objects.h"

// ---- status codes (0 is success)
enum : int {
    tkErrMemory = 1792,             // out of memory
    tkErrBadEncoding = 1793,        // encoding or content not what the operation requires
    tkErrResource = 1794,           // the crypto core's resource failure (519)
    tkErrInvalidValue = 1795,       // bad time text or range, bad unused-bit count, template element
    tkErrIndex = 1796,              // index out of range
    tkErrInputMissing = 1797,       // input encoding missing, empty or badly formed
    tkErrTruncated = 1798,          // input encoding truncated
    tkErrNullArgument = 1799,       // a required argument is null (reported with its name)
    tkErrNotFound = 1800,           // not found in a table or list (internal)
    tkErrSigAlgUnknown = 1801,      // signature algorithm identifier not in the table (internal)
    tkErrOutputSmall = 1802,        // output does not fit
    tkErrCrypto537 = 1803,          // the crypto core's 537
    tkErrValidity = 1804,           // notBefore is not earlier than notAfter
    tkErrStringType = 1805,         // string type not allowed for the attribute
    tkErrValueData = 1806,          // value data missing
    tkErrValueLength = 1807,        // value length missing
    tkErrAttrType = 1808,           // attribute type not in the attribute table
    tkErrNotPrintable = 1809,       // not printable, or not a whole number of characters
    tkErrValueBounds = 1810,        // value length out of bounds
    tkErrValuePosition = 1811,      // position beyond the items of a value
    tkErrReqAttributes = 1812,      // request attributes rejected
    tkErrNotAttributes = 1813,      // not an attributes object
    tkErrNotName = 1814,            // not a name object
    tkErrReqSubject = 1815,         // request subject name rejected
    tkErrSignFailed = 1816,
    tkErrDigestFailed = 1817,
    tkErrNoEncoding = 1818,         // the object has no (usable) encoding
    tkErrPubKeyAlg = 1819,          // public-key algorithm not supported
    tkErrIssuer = 1821,             // issuer name rejected
    tkErrSignKey = 1822,            // signing key missing or unusable
    tkErrVerifyKey = 1823,          // verification key missing or unusable
    tkErrNoSigned = 1825,           // no signed encoding (internal)
    tkErrSigAlg = 1826,             // signature algorithm not supported
    tkErrNoSigAlg = 1827,           // no signature algorithm (nothing loaded)
    tkErrSubject = 1828,            // subject name rejected
    tkErrVerifyInternal = 1829,     // verification failed (internal; reported as 1838)
    tkErrCertFields = 1830,         // certificate fields record missing
    tkErrNotCert = 1831,            // not a certificate object
    tkErrVersion = 1833,            // a field needs a higher version, or a bad version
    tkErrExtensions = 1834,         // extensions rejected
    tkErrReqFields = 1835,          // request fields record missing or its reserved word set
    tkErrNotRequest = 1836,         // not a certificate-request object
    tkErrReqVersion = 1837,         // request version is not 0
    tkErrBadSignature = 1838,       // signature does not verify
    tkErrNotList = 1846,            // not a list object
    tkErrExtNotAllowed = 1848,      // extension type not allowed in this extensions object
    tkErrNotExtensions = 1849,      // not an extensions object (or its handle is null)
    tkErrExtSingleValued = 1851,    // more than one value for a single-valued extension
    tkErrExtUnknownCritical = 1852, // extension of an unregistered type marked critical
    tkErrExtValuePosition = 1853,   // value position out of range
    tkErrNotContext = 1854,         // argument is not a toolkit context
    tkErrExtUsageMask = 1856,       // extension usage mask outside 1..31
    tkErrHandlersMissing = 1857,    // value handler functions missing
    tkErrHandlersRefused = 1858,    // the type does not accept caller-supplied handlers
    tkErrExtCriticality = 1859,     // criticality differs from what the extension type fixes
    tkErrNoService = 1860,          // the context holds no chooser or service for the request
};

// Type tags of the toolkit's kinds.
enum : uint32_t {
    tkTagAttributes = 1996,
    tkTagName = 1998,
    tkTagCertRequest = 1999,
    tkTagCertificate = 2000,
    tkTagList = 2003,
    tkTagExtensions = 2005,
    tkTagServiceCtx = 2006,
    tkTagToolkitCtx = 2007,
};

// Severity every toolkit call site passes to toolkitLogError.
inline constexpr int tkSeverityError = 2;

// ---- object head
// The first slot releases what the object owns, but not the object's own block.
struct ToolkitObjDestructors {
    void (*cleanup)(void* object);
};

struct ToolkitObjHeader {
    const ToolkitObjDestructors* destructors;
    int32_t refCount;
    uint32_t allocTag;  // the tag given to toolkitObjAlloc, 0 for other constructors
};

// A zero-filled block with count 1 and the allocation tag set, or null when memory runs out. The
// caller sets the destructor table.
void* toolkitObjAlloc(uint32_t size, uint32_t typeTag);

// Null handle or object: 0. Otherwise decrements the count; when it was 1 or went below 1 the
// destructor table's clean-up (when set) runs and the block is freed. The handle always ends null.
int toolkitObjRelease(void** handle);
template <class T>
    requires(!std::is_void_v<T>)
int toolkitObjRelease(T** handle) {
    static_assert(std::is_standard_layout_v<T>, "toolkit objects start with their header");
    void* object = handle ? *handle : nullptr;
    const int status = toolkitObjRelease(handle ? &object : nullptr);
    if (handle) *handle = nullptr;
    return status;
}

// ---- memory
void* toolkitAllocZeroed(uint32_t size);
void* toolkitAllocCopy(const void* data, uint32_t length);
// When *block is set: zero length bytes, free, set *block to null.
void toolkitWipeFree(void** block, uint32_t length);
template <class T>
    requires(!std::is_void_v<T>)
void toolkitWipeFree(T** block, uint32_t length) {
    void* raw = block ? const_cast<void*>(static_cast<const void*>(*block)) : nullptr;
    toolkitWipeFree(&raw, length);
    if (block) *block = nullptr;
}
// Wipes and frees an owned {data, length} and empties it.
void toolkitBytesFree(cc_bytes* bytes);

// ---- codes
// The code when it is 1792 or 1794, else the fallback.
int keepMemoryError(int code, int fallback);
// Crypto-core and codec codes into the toolkit's range; codes not in the table pass unchanged.
int mapCryptoError(int code);
int mapCryptoErrorOr(int code, int fallback);

// ---- contexts
// Records of an optional context made by the embedding application. The toolkit only reads them.
struct ToolkitCtx;

// A hook record: the first callback, the second callback, and the user data both receive. The
// slot is what the hook serves (the random object slot for the random hook; the services record
// for the service-refresh hook).
struct ToolkitHook {
    ToolkitHook* next;
    int (*first)(void* userData, void* slot);
    int (*second)(void* userData, void* slot);
    void* userData;
};

// A log-handler record: the format supplier (leaves the format text for a code, or none) and the
// sink that receives the expanded message.
struct ToolkitLogHandler {
    ToolkitLogHandler* next;
    void (*format)(ToolkitCtx* ctx, void* userData, int code, int severity, const char** formatText);
    void (*sink)(ToolkitCtx* ctx, void* userData, const char* message);
    void* userData;
};

struct ToolkitList;

// Handed unchanged to every crypto-core call as its caller context (its first words are the
// crypto core's caller context); the fifth word is the chooser, the sixth the random object slot,
// the seventh the context's own extension types (a list of ExtTypeRecord, or null), which
// extension lookups search before the built-in registry.
struct ToolkitServices {
    cc_caller_context caller;
    void* reserved[2];
    cc_chooser chooser;
    cc_algorithm* randomObj;
    ToolkitList* extTypes;
};

struct ToolkitCtx {
    uint32_t tag;  // 2007
    ToolkitHook* serviceRefresh;
    ToolkitLogHandler* logHandlers;
    ToolkitHook* randomHook;
    ToolkitServices services;
};

// A service context: only stored and passed on; accepted wherever a context is. Its extension
// types are searched as those of a toolkit context's services.
struct ToolkitServiceCtx {
    void* reserved[3];
    uint32_t tag;  // 2006
    ToolkitList* extTypes;
};

// Null unless the context has tag 2007; runs the service-refresh hook's first callback (when set)
// and returns the context's services.
ToolkitServices* ctxGetServices(ToolkitCtx* ctx);
// 1799 for a null or foreign context or a null out argument; 1860 when no chooser is held.
int ctxGetChooser(ToolkitCtx* ctx, cc_chooser* chooser);
// 1799 for a null or foreign context, or (reported) a null out argument; 1860 (reported) without a
// random hook or its create callback. The first use asks the create callback to fill the slot,
// later uses ask the second callback (when set) to refresh it.
int ctxGetRandomObj(ToolkitCtx* ctx, cc_algorithm** randomObj);

// ---- error reporting
// One further argument of a report: a text or an unsigned 32-bit number.
struct ToolkitLogArg {
    const char* text;
    uint32_t number;
    bool isText;
    ToolkitLogArg(const char* t) : text(t), number(0), isText(true) {}
    template <class N>
        requires(std::is_integral_v<N> || std::is_enum_v<N>)
    ToolkitLogArg(N n) : text(nullptr), number(static_cast<uint32_t>(n)), isText(false) {}
};

inline constexpr uint32_t tkLogMaxArgs = 10;

// Reports through the context's log handlers (see toolkitLogError) with the arguments as an array.
int toolkitLogErrorArgs(ToolkitCtx* ctx, int code, int severity, const char* module, uint32_t line,
                        const ToolkitLogArg* args, uint32_t count);

// Code 0 returns 0 at once. With a context of tag 2007 whose first log handler supplies a format,
// the format is expanded ("%f" module, "%l" line, "%nD" / "%sD" / "%D" argument D, "%" before any
// other character gives that character) and handed to every log handler's sink. Returns the code
// when severity is 2, else 0. A failure inside reporting is silent.
template <class... A>
int toolkitLogError(ToolkitCtx* ctx, int code, int severity, const char* module, uint32_t line,
                    A... args) {
    static_assert(sizeof...(A) <= tkLogMaxArgs, "at most 10 further arguments");
    if constexpr (sizeof...(A) == 0) {
        return toolkitLogErrorArgs(ctx, code, severity, module, line, nullptr, 0);
    } else {
        const ToolkitLogArg list[] = {ToolkitLogArg(args)...};
        return toolkitLogErrorArgs(ctx, code, severity, module, line, list, sizeof...(A));
    }
}
