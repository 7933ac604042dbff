/*
 * Checks how raw C++ values are boxed and how a boxed value then sets a constraint's constant.
 * LAYBoxValue picks the kind and the encoding text from the static type of its argument, while
 * layBoxValue is given the encoding as text and reads through a pointer. A value outside the known
 * types gives a box of kind Nothing. valueOffset takes from a box the part that suits the
 * constraint's attribute and leaves the constant alone when there is none.
 */
#include "tests/ui_layout/LayoutTestSupport.h"
#include "ui/layout/LayUtilities.h"

#include <limits>

using namespace laytest;
using ui::EdgeInsets;
using ui::Point;
using ui::Size;

namespace {

using LayUtilitiesTest = LayoutFixture;
using Kind = LayBoxedValue::Kind;

} // namespace

TEST_F(LayUtilitiesTest, RawValuesBoxByTheirDeclaredType) {
    struct Case {
        const char* name;
        LayBoxedValue boxed;
        Kind kind;
        std::string encoding;
        double number;
    };
    // Signed integers have lower-case letters and unsigned ones the same letter in upper case,
    // such as s and S. The numbers are chosen to fit a double exactly, 1 << 40 = 1099511627776
    // among them, so they can be compared with plain equality.
    const Case cases[] = {
        { "double", LAYBoxValue(2.5), Kind::Number, "d", 2.5 },
        { "float", LAYBoxValue(1.5f), Kind::Number, "f", 1.5 },
        { "int", LAYBoxValue(int32_t { -7 }), Kind::Number, "i", -7 },
        { "64-bit", LAYBoxValue(int64_t { 1 } << 40), Kind::Number, "q", 1099511627776.0 },
        { "short", LAYBoxValue(int16_t { -3 }), Kind::Number, "s", -3 },
        { "char", LAYBoxValue(int8_t { -2 }), Kind::Number, "c", -2 },
        { "bool", LAYBoxValue(true), Kind::Number, "B", 1 },
        { "unsigned char", LAYBoxValue(uint8_t { 200 }), Kind::Number, "C", 200 },
        { "unsigned int", LAYBoxValue(uint32_t { 4000000000u }), Kind::Number, "I", 4000000000.0 },
        { "unsigned 64-bit", LAYBoxValue(uint64_t { 5 }), Kind::Number, "Q", 5 },
        { "unsigned short", LAYBoxValue(uint16_t { 65535 }), Kind::Number, "S", 65535 },
        { "implicitly, as equalTo(100) does", LayBoxedValue(100), Kind::Number, "i", 100 },
        { "long double is outside the table", LAYBoxValue(1.0L), Kind::Nothing, "", 0 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.boxed.kind(), c.kind) << c.name;
        EXPECT_EQ(c.boxed.typeEncoding(), c.encoding) << c.name;
        // Asking a box that holds nothing for its number is allowed and gives 0.
        EXPECT_EQ(c.boxed.numberValue(), c.number) << c.name;
    }
    auto point = LAYBoxValue(Point { 1, 2 });
    EXPECT_EQ(point.kind(), Kind::Point);
    EXPECT_EQ(point.typeEncoding(), "{CGPoint=dd}");
    EXPECT_EQ(point.pointValue(), (Point { 1, 2 }));
    auto size = LAYBoxValue(Size { 3, 4 });
    EXPECT_EQ(size.typeEncoding(), "{CGSize=dd}");
    EXPECT_EQ(size.sizeValue(), (Size { 3, 4 }));
    auto insets = LAYBoxValue(EdgeInsets { 5, 6, 7, 8 });
    // The four doubles stand in the order top, left, bottom, right.
    EXPECT_EQ(insets.typeEncoding(), "{UIEdgeInsets=dddd}");
    EXPECT_EQ(insets.edgeInsetsValue(), (EdgeInsets { 5, 6, 7, 8 }));
}

