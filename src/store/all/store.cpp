/*
 * Opens the writing connection with its migrations, then the readers from it, and hands both to a
 * new Store.
 */
#include "store/all/store.h"

namespace tvn {

Result<std::unique_ptr<Store>> Store::Open(const std::string& path) {
  const std::vector<std::string_view> scripts = store::migrationScripts();
  return Open(path, scripts);
}

Result<std::unique_ptr<Store>> Store::Open(const std::string& path,
                                           std::span<const std::string_view> migrations) {
  std::unique_ptr<Conn> conn = TRY(store::openConn(path, migrations));
  std::vector<std::unique_ptr<Conn>> readers = TRY(store::openReaders(*conn));
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Store>(new Store(std::move(conn), std::move(readers)));
}

}  // namespace tvn
