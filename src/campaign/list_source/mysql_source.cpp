/*
 * Lists the tables of a MySQL database, or reads one table or query into a StagedImport of text
 * cells, through the MariaDB client library. Both entry points open their own connection with
 * connect_mysql and close it on return. A read first settles its statement, then opens a read-only
 * transaction, streams the rows, and passes each cell through value_of, which types it, and
 * format_mysql_value, which writes it as text. Headers and cells are matched by position alone.
 * Errors come back as translated messages, and rows read before a failure are discarded.
 */
#include "campaign/list_source/mysql_source.h"

#include <mysql.h>

#include <charconv>
#include <cstdio>
#include <memory>

#include "common/redaction.h"
#include "common/text.h"
#include "i18n/i18n.h"
#include "system/log.h"

namespace plumet {
namespace {

constexpr unsigned kConnectTimeoutSeconds = 15;
// Limits a single wait for data from the server, not the length of the whole import.
constexpr unsigned kReadTimeoutSeconds = 300;
constexpr std::uint16_t kDefaultPort = 3306;

struct CloseMysql {
    void operator()(MYSQL* db) const { mysql_close(db); }
};
using MysqlHandle = std::unique_ptr<MYSQL, CloseMysql>;

struct FreeResult {
    // On a result still being streamed this also reads off the remaining rows, which frees the
    // connection for the next command.
    void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};
using ResultHandle = std::unique_ptr<MYSQL_RES, FreeResult>;

// The client's or the server's words, which may repeat what was typed: never with the password.
std::string client_error(MYSQL* db) { return scrub_secrets(lossy_utf8(mysql_error(db))); }

// Unlike isspace it ignores the locale and accepts a negative char, as the bytes of UTF-8 text can
// be.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::expected<MysqlHandle, std::string> connect_mysql(const Connection& connection) {
    // Host, database and user are trimmed; the password is used exactly as given, since its spaces
    // may count.
    const std::string host(trim_white_space(connection.host));
    const std::string database(trim_white_space(connection.database));
    const std::string user(trim_white_space(connection.user));
    if (host.empty() || database.empty() || user.empty())
        return std::unexpected(build_message("Indiquez le serveur, la base de données et l'utilisateur MySQL."));

