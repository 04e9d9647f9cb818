// Screenshot rendering for the assistant: decoding, drawing 50 markings and
// encoding as PNG, against decoding and encoding alone in the same run.
// Counters: bytes of the result and the peak of memory taken through
// operator new during one iteration (the raster, the row copy, the output).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <new>
#include <string>

#include "image/codec.h"
#include "image/markings.h"
#include "image/render.h"

// operator new and delete below pair malloc with free themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<long long> liveBytes{0}, peakBytes{0};

void noteAlloc(std::size_t n) {
  long long now = liveBytes.fetch_add(static_cast<long long>(n)) + static_cast<long long>(n);
  long long peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// Each block carries its size in front, so delete can count it back.
void* operator new(std::size_t n) {
  auto* p = static_cast<std::size_t*>(std::malloc(n + sizeof(std::max_align_t)));
  if (!p) throw std::bad_alloc();
  *p = n;
  noteAlloc(n);
  return reinterpret_cast<char*>(p) + sizeof(std::max_align_t);
}
void operator delete(void* q) noexcept {
  if (!q) return;
  auto* p = reinterpret_cast<std::size_t*>(static_cast<char*>(q) - sizeof(std::max_align_t));
  liveBytes.fetch_sub(static_cast<long long>(*p));
  std::free(p);
}
void operator delete(void* q, std::size_t) noexcept { operator delete(q); }

namespace {

using tvn::image::Raster;

// A page-like picture: light background, coloured panels and rows of "text".
Raster page(int w, int h) {
  Raster r(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t v = 245 - std::uint8_t((x / 64 + y / 48) % 3) * 6;
      tvn::image::Rgba c{v, v, std::uint8_t(v + 5), 255};
      if ((x / 320 + y / 240) % 4 == 1) c = {40, 90, std::uint8_t(150 + (x % 50)), 255};
      if (y % 24 < 12 && (x * 7 + y * 3) % 11 < 5) c = {30, 30, 30, 255};
      r.set(x, y, c);
    }
  return r;
}

// 50 markings in a space of half the pixel size (as recorded at device pixel ratio 2).
std::string markings(int w, int h) {
  const int dw = w / 2, dh = h / 2;
  std::string out =
      "{\"width\":" + std::to_string(dw) + ",\"height\":" + std::to_string(dh) + ",\"shapes\":[";
  for (int i = 0; i < 50; ++i) {
    const int x = (i * 97) % (dw - 200), y = (i * 61) % (dh - 150);
    if (i) out += ',';
    switch (i % 3) {
      case 0:
        out += "{\"type\":\"rect\",\"color\":\"#e11d48\",\"x\":" + std::to_string(x) +
               ",\"y\":" + std::to_string(y) + ",\"w\":180,\"h\":120}";
        break;
      case 1:
        out += "{\"type\":\"arrow\",\"color\":\"#2563eb\",\"x1\":" + std::to_string(x) +
               ",\"y1\":" + std::to_string(y) + ",\"x2\":" + std::to_string(x + 150) +
               ",\"y2\":" + std::to_string(y + 100) + "}";
        break;
      default:
        out += "{\"type\":\"text\",\"color\":\"#16a34a\",\"x\":" + std::to_string(x) +
               ",\"y\":" + std::to_string(y) + ",\"text\":\"this button does nothing\"}";
    }
  }
  return out + "]}";
}

struct Input {
  std::string png, jpeg, webp, marks;
  const std::string& of(tvn::image::Format f) const {
    return f == tvn::image::Format::jpeg ? jpeg : f == tvn::image::Format::webp ? webp : png;
  }
};

std::string mediaType(tvn::image::Format f) {
  return f == tvn::image::Format::jpeg   ? "image/jpeg"
         : f == tvn::image::Format::webp ? "image/webp"
                                         : "image/png";
}

const Input& input(int w, int h) {
  static std::map<std::pair<int, int>, Input> cache;
  auto& in = cache[{w, h}];
  if (in.png.empty()) {
    Raster r = page(w, h);
    in.png = *tvn::image::encodePNG(r);
    in.jpeg = *tvn::image::encodeJPEG(r, 85);
    in.webp = *tvn::image::encodeWebP(r, 85);
    in.marks = markings(w, h);
  }
  return in;
}

// Starts counting the peak from what is held now (the cached inputs).
long long startPeak() {
  peakBytes = liveBytes.load();
  return peakBytes.load();
}

void report(benchmark::State& state, std::size_t outBytes, long long base) {
  state.counters["out_KB"] = double(outBytes) / 1024;
  state.counters["peak_MB"] = double(peakBytes.load() - base) / (1 << 20);
}

// Reference: decode and encode alone.
void DecodeEncode(benchmark::State& state, tvn::image::Format format) {
  const Input& in = input(int(state.range(0)), int(state.range(1)));
  const std::string& src = in.of(format);
  std::size_t out = 0;
  const long long base = startPeak();
  for (auto _ : state) {
    auto r = tvn::image::decode(src);
    auto png = tvn::image::encodePNG(*r);
    out = png->size();
    benchmark::DoNotOptimize(png);
  }
  report(state, out, base);
}

// The tool's work: decode, draw 50 markings, encode.
void Render(benchmark::State& state, tvn::image::Format format) {
  const Input& in = input(int(state.range(0)), int(state.range(1)));
  const std::string& src = in.of(format);
  const std::string type = mediaType(format);
  tvn::image::PixelBudget budget(tvn::image::kMaxPixels, 1);
  std::size_t out = 0;
  const long long base = startPeak();
  for (auto _ : state) {
    auto r = tvn::image::renderScreenshot(src, type, true, in.marks, budget,
                                          std::chrono::milliseconds(0));
    if (!r.drawn) state.SkipWithError("not drawn");
    out = r.bytes.size();
    benchmark::DoNotOptimize(r);
  }
  report(state, out, base);
}

// Drawing alone, on an already decoded raster.
void DrawOnly(benchmark::State& state) {
  const Input& in = input(int(state.range(0)), int(state.range(1)));
  auto doc = *tvn::image::parseMarkings(in.marks);
  Raster base = *tvn::image::decode(in.png);
  for (auto _ : state) {
    state.PauseTiming();
    Raster r = base;
    state.ResumeTiming();
    tvn::image::drawMarkings(r, doc);
    benchmark::DoNotOptimize(r);
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({4096, 4096})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK_CAPTURE(DecodeEncode, png, tvn::image::Format::png)->Apply(sizes);
BENCHMARK_CAPTURE(Render, png, tvn::image::Format::png)->Apply(sizes);
BENCHMARK_CAPTURE(DecodeEncode, jpeg, tvn::image::Format::jpeg)->Apply(sizes);
BENCHMARK_CAPTURE(Render, jpeg, tvn::image::Format::jpeg)->Apply(sizes);
BENCHMARK_CAPTURE(DecodeEncode, webp, tvn::image::Format::webp)->Apply(sizes);
BENCHMARK_CAPTURE(Render, webp, tvn::image::Format::webp)->Apply(sizes);
BENCHMARK(DrawOnly)->Apply(sizes);

BENCHMARK_MAIN();
