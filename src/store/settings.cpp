/*
 * Reads and writes single values of the settings table by key, creating or replacing the row on a
 * write.
 */
#include "store/core.h"

namespace tvn {

Result<std::string> StoreCore::Setting(std::string_view key) {
  return withReader([&](Conn& c) -> Result<std::string> {
    auto row = c.queryRow("SELECT value FROM settings WHERE key = ?", key);
    if (!row) {
      // A missing key succeeds with an empty string, so callers can't tell it from a stored empty
      // value.
      if (apierr::Is(row.error(), store::errNotFound())) return std::string();
      return Fail(row.error());
    }
    return row->text(0);
  });
}

Result<void> StoreCore::SetSetting(std::string_view key, std::string_view value) {
  return withConn([&](Conn& c) -> Result<void> {
    TRY(
        c.exec("INSERT INTO settings (key, value) VALUES (?, ?) "
               "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
               key, value));
    return {};
  });
}

}  // namespace tvn
