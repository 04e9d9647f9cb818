/*
 * Builds the page's Content-Security-Policy in two stages and publishes it with the active
 * projects. buildCSP makes the base policy from the digests of the inline scripts in index.html,
 * and completeCSP adds the projects' origins to it. publishProjects runs the second stage on each
 * rebuild, under a lock, and swaps the finished snapshot in whole.
 */
#include "server/core/csp.h"

#include <re2/re2.h>

#include "base/codec.h"
#include "base/crypto.h"
#include "base/log.h"
#include "server/core/core.h"

namespace tvn {

namespace {

// Line breaks normalised as an HTML parser does, so the digest matches the browser's.
std::string normaliseLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      // A pair counts as one break: "a\r\nb\rc" becomes "a\nb\nc".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::optional<std::string_view> findFile(std::span<const embedded::File> tree,
                                         std::string_view path) {
  for (const embedded::File& f : tree)
    if (f.path == path) return f.data;
  return std::nullopt;
}

}  // namespace

std::string buildCSP(const std::optional<std::span<const embedded::File>>& tree) {
  std::string scripts = "'self'";
  if (tree) {
    if (auto index = findFile(*tree, "index.html")) {
      // Only a bare <script> tag matches, so a script with attributes gets no digest. The lazy
      // group stops at the first closing tag, and (?s) lets it span lines.
      static const RE2 inlineScript("(?s)<script>(.*?)</script>");
      re2::StringPiece input(index->data(), index->size());
      re2::StringPiece body;
      while (RE2::FindAndConsume(&input, inlineScript, &body)) {
        std::string digest = crypto::sha256(normaliseLineBreaks({body.data(), body.size()}));
        scripts += " 'sha256-" + codec::base64Encode(digest) + "'";
      }
    }
  }
  return "default-src 'self'; script-src " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
         "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
         "frame-ancestors 'none'";
}

std::string completeCSP(std::string_view base, const std::vector<std::string>& origins) {
  std::string list;
  for (const std::string& o : origins) list += " " + o;
  std::string out;
  std::string_view rest = base;
  while (!rest.empty()) {
    auto sep = rest.find("; ");
    std::string_view directive = rest.substr(0, sep);
    rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 2);
    if (!out.empty()) out += "; ";
    out.append(directive);
    // Compared with the exact text buildCSP writes: a directive reworded there but not here
    // silently loses the projects' origins.
    if (directive == "style-src 'self' 'unsafe-inline'" ||
        directive == "img-src 'self' data: blob:" || directive == "font-src 'self' data:") {
      out += list;
    } else if (directive == "object-src 'none'") {
      // Takes back the directive just appended, so that media-src can go in front of it.
      out.resize(out.size() - directive.size());
      out += "media-src 'self' blob:" + list + "; object-src 'none'";
    }
  }
  return out;
}

void Core::publishProjects() {
  std::lock_guard lock(publishMu_);
  auto next = std::make_shared<ProjectsSnapshot>();
  // Read first: a change landing during the rebuild leaves the snapshot behind.
  next->generation = projectsGeneration_.load();
  // A caller that waited for the lock while another published this generation has nothing left to
  // do.
  if (auto now = projects_.load(); now && now->generation == next->generation) return;
  auto origins = store_.AllProjectOrigins();
  auto all = store_.ListProjects();
  if (!origins || !all) {
    log::printf("projects: reading the projects: {}",
                (!origins ? origins.error() : all.error()).text());
    // The kept snapshot still has its older generation, so currentProjects sees the mismatch and
    // tries again.
    if (projects_.load()) return;
    next->generation = ~std::uint64_t{0};  // never current: the next reader tries again
    next->csp = completeCSP(csp_, {});
    projects_.store(std::move(next));
    return;
  }
  next->csp = completeCSP(csp_, *origins);
  for (Project& p : *all)
    if (p.active) next->active.emplace(p.key, std::move(p));
  const std::uint64_t generation = next->generation;
  projects_.store(std::move(next));
  // Stored after the snapshot: once projectsCurrent() says yes, the matching projects can already
  // be loaded. In the other order an I/O thread could get a yes and still read the old ones.
  publishedGeneration_.store(generation);
}

}  // namespace tvn
