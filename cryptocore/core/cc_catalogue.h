// The info types of the crypto core: algorithm info getters (class 0) that tell an algorithm object
// what it computes and which handler it gets, key info getters (class 1) for the representations a
// key can hold, the methods the system holds and its choosers. Engines that are not built yet
// (digests, random generator) have their methods answer 535 from their context size, so every walk
// that reaches them ends with that status.
#pragma once

#include "cryptocore/core/cc_handlers.h"

// Algorithm info getters.
int cc_alginfo_md5(const void** descriptor);
int cc_alginfo_sha1(const void** descriptor);
int cc_alginfo_md2(const void** descriptor);
int cc_alginfo_md5_random(const void** descriptor);

// Key info getters.
int cc_keyinfo_bytes(const void** descriptor);  // raw key bytes: a cc_bytes of any length
int cc_keyinfo_des(const void** descriptor);    // one DES key: a pointer to 8 bytes

// Key info types without getters, asked for by methods.
extern const cc_keyinfo_type cc_keyinfo_des_raw;  // 8 raw bytes, parity not checked

// Class operations shared by the info types that record nothing but their type.
extern const cc_alginfo_class_ops cc_simple_digest_class;  // digest handler
extern const cc_alginfo_class_ops cc_simple_random_class;  // random handler

// Methods held by the system.
extern const cc_method cc_method_md5;
extern const cc_method cc_method_sha1;
extern const cc_method cc_method_md2;
extern const cc_method cc_method_md5_random;

// The random-object chooser.
extern const cc_method* const cc_chooser_random[];
