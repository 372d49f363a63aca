// Which commands the page may call: the grant of the window "main", checked before any handler runs, and
// the opener's address scope. Built once with the application context; read-only afterwards.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace plumet {

// One granted command name with the window labels it applies to (glob patterns).
struct GrantEntry {
    std::string command;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;  // empty: any web view of a matching window
};

// Allowed and denied values of a component-wide scope (glob patterns on the address).
struct UrlScope {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// The caller of a command, as the shell sees it.
struct CommandCaller {
    std::string_view window_label;
    std::string_view webview_label;
    bool own_origin = false;  // the calling page is one of the application's own pages
};

class Permissions {
public:
    // The grant of this build: the ten application commands and the framework commands of the capability.
    static Permissions built_in();

    // Admits the call, or answers "Command {cmd} not allowed by ACL".
    std::expected<void, std::string> check(std::string_view command, const CommandCaller& caller) const;
    // Admits an address for the opener, or answers "Not allowed to open url {url}".
    std::expected<void, std::string> check_open_url(std::string_view url) const;

    const std::vector<GrantEntry>& grant() const { return grant_; }
    const std::vector<std::string>& denied() const { return deny_; }

private:
    std::vector<GrantEntry> grant_;  // sorted by command
    std::vector<std::string> deny_;  // sorted
    UrlScope opener_scope_;
};

// "*" stands for any text (possibly empty); every other character stands for itself.
bool glob_match(std::string_view pattern, std::string_view text);

// "Command {cmd} not found": a call that passed the check but that no handler provides.
std::string command_not_found(std::string_view command);

}  // namespace plumet
