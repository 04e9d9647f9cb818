#pragma once
// A project: one website or web application that embeds the widget. The
// record, its JSON form, the checks and normal forms applied before every save,
// and the entries of its change history.
#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/projects/project_settings.h"

namespace tvn {

struct Project {
  std::int64_t id = 0;
  std::string name;
  std::string key;
  std::vector<std::string> origins;
  std::string button_position;
  std::string button_color;
  std::string button_text;
  bool active = false;
  std::int64_t retention_days = 0;
  bool replay = false;
  bool mask_all_text = false;
  Features features;
  std::vector<std::string> request_id_headers;
  std::string log_link;
  ErrorOptions error_options;
  std::int64_t sourcemap_keep = 0;
  // As stored: "" while signing is off, else the encrypted form. Only the public
  // guard replaces it with the plain secret, in the copy it hands to handlers.
  // Never part of the JSON form.
  std::string identify_secret;
  bool identify_signed = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::int64_t report_count = 0;  // filled by ListProjects only

  // Checks and normalises every setting in place; the first failure is returned
  // and the settings normalised before it stay normalised.
  [[nodiscard]] Result<void> Clean();
};
BOOST_DESCRIBE_STRUCT(Project, (),
                      (id, name, key, origins, button_position, button_color, button_text, active,
                       retention_days, replay, mask_all_text, features, request_id_headers,
                       log_link, error_options, sourcemap_keep, identify_signed, created_at,
                       updated_at, report_count))

// One entry of a project's change history.
struct ProjectChange {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string author;
  std::string field;
  std::string from;
  std::string to;
  std::int64_t created_at = 0;

  friend bool operator==(const ProjectChange&, const ProjectChange&) = default;
};
BOOST_DESCRIBE_STRUCT(ProjectChange, (), (id, project_id, author, field, from, to, created_at))

// The eight request-ID header names every project starts with.
const std::vector<std::string>& defaultRequestIDHeaders();

// A project as the API creates it before the caller's fields are applied: no
// name, no origins, active, 90 days, the default switches, headers and error
// options, source maps of 10 releases.
Project newProject();

// 26 characters of a-z and 2-7 from 16 random bytes.
[[nodiscard]] Result<std::string> newProjectKey();

// Each entry trimmed, blanks skipped, normalised and kept once in order of first
// appearance; an invalid entry fails before the count does.
[[nodiscard]] Result<std::vector<std::string>> NormalizeOrigins(
    const std::vector<std::string>& entries);
// "scheme://host[:port]" in lower case without a default port, or nullopt.
std::optional<std::string> normalizeOrigin(std::string_view text);
// A lower-cased DNS name of letters, digits and "-" labels; one trailing dot allowed.
bool validHostname(std::string_view host);

// Each name trimmed, blanks skipped, checked and kept once regardless of case.
[[nodiscard]] Result<std::vector<std::string>> NormalizeRequestIDHeaders(
    const std::vector<std::string>& entries);
// "" for a blank text, else the trimmed http(s) link containing "{id}".
[[nodiscard]] Result<std::string> CleanLogLink(std::string_view text);

}  // namespace tvn
