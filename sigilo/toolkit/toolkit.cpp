#include "sigilo/toolkit/toolkit.h"

#include <string>

#include "cryptocore/core/cc_mem.h"

void* toolkitObjAlloc(uint32_t size, uint32_t typeTag) {
    if (size < sizeof(ToolkitObjHeader)) size = sizeof(ToolkitObjHeader);
    auto* head = static_cast<ToolkitObjHeader*>(toolkitAllocZeroed(size));
    if (!head) return nullptr;
    head->refCount = 1;
    head->allocTag = typeTag;
    return head;
}

int toolkitObjRelease(void** handle) {
    if (!handle) return 0;
    auto* head = static_cast<ToolkitObjHeader*>(*handle);
    *handle = nullptr;
    if (!head) return 0;
    // Both a count of 1 and one of 0 (objects from the zero-filling constructors) reach the
    // destructor: no toolkit operation adds a reference.
    if (--head->refCount >= 1) return 0;
    if (head->destructors && head->destructors->cleanup) head->destructors->cleanup(head);
    cc_mem_free(head);
    return 0;
}

void* toolkitAllocZeroed(uint32_t size) {
    void* block = cc_mem_alloc(size);
    if (block) cc_mem_set(block, 0, size);
    return block;
}

void* toolkitAllocCopy(const void* data, uint32_t length) {
    void* block = cc_mem_alloc(length);
    if (block && length) cc_mem_copy(block, data, length);
    return block;
}

void toolkitWipeFree(void** block, uint32_t length) {
    if (!block || !*block) return;
    cc_mem_wipe_free(*block, length);
    *block = nullptr;
}

void toolkitBytesFree(cc_bytes* bytes) {
    if (!bytes) return;
    toolkitWipeFree(&bytes->data, bytes->length);
    bytes->length = 0;
}

int keepMemoryError(int code, int fallback) {
    return code == tkErrMemory || code == tkErrResource ? code : fallback;
}

int mapCryptoError(int code) {
    switch (code) {
    case 518: case 2051: return tkErrMemory;
    case 519: return tkErrResource;
    case 520: case 2052: case 2053: case 2054: case 2055: case 2056: case 2057:
        return tkErrInvalidValue;
    case 524: case 2049: return tkErrInputMissing;
    case 525: case 2048: return tkErrTruncated;
    case 536: case 2050: return tkErrOutputSmall;
    case 537: return tkErrCrypto537;
    default: return code;
    }
}

int mapCryptoErrorOr(int code, int fallback) { return keepMemoryError(mapCryptoError(code), fallback); }

