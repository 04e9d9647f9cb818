#include "image/codec.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "image/webp.h"

namespace tvn::image {

Format sniff(std::string_view data) {
  static constexpr std::string_view kPNG("\x89PNG\r\n\x1a\n", 8);
  if (data.starts_with(kPNG)) return Format::png;
  if (data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xFF &&
      static_cast<unsigned char>(data[1]) == 0xD8 && static_cast<unsigned char>(data[2]) == 0xFF)
    return Format::jpeg;
  if (data.size() >= 12 && data.starts_with("RIFF") && data.substr(8, 4) == "WEBP")
    return Format::webp;
  return Format::none;
}

bool sizeAllowed(std::int64_t width, std::int64_t height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
         width * height <= kMaxPixels;
}

std::optional<Raster> decode(std::string_view data) {
  switch (sniff(data)) {
    case Format::png:
      return decodePNG(data);
    case Format::jpeg:
      return decodeJPEG(data);
    case Format::webp:
      return decodeWebP(data);
    case Format::none:
      break;
  }
  return std::nullopt;
}

// libpng and libjpeg report failures by longjmp. A function below that calls
// setjmp makes no C++ object after it and changes none of its own locals
// after it: a jump then skips no destructor and loses nothing it filled.
namespace {

struct PNGSource {
  const unsigned char* p;
  std::size_t left;
};

void pngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<PNGSource*>(png_get_io_ptr(png));
  if (n > src->left) png_error(png, "truncated");
  std::memcpy(out, src->p, n);
  src->p += n;
  src->left -= n;
}

void pngWarning(png_structp, png_const_charp) {}
[[noreturn]] void pngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void pngWrite(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

void pngFlush(png_structp) {}

// What a decoder fills. It lives in the caller's frame: a local of the
// function that calls setjmp, changed after it, may lose that change (and the
// memory it took) when the library jumps back, so a damaged image would leak
// its whole pixel buffer.
struct Decoded {
  Raster raster;
  std::vector<png_bytep> rows;
  bool ok = false;
};

// Only this frame is jumped back into; it reads nothing after a jump.
[[gnu::noinline]] void readPNG(png_structp png, png_infop info, PNGSource* src, Decoded* d) {
  if (setjmp(png_jmpbuf(png))) return;
  png_set_read_fn(png, src, pngRead);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (!sizeAllowed(w, h)) return;
  int color = png_get_color_type(png, info);
  png_set_expand(png);  // palette and low-bit gray to 8 bits, tRNS to alpha
  png_set_strip_16(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t(w) * 4) return;
  d->raster = Raster(int(w), int(h));
  d->rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) d->rows[y] = &d->raster.pix[std::size_t(y) * w * 4];
  png_read_image(png, d->rows.data());
  png_read_end(png, nullptr);
  d->ok = true;
}

}  // namespace

std::optional<Raster> decodePNG(std::string_view data) {
  PNGSource src{reinterpret_cast<const unsigned char*>(data.data()), data.size()};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngWarning);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  Decoded d;
  if (info) readPNG(png, info, &src, &d);
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  if (!d.ok) return std::nullopt;
  return std::move(d.raster);
}

namespace {

struct JPEGError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void jpegFail(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JPEGError*>(cinfo->err)->jump, 1);
}
void jpegQuiet(j_common_ptr, int) {}

// Only this frame is jumped back into; it reads nothing after a jump.
[[gnu::noinline]] void readJPEG(jpeg_decompress_struct* cinfo, JPEGError* err,
                                std::string_view data, Decoded* d) {
  if (setjmp(err->jump)) return;
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  jpeg_read_header(cinfo, TRUE);
  // CMYK would need its own conversion; such files are left as they are.
  if (!sizeAllowed(cinfo->image_width, cinfo->image_height) ||
      cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK)
    return;
  cinfo->out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(cinfo);
  d->raster = Raster(int(cinfo->output_width), int(cinfo->output_height));
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = &d->raster.pix[std::size_t(cinfo->output_scanline) * cinfo->output_width * 4];
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_decompress(cinfo);
  d->ok = true;
}

}  // namespace

std::optional<Raster> decodeJPEG(std::string_view data) {
  jpeg_decompress_struct cinfo{};
  JPEGError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFail;
  err.mgr.emit_message = jpegQuiet;
  Decoded d;
  readJPEG(&cinfo, &err, data, &d);
  jpeg_destroy_decompress(&cinfo);
  if (!d.ok) return std::nullopt;
  return std::move(d.raster);
}

