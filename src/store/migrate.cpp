/*
 * Brings a database up to the embedded schema by running, in list order, each script numbered
 * above the stored version. A script's number is its position in the list, so new scripts belong
 * at the end.
 */
#include <fmt/format.h>

#include "base/embedded.h"
#include "store/core.h"

namespace tvn::store {

std::vector<std::string_view> migrationScripts() {
  std::vector<std::string_view> scripts;
  for (const embedded::File& f : embedded::tvn_migration_files) scripts.push_back(f.data);
  return scripts;
}

Result<void> migrate(Conn& conn, std::span<const std::string_view> migrations) {
  TRY(conn.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"));
  Stmt row = TRY(conn.queryRow("SELECT COALESCE(MAX(version), 0) FROM schema_version"));
  const std::int64_t current = row.int64(0);
  // Drops the finished query before transactions open on the same connection.
  row = Stmt();

  for (std::size_t i = 0; i < migrations.size(); ++i) {
    const std::int64_t number = static_cast<std::int64_t>(i) + 1;
    // With version 3 stored and five scripts, only 4 and 5 run.
    if (number <= current) continue;
    Tx tx = TRY(Tx::begin(conn));
    if (auto applied = conn.execScript(std::string(migrations[i])); !applied)
      return Fail(apierr::Wrap(fmt::format("migration {}", number), applied.error()));
    // Replaced inside the script's transaction, so schema and number commit together.
    TRY(conn.exec("DELETE FROM schema_version"));
    TRY(conn.exec("INSERT INTO schema_version (version) VALUES (?)", number));
    TRY(tx.commit());
  }
  return {};
}

}  // namespace tvn::store
