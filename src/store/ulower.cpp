#include "base/utf8.h"
#include "store/core.h"

namespace tvn::store {
namespace {

// Unicode simple lower-casing for searches; SQLite's lower() folds ASCII only.
// Blobs are read as UTF-8 and come back as text; numbers pass through.
void ulower(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_value* v = argv[0];
  std::string_view in;
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
      sqlite3_result_null(ctx);
      return;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      sqlite3_result_value(ctx, v);
      return;
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_value_blob(v));
      in = std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
      break;
    }
    default: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
      in = std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
      break;
    }
  }
  const std::string out = utf8::lower(in);
  sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

}  // namespace

Result<void> registerUlower(Conn& conn) {
  const int rc =
      sqlite3_create_function_v2(conn.raw(), "ulower", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                 nullptr, ulower, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return Fail(apierr::Internal(sqlite3_errmsg(conn.raw())));
  return {};
}

}  // namespace tvn::store
