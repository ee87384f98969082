// Fuzzes the cipher-string parser and the reading of a received cipher list: the first byte picks the
// method, the rest is the text (and the wire bytes).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/err/err.h"
#include "common/lib/lib.h"
#include "common/stack/ptr_stack.h"
#include "ssl/ssl_local.h"

namespace {

// Holds one context and one connection for each of three server method tables, built on the first
// call and reused for each later input. The first byte modulo 3 picks the pair, so a byte of 4
// uses index 1. The remaining bytes go to the text parser and then to the wire parser, and an
// invalid cipher or two lists of unequal length traps.
struct Engine {
    Engine() {
        LIB_init();
        SSL_ENGINE_REGISTER();
        const SSL_METHOD* methods[3] = {SSLV3_SERVER_TABLE(), SSLV23_SERVER_TABLE(), SSLV2_SERVER_TABLE()};
        for (int i = 0; i < 3; ++i) {
            ctx[i] = SSL_CTX_NEW(methods[i]);
            ssl[i] = SSL_NEW(ctx[i]);
        }
    }
    SSL_CTX* ctx[3];
    SSL* ssl[3];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Engine engine;
    if (size == 0) return 0;
    const int which = data[0] % 3;
    // The text parser gets a C string and so sees nothing past the first zero byte; the wire
    // parser below gets the full size - 1 bytes.
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    PTR_STACK* list = nullptr;
    PTR_STACK* by_id = nullptr;
    SSL_CREATE_CIPHER_LIST(engine.ctx[which]->method, &list, &by_id, text.c_str());
    for (int i = 0; i < PTR_STACK_count(list); ++i) {
        const auto* c = static_cast<const SSL_CIPHER*>(PTR_STACK_value(list, i));
        if (c == nullptr || !c->valid) __builtin_trap();
    }
    if (PTR_STACK_count(list) != PTR_STACK_count(by_id) && by_id != nullptr) __builtin_trap();
    PTR_STACK_free(list);
    PTR_STACK_free(by_id);

    PTR_STACK* received = nullptr;
    if (engine.ssl[which] != nullptr)
        SSL_BYTES_TO_CIPHER_LIST(engine.ssl[which], data + 1, static_cast<int>(size - 1), &received);
    PTR_STACK_free(received);
    ERR_clear_queue();
    return 0;
}
