// Paged reading: the end of a read, a failure midway, the page limit, the record cap and repeated pages.
#include "campaign/connectors/paged_read.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i18n/i18n.h"

namespace plumet {
namespace {

using json::Value;

// A service of `total` records numbered from 0, `per_page` a page, whose page `failing` fails.
PageReader numbered(std::size_t total, std::size_t per_page, std::vector<std::size_t>* asked = nullptr,
                    std::optional<std::size_t> failing = std::nullopt) {
    return [=](std::size_t index, std::size_t offset) -> std::expected<Page, std::string> {
        if (asked) asked->push_back(offset);
        if (failing && index == *failing) return std::unexpected(std::string("page en erreur"));
        Page page;
        for (std::size_t i = offset; i < total && i < offset + per_page; ++i) page.records.emplace_back(i);
        page.last = page.records.size() < per_page;
        return page;
    };
}

PageLimits limits(std::size_t max_pages) {
    PageLimits l;
    l.max_pages = max_pages;
    l.endless_text = "sans fin";
    l.repeated_text = "en boucle";
    return l;
}

TEST(PagedRead, ReadsUntilAShortOrEmptyPage) {
    std::vector<std::size_t> asked;
    auto all = read_pages(limits(10), numbered(12, 5, &asked));
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(all->size(), 12u);
    EXPECT_EQ(all->back(), 11);
    EXPECT_EQ(asked, (std::vector<std::size_t>{0, 5, 10}));

    // A full last page asks once more and meets an empty page.
    asked.clear();
    all = read_pages(limits(10), numbered(10, 5, &asked));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 10u);
    EXPECT_EQ(asked, (std::vector<std::size_t>{0, 5, 10}));
}

TEST(PagedRead, AFailingPageGivesNothingButItsError) {
    auto all = read_pages(limits(10), numbered(20, 5, nullptr, 2));
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error(), "page en erreur");
}

TEST(PagedRead, PageLimit) {
    // The last allowed page may end the read; a full one there fails.
    EXPECT_TRUE(read_pages(limits(3), numbered(14, 5)));
    auto all = read_pages(limits(3), numbered(15, 5));
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error(), "sans fin");
}

TEST(PagedRead, RecordCap) {
    set_interface_language(Language::French);
    PageLimits l = limits(100);
    l.max_records = 12;
    EXPECT_TRUE(read_pages(l, numbered(12, 5)));
    auto all = read_pages(l, numbered(13, 5));
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error(), "Trop de lignes à importer (plus de 12) : import interrompu.");
    l.too_many_text = "trop";
    EXPECT_EQ(read_pages(l, numbered(13, 5)).error(), "trop");
}

TEST(PagedRead, RepeatedPages) {
    // A service that ignores its paging parameter: the same full page every time.
    const PageReader same = [](std::size_t, std::size_t) -> std::expected<Page, std::string> {
        return Page{{Value{{"id", 1}}, Value{{"id", 2}}}, false};
    };
    PageLimits l = limits(50);
    EXPECT_EQ(read_pages(l, same).error(), "en boucle");
    l.repeated = RepeatedPage::Stop;
    auto stopped = read_pages(l, same);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->size(), 2u);
    l.repeated = RepeatedPage::Accept;
    EXPECT_EQ(read_pages(l, same).error(), "sans fin");
    // Equal records on pages of different sizes are no repetition.
    const PageReader shrinking = [](std::size_t index, std::size_t) -> std::expected<Page, std::string> {
        if (index == 0) return Page{{Value(1), Value(1)}, false};
        return Page{{Value(1)}, true};
    };
    EXPECT_EQ(read_pages(limits(50), shrinking)->size(), 3u);
}

TEST(PagedRead, EmptyPagesOfALinkedRead) {
    // Pages 1 and 2 hold nothing but link further; page 3 is the last.
    const PageReader linked = [](std::size_t index, std::size_t) -> std::expected<Page, std::string> {
        if (index < 3) return Page{{}, false};
        return Page{{Value(index)}, index == 4};
    };
    PageLimits l = limits(10);
    EXPECT_TRUE(read_pages(l, linked)->empty());  // an empty page ends an ordinary read
    l.empty_page_ends = false;
    auto all = read_pages(l, linked);
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(*all, (std::vector<Value>{Value(3), Value(4)}));
    // Empty pages count against the page limit, and two of them in a row are no repetition.
    EXPECT_EQ(read_pages(limits(3), linked)->size(), 0u);
    l.max_pages = 3;
    EXPECT_EQ(read_pages(l, linked).error(), "sans fin");
    // An empty page marked last ends the read.
    EXPECT_TRUE(read_pages(l, [](std::size_t, std::size_t) -> std::expected<Page, std::string> {
                    return Page{{}, true};
                })->empty());
}

}  // namespace
}  // namespace plumet
