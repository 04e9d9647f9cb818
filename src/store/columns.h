#pragma once
// One column list per record: the SELECT list, the INSERT statement and the
// scan of a row are all made from the same table of columns, so a column can
// never be added to one of them and missed, or put in another place, in the others.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "store/db.h"

namespace tvn::store {

template <class Rec>
struct Column {
  std::string_view sql;  // a column of the table, or an expression (read only)
  void (*read)(const Stmt& row, int col, Rec& out);
  // Binds the value to insert; null for expressions and columns the INSERT leaves out.
  Result<void> (*bind)(Stmt& stmt, int index, const Rec& in) = nullptr;
  bool updated = true;  // false: written once by the INSERT and never changed by an UPDATE
};

// A column stored as the member is.
#define TVN_COLUMN(Rec, member)                                                                    \
  ::tvn::store::Column<Rec> {                                                                      \
#member,                                                                                       \
        [](const ::tvn::store::Stmt& row, int col,                                                 \
           Rec& out) { out.member = row.get<decltype(out.member)>(col); }, [](::tvn::store::Stmt & \
                                                                                  stmt,            \
                                                                              int index,           \
                                                                              const Rec& in)       \
                                                                                -> ::tvn::Result < \
                                                                                       void>       \
    { return stmt.bind(index, in.member); }                                                        \
  }

template <class Rec, std::size_t N>
class ColumnList {
 public:
  constexpr explicit ColumnList(std::array<Column<Rec>, N> columns) : columns_(columns) {}

  static constexpr int size() { return static_cast<int>(N); }

  // "a.x, a.y, ..." (or "x, y, ..." without an alias); expressions as written.
  std::string select(std::string_view alias = {}) const {
    std::string out;
    for (const Column<Rec>& c : columns_) {
      if (!out.empty()) out += ", ";
      if (!alias.empty() && isName(c.sql)) out.append(alias).append(".");
      out += c.sql;
    }
    return out;
  }

  // "INSERT INTO table (x, y) VALUES (?, ?)" over the columns that bind.
  std::string insert(std::string_view table) const {
    std::string names, marks;
    for (const Column<Rec>& c : columns_) {
      if (!c.bind) continue;
      if (!names.empty()) names += ", ", marks += ", ";
      names += c.sql;
      marks += "?";
    }
    return "INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + marks + ")";
  }

  // Runs insert(table) with the record's values.
  [[nodiscard]] Result<ExecResult> insertRow(Conn& conn, std::string_view table,
                                             const Rec& rec) const {
    Stmt stmt = TRY(conn.prepare(insert(table)));
    int index = 1;
    for (const Column<Rec>& c : columns_)
      if (c.bind) TRY(c.bind(stmt, index++, rec));
    return conn.run(stmt);
  }

  // Runs "UPDATE table SET x = ?, ... WHERE id = ?" over the columns that bind
  // and are updated; the number of rows changed.
  [[nodiscard]] Result<ExecResult> updateRow(Conn& conn, std::string_view table, const Rec& rec,
                                             std::int64_t id) const {
    std::string sql = "UPDATE " + std::string(table) + " SET ";
    bool first = true;
    for (const Column<Rec>& c : columns_) {
      if (!c.bind || !c.updated) continue;
      if (!first) sql += ", ";
      first = false;
      sql.append(c.sql).append(" = ?");
    }
    sql += " WHERE id = ?";
    Stmt stmt = TRY(conn.prepare(sql));
    int index = 1;
    for (const Column<Rec>& c : columns_)
      if (c.bind && c.updated) TRY(c.bind(stmt, index++, rec));
    TRY(stmt.bind(index, id));
    return conn.run(stmt);
  }

  // Reads the columns from position first on.
  void scan(const Stmt& row, Rec& out, int first = 0) const {
    int col = first;
    for (const Column<Rec>& c : columns_) c.read(row, col++, out);
  }

 private:
  static constexpr bool isName(std::string_view sql) {
    for (char ch : sql)
      if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_')) return false;
    return true;
  }

  std::array<Column<Rec>, N> columns_;
};

}  // namespace tvn::store
