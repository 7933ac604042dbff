/*
 * Packs raw numbers, geometry structures and layout objects into one tagged value type, and
 * compares such values. layBoxValue() picks the conversion from the type encoding alone, so the
 * encoding must match what the pointer really points at. Numbers and structures share an array of
 * four doubles, while views, attributes and arrays have their own members.
 */
#include "ui/layout/LayUtilities.h"

#include "ui/layout/LayViewAttribute.h"

#include <cstring>

namespace {

template <class T>
double read(const void* value) {
    // Copying the bytes works for any alignment of the source. The result is a double, so 64-bit
    // integers beyond 2^53 are rounded.
    T number;
    std::memcpy(&number, value, sizeof number);
    return static_cast<double>(number);
}

} // namespace

LayBoxedValue layBoxValue(std::string_view typeEncoding, const void* value) {
    if (value == nullptr) {
        return {};
    }
    if (typeEncoding == kLayEncodingObject) {
        return *static_cast<const LayBoxedValue*>(value);
    }
    LayBoxedValue boxed;
    auto structure = [&](LayBoxedValue::Kind kind, int count) {
        boxed.m_kind = kind;
        boxed.m_encoding = std::string(typeEncoding);
        // Relies on the geometry structures being nothing but doubles in a row, two or four as
        // their encoding spells out. Slots that are not filled stay zero, which isSame() needs
        // because it compares all four.
        std::memcpy(boxed.m_numbers, value, sizeof(double) * static_cast<size_t>(count));
        return boxed;
    };
    if (typeEncoding == kLayEncodingPoint) {
        return structure(LayBoxedValue::Kind::Point, 2);
    }
    if (typeEncoding == kLayEncodingSize) {
        return structure(LayBoxedValue::Kind::Size, 2);
    }
    if (typeEncoding == kLayEncodingEdgeInsets) {
        return structure(LayBoxedValue::Kind::EdgeInsets, 4);
    }
    struct NumberType {
        const char* encoding;
        double (*read)(const void*);
    };
    static const NumberType kNumbers[] = {
        { "d", read<double> },
        { "f", read<float> },
        { "i", read<int32_t> },
        { "q", read<int64_t> },
        { "s", read<int16_t> },
        { "c", read<int8_t> },
        // Any non-zero byte is true.
        { "B", [](const void* v) { return read<uint8_t>(v) != 0 ? 1.0 : 0.0; } },
        { "C", read<uint8_t> },
        { "I", read<uint32_t> },
        { "Q", read<uint64_t> },
        { "S", read<uint16_t> },
    };
    // The comparison is by text, not by pointer. An encoding missing from the table, such as "D",
    // falls out of the loop and gives nothing.
    for (const NumberType& type : kNumbers) {
        if (typeEncoding == type.encoding) {
            return LayBoxedValue::number(type.read(value), type.encoding);
        }
    }
    return {};
}

LayBoxedValue::LayBoxedValue(const std::shared_ptr<LayViewAttribute>& attribute) {
    // A null attribute stays Nothing, as a null view does in fromView(), so readers that have
    // checked the kind can use the pointer without testing it.
    if (attribute != nullptr) {
        m_kind = Kind::ViewAttribute;
        m_attribute = attribute;
    }
}

LayBoxedValue::LayBoxedValue(std::vector<LayBoxedValue> array) : m_kind(Kind::Array), m_array(std::move(array)) {}

LayBoxedValue LayBoxedValue::fromView(std::shared_ptr<ui::View> view) {
    LayBoxedValue boxed;
    if (view != nullptr) {
        boxed.m_kind = Kind::View;
        boxed.m_view = std::move(view);
    }
    return boxed;
}

LayBoxedValue LayBoxedValue::number(double value, std::string typeEncoding) {
    LayBoxedValue boxed;
    boxed.m_kind = Kind::Number;
    boxed.m_encoding = std::move(typeEncoding);
    boxed.m_numbers[0] = value;
    return boxed;
}

// Objects are compared by pointer: two results of lay_left() for one view are different here,
// although LayViewAttribute::isEqual() finds them equal. Arrays must match element by element, in
// order.
bool LayBoxedValue::isSame(const LayBoxedValue& other) const {
    if (m_kind != other.m_kind) {
        return false;
    }
    switch (m_kind) {
    case Kind::Nothing:
        return true;
    case Kind::View:
        return m_view == other.m_view;
    case Kind::ViewAttribute:
        return m_attribute == other.m_attribute;
    case Kind::Array:
        if (m_array.size() != other.m_array.size()) {
            return false;
        }
        for (size_t i = 0; i < m_array.size(); ++i) {
            if (!m_array[i].isSame(other.m_array[i])) {
                return false;
            }
        }
        return true;
    default:
        // The encoding counts too, so 100 boxed from an int ("i") differs from 100.0 boxed from a
        // double ("d"). The numbers are compared bit by bit, which tells 0.0 from -0.0.
        return m_encoding == other.m_encoding && std::memcmp(m_numbers, other.m_numbers, sizeof m_numbers) == 0;
    }
}
