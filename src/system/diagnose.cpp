/*
 * Checks a list of addresses through one proxy setting and turns each outcome into a translated
 * sentence in a result row. One client is built and shared by the probing threads, each of which
 * writes only its own row. The threads are joined before the optional port row is added at the
 * end. A client that could not be built is not reported apart: its error text becomes the message
 * of each target's row.
 */
#include "system/diagnose.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/text.h"
#include "i18n/i18n.h"
#include "system/http_clients.h"
#include "system/options.h"

namespace plumet {

namespace {

// With an untranslated locale, err 98 on Linux gives "Address already in use (os error 98)".
std::string system_error_text(int err) {
    char buf[256];
    // The GNU form answers a pointer that may or may not be buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

// The saved proxy password may be sent to the proxy the user saved with it, and to no other.
bool is_saved_proxy(const Proxy& proxy) {
    const Proxy& saved = get_options()->proxy;
    // Another port on the same host counts as another proxy, since a different program may listen
    // there.
    return proxy.kind == saved.kind && proxy.host == saved.host && proxy.port == saved.port &&
           proxy.username == saved.username;
}

// The order of the tests decides the sentence: certificate and name failures are connection
// failures too, so their more precise texts must be tried before is_connect().
std::string failure_message(const HttpError& error, const Proxy& proxy) {
    const std::string detail = error.detail();
    const std::string lower = ascii_lower(detail);
    if (error.is_timeout()) return build_message("Pas de réponse (délai dépassé).");
    if (lower.find("certificate") != std::string::npos)
        return build_message(
            "Certificat refusé : un proxy ou un antivirus intercepte peut-être les connexions sécurisées ({detail}).",
            {{"detail", detail}});
    // curl_error in http.cpp adds "dns lookup failed" or "dns lookup of the proxy failed" to the
    // chain. An unknown proxy name therefore ends here and not in the proxy sentence below.
    if (lower.find("dns") != std::string::npos || lower.find("lookup") != std::string::npos)
        return build_message("Nom introuvable (DNS) : pas d'accès à internet, ou adresse bloquée.");
    if (error.is_connect() && proxy.mode == "manual")
        return build_message("Le proxy {host}:{port} ne répond pas, ou refuse la connexion.",
                             {{"host", proxy.host}, {"port", std::to_string(proxy.port)}});
    if (!error.is_connect()) return build_message("Échec : {detail}", {{"detail", detail}});
    return build_message("Connexion impossible : pare-feu, proxy ou accès à internet en cause.");
}

}  // namespace

// Only a failed exchange or a 5xx status leaves ok false. A 401 or 404 still proves that the
// network path works, which is all this row reports.
DiagnoseResult probe_endpoint(const std::expected<HttpClient, std::string>& client, const Proxy& proxy,
                              const DiagnoseTarget& target) {
    // The clock stops at the arrival of the headers, so ms covers name lookup, connection and TLS
    // but not the body.
    const auto start = std::chrono::steady_clock::now();
    DiagnoseResult row{target.name, target.url, false, std::nullopt, {}};
    if (!client) {
        row.message = build_message("Client HTTP indisponible : {e}", {{"e", client.error()}});
        return row;
    }
    HttpRequest request;
    request.url = target.url;
    // The body is still received to its end, but its bytes are dropped as they come.
    request.keep_body = false;
    const auto answer = client->send(request);
    if (!answer) {
        row.message = failure_message(answer.error(), proxy);
        return row;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(answer->headers_at - start).count();
    // Set only once an answer came; on the earlier returns ms stays empty. Parts of a millisecond
    // are cut, so 0.9 ms shows as 0.
    row.ms = elapsed < 0 ? 0 : elapsed;
    const std::string status = std::to_string(answer->status);
    if (answer->status >= 200 && answer->status <= 299) {
        row.ok = true;
        row.message = build_message("Joignable.");
    } else if (answer->status >= 500 && answer->status <= 599) {
        row.message = build_message("Le serveur répond, mais signale une panne (HTTP {status}).", {{"status", status}});
    } else {
        row.ok = true;
        row.message = build_message("Joignable (réponse HTTP {status}, normale sans être connecté).", {{"status", status}});
    }
    return row;
}

DiagnoseResult check_callback_port(std::uint16_t port) {
    DiagnoseResult row{std::string(translate("Retour de la connexion (port local)")),
                       "127.0.0.1:" + std::to_string(port), false, std::nullopt, {}};
    int err = 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = errno;
    } else {
        // Lets bind succeed while old connections of this port linger in TIME_WAIT. On Linux a
        // socket that is still listening there makes it fail all the same.
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // listen runs only after a successful bind, and errno is copied before close can overwrite
        // it.
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0)
            err = errno;
        ::close(fd);
    }
    row.ok = err == 0;
    row.message =
        row.ok ? build_message("Libre : la connexion par le navigateur pourra revenir dans l'application.")
               : build_message("Déjà pris par un autre programme ({e}) : la connexion par le navigateur ne pourra "
                               "pas revenir dans l'application.",
                               {{"e", system_error_text(err)}});
    return row;
}

std::vector<DiagnoseResult> run_network_diagnostics(const Proxy& proxy, const std::vector<DiagnoseTarget>& targets,
                                                    std::optional<std::uint16_t> callback_port,
                                                    std::chrono::milliseconds timeout) {
    const ProxyPassword password = is_saved_proxy(proxy) ? ProxyPassword::Stored : ProxyPassword::Empty;
    const std::expected<HttpClient, std::string> client =
        build_blocking_client_with_proxy(proxy, timeout, password).build();

    // Sized before the threads start, so that each one writes to its own element without a lock
    // and the vector never moves under them.
    std::vector<DiagnoseResult> rows(targets.size());
    {
        // The end of this block joins the threads. The push_back after it may move the rows, so it
        // must stay outside.
        std::vector<std::jthread> threads;
        threads.reserve(targets.size());
        for (std::size_t i = 0; i < targets.size(); ++i) {
            // i is copied because the loop changes it while the thread runs; what is captured by
            // reference outlives the block.
            auto probe = [&, i] { rows[i] = probe_endpoint(client, proxy, targets[i]); };
            try {
                threads.emplace_back(probe);
            } catch (const std::system_error&) {
                probe();  // no thread to be had: this target is probed here
            }
        }
    }
    if (callback_port) rows.push_back(check_callback_port(*callback_port));
    return rows;
}

}  // namespace plumet
