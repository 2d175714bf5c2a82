// Installer packages without outside programs: the component list made
// non-relocatable (XML and binary input) and the productbuild command.
#include <gtest/gtest.h>

#include <plist/plist.h>

#include "pkg_fixture.hpp"
#include "pl/package/pkg.hpp"

namespace {

namespace pkg = pl::package::pkg;
using pl::model::CommandSpec;

constexpr std::string_view kHead = package_tests::kPlistHead;

// What `pkgbuild --analyze` writes for an app with a helper app inside, and a
// stray element that is no bundle.
const std::string kAnalysed = std::string(kHead) +
                              "<array>\n"
                              "\t<dict>\n"
                              "\t\t<key>BundleHasStrictIdentifier</key>\n\t\t<true/>\n"
                              "\t\t<key>BundleIsRelocatable</key>\n\t\t<true/>\n"
                              "\t\t<key>RootRelativeBundlePath</key>\n\t\t<string>Notes.app</string>\n"
                              "\t</dict>\n"
                              "\t<dict>\n"
                              "\t\t<key>RootRelativeBundlePath</key>\n"
                              "\t\t<string>Notes.app/Contents/Helper.app</string>\n"
                              "\t</dict>\n"
                              "\t<string>stray</string>\n"
                              "</array>\n"
                              "</plist>\n";

const std::string kFixed = std::string(kHead) +
                           "<array>\n"
                           "\t<dict>\n"
                           "\t\t<key>BundleHasStrictIdentifier</key>\n\t\t<true/>\n"
                           "\t\t<key>BundleIsRelocatable</key>\n\t\t<false/>\n"
                           "\t\t<key>RootRelativeBundlePath</key>\n\t\t<string>Notes.app</string>\n"
                           "\t</dict>\n"
                           "\t<dict>\n"
                           "\t\t<key>RootRelativeBundlePath</key>\n"
                           "\t\t<string>Notes.app/Contents/Helper.app</string>\n"
                           "\t\t<key>BundleIsRelocatable</key>\n\t\t<false/>\n"
                           "\t</dict>\n"
                           "\t<string>stray</string>\n"
                           "</array>\n"
                           "</plist>\n";

std::string to_binary(std::string_view xml) {
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
  char* bin = nullptr;
  uint32_t n = 0;
  plist_to_bin(root, &bin, &n);
  std::string out(bin, n);
  plist_to_bin_free(bin);
  plist_free(root);
  return out;
}

TEST(NotRelocatable, EveryBundleKeepsItsPlace) {
  auto xml = pkg::not_relocatable(kAnalysed);
  ASSERT_TRUE(xml) << xml.error().display();
  EXPECT_EQ(*xml, kFixed);

  const std::string binary = to_binary(kAnalysed);
  ASSERT_TRUE(binary.starts_with("bplist00"));
  auto from_binary = pkg::not_relocatable(binary);
  ASSERT_TRUE(from_binary) << from_binary.error().display();
  EXPECT_EQ(*from_binary, kFixed);

  // Already fixed stays fixed; an empty list stays empty.
  EXPECT_EQ(pkg::not_relocatable(kFixed).value(), kFixed);
  EXPECT_EQ(pkg::not_relocatable(std::string(kHead) + "<array/>\n</plist>\n").value(),
            std::string(kHead) + "<array/>\n</plist>\n");
}

TEST(NotRelocatable, RefusesWhatIsNoList) {
  const std::string unreadable =
      "component list from pkgbuild is not readable: not a property list in XML or binary form";
  struct Case {
    std::string bytes, error;
  } cases[] = {
      {"", unreadable},
      {"not a plist at all", unreadable},
      {"bplist00\x01\x02", unreadable},
      {std::string(kHead) + "<dict><key>a</key><true/></dict></plist>", "component list from pkgbuild is not a list"},
      {std::string(kHead) + "<string>x</string></plist>", "component list from pkgbuild is not a list"},
  };
  for (const auto& c : cases) {
    auto r = pkg::not_relocatable(c.bytes);
    ASSERT_FALSE(r) << c.bytes;
    EXPECT_EQ(r.error().display(), c.error) << c.bytes;
  }
}

TEST(ProductCommand, SignsOnlyWithAnIdentity) {
  EXPECT_EQ(pkg::product_command("c.pkg", "com.x", "1.0", std::nullopt, "out.pkg"),
            CommandSpec("productbuild", {"--package", "c.pkg", "--identifier", "com.x", "--version", "1.0", "out.pkg"}));
  const std::string id = "Developer ID Installer: X (AB12CD34EF)";
  auto signed_ = pkg::product_command("/t/c.pkg", "com.x", "2", id, std::string("/o/N\xff.pkg"));
  EXPECT_EQ(signed_, CommandSpec("productbuild", {"--package", "/t/c.pkg", "--identifier", "com.x", "--version", "2",
                                                  "--sign", id, "--timestamp", "/o/N\xEF\xBF\xBD.pkg"}));
  EXPECT_TRUE(signed_.cwd.empty());
  EXPECT_TRUE(signed_.env.empty());
}

}  // namespace
