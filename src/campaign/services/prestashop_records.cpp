/*
 * Turns what the user typed into webservice queries, and the shop's JSON answers into the table
 * staged for the import. Typed values are checked and trimmed first, then one query is built per
 * batch, and prestashop_batch_records pulls the records out of an answer. build_prestashop_table
 * needs the complete lists of customers and addresses, because it joins them by customer id. The
 * functions share no state, and those that can fail return a ready message in place of a value.
 */
#include "campaign/services/prestashop_records.h"

#include <unordered_map>
#include <utility>

#include "common/text.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// The webservice's filters and order, then the batch: what every batch of both resources ends with.
void append_batch_pairs(QueryPairs& pairs, std::size_t batch) {
    // Keeps only records whose deleted flag is 0. The fixed order by id matters because batches
    // are cut by offset: without it, a record could come twice or be missed between two requests.
    // Batch 0 asks for "0,1000" and batch 2 for "2000,1000".
    pairs.emplace_back("filter[deleted]", "[0]");
    pairs.emplace_back("sort", "[id_ASC]");
    pairs.emplace_back("limit", std::to_string(batch * kPrestashopBatch) + "," + std::to_string(kPrestashopBatch));
}

// The shop's date-and-time text cut to its date; its empty date "0000-00-00" gives "".
std::string date_cell(const json::Value& record, std::string_view key) {
    // Ten characters hold the date alone: "2024-03-05 14:22:10" becomes "2024-03-05". A missing or
    // null member gives an empty cell.
    std::string date = truncate_chars(json_field_string(record, key), 10);
    return date.starts_with("0000") ? std::string() : date;
}

// A flag may arrive as 1, "1" or true, and json_field_string reduces these to the two texts
// compared here. Anything else, a missing member included, reads as "Non".
std::string yes_no_cell(const json::Value& record, std::string_view key) {
    const std::string flag = json_field_string(record, key);
    return flag == "1" || flag == "true" ? "Oui" : "Non";
}

// Only the ids 1 and 2 have a title; another id or a missing one leaves the cell empty.
std::string civility_cell(const json::Value& customer) {
    const std::string gender = json_field_string(customer, "id_gender");
    if (gender == "1") return "M.";
    if (gender == "2") return "Mme";
    return {};
}

// The phones of one address as read: mobile, landline.
using AddressPhones = std::pair<std::string, std::string>;

}  // namespace

std::expected<Url, std::string> check_shop_url(std::string_view text) {
    auto url = read_typed_service_address(text);
    if (url) return std::move(*url);
    switch (url.error()) {
        case TypedAddressError::Empty:
            return std::unexpected(build_message("Indiquez l'adresse de votre boutique Prestashop."));
        case TypedAddressError::Invalid: return std::unexpected(build_message("Adresse de la boutique invalide."));
        // Leaves the switch for the https sentence below, so the function still returns a value
        // after the last case.
        case TypedAddressError::NotHttps: break;
    }
    return std::unexpected(
        build_message("L'adresse de la boutique doit être en https:// : la clé du webservice y circule."));
}

// Trimming keeps white space pasted around the key out of the credentials. The result owns its
// text and does not depend on the caller's buffer.
std::expected<std::string, std::string> prestashop_key(std::string_view key) {
    const std::string_view trimmed = trim_white_space(key);
    if (trimmed.empty()) return std::unexpected(build_message("Indiquez la clé du webservice Prestashop."));
    return std::string(trimmed);
}

// Cuts the text at each "&", then each piece at its first "=", so a value may itself contain "=":
// "a=b=c" gives the name "a" and the value "b=c". Nothing is percent-decoded. Blank text gives an
// empty list, not an error, and one unreadable piece rejects the whole filter.
std::expected<QueryPairs, std::string> parse_advanced_filter(std::string_view text) {
    std::string_view rest = trim_white_space(text);
    while (rest.starts_with('&')) rest.remove_prefix(1);
    QueryPairs pairs;
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view piece = trim_white_space(rest.substr(0, amp));
        // Moves on before the piece is examined, so that the continue below cannot loop on the
        // same piece. The npos test is needed because npos + 1 wraps to 0 and would start again
        // from the beginning.
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        // A piece without "=" and a piece such as "=[x]" both end up with an empty name, so the
        // one test below catches both and eq is a real position afterwards.
        const std::string_view name = eq == std::string_view::npos ? std::string_view() : trim_white_space(piece.substr(0, eq));
        if (name.empty())
            return std::unexpected(build_message(
                "Filtre avancé illisible : « {p} » (forme attendue : filter[champ]=[valeur]).", {{"p", piece}}));
        pairs.emplace_back(std::string(name), std::string(trim_white_space(piece.substr(eq + 1))));
    }
    return pairs;
}

QueryPairs prestashop_customers_query(const PrestashopOptions& options, const QueryPairs& advanced, std::size_t batch) {
    // The fields listed here must cover those that build_prestashop_table reads: one left out
    // would raise no error, it would just give empty cells, or "Non" for a flag.
    QueryPairs pairs{{"output_format", "JSON"},
                     {"display", "[id,email,lastname,firstname,id_gender,birthday,company,date_add,date_upd,optin,"
                                 "newsletter,newsletter_date_add,active]"}};
    if (options.newsletter_only) pairs.emplace_back("filter[newsletter]", "[1]");
    if (options.optin_only) pairs.emplace_back("filter[optin]", "[1]");
    pairs.insert(pairs.end(), advanced.begin(), advanced.end());
    append_batch_pairs(pairs, batch);
    return pairs;
}

