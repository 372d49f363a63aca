// The links of a message and how they are shortened. A link is a match of one pattern, case-insensitive:
// "http://" or "https://", a host word of letters, digits and "-", a dot and two or more non-blank characters;
// "www" with an optional digit, a dot, a host word, a dot and two or more non-blank characters; or the short
// domain of this build (the host of the short opt-out address) followed by "/l/" and two or more non-blank
// characters. Each alternative starts at a word boundary; matches are taken from left to right and never overlap.
//
// The pattern is compiled once per process, on its first use from any thread. Nothing here fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plumet {

// One link of a text: its byte offsets and its text exactly as written.
struct FoundLink {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string text;
    bool operator==(const FoundLink&) const = default;
};

// Every link of the text, in order of appearance, repeats kept.
std::vector<FoundLink> link_regex(std::string_view text);

// The host of a link: after the first "://" up to the next "://" (the whole link without one), cut before the
// first "/", "?" or "#", every leading "www." removed, lower-cased.
std::string link_host(std::string_view link);

// The host of this build's own short links (the host of the short opt-out address).
std::string short_link_domain();

// What a message's links become when they are shortened.
struct LinkPlan {
    // The links to shorten, in order of appearance, each text once.
    std::vector<std::string> to_shorten;
    // The links that hold a merge field, or overlap one, or hold "{{": their final text differs per recipient.
    // In order of appearance, repeats kept.
    std::vector<std::string> skipped;
    bool operator==(const LinkPlan&) const = default;
};

// Sorts the links of the text; links whose host is `own_domain` are already short and left out of both lists.
LinkPlan plan_link_shortening(std::string_view text, std::string_view own_domain);

// The address handed to the shortener: the link itself when it starts with "http" in any case, else
// "https://" and the link.
std::string shortener_address(std::string_view link);

// (link as found, its short form).
using ShortenedLink = std::pair<std::string, std::string>;

// The text with each link of it (found again in this text, so that a link whose text holds another link's text
// is left whole) whose text is one of the pairs' replaced by that pair's short form. Links that hold or overlap a
// merge field are left as they are; a pair whose link no longer occurs changes nothing.
std::string replace_links(std::string_view text, const std::vector<ShortenedLink>& shortened);

}  // namespace plumet
