/*
 * Reads, checks, rewrites and stores the list of merge functions through a MergeDocument, and
 * keeps no state of its own. Names are compared by their fold_accents key, whereas rule fields and
 * operators are compared byte for byte. validate_functions checks a list against the columns as
 * they are when it is saved. A column deleted afterwards is recorded by
 * forget_column_in_functions, which blanks the field of its rules, and check_functions_columns
 * turns such a blank into a message once a text uses the function. An error text of the document
 * is passed up unchanged.
 */
#include "campaign/message/merge_functions.h"

#include <array>
#include <utility>

#include "campaign/message/merge_fields.h"
#include "campaign/message/send_dates.h"
#include "common/text.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// needs_no_value names the last two again, so a change of their spelling must be made in both
// places.
constexpr std::array<std::string_view, 10> kOperators = {
    "equals", "not_equals", "contains", "not_contains", "starts", "not_starts", "ends", "not_ends",
    "empty",  "not_empty"};

bool needs_no_value(std::string_view op) { return op == "empty" || op == "not_empty"; }

// The key is compared as it is with merge_key, so callers fold a name first. The pointer leads
// into the caller's columns and lasts no longer than they do.
const Column* column_with_key(std::span<const Column> columns, std::string_view key) {
    for (const Column& c : columns)
        if (c.merge_key == key) return &c;
    return nullptr;
}

}  // namespace

std::vector<MergeFunction> functions_of_setting(const std::optional<json::Value>& value) {
    if (!value || !value->is_array()) return {};
    return json::from_value<std::vector<MergeFunction>>(*value).value_or(std::vector<MergeFunction>{});
}

std::expected<std::vector<MergeFunction>, std::string> read_functions_setting(MergeDocument& document) {
    auto value = document.functions_setting();
    // Only a failure of the document stops here: an absent setting is an empty optional inside a
    // successful result, and becomes the empty list below.
    if (!value) return std::unexpected(value.error());
    return functions_of_setting(*value);
}

std::optional<std::string> check_function_name(std::string_view name, std::span<const Column> columns) {
    if (name.empty()) return build_message("Donnez un nom à chaque fonction.");
    // A field could not cite such a function: "{{url:Nom}}" is read as the value form of "Nom",
    // not as a function named "url:Nom", and the merge-field pattern admits no brace inside a
    // name.
    if (name.find_first_of(":{}") != std::string_view::npos)
        return build_message("« {name} » : le nom d'une fonction ne peut contenir ni accolade ni deux-points.",
                             {{"name", name}});
    const std::string key = fold_accents(name);
    if (key == "phone") return build_message("« {name} » est un nom réservé.", {{"name", name}});
    if (const Column* column = column_with_key(columns, key))
        return build_message(
            "La fonction « {name} » porte le nom de la colonne « {column} » (majuscules, accents et ponctuation "
            "ne comptent pas).",
            {{"name", name}, {"column", column->label}});
    if (is_send_date_name(key)) return build_message("« {name} » est le nom d'une date d'envoi.", {{"name", name}});
    return std::nullopt;
}

bool is_known_rule_field(std::string_view field, std::span<const Column> columns) {
    if (field == "country" || field == "phone") return true;
    // Ids are compared as text, not parsed: with a column of id 12, "c12" is known but "c012" and
    // "c" are not. The empty field left by a deleted column fails here.
    if (!field.starts_with('c')) return false;
    for (const Column& c : columns)
        if (field.substr(1) == std::to_string(c.id)) return true;
    return false;
}

bool is_known_rule_operator(std::string_view op) {
    for (std::string_view known : kOperators)
        if (op == known) return true;
    return false;
}

