// Every French text that the code (native side and page) hands to the translator as a literal must have an
// English entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool is_ident(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

void skip_space_and_comments(const std::string& s, std::size_t& i) {
    for (;;) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        if (s.compare(i, 2, "//") == 0) {
            i = s.find('\n', i);
            if (i == std::string::npos) i = s.size();
        } else if (s.compare(i, 2, "/*") == 0) {
            i = s.find("*/", i);
            i = i == std::string::npos ? s.size() : i + 2;
        } else {
            return;
        }
    }
}

// Reads the quoted text that starts at s[j] (the opening quote), its escapes decoded (\uXXXX as UTF-8), and
// leaves j just past the closing quote.
std::string read_quoted(const std::string& s, std::size_t& j) {
    const char quote = s[j];
    std::string text;
    for (++j; j < s.size() && s[j] != quote; ++j) {
        if (s[j] != '\\') {
            text.push_back(s[j]);
            continue;
        }
        const char e = s[++j];
        switch (e) {
            case 'n': text.push_back('\n'); break;
            case 't': text.push_back('\t'); break;
            case 'u': {
                const unsigned cp = std::stoul(s.substr(j + 1, 4), nullptr, 16);
                j += 4;
                if (cp < 0x80) {
                    text.push_back(static_cast<char>(cp));
                } else if (cp < 0x800) {
                    text.push_back(static_cast<char>(0xC0 | (cp >> 6)));
                    text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                } else {
                    text.push_back(static_cast<char>(0xE0 | (cp >> 12)));
                    text.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                    text.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
                }
                break;
            }
            default: text.push_back(e);
        }
    }
    ++j;
    return text;
}

// Reads one C++ string literal (or several adjacent ones) at s[i]; nullopt when there is none.
std::optional<std::string> read_literal(const std::string& s, std::size_t& i) {
    std::optional<std::string> out;
    for (;;) {
        std::size_t j = i;
        skip_space_and_comments(s, j);
        if (s.compare(j, 2, "u8") == 0) j += 2;
        if (j >= s.size() || s[j] != '"') return out;
        const std::string text = read_quoted(s, j);
        i = j;
        out = out.value_or("") + text;
    }
}

struct Use {
    std::string file;
    std::string key;
    std::string fallback;  // for a context lookup: the plain text, which also satisfies it
};

// The calls whose first literal argument (or second, after a context) is a French text.
std::vector<Use> find_uses(const fs::path& root) {
    static const std::vector<std::string> kPlain = {"translate", "translate_owned", "build_message"};
    std::vector<Use> uses;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        const std::string src = read_file(entry.path());
        const std::string rel = fs::relative(entry.path(), root).string();
        for (std::size_t i = 0; i < src.size(); ++i) {
            if (!is_ident(src[i]) || (i > 0 && is_ident(src[i - 1]))) continue;
            std::size_t end = i;
            while (end < src.size() && is_ident(src[end])) ++end;
            const std::string name = src.substr(i, end - i);
            std::size_t j = end;
            skip_space_and_comments(src, j);
            if (j >= src.size() || src[j] != '(') {
                i = end - 1;
                continue;
            }
            ++j;
            if (name == "translate_in_context") {
                auto context = read_literal(src, j);
                skip_space_and_comments(src, j);
                if (context && j < src.size() && src[j] == ',') {
                    ++j;
                    if (auto text = read_literal(src, j)) uses.push_back({rel, *context + "::" + *text, *text});
                }
            } else if (std::find(kPlain.begin(), kPlain.end(), name) != kPlain.end()) {
                if (auto text = read_literal(src, j)) uses.push_back({rel, *text, ""});
            }
            i = end - 1;
        }
    }
    return uses;
}

