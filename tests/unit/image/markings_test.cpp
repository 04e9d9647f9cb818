// Drawing markings into pixels, their colours and their sentences.
#include "image/markings.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "image/budget.h"
#include "image/codec.h"
#include "image/render.h"

namespace tvn::image {
namespace {

const Rgba kWhite{255, 255, 255, 255};

Raster blank(int w, int h) {
  Raster r(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) r.set(x, y, kWhite);
  return r;
}

Markings doc(const std::string& json) {
  auto d = parseMarkings(json);
  EXPECT_TRUE(d) << json;
  return d.value_or(Markings{});
}

int painted(const Raster& r) {
  int n = 0;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) n += r.at(x, y) != kWhite;
  return n;
}

TEST(ShapeColor, HexOrFallback) {
  const Rgba red{230, 30, 60, 255};
  struct Case {
    const char* in;
    Rgba want;
  } cases[] = {
      {"#E11D48", {225, 29, 72, 255}},
      {"#2563eb", {37, 99, 235, 255}},
      {"#000000", {0, 0, 0, 255}},
      {"", red},
      {"#25e", red},
      {"blue", red},
      {"#2563ebff", red},
      {"#2563eg", red},
      {"#+12345", red},
  };
  for (const auto& k : cases) EXPECT_EQ(shapeColor(k.in), k.want) << k.in;
}

TEST(ThickLine, DiscShapes) {
  // Width 2: a plus sign of five pixels around the one centre of a dot.
  Raster r = blank(9, 9);
  const Rgba c{1, 2, 3, 255};
  thickLine(r, c, 4, 4, 4, 4, 2);
  EXPECT_EQ(painted(r), 5);
  for (auto [x, y] : {std::pair{4, 4}, {3, 4}, {5, 4}, {4, 3}, {4, 5}}) EXPECT_EQ(r.at(x, y), c);
  // Width 3: only the offsets ±0.5 lie inside the disc, so a dot is 2 × 2.
  Raster s = blank(9, 9);
  thickLine(s, c, 4, 4, 4, 4, 3);
  EXPECT_EQ(painted(s), 4);
  for (auto [x, y] : {std::pair{3, 3}, {4, 3}, {3, 4}, {4, 4}}) EXPECT_EQ(s.at(x, y), c);
}

TEST(ThickLine, ClippedAtTheEdges) {
  Raster r = blank(4, 4);
  const Rgba c{9, 9, 9, 255};
  // A centre at -0.5 truncates to column 0; nothing lands outside.
  thickLine(r, c, -0.5, 2, -0.5, 2, 0);
  EXPECT_EQ(r.at(0, 2), c);
  EXPECT_EQ(painted(r), 1);
  // A line far outside paints nothing and returns at once, however long it is.
  Raster s = blank(4, 4);
  thickLine(s, c, -1e12, -50, 1e12, -50, 24);
  EXPECT_EQ(painted(s), 0);
  // A long line across: every column of the row.
  thickLine(s, c, -1e9, 1, 1e9, 1, 2);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(s.at(x, 1), c) << x;
}

TEST(DrawMarkings, ScaleSetsTheLineWidth) {
  // A frame whose top edge lies on pixel row 20; the rows it paints in the
  // middle column show the line width.
  struct Case {
    int w, h;
    double docW, docH, y;
    int rows;
  } cases[] = {
      {200, 100, 100, 50, 10, 7},  // sx 2: width 6, offsets -3..3
      {100, 100, 0, 0, 20, 2},     // no document size: sx 1, width 3, offsets ±0.5 only
      {40, 40, 100, 100, 50, 3},   // sx 0.4: round(1.2) = 1, raised to 2
      {50, 50, 100, 100, 40, 3},   // sx 0.5: round(1.5) = 2
      {4000, 50, 10, 10, 4, 25},   // sx 400: bounded to 24
  };
  for (const auto& k : cases) {
    Raster r = blank(k.w, k.h);
    double docW = k.docW > 0 ? k.docW : k.w;
    drawMarkings(
        r, doc(R"({"width":)" + std::to_string(k.docW) + R"(,"height":)" + std::to_string(k.docH) +
               R"(,"shapes":[{"type":"rect","color":"#000000",)" + R"("x":0,"y":)" +
               std::to_string(k.y) + R"(,"w":)" + std::to_string(docW) + R"(,"h":0}]})"));
    int rows = 0;
    for (int y = 0; y < r.height; ++y) rows += r.at(k.w / 2, y) != kWhite;
    EXPECT_EQ(rows, k.rows) << k.w << "/" << k.docW;
  }
}

TEST(DrawMarkings, ShapesByType) {
  Raster r = blank(100, 100);
  drawMarkings(r, doc(R"({"width":100,"height":100,"shapes":[)"
                      R"({"type":"arrow","color":"#2563eb","x1":50,"y1":50,"x2":50,"y2":50},)"
                      R"({"type":"blur","color":"#000000","x":0,"y":0,"w":100,"h":100},)"
                      R"({"type":"text","color":"#00ff00","x":10,"y":10}]})"));
  const Rgba blue{37, 99, 235, 255};
  // A zero-length arrow: a dot and two head strokes of 6 * 3 pixels at ±147.6°.
  EXPECT_EQ(r.at(50, 50), blue);
  EXPECT_EQ(r.at(int(50 + std::cos(2.5761) * 17), int(50 + std::sin(2.5761) * 17)), blue);
  EXPECT_EQ(r.at(int(50 + std::cos(-2.5761) * 17), int(50 + std::sin(-2.5761) * 17)), blue);
  EXPECT_EQ(r.at(60, 50), kWhite);  // nothing to the right of the tip
  // Text: a dot of width 9 only (offsets ±0.5 … ±4.5 around x 10 and 10.1).
  EXPECT_EQ(r.at(6, 10), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(r.at(13, 10), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(r.at(14, 10), kWhite);
  EXPECT_EQ(r.at(5, 10), kWhite);
  EXPECT_EQ(r.at(0, 0), kWhite);  // the unknown type draws nothing
}

TEST(AnnotationSummary, Sentences) {
  std::string long250(250, 'a');
  std::string json = R"({"width":100,"height":50,"shapes":[)"
                     R"({"type":"rect","x":10.5,"y":11.5,"w":2.5,"h":3.5},)"
                     R"({"type":"text","x":1,"y":2,"text":"say \"hi\"\n"},)"
                     R"({"type":"blur","x":1},)"
                     R"({"type":"arrow","x1":1,"y1":2,"x2":-0.4,"y2":4.6},)"
                     R"({"type":"text","text":")" +
                     long250 + R"("}]})";
  auto lines = annotationSummary(json);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "frame at x=10 y=12 w=2 h=4");
  EXPECT_EQ(lines[1], "text \"say \\\"hi\\\"\\n\" at 1,2");
  EXPECT_EQ(lines[2], "arrow from 1,2 to -0,5");
  EXPECT_EQ(lines[3], "text \"" + std::string(200, 'a') + "\u2026\" at 0,0");
  for (const char* bad : {"", "{", "[]", R"({"width":"wide","shapes":[]})", R"({"shapes":[1]})"})
    EXPECT_TRUE(annotationSummary(bad).empty()) << bad;
}

