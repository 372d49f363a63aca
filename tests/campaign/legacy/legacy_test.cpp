// Converting a legacy campaign into a new document.
#include "campaign/legacy/legacy.h"

#include <gtest/gtest.h>

#include "support/campaign_files.h"
#include "support/legacy_fixtures.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

TEST(LegacyImport, RefusesUntilTheWriterExists) {
    TempFolder dir{"plumet_legacy"};
    const fs::path work = dir / "work";
    auto doc = import_legacy_document(work, test_support::legacy_fixture("minimal.sms"));
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error(), "La conversion des anciennes campagnes n'est pas encore disponible dans cette version.");
    EXPECT_TRUE(test_support::entries(work).empty()) << "neither the extracted database nor the new document";
}

TEST(LegacyImport, ConversionErrorsComeFirst) {
    TempFolder dir{"plumet_legacy"};
    auto doc = import_legacy_document(dir / "work", test_support::legacy_fixture("broken-nodb.sms"));
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error(), "Cette archive ne contient pas de base de campagne (edb.edb).");
}

}  // namespace
}  // namespace plumet
