/*
 * Turns a table name and the type MySQL lists for it into a record: "SYSTEM VIEW" gives "vue",
 * "BASE TABLE" gives "table".
 */
#include "model/connector_records.h"


namespace plumet {

MysqlTable mysql_table(std::string name, std::string_view table_type) {
    std::string upper(table_type);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return {std::move(name), upper.find("VIEW") != std::string::npos ? "vue" : "table"};
}

}  // namespace plumet