TEST(Codec, RoundTripAndSizeLimits) {
  Raster r = blank(3, 2);
  r.set(1, 1, {10, 20, 30, 255});
  auto png = encodePNG(r);
  ASSERT_TRUE(png);
  EXPECT_EQ(sniff(*png), Format::png);
  auto back = decode(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 3);
  EXPECT_EQ(back->pix, r.pix);

  r.set(0, 0, {1, 2, 3, 128});  // translucent: written with alpha
  auto alpha = decode(*encodePNG(r));
  ASSERT_TRUE(alpha);
  EXPECT_EQ(alpha->at(0, 0), (Rgba{1, 2, 3, 128}));

  auto jpg = encodeJPEG(blank(16, 8), 90);
  ASSERT_TRUE(jpg);
  auto j = decode(*jpg);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->width, 16);
  EXPECT_EQ(j->height, 8);
  EXPECT_GE(j->at(3, 3).r, 250);

  EXPECT_FALSE(decode("GIF89a"));
  EXPECT_FALSE(decode(png->substr(0, png->size() / 2)));
  EXPECT_FALSE(decode(jpg->substr(0, 20)));
  EXPECT_TRUE(sizeAllowed(16384, 2441));
  EXPECT_FALSE(sizeAllowed(16385, 1));
  EXPECT_FALSE(sizeAllowed(8000, 5001));
  EXPECT_FALSE(sizeAllowed(0, 5));
}