namespace {

bool isToolkitCtx(const ToolkitCtx* ctx) { return ctx && ctx->tag == tkTagToolkitCtx; }

// One argument slot of a report: its text (null when it has none) and the decimal text of a number
// argument, which the report owns.
struct Slot {
    const char* text = nullptr;
    char* owned = nullptr;
};

bool numberText(Slot& slot, uint32_t number) {
    const std::string digits = std::to_string(number);
    slot.owned = static_cast<char*>(toolkitAllocCopy(digits.c_str(), uint32_t(digits.size() + 1)));
    slot.text = slot.owned;
    return slot.owned != nullptr;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The argument digit a reference at format[i] ('%' already seen at i-1) names, or -1; advances i
// past the reference. kind receives 'n' or 's' for "%nD" / "%sD", 0 for "%D".
int argumentReference(const char* format, size_t& i, char& kind) {
    kind = 0;
    if ((format[i] == 'n' || format[i] == 's') && isDigit(format[i + 1])) {
        kind = format[i];
        i += 2;
        return format[i - 1] - '0';
    }
    if (isDigit(format[i])) {
        ++i;
        return format[i - 1] - '0';
    }
    return -1;
}

// Expands the format with the slots into out, or only measures the expansion when out is null;
// returns its length either way. The message is sized by the same walk that fills it, since a
// format may name the module, the line or an argument any number of times.
size_t expandFormat(const char* format, const Slot* slots, const Slot& moduleSlot,
                    const Slot& lineSlot, char* out) {
    size_t length = 0;
    auto putChar = [&](char c) {
        if (out) out[length] = c;
        ++length;
    };
    auto put = [&](const char* text) {
        for (; text && *text; ++text) putChar(*text);
    };
    for (size_t i = 0; format[i];) {
        if (format[i] != '%') {
            putChar(format[i++]);
            continue;
        }
        ++i;
        char kind = 0;
        const int d = argumentReference(format, i, kind);
        if (d >= 0) {
            put(slots[d].text);
        } else if (format[i] == 'f') {
            put(moduleSlot.text);
            ++i;
        } else if (format[i] == 'l') {
            put(lineSlot.text);
            ++i;
        } else if (format[i]) {
            putChar(format[i++]);
        }
    }
    return length;
}

}  // namespace

ToolkitServices* ctxGetServices(ToolkitCtx* ctx) {
    if (!isToolkitCtx(ctx)) return nullptr;
    if (ctx->serviceRefresh && ctx->serviceRefresh->first)
        ctx->serviceRefresh->first(ctx->serviceRefresh->userData, &ctx->services);
    return &ctx->services;
}

int ctxGetChooser(ToolkitCtx* ctx, cc_chooser* chooser) {
    if (!isToolkitCtx(ctx) || !chooser) return tkErrNullArgument;
    if (!ctx->services.chooser) return tkErrNoService;
    *chooser = ctx->services.chooser;
    return 0;
}

int ctxGetRandomObj(ToolkitCtx* ctx, cc_algorithm** randomObj) {
    if (!isToolkitCtx(ctx)) return tkErrNullArgument;
    if (!randomObj)
        return toolkitLogError(ctx, tkErrNullArgument, tkSeverityError, "cryptoglue", __LINE__,
                               "randomObj");
    ToolkitHook* hook = ctx->randomHook;
    if (!hook || !hook->first)
        return toolkitLogError(ctx, tkErrNoService, tkSeverityError, "cryptoglue", __LINE__);
    if (!ctx->services.randomObj) {
        const int status = hook->first(hook->userData, &ctx->services.randomObj);
        if (status) return status;
    } else if (hook->second) {
        hook->second(hook->userData, &ctx->services.randomObj);
    }
    *randomObj = ctx->services.randomObj;
    return 0;
}

int toolkitLogErrorArgs(ToolkitCtx* ctx, int code, int severity, const char* module, uint32_t line,
                        const ToolkitLogArg* args, uint32_t count) {
    const int result = severity == tkSeverityError ? code : 0;
    if (code == 0) return 0;
    if (!isToolkitCtx(ctx) || !ctx->logHandlers || !ctx->logHandlers->format) return result;
    const char* format = nullptr;
    ctx->logHandlers->format(ctx, ctx->logHandlers->userData, code, severity, &format);
    if (!format) return result;

    // Which arguments the format refers to, and whether as numbers or as texts.
    bool asNumber[10] = {};
    int used = 0;
    for (size_t i = 0; format[i];) {
        if (format[i++] != '%') continue;
        char kind = 0;
        const int d = argumentReference(format, i, kind);
        if (d < 0) {
            if (format[i]) ++i;
            continue;
        }
        if (kind == 'n') asNumber[d] = true;
        if (d + 1 > used) used = d + 1;
    }

    // Argument slots 0..used-1, then the module name and the line. A reference to an argument the
    // caller did not pass has no text.
    Slot slots[10];
    Slot moduleSlot{module, nullptr};
    Slot lineSlot;
    bool complete = numberText(lineSlot, line);
    for (int d = 0; complete && d < used; ++d) {
        if (uint32_t(d) >= count) continue;
        const ToolkitLogArg& a = args[d];
        if (a.isText)
            slots[d].text = asNumber[d] ? nullptr : a.text;
        else
            complete = numberText(slots[d], a.number);
    }

    char* message = nullptr;
    if (complete) {
        const size_t size = expandFormat(format, slots, moduleSlot, lineSlot, nullptr) + 1;
        message = size <= UINT32_MAX ? static_cast<char*>(cc_mem_alloc(uint32_t(size))) : nullptr;
        if (message) message[expandFormat(format, slots, moduleSlot, lineSlot, message)] = 0;
    }
    if (message) {
        for (ToolkitLogHandler* h = ctx->logHandlers; h; h = h->next)
            if (h->sink) h->sink(ctx, h->userData, message);
        cc_mem_free(message);
    }
    for (Slot& s : slots) cc_mem_free(s.owned);
    cc_mem_free(lineSlot.owned);
    return result;
}
