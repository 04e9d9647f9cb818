#pragma once
// A store on a real SQLite file in a fresh temporary directory, for store tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/all/store.h"

namespace tvn::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tvn-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The first n embedded migrations, to build a database at an older version.
inline std::vector<std::string_view> firstMigrations(std::size_t n) {
  std::vector<std::string_view> all = store::migrationScripts();
  all.resize(std::min(n, all.size()));
  return all;
}

// A store on the file at the given path with only the first `version` migrations.
inline std::unique_ptr<Store> openAt(const std::string& path, std::size_t version) {
  const auto scripts = firstMigrations(version);
  auto s = Store::Open(path, scripts);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().text());
  return s ? std::move(*s) : nullptr;
}

// Runs one statement and returns its first column as text ("NULL" for NULL);
// fails the test on a database error.
inline std::string scalar(Store& s, const std::string& sql) {
  auto v = s.withConn([&](store::Conn& c) -> Result<std::string> {
    store::Stmt row = TRY(c.queryRow(sql));
    if (row.isNull(0)) return std::string("NULL");
    return row.text(0);
  });
  EXPECT_TRUE(v.has_value()) << sql << ": " << (v ? "" : v.error().text());
  return v.value_or("");
}

// Runs a script of statements; fails the test on a database error.
inline void run(Store& s, const std::string& sql) {
  auto ok = s.withConn([&](store::Conn& c) { return c.execScript(sql); });
  EXPECT_TRUE(ok.has_value()) << sql << ": " << (ok ? "" : ok.error().text());
}

}  // namespace tvn::testing
