// PNG encoding of a Picture (8-bit RGBA) and of plain 8-bit RGB pixels: the
// Up filter on every row, one zlib stream at a fast level cut into IDAT chunks. cairo's own writer has no
// compression setting and spends most of its time on libpng's default level
// with adaptive filters (see docs/ARCHITECTURE.md).
#include <zlib.h>

#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "pl/package/raster/picture.hpp"

namespace pl::package::raster {

namespace {

void put_u32(std::string& out, uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

// Length, type, data and the CRC of type and data.
void put_chunk(std::string& out, const char (&type)[5], std::string_view data) {
  put_u32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + start);
  put_u32(out, static_cast<uint32_t>(crc32(0, bytes, static_cast<uInt>(out.size() - start))));
}

Error failed(std::string_view why) { return msg(fmt::format("cannot encode PNG: {}", why)); }

// Colour type 6 (RGBA) or 2 (RGB), 8 bits; `fill` puts row y's pixel bytes
// into its buffer.
Result<std::string> encode(uint32_t w, uint32_t h, char colour_type, size_t channels,
                           const std::function<void(uint32_t y, unsigned char* row)>& fill) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_u32(header, w);
  put_u32(header, h);
  header += '\x08';  // 8 bits
  header += colour_type;
  header += std::string("\x00\x00\x00", 3);  // deflate, filter set 0, no interlace
  put_chunk(out, "IHDR", header);

  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return std::unexpected(failed("out of memory"));
  const size_t row_bytes = size_t{w} * channels;
  std::string row(1 + row_bytes, '\0'), previous(row_bytes, '\0'), current(row_bytes, '\0');
  row[0] = 2;  // Up: each byte less the byte above it
  std::string idat(1 << 18, '\0');
  auto pump = [&](int flush) -> Status {
    do {
      z.next_out = reinterpret_cast<Bytef*>(idat.data());
      z.avail_out = static_cast<uInt>(idat.size());
      const int r = deflate(&z, flush);
      if (r == Z_STREAM_ERROR) return std::unexpected(failed(z.msg ? z.msg : "deflate failed"));
      const size_t made = idat.size() - z.avail_out;
      if (made > 0) put_chunk(out, "IDAT", std::string_view(idat.data(), made));
    } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
    return ok();
  };
  Status status = ok();
  for (uint32_t y = 0; y < h && status; ++y) {
    fill(y, reinterpret_cast<unsigned char*>(current.data()));
    for (size_t i = 0; i < row_bytes; ++i) row[1 + i] = static_cast<char>(current[i] - previous[i]);
    std::swap(current, previous);
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = static_cast<uInt>(row.size());
    status = pump(Z_NO_FLUSH);
  }
  if (status) status = pump(Z_FINISH);
  deflateEnd(&z);
  if (!status) return std::unexpected(status.error());
  put_chunk(out, "IEND", {});
  return out;
}

}  // namespace

Result<std::string> encode_png(const Picture& picture) {
  const uint32_t w = picture.width();
  return encode(w, picture.height(), '\x06', 4, [&](uint32_t y, unsigned char* out) {
    const auto pixels = picture.row(y);
    for (uint32_t x = 0; x < w; ++x) {
      const Rgba c = unpremultiplied(pixels[x]);
      unsigned char* p = out + size_t{x} * 4;
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
  });
}

Result<std::string> encode_png_rgb(uint32_t width, uint32_t height, std::string_view rgb) {
  const size_t row_bytes = size_t{width} * 3;
  if (width == 0 || height == 0 || rgb.size() / row_bytes != height || rgb.size() % row_bytes != 0)
    return std::unexpected(failed(fmt::format("{} bytes are not the pixels of a {}x{} picture", rgb.size(), width, height)));
  return encode(width, height, '\x02', 3, [&](uint32_t y, unsigned char* out) {
    std::memcpy(out, rgb.data() + y * row_bytes, row_bytes);
  });
}

}  // namespace pl::package::raster
