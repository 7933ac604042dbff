/*
 * Checks how KVCModel fills the string fields of a subclass from JSON by key, and how it reads
 * them back.
 */
#include "core/KVCModel.h"

#include "platform/foundation/Json.h"

#include <gtest/gtest.h>

namespace {

class Statement : public KVCModel {
public:
    std::string code;
    std::string volume;

protected:
    // Maps each key to a member pointer; the base class reaches the fields only through this
    // lookup, so a key left out here counts as unknown.
    std::string* fieldForKey(std::string_view key) override {
        return fieldIn(*this, key, { { "code", &Statement::code }, { "volume", &Statement::volume } });
    }
};

TEST(KVCModelTest, FillsDeclaredKeysAndIgnoresTheRest) {
    Statement model;
    model.volume = "kept";
    model.setValuesForKeysWithDictionary(
        fnd::Json { { "code", "100020" }, { "volume", 1024 }, { "unknown", "x" }, { "nested", { { "a", 1 } } } });
    EXPECT_EQ(model.code, "100020");
    EXPECT_EQ(model.volume, "1024") << "a number in a text field is kept as its text";
    EXPECT_EQ(model.valueForKey("code"), "100020");
    EXPECT_EQ(model.valueForKey("unknown"), std::nullopt);
}

TEST(KVCModelTest, ValuesThatAreNotTextsBecomeTextsOrLeaveTheFieldAlone) {
    Statement model;
    model.code = "before";
    model.setValue(fnd::Json::array({ 1, 2 }), "code");
    EXPECT_EQ(model.code, "before");
    // true is stored as "1", and the null below empties the field, whereas the array above left it
    // untouched.
    model.setValue(true, "code");
    EXPECT_EQ(model.code, "1");
    model.setValue(nullptr, "code");
    EXPECT_EQ(model.code, "");
    model.setValuesForKeysWithDictionary(fnd::Json::array({ "code" }));
    EXPECT_EQ(model.code, "");
}

} // namespace
