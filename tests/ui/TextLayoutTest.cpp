#include "platform/ui/TextLayout.h"

#include <gtest/gtest.h>

using namespace ui;
static TextAttributes fa(Font f){TextAttributes a; a.font=f; return a;}

TEST(TextLayoutTest, Smoke) {
    Font f = Font::systemFont(17);
    Size s = sizeOfText("Hello world", f);
    printf("hello %f %f asc %f desc %f lh %f lead %f cap %f\n", s.width, s.height, f.ascender(), f.descender(), f.lineHeight(), f.leading(), f.capHeight());
    Size c = sizeOfText("中文字", f);
    printf("cjk %f %f\n", c.width, c.height);
    Rect r = boundingRect("流量沐栖是一款帮助用户管理流量的APP软件，为用户提供流量的获取、存储、转赠、兑换（M）等功能，同时还可以通过流量玩转各类抽奖、赚取积分等活动。", f, {327, 1e9}, {true, false, false});
    printf("para %s\n", toString(r).c_str());
    auto l = layoutText(AttributedString("The quick brown fox jumps over the lazy dog again and again", fa(Font::systemFont(17))), {100, 0}, 2, LineBreakMode::TruncateTail, TextAlignment::Left);
    for (auto& line : l.lines) printf("line '%s' %s %f %d\n", line.text.c_str(), toString(line.rect).c_str(), line.baseline, line.truncated);
}