namespace {

std::uint32_t bigEndian32(std::string_view b) {
  return std::uint32_t(static_cast<unsigned char>(b[0])) << 24 |
         std::uint32_t(static_cast<unsigned char>(b[1])) << 16 |
         std::uint32_t(static_cast<unsigned char>(b[2])) << 8 |
         std::uint32_t(static_cast<unsigned char>(b[3]));
}

// Only this frame is jumped back into; it reads nothing after a jump.
[[gnu::noinline]] void readJPEGSize(jpeg_decompress_struct* cinfo, JPEGError* err,
                                    std::string_view data, Size* out) {
  if (setjmp(err->jump)) return;
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  jpeg_read_header(cinfo, TRUE);
  *out = {cinfo->image_width, cinfo->image_height};
}

}  // namespace

std::optional<Size> headerSize(std::string_view data) {
  switch (sniff(data)) {
    case Format::png:
      // The first chunk is always IHDR: width and height right after its name.
      if (data.size() < 24 || data.substr(12, 4) != "IHDR") return std::nullopt;
      return Size{bigEndian32(data.substr(16)), bigEndian32(data.substr(20))};
    case Format::jpeg: {
      jpeg_decompress_struct cinfo{};
      JPEGError err{};
      cinfo.err = jpeg_std_error(&err.mgr);
      err.mgr.error_exit = jpegFail;
      err.mgr.emit_message = jpegQuiet;
      Size size;
      readJPEGSize(&cinfo, &err, data, &size);
      jpeg_destroy_decompress(&cinfo);
      if (size.width <= 0 || size.height <= 0) return std::nullopt;
      return size;
    }
    case Format::webp:
      return webpSize(data);
    case Format::none:
      break;
  }
  return std::nullopt;
}

namespace {

struct PNGJob {
  std::string* out;
  const Raster* raster;
  bool opaque;
  std::uint8_t* rgb;  // one row's room when opaque
};

// Row by row, so that an opaque picture needs one row of RGB beside it, not a
// second copy of the whole picture.
void writeRows(png_structp png, const PNGJob* job) {
  const std::size_t w = std::size_t(job->raster->width);
  for (std::size_t y = 0; y < std::size_t(job->raster->height); ++y) {
    // libpng only reads the rows it is given.
    auto* row = const_cast<std::uint8_t*>(&job->raster->pix[y * w * 4]);
    if (job->opaque) {
      for (std::size_t x = 0; x < w; ++x) std::memcpy(&job->rgb[x * 3], &row[x * 4], 3);
      row = job->rgb;
    }
    png_write_row(png, row);
  }
}

// Only this frame is jumped back into; it reads nothing after a jump.
bool writePNG(png_structp png, png_infop info, const PNGJob* job) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, job->out, pngWrite, pngFlush);
  png_set_IHDR(png, info, png_uint_32(job->raster->width), png_uint_32(job->raster->height), 8,
               job->opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  writeRows(png, job);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::optional<std::string> encodePNG(const Raster& raster) {
  if (raster.width <= 0 || raster.height <= 0) return std::nullopt;
  bool opaque = true;
  for (std::size_t i = 3; i < raster.pix.size() && opaque; i += 4) opaque = raster.pix[i] == 255;
  std::vector<std::uint8_t> rgb(opaque ? std::size_t(raster.width) * 3 : 0);
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngWarning);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  const PNGJob job{&out, &raster, opaque, rgb.data()};
  const bool ok = info && writePNG(png, info, &job);
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::string> encodeJPEG(const Raster& raster, int quality) {
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_compress_struct cinfo{};
  JPEGError err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFail;
  err.mgr.emit_message = jpegQuiet;
  volatile bool ok = false;  // set after setjmp, read after a jump
  if (raster.width > 0 && raster.height > 0 && setjmp(err.jump) == 0) {
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buf, &size);
    cinfo.image_width = JDIMENSION(raster.width);
    cinfo.image_height = JDIMENSION(raster.height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(
          &raster.pix[std::size_t(cinfo.next_scanline) * std::size_t(raster.width) * 4]);
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    ok = true;
  }
  jpeg_destroy_compress(&cinfo);
  std::optional<std::string> out;
  if (ok) out.emplace(reinterpret_cast<const char*>(buf), size);
  std::free(buf);
  return out;
}

}  // namespace tvn::image
