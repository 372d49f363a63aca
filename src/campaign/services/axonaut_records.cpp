/*
 * Holds the rules of the Axonaut import that need no connection: checking the input, building the
 * page query, wording the errors and shaping the table. The companies of the kinds meet in one map
 * keyed by id, filled by one add_kind call a kind; build_table then walks that map and makes rows
 * from the employees. Cells are read leniently, so a missing or oddly typed gender or flag gives
 * an empty cell or "Non" and does not fail the import.
 */
#include "campaign/services/axonaut_records.h"

#include <limits>

#include "common/text.h"
#include "i18n/i18n.h"

namespace plumet {
namespace {

// The number is compared as a double, so 1 and 1.0 both give "M."; a gender sent as text, such as
// "1", leaves the cell empty.
std::string civility_cell(const json::Value& employee) {
    const json::Value* gender = json_lookup(employee, "gender");
    if (!gender || !gender->is_number()) return {};
    const double value = gender->get<double>();
    if (value == 1) return "M.";
    if (value == 2) return "Mme";
    return {};
}

// Only the JSON value true counts: a missing flag, the number 1 or the text "true" all read as
// false.
bool is_true(const json::Value& company, std::string_view key) {
    const json::Value* flag = json_lookup(company, key);
    return flag && flag->is_boolean() && flag->get<bool>();
}

std::string yes_no(bool yes) { return yes ? "Oui" : "Non"; }

}  // namespace

std::expected<std::string, std::string> axonaut_key(std::string_view key) {
    const std::string_view trimmed = trim_white_space(key);
    if (trimmed.empty()) return std::unexpected(build_message("Indiquez votre clé d'API Axonaut."));
    return std::string(trimmed);
}

// Only the supplier kind carries true, which add_kind later receives as its mark. The flags point
// to string literals, so the views stay valid after the return.
std::expected<std::vector<AxonautKind>, std::string> axonaut_kinds(const Kinds& kinds) {
    std::vector<AxonautKind> out;
    if (kinds.customers) out.push_back({"is_customer", false});
    if (kinds.prospects) out.push_back({"is_prospect", false});
    if (kinds.suppliers) out.push_back({"is_supplier", true});
    if (out.empty())
        return std::unexpected(
            build_message("Cochez au moins un type de société : clients, prospects ou fournisseurs."));
    return out;
}

QueryPairs axonaut_page_query(const AxonautKind& kind, std::size_t page) {
    // Sorting by id asks for an order that does not depend on the data being edited, so that
    // companies do not move from one page to another during the read.
    return {{std::string(kind.flag), "true"}, {"sort", "id"}, {"page", std::to_string(page)}};
}

std::string axonaut_failure_text(long status) {
    if (status == 401 || status == 403)
        return build_message("Axonaut refuse l'accès : vérifiez votre clé d'API (Axonaut > Paramètres > API).");
    return build_message("Axonaut a répondu par une erreur (HTTP {status}).", {{"status", std::to_string(status)}});
}

std::string axonaut_unreadable_text() { return build_message("Réponse d'Axonaut illisible."); }

std::string axonaut_not_a_list_text() {
    return build_message("Réponse d'Axonaut inattendue (une liste de sociétés était attendue).");
}

std::optional<std::int64_t> axonaut_company_id(const json::Value& company) {
    const json::Value* id = json_lookup(company, "id");
    if (!id) return std::nullopt;
    // The unsigned case comes first because the JSON library also reports unsigned numbers as
    // integers, and a direct signed read would wrap. 9223372036854775807 is accepted,
    // 9223372036854775808 gives none; a fractional type such as 12.0 fails both tests and gives
    // none too.
    if (id->is_number_unsigned()) {
        const auto value = id->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (id->is_number_integer()) return id->get<std::int64_t>();
    return std::nullopt;
}

void AxonautCompanies::add_kind(std::vector<json::Value> companies, bool suppliers) {
    for (json::Value& company : companies) {
        const auto id = axonaut_company_id(company);
        if (!id) continue;
        // The id is read before this line because the record is moved into the temporary entry
        // even when the id is already there; in that case the newcomer is dropped and the first
        // record stays. Company 42 read as customer, then as supplier, keeps its customer record.
        Entry& entry = companies_.try_emplace(*id, Entry{std::move(company), false}).first->second;
        // The mark is only ever set, never cleared, so the order in which the kinds are added does
        // not change it.
        if (suppliers) entry.supplier = true;
    }
}

std::vector<std::string> build_axonaut_headers() {
    // The order is tied to build_table: "Téléphone" stands for the number picked by PhoneRows, and
    // the 17 other names match, one for one, the values passed to rows.add. A column added or
    // moved here must be added or moved there.
    return {"Téléphone", "ID_Axonaut_Company", "ID_Axonaut_Contact", "Civilite",    "Nom",          "Prenom",
            "Fonction",  "Societe",            "Ville",              "Code_postal", "Pays",         "Date_ajout",
            "Is_Customer", "Is_Prospect",      "Is_Supplier",        "Mobile",      "Fixe",         "E-mail"};
}

std::expected<StagedImport, std::string> AxonautCompanies::build_table() const {
    PhoneRows rows;
    for (const auto& [id, entry] : companies_) {
        const json::Value& company = entry.record;
        const json::Value* employees = json_lookup(company, "employees");
        if (!employees || !employees->is_array()) continue;
        rows.forget_seen();  // a number is kept once a company
        for (const json::Value& employee : *employees) {
            const std::string mobile = json_field_string(employee, "cellphone_number");
            const std::string landline = json_field_string(employee, "phone_number");
            const std::string candidates[] = {mobile, landline};
            // Both numbers also fill their own columns, whichever one is picked as the phone. The
            // creation date is cut to 10 characters, so "2024-03-05T10:20:00" becomes
            // "2024-03-05". A company is a supplier when the supplier pass met it or when its kept
            // record says so.
            rows.add(candidates,
                     {json_field_string(company, "id"), json_field_string(employee, "id"), civility_cell(employee),
                      json_field_string(employee, "lastname"), json_field_string(employee, "firstname"),
                      json_field_string(employee, "job"), json_field_string(company, "name"),
                      json_field_string(company, "address_city"), json_field_string(company, "address_zip_code"),
                      json_field_string(company, "address_country"),
                      truncate_chars(json_field_string(company, "creation_date"), 10),
                      yes_no(is_true(company, "is_customer")), yes_no(is_true(company, "is_prospect")),
                      yes_no(entry.supplier || is_true(company, "is_supplier")), mobile, landline,
                      json_field_string(employee, "email")});
        }
    }
    if (rows.empty())
        return std::unexpected(build_message("Aucun contact avec un numéro de téléphone dans ces sociétés Axonaut."));
    return StagedImport{"Axonaut", build_axonaut_headers(), rows.take()};
}

}  // namespace plumet
