// The recipient list export: the cells of each column (states, highlight names, the sent rule), the header in
// both languages, the XLSX column widths and the cells cut to fit, the encodings, an empty target, and a read of the rows failing
// half-way, which leaves no part file and the previous file whole.
#include "campaign/results/recipient_export.h"

#include <gtest/gtest.h>

#include "formats/zip_archive.h"
#include "i18n/i18n.h"
#include "support/campaign_files.h"
#include "support/store_fixture.h"

namespace plumet {
namespace {

namespace fs = std::filesystem;
using test_support::entries;
using test_support::read_file;
using test_support::write_file;

class RecipientExportTest : public test_support::CampaignTest {
protected:
    std::vector<std::string> labels() const override { return {"Nom", "Ville"}; }
    void SetUp() override {
        CampaignTest::SetUp();
        set_interface_language(Language::French);
    }
    void TearDown() override {
        set_interface_language(Language::French);
        CampaignTest::TearDown();
    }

    ExportSpec spec(const std::string& name) const {
        ExportSpec s;
        s.path = (folder_ / name).string();
        return s;
    }
    std::expected<ExportResult, std::string> run(const ExportSpec& s, const Target& target = TargetAll{}) {
        return export_recipients(store_, target, s);
    }
    // Row 1 sent by a real sending, 2 sent by hand, 3 a duplicate of 1 only accepted by a test sending, 4
    // invalid, accepted by a cancelled sending, 5 on the STOP list, 6 accepted by sending 1 before its reset
    // (and highlighted in a colour named by an empty text), 7 filtered by the platform.
    void seed() {
        add_row(1, "33612345671", true, ", c1, c2, highlight", ", 'Dupont', 'Besançon', 2");
        add_row(2, "33612345672", true, ", c1, highlight", ", 'Zoë; \"Zo\"', 3");
        add_row(3, "33612345671", true, ", c2", ", 'Lyon'");
        add_row(4, "123", false);
        add_row(5, "33612345675", true, ", block_reason", ", 'blacklist'");
        add_row(6, "33612345676", true, ", sent_reset, highlight", ", 1, 5");
        add_row(7, "33612345677");
        exec("UPDATE recipients SET sent_marked_at = '2026-01-02T10:00:00Z' WHERE id = 2");
        add_sending(1, "real", "sent");
        add_sending(2, "test", "sent");
        add_sending(3, "real", "cancelled");
        add_sending(4, "real", "sent");
        add_result(1, "d1", "ok");
        add_result(2, "d3", "ok");
        add_result(3, "d4", "ok");
        add_result(1, "d6", "ok");
        add_result(4, "d7", "filtered");
    }
    std::string sheet(const std::string& name) const {
        auto archive = ZipArchive::open(folder_ / name);
        EXPECT_TRUE(archive.has_value());
        return archive ? archive->read("xl/worksheets/sheet1.xml", ZipLimits{}).value_or("") : "";
    }

