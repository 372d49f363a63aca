// The campaign name under which the web API groups the sendings of one document. The first real sending of a
// document fixes it (the name of its latest real sending when the setting is missing, else the document's name
// and the send time) and keeps it in the setting "campaignName"; every later real sending reuses it, until the
// results are reset and the setting goes with them. A test sending names itself with campaign_name_with_suffix.
//
// resolve_campaign_name runs on the operation's worker on the open document's store, under the document lock;
// it fails only with the store's error text, and then nothing is stored.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "campaign/message/send_dates.h"
#include "campaign/store/store.h"

namespace plumet {

// The length, in characters, within which a generated campaign name is cut.
inline constexpr std::size_t CAMPAIGN_NAME_MAX_CHARS = 100;
// The local date and time written into a default campaign name ("14.12.2025 16h27").
inline constexpr std::string_view CAMPAIGN_DATE_FORMAT = "%d.%m.%Y %Hh%M";

// The moment as CAMPAIGN_DATE_FORMAT writes it, in the moment's own offset.
std::string campaign_date_text(const SendMoment& moment);

// The trimmed base, cut so that the base, " - " and the suffix hold in CAMPAIGN_NAME_MAX_CHARS characters (the
// cut base loses its trailing blanks), then " - " and the suffix. A suffix too long leaves no room for the base.
std::string campaign_name_with_suffix(std::string_view base, std::string_view suffix);

// The campaign name of a real sending of the document whose name (file name without extension) is `base`:
// the stored setting when it is a text that is not blank, exactly as stored; else the name of the latest real
// sending that the web API accepted (greatest request time, the first recorded of equal times) when it has one,
// else the base with the date of `now`; that name is then stored as the setting.
std::expected<std::string, std::string> resolve_campaign_name(Store& store, std::string_view base,
                                                              const SendMoment& now);

}  // namespace plumet
