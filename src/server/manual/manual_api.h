#pragma once
// The manual's read routes: the chapter list of a language and one chapter
// rendered as HTML, for the dashboard's manual page and for API tokens.
#include "server/core/core.h"
#include "server/manual/docs.h"

namespace tvn {

class ManualApi {
 public:
  explicit ManualApi(Core& core, docs::Tree tree = docs::builtIn());
  ManualApi(const ManualApi&) = delete;
  ManualApi& operator=(const ManualApi&) = delete;

 private:
  void listDocs(http::Response& w, const http::Request& r);
  void getDoc(http::Response& w, const http::Request& r);

  docs::Tree tree_;
};

}  // namespace tvn
