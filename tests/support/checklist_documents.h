// A campaign document made by a checklist test (columns "Nom", "Prénom", "Ville"), its facts read as the
// checklist reads them, its points built in French and in English, and one point written as one line that a
// table of cases can hold.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "campaign/checklist/checklist.h"
#include "campaign/store/document_data.h"
#include "campaign/store/edits.h"
#include "campaign/store/store.h"
#include "i18n/i18n.h"
#include "model/json/record.h"

namespace plumet::test_support {

// "warn [invalid/clean] summary | detail | detail"; "-" for no point.
inline std::string point_line(const std::optional<ChecklistItem>& item) {
    if (!item) return "-";
    std::string out = json::to_value(item->status).get<std::string>() + " [" + item->fix.value_or("") + "/" +
                      item->show.value_or("") + "] " + item->summary;
    for (const std::string& d : item->details) out += " | " + d;
    return out;
}

inline std::optional<ChecklistItem> find_point(const std::vector<ChecklistItem>& items, std::string_view id) {
    for (const ChecklistItem& item : items)
        if (item.id == id) return item;
    return std::nullopt;
}

// The point lines of one id, in French and in English.
struct BothLanguages {
    std::string french;
    std::string english;
};

class ChecklistDocument {
public:
    ChecklistDocument()
        : path_(std::filesystem::temp_directory_path() / ("plumet_checklist_" + random_token() + ".plumet")) {
        auto store = create_store(path_, {"Nom", "Prénom", "Ville"});
        EXPECT_TRUE(store.has_value()) << (store ? "" : store.error());
        if (store) store_ = std::move(*store);
    }
    ~ChecklistDocument() {
        store_ = Store{};
        for (const char* ext : {"", "-wal", "-shm"}) std::filesystem::remove(path_.string() + ext);
    }
    ChecklistDocument(const ChecklistDocument&) = delete;
    ChecklistDocument& operator=(const ChecklistDocument&) = delete;

    Store& store() { return store_; }

    void exec(const std::string& sql) { ASSERT_TRUE(store_.conn.exec(sql).has_value()) << sql; }
    // Rows of phones with their "Nom" (column 1), "Prénom" (2) and "Ville" (3).
    void add(const std::vector<std::string>& phones, const std::string& nom = "N", const std::string& prenom = "P",
             const std::string& ville = "V") {
        std::vector<RowIn> rows;
        for (const std::string& phone : phones) rows.push_back(RowIn{phone, {{1, nom}, {2, prenom}, {3, ville}}});
        auto ids = insert_recipients(store_, rows, std::nullopt);
        ASSERT_TRUE(ids.has_value()) << ids.error();
    }
    // n French mobile numbers from +33 6 10 00 00 01 on.
    void add_mobiles(int n, int first = 1) {
        std::vector<std::string> phones;
        for (int i = first; i < first + n; ++i) phones.push_back("+3361" + std::to_string(10000000 + i).substr(1));
        add(phones);
    }
    void message(Message m) { ASSERT_TRUE(save_message(store_, m).has_value()); }
    void setting(const std::string& key, const json::Value& value) {
        ASSERT_TRUE(set_setting(store_, key, value).has_value());
    }

    ChecklistContext facts() {
        auto c = run_checklist(store_);
        EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
        return c ? std::move(*c) : ChecklistContext{};
    }

    // The lines of the points `id` built from the document's facts, in French then in English.
    BothLanguages lines(std::string_view id, const ChecklistApiAnswers& answers = {},
                        std::optional<std::string_view> scheduled_at = std::nullopt,
                        std::chrono::sys_seconds now = kMonday10Paris) {
        BothLanguages out;
        // The facts too hold sentences (the merge functions' problems): they are read in each language.
        set_interface_language(Language::French);
        out.french = point_line(find_point(build_checklist(facts(), answers, scheduled_at, now), id));
        set_interface_language(Language::English);
        out.english = point_line(find_point(build_checklist(facts(), answers, scheduled_at, now), id));
        set_interface_language(Language::French);
        return out;
    }

    // Monday 12 January 2026, 10:00 in Paris (09:00 UTC): within the sending hours in mainland France.
    static constexpr std::chrono::sys_seconds kMonday10Paris{std::chrono::seconds(1768208400)};

private:
    std::filesystem::path path_;
    Store store_;
};

// One point of a document made by `arrange`, expected in French and in English.
struct PointCase {
    const char* why;
    std::function<void(ChecklistDocument&)> arrange;
    std::string id;
    std::string french;
    std::string english;
    ChecklistApiAnswers answers = {};
    std::optional<std::string> scheduled_at = std::nullopt;
    std::chrono::sys_seconds now = ChecklistDocument::kMonday10Paris;
};

inline void expect_point_lines(const std::vector<PointCase>& cases) {
    for (const PointCase& c : cases) {
        ChecklistDocument d;
        c.arrange(d);
        const BothLanguages got = d.lines(c.id, c.answers, c.scheduled_at, c.now);
        EXPECT_EQ(got.french, c.french) << c.why;
        EXPECT_EQ(got.english, c.english) << c.why;
    }
}

}  // namespace plumet::test_support
