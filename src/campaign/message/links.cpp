/*
 * Finds the links of a message, decides which can be shortened, and puts the short forms back into
 * the text. Planning and replacing each scan the text again with the same pattern and the same
 * merge-field test, so a link that one leaves alone for its merge field is left alone by the
 * other. Link positions are byte offsets and are compared directly with those of the merge fields.
 */
#include "campaign/message/links.h"

#include <algorithm>
#include <unordered_map>

#include "campaign/message/merge_fields.h"
#include "common/pattern.h"
#include "common/text.h"

namespace plumet {
namespace {

// The domain's characters taken literally.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // ASCII letters and digits must stay bare, since a backslash before them can have a
        // special meaning in a pattern: "a.b-c" becomes "a\.b\-c".
        if (u < 0x80 && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) out += '\\';
        out += c;
    }
    return out;
}

const FixedPattern& link_pattern() {
    static const FixedPattern pattern(R"(\bhttps?://[a-z0-9-]+\.[^\s]{2,})"
                                      R"(|\bwww[0-9]?\.[a-z0-9-]+\.[^\s]{2,})"
                                      R"(|\b)" + escaped(short_link_domain()) + R"(/l/[^\s]{2,})",
                                      PCRE2_CASELESS);
    return pattern;
}

// A link whose final text depends on the recipient: it holds "{{" or shares bytes with a merge field.
bool holds_merge_field(const FoundLink& link, const std::vector<MergeField>& fields) {
    if (link.text.find("{{") != std::string::npos) return true;
    // Half-open ranges: for a link at [10, 30), a field at [25, 40) overlaps, while one at [30,
    // 40) only touches it and does not count.
    return std::any_of(fields.begin(), fields.end(),
                       [&](const MergeField& f) { return f.begin < link.end && link.begin < f.end; });
}

}  // namespace

std::vector<FoundLink> link_regex(std::string_view text) {
    std::vector<FoundLink> links;
    const FixedPattern& pattern = link_pattern();
    MatchData data = match_data_for(pattern);
    if (!data) return links;
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    for (PCRE2_SIZE offset = 0; offset < text.size();) {
        // The whole text is passed with an offset, not a shortened view, so that \b can still see
        // the character before the offset.
        const int rc = pcre2_match(pattern.code(), subject, text.size(), offset, 0, data.get(), nullptr);
        // Covers both "no match" and a matching error; the links found so far are returned.
        if (rc < 1) break;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
        links.push_back(FoundLink{ov[0], ov[1], std::string(text.substr(ov[0], ov[1] - ov[0]))});
        offset = ov[1];  // every alternative takes at least two characters: never an empty match
    }
    return links;
}

std::string link_host(std::string_view link) {
    std::string_view host = link;
    if (const std::size_t scheme = link.find("://"); scheme != std::string_view::npos) {
        host = link.substr(scheme + 3);
        host = host.substr(0, host.find("://"));
    }
    host = host.substr(0, host.find_first_of("/?#"));
    while (host.starts_with("www.")) host.remove_prefix(4);
    return ascii_lower(host);
}

std::string short_link_domain() { return link_host(opt_out_address()); }

LinkPlan plan_link_shortening(std::string_view text, std::string_view own_domain) {
    LinkPlan plan;
    const std::vector<MergeField> fields = find_merge_fields(text);
    for (FoundLink& link : link_regex(text)) {
        if (link_host(link.text) == own_domain) continue;
        if (std::find(plan.to_shorten.begin(), plan.to_shorten.end(), link.text) != plan.to_shorten.end()) continue;
        if (holds_merge_field(link, fields)) {
            plan.skipped.push_back(std::move(link.text));
        } else {
            plan.to_shorten.push_back(std::move(link.text));
        }
    }
    return plan;
}

std::string shortener_address(std::string_view link) {
    if (ascii_lower(link.substr(0, 4)) == "http") return std::string(link);
    return "https://" + std::string(link);
}

std::string replace_links(std::string_view text, const std::vector<ShortenedLink>& shortened) {
    // The keys and values are views into `shortened`. If a link is paired twice, the first pair is
    // used.
    std::unordered_map<std::string_view, std::string_view> short_of;
    for (const auto& [link, short_link] : shortened) short_of.emplace(link, short_link);
    const std::vector<MergeField> fields = find_merge_fields(text);
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const FoundLink& link : link_regex(text)) {
        auto it = short_of.find(link.text);
        if (it == short_of.end() || holds_merge_field(link, fields)) continue;
        out.append(text.substr(copied, link.begin - copied));
        out.append(it->second);
        copied = link.end;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace plumet
