#pragma once
// Command-line flags in the single-dash style: "-name value", "-name=value",
// switches as "-name" or "-name=false". Parsing stops at the first argument
// that is not a flag (or after "--").
#include <deque>
#include <string>
#include <vector>

namespace tvn::flags {

class Set {
 public:
  explicit Set(std::string program) : program_(std::move(program)) {}
  std::string& text(const std::string& name, std::string fallback, std::string help);
  bool& boolean(const std::string& name, std::string help);
  // -1 when the program goes on; else the exit status (0 after -h, 2 on a bad
  // command line), with the usage written to stderr.
  int parse(int argc, char** argv);
  std::string usage() const;
  const std::vector<std::string>& rest() const { return rest_; }
  // Whether the command line named the flag, also with an empty value.
  bool given(const std::string& name) const;

 private:
  struct Flag {
    std::string name, help, fallback;
    bool isBool = false;
    std::string* text = nullptr;
    bool* flag = nullptr;
    bool given = false;
  };
  int fail(const std::string& message);
  std::string program_;
  std::vector<Flag> flags_;
  std::deque<std::string> texts_;
  std::deque<bool> bools_;
  std::vector<std::string> rest_;
};

}  // namespace tvn::flags
