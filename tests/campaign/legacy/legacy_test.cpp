// Converting a legacy campaign into a new document.
#include "campaign/legacy/legacy.h"

#include <gtest/gtest.h>

#include "support/campaign_files.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

TEST(LegacyImport, RefusesUntilTheConversionExists) {
    TempFolder dir{"plumet_legacy"};
    const fs::path work = dir / "work";
    test_support::write_file(dir / "Soldes 2019.sms", "PK");
    auto doc = import_legacy_document(work, dir / "Soldes 2019.sms");
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error(), "La conversion des anciennes campagnes n'est pas encore disponible dans cette version.");
    EXPECT_TRUE(test_support::entries(work).empty());
}

}  // namespace
}  // namespace plumet
