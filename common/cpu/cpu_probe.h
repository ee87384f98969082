// The processor probe of the TLS toolkit: classifies the processor once per process. The digest
// and cipher variants, the random generator and the exponentiation engines choose by its result.
#pragma once

#include <cstdint>

// Family bits of the capability word.
inline constexpr uint32_t CPU_FAMILY_I386 = 1;
inline constexpr uint32_t CPU_FAMILY_I486 = 3;
inline constexpr uint32_t CPU_FAMILY_I586 = 7;      // bit value 4: a time-stamp counter exists
inline constexpr uint32_t CPU_FAMILY_PPRO = 15;     // bit value 8: Pentium Pro class or newer
inline constexpr uint32_t CPU_FAMILY_PENTIUM4 = 31; // bit value 0x10: Pentium 4 class
// Feature bits of the capability word.
inline constexpr uint32_t CPU_FEATURE_MMX = 0x100;
inline constexpr uint32_t CPU_FEATURE_SSE = 0x200;
inline constexpr uint32_t CPU_FEATURE_SSE2 = 0x400;

inline constexpr uint32_t CPU_CLASS_PROBED = 257;

// The class (257 once probed); the capability word and the family name ("i386", "i486", "i586",
// "ppro", "pentium4" or "unknown") through the optional out arguments.
uint32_t CPU_get_class(uint32_t* capability, const char** family_name);

// The processor family (3, 4, or the 4-bit family field of identification leaf 1) and its
// feature flags (edx of leaf 1; 0 when there is no leaf 1).
uint32_t CPU_family(uint32_t* feature_flags);

// The 64-bit time-stamp counter (0 where the processor has none).
uint64_t CPU_read_cycle_counter();

// Which of the three compiled variants a routine with a processor choice takes.
enum CPU_VARIANT { CPU_VARIANT_GENERIC = 0, CPU_VARIANT_PPRO = 1, CPU_VARIANT_P4 = 2 };
CPU_VARIANT CPU_variant_for(uint32_t capability);
CPU_VARIANT CPU_variant_choice();  // for this process's capability word

// Test hook: makes CPU_get_class report `capability` (class 257) instead of the probed word, so
// every variant can be chosen and checked on any machine. CPU_clear_capability_override returns
// to the probed result.
void CPU_override_capability(uint32_t capability);
void CPU_clear_capability_override();
