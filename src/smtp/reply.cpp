/*
 * Collects a server reply line by line and reads the extension keywords out of it. The caller
 * feeds add until it returns something other than more; nothing clears the stored reply, so each
 * reply needs a new reader.
 */
#include "smtp/reply.h"

#include <algorithm>

namespace tvn::smtp {

std::string Reply::text() const {
  std::string t = std::to_string(code);
  for (const std::string& l : lines) t += " " + l;
  return t;
}

ReplyReader::Step ReplyReader::add(std::string_view line) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, digit) ||
      (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
    return Step::malformed;
  const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  // An empty list marks the first line, whose code the later ones must repeat.
  if (!reply_.lines.empty() && code != reply_.code) return Step::malformed;
  reply_.code = code;
  reply_.lines.emplace_back(line.size() > 4 ? line.substr(4) : std::string_view());
  if (line.size() == 3 || line[3] == ' ') return Step::done;
  // A 200th line that ends the reply is still done; only one that continues is tooLong.
  return reply_.lines.size() >= static_cast<std::size_t>(kMaxLines) ? Step::tooLong : Step::more;
}

std::vector<std::string> extensions(const Reply& ehlo) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < ehlo.lines.size(); ++i) {
    std::string word = ehlo.lines[i].substr(0, ehlo.lines[i].find(' '));
    for (char& c : word)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    out.push_back(std::move(word));
  }
  return out;
}

}  // namespace tvn::smtp
