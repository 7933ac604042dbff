#include "tools/appserver/WireCodec.h"

#include <gtest/gtest.h>

TEST(WireCodecTest, Placeholder) {
    EXPECT_EQ(appsrv::wire::base64Encode(fnd::dataFromString("abc")), "YWJj");
}
