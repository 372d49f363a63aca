// The outcome of reading a record as one text ("ok" or the error), for tables of cases.
#pragma once

#include <string>

#include "model/json/record.h"

namespace plumet::test_support {

struct ReadCase {
    std::string json;
    std::string outcome;  // "ok" or the error text
};

template <class T>
std::string value_outcome(const std::string& json_text) {
    auto r = json::from_value<T>(json::Value::parse(json_text));
    return r ? "ok" : r.error();
}

template <class T>
std::string text_outcome(const std::string& json_text) {
    auto r = json::from_text<T>(json_text);
    return r ? "ok" : r.error();
}

}  // namespace plumet::test_support
