// The workspace of one multiplication: created once, and cleared when it is freed.
#include <gtest/gtest.h>

#include "cryptocore/pubkey/cc_ec_arith.h"

namespace {

TEST(EcWorkspace, CreatedOnceAndClearedWhenFreed) {
    cc_ec_workspace* ws = nullptr;
    ASSERT_EQ(cc_ec_field_ops.workspace_create(&ws), 0);
    ASSERT_NE(ws, nullptr);
    cc_ec_workspace* same = ws;
    EXPECT_EQ(cc_ec_field_ops.workspace_create(&ws), cc_ec_workspace_exists);
    EXPECT_EQ(ws, same);
    cc_ec_field_ops.workspace_free(&ws, &cc_ec_field_ops);
    EXPECT_EQ(ws, nullptr);
}

}  // namespace
