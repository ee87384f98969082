// The template engine: loading a template, running it over the parsed tree, and its handlers.
#include <algorithm>
#include <climits>
#include <cstring>

#include "common/lib/lib.h"
#include "common/mem/mem.h"
#include "common/pubkey/ber_engine.h"

namespace {

// A template runs at most this many instructions, plus a number per node of the tree: no loop in a
// template can hang a decode, while a template that visits each node a few times never comes near.
constexpr int64_t kStepBudget = 4096;
constexpr int64_t kStepsPerNode = 64;
constexpr uint32_t kTemplateSettableFlags = BER_ENGINE_TRACE | BER_ENGINE_BORROW;

bool is_register(int operand) { return operand & 0x80; }
int32_t value_of(const BER_ENGINE* e, int operand) {
    return is_register(operand) ? e->registers[operand & 15] : operand;
}
BER_NODE* node_at(BER_ENGINE* e, int32_t index) {
    return index >= 0 && index < e->tree.count ? &e->tree.nodes[index] : nullptr;
}

int unknown_operation(BER_ENGINE*, int, int, int, int) { return LIB_E_BAD_CONTROL; }

// Handler 0: end the run with b2 + 256 b3 (sub 1), or set engine flags (sub 2).
int control(BER_ENGINE* e, int sub, int, int b2, int b3) {
    const int32_t value = b2 + 256 * b3;
    if (sub == 1) {
        e->halted = 1;
        e->result = value;
        return 0;
    }
    if (sub == 2) {
        // A template may switch tracing and borrowing, never the record's ownership.
        e->flags |= static_cast<uint32_t>(value) & kTemplateSettableFlags;
        return 0;
    }
    return LIB_E_BAD_CONTROL;
}

// Moves `steps` times along one link; register b1 (when given) receives the moves made, otherwise a
// move that cannot be made is an error.
int move(BER_ENGINE* e, int b1, int steps, int32_t BER_NODE::*link, bool clear_consumed) {
    if (!node_at(e, e->current)) return LIB_E_NOT_FOUND;
    int moves = 0;
    for (; moves < steps; ++moves) {
        const int32_t next = e->tree.nodes[e->current].*link;
        if (!node_at(e, next)) break;
        if (clear_consumed) e->tree.nodes[e->current].node_flags &= static_cast<uint8_t>(~BER_NODE_CONSUMED);
        e->current = next;
    }
    if (is_register(b1)) {
        e->registers[b1 & 15] = moves;
        return 0;
    }
    return moves == steps ? 0 : LIB_E_NOT_FOUND;
}

// Handler 1: marks and tree navigation.
int navigate(BER_ENGINE* e, int sub, int b1, int b2, int b3) {
    switch (sub) {
        case 0: {
            const int32_t mark = b2 | b3 << 8;
            if (mark >= e->mark_count) return LIB_E_NOT_FOUND;
            e->marks[mark] = e->current;
            return 0;
        }
        case 1:
        case 2:
        case 3:
            if (b1 != 0) {
                if (b1 >= e->mark_count) return LIB_E_NOT_FOUND;
                e->current = e->marks[b1];
            }
            if (sub == 1) e->child_flag = 1;
            if (sub == 2) e->child_flag = 0;
            return 0;
        case 8: return move(e, b1, b2, &BER_NODE::first_child, false);
        case 9: return move(e, b1, b2, &BER_NODE::parent, false);
        case 10: return move(e, b1, b2, &BER_NODE::next_sibling, true);
        default: return LIB_E_BAD_CONTROL;
    }
}

// Handler 2: a label; nothing happens at run time.
int label(BER_ENGINE*, int sub, int, int, int) { return sub == 0 ? 0 : LIB_E_BAD_CONTROL; }

// Handler 4: the call-out with (b1, b2, b3); sub 1 hides the node's first content octet meanwhile.
int call_out(BER_ENGINE* e, int sub, int b1, int b2, int b3) {
    if (sub != 0 && sub != 1) return LIB_E_BAD_CONTROL;
    if (!e->callout) return BER_E_TRUNCATED;
    BER_NODE* node = node_at(e, e->current);
    e->current_node = node;
    if (sub == 0) return e->callout(e, e->callout_list, e->registers, value_of(e, b1), value_of(e, b2), value_of(e, b3));
    if (!node || node->content_length == 0) return LIB_E_BAD_VALUE;
    const uint8_t* content = node->content;
    const uint32_t length = node->content_length;
    node->content = content + 1;
    node->content_length = length - 1;
    const int code = e->callout(e, e->callout_list, e->registers, value_of(e, b1), value_of(e, b2), value_of(e, b3));
    // The call-out may have moved to another node or replaced this one's content; restore only
    // what is still the hidden view.
    if (node->content == content + 1 && node->content_length == length - 1) {
        node->content = content;
        node->content_length = length;
    }
    return code;
}

// Handler 5: the node's identifier into registers (sub 0), or its INTEGER value (sub 1).
int inspect(BER_ENGINE* e, int sub, int b1, int b2, int b3) {
    const BER_NODE* node = node_at(e, e->current);
    if (!node) return LIB_E_NOT_FOUND;
    if (sub == 0) {
        if (is_register(b1)) e->registers[b1 & 15] = node->id_flags & BER_ID_CLASS_MASK;
        if (is_register(b2)) e->registers[b2 & 15] = static_cast<int32_t>(node->tag);
        if (is_register(b3)) e->registers[b3 & 15] = node->id_flags & ~BER_ID_CLASS_MASK;
        return 0;
    }
    if (sub != 1) return LIB_E_BAD_CONTROL;
    if (!is_register(b1)) return LIB_E_BAD_OPERAND;
    if (node->id_flags & BER_ID_CONSTRUCTED) return LIB_E_FAILED_EXPECTATION;
    if (b2 == 0 && (node->tag != 2 || (node->id_flags & BER_ID_CLASS_MASK) != 0)) return BER_E_WRONG_TAG;
    if (node->content_length == 0) return LIB_E_FAILED_EXPECTATION;
    if (node->content_length > 4) return BER_E_INTEGER_TOO_LONG;
    uint32_t v = (node->content[0] & 0x80) ? 0xFFFFFFFFu : 0;  // sign-extended
    for (uint32_t i = 0; i < node->content_length; ++i) v = v << 8 | node->content[i];
    e->registers[b1 & 15] = static_cast<int32_t>(v);
    return 0;
}

// Handler 6: the node must have the class (sub & 3), the tag b1 (unless sub bit 2) and the identifier
// flags b2 under the mask b3; with sub bit 3 the mismatch bits (1 class, 2 tag, 4 flags) go to r0.
int expect(BER_ENGINE* e, int sub, int b1, int b2, int b3) {
    const BER_NODE* node = node_at(e, e->current);
    if (!node) return LIB_E_NOT_FOUND;
    int mismatch = 0;
    if ((node->id_flags & BER_ID_CLASS_MASK) != ((sub & 3) << 6)) mismatch |= 1;
    if (!(sub & 4) && node->tag != static_cast<uint32_t>(b1)) mismatch |= 2;
    if (((node->id_flags & ~BER_ID_CLASS_MASK) & b3) != (b2 & b3)) mismatch |= 4;
    if (sub & 8) {
        e->registers[0] = mismatch;
        return 0;
    }
    return mismatch ? LIB_E_FAILED_EXPECTATION : 0;
}

int jump_to_label(BER_ENGINE* e, int32_t number) {
    if (number >= e->label_count || e->labels[number] < 0) return LIB_E_NOT_FOUND;
    e->pc = e->labels[number];
    return 0;
}

// Handler 7: jumps on v = b1 to label b2 | b3 << 8; sub 6 calls (return index into register b1),
// sub 7 jumps to the instruction index v.
int branch(BER_ENGINE* e, int sub, int b1, int b2, int b3) {
    const int32_t v = value_of(e, b1);
    const int32_t target = b2 | b3 << 8;
    bool taken = false;
    switch (sub) {
        case 0: taken = v == 0; break;
        case 1: taken = v != 0; break;
        case 2: taken = v <= 0; break;
        case 3: taken = v >= 0; break;
        case 4: taken = v < 0; break;
        case 5: taken = v > 0; break;
        case 6:
            if (!is_register(b1)) return LIB_E_BAD_OPERAND;
            e->registers[b1 & 15] = e->pc;
            return jump_to_label(e, target);
        case 7:
            if (v < 0 || v >= e->count) return LIB_E_FAILED_EXPECTATION;
            e->pc = v;
            return 0;
        default: return LIB_E_BAD_CONTROL;
    }
    return taken ? jump_to_label(e, target) : 0;
}

// Handler 8: register b1 = b2 op b3, in 32-bit two's complement that wraps instead of trapping.
int arithmetic(BER_ENGINE* e, int sub, int b1, int b2, int b3) {
    if (!is_register(b1)) return LIB_E_BAD_OPERAND;
    const int32_t x = value_of(e, b2), y = value_of(e, b3);
    const uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
    uint32_t r = 0;
    switch (sub) {
        case 0: r = ux + uy; break;
        case 1: r = ux - uy; break;
        case 2: r = ux * uy; break;
        case 3:
        case 4:
            if (y == 0) return LIB_E_BAD_OPERAND;
            if (y == -1) r = sub == 3 ? 0u - ux : 0u;  // INT_MIN / -1 wraps to INT_MIN
            else r = static_cast<uint32_t>(sub == 3 ? x / y : x % y);
            break;
        case 5: r = ux | uy; break;
        case 6: r = ux & uy; break;
        case 7: r = ux ^ uy; break;
        default: return LIB_E_BAD_CONTROL;
    }
    e->registers[b1 & 15] = static_cast<int32_t>(r);
    return 0;
}

// Handler 9: register loads: b2 | b3 << 8 (sub 0), that value in both halves (sub 1), or the next
// program word, which is then skipped (sub 2).
int load(BER_ENGINE* e, int sub, int b1, int b2, int b3) {
    if (!is_register(b1)) return LIB_E_BAD_OPERAND;
    const uint32_t v = static_cast<uint32_t>(b2 | b3 << 8);
    switch (sub) {
        case 0: e->registers[b1 & 15] = static_cast<int32_t>(v); return 0;
        case 1: e->registers[b1 & 15] = static_cast<int32_t>(v << 16 | (v & 0xFFFF)); return 0;
        case 2:
            if (e->pc >= e->count) return LIB_E_FAILED_EXPECTATION;
            e->registers[b1 & 15] = static_cast<int32_t>(e->program[e->pc++]);
            return 0;
        default: return LIB_E_BAD_CONTROL;
    }
}

// Scans the template once: labels, the mark table's size, the instruction count.
int load_program(BER_ENGINE* e, const BER_TEMPLATE* program) {
    int32_t count = 0, max_label = -1, max_mark = -1;
    while (count < program->count) {
        const uint32_t word = program->words[count++];
        if (word == 0) break;
        const uint32_t op = word & 0xff, b1 = word >> 8 & 0xff, b2 = word >> 16 & 0xff, b3 = word >> 24;
        if (op == 0x20) max_label = std::max<int32_t>(max_label, static_cast<int32_t>(b2 | b3 << 8));
        if (op == 0x10) max_mark = std::max<int32_t>(max_mark, static_cast<int32_t>(b2 | b3 << 8));
        if (op >= 0x11 && op <= 0x13) max_mark = std::max<int32_t>(max_mark, static_cast<int32_t>(b1));
    }
    MEM_free(e->labels);
    MEM_free(e->marks);
    e->labels = nullptr;
    e->marks = nullptr;
    e->label_count = max_label + 1;
    e->mark_count = max_mark + 1;
    if (e->label_count && !(e->labels = static_cast<int32_t*>(MEM_alloc(sizeof(int32_t) * static_cast<size_t>(e->label_count)))))
        return LIB_E_NO_MEMORY;
    if (e->mark_count && !(e->marks = static_cast<int32_t*>(MEM_alloc(sizeof(int32_t) * static_cast<size_t>(e->mark_count)))))
        return LIB_E_NO_MEMORY;
    for (int32_t i = 0; i < e->label_count; ++i) e->labels[i] = -1;
    for (int32_t i = 0; i < e->mark_count; ++i) e->marks[i] = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t word = program->words[i];
        if ((word & 0xff) == 0x20) e->labels[(word >> 16 & 0xff) | (word >> 24) << 8] = i + 1;
    }
    e->program = program->words;
    e->count = count;
    return 0;
}

}  // namespace

