// Random operands for the big-number tests of both number layers: words biased toward the values
// that break carries (0, 1, 0x80000000, all ones) and sizes that favour the small ones and the
// fixed kernel sizes.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace bignum_test {

class OperandRng {
public:
    explicit OperandRng(uint64_t seed) : g_(seed) {}
    uint32_t word() { return uint32_t(g_()); }
    uint32_t below(uint32_t n) { return uint32_t(g_() % n); }
    bool chance(uint32_t one_in) { return below(one_in) == 0; }

    uint32_t biased_word() {
        switch (below(8)) {
            case 0: return 0;
            case 1: return 1;
            case 2: return 0x80000000u;
            case 3:
            case 4: return 0xFFFFFFFFu;
            default: return word();
        }
    }
    // words[0..n) biased; the top word is non-zero.
    std::vector<uint32_t> biased_words(int n) {
        std::vector<uint32_t> w(static_cast<size_t>(n));
        bool plain = chance(3);
        for (auto& x : w) x = plain ? word() : biased_word();
        if (n > 0 && w.back() == 0) w.back() = chance(2) ? 1 : 0xFFFFFFFFu;
        return w;
    }
    int size(int lo, int hi) { return lo + int(below(uint32_t(hi - lo + 1))); }
    // Sizes from 1 to max words with the small ones and the kernel sizes over-represented.
    int words(int max) {
        static const int special[] = {1, 2, 3, 4, 6, 8, 11, 12, 16, 22, 24, 32, 64, 300};
        if (chance(3)) {
            int s = special[below(sizeof special / sizeof special[0])];
            if (s <= max) return s;
        }
        return size(1, max);
    }

private:
    std::mt19937_64 g_;
};

}  // namespace bignum_test
