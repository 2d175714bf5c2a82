#pragma once
// App bundles the signing tests build: Mach-O stand-ins (the marker and a few
// bytes), Info.plist files in XML and binary form.

#include <filesystem>
#include <string>
#include <string_view>

#include "testkit/testkit.hpp"

namespace sign_fixtures {

namespace fs = std::filesystem;

inline void mach_o(const fs::path& file, std::string_view marker = "\xCF\xFA\xED\xFE") {
  testkit::write_file(file, std::string(marker) + "code");
}

inline std::string xml_plist(std::string_view executable) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleExecutable</key><string>" +
         std::string(executable) + "</string></dict></plist>\n";
}

// {"CFBundleExecutable": "Main"} in the binary form.
inline std::string binary_plist_main() {
  static const unsigned char bytes[] = {
      'b', 'p',  'l',  'i',  's', 't', '0', '0', 0xD1, 0x01, 0x02, 0x5F, 0x10, 0x12, 'C',  'F', 'B', 'u',
      'n', 'd',  'l',  'e',  'E', 'x', 'e', 'c', 'u',  't',  'a',  'b',  'l',  'e',  0x54, 'M', 'a', 'i',
      'n', 0x08, 0x0B, 0x20, 0,   0,   0,   0,   0,    0,    0x01, 0x01, 0,    0,    0,    0,   0,   0,
      0,   0x03, 0,    0,    0,   0,   0,   0,   0,    0,    0,    0,    0,    0,    0,    0,   0,   0x25};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// MyApp.app: Contents/MacOS/MyApp named by its Info.plist, Foo.framework
// (Versions/A/Foo), libbar.dylib and the login item Companion.app, all Mach-O.
inline fs::path my_app(const fs::path& dir) {
  const fs::path app = dir / "MyApp.app";
  testkit::write_file(app / "Contents/Info.plist", xml_plist("MyApp"));
  mach_o(app / "Contents/MacOS/MyApp");
  mach_o(app / "Contents/Frameworks/Foo.framework/Versions/A/Foo");
  mach_o(app / "Contents/Frameworks/libbar.dylib");
  mach_o(app / "Contents/Library/LoginItems/Companion.app/Contents/MacOS/Companion");
  return app;
}

}  // namespace sign_fixtures
