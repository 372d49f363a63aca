// What the Axonaut CRM API asks and answers, without the network: the API key, the kinds of companies asked
// for (each its query flag), the query of a page of companies, the mapping of an answer's status, the
// companies gathered over the kinds (one entry an integer id, the first record received kept, the suppliers
// marked), and their employees turned into rows. Pure functions; the key goes only into the header that the
// connector builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/connectors/connector_http.h"
#include "campaign/connectors/record_fields.h"
#include "model/connector_records.h"
#include "model/import_records.h"
#include "model/json/record.h"

namespace plumet {

inline constexpr std::size_t kAxonautMaxPages = 1000;
inline constexpr std::string_view kAxonautCompaniesPath = "api/v2/companies";

// The key trimmed; "Indiquez votre clé d'API Axonaut." when empty.
std::expected<std::string, std::string> axonaut_key(std::string_view key);

// One kind of company as the API's query flag, and whether its companies are the suppliers.
struct AxonautKind {
    std::string_view flag;
    bool suppliers = false;
};
// The ticked kinds in the order customers, prospects, suppliers; "Cochez au moins un type de société :
// clients, prospects ou fournisseurs." when none is.
std::expected<std::vector<AxonautKind>, std::string> axonaut_kinds(const Kinds& kinds);

// {flag}=true, sort=id, page (from 1).
QueryPairs axonaut_page_query(const AxonautKind& kind, std::size_t page);

// The text of an answer whose status is not 2xx (401 and 403 refuse the key), of a 2xx answer that is not
// JSON, and of one that is no array.
std::string axonaut_failure_text(long status);
std::string axonaut_unreadable_text();
std::string axonaut_not_a_list_text();

// A company's `id` when it is a JSON integer within the signed 64-bit range.
std::optional<std::int64_t> axonaut_company_id(const json::Value& company);

// The companies of every kind read, by id.
class AxonautCompanies {
public:
    // The companies of one kind, in the order received: each enters under its integer id (others are left
    // out), a company already there keeps its first record; the suppliers' entries are marked.
    void add_kind(std::vector<json::Value> companies, bool suppliers);
    std::size_t size() const { return companies_.size(); }

    // One row for each employee with a phone (mobile, else landline) not met before in the same company,
    // companies by ascending id, labelled "Axonaut"; "Aucun contact avec un numéro de téléphone dans ces
    // sociétés Axonaut." when none is left.
    std::expected<StagedImport, std::string> build_table() const;

private:
    struct Entry {
        json::Value record;
        bool supplier = false;
    };
    std::map<std::int64_t, Entry> companies_;
};

// "Téléphone", "ID_Axonaut_Company", ... "E-mail": the 18 columns.
std::vector<std::string> build_axonaut_headers();

}  // namespace plumet