// A JavaScript string literal ('…' or "…") at s[i], its escapes read; nullopt when there is none.
std::optional<std::string> read_page_literal(const std::string& s, std::size_t& i) {
    std::size_t j = i;
    skip_space_and_comments(s, j);
    if (j >= s.size() || (s[j] != '\'' && s[j] != '"')) return std::nullopt;
    std::string text = read_quoted(s, j);
    i = j;
    return text;
}

// Moves past the current argument: to the comma that ends it at its own depth (true), or to the call's closing
// parenthesis (false).
bool skip_argument(const std::string& s, std::size_t& i) {
    int depth = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\'' || c == '"') {
            read_page_literal(s, i);
            --i;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            if (depth == 0) return false;
            --depth;
        } else if (c == ',' && depth == 0) {
            ++i;
            return true;
        }
    }
    return false;
}

// The page's translator calls outside its tests: markForTranslation, translateText and renderWithSlots take
// the text first, pluralText the singular and plural after the count, translateTextInContext a context first.
std::vector<Use> find_page_uses(const fs::path& root) {
    std::vector<Use> uses;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string file = entry.path().filename().string();
        const bool source = file.ends_with(".ts") || file.ends_with(".tsx");
        if (!entry.is_regular_file() || !source || file.ends_with(".test.ts") || file.ends_with(".test.tsx")) continue;
        const std::string src = read_file(entry.path());
        const std::string rel = fs::relative(entry.path(), root).string();
        for (std::size_t i = 0; i < src.size(); ++i) {
            if (!is_ident(src[i]) || (i > 0 && (is_ident(src[i - 1]) || src[i - 1] == '.'))) continue;
            std::size_t end = i;
            while (end < src.size() && is_ident(src[end])) ++end;
            const std::string name = src.substr(i, end - i);
            std::size_t j = end;
            skip_space_and_comments(src, j);
            i = end - 1;
            if (j >= src.size() || src[j] != '(') continue;
            ++j;
            if (name == "markForTranslation" || name == "translateText" || name == "renderWithSlots") {
                if (auto text = read_page_literal(src, j)) uses.push_back({rel, *text, ""});
            } else if (name == "pluralText") {
                if (!skip_argument(src, j)) continue;
                for (int form = 0; form < 2; ++form) {
                    auto text = read_page_literal(src, j);
                    if (!text) break;
                    uses.push_back({rel, *text, ""});
                    skip_space_and_comments(src, j);
                    if (j >= src.size() || src[j] != ',') break;
                    ++j;
                }
            } else if (name == "translateTextInContext") {
                auto context = read_page_literal(src, j);
                skip_space_and_comments(src, j);
                if (context && j < src.size() && src[j] == ',') {
                    ++j;
                    if (auto text = read_page_literal(src, j)) uses.push_back({rel, *context + "::" + *text, *text});
                }
            }
        }
    }
    return uses;
}

nlohmann::json english_table() {
    return nlohmann::json::parse(read_file(fs::path(PLUMET_SOURCE_DIR) / "src/i18n/en.json"));
}

TEST(TranslationCoverage, EveryLiteralPassedToTheTranslatorHasAnEnglishEntry) {
    const nlohmann::json table = english_table();
    auto uses = find_uses(fs::path(PLUMET_SOURCE_DIR) / "src");
    const auto page_uses = find_page_uses(fs::path(PLUMET_SOURCE_DIR) / "ui/src");
    ASSERT_FALSE(page_uses.empty()) << "no translator call found in ui/src";
    for (Use u : page_uses) {
        u.file = "ui/src/" + u.file;
        uses.push_back(std::move(u));
    }
    std::set<std::string> missing;
    for (const Use& u : uses) {
        if (table.contains(u.key) || (!u.fallback.empty() && table.contains(u.fallback))) continue;
        missing.insert(u.file + ": \"" + u.key + "\"");
    }
    std::string report;
    for (const auto& m : missing) report += "\n  " + m;
    EXPECT_TRUE(missing.empty()) << "French texts without an English entry in src/i18n/en.json:" << report;
}

