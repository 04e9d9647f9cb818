// The dashboard's built-in files, at every path no other route takes.
#include <map>
#include <memory>
#include <set>

#include "http/file_answer.h"
#include "server/core/core.h"

namespace tvn {

namespace {

struct AdminFile {
  std::string_view data;
  std::string_view contentType;
  std::string etag;
};

// The tree indexed once: files by name, and every directory that holds one.
struct AdminTree {
  std::map<std::string, AdminFile, std::less<>> files;
  std::set<std::string, std::less<>> dirs;
  std::optional<std::string_view> index;
};

std::shared_ptr<const AdminTree> indexTree(std::span<const embedded::File> files) {
  auto tree = std::make_shared<AdminTree>();
  for (const embedded::File& f : files) {
    tree->files.emplace(std::string(f.path),
                        AdminFile{f.data, http::contentTypeFor(f.path), http::contentETag(f.data)});
    for (auto slash = f.path.find('/'); slash != std::string_view::npos;
         slash = f.path.find('/', slash + 1))
      tree->dirs.emplace(f.path.substr(0, slash));
    if (f.path == "index.html") tree->index = f.data;
  }
  return tree;
}

void servePage(http::Response& w, const AdminTree& tree) {
  if (!tree.index) return http::notFound(w);
  w.header().set("Cache-Control", "no-store");
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(200);
  w.write(*tree.index);
}

}  // namespace

http::Handler Core::adminHandler() {
  std::shared_ptr<const AdminTree> tree =
      indexTree(cfg_.adminFS.value_or(std::span<const embedded::File>{}));
  return [tree](http::Response& w, const http::Request& r) {
    std::string_view name = r.path;
    if (name.starts_with('/')) name.remove_prefix(1);
    if (name.empty() || name == "index.html") return servePage(w, *tree);
    if (auto it = tree->files.find(name); it != tree->files.end()) {
      // Asset names carry a hash of their content, so they can be kept for good.
      if (name.starts_with("assets/"))
        w.header().set("Cache-Control", "public, max-age=31536000, immutable");
      const AdminFile& f = it->second;
      return http::serveContent(w, r, {f.data, f.contentType, f.etag, std::nullopt});
    }
    if (tree->dirs.contains(name)) {
      // No listing is shown: the name with "/" is no file and gets 404 or the page.
      std::string location = r.rawPath + "/";
      if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
      return http::redirect(w, r, location, 301);
    }
    // A stale page asking for an old asset gets a clear failure, not HTML.
    if (name.starts_with("assets/")) return http::notFound(w);
    servePage(w, *tree);
  };
}

}  // namespace tvn
