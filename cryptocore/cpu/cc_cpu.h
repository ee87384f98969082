// The crypto core's processor probe: the processor is identified once, on first use, into a class
// code and a feature word, from which the AES key setup and the MD5 and SHA-1 context inits pick a
// code variant.
#pragma once

#include <cstdint>

// Feature word bits (the low byte holds the class code).
inline constexpr uint32_t cc_cpu_mmx = 0x100;
inline constexpr uint32_t cc_cpu_sse = 0x200;
inline constexpr uint32_t cc_cpu_sse2 = 0x400;
inline constexpr uint32_t cc_cpu_amd_mmx = 0x800;
inline constexpr uint32_t cc_cpu_3dnow = 0x1000;
inline constexpr uint32_t cc_cpu_3dnow_ext = 0x2000;
inline constexpr uint32_t cc_cpu_tsc = 0x4000;
inline constexpr uint32_t cc_cpu_cmov = 0x8000;

// Class codes.
inline constexpr uint32_t cc_cpu_class_386 = 3;      // 386 generation or an unlisted family
inline constexpr uint32_t cc_cpu_class_486 = 4;      // no identification instruction, or family 4
inline constexpr uint32_t cc_cpu_class_amd_k6 = 0x17;   // AMD family 6
inline constexpr uint32_t cc_cpu_class_amd_k8 = 0x28;   // AMD family 15

// Leaf -1: 5 (flags can be toggled, the identification instruction exists). Any other leaf: runs
// it, stores EAX, EBX, ECX, EDX and returns the leaf.
int32_t cc_cpu_cpuid(int32_t leaf, uint32_t out[4]);
// Identifies the processor: returns the class code and stores the feature word (when out is set).
uint32_t cc_cpu_probe(uint32_t* feature_word);
// The class code from the processor family f = extended family x 16 + family and the vendor.
uint32_t cc_cpu_class_for(uint32_t family, bool amd);

// 1 when every bit of the mask is in the feature word.
int cc_cpu_has(uint32_t mask);
uint32_t cc_cpu_get_class();
// Leaves the multimedia register state clean after a routine that used it (nothing to do on a
// processor whose vector registers are separate from the floating-point stack).
void cc_cpu_clear_mmx(uint32_t mask);

// Test hook: makes the probe report this class (its code in the feature word's low byte) so that
// every variant can be chosen and checked on any machine; cc_cpu_clear_forced_class returns to the
// probed result.
void cc_cpu_force_class(uint32_t class_code);
void cc_cpu_clear_forced_class();
