/*
 * Turns one contact list of the account into a table ready for import. The list's description is
 * fetched first and gives the label and the columns; the contacts then come page by page through
 * read_pages and become one row each. Headers and cells are both produced by walking the same
 * column vector, which keeps them aligned. An error of the web API travels beside read_pages,
 * whose own errors are plain text, so that it reaches the caller whole.
 */
#include "campaign/connectors/account_lists.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "campaign/connectors/paged_read.h"
#include "common/text.h"
#include "i18n/i18n.h"
#include "webapi/webapi.h"

namespace plumet {
namespace {

// The key finds the value in a contact, the label is the header shown. Keys are unique within a
// table; labels are not checked and may repeat.
struct ListColumn {
    std::string key;
    std::string label;
};

// The keys of "BaseFields": strings, or objects whose "key" is a string.
std::vector<std::string> base_keys(const json::Value& description) {
    std::vector<std::string> keys;
    const auto it = description.is_object() ? description.find("BaseFields") : description.end();
    // A missing or non-array "BaseFields" gives no keys rather than an error, and the table then
    // lacks the optional standard columns.
    if (!description.is_object() || it == description.end() || !it->is_array()) return keys;
    for (const auto& element : *it) {
        if (element.is_string()) {
            keys.push_back(element.get<std::string>());
        } else if (element.is_object()) {
            if (auto key = element.find("key"); key != element.end() && key->is_string())
                keys.push_back(key->get<std::string>());
        }
    }
    return keys;
}

std::vector<ListColumn> list_columns(const json::Value& description) {
    // The standard headers stay French, as every import source names them (the preview matches them).
    std::vector<ListColumn> columns{{"phone", "Téléphone"}};
    const std::vector<std::string> base = base_keys(description);
    const auto named = [&](std::string_view key) { return std::ranges::find(base, key) != base.end(); };
    if (named("firstName")) columns.push_back({"firstName", "Prénom"});
    if (named("lastName")) columns.push_back({"lastName", "Nom"});
    if (named("email")) columns.push_back({"email", "E-mail"});

    const auto it = description.is_object() ? description.find("ExtraFields") : description.end();
    if (!description.is_object() || it == description.end() || !it->is_array()) return columns;
    // A blank label falls back to the key: {"key":"city","label":" "} gives a column "city"
    // labelled "city". A later plain "city" is then skipped as a duplicate.
    for (const auto& element : *it) {
        ListColumn column;
        if (element.is_string()) {
            column.key = element.get<std::string>();
            column.label = column.key;
        } else if (element.is_object()) {
            if (auto key = element.find("key"); key != element.end() && key->is_string()) column.key = key->get<std::string>();
            const auto label = element.find("label");
            const bool has_label = label != element.end() && label->is_string() &&
                                   !trim_white_space(label->get_ref<const std::string&>()).empty();
            column.label = has_label ? label->get<std::string>() : column.key;
        }
        // An element that is neither a string nor an object, or an object without a string "key",
        // arrives here with an empty key and is dropped.
        if (column.key.empty()) continue;
        // The standard columns are already in the vector, so an extra field keyed "phone" is
        // dropped too and the standard header stays.
        if (std::ranges::any_of(columns, [&](const ListColumn& c) { return c.key == column.key; })) continue;
        columns.push_back(std::move(column));
    }
    return columns;
}

std::string cell_of(const json::Value& contact, const std::string& key) {
    if (!contact.is_object()) return {};
    const auto it = contact.find(key);
    if (it == contact.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    // Numbers, booleans and nested values become compact text, such as 42 or ["a","b"]. The
    // replace handler substitutes invalid UTF-8 where the default one would throw and abort the
    // whole import.
    return it->dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

// The id stands in only when "ListName" is absent or not a string; an empty name is used as it is.
std::string list_label(const json::Value& description, std::int64_t list_id) {
    if (description.is_object()) {
        if (auto name = description.find("ListName"); name != description.end() && name->is_string())
            return build_message("Liste « {n} »", {{"n", name->get<std::string>()}});
    }
    return build_message("Liste {list_id}", {{"list_id", std::to_string(list_id)}});
}

}  // namespace

StagedImport parse_list_contacts_page(std::string label, const json::Value& description,
                                      const std::vector<json::Value>& contacts) {
    const std::vector<ListColumn> columns = list_columns(description);
    StagedImport table;
    table.label = std::move(label);
    for (const auto& column : columns) table.headers.push_back(column.label);
    table.rows.reserve(contacts.size());
    for (const auto& contact : contacts) {
        std::vector<std::string> row;
        row.reserve(columns.size());
        // A cell is pushed even when the contact lacks the field or is not an object, so each row
        // is as long as the header.
        for (const auto& column : columns) row.push_back(cell_of(contact, column.key));
        table.rows.push_back(std::move(row));
    }
    return table;
}

std::expected<StagedImport, OpError> fetch_list_contacts(const ApiAccess& access, std::int64_t list_id) {
    const std::string list_path = "/lists/" + std::to_string(list_id);
    auto description = api_request(access, list_path, {{"withTypes", "true"}});
    if (!description) return std::unexpected(std::move(description.error()));
    std::string label = list_label(*description, list_id);

    // The record cap keeps its default of 2,500,000. Full pages reach the page limit first, at 400
    // × 5000 = 2,000,000 contacts, hence the figure in the sentence below.
    PageLimits limits;
    limits.max_pages = kListMaxPages;
    limits.repeated = RepeatedPage::Fail;
    limits.endless_text = build_message("Liste trop volumineuse pour être importée (plus de 2 millions de contacts).");
    limits.repeated_text = build_message("L'API renvoie la même page de contacts en boucle : import interrompu.");
    // The web API's own error (the session-retry signal among them) is kept as it came.
    std::optional<OpError> api_error;
    const std::string contacts_path = list_path + "/contacts";
    auto contacts = read_pages(limits, [&](std::size_t, std::size_t offset) -> std::expected<Page, std::string> {
        auto answer = api_request(access, contacts_path,
                                  {{"limit", std::to_string(kListPageSize)}, {"offset", std::to_string(offset)}});
        if (!answer) {
            // A page reader can fail only with a text, so the full error is set aside here and the
            // empty text merely stops read_pages.
            api_error = std::move(answer.error());
            return std::unexpected(std::string());
        }
        Page page;
        if (answer->is_array()) page.records.assign(std::make_move_iterator(answer->begin()), std::make_move_iterator(answer->end()));
        // With 12,000 contacts the pages hold 5000, 5000 and 2000, and the third is the last. With
        // exactly 10,000 a third request is still made; its empty page ends the read.
        page.last = page.records.size() < static_cast<std::size_t>(kListPageSize);
        return page;
    });
    // This test must come before the next one: a web API failure also makes `contacts` an error,
    // but one that holds only the empty text.
    if (api_error) return std::unexpected(std::move(*api_error));
    if (!contacts) return std::unexpected(OpError(std::move(contacts.error())));
    return parse_list_contacts_page(std::move(label), *description, *contacts);
}

}  // namespace plumet
