#pragma once
// The server's side of an SMTP exchange: a reply of one or more lines that
// share a three-digit code, "250-" on every line but the last, "250 " (or
// the bare code) on the last.
#include <string>
#include <string_view>
#include <vector>

namespace tvn::smtp {

struct Reply {
  int code = 0;
  std::vector<std::string> lines;  // the text after each line's code and separator
  // The code and every line, for error messages.
  std::string text() const;
};

// Reads one reply a line at a time.
class ReplyReader {
 public:
  static constexpr int kMaxLines = 200;

  enum class Step { more, done, malformed, tooLong };

  // One line, without its CRLF.
  Step add(std::string_view line);
  const Reply& reply() const { return reply_; }

 private:
  Reply reply_;
};

// The extension keywords an EHLO reply announces (every line after the
// first), in upper case.
std::vector<std::string> extensions(const Reply& ehlo);

}  // namespace tvn::smtp
