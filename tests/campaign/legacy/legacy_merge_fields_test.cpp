// Old bracketed merge fields rewritten as placeholders, and the old forms left behind listed.
#include "campaign/legacy/legacy_merge_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plumet {
namespace {

// Maps an old name to the name written in the placeholder. __Phone becomes phone, which shows that
// the mapped name is used and not the old one.
const LegacyNameMap kFields = {
    {"__Phone", "phone"}, {"Prénom", "Prénom"}, {"Nom", "Nom"}, {"Code postal", "Code postal"}, {"Ville", "Ville"}};
const LegacyNameMap kFunctions = {{"Total", "Total (fonction)"}, {"Civilite", "Civilite"}};

// The unconverted list is in byte order and names each form once: "[*Nom*]" comes before
// "[FUNCTION_Inconnue]" because '*' sorts before 'F'.
struct Case {
    std::string text;
    std::string converted;
    std::vector<std::string> unconverted;
};

// %5B, %5D and %20 are a percent-encoded bracket pair and blank. The URL and function forms ignore
// case, unlike the plain bracket form.
TEST(LegacyMergeFields, EveryOldFormAndWhatIsLeft) {
    // With 65 characters the name is past what the detector recognises: both forms stay in the
    // text, yet neither is listed.
    const std::string long_name(65, 'x');
    const std::vector<Case> cases = {
        {"Bonjour [Prénom] [Nom]", "Bonjour {{Prénom}} {{Nom}}", {}},
        {"[__Phone] %5B__Phone%5D", "{{phone}} {{phone}}", {}},
        {"%5BCode%20postal%5D [Code postal]", "{{Code postal}} {{Code postal}}", {}},
        {"[%URLENCODE_Ville] [%URLENCODE_UTF8_VILLE]", "{{url:Ville}} {{url:Ville}}", {}},
        {"[VILLE]", "[VILLE]", {}},  // the bracket form compares exact text, and the detector does not know it
        {"[$Nom$] [$Inconnu$]", "{{base64:Nom}} [$Inconnu$]", {"[$Inconnu$]"}},
        {"[FUNCTION_Total] [FUNCTION_civilite] [%URLENCODE_FUNCTION_Civilite]",
         "{{Total (fonction)}} {{Civilite}} {{url:Civilite}}",
         {}},
        {"[FUNCTION_Date] [FUNCTION_year] [FUNCTION_time] [FUNCTION_Day] [FUNCTION_MONTH]",
         "{{Date d'envoi}} {{Année d'envoi}} {{Heure d'envoi}} {{Jour d'envoi}} {{Mois d'envoi}}",
         {}},
        {"[FUNCTION_Inconnue] [*Nom*] [__RecipientId] [*Nom*]",
         "[FUNCTION_Inconnue] [*Nom*] [__RecipientId] [*Nom*]",
         {"[*Nom*]", "[FUNCTION_Inconnue]", "[__RecipientId]"}},
        {"[__RecipientId] [$X$] [*A*]", "[__RecipientId] [$X$] [*A*]", {"[$X$]", "[*A*]", "[__RecipientId]"}},
        {"[%URLENCODE_Inconnu] [%URLENCODE_FUNCTION_]", "[%URLENCODE_Inconnu] [%URLENCODE_FUNCTION_]",
         {"[%URLENCODE_FUNCTION_]", "[%URLENCODE_Inconnu]"}},
        {"[FUNCTION_" + long_name + "] [$" + long_name + "$]", "[FUNCTION_" + long_name + "] [$" + long_name + "$]",
         {}},
        {"Sans champ.", "Sans champ.", {}},
    };
    for (const Case& c : cases) {
        const LegacyMergeText out = convert_legacy_merge_fields(c.text, kFields, kFunctions);
        EXPECT_EQ(out.text, c.converted) << c.text;
        EXPECT_EQ(out.unconverted, c.unconverted) << c.text;
    }
}

// "year" finds the campaign's YEAR whatever the case and takes its new name. Day has no function
// in the map, so it falls back to the send date.
TEST(LegacyMergeFields, TheCampaignsOwnFunctionComesBeforeASendDate) {
    const LegacyNameMap functions = {{"Date", "Date"}, {"YEAR", "Année (fonction)"}};
    EXPECT_EQ(convert_legacy_merge_fields("[FUNCTION_Date] [FUNCTION_year] [FUNCTION_Day]", kFields, functions).text,
              "{{Date}} {{Année (fonction)}} {{Jour d'envoi}}");
    EXPECT_EQ(lookup_legacy_function(functions, "date"), "Date");
    // The lookup covers the given map alone; an unknown name gives no value.
    EXPECT_EQ(lookup_legacy_function({}, "Heure"), std::nullopt);
}

}  // namespace
}  // namespace plumet
