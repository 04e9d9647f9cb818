// Index files of parsed maps. A large map costs seconds and hundreds of MiB
// to parse; its index file is mapped into memory in about a millisecond, and
// the pages a lookup never touches are never read.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "sourcemap/map.h"

namespace tvn::sourcemap {
namespace {

// The last byte names the layout version; the file is read on the machine
// that wrote it, so numbers are in its own byte order.
constexpr char kMagic[8] = {'T', 'V', 'N', 'S', 'M', 'I', 'X', '1'};
constexpr std::uint64_t kAbsent = std::numeric_limits<std::uint64_t>::max();

struct Header {
  char magic[8];
  std::uint64_t mapSize;
  std::int64_t mapMtime;
  std::uint64_t sources, contents, names;
  std::uint64_t lines, segments, wide;
  std::uint64_t textBytes;
  std::uint64_t fileOffset, fileLength;  // the map's "file"
};

// Where a text lies in the text block; offset kAbsent for an absent content.
struct TextRef {
  std::uint64_t offset;
  std::uint64_t length;
};

constexpr std::uint64_t padded(std::uint64_t n) { return (n + 7) & ~std::uint64_t(7); }

// Byte offsets of the parts after the header; false when the counts overflow.
struct Layout {
  std::uint64_t refs, starts, segments, texts, end;
};

bool layoutOf(const Header& h, Layout& out) {
  // Far above what Parse takes, low enough that no sum below overflows.
  constexpr std::uint64_t kCap = std::uint64_t(1) << 40;
  if (h.sources > kCap || h.contents > kCap || h.names > kCap || h.lines >= kCap ||
      h.segments > kCap || h.textBytes > kCap || h.wide > 1)
    return false;
  const std::uint64_t segmentSize =
      h.wide ? sizeof(Packed<std::int64_t>) : sizeof(Packed<std::int32_t>);
  out.refs = sizeof(Header);
  out.starts = out.refs + (h.sources + h.contents + h.names) * sizeof(TextRef);
  out.segments = out.starts + padded((h.lines + 1) * sizeof(std::uint32_t));
  out.texts = out.segments + padded(h.segments * segmentSize);
  out.end = out.texts + h.textBytes;
  return true;
}

apierr::Error indexError(std::string_view what) {
  return apierr::Internal("sourcemap index: " + std::string(what));
}

class Writer {
 public:
  explicit Writer(TempFile& out) : out_(out) {}
  Result<void> bytes(const void* p, std::size_t n) {
    if (n == 0) return {};
    return out_.append(std::string_view(static_cast<const char*>(p), n));
  }
  Result<void> pad() {
    static constexpr char zeros[8] = {};
    return bytes(zeros, padded(out_.size()) - out_.size());
  }