// How far the process's peak resident memory rose above where it stood, in
// MiB, while decode ran.
long peakGrowthMiB(const std::function<bool()>& decode, bool& decoded) {
  auto kib = [](const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
    return 0L;
  };
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  const long before = kib("VmRSS:");
  decoded = decode();
  return (kib("VmHWM:") - before) / 1024;
}

TEST(Codec, HugeHeaderIsRefusedUnread) {
  // A valid PNG whose header claims 20000 × 20000 pixels: refused from the
  // header alone, so no 1.6 GB raster is ever allocated (a raster taken first
  // and then left unfilled would still have been written with zeros).
  auto png = *encodePNG(blank(1, 1));
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = char(v >> (24 - 8 * i));
  };
  put(16, 20000);
  put(20, 20000);
  put(29, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
  bool decoded = true;
  EXPECT_LT(peakGrowthMiB([&] { return bool(decodePNG(png)); }, decoded), 100);
  EXPECT_FALSE(decoded);
  auto jpg = *encodeJPEG(blank(8, 8), 80);
  auto sof = jpg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  jpg[sof + 5] = char(0x4E), jpg[sof + 6] = char(0x20);  // height 20000
  jpg[sof + 7] = char(0x4E), jpg[sof + 8] = char(0x20);  // width 20000
  EXPECT_LT(peakGrowthMiB([&] { return bool(decodeJPEG(jpg)); }, decoded), 100);
  EXPECT_FALSE(decoded);
  // A lossy WebP names its size in the frame header after the start code.
  auto webp = *encodeWebP(blank(8, 8), 80);
  auto start = webp.find("\x9d\x01\x2a");
  ASSERT_NE(start, std::string::npos);
  webp[start + 3] = char(0x80), webp[start + 4] = char(0x3E);  // width 16000
  webp[start + 5] = char(0x80), webp[start + 6] = char(0x3E);  // height 16000
  auto size = headerSize(webp);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 16000);
  EXPECT_LT(peakGrowthMiB([&] { return bool(decodeWebP(webp)); }, decoded), 100);
  EXPECT_FALSE(decoded);
}

TEST(Codec, WebPAndHeaderSizes) {
  Raster r = blank(24, 16);
  for (int y = 4; y < 12; ++y)
    for (int x = 4; x < 12; ++x) r.set(x, y, {0, 0, 0, 255});
  auto webp = encodeWebP(r, 95);
  ASSERT_TRUE(webp);
  EXPECT_EQ(sniff(*webp), Format::webp);
  auto back = decode(*webp);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 24);
  EXPECT_EQ(back->height, 16);
  EXPECT_LE(back->at(8, 8).r, 40);  // lossy: near, not equal
  EXPECT_GE(back->at(20, 2).r, 215);
  EXPECT_FALSE(decode(webp->substr(0, webp->size() / 2)));
  EXPECT_FALSE(decode("RIFF\x10\0\0\0WEBPVP8 "));

  for (const std::string& data : {*encodePNG(r), *encodeJPEG(r, 80), *webp}) {
    auto size = headerSize(data);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 24);
    EXPECT_EQ(size->height, 16);
  }
  EXPECT_FALSE(headerSize("GIF89a"));
  EXPECT_FALSE(headerSize(encodePNG(r)->substr(0, 20)));
  EXPECT_FALSE(headerSize("\xFF\xD8\xFF\xE0"));
}

