#include "http/multipart.h"

#include <algorithm>
#include <cstring>

#include "base/ascii.h"

namespace tvn::http {
namespace {

// Reads ask for large blocks: a fast sender's data then comes in a few
// hand-overs from the connection, each searched and spooled in one go.
constexpr std::size_t kChunk = 256 * 1024;
// Header block of one part; browsers send a few hundred bytes.
constexpr std::size_t kMaxPartHeader = 16 * 1024;

bool isTokenChar(char c) {
  if (c <= ' ' || c >= 0x7f) return false;
  return std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

void skipSpace(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

std::string_view trim(std::string_view s) {
  skipSpace(s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view takeToken(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && isTokenChar(s[n])) ++n;
  std::string_view t = s.substr(0, n);
  s.remove_prefix(n);
  return t;
}

// A token or a quoted string with backslash escapes.
std::optional<std::string> takeValue(std::string_view& s) {
  if (s.empty()) return std::nullopt;
  if (s.front() != '"') {
    std::string_view t = takeToken(s);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }
  std::string out;
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\' && i + 1 < s.size()) c = s[++i];
    out += c;
  }
  return std::nullopt;  // no closing quote
}

}  // namespace

MediaType parseMediaType(std::string_view text) {
  MediaType mt;
  std::size_t semi = text.find(';');
  std::string_view type = trim(text.substr(0, semi));
  std::string_view rest = semi == std::string_view::npos ? std::string_view{} : text.substr(semi);
  std::string_view t = type;
  std::string_view major = takeToken(t);
  if (major.empty()) return mt;
  if (!t.empty()) {
    if (t.front() != '/') return mt;
    t.remove_prefix(1);
    if (takeToken(t).empty() || !t.empty()) return mt;
  }
  mt.type = ascii::lower(type);
  for (;;) {
    skipSpace(rest);
    if (rest.empty()) break;
    if (trim(rest) == ";") break;  // a trailing semicolon is harmless
    if (rest.front() != ';') {
      mt.paramsValid = false;
      break;
    }
    rest.remove_prefix(1);
    skipSpace(rest);
    std::string key = ascii::lower(takeToken(rest));
    skipSpace(rest);
    if (key.empty() || rest.empty() || rest.front() != '=') {
      mt.paramsValid = false;
      break;
    }
    rest.remove_prefix(1);
    skipSpace(rest);
    auto value = takeValue(rest);
    if (!value || mt.params.contains(key)) {
      mt.paramsValid = false;
      break;
    }
    mt.params.emplace(std::move(key), std::move(*value));
  }
  return mt;
}

MultipartReader::MultipartReader(BodyReader& body, std::string_view boundary)
    : body_(body), delimiter_("\r\n--" + std::string(boundary)), buf_("\r\n") {
  // The leading line break lets the first delimiter, at the very start of
  // the body, be found like every later one.
}

std::expected<bool, ReadError> MultipartReader::fill() {
  if (eof_) return false;
  if (pos_ > 0 && pos_ * 2 >= buf_.size()) {
    buf_.erase(0, pos_);
    searched_ -= std::min(searched_, pos_);
    pos_ = 0;
  }
  // The read lands in the spare room without clearing it first: a client
  // that sends a byte at a time must not cost a 64 KiB fill per byte. Once the
  // room has been made, the buffer's capacity stays as it is.
  const std::size_t had = buf_.size();
  std::expected<std::size_t, ReadError> n = 0;
  buf_.resize_and_overwrite(had + kChunk, [&](char* data, std::size_t) {
    n = body_.read(data + had, kChunk);
    return had + (n ? *n : 0);
  });
  if (!n) {
    failed_ = n.error();
    return std::unexpected(n.error());
  }
  if (*n == 0) eof_ = true;
  return *n > 0;
}

std::size_t MultipartReader::findDelimiter() {
  const std::size_t from = std::max(pos_, searched_);
  if (buf_.size() < from + delimiter_.size()) return std::string::npos;
  const std::size_t hit = std::string_view(buf_).find(delimiter_, from);
  // Without a hit a delimiter may still begin in the last bytes, cut off by
  // the end of what was read.
  searched_ = hit == std::string_view::npos ? buf_.size() - delimiter_.size() + 1 : hit;
  return hit;
}

std::expected<std::string_view, ReadError> MultipartReader::readChunk(std::size_t max) {
  if (failed_) return std::unexpected(*failed_);
  if (!inPart_ || max == 0) return std::string_view{};
  for (;;) {
    std::string_view avail(buf_.data() + pos_, buf_.size() - pos_);
    const std::size_t found = findDelimiter();
    const std::size_t at = found == std::string::npos ? std::string_view::npos : found - pos_;
    std::size_t safe = at;
    if (at == std::string_view::npos) {
      // Bytes that might begin a delimiter wait for the next read.
      safe = avail.size() >= delimiter_.size() ? avail.size() - delimiter_.size() + 1 : 0;
    }
    if (safe > 0) {
      std::size_t k = std::min(max, safe);
      pos_ += k;
      return avail.substr(0, k);
    }
    if (at == 0) {
      pos_ += delimiter_.size();
      inPart_ = false;
      return std::string_view{};
    }
    auto more = fill();
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      failed_ = ReadError::broken;  // the body ended inside a part
      return std::unexpected(ReadError::broken);
    }
  }
}

std::expected<std::size_t, ReadError> MultipartReader::read(char* out, std::size_t n) {
  auto chunk = readChunk(n);
  if (!chunk) return std::unexpected(chunk.error());
  if (!chunk->empty()) std::memcpy(out, chunk->data(), chunk->size());  // data() may be null
  return chunk->size();
}

std::expected<void, ReadError> MultipartReader::readPart(std::string& out, std::size_t max) {
  while (out.size() < max) {
    auto chunk = readChunk(max - out.size());
    if (!chunk) return std::unexpected(chunk.error());
    if (chunk->empty()) break;
    out.append(*chunk);
  }
  return {};
}

// After a delimiter: "--" closes the body, else optional padding and a line break.
std::expected<void, ReadError> MultipartReader::afterDelimiter() {
  for (;;) {
    std::string_view avail(buf_.data() + pos_, buf_.size() - pos_);
    std::size_t eol = avail.find("\r\n");
    if (avail.size() >= 2 && avail.substr(0, 2) == "--") {
      finished_ = true;
      return {};
    }
    if (eol != std::string_view::npos) {
      if (!trim(avail.substr(0, eol)).empty()) break;
      pos_ += eol + 2;
      return {};
    }
    if (avail.size() > kMaxPartHeader) break;
    auto more = fill();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
  }
  failed_ = ReadError::broken;
  return std::unexpected(ReadError::broken);
}

// What follows the closing delimiter is read to the end of the body and
// dropped. Stopping at the delimiter would let a body that runs past its limit
// pass as complete, cut short by the bytes that never got read.
std::expected<void, ReadError> MultipartReader::skipEpilogue() {
  for (;;) {
    pos_ = buf_.size();
    auto more = fill();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
  }
}

std::expected<PartHeader, ReadError> MultipartReader::readHeaders() {
  std::string_view block;
  for (;;) {
    std::string_view avail(buf_.data() + pos_, buf_.size() - pos_);
    if (avail.substr(0, 2) == "\r\n") {  // no header lines at all
      pos_ += 2;
      break;
    }
    std::size_t end = avail.find("\r\n\r\n");
    if (end != std::string_view::npos) {
      block = avail.substr(0, end + 2);
      pos_ += end + 4;
      break;
    }
    if (avail.size() > kMaxPartHeader) {
      failed_ = ReadError::broken;
      return std::unexpected(ReadError::broken);
    }
    auto more = fill();
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      failed_ = ReadError::broken;
      return std::unexpected(ReadError::broken);
    }
  }
  PartHeader part;
  std::string name, value;
  auto flush = [&] {
    if (!name.empty()) part.headers.add(name, trim(value));
    name.clear();
    value.clear();
  };
  while (!block.empty()) {
    std::size_t eol = block.find("\r\n");
    std::string_view line = block.substr(0, eol);
    block.remove_prefix(eol + 2);
    if (line.front() == ' ' || line.front() == '\t') {  // folded continuation
      if (name.empty()) return std::unexpected(*(failed_ = ReadError::broken));
      value += ' ';
      value += trim(line);
      continue;
    }
    flush();
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
      return std::unexpected(*(failed_ = ReadError::broken));
    name = trim(line.substr(0, colon));
    value = line.substr(colon + 1);
  }
  flush();
  MediaType disposition = parseMediaType(part.headers.get("Content-Disposition"));
  if (disposition.type == "form-data") {
    if (auto it = disposition.params.find("name"); it != disposition.params.end())
      part.formName = it->second;
  }
  if (auto it = disposition.params.find("filename"); it != disposition.params.end())
    part.fileName = it->second;
  inPart_ = true;
  return part;
}

std::expected<std::optional<PartHeader>, ReadError> MultipartReader::next() {
  if (failed_) return std::unexpected(*failed_);
  if (finished_) return std::nullopt;
  while (inPart_) {
    auto skipped = readChunk(kChunk);
    if (!skipped) return std::unexpected(skipped.error());
  }
  if (auto after = afterDelimiter(); !after) return std::unexpected(after.error());
  if (finished_) {
    if (auto rest = skipEpilogue(); !rest) return std::unexpected(rest.error());
    return std::nullopt;
  }
  auto part = readHeaders();
  if (!part) return std::unexpected(part.error());
  return std::optional<PartHeader>(std::move(*part));
}

}  // namespace tvn::http
