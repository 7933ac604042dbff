#pragma once

#include "jsoncodec/JSONDecoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

// Helpers the codec's test files share.

// Expects `action` to raise fnd::Exception with this name and reason.
inline void expectRaises(const std::function<void()>& action, const std::string& name, const std::string& reason) {
    try {
        action();
        ADD_FAILURE() << "no exception; expected " << reason;
    } catch (const fnd::Exception& exception) {
        EXPECT_EQ(exception.name(), name);
        EXPECT_EQ(exception.reason(), reason);
    }
}

// Parses text that must parse.
inline fnd::Ref<fnd::Object> parseValid(const std::string& text, JcParseOptionFlags options = 0) {
    fnd::Error error;
    auto result = objectFromJSONStringWithParseOptions(text, options, &error);
    EXPECT_NE(result, nullptr) << text << ": " << error.localizedDescription;
    return result;
}