    // A secret of the run from now on: no log line and no error shown holds it.
    remember_secret(connection.password);
    MysqlHandle db(mysql_init(nullptr));
    if (!db) return std::unexpected(build_message("Impossible de se connecter au serveur MySQL.\n\n{detail}{hint}",
                                                  {{"detail", "mysql_init"}, {"hint", ""}}));
    unsigned connect_timeout = kConnectTimeoutSeconds;
    unsigned read_timeout = kReadTimeoutSeconds;
    unsigned protocol = MYSQL_PROTOCOL_TCP;  // the host and port typed, never a local socket
    mysql_optionsv(db.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
    mysql_optionsv(db.get(), MYSQL_OPT_READ_TIMEOUT, &read_timeout);
    // Without this the client takes the host "localhost" on Unix as a request for the local socket
    // and ignores the port.
    mysql_optionsv(db.get(), MYSQL_OPT_PROTOCOL, &protocol);
    // MySQL's own "utf8" stops at three bytes a character; utf8mb4 also carries emoji and other
    // four-byte characters.
    mysql_optionsv(db.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // A server never gets to ask for a file of this computer (LOAD DATA LOCAL).
    unsigned no_local_files = 0;
    mysql_optionsv(db.get(), MYSQL_OPT_LOCAL_INFILE, &no_local_files);
    if (connection.tls) {
        // Encrypted, with the server's certificate chain and name checked against the system's roots.
        my_bool on = 1;
        mysql_optionsv(db.get(), MYSQL_OPT_SSL_ENFORCE, &on);
        mysql_optionsv(db.get(), MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
    }
    // The last argument leaves the client flags at 0, so several statements in one query are not
    // enabled on this connection.
    if (!mysql_real_connect(db.get(), host.c_str(), user.c_str(), connection.password.c_str(), database.c_str(),
                            connection.port.value_or(kDefaultPort), nullptr, 0)) {
        const std::string detail = client_error(db.get());
        std::string hint;
        const std::string lower = ascii_lower(detail);
        if (connection.tls && (lower.find("ssl") != std::string::npos || lower.find("tls") != std::string::npos))
            hint = "\n\n" + build_message(
                                "Le serveur n'accepte peut-être pas les connexions chiffrées : décochez « Connexion "
                                "chiffrée ».");
        return std::unexpected(build_message("Impossible de se connecter au serveur MySQL.\n\n{detail}{hint}",
                                             {{"detail", detail}, {"hint", hint}}));
    }
    return db;
}

struct Statement {
    std::string sql;
    std::string label;
};

std::expected<Statement, std::string> choose_statement(const std::optional<std::string>& table,
                                                       const std::optional<std::string>& query) {
    std::string_view cleaned = query ? trim_white_space(*query) : std::string_view();
    if (cleaned.empty()) {
        const std::string_view name = table ? trim_white_space(*table) : std::string_view();
        if (name.empty()) return std::unexpected(build_message("Choisissez une table, ou saisissez une requête."));
        // A backtick inside the name is doubled, so the whole name stays one identifier: a`b
        // becomes `a``b`. A dot is part of the name too and selects no other database.
        std::string quoted = "`";
        for (char c : name) {
            quoted.push_back(c);
            if (c == '`') quoted.push_back('`');
        }
        quoted.push_back('`');
        return Statement{"SELECT * FROM " + quoted, "MySQL (" + std::string(name) + ")"};
    }
    while (!cleaned.empty() && cleaned.back() == ';') cleaned.remove_suffix(1);
    // Removing the final semicolons may leave blanks: "SELECT 1 ;;" becomes "SELECT 1 " and then
    // "SELECT 1".
    cleaned = trim_white_space(cleaned);
    std::size_t end = 0;
    while (end < cleaned.size() && !is_blank(cleaned[end])) ++end;
    // Only the first word is judged here; for the rest of the statement the read-only transaction
    // in read_mysql_source applies. A leading parenthesis is accepted for the form "(SELECT ...)
    // UNION ...".
    const std::string first = ascii_lower(cleaned.substr(0, end));
    const bool reads = first == "select" || first == "with" || first == "show" || first == "desc" ||
                       first == "describe" || first.starts_with("(");
    if (!reads) return std::unexpected(build_message("Seule une requête de lecture est acceptée (SELECT…)."));
    if (cleaned.find(';') != std::string_view::npos)
        return std::unexpected(build_message("Une seule requête à la fois."));
    return Statement{std::string(cleaned), build_message("MySQL (requête)")};
}

template <class T>
std::optional<T> whole_number(std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text. from_chars takes no leading blank or "+", takes "-"
    // only for a signed type, and reports a value too large for T.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Reads "digits" of a fixed count at text[i]; false when they are not there.
bool take_digits(std::string_view text, std::size_t& i, std::size_t count, unsigned& out) {
    // i moves only on success. As the type is unsigned, a sign among the digits is refused as
    // well.
    if (i + count > text.size()) return false;
    auto n = whole_number<unsigned>(text.substr(i, count));
    if (!n) return false;
    out = *n;
    i += count;
    return true;
}

unsigned take_fraction(std::string_view text, std::size_t i) {
    if (i >= text.size() || text[i] != '.') return 0;
    unsigned micro = 0;
    std::size_t digits = 0;
    for (++i; i < text.size() && digits < 6 && text[i] >= '0' && text[i] <= '9'; ++i, ++digits)
        micro = micro * 10 + static_cast<unsigned>(text[i] - '0');
    // Scales short fractions to microseconds: ".5" gives 5, then 500000. Digits past the sixth are
    // dropped.
    for (; digits < 6; ++digits) micro *= 10;
    return micro;
}

std::optional<MysqlDate> parse_date(std::string_view text) {
    MysqlDate d;
    std::size_t i = 0;
    // Each index is checked before it is read, and i++ steps over the separator it tests. Ranges
    // are not checked, so "0000-00-00" parses and format_mysql_value turns it into empty text.
    if (!take_digits(text, i, 4, d.year) || i >= text.size() || text[i++] != '-' || !take_digits(text, i, 2, d.month) ||
        i >= text.size() || text[i++] != '-' || !take_digits(text, i, 2, d.day))
        return std::nullopt;
    if (i == text.size()) return d;
    if (text[i++] != ' ' || !take_digits(text, i, 2, d.hour) || i >= text.size() || text[i++] != ':' ||
        !take_digits(text, i, 2, d.minute) || i >= text.size() || text[i++] != ':' || !take_digits(text, i, 2, d.second))
        return std::nullopt;
    d.microsecond = take_fraction(text, i);
    return d;
}

std::optional<MysqlTime> parse_time(std::string_view text) {
    MysqlTime t;
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        t.negative = true;
        ++i;
    }
    std::size_t colon = text.find(':', i);
    if (colon == std::string_view::npos) return std::nullopt;
    auto hours = whole_number<unsigned>(text.substr(i, colon - i));
    if (!hours) return std::nullopt;
    // TIME counts hours beyond a day, so their number of digits varies, hence the search for the
    // colon. "-26:05:00" gives negative, 1 day and 2 hours, and is written back as -26:05:00.
    t.days = *hours / 24;
    t.hours = *hours % 24;
    i = colon + 1;
    if (!take_digits(text, i, 2, t.minutes) || i >= text.size() || text[i++] != ':' || !take_digits(text, i, 2, t.seconds))
        return std::nullopt;
    t.microseconds = take_fraction(text, i);
    return t;
}

// A value of the text protocol read by its column's type.
MysqlValue value_of(const MYSQL_FIELD& field, const char* data, unsigned long length) {
    // A null pointer is SQL NULL; an empty text has a valid pointer and length 0.
    if (!data) return MysqlNull{};
    const std::string_view text(data, length);
    switch (field.type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_YEAR:
            // An unsigned BIGINT can exceed the signed 64-bit maximum, so the column's flag picks
            // the type.
            if (field.flags & UNSIGNED_FLAG) {
                if (auto n = whole_number<std::uint64_t>(text)) return *n;
            } else if (auto n = whole_number<std::int64_t>(text)) {
                return *n;
            }
            break;
        case MYSQL_TYPE_FLOAT: {
            // Read as float, 0.1 is later written "0.1"; widened to double it would come out as
            // 0.10000000149011612.
            float f{};
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), f);
            if (ec == std::errc() && end == text.data() + text.size()) return f;
            break;
        }
        case MYSQL_TYPE_DOUBLE: {
            double d{};
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
            if (ec == std::errc() && end == text.data() + text.size()) return d;
            break;
        }
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE:
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_TIMESTAMP:
            if (auto d = parse_date(text)) return *d;
            break;
        case MYSQL_TYPE_TIME:
            if (auto t = parse_time(text)) return *t;
            break;
        default:
            break;
    }
    // Reached by text, DECIMAL and other types, and by a value that failed to parse: the server's
    // own characters are kept, so a DECIMAL loses no digit.
    return MysqlBytes{std::string(text)};
}

template <class F>
std::string shortest_fixed(F value) {
    // Fixed notation has no exponent: the largest double takes 309 digits and the smallest ones
    // under 330 characters, so 400 is enough.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) return {};
    return std::string(buffer, end);
}

std::string two(unsigned n) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02u", n);
    return buffer;
}

// The header of each result column: its name without the field marks, trimmed, "Colonne {n}" when nothing
// is left, and "_2", "_3"... after a name already taken (ASCII letters compared without their case).
std::vector<std::string> headers_of(const MYSQL_FIELD* fields, unsigned count) {
    std::vector<std::string> headers;
    headers.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        // Marks go before trimming, since removing them can expose blanks: "[ nom ]" becomes " nom
        // ", then "nom".
        const std::string name(
            trim_white_space(strip_field_marks(lossy_utf8(std::string_view(fields[i].name, fields[i].name_length)))));
        std::string header = name.empty() ? "Colonne " + std::to_string(i + 1) : name;
        auto taken = [&](std::string_view candidate) {
            for (const std::string& earlier : headers)
                if (ascii_equal_ignoring_case(earlier, candidate)) return true;
            return false;
        };
        if (taken(header)) {
            // Each candidate is compared with the headers already given, suffixed ones included:
            // Nom, nom, NOM become Nom, nom_2, NOM_3.
            for (unsigned n = 2;; ++n) {
                std::string candidate = header + "_" + std::to_string(n);
                if (!taken(candidate)) {
                    header = std::move(candidate);
                    break;
                }
            }
        }
        headers.push_back(std::move(header));
    }
    return headers;
}

}  // namespace

