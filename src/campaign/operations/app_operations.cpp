/*
 * Answers small requests about the application itself. Each operation hands its arguments to one
 * module, such as the options, the language, the diagnosis or the SMS and phone checks, and shapes
 * the result as JSON. Only app_info reads the operation context. The web-view version is the one
 * value kept here, written once by its setter and read by app_info.
 */
#include "campaign/operations/app_operations.h"

#include <mutex>

#include "campaign/operations/operation_helpers.h"
#include "campaign/message/phone_numbers.h"
#include "campaign/message/sms_text.h"
#include "system/diagnose.h"
#include "system/http.h"
#include "i18n/i18n.h"
#include "system/log.h"
#include "model/operation_results.h"
#include "system/options.h"
#include "common/version.h"

namespace plumet {
namespace {

struct WebviewVersion {
    std::once_flag once;
    std::optional<std::string> text;
};

WebviewVersion& webview_version() {
    // A local static is constructed at the first call, so the slot is ready whichever of the
    // setter and app_info comes first.
    static WebviewVersion version;
    return version;
}

constexpr const char* kOsName =
#if defined(__linux__)
    "Linux";
#elif defined(_WIN32)
    "Windows";
#else
    "Unix";
#endif

constexpr const char* kArchitecture =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#else
    "unknown";
#endif

}  // namespace

void set_webview_version(std::string version) {
    WebviewVersion& slot = webview_version();
    // On a later call the lambda does not run, so the first version stays and the new argument is
    // discarded.
    std::call_once(slot.once, [&] { slot.text = std::move(version); });
}

std::expected<json::Value, std::string> app_info(const OperationContext& context) {
    json::Value answer = json::Value::object();
    answer["version"] = kVersion;
    answer["build"] = translate_owned("version optimisée");
    answer["os"] = std::string(kOsName) + " (" + kArchitecture + ")";
    answer["webview"] = json::text_or_null(webview_version().text);
    // The data directory is the parent of the work directory. A relative path of one component,
    // such as "work", has no parent and gives null.
    answer["dataDir"] = context.work_dir.has_parent_path() ? json::Value(path_text(context.work_dir.parent_path()))
                                                           : json::Value(nullptr);
    answer["logDir"] = json::text_or_null(get_log_directory());
    answer["userAgent"] = std::string(user_agent());
    return result_to_json(std::move(answer));
}

std::expected<json::Value, std::string> i18n_set(const OperationContext&, LocaleArgs args) {
    // The answer is one of two codes: any locale that does not lead to English is reported as
    // "fr".
    return json::Value(set_language_from_locale(args.locale) == Language::English ? "en" : "fr");
}

std::expected<json::Value, std::string> options_get(const OperationContext&) {
    return result_to_json(options_answer(*get_options()));
}

std::expected<json::Value, std::string> options_set(const OperationContext&, OptionsSetArgs args) {
    auto saved = save_options(std::move(args.options), args.proxy_password);
    if (!saved) return std::unexpected(saved.error());
    // Built from what save_options returned, not from the arguments, so the caller sees the
    // options as saved.
    return result_to_json(options_answer(*saved));
}

std::expected<json::Value, std::string> default_sender_set(const OperationContext&, DefaultSenderArgs args) {
    auto saved = set_default_sender(args.account, args.sender);
    if (!saved) return std::unexpected(saved.error());
    return result_to_json(options_answer(*saved));
}

std::expected<json::Value, std::string> network_diagnose(const OperationContext&, DiagnoseArgs args) {
    return to_json(run_network_diagnostics(args.proxy, args.targets, args.callback_port));
}

std::expected<json::Value, std::string> sms_analyze(const OperationContext&, SmsAnalyzeArgs args) {
    // Normalised once for both results, so the analysis and the GSM text describe the same
    // characters. CR is a basic character too: left alone, a CR LF would count 2 septets where one
    // line break counts 1.
    const std::string text = normalize_line_endings(args.text);
    json::Value answer = json::Value::object();
    answer["analysis"] = serialize_sms_stats(analyze_sms(text, parse_encoding_name(args.encoding)));
    // Given whatever encoding was asked for, even when the analysis is measured in unicode.
    answer["gsm"] = substitute_gsm(text);
    return result_to_json(std::move(answer));
}

std::expected<json::Value, std::string> phone_check(const OperationContext&, PhoneCheckArgs args) {
    const PhoneInfo info = normalize_phone(args.phone);
    json::Value answer = json::Value::object();
    answer["valid"] = info.valid;
    answer["msisdn"] = info.msisdn;
    answer["country"] = info.country;
    answer["mobile"] = info.mobile;
    // An empty msisdn gives an empty display without calling format_phone.
    answer["display"] = info.msisdn.empty() ? std::string() : format_phone(info.msisdn);
    // The check works on the phone text as received, not on the normalised number.
    answer["problem"] = json::text_or_null(validate_phone(args.phone));
    return result_to_json(std::move(answer));
}

}  // namespace plumet
