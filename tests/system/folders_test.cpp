#include "system/folders.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace plumet {
namespace {

TEST(Folders, XdgVariablesWinWhenAbsolute) {
    std::map<std::string, std::string> vars = {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "relative/path"}};
    auto env = [&](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional(it->second);
    };
    EXPECT_EQ(config_folder(env).value(), "/home/u/.config/com.corvane.plumet");
    EXPECT_EQ(data_folder(env).value(), "/home/u/.local/share/com.corvane.plumet");
    vars["XDG_CONFIG_HOME"] = "/x/cfg";
    vars["XDG_DATA_HOME"] = "/x/data";
    EXPECT_EQ(config_folder(env).value(), "/x/cfg/com.corvane.plumet");
    EXPECT_EQ(log_folder(env).value(), "/x/data/com.corvane.plumet/logs");
}

}  // namespace
}  // namespace plumet
