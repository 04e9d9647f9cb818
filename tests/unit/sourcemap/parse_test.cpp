/*
 * Checks which JSON texts Parse accepts as a source map, which error it gives for the others, and
 * what an accepted map then holds. Refusals run through errorOf, which turns a result into a
 * pointer to the matching shared error, so a table can list them next to accepted documents. The
 * remaining tests read the parsed Map through its accessors, and Lookup shows that names and
 * positions agree with the decoded mappings. Each test builds its own JSON and shares no state
 * with the others.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sourcemap/errors.h"
#include "sourcemap/map.h"

namespace tvn::sourcemap {
namespace {

// Errors are compared by address, which relies on each accessor, such as NotSourceMap(), returning
// the same object on every call. Null stands for an accepted document. An error outside the four
// also returns null, but ADD_FAILURE has failed the test by then, so it can't pass as an
// acceptance.
const apierr::Error* errorOf(std::string_view json) {
  auto m = Parse(json);
  if (m) return nullptr;
  for (const apierr::Error* e : {&NotSourceMap(), &IndexMap(), &InvalidMappings(), &TooComplex()})
    if (apierr::Is(m.error(), *e)) return e;
  ADD_FAILURE() << "unknown error " << m.error().text();
  return nullptr;
}

// The order of checks shows where two faults meet: a member of the wrong type wins over sections,
// and sections win over a missing version or missing sources. The version has to be written as the
// integer 3; 3.0 and 3e0 are refused although they are equal in value.
TEST(Parse, RefusedDocuments) {
  struct Case {
    std::string json;
    const apierr::Error* want;
  };
  // The object around "x" counts as a level too: 9999 arrays make 10000 levels and pass, 10000
  // arrays make 10001 and are refused. A change to the limit has to move both texts.
  const std::string nested9999 = std::string(9999, '[') + std::string(9999, ']');
  const std::string nested10000 = std::string(10000, '[') + std::string(10000, ']');
  // For mappings a later null undoes the earlier text, so the document that repeats it is refused.
  // The file member behaves differently: there a null keeps the earlier value, as Members shows.
  const Case cases[] = {
      {R"({"version":3,"sources":[],"mappings":""})", nullptr},
      {R"({"version":2,"sources":[],"mappings":""})", &NotSourceMap()},
      {R"({"sources":[],"mappings":""})", &NotSourceMap()},
      {R"({"version":"3","sources":[],"mappings":""})", &NotSourceMap()},
      {R"({"version":3.0,"sources":[],"mappings":""})", &NotSourceMap()},
      {R"({"version":3e0,"sources":[],"mappings":""})", &NotSourceMap()},
      {R"({"version":3,"mappings":""})", &NotSourceMap()},
      {R"({"version":3,"sources":null,"mappings":""})", &NotSourceMap()},
      {R"({"version":3,"sources":[]})", &NotSourceMap()},
      {R"({"version":3,"sources":[],"mappings":null})", &NotSourceMap()},
      {R"({"version":3,"sources":[],"mappings":"AAAA","mappings":null})", &NotSourceMap()},
      {R"({"version":3,"sources":[],"mappings":""} x)", &NotSourceMap()},
      {" {\"version\":3,\"sources\":[],\"mappings\":\"\"}\r\n\t", nullptr},
      {R"({"version":3,"sources":[],"mappings":"",})", &NotSourceMap()},
      {R"({"version":03,"sources":[],"mappings":""})", &NotSourceMap()},
      {R"({"version":3,"sources":[],"mappings":"", "x": 1.})", &NotSourceMap()},
      {R"({"version":3,"sources":[],"mappings":"", "x": -})", &NotSourceMap()},
      {R"({"version":3,"sources":[],"mappings":"", "x": tru})", &NotSourceMap()},
      {"{\"version\":3,\"sources\":[\"a\tb\"],\"mappings\":\"\"}", &NotSourceMap()},  // raw tab
      {R"({"version":3,"sources":["\x"],"mappings":""})", &NotSourceMap()},
      {R"({"version":3,"sources":["\u12"],"mappings":""})", &NotSourceMap()},
      {"", &NotSourceMap()},
      {"[]", &NotSourceMap()},
      {"null", &NotSourceMap()},
      {"{", &NotSourceMap()},
      {")]}'", &NotSourceMap()},
      // Wrong types of known members.
      {R"({"version":3,"sources":[1],"mappings":""})", &NotSourceMap()},
      {R"({"version":3,"sources":"a.js","mappings":""})", &NotSourceMap()},
      {R"({"version":3,"sources":[],"mappings":5})", &NotSourceMap()},
      {R"({"version":3,"sources":[],"mappings":"","file":1})", &NotSourceMap()},
      {R"({"version":3,"sources":[],"mappings":"","names":[true]})", &NotSourceMap()},
      {R"({"version":3,"sources":[],"mappings":"","sourcesContent":[{}]})", &NotSourceMap()},
      {R"({"version":3,"sources":[],"mappings":"","sourceRoot":[]})", &NotSourceMap()},
      // Index maps, before the version and the required members are checked.
      {R"({"version":3,"sections":[{"offset":{"line":0,"column":0},"map":{}}]})", &IndexMap()},
      {R"({"sections":[1]})", &IndexMap()},
      {R"({"sections":[1],"file":1})", &NotSourceMap()},  // not decodable first
      {R"({"sections":{}})", &NotSourceMap()},
      {R"({"version":3,"sources":[],"mappings":"","sections":[]})", nullptr},
      {R"({"version":3,"sources":[],"mappings":"","sections":null})", nullptr},
      {R"({"sections":[1],"sections":[],"version":3,"sources":[],"mappings":""})", nullptr},
      // Unknown members of any shape are skipped, up to the nesting limit.
      {R"({"x":{"a":[1,-2.5e+3,{"b":null,"c":"\"}]"}],"d":{}},"version":3,"sources":[],"mappings":""})",
       nullptr},
      {R"({"version":3,"sources":[],"mappings":"","x":)" + nested9999 + "}", nullptr},
      {R"({"version":3,"sources":[],"mappings":"","x":)" + nested10000 + "}", &NotSourceMap()},
      // Mappings errors come after the members are checked.
      {R"({"version":3,"sources":[],"mappings":"AA"})", &InvalidMappings()},
  };
  for (const Case& c : cases) {
    // The nested documents are about 20,000 characters long, so the trace is cut; substr also
    // accepts the shorter and empty texts.
    SCOPED_TRACE(c.json.substr(0, 120));
    EXPECT_EQ(errorOf(c.json), c.want);
  }
}

// The other tests tell errors apart by identity and would not notice a changed wording; the exact
// texts are held here.
TEST(Parse, ErrorTexts) {
  EXPECT_EQ(NotSourceMap().text(),
            "not a source map (version 3 with mappings and sources expected)");
  EXPECT_EQ(IndexMap().text(), "index maps with sections are not supported");
  EXPECT_EQ(InvalidMappings().text(), "invalid mappings");
  EXPECT_EQ(TooComplex().text(), "source map too complex");
}

TEST(Parse, Members) {
  auto m = Parse(
      R"({"VERSION":3,"File":"app.min.js","\u0073ources":["a.js",null,"c.js"],)"
      R"("sourcesContent":[null,"x\n\"y\"\u00e9\ud83d\ude00"],"Names":["f","g"],"MAPPINGS":"AAAA","other":3})");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->File(), "app.min.js");
  ASSERT_EQ(m->Sources().size(), 3u);
  EXPECT_EQ(m->Sources()[0], "a.js");
  // A null source becomes an empty string and keeps its place, since mappings refer to sources by
  // index; dropping it would move "c.js" from index 2 to 1.
  EXPECT_EQ(m->Sources()[1], "");
  // The contents are not padded to the number of sources: three sources, two entries. A null entry
  // stays absent, which differs from an empty text.
  ASSERT_EQ(m->SourcesContent().size(), 2u);
  EXPECT_FALSE(m->SourcesContent()[0]);
  EXPECT_EQ(m->SourcesContent()[1], "x\n\"y\"\u00e9\U0001F600");
  ASSERT_EQ(m->Names().size(), 2u);
  EXPECT_EQ(m->Names()[1], "g");
  EXPECT_EQ(m->SegmentCount(), 1u);

  // Of repeated members the last counts; a null text leaves the earlier one.
  m = Parse(R"({"version":3,"sources":["a.js"],"sources":["b.js"],"file":"f.js","file":null,)"
            R"("sourcesContent":["x"],"sourcesContent":null,"mappings":""})");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->Sources().size(), 1u);
  EXPECT_EQ(m->Sources()[0], "b.js");
  EXPECT_EQ(m->File(), "f.js");
  // A null list empties the earlier one, unlike the null text of "file" above.
  EXPECT_TRUE(m->SourcesContent().empty());

  // A member name matches under Unicode case folding ("ſ" folds to "s").
  m = Parse("{\"version\":3,\"\xC5\xBFources\":[\"a.js\"],\"mappings\":\"\"}");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Sources().size(), 1u);
}

// Malformed text is repaired with U+FFFD (bytes EF BF BD) instead of refusing the map. A high
// surrogate followed by another high one is replaced alone, so the second can still form a pair
// with what follows. A surrogate encoded in UTF-8 gives three replacements, one for each of its
// bytes.
TEST(Parse, StringsRepaired) {
  struct Case {
    std::string json;  // the content entry as written in JSON
    std::string want;
  };
  // The last case expects a NUL as its first character, so its text is built with an explicit
  // length of 6; without it the string would end up empty.
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("\ud800x")", "\xEF\xBF\xBDx"},                             // lone high surrogate
      {R"("\udc00\ud800\udc00")", "\xEF\xBF\xBD\U00010000"},         // lone low, then a pair
      {R"("\ud800\ud800\udc00")", "\xEF\xBF\xBD\U00010000"},         // high, then a pair
      {"\"a\xFFz\"", "a\xEF\xBF\xBDz"},                              // invalid byte
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\"\xC3\xA9\xF0\x9F\x98\x80\"", "\xC3\xA9\xF0\x9F\x98\x80"},
      {R"("\u0000\/\b\f\r\t")", std::string("\0/\b\f\r\t", 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto m =
        Parse(R"({"version":3,"sources":["a"],"mappings":"","sourcesContent":[)" + c.json + "]}");
    ASSERT_TRUE(m);
    ASSERT_EQ(m->SourcesContent().size(), 1u);
    EXPECT_EQ(*m->SourcesContent()[0], c.want);
  }
}

TEST(Parse, StringsReadInWordsAtEveryOffset) {
  // Texts are scanned eight bytes at a time; what stops the scan may sit at any
  // place in a word.
  for (std::size_t k = 0; k < 20; ++k) {
    SCOPED_TRACE(k);
    const std::string a(k, 'a'), b(k + 3, 'b');
    // Gives the decoded content, or nothing if the document is refused, so repairs and refusals
    // can be compared in the same way.
    auto content = [&](const std::string& json) {
      auto m = Parse(R"({"version":3,"sources":["s"],"mappings":"","sourcesContent":[")" + json +
                     "\"]}");
      return m ? std::optional<std::string>(*m->SourcesContent()[0]) : std::nullopt;
    };
    EXPECT_EQ(content(a + "\\\"" + b + "\u00e9" + a + "\\n"), a + "\"" + b + "\u00e9" + a + "\n");
    EXPECT_EQ(content(a + "\xC3\xA9" + b + "\xFF" + a), a + "\u00e9" + b + "\uFFFD" + a);
    EXPECT_EQ(content(a + "\t" + b), std::nullopt);  // a raw control character
    // DEL (0x7F) is allowed unescaped in JSON, which bars only characters below 0x20; a scan that
    // stopped on it as a control character would refuse valid maps.
    EXPECT_EQ(content(a + b + "\x7F" + a), a + b + "\x7F" + a);
  }
}

TEST(Parse, GuardPrefix) {
  const std::string json = R"({"version":3,"sources":["a.js"],"mappings":"AAAA;AACA"})";
  // The guard is skipped with or without a line feed after it.
  for (const std::string& data : {")]}'\n" + json, ")]}'" + json}) {
    auto m = Parse(data);
    ASSERT_TRUE(m) << data;
    EXPECT_EQ(m->LineCount(), 2u);
    EXPECT_EQ(m->Lookup(2, 1), (Position{"a.js", 2, 1, ""}));
  }
  // Without its apostrophe the prefix is no guard, and the text fails as JSON.
  EXPECT_FALSE(Parse(")]}\n" + json));
}

// The root is put before relative sources with one slash added if it has none at its end. Slashes
// already there are kept, so "src//" stays doubled. Absolute paths and sources with a scheme
// ignore the root, and an empty root must not turn "a.js" into "/a.js".
TEST(Parse, SourceRoot) {
  struct Case {
    const char* root;  // nullptr: no member
    const char* source;
    const char* want;
  };
  const Case cases[] = {
      {"src/", "a.js", "src/a.js"},
      {"src", "a.js", "src/a.js"},
      {"src//", "a.js", "src//a.js"},
      {"https://cdn.example/app/", "a.js", "https://cdn.example/app/a.js"},
      {"src/", "/abs/a.js", "/abs/a.js"},
      {"src/", "webpack://app/a.js", "webpack://app/a.js"},
      {"", "a.js", "a.js"},
      {nullptr, "a.js", "a.js"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::string json =
        R"({"version":3,"sources":[")" + std::string(c.source) + R"("],"mappings":"AAAA")";
    if (c.root) json += R"(,"sourceRoot":")" + std::string(c.root) + "\"";
    auto m = Parse(json + "}");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Sources()[0], c.want);
    // Lookup has to report the joined name as well, not the source as written in the JSON.
    EXPECT_EQ(m->Lookup(1, 1)->source, c.want);
  }
}

// Empty mappings still count as one line without segments, hence a size of 24: one line at 24
// bytes and nothing else.
TEST(Parse, EmptyMap) {
  auto m = Parse(R"({"version":3,"sources":[],"mappings":""})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->LineCount(), 1u);
  EXPECT_EQ(m->SegmentCount(), 0u);
  EXPECT_FALSE(m->Lookup(1, 1));
  EXPECT_EQ(m->Size(), 24u);
}

}  // namespace
}  // namespace tvn::sourcemap
