// The mapping of one exchange's outcome to what callers of the web-API client receive.
#include "webapi/webapi_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/i18n.h"

namespace plumet {
namespace {

// "=json" for a value (its compact text), "RETRY" for the retry signal, else the sentence.
std::string outcome_of(const ApiResult& r) {
    // The equals sign keeps a value apart from the other two outcomes: a JSON string RETRY would
    // come out as ="RETRY", with its quotes, and cannot be taken for the signal.
    if (r) return "=" + r->dump();
    // Tested before the message is read, so the 401 rows do not depend on whatever text the signal
    // itself carries.
    if (r.error().is_auth_retry()) return "RETRY";
    return r.error().message();
}

// An exchange that went through: a status and a body, with no headers set. The body is taken by
// value and moved, so the tables can go on using their own strings.
std::expected<HttpResponse, HttpError> answer(long status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// An exchange that broke. A zero answered_status stands for a failure before any status came;
// another value says the answer had begun and its body was lost. The two texts are the error's
// chain of details, which the expected sentences show joined by " : ".
std::expected<HttpResponse, HttpError> failure(HttpError::Kind kind, long answered_status = 0) {
    HttpError e{kind, {"error sending request", "something broke"}};
    e.answered_status = answered_status;
    return std::unexpected(e);
}

// Rows are filled by position and three neighbouring fields are strings, so swapping two of them
// still compiles.
struct Case {
    long status;
    std::string path;
    std::string body;
    std::string outcome;
};

// Only the objects holding a Field are named in the sentence: {"Other":1} and the bare "nom" are
// passed over, leaving {{prenom}}, {{ville}}. The Message "x" goes unused here; the row with an
// empty Details shows it taking the place of the names.
const std::string kMergeDetails =
    R"({"Reason":"UNKNOWN_MERGE_FIELDS","Message":"x","Details":[{"Field":"prenom"},{"Field":"ville"},{"Other":1},"nom"]})";

// Several rows pin the limits of a rule rather than its main case. /sendersX still gets the
// server's words, so that rule goes by prefix, while /redlists/check/x misses the quota rule,
// which wants the exact path. SLOW_DOWN on the right path also misses it, because a reason is
// present. "sender not validated" with a small s falls to the general refusal, so the comparison
// minds case.
TEST(WebApiAnswers, StatusesAndBodies) {
    const std::string quota(kCheckQuotaText);
    // For a 2xx status a blank body reads as null, and a 204 is null even when its body is not
    // JSON. Trailing text after a complete value makes the whole answer unreadable.
    const std::vector<Case> cases = {
        // successful answers
        {200, "/user", R"({"Credits":12})", R"(={"Credits":12})"},
        {200, "/user", " \r\n\t ", "=null"},
        {200, "/user", "", "=null"},
        {201, "/senders", "[1,2]", "=[1,2]"},
        {204, "/scheduled", "{not read}", "=null"},
        {200, "/user", "<html>portal</html>",
         "Réponse inattendue de l'API Plumet (pas du JSON) : un proxy ou un portail réseau s'interpose peut-être."},
        {200, "/user", R"({"a":1} trailing)",
         "Réponse inattendue de l'API Plumet (pas du JSON) : un proxy ou un portail réseau s'interpose peut-être."},
        // refused token, unknown account
        {401, "/user", "<html>login</html>", "RETRY"},
        {401, "/user", "", "RETRY"},
        {401, "/user", R"({"Reason":"EXPIRED"})", "RETRY"},
        {401, "/user", R"({"Reason":"ACCOUNT_NOT_FOUND"})",
         "Le compte ouvert n'est pas connu de Plumet. Contactez le support (Assistance, Support)."},
        // reason codes come before the path rules
        {400, "/redlists/check", R"({"Reason":"CHECK_QUOTA"})", quota},
        {400, "/send", R"({"Reason":"DATA_QUALITY","Message":"42 % à risque"})",
         "L'API refuse cette population : trop d'adresses invalides ou à risque. Nettoyez la liste puis réessayez. "
         "(42 % à risque)"},
        {400, "/send", R"({"Reason":"DATA_QUALITY"})",
         "L'API refuse cette population : trop d'adresses invalides ou à risque. Nettoyez la liste puis réessayez. ()"},
        {402, "/senders", R"({"Reason":"NOT_ENOUGH_CREDIT","Message":"m"})", "Crédit insuffisant pour cet envoi."},
        {400, "/send", kMergeDetails, "L'API refuse l'envoi : champs de fusion inconnus {{prenom}}, {{ville}}."},
        {400, "/send", R"({"Reason":"UNKNOWN_MERGE_FIELDS","Message":"x","Details":[]})",
         "L'API refuse l'envoi : champs de fusion inconnus x."},
        {400, "/send", R"({"Reason":"UNKNOWN_MERGE_FIELDS","Details":{"Field":"a"}})",
         "L'API refuse l'envoi : champs de fusion inconnus ."},
        // the quota rule without a reason
        {429, "/redlists/check", "", quota},
        {429, "/redlists/check", R"({"Reason":"SLOW_DOWN"})", "L'API a refusé la demande /redlists/check (HTTP 429)"},
        {429, "/redlists/check/x", "", "L'API a refusé la demande /redlists/check/x (HTTP 429)"},
        // the server's own words for senders and domains, up to 499
        {422, "/senders", R"({"Message":"Sender too long"})", "Sender too long"},
        {404, "/sendersX", R"({"Message":"raw {e} text"})", "raw {e} text"},
        {400, "/domains/a.fr", R"({"Message":"Bad domain"})", "Bad domain"},
        {500, "/senders", R"({"Message":"Sender too long"})",
         "L'API a refusé la demande /senders (HTTP 500) : Sender too long"},
        {422, "/senders", "", "L'API a refusé la demande /senders (HTTP 422)"},
        // the account's lists
        {404, "/lists/42/contacts", "", "Cette liste n'existe plus dans « Mes listes » (supprimée depuis l'import ?)."},
        {503, "/lists", "",
         "« Mes listes » est momentanément inaccessible. Réessayez dans quelques minutes ; si cela dure, contactez le "
         "support."},
        {502, "/lists", "",
         "« Mes listes » est momentanément inaccessible. Réessayez dans quelques minutes ; si cela dure, contactez le "
         "support."},
        {400, "/lists", "", "« Mes listes » n'est pas encore disponible sur le serveur Plumet."},
        {504, "/lists", "", "L'API a refusé la demande /lists (HTTP 504)"},
        // an unvalidated sender
        {403, "/send", R"({"Message":"Sender not validated"})",
         "L'expéditeur choisi n'est pas validé sur votre compte (voir Compte > Expéditeurs)."},
        {403, "/send", R"({"Message":"sender not validated"})",
         "L'API a refusé la demande /send (HTTP 403) : sender not validated"},
        // the general refusal
        {404, "/user", "", "L'API a refusé la demande /user (HTTP 404)"},
        {500, "/cost", R"({"Message":"boom"})", "L'API a refusé la demande /cost (HTTP 500) : boom"},
        {500, "/cost", R"({"Message":12})", "L'API a refusé la demande /cost (HTTP 500)"},
        {500, "/cost", R"({"Message":{"a":1}})", "L'API a refusé la demande /cost (HTTP 500)"},
        {500, "/cost", R"(["Message"])", "L'API a refusé la demande /cost (HTTP 500)"},
        {502, "/cost", "<html>Bad gateway</html>", "L'API a refusé la demande /cost (HTTP 502)"},
    };
    // Every row runs even after one fails; the status, path and body printed with a failure tell
    // which row it was.
    for (const Case& c : cases)
        EXPECT_EQ(outcome_of(map_api_response(answer(c.status, c.body), c.path)), c.outcome)
            << c.status << " " << c.path << " " << c.body;
}

TEST(WebApiAnswers, TransportAndReadingFailures) {
    using Kind = HttpError::Kind;
    // The kind and the answered status decide together. A timeout has one sentence with no status
    // and another once 200 was received. A 401 whose body broke off is an interrupted answer, not
    // the retry signal, and a 204 is still null because its body is not needed.
    const std::vector<std::pair<std::expected<HttpResponse, HttpError>, std::string>> cases = {
        {failure(Kind::Timeout), "L'API Plumet ne répond pas (délai dépassé)."},
        {failure(Kind::Connect), "API Plumet injoignable : error sending request : something broke"},
        {failure(Kind::Request), "API Plumet injoignable : error sending request : something broke"},
        {failure(Kind::Timeout, 200),
         "L'API Plumet ne répond plus (délai dépassé pendant la lecture de la réponse)."},
        {failure(Kind::Request, 401), "Réponse de l'API Plumet interrompue : error sending request : something broke"},
        {failure(Kind::Request, 204), "=null"},
    };
    for (const auto& [outcome, expected] : cases) EXPECT_EQ(outcome_of(map_api_response(outcome, "/user")), expected);
}

// An answer nested deeper than any the program reads is unreadable, not taken: a value of that depth would be
// walked recursively when it is copied or written for the page.
TEST(WebApiAnswers, AnswersNestedTooDeepAreUnreadable) {
    // The brackets and braces all match, so both texts are well-formed JSON and depth alone can be
    // the cause of the refusal.
    constexpr std::size_t kLevels = 200000;
    const std::string brackets = std::string(kLevels, '[') + std::string(kLevels, ']');
    // Each level adds {"a": and one closing brace around the innermost 1; two levels would give
    // {"a":{"a":1}}.
    const std::string objects = [&] {
        std::string text;
        for (std::size_t i = 0; i < kLevels; ++i) text += R"({"a":)";
        return text + "1" + std::string(kLevels, '}');
    }();
    for (const std::string* body : {&brackets, &objects}) {
        const ApiResult taken = map_api_response(answer(200, *body), "/user");
        // Stops the test here on a value, since the next line reads the error.
        ASSERT_FALSE(taken) << "a value " << kLevels << " levels deep was taken";
        EXPECT_EQ(taken.error().message(), not_json_message());
    }
    // In an error body the server's words are not read either; the refusal stays the general one.
    const std::string deep_message = R"({"Reason":"X","Message":)" + brackets + "}";
    EXPECT_EQ(outcome_of(map_api_response(answer(500, deep_message), "/user")),
              "L'API a refusé la demande /user (HTTP 500)");
    // The deepest answer read is still a value.
    const std::string deepest = std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']');
    // The limit is inclusive: if it were 3, [[[]]] would still be read and come back unchanged. A
    // bound off by one fails here.
    EXPECT_EQ(outcome_of(map_api_response(answer(200, deepest), "/user")), "=" + deepest);
}

TEST(WebApiAnswers, SentencesFollowTheInterfaceLanguageExceptTheQuotaAndTheServersWords) {
    // The language outlives this test unless it is set back on the last line. The checks in
    // between are EXPECT, so a failed one does not skip that step.
    set_interface_language(Language::English);
    EXPECT_EQ(outcome_of(map_api_response(answer(404, ""), "/user")), "The API refused the request /user (HTTP 404)");
    EXPECT_EQ(outcome_of(map_api_response(answer(402, R"({"Reason":"NOT_ENOUGH_CREDIT"})"), "/cost")),
              "Not enough credit for this sending.");
    // The path /x has no rule of its own, so the reason code alone selects the quota text, which
    // stays the same constant in either language.
    EXPECT_EQ(outcome_of(map_api_response(answer(400, R"({"Reason":"CHECK_QUOTA"})"), "/x")),
              std::string(kCheckQuotaText));
    EXPECT_EQ(outcome_of(map_api_response(answer(400, R"({"Message":"Mot refusé"})"), "/senders")), "Mot refusé");
    set_interface_language(Language::French);
}

}  // namespace
}  // namespace plumet
