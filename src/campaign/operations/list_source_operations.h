// The operations of the list's link to its source and of the MySQL source: reading and removing the link,
// comparing the list with its source again and applying that comparison, the connection details saved for a
// connector, the tables of a MySQL database and the staging of its rows. The source is read, and a connector
// runs, without the document lock; source_sync checks before it writes that the campaign it read the link
// from is still the open one.
#pragma once

#include <expected>
#include <string>

#include "campaign/operations/operation_context.h"
#include "model/connector_records.h"
#include "model/import_records.h"
#include "model/json/record.h"
#include "model/list_source_records.h"
#include "model/op_result.h"

namespace plumet {

// The rows fetched by a staging operation put in the document's staging slot (replacing earlier ones), and
// their ImportPreview.
std::expected<json::Value, std::string> preview_staged_rows(const OperationContext& context, StagedImport rows);

// The object saved for the connector "mysql" from the connection the user typed.
json::Value mysql_saved_settings(const Connection& connection);

// The saved settings of the named service for the signed-in account, or null.
std::expected<json::Value, std::string> connector_saved(const OperationContext& context, ConnectorArgs args);

// The tables and views of the database; then its connection saved (save) or forgotten.
std::expected<json::Value, std::string> mysql_tables(const OperationContext& context, MysqlTablesArgs args);

// The rows of a table or query staged; their ImportPreview.
std::expected<json::Value, std::string> import_stage_mysql(const OperationContext& context, MysqlStageArgs args);

// The link as stored, or null.
std::expected<json::Value, std::string> source_get(const OperationContext& context);

// Removes the link; the snapshot.
std::expected<json::Value, std::string> source_unlink(const OperationContext& context);

// {plan, source, info}: the comparison with the source read again, applied when `apply`. A connector that
// meets a refused access token passes the session-retry signal on.
OpResult source_sync(const OperationContext& context, SourceSyncArgs args);

}  // namespace plumet
