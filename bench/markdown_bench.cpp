// User rendering against plain cmark-gfm (same extensions, smart punctuation)
// on the same text: a realistic ticket description and the worst inputs at the
// largest size a description can have (it arrives in a JSON body of 1 MiB).
#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "markdown/markdown.h"
#include "ratio_main.h"

namespace tvn::bench {
namespace {

// Pairs of (User, plain cmark-gfm) benchmark names, printed as ratios at the end.
std::vector<std::pair<std::string, std::string>> ratios;

constexpr std::size_t kRealisticSize = 20000;
constexpr std::size_t kLargestSize = 1 << 20;

// The reference side: one full parse and render with a new parser each call, so setup and teardown
// are part of the measured time, as is the copy into the returned string.
std::string plainCmark(const std::string& text) {
  cmark_gfm_core_extensions_ensure_registered();
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_SMART);
  cmark_llist* list = nullptr;
  cmark_mem* mem = cmark_get_default_mem_allocator();
  // Each extension is needed twice: attached to the parser so that its syntax is recognised, and
  // in the list that the renderer takes as an argument.
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
    cmark_syntax_extension* e = cmark_find_syntax_extension(name);
    cmark_parser_attach_syntax_extension(parser, e);
    list = cmark_llist_append(mem, list, e);
  }
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* doc = cmark_parser_finish(parser);
  // Smart punctuation is applied while parsing, so the renderer needs no option for it.
  char* html = cmark_render_html(doc, CMARK_OPT_DEFAULT, list);
  std::string out(html);
  // The buffer belongs to the caller and goes back to the allocator it came from, after out has
  // copied it.
  mem->free(html);
  cmark_llist_free(mem, list);
  // cmark_parser_finish hands the tree over to the caller, so freeing the parser alone would leak
  // it.
  cmark_node_free(doc);
  cmark_parser_free(parser);
  return out;
}

// A bug description as people write them: steps, quotes, code, a table, links.
std::string realisticDescription() {
  const std::string section =
      "## Checkout fails after \"Apply coupon\" -- step 3\n\n"
      "When I open the cart on https://shop.example.com/cart and press **Apply coupon**, the "
      "page shows a spinner... and then nothing. It's been like this since Tuesday's release "
      "(see www.example.com/status). The user's 'discount' field stays empty -- it should show "
      "the reduced price.\n\n"
      "Steps to reproduce:\n\n"
      "1. Add *two* items to the cart\n"
      "2. Enter the code `SPRING-24` and press <<Apply>>\n"
      "3. Wait ~5 seconds --- nothing happens\n\n"
      "- [x] tried in Firefox\n- [ ] tried in Safari\n\n"
      "> The console says: \"TypeError: cannot read properties of undefined\"\n\n"
      "```js\nconst total = cart.items.reduce((a, b) => a + b.price, 0); // -- here\n```\n\n"
      "| Browser | Version | Result |\n|:--|:-:|--:|\n| Chrome | 124 | fails |\n"
      "| Firefox | 125 | ~~works~~ fails |\n\n"
      "Screenshot: ![cart](https://cdn.example.com/shot.png \"cart page\") and the "
      "[log](https://logs.example.com/?q=checkout&from=now-1h).\n\n";
  std::string text;
  while (text.size() + section.size() <= kRealisticSize) text += section;
  // Less than one section is missing here, so a cut prefix of it brings the text to exactly 20,000
  // bytes. The cut may fall inside any construct.
  text.append(section, 0, kRealisticSize - text.size());
  return text;
}

// Only whole units are added, so the result can end just short of the limit: "**_" fits 349,525
// times and gives 1,048,575 bytes. The unit must not be empty, or the loop would never end.
std::string repeated(const std::string& unit) {
  std::string s;
  s.reserve(kLargestSize);
  while (s.size() + unit.size() <= kLargestSize) s += unit;
  return s;
}