std::string format_mysql_value(const MysqlValue& value) {
    struct Visitor {
        std::string operator()(const MysqlNull&) const { return {}; }
        std::string operator()(const MysqlBytes& b) const { return lossy_utf8(b.bytes); }
        std::string operator()(std::int64_t n) const { return std::to_string(n); }
        std::string operator()(std::uint64_t n) const { return std::to_string(n); }
        std::string operator()(float f) const { return shortest_fixed(f); }
        std::string operator()(double d) const { return shortest_fixed(d); }
        std::string operator()(const MysqlDate& d) const {
            if (d.year == 0 && d.month == 0 && d.day == 0) return {};
            char date[32];
            std::snprintf(date, sizeof date, "%04u-%02u-%02u", d.year % 10000, d.month % 100, d.day % 100);
            if (d.hour == 0 && d.minute == 0 && d.second == 0) return date;
            return std::string(date) + " " + two(d.hour) + ":" + two(d.minute) + ":" + two(d.second);
        }
        std::string operator()(const MysqlTime& t) const {
            // Rejoins the days that parse_time split off: 1 day and 2 hours give 26. Hours under
            // 10 get a leading zero, longer counts stay whole.
            const std::uint64_t hours = std::uint64_t{t.days} * 24 + t.hours;
            std::string out = t.negative ? "-" : "";
            out += hours < 10 ? "0" + std::to_string(hours) : std::to_string(hours);
            return out + ":" + two(t.minutes) + ":" + two(t.seconds);
        }
    };
    return std::visit(Visitor{}, value);
}

