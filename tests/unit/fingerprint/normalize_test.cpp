/*
 * Pins down the text rules that let similar errors share a group: NormalizeFile replaces build
 * hashes in script names, NormalizeMessage replaces the variable parts of a message, and
 * NormalizePath replaces id segments in request paths. The tables mostly pair an input that just
 * meets a rule with one that just misses it, so loosening or tightening a rule shows up here.
 */
#include "fingerprint/normalize.h"

#include <gtest/gtest.h>

#include <string>

namespace tvn::fingerprint {
namespace {

struct Case {
  std::string in;
  std::string want;
};

TEST(NormalizeFile, BuildHashes) {
  // A hash is the last piece before .js, .mjs, .cjs or .css, set off by a dash or dot. It needs at
  // least six characters and a mix: a1b2c3 passes, a1b2c is too short, abcdef and 123456 are not
  // mixed. Only that last piece is replaced, so vendor-abc123-def456.js keeps abc123.
  const Case cases[] = {
      {"https://shop.example/assets/index-a1B2c3D4.js", "/assets/index-[hash].js"},
      {"https://shop.example/static/chunk-vendors.0f3e9a.js", "/static/chunk-vendors.[hash].js"},
      {"/assets/app.abcdef.js", "/assets/app.abcdef.js"},  // letters alone
      {"/assets/app.123456.js", "/assets/app.123456.js"},  // digits alone
      {"/assets/app.12345_.js", "/assets/app.[hash].js"},  // digits and "_" count
      {"/assets/app.a1b2c.js", "/assets/app.a1b2c.js"},    // five characters
      {"/a/main.a1b2c3.mjs", "/a/main.[hash].mjs"},
      {"/a/main-a1b2c3.cjs", "/a/main-[hash].cjs"},
      {"/a/main-a1b2c3.css", "/a/main-[hash].css"},
      {"/a/main-a1b2c3.jsx", "/a/main-a1b2c3.jsx"},
      {"/a/vendor-abc123-def456.js", "/a/vendor-abc123-[hash].js"},
      {"https://shop.example/assets/index-a1B2c3D4.js?v=3#top", "/assets/index-[hash].js"},
      {"https://shop.example/a%20b/app-abc123.js", "/a b/app-[hash].js"},
      {"webpack://app/./src/a-abc123.js", "/./src/a-[hash].js"},
      {"index-a1B2c3D4.js", "index-[hash].js"},
      // Without a path, or not an address: the text before "?" or "#".
      {"https://shop.example", "https://shop.example"},
      {"https://shop.example/x%zz-abc123.js?q", "https://shop.example/x%zz-[hash].js"},
      {"blob:https://shop.example/9f1c-ab12cd34ef.js", "blob:https://shop.example/9f1c-[hash].js"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(NormalizeFile(c.in), c.want);
  }
}

TEST(NormalizeMessage, VariablePartsReplaced) {
  const Case cases[] = {
      {"Uncaught Error: id 42 failed", "Error: id <n> failed"},
      {"Uncaught", "Uncaught"},
      {"uncaught Error", "uncaught Error"},
      {"  \u00a0Uncaught TypeError: x\n", "TypeError: x"},
      {"0x1f", "<hex>"},
      {"cafe", "cafe"},
      {"deadbeef42 != 42deadbeef", "<hex> != <hex>"},
      {"1e5", "<hex>"},
      {"a1", "<hex>"},
      {"item42 v2 x_1", "item42 v2 x_1"},  // digits inside a word stay
      {"took 3.14s, 1,000,000 rows", "took <n>s, <n>,<n> rows"},
      {"at 10:5", "at <n>:<n>"},
      {"User 123e4567-e89b-12d3-a456-426614174000 not found", "User <uuid> not found"},
      {"Failed to fetch https://api.example/v1/items/123?q=1 (status 500)",
       "Failed to fetch <url> (status <n>)"},
      {"Loading chunk 'https://shop.example/c.js' failed", "Loading chunk '<url>' failed"},
      {"script <blob:https://shop.example/1> x", "script <blob:<url>> x"},
      {"Xhttps://shop.example/1", "Xhttps://shop.example/<n>"},  // no boundary before the scheme
      // Word boundaries are ASCII: letters outside ASCII do not join a word.
      {"\u00e942 \u00fcber1", "\u00e9<n> \u00fcber1"},
      {"\u00e9a1", "\u00e9<hex>"},
      {"a\t\n  b\r\nc", "a b c"},
      {"a\vb", "a\vb"},                      // vertical tab is no white space here
      {"a\u00a0\u00a0b", "a\u00a0\u00a0b"},  // nor is a non-breaking space
      {"x ", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(NormalizeMessage(c.in), c.want);
  }
}

TEST(NormalizeMessage, CutAt200CodePoints) {
  std::string accented;
  for (int i = 0; i < 250; ++i) accented += "\u00e9";
  std::string want;
  for (int i = 0; i < 200; ++i) want += "\u00e9";
  // The input has 500 bytes and the result 400, because the limit counts code points of two bytes
  // here.
  EXPECT_EQ(NormalizeMessage(accented), want);

  // Replacements count as their own length: 100 numbers become 100 "<n>" and blanks.
  std::string numbers;
  for (int i = 0; i < 100; ++i) numbers += "7 ";
  // The full replacement would be 399 characters long. The first 200 are fifty times <n> with a
  // blank, and the size shows that the last blank is still there, so trimming comes before the
  // cut.
  const std::string got = NormalizeMessage(numbers);
  EXPECT_EQ(got.size(), 200u);
  EXPECT_TRUE(got.starts_with("<n> <n> "));
}

TEST(NormalizePath, IdSegments) {
  // A segment is an id if it is a number, a UUID, at least eight hex digits, or at least twenty
  // letters, digits, dashes or underscores. Escapes are decoded before the path is split, so
  // a%2F42 yields the segment 42. An address without a path gives an empty text here, whereas
  // NormalizeFile returns the address.
  const Case cases[] = {
      {"https://shop.example/api/cart/123/items?x=1#y", "/api/cart/<id>/items"},
      {"/users/550e8400-e29b-41d4-a716-446655440000/orders", "/users/<id>/orders"},
      {"/files/abcdef12", "/files/<id>"},
      {"/files/abcdefg1", "/files/abcdefg1"},
      {"/files/abcdef1", "/files/abcdef1"},  // seven hex digits
      {"/t/xxxxxxxxxxxxxxxxxxxx", "/t/<id>"},
      {"/t/xxxxxxxxxxxxxxxxxxx", "/t/xxxxxxxxxxxxxxxxxxx"},  // nineteen
      {"/t/AbC_dEf-1234567890xyz", "/t/<id>"},
      {"/a//b/", "/a//b/"},
      {"api/42", "api/<id>"},
      {"https://shop.example", ""},
      {"https://shop.example/a%2F42", "/a/<id>"},
      {"http://[::1/x/42", "http://[::1/x/<id>"},  // not an address: the whole text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(NormalizePath(c.in), c.want);
  }
}

}  // namespace
}  // namespace tvn::fingerprint
