/*
 * Checks that wiping clears a string's storage, that the constant-time comparison gives the right
 * answers, and that the secret containers keep their contents out of the string object. The last
 * tests rely on a pointer range check to tell inline storage from allocated storage.
 */
#include "base/wipe.h"

#include <gtest/gtest.h>

namespace {

TEST(Wipe, ClearsTheWholeCapacityOfAString) {
    std::string s = "a passcode that is long enough to live on the heap";
    // The pointer is taken before the wipe and read after it, so the test depends on the string
    // keeping its buffer.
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
    // The arrays differ only at index 3, which a length of 3 leaves out.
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

namespace {

// Whether a string's characters live inside the string object (where no allocator wipes them).
template <class S>
bool stored_in_object(const S& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* o = reinterpret_cast<const unsigned char*>(&s);
    // The range is half open: an address just past the object counts as outside.
    return p >= o && p < o + sizeof(S);
}

TEST(Wipe, SecretStringsNeverKeepTheirContentsInsideTheObject) {
    base::SecretString empty;
    base::SecretString short_one = "1234";
    base::SecretString copy = short_one;
    base::SecretString moved = std::move(copy);
    base::SecretString assigned;
    assigned = std::string_view("pin");
    base::SecretU16String wide = u"pw";
    // The list includes copy, which has been moved from by now.
    for (const base::SecretString* s : {&empty, &short_one, &copy, &moved, &assigned})
        EXPECT_FALSE(stored_in_object(*s));
    EXPECT_FALSE(stored_in_object(wide));
    EXPECT_EQ(moved, "1234");
    EXPECT_EQ(assigned, "pin");
    moved.wipe();
    EXPECT_TRUE(moved.empty());
    EXPECT_FALSE(stored_in_object(moved));
}

}  // namespace