std::string strip_field_marks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Working byte by byte leaves UTF-8 whole: these marks are ASCII and never occur inside a
    // longer character.
    for (char c : text)
        if (c != '!' && c != '$' && c != '.' && c != '[' && c != ']') out.push_back(c);
    return out;
}

std::expected<std::vector<MysqlTable>, std::string> list_mysql_tables(const Connection& connection) {
    auto db = connect_mysql(connection);
    if (!db) return std::unexpected(std::move(db.error()));
    constexpr std::string_view sql =
        "SELECT TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() ORDER BY "
        "TABLE_NAME";
    if (mysql_real_query(db->get(), sql.data(), sql.size()) != 0)
        return std::unexpected(build_message("Lecture des tables impossible : {e}", {{"e", client_error(db->get())}}));
    // Takes the complete list into memory at once; a SELECT that succeeds has a result set, so
    // null here is an error.
    ResultHandle result(mysql_store_result(db->get()));
    if (!result)
        return std::unexpected(build_message("Lecture des tables impossible : {e}", {{"e", client_error(db->get())}}));
    std::vector<MysqlTable> tables;
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
        // The lengths belong to the row just fetched and must be asked for again after each fetch.
        const unsigned long* lengths = mysql_fetch_lengths(result.get());
        std::string name = row[0] ? lossy_utf8(std::string_view(row[0], lengths[0])) : std::string();
        const std::string type = row[1] ? lossy_utf8(std::string_view(row[1], lengths[1])) : std::string();
        tables.push_back(mysql_table(std::move(name), type));
    }
    if (tables.empty()) return std::unexpected(build_message("Aucune table ni vue dans cette base."));
    return tables;
}

