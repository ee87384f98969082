/*
 * Ties callback records to stored values by slot number: a class's stack holds the records, and
 * each object's own stack holds the values at the same indexes. Registration fills the class
 * stack, and the new, dup and free walks then pair a slot's record with the value at that index.
 * Both stacks grow through one helper that pads with nulls, so a skipped slot reads as null and
 * the walks test for it before calling anything.
 */
#include "common/ex_data/ex_data.h"

#include "common/err/err.h"
#include "common/mem/mem.h"

namespace {

EX_DATA_FUNCS* slot_funcs(PTR_STACK* class_slots, int index) {
    return static_cast<EX_DATA_FUNCS*>(PTR_STACK_value(class_slots, index));
}

// Grows a stack with nulls until it holds index + 1 values; false on allocation failure.
bool reach(PTR_STACK* st, int index) {
    // With count 0 and index 2, three nulls are pushed, which makes the direct writes to items[0]
    // to items[2] valid.
    while (st->count <= index)
        if (!PTR_STACK_push(st, nullptr)) return false;
    return true;
}

}  // namespace

int EX_DATA_new_index(int index, PTR_STACK** class_slots, int32_t argl, void* argp, EX_DATA_NEW_FN new_fn,
                      EX_DATA_DUP_FN dup_fn, EX_DATA_FREE_FN free_fn) {
    if (index < 0 || !class_slots) return -1;
    if (!*class_slots) *class_slots = PTR_STACK_new(nullptr);
    auto* funcs = static_cast<EX_DATA_FUNCS*>(MEM_alloc(sizeof(EX_DATA_FUNCS)));
    // One test covers all three allocations. A class stack created just above stays with the
    // caller even when this fails.
    if (!*class_slots || !funcs || !reach(*class_slots, index)) {
        MEM_free(funcs);
        ERR_add_error(ERR_LIB_EX_DATA, EX_DATA_F_NEW_INDEX, ERR_R_MALLOC_FAILURE);
        return -1;
    }
    *funcs = {argl, argp, new_fn, free_fn, dup_fn};
    MEM_free((*class_slots)->items[index]);  // a slot registered again replaces the old record
    (*class_slots)->items[index] = funcs;
    return index;
}

int EX_DATA_set(EX_DATA* ad, int index, void* value) {
    if (!ad) return 0;
    if (index < 0) index = 0;
    if (!*ad) *ad = PTR_STACK_new(nullptr);
    if (!*ad || !reach(*ad, index)) {
        ERR_add_error(ERR_LIB_EX_DATA, EX_DATA_F_SET, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    (*ad)->items[index] = value;
    return 1;
}

void* EX_DATA_get(const EX_DATA* ad, int index) { return ad ? PTR_STACK_value(*ad, index) : nullptr; }

void EX_DATA_new(PTR_STACK* class_slots, void* object, EX_DATA* ad) {
    *ad = nullptr;
    for (int i = 0; i < PTR_STACK_count(class_slots); ++i) {
        EX_DATA_FUNCS* f = slot_funcs(class_slots, i);
        if (f && f->new_fn) f->new_fn(object, nullptr, ad, i, f->argl, f->argp);
    }
}

int EX_DATA_dup(PTR_STACK* class_slots, EX_DATA* to, EX_DATA* from) {
    if (!from || !*from) return 1;
    // The source's count bounds the walk, so class slots beyond its last stored value get no dup
    // call.
    for (int i = 0; i < PTR_STACK_count(*from); ++i) {
        void* value = EX_DATA_get(from, i);
        EX_DATA_FUNCS* f = slot_funcs(class_slots, i);
        // The callback receives the address of the local copy, so it can swap in a duplicate for
        // the destination without touching the source's entry.
        if (f && f->dup_fn) f->dup_fn(to, from, &value, i, f->argl, f->argp);
        EX_DATA_set(to, i, value);
    }
    return 1;
}

void EX_DATA_free(PTR_STACK* class_slots, void* object, EX_DATA* ad) {
    for (int i = 0; i < PTR_STACK_count(class_slots); ++i) {
        EX_DATA_FUNCS* f = slot_funcs(class_slots, i);
        // The class's count bounds this walk, so a callback also runs for a slot the object never
        // filled, with a null value.
        if (f && f->free_fn) f->free_fn(object, EX_DATA_get(ad, i), ad, i, f->argl, f->argp);
    }
    PTR_STACK_free(*ad);
    *ad = nullptr;
}

void EX_DATA_free_class(PTR_STACK** class_slots) {
    if (!class_slots) return;
    PTR_STACK_free_all(*class_slots, MEM_free);
    *class_slots = nullptr;
}