const BER_HANDLER BER_decoding_handlers[16] = {
    control, navigate, label, unknown_operation, call_out, inspect, expect, branch,
    arithmetic, load, unknown_operation, unknown_operation, unknown_operation, unknown_operation,
    unknown_operation, unknown_operation,
};

const BER_STREAM_METHODS BER_decoding_stream = {BER_TREE_parse};

int BER_ENGINE_init(BER_ENGINE* engine, const BER_STREAM_METHODS* stream, const BER_HANDLER* handlers) {
    if (!engine) return LIB_E_NULL_ARGUMENT;
    const uint32_t allocated = engine->flags & BER_ENGINE_ALLOCATED;
    std::memset(engine, 0, sizeof *engine);
    engine->flags = allocated;
    engine->handlers = handlers;
    engine->stream = stream;
    engine->tree.flags = BER_TREE_GROWABLE;
    engine->current = -1;
    engine->resume = -1;
    return 0;
}

void BER_ENGINE_release(BER_ENGINE* engine) {
    if (!engine) return;
    BER_TREE_release(&engine->tree);
    MEM_free(engine->labels);
    MEM_free(engine->marks);
    engine->labels = engine->marks = nullptr;
    if (engine->flags & BER_ENGINE_ALLOCATED) MEM_free(engine);
}

