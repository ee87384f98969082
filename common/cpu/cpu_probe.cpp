// The processor probe. On x86-64 the alignment-check and identification flags can always be
// toggled, so the family comes straight from identification leaf 1; a 32-bit x86 build would test
// both flags first. Other architectures report the unknown family.
#include "common/cpu/cpu_probe.h"

#include <atomic>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define CPU_PROBE_X86 1
#endif

namespace {

struct ProbeResult {
    uint32_t capability = 0;
    const char* name = "unknown";
};

struct FamilyRow {
    uint32_t family;
    uint32_t bits;
    const char* name;
};
constexpr FamilyRow kFamilies[] = {
    {3, CPU_FAMILY_I386, "i386"},      {4, CPU_FAMILY_I486, "i486"},
    {5, CPU_FAMILY_I586, "i586"},      {6, CPU_FAMILY_PPRO, "ppro"},
    {15, CPU_FAMILY_PENTIUM4, "pentium4"},
};

std::once_flag probe_once;
ProbeResult probed;

// The capability word a test forced, or -1 for none (64-bit so that every 32-bit word fits).
std::atomic<int64_t> forced{-1};

const char* name_of_capability(uint32_t capability) {
    uint32_t family_bits = capability & 0xff;
    for (const FamilyRow& r : kFamilies)
        if (r.bits == family_bits) return r.name;
    return "unknown";
}

void probe() {
    uint32_t flags = 0;
    uint32_t family = CPU_family(&flags);
    ProbeResult r;
    for (const FamilyRow& row : kFamilies) {
        if (row.family == family) {
            r.capability = row.bits;
            r.name = row.name;
        }
    }
    if (flags & (1u << 23)) r.capability |= CPU_FEATURE_MMX;
    if (flags & (1u << 25)) r.capability |= CPU_FEATURE_SSE;
    if (flags & (1u << 26)) r.capability |= CPU_FEATURE_SSE2;
    probed = r;
}

}  // namespace

uint32_t CPU_family(uint32_t* feature_flags) {
    if (feature_flags) *feature_flags = 0;
#ifdef CPU_PROBE_X86
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 4;  // identification without leaf 1
    if (feature_flags) *feature_flags = edx;
    return (eax >> 8) & 0xf;
#else
    return 0;
#endif
}

uint64_t CPU_read_cycle_counter() {
#ifdef CPU_PROBE_X86
    return __rdtsc();
#else
    return 0;
#endif
}

uint32_t CPU_get_class(uint32_t* capability, const char** family_name) {
    int64_t f = forced.load(std::memory_order_acquire);
    if (f >= 0) {
        if (capability) *capability = uint32_t(f);
        if (family_name) *family_name = name_of_capability(uint32_t(f));
        return CPU_CLASS_PROBED;
    }
    std::call_once(probe_once, probe);
    if (capability) *capability = probed.capability;
    if (family_name) *family_name = probed.name;
    return CPU_CLASS_PROBED;
}

CPU_VARIANT CPU_variant_for(uint32_t capability) {
    if (capability & 0x10) return CPU_VARIANT_P4;
    if (capability & 0x08) return CPU_VARIANT_PPRO;
    return CPU_VARIANT_GENERIC;
}

CPU_VARIANT CPU_variant_choice() {
    uint32_t capability = 0;
    CPU_get_class(&capability, nullptr);
    return CPU_variant_for(capability);
}

void CPU_override_capability(uint32_t capability) { forced.store(capability, std::memory_order_release); }
void CPU_clear_capability_override() { forced.store(-1, std::memory_order_release); }