std::expected<void, std::string> validate_functions(MergeDocument& document, std::vector<MergeFunction> functions) {
    auto columns = document.columns();
    if (!columns) return std::unexpected(columns.error());
    std::set<std::string> seen;
    for (MergeFunction& function : functions) {
        // Trimmed before the check, so that a name made of blanks counts as empty and the stored
        // name is the trimmed one.
        function.name = std::string(trim_white_space(function.name));
        if (auto message = check_function_name(function.name, *columns)) return std::unexpected(std::move(*message));
        // The set holds folded keys, so "Prénom" and "prenom" collide; the message quotes the
        // later one.
        if (!seen.insert(fold_accents(function.name)).second)
            return std::unexpected(build_message("Deux fonctions s'appellent « {name} ».", {{"name", function.name}}));
        // Done before the rules are checked, so a rule dropped here cannot refuse the list for its
        // field or operator. "equals" with a blank value goes, "empty" with a blank value stays. A
        // function left without rules is still stored.
        std::erase_if(function.rules, [](const Rule& rule) {
            return !needs_no_value(rule.op) && trim_white_space(rule.value).empty();
        });
        for (const Rule& rule : function.rules) {
            if (!is_known_rule_field(rule.field, *columns))
                return std::unexpected(
                    build_message("La condition de la fonction « {name} » cite un champ inconnu ({field}).",
                                  {{"name", function.name}, {"field", rule.field}}));
            // The store refuses such a rule when it counts the recipients: stored, it would stop every preview,
            // estimate, check and sending of a message that uses the function.
            if (!is_known_rule_operator(rule.op))
                return std::unexpected(
                    build_message("La condition de la fonction « {name} » utilise un opérateur inconnu ({op}).",
                                  {{"name", function.name}, {"op", rule.op}}));
        }
    }
    return document.store_functions_setting(json::to_value(functions));
}

std::expected<void, std::string> forget_column_in_functions(MergeDocument& document, std::int64_t column) {
    auto functions = read_functions_setting(document);
    if (!functions) return std::unexpected(functions.error());
    // Column 12 gives "c12", the spelling is_known_rule_field accepts; comparing whole fields
    // leaves "c1" and "c120" alone.
    std::string field(1, 'c');
    field += std::to_string(column);
    bool changed = false;
    for (MergeFunction& function : *functions)
        for (Rule& rule : function.rules)
            if (rule.field == field) {
                // Removing the rule would silently change which recipients the condition matches.
                // Emptied, it is an unknown field, which validate_functions refuses unless the
                // rule is dropped for want of a value.
                rule.field.clear();
                changed = true;
            }
    if (!changed) return {};
    return document.store_functions_setting(json::to_value(*functions));
}

std::set<std::string> collect_used_merge_names(std::string_view text) {
    std::set<std::string> used;
    for (MergeField& field : find_merge_fields(text)) used.insert(std::move(field.base_key));
    return used;
}

std::expected<std::vector<std::string>, std::string> check_functions_columns(MergeDocument& document,
                                                                             std::string_view text) {
    auto columns = document.columns();
    if (!columns) return std::unexpected(columns.error());
    const std::set<std::string> used = collect_used_merge_names(text);
    auto functions = read_functions_setting(document);
    if (!functions) return std::unexpected(functions.error());
    std::vector<std::string> messages;
    for (const MergeFunction& function : *functions) {
        const std::string key = fold_accents(function.name);
        // A function the text does not cite is passed over, so its broken condition does not hold
        // up this message.
        if (!used.contains(key)) continue;
        if (function.legacy_condition) {
            messages.push_back(build_message(
                "La condition de la fonction « {name} » n'a pas pu être reprise de l'ancienne version : refaites-la "
                "(Message > Fonctions).",
                {{"name", function.name}}));
            continue;
        }
        bool deleted_column = false;
        // One unknown field is enough, and several still give a single message for the function.
        for (const Rule& rule : function.rules) deleted_column = deleted_column || !is_known_rule_field(rule.field, *columns);
        if (deleted_column) {
            messages.push_back(build_message(
                "La condition de la fonction « {name} » cite une colonne supprimée : corrigez-la (Message > Fonctions).",
                {{"name", function.name}}));
            continue;
        }
        // Columns may have changed since the function was stored, so the clash is tested again.
        // This test limits the check to functions sharing a column's key; check_function_name then
        // supplies the wording.
        if (column_with_key(*columns, key))
            if (auto message = check_function_name(function.name, *columns)) messages.push_back(std::move(*message));
    }
    return messages;
}

}  // namespace plumet
