/*
 * Identifies the processor through cpuid and keeps the resulting class code and feature word for
 * later queries. The first query runs cc_cpu_probe by way of ensure_probed, and later ones read
 * the stored values. A forced class is kept apart from the probed one and replaces it in the
 * answers, so clearing it brings the probed result back.
 */
#include "cryptocore/cpu/cc_cpu.h"

#include <atomic>
#include <cpuid.h>

namespace {

std::atomic<uint32_t> cpu_features{0};
std::atomic<uint32_t> cpu_class{0};
std::atomic<bool> probe_pending{true};
std::atomic<bool> class_forced{false};
std::atomic<uint32_t> forced_class{0};

// Takes no lock: threads arriving together may each run the probe. The flag is cleared last with
// release order, so a thread that sees it false also sees both stored values.
void ensure_probed() {
    if (!probe_pending.load(std::memory_order_acquire)) return;
    uint32_t word = 0;
    const uint32_t code = cc_cpu_probe(&word);
    cpu_features.store(word, std::memory_order_relaxed);
    cpu_class.store(code, std::memory_order_relaxed);
    probe_pending.store(false, std::memory_order_release);
}

uint32_t features_now() {
    ensure_probed();
    const uint32_t word = cpu_features.load(std::memory_order_relaxed);
    if (!class_forced.load(std::memory_order_acquire)) return word;
    // Swaps the class byte and keeps the probed feature bits: 0xC706 with class 0x17 forced
    // becomes 0xC717.
    return (word & ~0xFFu) | (forced_class.load(std::memory_order_relaxed) & 0xFF);
}

}  // namespace

int32_t cc_cpu_cpuid(int32_t leaf, uint32_t out[4]) {
    // Every 64-bit processor toggles both flags and has the identification instruction.
    if (leaf == -1) return 5;
    __cpuid(uint32_t(leaf), out[0], out[1], out[2], out[3]);
    return leaf;
}

uint32_t cc_cpu_class_for(uint32_t family, bool amd) {
    if (amd) {
        switch (family) {
            case 4: return 4;
            case 5: return 0x16;
            case 6: return 0x17;
            case 15: return 0x28;
            default: return 3;
        }
    }
    switch (family) {
        case 4: return 4;
        case 5: return 5;
        case 6: return 6;
        case 7: return 0x31;
        case 15: return 7;
        case 0x1F: return 0x32;
        default: return 3;
    }
}

uint32_t cc_cpu_probe(uint32_t* feature_word) {
    uint32_t regs[4] = {};
    uint32_t word = 0;
    uint32_t code = cc_cpu_class_386;
    const int32_t flags = cc_cpu_cpuid(-1, regs);
    if (flags == 3 || flags == 4) {
        word = code = uint32_t(flags);
    } else {
        cc_cpu_cpuid(0, regs);
        const bool amd = regs[3] == 0x69746e65;  // "enti" of "AuthenticAMD"
        if (regs[0] < 1) {
            word = code = cc_cpu_class_486;
        } else {
            cc_cpu_cpuid(1, regs);
            const uint32_t edx = regs[3];
            if (edx & (1u << 23)) word |= cc_cpu_mmx;
            if (edx & (1u << 25)) word |= cc_cpu_sse;
            if (edx & (1u << 26)) word |= cc_cpu_sse2;
            if (edx & (1u << 4)) word |= cc_cpu_tsc;
            if (edx & (1u << 15)) word |= cc_cpu_cmov;
            // An extended family of 1 with a base family of 15 gives 16 + 15 = 0x1F.
            const uint32_t family = ((regs[0] >> 20) & 0xFF) * 16 + ((regs[0] >> 8) & 0xF);
            code = cc_cpu_class_for(family, amd);
            // Class 3 is returned but not put in the word, so an unlisted family leaves the low
            // byte 0.
            if (code != cc_cpu_class_386) word |= code;
            if (amd) {
                cc_cpu_cpuid(int32_t(0x80000000u), regs);
                // Leaf 0x80000000 reports the highest extended leaf, which must be known before
                // the next one is read.
                if (regs[0] >= 0x80000001u) {
                    cc_cpu_cpuid(int32_t(0x80000001u), regs);
                    if (regs[3] & (1u << 22)) word |= cc_cpu_amd_mmx;
                    if (regs[3] & (1u << 30)) word |= cc_cpu_3dnow_ext;
                    if (regs[3] & (1u << 31)) word |= cc_cpu_3dnow;
                }
            }
        }
    }
    if (feature_word) *feature_word = word;
    return code;
}

// Tests bits, not equality: a word of class 7 also satisfies a mask of 6. A mask of 0 gives 1.
int cc_cpu_has(uint32_t mask) { return (features_now() & mask) == mask ? 1 : 0; }

uint32_t cc_cpu_get_class() {
    ensure_probed();
    if (class_forced.load(std::memory_order_acquire)) return forced_class.load(std::memory_order_relaxed);
    return cpu_class.load(std::memory_order_relaxed);
}

void cc_cpu_clear_mmx(uint32_t mask) {
    // x86-64 code keeps vector data in SSE registers, never in the MMX aliases of the x87 stack.
    (void)features_now();
    (void)mask;
}

void cc_cpu_force_class(uint32_t class_code) {
    // The code is stored before the flag, so a reader that sees the flag finds the new class.
    // Digest contexts already initialised keep the routine they chose.
    forced_class.store(class_code, std::memory_order_relaxed);
    class_forced.store(true, std::memory_order_release);
}

void cc_cpu_clear_forced_class() { class_forced.store(false, std::memory_order_release); }