std::string nested(const std::string& open, const std::string& middle, const std::string& close) {
  // The middle is taken off first, so the result stays within the limit. For "[", "x", "](u)" this
  // is 1,048,575 / 5 = 209,715 levels, which fill it exactly. An empty close is fine, but open and
  // close must not both be empty, as that divides by zero.
  const std::size_t n = (kLargestSize - middle.size()) / (open.size() + close.size());
  std::string s;
  s.reserve(kLargestSize);
  for (std::size_t i = 0; i < n; ++i) s += open;
  s += middle;
  for (std::size_t i = 0; i < n; ++i) s += close;
  return s;
}

// Each row has one cell under a header of two, so the parser must also supply the missing cell in
// every one of the 174,762 rows.
std::string tableWithManyRows() { return "| a | b |\n|---|---|\n" + repeated("| x |\n"); }
std::string tableWithManyColumns() {
  // A column takes two bytes in each of the three lines. With 1,048,576 / 8 = 131,072 columns the
  // text is 786,438 bytes, line ends included, which stays below the limit.
  const std::size_t n = kLargestSize / 8;
  std::string header, delim;
  for (std::size_t i = 0; i < n; ++i) {
    // Header and delimiter row grow together because their cell counts must agree, otherwise the
    // text is read as a paragraph and not as a table.
    header += "|a";
    delim += "|-";
  }
  return header + "|\n" + delim + "|\n" + header + "|\n";
}

void BM_User(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto html = markdown::User(text);
    if (!html) state.SkipWithError("User failed");
    benchmark::DoNotOptimize(html);
  }
  // Bytes over all iterations, from which the library derives a throughput beside the time.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_PlainCmark(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(plainCmark(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

struct Input {
  const char* name;
  std::string text;
};

void registerAll() {
  // Each text is built once and given to both benchmarks of a pair, so the two sides work on the
  // same bytes.
  static const Input inputs[] = {
      {"realistic_20k", realisticDescription()},
      {"worst/open_brackets", repeated("[")},
      {"worst/nested_links", nested("[", "x", "](u)")},
      {"worst/image_openers", repeated("![a")},
      {"worst/emphasis_mix", repeated("*a _b ")},
      {"worst/unclosed_emphasis", repeated("**_")},
      {"worst/backtick_runs", repeated("`` ` ``` ")},
      {"worst/less_than", repeated("<")},
      {"worst/angle_tags", repeated("<<a>")},
      {"worst/angle_quotes", repeated("<<a>> ")},
      {"worst/quotes", repeated("\"a' ")},
      {"worst/dashes", repeated("-- --- ... ")},
      {"worst/nested_quotes", nested("> ", "x", "")},
      {"worst/nested_lists", nested("- ", "x", "")},
      {"worst/bare_emails", repeated("a@b.co ")},
      {"worst/bare_urls", repeated("www.a.com http://b.c ")},
      {"worst/table_rows", tableWithManyRows()},
      {"worst/table_columns", tableWithManyColumns()},
      {"worst/link_refs", repeated("[a]: /u\n[a]\n")},
      {"worst/entities", repeated("&amp;&#106;&#x41;")},
  };
  for (const Input& in : inputs) {
    // These strings are also the keys by which the reporter finds the times. An option that adds a
    // suffix to the name, such as UseRealTime, would have to be matched in the ratio pair too.
    const std::string user = std::string("User/") + in.name;
    const std::string plain = std::string("PlainCmark/") + in.name;
    benchmark::RegisterBenchmark(user.c_str(), BM_User, in.text)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(plain.c_str(), BM_PlainCmark, in.text)
        ->Unit(benchmark::kMillisecond);
    ratios.emplace_back(user, plain);
  }
}

}  // namespace
}  // namespace tvn::bench

// Registration comes first because it fills the list of pairs as well as the benchmarks; the loop
// then turns each pair into a labelled ratio, such as "User/worst/quotes /
// PlainCmark/worst/quotes".
int main(int argc, char** argv) {
  tvn::bench::registerAll();
  std::vector<tvn::bench::Ratio> out;
  for (const auto& [user, plain] : tvn::bench::ratios)
    out.push_back({user + " / " + plain, user, plain});
  return tvn::bench::runWithRatios(argc, argv, std::move(out));
}
