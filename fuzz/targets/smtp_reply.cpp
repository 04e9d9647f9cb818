// The replies of an SMTP server, read line by line as the client reads them
// off the connection (split at CRLF). A reply read whole keeps its code and
// every line's text.
#include <string>

#include "smtp/reply.h"
#include "support/fuzz.h"

namespace {

void run(std::string_view in) {
  tvn::smtp::ReplyReader reader;
  tvn::smtp::ReplyReader::Step step = tvn::smtp::ReplyReader::Step::more;
  std::size_t read = 0;
  while (step == tvn::smtp::ReplyReader::Step::more && !in.empty()) {
    const std::size_t end = in.find("\r\n");
    step = reader.add(in.substr(0, end));
    ++read;
    in = end == std::string_view::npos ? std::string_view{} : in.substr(end + 2);
  }
  const tvn::smtp::Reply& r = reader.reply();
  FUZZ_CHECK(r.lines.size() <= static_cast<std::size_t>(tvn::smtp::ReplyReader::kMaxLines));
  if (step != tvn::smtp::ReplyReader::Step::done) return;
  FUZZ_CHECK(r.code >= 0 && r.code <= 999);
  FUZZ_CHECK(r.lines.size() == read);
  FUZZ_CHECK(tvn::smtp::extensions(r).size() == r.lines.size() - 1);
  FUZZ_CHECK(r.text().starts_with(std::to_string(r.code)));
}

}  // namespace

TVN_FUZZ_TARGET(run)
