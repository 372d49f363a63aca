// The links of a message: what the pattern finds, their hosts, which links are shortened or set aside, the
// address handed to the shortener and the replacement of the links by their short forms.
#include "campaign/message/links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "campaign/message/merge_fields.h"

namespace plumet {
namespace {

// Checks the path of a link through a message: link_regex finds it with its byte range,
// plan_link_shortening sorts the links into those to shorten and those set aside,
// shortener_address completes the address, and replace_links puts the short form in its place. The
// steps are tested separately, mostly from tables whose "why" is printed on failure. The build's
// own short domain is read at run time, so the expected texts are assembled from it. This helper
// reduces found links to their texts, in order, where offsets don't matter.
std::vector<std::string> texts_of(const std::vector<FoundLink>& links) {
    std::vector<std::string> out;
    for (const FoundLink& link : links) out.push_back(link.text);
    return out;
}

TEST(Links, PatternFindsTheThreeKindsOfLink) {
    // The build's own short domain is the host of its short opt-out address.
    const std::string own = short_link_domain();
    ASSERT_EQ(own, link_host(opt_out_address()));
    // With an empty domain the cases built from it would no longer contain a short link.
    ASSERT_FALSE(own.empty());
    struct Case {
        std::string text;
        std::vector<std::string> links;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"Voir https://exemple.fr/soldes ici", {"https://exemple.fr/soldes"}, "stops at the blank"},
        {"HTTPS://Exemple.FR/X et Http://a-b.fr", {"HTTPS://Exemple.FR/X", "Http://a-b.fr"}, "any case"},
        {"www.exemple.fr puis WWW2.exemple.fr/a", {"www.exemple.fr", "WWW2.exemple.fr/a"}, "www with a digit"},
        {"https://a.b https://a.bc", {"https://a.bc"}, "two characters at least after the dot"},
        {"www.exemple exemple.fr/x ftp://a.fr", {}, "no scheme nor www, or another scheme"},
        {"xhttps://a.fr/x wwwx.a.fr", {}, "a word boundary before each"},
        {"lien:https://a.fr/x,", {"https://a.fr/x,"}, "punctuation before is a boundary, after it is kept"},
        {"Rendez-vous sur " + own + "/l/ab ou " + own + "/l/a", {own + "/l/ab"}, "own short links"},
        {"x" + own + "/l/ab", {}, "own short link inside a word"},
        {"https://é.fr https://a.fr/é", {"https://a.fr/é"}, "non-ASCII only after the host word"},
        {"a\nhttps://a.fr/1\thttps://a.fr/2\u00a0b", {"https://a.fr/1", "https://a.fr/2"}, "Unicode blanks end links"},
    };
    for (const Case& c : cases) EXPECT_EQ(texts_of(link_regex(c.text)), c.links) << c.why << ": " << c.text;

    // A dot of the domain is no wildcard.
    std::string other = own;
    // For a domain such as cv.test the text becomes cvxtest/l/ab, which an unescaped dot in the
    // pattern would still accept.
    for (char& ch : other)
        if (ch == '.') ch = 'x';
    EXPECT_TRUE(link_regex(other + "/l/ab").empty());

    const std::vector<FoundLink> found = link_regex("é www.a.fr/x");
    ASSERT_EQ(found.size(), 1u);
    // The é takes two bytes and the blank one, so the link starts at 3; its 10 bytes put the end,
    // which is exclusive, at 13.
    EXPECT_EQ(found[0], (FoundLink{3, 13, "www.a.fr/x"})) << "byte offsets";
}

TEST(Links, HostOfALink) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://www.Exemple.FR/promo?x=1#h", "exemple.fr"},
        {"www.www.exemple.fr/a", "exemple.fr"},
        {"http://a.fr?u=http://b.fr", "a.fr"},
        {"https://a.fr#x", "a.fr"},
        {"cv.test/l/abc", "cv.test"},
        {"https://", ""},
    };
    for (const auto& [link, host] : cases) EXPECT_EQ(link_host(link), host) << link;
}

TEST(Links, PlanShortensEachLinkOnceAndSetsAsideThoseWithMergeFields) {
    const std::string own = short_link_domain();
    // D and F use the build's own domain, with and without a scheme, and must appear in neither
    // list: they are short already. J opens a field without closing it, and the two opening braces
    // suffice to set it aside.
    const std::string text = "A https://a.fr/x B https://a.fr/x C www.b.fr/{{id}} D https://" + own +
                             "/l/abc E https://c.fr/?n={{ nom }} F " + own + "/l/zz G www.b.fr/{{id}} H "
                             "{{ https://d.fr }} I {{https://e.fr}} J https://f.fr/{{incomplet K https://a.fr/x/y";
    const LinkPlan plan = plan_link_shortening(text, own);
    // A and B give one entry; K begins with the same text but is another link, so it has its own.
    EXPECT_EQ(plan.to_shorten, (std::vector<std::string>{"https://a.fr/x", "https://a.fr/x/y"}));
    EXPECT_EQ(plan.skipped, (std::vector<std::string>{"www.b.fr/{{id}}", "https://c.fr/?n={{", "www.b.fr/{{id}}",
                                                      "https://d.fr", "https://e.fr}}", "https://f.fr/{{incomplet"}))
        << "repeats kept; a link inside a field's braces is set aside too";

    EXPECT_EQ(plan_link_shortening("Sans lien, ni exemple.fr", own), LinkPlan{});
}

TEST(Links, AddressHandedToTheShortener) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://a.fr/x", "https://a.fr/x"},
        {"http://a.fr", "http://a.fr"},
        {"HTTPS://A.FR/X", "HTTPS://A.FR/X"},  // the scheme is told in any case, as the pattern finds it
        {"www.a.fr/x", "https://www.a.fr/x"},
        {"Www2.a.fr", "https://Www2.a.fr"},
    };
    for (const auto& [link, address] : cases) EXPECT_EQ(shortener_address(link), address) << link;
}

TEST(Links, ReplacementTargetsEachLinkWhole) {
    struct Case {
        std::string text;
        std::vector<ShortenedLink> shortened;
        std::string expected;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"https://a.fr/x et https://a.fr/x/y puis https://a.fr/x", {{"https://a.fr/x", "S1"}},
         "S1 et https://a.fr/x/y puis S1", "a link holding another's text keeps its own"},
        {"https://a.fr/x/y https://a.fr/x", {{"https://a.fr/x", "S1"}, {"https://a.fr/x/y", "S2"}}, "S2 S1",
         "each link by its own pair, whatever the order"},
        {"{{ https://a.fr/x }} https://a.fr/x", {{"https://a.fr/x", "S1"}}, "{{ https://a.fr/x }} S1",
         "the name of a merge field is no link to replace"},
        {"Bonjour www.a.fr", {{"https://a.fr/x", "S1"}}, "Bonjour www.a.fr", "a link that no longer occurs"},
        {"https://a.fr/x", {{"https://a.fr/x", "https://a.fr/x/z"}}, "https://a.fr/x/z",
         "what is put in is not scanned again"},
        {"é https://a.fr/x é", {{"https://a.fr/x", "S1"}}, "é S1 é", "text around is kept byte for byte"},
    };
    for (const Case& c : cases) EXPECT_EQ(replace_links(c.text, c.shortened), c.expected) << c.why;
}

}  // namespace
}  // namespace plumet
