// The volume name of a disk image; the step itself runs in package_steps_test.cpp.
#include <gtest/gtest.h>

#include "pl/package/dmg/make.hpp"

namespace {

TEST(DmgMake, VolumeNameIsTheLayoutsUnlessBlank) {
  struct Case {
    std::string volume;
    std::string app;
    std::string name;
  } cases[] = {
      {"   ", "/a/Notes.app", "Notes"},
      {"\t\xE3\x80\x80", "/a/Notes.app/", "Notes"},  // an ideographic space is white space too
      {"", "/a/My.Tool.app", "My.Tool"},
      {"", "/", "App"},
      {" Notes  Beta ", "/a/Notes.app", " Notes  Beta "},
  };
  for (const auto& c : cases) {
    auto layout = pl::package::DmgLayout::default_for(c.volume);
    EXPECT_EQ(pl::package::dmg::volume_name_for(c.app, layout), c.name) << c.app;
  }
}

}  // namespace
