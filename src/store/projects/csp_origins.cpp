/*
 * Merges the stored origins of all projects into one list, using a set to drop repeats while the
 * vector keeps the order of first appearance.
 */
#include <fmt/format.h>

#include <boost/json.hpp>
#include <unordered_set>

#include "json/read.h"
#include "store/projects/project_ops.h"

namespace tvn {

Result<std::vector<std::string>> ProjectOps::AllProjectOrigins() {
  return withReader([&](Conn& c) -> Result<std::vector<std::string>> {
    store::Stmt rows =
        TRY(c.query("SELECT id, origins FROM projects ORDER BY name COLLATE NOCASE, id"));
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    while (TRY(rows.next())) {
      auto list = json::parseFirst(rows.text(1));
      // One unreadable list fails the whole call and names the project, whereas a non-string
      // element is merely skipped.
      if (!list || !list->is_array())
        return Fail(apierr::Internal(
            fmt::format("project {}: stored origins are not a JSON list", rows.int64(0))));
      for (const boost::json::value& v : list->as_array()) {
        if (!v.is_string()) continue;
        std::string origin(v.as_string());
        // insert copies the string, so it is still intact for the move.
        if (seen.insert(origin).second) out.push_back(std::move(origin));
      }
    }
    return out;
  });
}

}  // namespace tvn
