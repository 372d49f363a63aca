/*
 * Decides whether a page's command call or an address to open is allowed. built_in assembles one
 * grant table from the application's commands and the framework's command names, then sorts it,
 * because check finds entries by binary search. Window labels and addresses are matched through
 * the same small glob matcher. A refusal comes back as error text for the caller, not as an
 * exception.
 */
#include "app/permissions.h"

#include <algorithm>

#include "app/app_commands.h"
#include "i18n/i18n.h"

namespace plumet {

namespace {

// One framework component: the prefix is put before each command name, so "plugin:dialog|" and
// "open" become the full name "plugin:dialog|open".
struct Component {
    std::string_view prefix;
    std::vector<std::string_view> commands;
};

// The grant of the window "main" beside the application's ten commands: the core default sets, the window's
// set_title and destroy, the dialog's open and save, and the opener's default set.
std::vector<Component> granted_components() {
    return {
        {"plugin:app|", {"bundle_type", "framework_version", "identifier", "name", "register_listener",
                         "remove_listener", "supports_multiple_windows", "version"}},
        {"plugin:dialog|", {"open", "save"}},
        {"plugin:event|", {"emit", "emit_to", "listen", "unlisten"}},
        {"plugin:image|", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"plugin:menu|", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                          "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                          "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                          "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
        {"plugin:opener|", {"open_url", "reveal_item_in_dir"}},
        {"plugin:path|", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                          "resolve_directory"}},
        {"plugin:resources|", {"close"}},
        {"plugin:tray|", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"plugin:webview|", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"plugin:window|", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "destroy",
                            "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                            "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                            "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                            "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
                            "primary_monitor", "scale_factor", "scene_identifier", "set_title", "theme", "title"}},
    };
}

}  // namespace

// Matches the whole text, not a part of it. With "a*bc" on "abbc", the star first takes nothing
// and "b" matches, then "c" fails against the second "b"; the star is widened to one character and
// "bc" matches the rest.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative match with one backtracking point per "*".
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // Remembers where the star is and where its text starts, trying the empty match first.
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Lets the latest star take one more character and retries from there. Earlier stars
            // need no retry, since their shortest match leaves the most text for what follows.
            p = star + 1;
            t = ++mark;
        } else {
            // A mismatch before the first star cannot be repaired by widening anything.
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Stars left at the end match empty text; any other leftover pattern character means the text
    // was too short.
    return p == pattern.size();
}

Permissions Permissions::built_in() {
    Permissions p;
    // Each application command has its allow permission.
    for (const AppCommand& command : app_commands())
        p.grant_.push_back(GrantEntry{std::string(command.name), {"main"}, {}});
    // These entries, like the application's own, name only the window "main" and leave the web
    // view list empty.
    for (const Component& c : granted_components()) {
        for (std::string_view name : c.commands) {
            p.grant_.push_back(GrantEntry{std::string(c.prefix) + std::string(name), {"main"}, {}});
        }
    }
    // check relies on this order; an entry added after the sort could be missed by its binary
    // search.
    std::sort(p.grant_.begin(), p.grant_.end(),
              [](const GrantEntry& a, const GrantEntry& b) { return a.command < b.command; });
    p.opener_scope_.allow = {"mailto:*", "tel:*", "http://*", "https://*"};
    return p;
}

// A call must pass every stage: not denied, granted by exact name, made from a matching window or
// web view, and coming from one of the application's own pages. Each failure gives the same text,
// so the answer does not tell which stage refused.
std::expected<void, std::string> Permissions::check(std::string_view command, const CommandCaller& caller) const {
    auto refused = [&] {
        return std::unexpected(fill_placeholders("Command {cmd} not allowed by ACL", {{"cmd", command}}));
    };
    // The deny list is consulted first, so a denied name is refused even when it is also granted.
    // The search needs that list sorted too.
    if (std::binary_search(deny_.begin(), deny_.end(), command)) return refused();
    auto it = std::lower_bound(grant_.begin(), grant_.end(), command,
                               [](const GrantEntry& e, std::string_view name) { return e.command < name; });
    // lower_bound stops at the first name not below the command, which may be a later one, hence
    // the equality test.
    if (it == grant_.end() || it->command != command) return refused();
    const bool window_ok = std::any_of(it->windows.begin(), it->windows.end(),
                                       [&](const std::string& w) { return glob_match(w, caller.window_label); });
    // An empty web view list gives false here, leaving the decision to the window label alone.
    const bool webview_ok = std::any_of(it->webviews.begin(), it->webviews.end(),
                                        [&](const std::string& w) { return glob_match(w, caller.webview_label); });
    // One matching label is enough: a web view named in the entry is admitted even in a window
    // that is not.
    if (!window_ok && !webview_ok) return refused();
    if (!caller.own_origin) return refused();
    return {};
}

std::expected<void, std::string> Permissions::check_open_url(std::string_view url) const {
    auto matches = [&](const std::vector<std::string>& patterns) {
        return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& g) { return glob_match(g, url); });
    };
    // A deny match overrides any allow match, and an address that matches neither list is refused,
    // so an empty allow list admits nothing.
    if (matches(opener_scope_.deny) || !matches(opener_scope_.allow))
        return std::unexpected(fill_placeholders("Not allowed to open url {url}", {{"url", url}}));
    return {};
}

std::string command_not_found(std::string_view command) {
    return fill_placeholders("Command {cmd} not found", {{"cmd", command}});
}

}  // namespace plumet
