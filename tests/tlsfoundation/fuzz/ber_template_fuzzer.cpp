// libFuzzer target on the BER template engine: the two RSA key templates over any input, and, when
// the first byte asks for it, a template taken from the input itself run over the rest. Whatever the
// input, the engine stays within its buffers, never loops for ever, and the items it stores lie within
// the input or in buffers the list owns.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/pubkey/ber_engine.h"
#include "common/pubkey/info_list.h"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

void check_items(const INFO_LIST* list, const uint8_t* input, size_t length) {
    for (int32_t i = 0; i < list->count; ++i) {
        const INFO_ITEM* item = list->items[i];
        if (!(item->flags & INFO_ITEM_BORROWED) || !item->data) continue;
        const auto* p = static_cast<const uint8_t*>(item->data);
        require(p >= input && p + item->length <= input + length);
    }
}

void run_template(const BER_TEMPLATE* program, const uint8_t* input, size_t length) {
    INFO_LIST* list = INFO_LIST_new();
    uint32_t consumed = 0;
    const int code = BER_decode_with_template(program, list, input, static_cast<uint32_t>(length), &consumed);
    if (code == 0) require(consumed <= length);
    check_items(list, input, length);
    INFO_LIST_compact(list);
    INFO_LIST_free(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length) {
    if (length > (1u << 20)) return 0;
    std::vector<uint8_t> input(data, data + length);
    run_template(&BER_RSA_private_key_template, input.data(), input.size());
    run_template(&BER_RSA_public_key_template, input.data(), input.size());
    // First byte 0xBE: the next byte counts the template's words, which follow; the rest is the input.
    if (length >= 2 && data[0] == 0xBE) {
        const size_t words = data[1];
        if (length < 2 + 4 * words) return 0;
        std::vector<uint32_t> program(words + 1, 0);
        for (size_t i = 0; i < words; ++i) std::memcpy(&program[i], data + 2 + 4 * i, 4);
        std::vector<uint8_t> rest(data + 2 + 4 * words, data + length);
        const BER_TEMPLATE t{program.data(), static_cast<int32_t>(program.size())};
        run_template(&t, rest.data(), rest.size());
    }
    return 0;
}