    test_support::TempFolder folder_{"plumet_recipient_export"};
};

TEST_F(RecipientExportTest, EveryColumn) {
    seed();
    ExportSpec s = spec("liste.csv");
    s.encoding = Encoding::Utf8;
    s.country = s.state = s.highlight = s.sent = true;
    s.highlight_names = {{2, "VIP"}, {5, ""}};
    auto exported = run(s);
    ASSERT_TRUE(exported.has_value()) << exported.error();
    EXPECT_EQ(*exported, (ExportResult{7, s.path, 0}));
    EXPECT_EQ(read_file(folder_ / "liste.csv"),
              "Téléphone;Nom;Ville;Pays;État;Surlignage;Envoyé\r\n"
              "+33612345671;Dupont;Besançon;FR;Valide;VIP;Oui\r\n"
              "+33612345672;\"Zoë; \"\"Zo\"\"\";;FR;Valide;Couleur 3;Oui\r\n"
              "+33612345671;;Lyon;FR;Doublon;;Non\r\n"
              "+123;;;FR;Invalide;;Non\r\n"
              "+33612345675;;;FR;STOP;;Non\r\n"
              "+33612345676;;;FR;Valide;;Non\r\n"
              "+33612345677;;;FR;Filtré à l'envoi;;Non\r\n");
    EXPECT_EQ(entries(folder_.path()), (std::set<std::string>{"liste.csv"}));

    // Changes made after a first export show in the next one (row 3 marked by hand, row 5 off the STOP list,
    // row 1 gone: row 3 is no longer a duplicate).
    exec("UPDATE recipients SET sent_marked_at = '2026-02-01T10:00:00Z' WHERE id = 3");
    exec("UPDATE recipients SET block_reason = NULL WHERE id = 5");
    exec("DELETE FROM recipients WHERE id = 1");
    ExportSpec changed = spec("changed.csv");
    changed.encoding = Encoding::Utf8;
    changed.state = changed.sent = true;
    ASSERT_TRUE(run(changed, TargetIds{{3, 5}}).has_value());
    EXPECT_EQ(read_file(folder_ / "changed.csv"), "Téléphone;Nom;Ville;État;Envoyé\r\n+33612345671;;Lyon;Valide;Oui\r\n"
                                                  "+33612345675;;;Valide;Non\r\n");

    // The chosen ids, in the order the target gives them; the texts of the program in English, the list's own
    // texts as they are.
    set_interface_language(Language::English);
    s.country = s.sent = false;
    exported = run(s, TargetIds{{7, 2}});
    ASSERT_TRUE(exported.has_value()) << exported.error();
    EXPECT_EQ(exported->rows, 2u);
    EXPECT_EQ(read_file(folder_ / "liste.csv"),
              "Phone;Nom;Ville;State;Highlight\r\n"
              "+33612345672;\"Zoë; \"\"Zo\"\"\";;Valid;Colour 3\r\n"
              "+33612345677;;;Filtered at sending;\r\n");
}

TEST_F(RecipientExportTest, XlsxWidths) {
    seed();
    exec("UPDATE columns SET width = 100 WHERE id = 1");
    ExportSpec s = spec("liste.xlsx");
    s.format = Format::Xlsx;
    s.sent = true;
    ASSERT_TRUE(run(s).has_value());
    const std::string text = sheet("liste.xlsx");
    EXPECT_NE(text.find("<cols><col min=\"1\" max=\"1\" width=\"34.3\" customWidth=\"1\"/><col min=\"2\" max=\"2\" "
                        "width=\"14.3\" customWidth=\"1\"/><col min=\"3\" max=\"3\" width=\"20.0\" customWidth=\"1\"/>"
                        "<col min=\"4\" max=\"4\" width=\"20.0\" customWidth=\"1\"/></cols>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">+33612345671</t></is></c>"
                        "<c r=\"B2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">Dupont</t></is></c>"
                        "<c r=\"C2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">Besançon</t></is></c>"
                        "<c r=\"D2\" t=\"inlineStr\"><is><t xml:space=\"preserve\">Oui</t></is></c></row>"),
              std::string::npos)
        << text;
}

TEST_F(RecipientExportTest, XlsxCellsCutAtTheLimitAreCounted) {
    // 40,000 characters, one of two UTF-16 units across the limit: the cell keeps the 32,766 before it.
    const std::string long_cell = std::string(32'766, 'x') + "😀" + std::string(7'233, 'x');
    add_row(1, "33612345671", true, ", c1, c2", ", '" + long_cell + "', '" + long_cell + "'");
    add_row(2, "33612345672", true, ", c1", ", 'court'");
    ExportSpec s = spec("long.xlsx");
    s.format = Format::Xlsx;
    auto exported = run(s);
    ASSERT_TRUE(exported.has_value()) << exported.error();
    EXPECT_EQ(*exported, (ExportResult{2, s.path, 0, 2}));
    const std::string text = sheet("long.xlsx");
    const std::string cut = "<is><t xml:space=\"preserve\">" + std::string(32'766, 'x') + "</t></is>";
    for (const char* cell : {"<c r=\"B2\" t=\"inlineStr\">", "<c r=\"C2\" t=\"inlineStr\">"})
        EXPECT_NE(text.find(cell + cut), std::string::npos) << cell;

    s = spec("long.csv");
    s.encoding = Encoding::Utf8;
    exported = run(s);
    ASSERT_TRUE(exported.has_value()) << exported.error();
    EXPECT_EQ(exported->cut_cells, 0u);
    EXPECT_TRUE(read_file(folder_ / "long.csv") == "Téléphone;Nom;Ville\r\n+33612345671;" + long_cell + ";" + long_cell +
                                                       "\r\n+33612345672;court;\r\n");
}

TEST_F(RecipientExportTest, DefaultsAndWindows1252) {
    add_row(1, "33612345671", true, ", c1", ", 'Ça ☎'");
    auto exported = run(spec("a.csv"));
    ASSERT_TRUE(exported.has_value()) << exported.error();
    EXPECT_EQ(read_file(folder_ / "a.csv"), "\xEF\xBB\xBFTéléphone;Nom;Ville\r\n+33612345671;Ça ☎;\r\n");
    EXPECT_EQ(exported->replaced_chars, 0u);

    ExportSpec s = spec("b.csv");
    s.encoding = Encoding::Windows1252;
    s.separator = "tab";
    exported = run(s);
    ASSERT_TRUE(exported.has_value()) << exported.error();
    EXPECT_EQ(exported->replaced_chars, 1u);
    EXPECT_EQ(read_file(folder_ / "b.csv"), "T\xE9l\xE9phone\tNom\tVille\r\n+33612345671\t\xC7"
                                            "a ?\t\r\n");
}

TEST_F(RecipientExportTest, EmptyTargetAndNoName) {
    add_row(1, "33612345671");
    auto exported = run(spec("vide.csv"), TargetIds{});
    ASSERT_TRUE(exported.has_value()) << exported.error();
    EXPECT_EQ(exported->rows, 0u);
    EXPECT_EQ(read_file(folder_ / "vide.csv"), "\xEF\xBB\xBFTéléphone;Nom;Ville\r\n");

    ExportSpec s = spec("x");
    s.path = folder_.path().string() + "/..";
    EXPECT_EQ(run(s).error(), "Indiquez le nom du fichier d'export.");
    EXPECT_EQ(entries(folder_.path()), (std::set<std::string>{"vide.csv"}));
}

class PhoneOnlyExportTest : public RecipientExportTest {
protected:
    std::vector<std::string> labels() const override { return {}; }
};

TEST_F(PhoneOnlyExportTest, AnEmptyPhoneIsTwoQuotes) {
    exec("INSERT INTO recipients (id, token, phone, msisdn, country, number_ok, created_at, updated_at) VALUES "
         "(1, 'd1', '', '', '', 0, 't', 't'), (2, 'd2', '0612345678', '33612345678', 'FR', 1, 't', 't')");
    ExportSpec s = spec("p.csv");
    s.encoding = Encoding::Utf8;
    ASSERT_TRUE(run(s).has_value());
    EXPECT_EQ(read_file(folder_ / "p.csv"), "Téléphone\r\n\"\"\r\n0612345678\r\n");
}

TEST_F(RecipientExportTest, ReadFailingHalfWayLeavesThePreviousFile) {
    for (int id = 1; id <= 2500; ++id) add_row(id, std::to_string(33600000000 + id));
    // A column whose cells are missing: the first chunk of rows cannot be read, after the part file is made.
    exec("INSERT INTO columns (id, label, merge_key, position) VALUES (9, 'Perdue', 'perdue', 9)");
    for (const Format format : {Format::Csv, Format::Xlsx}) {
        write_file(folder_ / "liste", "previous");
        ExportSpec s = spec("liste");
        s.format = format;
        auto exported = run(s);
        ASSERT_FALSE(exported.has_value());
        EXPECT_TRUE(exported.error().starts_with("Erreur du fichier de campagne : ")) << exported.error();
        EXPECT_EQ(read_file(folder_ / "liste"), "previous");
        EXPECT_EQ(entries(folder_.path()), (std::set<std::string>{"liste"}));
    }
}

}  // namespace
}  // namespace plumet