TEST(TranslationCoverage, TheScannerFindsLiteralsInEveryCallForm) {
    const fs::path dir = fs::temp_directory_path() / "plumet_scan_probe";
    fs::create_directories(dir);
    std::ofstream(dir / "probe.cpp") << "auto a = translate(\"Un\");\n"
                                        "auto b = build_message( /* c */ \"Deux {n}\"\n  \" suite\", {{\"n\", x}});\n"
                                        "auto c = translate_in_context(\"colonne\", \"Nom\");\n"
                                        "auto d = translate(variable);\n"
                                        "auto e = my_translate(\"Pas un appel\");\n"
                                        "auto f = translate_owned(\"Trois \\\"cité\\\"\");\n";
    const auto uses = find_uses(dir);
    fs::remove_all(dir);
    std::vector<std::string> keys;
    for (const auto& u : uses) keys.push_back(u.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"Un", "Deux {n} suite", "colonne::Nom", "Trois \"cité\""}));
}

TEST(TranslationCoverage, TheScannerFindsThePagesCallForms) {
    const fs::path dir = fs::temp_directory_path() / "plumet_scan_page_probe";
    fs::create_directories(dir);
    std::ofstream(dir / "probe.tsx") << "const a = markForTranslation('Un')\n"
                                         "<p>{translateText(\"L'envoi\", { n })}</p>\n"
                                         "pluralText(files.filter((f) => f.ok, x).length, 'Campagne reçue',\n"
                                         "  '{n} campagnes reçues')\n"
                                         "translateTextInContext('pluriel', 'Réponse')\n"
                                         "translateText(variable)\n"
                                         "bridge.translateText('Pas le traducteur')\n"
                                         "const b = 'c\\'est'; translateText('Deux \\'trois\\'')\n";
    std::ofstream(dir / "probe.test.tsx") << "translateText('Pas dans la table')\n";
    const auto uses = find_page_uses(dir);
    fs::remove_all(dir);
    std::vector<std::string> keys;
    for (const auto& u : uses) keys.push_back(u.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"Un", "L'envoi", "Campagne reçue", "{n} campagnes reçues",
                                              "pluriel::Réponse", "Deux 'trois'"}));
}

TEST(TranslationCoverage, TableKeysAreDistinctAndValuesKeepTheirPlaceholders) {
    // Parse with a callback that sees every key of the top-level object, to catch a key given twice.
    std::set<std::string> seen;
    std::vector<std::string> twice;
    const std::string text = read_file(fs::path(PLUMET_SOURCE_DIR) / "src/i18n/en.json");
    nlohmann::json::parser_callback_t cb = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (depth == 1 && event == nlohmann::json::parse_event_t::key && !seen.insert(parsed.get<std::string>()).second)
            twice.push_back(parsed.get<std::string>());
        return true;
    };
    const nlohmann::json table = nlohmann::json::parse(text, cb);
    EXPECT_TRUE(twice.empty()) << "keys given twice, first: " << (twice.empty() ? "" : twice.front());
    ASSERT_TRUE(table.is_object());

    // Single-brace placeholders of a key ("{e}", not "{{Nom}}") must all stand in its English.
    auto placeholders = [](const std::string& s) {
        std::set<std::string> names;
        for (std::size_t i = 0; (i = s.find('{', i)) != std::string::npos; ++i) {
            if (i + 1 < s.size() && s[i + 1] == '{') {
                i = s.find("}}", i);
                if (i == std::string::npos) break;
                ++i;
                continue;
            }
            const std::size_t close = s.find('}', i);
            if (close == std::string::npos) break;
            names.insert(s.substr(i, close - i + 1));
        }
        return names;
    };
    for (const auto& [key, value] : table.items()) {
        ASSERT_TRUE(value.is_string()) << key;
        EXPECT_EQ(placeholders(key), placeholders(value.get<std::string>())) << key;
    }
}

}  // namespace
