#pragma once
// Request and response header fields: ordered, repeatable, names compared
// without regard to ASCII case.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvn::http {

bool equalFold(std::string_view a, std::string_view b);

class Headers {
 public:
  // First value of the field, "" when absent.
  std::string_view get(std::string_view name) const;
  std::vector<std::string_view> values(std::string_view name) const;
  bool has(std::string_view name) const;
  void set(std::string_view name, std::string_view value);  // replaces every earlier value
  void add(std::string_view name, std::string_view value);
  void del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& all() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace tvn::http
