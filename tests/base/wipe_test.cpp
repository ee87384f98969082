#include "base/wipe.h"

#include <gtest/gtest.h>

namespace {

TEST(Wipe, ClearsTheWholeCapacityOfAString) {
    std::string s = "a passcode that is long enough to live on the heap";
    const char* p = s.data();
    const size_t cap = s.capacity();
    base::secure_wipe(s);
    EXPECT_TRUE(s.empty());
    for (size_t i = 0; i < cap; ++i) ASSERT_EQ(p[i], 0) << i;
}

TEST(Wipe, ConstantTimeCompareAgreesWithMemcmp) {
    const uint8_t a[] = {1, 2, 3, 4}, b[] = {1, 2, 3, 5};
    EXPECT_TRUE(base::ct_equal(a, a, 4));
    EXPECT_FALSE(base::ct_equal(a, b, 4));
    EXPECT_TRUE(base::ct_equal(a, b, 3));
    EXPECT_TRUE(base::ct_equal(a, b, 0));
}

TEST(Wipe, SecretContainersWork) {
    base::SecretBytes k(32, 0x5a);
    k.resize(1000, 1);  // reallocation wipes the old block
    EXPECT_EQ(k[0], 0x5a);
    base::SecretString pw = "hunter2";
    pw += std::string(100, 'x');
    EXPECT_EQ(pw.size(), 107u);
}

}  // namespace
