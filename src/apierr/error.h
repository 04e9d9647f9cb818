#pragma once
// The API error type: a dotted code, an English message and optional params.
// An error without a code is an internal failure (answered 500, text hidden).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>

namespace tvn::apierr {

using ParamValue = std::variant<std::int64_t, std::string>;
using Params = std::map<std::string, ParamValue>;

struct Error {
  std::string code;  // "" for an uncoded (internal) error
  std::string msg;   // the English message of the coded error
  Params params;
  std::string text_;  // full text when this error wraps another under a longer text

  // The text any logging or wrapping sees: the wrapper's full text, else msg.
  const std::string& text() const { return text_.empty() ? msg : text_; }
  bool coded() const { return !code.empty(); }
};

// A coded error; params come as key/value pairs like New("x.y", "msg", "max", 5).
Error New(std::string code, std::string msg, Params params = {});

// An uncoded error carrying only a text (a database or I/O failure).
Error Internal(std::string text);

// Wraps err under "prefix" + ": " + err.text(); keeps err's code and params reachable.
Error Wrap(const std::string& prefix, const Error& err);

// True when both carry the same code (the way callers recognise shared values).
inline bool Is(const Error& err, const Error& shared) {
  return err.code == shared.code && !err.code.empty();
}

}  // namespace tvn::apierr
