// The site scan: `site_files::select` (each file read once, digested and
// scanned from the same bytes, archives looked into) on a generated site of
// mixed files against `sha256sum` of the same files, both on one core
// (`bench/site_scan_vs_sha256sum.sh` times them with farm-bench). Goal: the
// scan at most 2 times the digest alone.
//
//   site_scan_bench make DIR [--mb N]   writes a site of about N MB (default 200) into DIR
//   site_scan_bench select DIR          selects DIR once; prints the files, their size and the notes
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "pl/package/zip_write.hpp"
#include "pl/publish/site_files.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;
namespace site_files = pl::publish::site_files;

namespace {

struct Maker {
  std::mt19937_64 random{2024};

  std::string letters(size_t n, std::string_view alphabet) {
    std::string out(n, ' ');
    for (auto& c : out) c = alphabet[random() % alphabet.size()];
    return out;
  }
  std::string noise(size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i + 8 <= n; i += 8) {
      const uint64_t v = random();
      std::memcpy(out.data() + i, &v, 8);
    }
    return out;
  }

  // Minified code as a bundler writes it: short names, keywords, strings,
  // numbers and punctuation on one long line, now and then a long one.
  std::string minified(size_t size) {
    static constexpr std::string_view kWords[] = {
        "function", "return", "const", "var", "let", "this", "new", "typeof", "null", "void 0", "!0", "!1",
        "if", "else", "for", "while", "break", "case", "switch", "default", "throw", "try", "catch", "instanceof",
        "Object.defineProperty", "Array.isArray", "Promise.resolve", "document.createElement", "window",
        "addEventListener", "prototype", "length", "push", "call", "apply", "exports", "module", "require"};
    static constexpr std::string_view kPunct[] = {"(", ")", "{", "}", ";", ",", ".", "=", "==", "===", "&&", "||",
                                                  "?", ":", "+", "-", "*", "[", "]", "=>", "!", "<", ">"};
    std::string out;
    out.reserve(size + 64);
    while (out.size() < size) {
      switch (random() % 7) {
        case 0: out += kWords[random() % std::size(kWords)]; break;
        case 1: out += letters(1 + random() % 3, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_$"); break;
        case 2: out += std::to_string(random() % 100000); break;
        case 3:
          out += '"' + letters(3 + random() % 30, "abcdefghijklmnopqrstuvwxyz -_/.:ABCDEFGHIJ0123456789") + '"';
          break;
        default: out += kPunct[random() % std::size(kPunct)];
      }
      if (random() % 4 == 0) out += ' ';
    }
    return out;
  }

  // A source map: its mappings, names and the sources it was made of.
  std::string source_map(size_t size) {
    std::string map = R"({"version":3,"sources":["src/app.ts"],"names":["a","b","c"],"mappings":")";
    while (map.size() < size / 2) {
      map += letters(4 + random() % 4, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
      map += random() % 8 ? ',' : ';';
    }
    map += R"(","sourcesContent":[")";
    for (const char c : minified(size / 2)) map += c == '"' ? std::string("\\\"") : std::string(1, c);
    map += "\"]}";
    return map;
  }
};

void write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

int make(const fs::path& dir, size_t mb) {
  Maker m;
  const size_t total = mb << 20;
  // Shares of the whole: scripts 25 %, maps 25 %, pictures 30 %, fonts 10 %,
  // an archive of older scripts 10 %, and a few pages and styles.
  for (size_t i = 0, done = 0; done < total / 4; ++i) {
    const size_t size = (200 << 10) + m.random() % (600 << 10);
    write(dir / "assets" / ("chunk-" + std::to_string(i) + ".js"), m.minified(size));
    write(dir / "assets" / ("chunk-" + std::to_string(i) + ".js.map"), m.source_map(size));
    done += size;
  }
  for (size_t i = 0, done = 0; done < total * 3 / 10; ++i) {
    const size_t size = (20 << 10) + m.random() % (400 << 10);
    const bool png = i % 2;
    write(dir / "img" / ("photo-" + std::to_string(i) + (png ? ".png" : ".jpg")),
          (png ? std::string("\x89PNG\r\n\x1a\n") : std::string("\xff\xd8\xff\xe0")) + m.noise(size));
    done += size;
  }
  for (size_t i = 0, done = 0; done < total / 10; ++i) {
    const size_t size = (40 << 10) + m.random() % (200 << 10);
    write(dir / "fonts" / ("face-" + std::to_string(i) + ".woff2"), "wOF2" + m.noise(size));
    done += size;
  }
  for (size_t i = 0; i < 40; ++i) {
    write(dir / ("page-" + std::to_string(i) + ".html"),
          "<!doctype html><html><head><link rel=stylesheet href=/site.css><script src=/assets/chunk-" +
              std::to_string(i) + ".js></script></head><body>" + m.minified(20 << 10) + "</body></html>");
  }
  write(dir / "site.css", m.letters(400 << 10, "abcdefghijklmnopqrstuvwxyz{}:;#.-0123456789 \n"));
  // The archive: older scripts, as a site offers a download of them.
  const fs::path old = dir.parent_path() / (dir.filename().string() + "-old");
  for (size_t i = 0, done = 0; done < total / 10; ++i) {
    const size_t size = (200 << 10) + m.random() % (600 << 10);
    write(old / ("old-" + std::to_string(i) + ".js"), m.minified(size));
    done += size;
  }
  namespace zip = pl::package::zip;
  auto listing = zip::list_for_zip(old, zip::Top::contents);
  if (!listing) return std::fprintf(stderr, "%s\n", listing.error().display().c_str()), 1;
  fs::create_directories(dir / "download");
  if (auto w = zip::write_zip(*listing, dir / "download/old-scripts.zip", 4); !w)
    return std::fprintf(stderr, "%s\n", w.error().display().c_str()), 1;
  fs::remove_all(old);
  return 0;
}

int select(const fs::path& dir) {
  auto s = site_files::select({dir}, "Web", {});
  if (!s) return std::fprintf(stderr, "%s\n", s.error().display().c_str()), 1;
  std::printf("%zu files, %llu bytes, %zu to look at\n", s->files.size(),
              static_cast<unsigned long long>(s->bytes()), s->doubts.size());
  if (auto note = site_files::doubts_note(*s)) std::printf("%s\n", note->c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == "make")
    return make(argv[2], bench::option_size(argc, argv, "--mb", 200));
  if (argc == 3 && std::string_view(argv[1]) == "select") return select(argv[2]);
  std::fprintf(stderr, "usage: site_scan_bench make DIR [--mb N] | select DIR\n");
  return 2;
}
