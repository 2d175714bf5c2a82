// pl-embed DIR ICON.png OUT.cpp: carries the interface's build output and
// the window icon (decoded here into 8-bit RGBA) into the program. Every file below DIR becomes an entry keyed "/" + its path,
// compressed with Brotli; every script's SHA-256 becomes a "'sha256-...'"
// source for the page's policy. The table is written as C++ so the program
// needs no files on disk for its interface.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pl/base/crypto.hpp"
#include "pl/base/encoding.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/sink.hpp"
#include "pl/package/raster/picture.hpp"
#include "pl/store/durable.hpp"

namespace fs = std::filesystem;

namespace {

// One file on its way into the table: bytes is its content as read and stored the Brotli form.
// Both are kept, because the table needs the original size too.
struct File {
  fs::path path;
  std::string key;
  std::string bytes;
  std::string stored;
};

// Prints the reason and returns the exit status, so main can end with "return fail(...)" at each
// step.
int fail(const std::string& text) {
  (void)pl::sink::write(pl::sink::To::err, "pl-embed: " + text + "\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: pl-embed DIR ICON.png OUT.cpp");
  const fs::path dir = argv[1];
  const char* out_path = argv[3];

  // The icon as straight (not premultiplied) RGBA rows.
  auto icon = pl::package::raster::read_png(argv[2]);
  if (!icon) return fail(icon.error().display());
  // The size is written beside the pixels at the end, since the flat byte array does not hold its
  // own row length.
  const uint32_t iw = icon->width(), ih = icon->height();
  std::string rgba;
  for (uint32_t y = 0; y < ih; ++y)
    for (uint32_t x = 0; x < iw; ++x) {
      auto p = icon->pixel(x, y);
      // Four bytes a pixel, row by row from the top, so a 2 by 2 icon gives 16 bytes and pixel (x,
      // y) starts at (y * iw + x) * 4.
      rgba += {static_cast<char>(p.r), static_cast<char>(p.g), static_cast<char>(p.b), static_cast<char>(p.a)};
    }
  std::vector<File> files;
  std::error_code ec;
  // The error-code forms don't throw. A failure stops the loop just as the end does, so ec has to
  // be checked after it, or half a tree would pass for a whole one.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    File f;
    f.path = it->path();
    // generic_string writes forward slashes on every platform: DIR/assets/app.js becomes
    // /assets/app.js.
    f.key = "/" + fs::relative(it->path(), dir).generic_string();
    auto bytes = pl::fsx::read_all(it->path());
    if (!bytes) return fail(fmt::format("cannot read {}: {}", it->path().string(), bytes.error().display()));
    f.bytes = std::move(*bytes);
    // Brotli returns 0 when the bound does not fit a size_t, hence the fallback below.
    size_t out_size = BrotliEncoderMaxCompressedSize(f.bytes.size());
    if (out_size == 0) out_size = f.bytes.size() + 1024;
    f.stored.resize(out_size);
    // out_size works both ways: it goes in as the room in stored and comes back as the length
    // written.
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, f.bytes.size(),
                               reinterpret_cast<const uint8_t*>(f.bytes.data()), &out_size,
                               reinterpret_cast<uint8_t*>(f.stored.data())))
      return fail("cannot compress " + f.key);
    // Cut to the true length, because the generated sizeof k0, k1 and so on becomes the entry's
    // compressed size.
    f.stored.resize(out_size);
    files.push_back(std::move(f));
  }
  if (ec) return fail(fmt::format("cannot read {}: {}", dir.string(), ec.message()));
  // Directory order is not fixed. Sorting by key makes the same input give the same output, and it
  // settles the numbers of the arrays, so it must come before they are written.
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

  std::vector<std::string> hashes;
  for (const File& f : files) {
    if (!f.key.ends_with(".js") && !f.key.ends_with(".mjs")) continue;
    // The digest is taken from the file itself and not from the compressed form, because a browser
    // checks a script's hash against its decoded content.
    auto digest = pl::crypto::file_digest(f.path, pl::crypto::Digest::sha256);
    if (!digest) return fail(fmt::format("cannot read {}: {}", f.path.string(), digest.error().display()));
    hashes.push_back("'sha256-" + pl::base64::encode(pl::crypto::Bytes(digest->data(), digest->size())) + "'");
  }
  std::sort(hashes.begin(), hashes.end());

  std::string out = "// Made by pl-embed from the interface's build output; not edited by hand.\n"
                    "#include \"pl/desktop/page.hpp\"\n\nnamespace {\n";
  // The index names the array: the first key's bytes are k0. The entries below rely on files
  // keeping this order.
  for (size_t i = 0; i < files.size(); ++i) {
    out += fmt::format("const unsigned char k{}[] = {{", i);
    for (size_t j = 0; j < files[i].stored.size(); ++j) {
      if (j % 24 == 0) out += "\n";
      // The step through unsigned char keeps bytes above 127 positive: a char of -1 is written as
      // 255.
      out += fmt::format("{},", static_cast<unsigned>(static_cast<unsigned char>(files[i].stored[j])));
    }
    out += "};\n";
  }
  out += "const unsigned char kIcon[] = {";
  for (size_t j = 0; j < rgba.size(); ++j) {
    if (j % 24 == 0) out += "\n";
    out += fmt::format("{},", static_cast<unsigned>(static_cast<unsigned char>(rgba[j])));
  }
  out += "};\n";
  out += "const pl::desktop::page::Entry kEntries[] = {\n";
  // Each entry holds the key, the compressed bytes, their size and the original size, in the order
  // the Entry initialiser takes them.
  for (size_t i = 0; i < files.size(); ++i)
    out += fmt::format("  {{\"{}\", k{}, sizeof k{}, {}}},\n", files[i].key, i, i, files[i].bytes.size());
  out += "};\nconst std::string_view kHashes[] = {\n";
  for (const auto& h : hashes) out += fmt::format("  \"{}\",\n", h);
  // C++ has no empty arrays, so one blank element stands in. The span below is given
  // hashes.size(), here 0, and so leaves it out.
  if (hashes.empty()) out += "  \"\",\n";
  // Doubled braces are fmt's way to write one. Both tables are function-local statics, built at
  // the first call.
  out += fmt::format("}};\n}}  // namespace\n\nnamespace pl::desktop::page {{\n"
                     "const Table& embedded() {{\n"
                     "  static const Table table{{kEntries, std::span<const std::string_view>(kHashes, {})}};\n"
                     "  return table;\n}}\n"
                     "const Icon& window_icon() {{\n"
                     "  static const Icon icon{{{}, {}, std::span<const unsigned char>(kIcon, sizeof kIcon)}};\n"
                     "  return icon;\n}}\n}}  // namespace pl::desktop::page\n",
                     hashes.size(), iw, ih);
  // Whole or not at all: a build stopped here leaves no half table behind.
  if (!pl::store::write_atomic(out_path, out)) return fail(fmt::format("cannot write {}", out_path));
  return 0;
}
