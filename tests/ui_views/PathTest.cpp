/*
 * Checks that a path built from a rectangle has five elements.
 */
#include "platform/ui/Path.h"

#include <gtest/gtest.h>

TEST(PathTest, Placeholder) {
    ui::Path p = ui::Path::rect({ 0, 0, 10, 10 });
    EXPECT_EQ(p.elements().size(), 5u);
}
