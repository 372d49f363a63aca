// The application operations that the dispatcher carries out itself: interface language, settings, default
// senders, network diagnosis, application information, and the two message checks (SMS text and phone
// number), none of which touches the open campaign.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "campaign/operations/operation_context.h"
#include "model/diagnose_records.h"
#include "model/document_args.h"
#include "model/json/record.h"
#include "model/message_args.h"
#include "model/settings.h"

namespace plumet {

std::expected<json::Value, std::string> app_info(const OperationContext& context);
std::expected<json::Value, std::string> i18n_set(const OperationContext& context, LocaleArgs args);
std::expected<json::Value, std::string> options_get(const OperationContext& context);
std::expected<json::Value, std::string> options_set(const OperationContext& context, OptionsSetArgs args);
std::expected<json::Value, std::string> default_sender_set(const OperationContext& context, DefaultSenderArgs args);
std::expected<json::Value, std::string> network_diagnose(const OperationContext& context, DiagnoseArgs args);
std::expected<json::Value, std::string> sms_analyze(const OperationContext& context, SmsAnalyzeArgs args);
std::expected<json::Value, std::string> phone_check(const OperationContext& context, PhoneCheckArgs args);

// The web-view engine's version text, as the shell reads it at start-up (set once; later values are
// ignored). app_info answers null for it until it is set.
void set_webview_version(std::string version);

}  // namespace plumet