std::expected<StagedImport, std::string> read_mysql_source(const Connection& connection,
                                                           const std::optional<std::string>& table,
                                                           const std::optional<std::string>& query,
                                                           std::size_t max_rows) {
    // Chosen before connecting, so a refused query never reaches the server.
    auto statement = choose_statement(table, query);
    if (!statement) return std::unexpected(std::move(statement.error()));
    auto db = connect_mysql(connection);
    if (!db) return std::unexpected(std::move(db.error()));
    MYSQL* handle = db->get();

    // SET TRANSACTION affects only the next transaction, so it must come before START TRANSACTION.
    // Inside it the server refuses writes to ordinary tables.
    for (std::string_view begin : {std::string_view("SET TRANSACTION READ ONLY"), std::string_view("START TRANSACTION")})
        if (mysql_real_query(handle, begin.data(), begin.size()) != 0)
            return std::unexpected(
                build_message("Ouverture d'une lecture seule impossible : {e}", {{"e", client_error(handle)}}));
    // Whatever happens next, the transaction ends with a rollback before the connection closes.
    struct RollsBack {
        // Declared after db and before result. Destruction runs in reverse, so the result is freed
        // first, then ROLLBACK can be sent, then the connection closes; another order would send
        // ROLLBACK while rows are pending.
        MYSQL* handle;
        ~RollsBack() { (void)mysql_real_query(handle, "ROLLBACK", 8); }
    } const rolls_back{handle};

    if (mysql_real_query(handle, statement->sql.data(), statement->sql.size()) != 0)
        return std::unexpected(build_message("La requête a échoué : {e}", {{"e", client_error(handle)}}));
    // Rows stream from the server one at a time instead of being stored by the client, so no other
    // query can run on this handle until the result is read or freed.
    ResultHandle result(mysql_use_result(handle));
    if (!result) {
        if (mysql_errno(handle) != 0)
            return std::unexpected(build_message("La requête a échoué : {e}", {{"e", client_error(handle)}}));
        return std::unexpected(build_message("Aucune ligne à importer."));
    }

    const unsigned count = mysql_num_fields(result.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(result.get());
    StagedImport staged;
    staged.label = statement->label;
    staged.headers = headers_of(fields, count);
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
        // Tested before adding, so exactly max_rows rows are accepted: with a limit of 2, the
        // third fetched row ends the read.
        if (staged.rows.size() == max_rows) {
            // The rest of the rows are not read: the connection is dropped with them (the server ends the
            // transaction with it).
            (void)mariadb_cancel(handle);
            return std::unexpected(build_message("Plus de {max} lignes : affinez la requête.",
                                                 {{"max", group_digits(static_cast<std::int64_t>(max_rows))}}));
        }
        const unsigned long* lengths = mysql_fetch_lengths(result.get());
        std::vector<std::string> cells;
        cells.reserve(count);
        for (unsigned i = 0; i < count; ++i) cells.push_back(format_mysql_value(value_of(fields[i], row[i], lengths[i])));
        staged.rows.push_back(std::move(cells));
    }
    // mysql_fetch_row returns null both at the end and on a failure; without this test a broken
    // read would pass for a complete one.
    if (mysql_errno(handle) != 0)
        return std::unexpected(build_message("Lecture interrompue : {e}", {{"e", client_error(handle)}}));
    log_line("MySQL : " + std::to_string(staged.rows.size()) + " ligne(s) lue(s)");
    if (staged.rows.empty()) return std::unexpected(build_message("Aucune ligne à importer."));
    return staged;
}

}  // namespace plumet