int BER_ENGINE_set_callout(BER_ENGINE* engine, BER_CALLOUT callout) {
    if (!engine) return LIB_E_NULL_ARGUMENT;
    engine->callout = callout;
    return 0;
}

int BER_ENGINE_run(BER_ENGINE* engine, const BER_TEMPLATE* program, INFO_LIST* list, const uint8_t* input,
                   uint32_t length, uint32_t* consumed) {
    if (!engine || !program || !program->words || !engine->handlers) return LIB_E_NULL_ARGUMENT;
    if (const int code = load_program(engine, program)) return code;
    engine->callout_list = list;
    if (engine->current < 0) {
        if (!engine->stream || !engine->stream->parse) return LIB_E_NULL_ARGUMENT;
        const int32_t first = engine->tree.count;
        uint32_t used = 0;
        if (const int code = engine->stream->parse(&engine->tree, input, length, &used)) return code;
        if (consumed) *consumed = used;
        engine->current = first;
    }
    engine->pc = 0;
    engine->halted = 0;
    int result = 0;
    const int64_t budget = kStepBudget + kStepsPerNode * engine->tree.count;
    for (int64_t steps = 0;; ++steps) {
        if (steps == budget) return LIB_E_OUT_OF_RANGE;
        if (engine->pc < 0 || engine->pc >= engine->count) return LIB_E_FAILED_EXPECTATION;
        const uint32_t word = engine->program[engine->pc];
        if (word == 0) return result;
        if ((engine->flags & BER_ENGINE_TRACE) && engine->callout)
            engine->callout(engine, list, engine->registers, BER_CALL_TRACE, 0, 0);
        ++engine->pc;
        const int op = static_cast<int>(word & 0xff);
        result = engine->handlers[op >> 4](engine, op & 15, static_cast<int>(word >> 8 & 0xff),
                                           static_cast<int>(word >> 16 & 0xff), static_cast<int>(word >> 24));
        if (engine->halted) return engine->result;
        if (result == LIB_E_BUFFER_TOO_SMALL) --engine->pc;  // the instruction runs again next time
        if (result > 0) return result;
    }
}

int BER_decode_with_template(const BER_TEMPLATE* program, INFO_LIST* list, const uint8_t* input,
                             uint32_t length, uint32_t* consumed) {
    BER_ENGINE engine{};
    if (const int code = BER_ENGINE_init(&engine, &BER_decoding_stream, BER_decoding_handlers)) return code;
    BER_ENGINE_set_callout(&engine, BER_item_callout);
    engine.flags |= BER_ENGINE_BORROW;
    const int code = BER_ENGINE_run(&engine, program, list, input, length, consumed);
    BER_ENGINE_release(&engine);
    return code;
}