 private:
  TempFile& out_;
};

}  // namespace

Result<void> saveIndex(const Map& map, const IndexKey& key, TempFile& out) {
  const Mappings& mm = map.mappings_;
  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.mapSize = key.size;
  h.mapMtime = key.mtime;
  h.sources = map.sources_.size();
  h.contents = map.contents_.size();
  h.names = map.names_.size();
  h.lines = mm.lines();
  h.segments = mm.segments();
  h.wide = mm.wide().empty() ? 0 : 1;

  // The texts go into the block in this order: file, sources, contents, names.
  std::vector<TextRef> refs;
  refs.reserve(h.sources + h.contents + h.names);
  std::uint64_t at = 0;
  auto place = [&](std::string_view s) {
    TextRef r{at, s.size()};
    at += s.size();
    return r;
  };
  const TextRef file = place(map.file_);
  h.fileOffset = file.offset;
  h.fileLength = file.length;
  for (std::string_view s : map.sources_) refs.push_back(place(s));
  for (const auto& c : map.contents_) refs.push_back(c ? place(*c) : TextRef{kAbsent, 0});
  for (std::string_view s : map.names_) refs.push_back(place(s));
  h.textBytes = at;

  Writer w(out);
  TRY(w.bytes(&h, sizeof h));
  TRY(w.bytes(refs.data(), refs.size() * sizeof(TextRef)));
  static constexpr std::uint32_t kNoLines[1] = {0};
  const auto starts = mm.lineStarts().empty() ? std::span(kNoLines) : mm.lineStarts();
  TRY(w.bytes(starts.data(), starts.size_bytes()));
  TRY(w.pad());
  if (h.wide)
    TRY(w.bytes(mm.wide().data(), mm.wide().size_bytes()));
  else
    TRY(w.bytes(mm.narrow().data(), mm.narrow().size_bytes()));
  TRY(w.pad());
  TRY(w.bytes(map.file_.data(), map.file_.size()));
  for (std::string_view s : map.sources_) TRY(w.bytes(s.data(), s.size()));
  for (const auto& c : map.contents_)
    if (c) TRY(w.bytes(c->data(), c->size()));
  for (std::string_view s : map.names_) TRY(w.bytes(s.data(), s.size()));
  return {};
}

Result<Map> openIndex(const std::filesystem::path& path, const IndexKey& key) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(indexError(std::string("open: ") + std::strerror(errno)));
  struct stat st {};
  const bool statted = ::fstat(fd, &st) == 0;
  const std::uint64_t fileSize = statted ? std::uint64_t(st.st_size) : 0;
  void* mem = fileSize >= sizeof(Header) ? ::mmap(nullptr, fileSize, PROT_READ, MAP_SHARED, fd, 0)
                                         : MAP_FAILED;
  ::close(fd);  // the mapping stays without it
  if (mem == MAP_FAILED) return Fail(indexError("cannot map the file"));
  std::shared_ptr<const void> backing(
      mem, [fileSize](const void* p) { ::munmap(const_cast<void*>(p), fileSize); });
  const auto* base = static_cast<const unsigned char*>(mem);

  Header h;
  std::memcpy(&h, base, sizeof h);
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0) return Fail(indexError("other format"));
  if (IndexKey{h.mapSize, h.mapMtime} != key) return Fail(indexError("stale"));
  Layout at{};
  if (!layoutOf(h, at) || at.end != fileSize) return Fail(indexError("damaged"));

  const auto* refs = reinterpret_cast<const TextRef*>(base + at.refs);
  const auto* texts = reinterpret_cast<const char*>(base + at.texts);
  auto text = [&](const TextRef& r, std::string_view& out) {
    if (r.offset > h.textBytes || r.length > h.textBytes - r.offset) return false;
    out = std::string_view(texts + r.offset, r.length);
    return true;
  };

  Map m;
  m.backing_ = backing;
  if (!text({h.fileOffset, h.fileLength}, m.file_)) return Fail(indexError("damaged"));
  m.sources_.resize(h.sources);
  m.contents_.resize(h.contents);
  m.names_.resize(h.names);
  std::size_t k = 0;
  for (auto& s : m.sources_)
    if (!text(refs[k++], s)) return Fail(indexError("damaged"));
  for (auto& c : m.contents_) {
    const TextRef& r = refs[k++];
    if (r.offset == kAbsent) continue;
    if (!text(r, c.emplace())) return Fail(indexError("damaged"));
  }
  for (auto& s : m.names_)
    if (!text(refs[k++], s)) return Fail(indexError("damaged"));

  // Lookups index the segments through these offsets: they must rise from 0
  // to the number of segments.
  std::span<const std::uint32_t> starts(reinterpret_cast<const std::uint32_t*>(base + at.starts),
                                        h.lines + 1);
  if (starts.front() != 0 || starts.back() != h.segments) return Fail(indexError("damaged"));
  for (std::size_t i = 1; i < starts.size(); ++i)
    if (starts[i] < starts[i - 1]) return Fail(indexError("damaged"));
  const unsigned char* segments = base + at.segments;
  if (h.wide)
    m.mappings_ = Mappings::borrowed(
        starts, {}, {reinterpret_cast<const Packed<std::int64_t>*>(segments), h.segments});
  else
    m.mappings_ = Mappings::borrowed(
        starts, {reinterpret_cast<const Packed<std::int32_t>*>(segments), h.segments}, {});
  m.size_ = m.sources_.size() * sizeof(std::string_view) +
            m.contents_.size() * sizeof(std::optional<std::string_view>) +
            m.names_.size() * sizeof(std::string_view);
  return m;
}

}  // namespace tvn::sourcemap
