#pragma once
// What every project save goes through: the fields a caller may send, and the
// comparison that turns a save into history entries.
#include <boost/describe.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "store/projects/project.h"

namespace tvn {

// The body of POST /api/v1/projects and PUT /api/v1/projects/{id}. A member
// that is missing or null leaves its field as it is.
struct ProjectInput {
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> origins;
  std::optional<std::string> button_position;
  std::optional<std::string> button_color;
  std::optional<std::string> button_text;
  std::optional<bool> active;
  std::optional<std::int64_t> retention_days;
  std::optional<bool> replay;
  std::optional<bool> mask_all_text;
  std::optional<std::map<std::string, bool>> features;  // merged switch by switch
  std::optional<std::vector<std::string>> request_id_headers;
  std::optional<std::string> log_link;
  // Replaces every option at once; members it lacks count as false, 0 and [].
  std::optional<ErrorOptions> error_options;
  std::optional<std::int64_t> sourcemap_keep;

  // Copies the given members onto p; only an unknown feature name fails.
  [[nodiscard]] Result<void> apply(Project& p) const;
};
BOOST_DESCRIBE_STRUCT(ProjectInput, (),
                      (name, origins, button_position, button_color, button_text, active,
                       retention_days, replay, mask_all_text, features, request_id_headers,
                       log_link, error_options, sourcemap_keep))

// The history entries of a save (field, from, to), in a fixed order, one for
// each setting that differs; claude_review is never recorded and a list that
// only changed its order records nothing.
std::vector<ProjectChange> diffProject(const Project& before, const Project& after);

// "" for null, a text as it is, anything else as its JSON text ("true", "100").
std::string jsonText(const boost::json::value& v);

}  // namespace tvn
