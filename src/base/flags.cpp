/*
 * Registers flags and fills their values from the command line. text and boolean return references
 * to slots kept in deques, which stay valid as more flags are added, and parse writes through
 * pointers to the same slots. Callers therefore register all flags before parse and read the
 * references after it.
 */
#include "base/flags.h"

#include <algorithm>
#include <cstdio>

namespace tvn::flags {

std::string& Set::text(const std::string& name, std::string fallback, std::string help) {
  texts_.push_back(fallback);
  // The slot above gets its copy first, since fallback is moved away here.
  flags_.push_back(
      {name, std::move(help), std::move(fallback), false, &texts_.back(), nullptr, false});
  return texts_.back();
}

bool& Set::boolean(const std::string& name, std::string help) {
  bools_.push_back(false);
  flags_.push_back({name, std::move(help), "", true, nullptr, &bools_.back(), false});
  return bools_.back();
}

std::string Set::usage() const {
  // Sorting pointers leaves flags_ itself in order of registration.
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::string out = "Usage of " + program_ + ":\n";
  for (const Flag* f : sorted) {
    out += "  -" + f->name + (f->isBool ? "" : " string") + "\n    \t" + f->help;
    if (!f->isBool && !f->fallback.empty()) out += " (default \"" + f->fallback + "\")";
    out += "\n";
  }
  return out;
}

bool Set::given(const std::string& name) const {
  return std::any_of(flags_.begin(), flags_.end(),
                     [&](const Flag& f) { return f.name == name && f.given; });
}

int Set::fail(const std::string& message) {
  std::fprintf(stderr, "%s\n%s", message.c_str(), usage().c_str());
  return 2;
}

int Set::parse(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" counts as an ordinary argument, so it ends the flags and is kept in rest_.
    if (arg.size() < 2 || arg[0] != '-') {
      rest_.assign(argv + i, argv + argc);
      return -1;
    }
    std::size_t dashes = arg[1] == '-' ? 2 : 1;
    // The "--" itself is dropped; what follows goes to rest_ even when it begins with a dash.
    if (dashes == 2 && arg.size() == 2) {
      rest_.assign(argv + i + 1, argv + argc);
      return -1;
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    std::string value;
    bool hasValue = false;
    // Only the first "=" splits, so "-a=b=c" gives a the value "b=c".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    auto it =
        std::find_if(flags_.begin(), flags_.end(), [&](const Flag& f) { return f.name == name; });
    if (it == flags_.end()) {
      // Reached only when no such flag is registered, so a program can define its own "h" or
      // "help".
      if (name == "h" || name == "help") {
        std::fprintf(stderr, "%s", usage().c_str());
        return 0;
      }
      return fail("flag provided but not defined: -" + name);
    }
    it->given = true;
    if (it->isBool) {
      // A switch does not take the next argument: "-v false" sets v to true, and parsing then
      // stops at "false".
      if (!hasValue || value == "1" || value == "t" || value == "T" || value == "true" ||
          value == "TRUE" || value == "True") {
        *it->flag = true;
      } else if (value == "0" || value == "f" || value == "F" || value == "false" ||
                 value == "FALSE" || value == "False") {
        *it->flag = false;
      } else {
        return fail("invalid boolean value \"" + value + "\" for -" + name + ": parse error");
      }
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= argc) return fail("flag needs an argument: -" + name);
      // The next argument is taken as it is, even with a leading dash. When a flag is repeated,
      // the last value stays.
      value = argv[++i];
    }
    *it->text = value;
  }
  return -1;
}

}  // namespace tvn::flags
