/*
 * Answers two GET routes with JSON: the chapter list and one chapter as HTML. Both handlers pass
 * the lang query to the docs functions and report the language those settled on, which may be
 * English instead of the one asked for. The tree is set once in the constructor and only read
 * afterwards.
 */
#include "server/manual/manual_api.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <string>

#include "markdown/markdown.h"
#include "server/core/errors.h"
#include "server/core/respond.h"

namespace tvn {

// The routes are bound to this object's address, so it must live as long as they can be called.
ManualApi::ManualApi(Core& core, docs::Tree tree) : tree_(tree) {
  auto on = [this](auto method) { return bindHandler(this, method); };
  core.route("GET /api/v1/docs", Access::read, on(&ManualApi::listDocs));
  core.route("GET /api/v1/docs/{name}", Access::read, on(&ManualApi::getDoc));
}

void ManualApi::listDocs(http::Response& w, const http::Request& r) {
  docs::ChapterList list = docs::Chapters(tree_, r.query("lang"));
  boost::json::object o;
  if (list.chapters.empty()) {
    // Clients get null, not an empty array, when there are no chapters.
    o["chapters"] = nullptr;
  } else {
    boost::json::array chapters;
    for (const docs::Chapter& c : list.chapters)
      chapters.push_back(boost::json::object{{"name", c.name}, {"title", c.title}});
    o["chapters"] = std::move(chapters);
  }
  o["lang"] = list.lang;
  server::writeJSON(w, 200, boost::json::value(std::move(o)));
}

void ManualApi::getDoc(http::Response& w, const http::Request& r) {
  const std::string name(r.pathValue("name"));
  docs::ChapterText chapter = docs::Read(tree_, r.query("lang"), name);
  if (!chapter.found) return server::storeErr(w, errs::notFound);
  auto html = markdown::Doc(chapter.text);
  // An unknown chapter is the caller's error, but one that exists and can't be rendered is
  // answered as an internal error.
  if (!html) return server::writeError(w, 500, errs::internalError);
  boost::json::object o;
  o["html"] = std::move(*html);
  o["lang"] = chapter.lang;
  o["name"] = name;
  server::writeJSON(w, 200, boost::json::value(std::move(o)));
}

}  // namespace tvn
