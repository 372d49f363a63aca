// Runs a table of reading cases against one record type, each read from a parsed value.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "support/read_outcome.h"

namespace plumet::test_support {

template <class T>
void expect_value_outcomes(const std::vector<ReadCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(value_outcome<T>(c.json), c.outcome) << c.json;
}

// The record read from a JSON text that must read.
template <class T>
T read_ok(const std::string& json_text) {
    auto r = json::from_value<T>(json::Value::parse(json_text));
    EXPECT_TRUE(r.has_value()) << json_text << ": " << (r ? "" : r.error());
    return r ? *r : T{};
}

}  // namespace plumet::test_support
