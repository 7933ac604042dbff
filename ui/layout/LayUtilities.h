#pragma once

#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class LayViewAttribute;
class LayBoxedValue;

// The type encodings that boxed values carry, as the value-boxing helper compares them.
inline constexpr const char* kLayEncodingObject = "@";
inline constexpr const char* kLayEncodingPoint = "{CGPoint=dd}";
inline constexpr const char* kLayEncodingSize = "{CGSize=dd}";
inline constexpr const char* kLayEncodingEdgeInsets = "{UIEdgeInsets=dddd}";

// The type encoding of a C++ type: "d" double, "f" float, "i" int, "q" 64-bit, "s"
// short, "c" 8-bit, "B" bool, "C", "I", "Q", "S" their unsigned forms, the three
// structure encodings above for points, sizes and edge insets, "D" for long double (which
// boxes to nothing) and "@" for any object (views, view attributes, boxed values).
template <class T>
constexpr const char* layTypeEncoding() {
    using U = std::remove_cv_t<std::remove_reference_t<T>>;
    if constexpr (std::is_same_v<U, bool>) {
        return "B";
    } else if constexpr (std::is_same_v<U, double>) {
        return "d";
    } else if constexpr (std::is_same_v<U, float>) {
        return "f";
    } else if constexpr (std::is_same_v<U, long double>) {
        return "D";
    } else if constexpr (std::is_integral_v<U>) {
        constexpr bool isSigned = std::is_signed_v<U>;
        if constexpr (sizeof(U) == 1) {
            return isSigned ? "c" : "C";
        } else if constexpr (sizeof(U) == 2) {
            return isSigned ? "s" : "S";
        } else if constexpr (sizeof(U) == 4) {
            return isSigned ? "i" : "I";
        } else {
            return isSigned ? "q" : "Q";
        }
    } else if constexpr (std::is_same_v<U, ui::Point>) {
        return kLayEncodingPoint;
    } else if constexpr (std::is_same_v<U, ui::Size>) {
        return kLayEncodingSize;
    } else if constexpr (std::is_same_v<U, ui::EdgeInsets>) {
        return kLayEncodingEdgeInsets;
    } else {
        return kLayEncodingObject;
    }
}

// The general value-boxing helper: `value` points at one value of the type that
// `typeEncoding` names. "@" (the value is a LayBoxedValue) gives that very object back;
// numbers become numbers, points, sizes and edge insets become values tagged with their
// encoding; any other encoding gives nothing.
LayBoxedValue layBoxValue(std::string_view typeEncoding, const void* value);

// What a relation or an offset step takes: nothing, a view, a view attribute, an array of
// these, or a boxed value - a number that keeps the type encoding it was boxed with, or a
// point, size or edge insets tagged with theirs. Raw numbers, points, sizes and edge
// insets convert implicitly, boxed by their type, so `equalTo(100)` reads like the
// boxed `equalTo(@100)` it stands for. Objects are shared: a copy is the same object.
class LayBoxedValue {
public:
    enum class Kind { Nothing, View, ViewAttribute, Array, Number, Point, Size, EdgeInsets };

    LayBoxedValue() = default;
    LayBoxedValue(std::nullptr_t) {}
    template <class V, std::enable_if_t<std::is_base_of_v<ui::View, V>, int> = 0>
    LayBoxedValue(const std::shared_ptr<V>& view) : LayBoxedValue(fromView(view)) {}
    LayBoxedValue(const std::shared_ptr<LayViewAttribute>& attribute);
    LayBoxedValue(std::vector<LayBoxedValue> array);
    template <class V, std::enable_if_t<std::is_base_of_v<ui::View, V>, int> = 0>
    LayBoxedValue(const std::vector<std::shared_ptr<V>>& views)
        : LayBoxedValue(std::vector<LayBoxedValue>(views.begin(), views.end())) {}
    template <class T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0>
    LayBoxedValue(T value) : LayBoxedValue(layBoxValue(layTypeEncoding<T>(), &value)) {}
    LayBoxedValue(ui::Point point) : LayBoxedValue(layBoxValue(kLayEncodingPoint, &point)) {}
    LayBoxedValue(ui::Size size) : LayBoxedValue(layBoxValue(kLayEncodingSize, &size)) {}
    LayBoxedValue(ui::EdgeInsets insets) : LayBoxedValue(layBoxValue(kLayEncodingEdgeInsets, &insets)) {}

    // A number as it was boxed from a value of the encoding's type.
    static LayBoxedValue number(double value, std::string typeEncoding);

    Kind kind() const { return m_kind; }
    bool isNothing() const { return m_kind == Kind::Nothing; }
    // Numbers, points, sizes and edge insets: what a relation takes as a constant.
    bool isValue() const { return m_kind >= Kind::Number; }
    // "d", "i", kLayEncodingSize, ...; empty for objects and nothing.
    const std::string& typeEncoding() const { return m_encoding; }

    double numberValue() const { return m_numbers[0]; }
    ui::Point pointValue() const { return { m_numbers[0], m_numbers[1] }; }
    ui::Size sizeValue() const { return { m_numbers[0], m_numbers[1] }; }
    ui::EdgeInsets edgeInsetsValue() const { return { m_numbers[0], m_numbers[1], m_numbers[2], m_numbers[3] }; }
    const std::shared_ptr<ui::View>& view() const { return m_view; }
    const std::shared_ptr<LayViewAttribute>& viewAttribute() const { return m_attribute; }
    const std::vector<LayBoxedValue>& array() const { return m_array; }

    // The same object (views, attributes), or equal values of the same kind and encoding.
    bool isSame(const LayBoxedValue& other) const;

private:
    friend LayBoxedValue layBoxValue(std::string_view typeEncoding, const void* value);
    static LayBoxedValue fromView(std::shared_ptr<ui::View> view);

    Kind m_kind { Kind::Nothing };
    std::string m_encoding;
    double m_numbers[4] {};
    std::shared_ptr<ui::View> m_view;
    std::shared_ptr<LayViewAttribute> m_attribute;
    std::vector<LayBoxedValue> m_array;
};

// The shorthand: boxes a raw value by the type encoding of its declared type; an object
// passes through unchanged.
template <class T>
LayBoxedValue LAYBoxValue(const T& value) {
    constexpr const char* encoding = layTypeEncoding<T>();
    if constexpr (std::string_view(encoding) == kLayEncodingObject) {
        const LayBoxedValue object(value);
        return layBoxValue(encoding, &object);
    } else {
        return layBoxValue(encoding, &value);
    }
}