TEST_F(LayUtilitiesTest, TheGeneralHelperComparesEncodingTexts) {
    auto view = addView();
    const LayBoxedValue object(view);
    // For "@" the pointer leads to a LayBoxedValue, not to a view pointer.
    EXPECT_TRUE(layBoxValue("@", &object).isSame(object)) << "an object passes through unchanged";
    EXPECT_EQ(layBoxValue("@", &object).view(), view);
    EXPECT_EQ(LAYBoxValue(view).view(), view);
    const uint8_t notOne = 2;
    EXPECT_EQ(layBoxValue("B", &notOne).numberValue(), 1) << "any non-zero byte is true";
    const double d = 3;
    // The whole text has to match: "dd" is not taken for "d", and {CGSize=ff} fails although its
    // name is known. The pointer is valid throughout, so it is the text alone that is turned down.
    for (const char* unknown : { "x", "", "dd", "{CGRect=dddd}", "{CGSize=ff}", "@?" }) {
        EXPECT_TRUE(layBoxValue(unknown, &d).isNothing()) << unknown;
    }
    // The encoding is a known one here; the null pointer is enough to give nothing.
    EXPECT_TRUE(layBoxValue("d", nullptr).isNothing());
}

TEST_F(LayUtilitiesTest, ValueOffsetsSetWhatFitsTheAttribute) {
    auto view = addView();
    struct Case {
        const char* name;
        LayoutAttribute attribute;
        LayBoxedValue value;
        double constant;
    };
    // Each case starts from 99, so 99 as the result means the value was ignored. Sizes fit width
    // and height, points the centers, insets the edges. On the trailing side insets are negated: {
    // 1, 2, 3, 4 } has 4 on the right and gives -4.
    const Case cases[] = {
        { "boxed int 5 on left", LayoutAttribute::Left, LAYBoxValue(5), 5 },
        { "boxed bool true on top", LayoutAttribute::Top, LAYBoxValue(true), 1 },
        { "boxed size on width", LayoutAttribute::Width, LAYBoxValue(Size { 30, 40 }), 30 },
        { "boxed size on height", LayoutAttribute::Height, LAYBoxValue(Size { 30, 40 }), 40 },
        { "boxed size on left: no change", LayoutAttribute::Left, LAYBoxValue(Size { 30, 40 }), 99 },
        { "boxed point on centerY", LayoutAttribute::CenterY, LAYBoxValue(Point { 1, -2 }), -2 },
        { "boxed point on width: no change", LayoutAttribute::Width, LAYBoxValue(Point { 1, -2 }), 99 },
        { "boxed insets on trailing", LayoutAttribute::Trailing, LAYBoxValue(EdgeInsets { 1, 2, 3, 4 }), -4 },
        { "boxed insets on centerX: no change", LayoutAttribute::CenterX, LAYBoxValue(EdgeInsets { 1, 2, 3, 4 }), 99 },
        { "nothing: no change", LayoutAttribute::Left, LayBoxedValue(), 99 },
        { "a view is no value: no change", LayoutAttribute::Left, LayBoxedValue(view), 99 },
    };
    for (const Case& c : cases) {
        // The constraint is not installed; its constant can be set and read before that.
        auto constraint = LayViewConstraint::make(lay_attribute(view, c.attribute));
        constraint->offset(99);
        // The same object comes back even when the value was ignored, so a chain of calls can go
        // on.
        EXPECT_EQ(&constraint->valueOffset(c.value), constraint.get()) << c.name;
        EXPECT_EQ(constraint->layoutConstant(), c.constant) << c.name;
        // Set back to 99, otherwise the shorthand would pass on the value that valueOffset left
        // behind.
        constraint->offset(99);
        constraint->lay_offset(c.value);
        EXPECT_EQ(constraint->layoutConstant(), c.constant) << c.name << " (shorthand)";
    }
    auto constraint = LayViewConstraint::make(lay_width(view));
    // The shorthand also takes raw values and boxes them: the width picks 12 out of the size, and
    // the byte below counts as a number.
    constraint->lay_offset(Size { 12, 13 });
    EXPECT_EQ(constraint->layoutConstant(), 12);
    constraint->lay_offset(uint8_t { 9 });
    EXPECT_EQ(constraint->layoutConstant(), 9);
}