TEST(PixelBudget, BoundsPixelsAndRenderings) {
  using std::chrono::milliseconds;
  PixelBudget budget(100, 2, 1);
  auto a = budget.take(60, milliseconds(0));
  ASSERT_TRUE(a);
  EXPECT_FALSE(budget.take(50, milliseconds(0)));  // pixels: 60 + 50 > 100
  {
    auto b = budget.take(40, milliseconds(0));
    ASSERT_TRUE(b);
    EXPECT_EQ(budget.available(), 0);
    EXPECT_FALSE(budget.take(0, milliseconds(0)));  // renderings: both taken
  }
  EXPECT_EQ(budget.available(), 40);
  // A larger request takes the whole budget once nothing else runs.
  std::thread release([&] {
    std::this_thread::sleep_for(milliseconds(50));
    auto gone = std::move(a);
  });
  auto whole = budget.take(1000, milliseconds(5000));
  release.join();
  ASSERT_TRUE(whole);
  EXPECT_EQ(budget.available(), 0);
}

TEST(RenderScreenshot, WhenItDraws) {
  Raster r = blank(20, 10);
  std::string png = *encodePNG(r), jpg = *encodeJPEG(r, 90), webp = *encodeWebP(r, 90);
  PixelBudget budget(kMaxPixels, 1, 0);
  std::string marks =
      R"({"width":20,"height":10,"shapes":[{"type":"rect","color":"#000000","x":2,"y":2,"w":5,"h":5}]})";
  std::string others = R"({"width":20,"height":10,"shapes":[{"type":"blur"}]})";
  struct Case {
    std::string bytes, type;
    bool on;
    std::string markings;
    bool drawn;
  } cases[] = {
      {jpg, "image/jpeg", true, marks, true},
      {png, "image/png", true, marks, true},
      {png, "image/png", true, others, true},  // re-rendered though nothing painted
      {jpg, "image/jpeg", false, marks, false},
      {webp, "image/webp", true, marks, true},
      {"RIFFxxxxWEBP", "image/webp", true, marks, false},
      {png, "image/png", true, "", false},
      {png, "image/png", true, R"({"shapes":[]})", false},
      {png, "image/png", true, "not json", false},
      {"not an image", "image/png", true, marks, false},
  };
  for (const auto& k : cases) {
    Rendered out = renderScreenshot(k.bytes, k.type, k.on, k.markings, budget, {});
    EXPECT_EQ(out.drawn, k.drawn) << k.type << " " << k.markings;
    if (k.drawn) {
      EXPECT_EQ(out.mediaType, "image/png");
      auto d = decode(out.bytes);
      ASSERT_TRUE(d);
      EXPECT_EQ(d->width, 20);
    } else {
      EXPECT_EQ(out.bytes, k.bytes);
      EXPECT_EQ(out.mediaType, k.type);
    }
  }
  for (const std::string& bytes : {png, webp}) {
    Rendered drawn = renderScreenshot(bytes, "image/png", true, marks, budget, {});
    auto d = decode(drawn.bytes);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->at(2, 4), (Rgba{0, 0, 0, 255}));
    EXPECT_GE(d->at(15, 8).g, 240);
  }

  // With the budget taken, the stored bytes come back marked busy, undrawn.
  auto held = budget.take(1, {});
  ASSERT_TRUE(held);
  Rendered busy = renderScreenshot(png, "image/png", true, marks, budget, {});
  EXPECT_TRUE(busy.busy);
  EXPECT_FALSE(busy.drawn);
  EXPECT_EQ(busy.bytes, png);
  // Nothing to draw needs no room.
  EXPECT_FALSE(renderScreenshot(png, "image/png", false, marks, budget, {}).busy);
}

}  // namespace
}  // namespace tvn::image
