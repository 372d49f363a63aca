/*
 * Pins down which commands a page may call, from which window, and which addresses the opener
 * accepts. The built-in permissions are made once and then only read: one test counts the grant
 * itself, the others put commands, callers and addresses to its checks and compare the refusal
 * texts word for word. The glob matcher is tested by itself at the end. A change to the grant has
 * to be matched by the counts and lists here.
 */
#include "app/permissions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace plumet {
namespace {

const Permissions kPermissions = Permissions::built_in();
// The caller that is accepted; the caller test below changes its labels or its flag to get a
// refusal.
const CommandCaller kMain{"main", "main", true};

TEST(Permissions, TheGrantHoldsExactlyTheCapabilityCommands) {
    // A set, so a command with several grant entries counts once; the per-component figures below
    // add up to the same 108.
    std::set<std::string> names;
    for (const GrantEntry& e : kPermissions.grant()) names.insert(e.command);
    EXPECT_EQ(names.size(), 108u);
    std::map<std::string, int> per_component;
    for (const std::string& n : names) {
        const std::size_t bar = n.find('|');
        // "plugin:window|destroy" counts under "plugin:window"; a name without a bar belongs to
        // the application itself.
        ++per_component[bar == std::string::npos ? std::string("app") : n.substr(0, bar)];
    }
    const std::map<std::string, int> expected = {
        {"app", 10}, {"plugin:app", 8}, {"plugin:dialog", 2}, {"plugin:event", 4}, {"plugin:image", 5},
        {"plugin:menu", 22}, {"plugin:opener", 2}, {"plugin:path", 8}, {"plugin:resources", 1},
        {"plugin:tray", 12}, {"plugin:webview", 4}, {"plugin:window", 30}};
    EXPECT_EQ(per_component, expected);
}

TEST(Permissions, GrantedAndRefusedCalls) {
    for (const char* granted : {"launch_take", "dev_log", "doc_call", "update_check", "update_install",
                                "plugin:window|destroy", "plugin:window|set_title", "plugin:dialog|open",
                                "plugin:dialog|save", "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
                                "plugin:event|listen", "plugin:event|unlisten"})
        EXPECT_TRUE(kPermissions.check(granted, kMain)) << granted;
    // Names are compared exactly: a capital letter, a trailing space or an empty name is refused,
    // and the message repeats the name as given.
    for (const char* refused : {"plugin:window|close", "plugin:dialog|message", "plugin:opener|open_path",
                                "plugin:updater|check", "plugin:updater|install", "Doc_call", "doc_call ", "",
                                "no_such_command"})
        EXPECT_EQ(kPermissions.check(refused, kMain).error(), std::string("Command ") + refused + " not allowed by ACL");
}

TEST(Permissions, OnlyTheMainWindowShowingTheApplicationsOwnPagesMayCall) {
    EXPECT_EQ(kPermissions.check("launch_take", {"other", "other", true}).error(),
              "Command launch_take not allowed by ACL");
    EXPECT_EQ(kPermissions.check("launch_take", {"main", "main", false}).error(),
              "Command launch_take not allowed by ACL");
    // The label must match in full; beginning with "main" is not enough.
    EXPECT_EQ(kPermissions.check("dev_log", {"mainx", "mainx", true}).error(), "Command dev_log not allowed by ACL");
    EXPECT_EQ(command_not_found("plugin:menu|new"), "Command plugin:menu|new not found");
}

TEST(Permissions, TheOpenerAdmitsWebMailAndTelephoneAddressesOnly) {
    for (const char* ok : {"https://example.org/a?b", "http://x", "mailto:a@b.example", "tel:+33100000000"})
        EXPECT_TRUE(kPermissions.check_open_url(ok)) << ok;
    // The scheme is compared as written, so capitals or a leading space are enough for a refusal.
    for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "HTTPS://x", "ftp://x", "", " https://x"})
        EXPECT_EQ(kPermissions.check_open_url(no).error(), std::string("Not allowed to open url ") + no);
}

TEST(Permissions, GlobPatterns) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    for (const Case& c : {Case{"main", "main", true}, Case{"main", "main2", false}, Case{"*", "", true},
                          Case{"a*b*c", "axxbyyc", true}, Case{"a*b*c", "axxbyy", false},
                          Case{"https://*", "https://", true}, Case{"*.plumet", "x.sms", false}})
        EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

}  // namespace
}  // namespace plumet
