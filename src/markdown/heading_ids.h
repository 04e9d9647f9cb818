#pragma once
// Heading ids of one rendered page: a slug of the heading text, made unique
// with "-1", "-2", ... against every id already on the page.
#include <string>
#include <string_view>
#include <unordered_map>

namespace tvn::markdown {

// Lower-cased letters and digits, umlauts and accents transliterated, runs of
// white space, "-" and "_" turned into one "-", everything else dropped.
std::string HeadingSlug(std::string_view text);

class HeadingIDs {
 public:
  // A unique id for a heading without an explicit one.
  std::string Generate(std::string_view headingText);
  // Marks an explicit id as taken.
  void Put(std::string_view id);

 private:
  std::unordered_map<std::string, int> seen_;
};

}  // namespace tvn::markdown