// Carries no customer filter, so it also brings addresses of customers that the options left out;
// these are simply never looked up when the table is built. id_customer is the field that links an
// address to its customer.
QueryPairs prestashop_addresses_query(std::size_t batch) {
    QueryPairs pairs{{"output_format", "JSON"}, {"display", "[id,id_customer,phone_mobile,phone]"}};
    append_batch_pairs(pairs, batch);
    return pairs;
}

std::string prestashop_failure_text(long status, std::string_view resource) {
    if (status == 401)
        return build_message("Prestashop refuse la clé du webservice : vérifiez-la (Paramètres avancés > Webservice).");
    // Must come before the general 403 below, which would otherwise blame the customers for a
    // refusal on the addresses. The resource makes a difference for this status only.
    if (status == 403 && resource == kPrestashopAddresses)
        return build_message(
            "Cette clé n'a pas accès aux adresses : dans Paramètres avancés > Webservice, cochez « customers » et "
            "« addresses » en lecture (GET).");
    if (status == 403)
        return build_message(
            "Cette clé n'a pas accès aux clients : dans Paramètres avancés > Webservice, cochez « customers » et "
            "« addresses » en lecture (GET).");
    if (status == 404 || status == 503)
        return build_message(
            "Webservice introuvable à cette adresse : vérifiez l'adresse de la boutique, et que le webservice est "
            "activé (Paramètres avancés > Webservice).");
    return build_message("La boutique a répondu par une erreur (HTTP {status}).", {{"status", std::to_string(status)}});
}

std::string prestashop_unreadable_text() {
    return build_message("Réponse de la boutique illisible : est-ce bien l'adresse d'une boutique Prestashop ?");
}

std::expected<std::vector<json::Value>, std::string> prestashop_batch_records(const json::Value& answer,
                                                                              std::string_view resource) {
    // An empty result may come as a bare array, without the member named like the resource, and
    // counts as no records. A bare array that holds elements is refused below, since json_lookup
    // finds nothing in a value that is not an object.
    if (answer.is_array() && answer.empty()) return std::vector<json::Value>();
    if (const json::Value* list = json_lookup(answer, resource); list && list->is_array())
        return std::vector<json::Value>(list->begin(), list->end());
    return std::unexpected(build_message("Réponse de la boutique inattendue (une liste de {resource} était attendue).",
                                         {{"resource", resource}}));
}

// The order must follow the cells given to rows.add in build_prestashop_table. That call lists
// fifteen cells for these sixteen columns: the first column, the phone, comes from the candidates.
std::vector<std::string> build_prestashop_headers() {
    return {"Téléphone",  "ID_Prestashop", "Nom",        "Prenom",     "Civilite", "Date_de_naissance",
            "Societe",    "Date_ajout",    "Date_maj",   "OptIn",      "Newsletter", "Date_ajout_newsletter",
            "Actif",      "E-mail",        "Mobile",     "Fixe"};
}

// Indexes the phones by customer id first, then walks the customers once, so the join does not
// search the addresses again for each customer. Ids are compared as texts, so 12 and "12" match.
std::expected<StagedImport, std::string> build_prestashop_table(const std::vector<json::Value>& customers,
                                                                const std::vector<json::Value>& addresses) {
    // The first address of each customer that carries a phone; later ones are never looked at.
    std::unordered_map<std::string, AddressPhones> phones;
    for (const json::Value& address : addresses) {
        AddressPhones pair{json_field_string(address, "phone_mobile"), json_field_string(address, "phone")};
        // Skipped before the insertion, so that an address without a phone does not take the place
        // of a later one that has one.
        if (pair.first.empty() && pair.second.empty()) continue;
        // try_emplace leaves an existing entry as it is, which is what makes the first address
        // win. With addresses sorted by id, that is the one with the lowest id.
        phones.try_emplace(json_field_string(address, "id_customer"), std::move(pair));
    }
    PhoneRows rows;
    for (const json::Value& customer : customers) {
        AddressPhones pair;
        if (auto it = phones.find(json_field_string(customer, "id")); it != phones.end()) pair = it->second;
        // Mobile first, then landline. These are copies because the originals are moved into the
        // last two cells within the same call.
        const std::string candidates[] = {pair.first, pair.second};
        rows.add(candidates,
                 {json_field_string(customer, "id"), json_field_string(customer, "lastname"),
                  json_field_string(customer, "firstname"), civility_cell(customer), date_cell(customer, "birthday"),
                  json_field_string(customer, "company"), date_cell(customer, "date_add"),
                  date_cell(customer, "date_upd"), yes_no_cell(customer, "optin"), yes_no_cell(customer, "newsletter"),
                  date_cell(customer, "newsletter_date_add"), yes_no_cell(customer, "active"),
                  json_field_string(customer, "email"), std::move(pair.first), std::move(pair.second)});
    }
    // Customers may have been read and still leave no row, when none has a usable phone; that is
    // reported as an error rather than staged as an empty table.
    if (rows.empty())
        return std::unexpected(build_message(
            "Aucun client avec un numéro de téléphone (dans ses adresses) à importer avec ces critères."));
    return StagedImport{"Prestashop", build_prestashop_headers(), rows.take()};
}

}  // namespace plumet
