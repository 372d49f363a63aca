// Campaign messages made in one line by the tests that render or check them.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "model/message_records.h"

namespace plumet::test_support {

inline Message message_of(std::optional<std::string> sender, std::string text, std::string encoding = "auto",
                          std::string strategy = "commercial") {
    Message m;
    m.sender = std::move(sender);
    m.text = std::move(text);
    m.encoding = std::move(encoding);
    m.strategy = std::move(strategy);
    return m;
}

}  // namespace plumet::test_support
