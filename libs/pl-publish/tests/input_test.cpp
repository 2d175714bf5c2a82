/*
 * Pins the JSON form of the publish input, its result and the announce facts, in both directions.
 * Most tests read text into a struct and compare its compact output, so key order, defaults and
 * omitted fields are all fixed by exact strings. The input tests share one product, one config and
 * one artifact list, which are assembled as an object or as an array. Refusals are compared by
 * their error text.
 */
#include "pl/publish/input.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pl/json/json.hpp"

namespace {

namespace json = pl::json;
using pl::publish::PublishInput;
using pl::publish::PublishResult;
using pl::publish::announce::AnnounceFacts;

constexpr std::string_view kProduct =
    R"({"id":"demo","name":"Demo","root":"/p","source":{"kind":"local"},"added":"2026-01-01T00:00:00Z"})";
constexpr std::string_view kConfig = R"({"kind":"test-kind","label":"Shelf","settings":{"a":"b"}})";
constexpr std::string_view kArtifacts = R"([{"path":"/p/a.zip","kind":"zip","platform":"mac_o_s","size":3}])";

// Builds an object with just the six required fields, in an order unlike the written one, plus the
// unknown key zzz that reading must ignore. The extra text lands right before the closing brace,
// so it has to start with a comma.
std::string six(std::string_view extra = {}) {
  return fmt::format(R"({{"channel":"beta","notes":"n","zzz":1,"artifacts":{},"version":"1.2.0","config":{},)"
                     R"("product":{}{}}})",
                     kArtifacts, kConfig, kProduct, extra);
}

// Returns "read" when parsing succeeds, so a text that should be refused but is accepted fails the
// comparison and says why.
std::string error_of(std::string_view text) {
  auto r = json::from_text<PublishInput>(text);
  return r ? std::string("read") : r.error().display();
}

TEST(PublishInput, ReadsInAnyOrderAndWritesOnlyWhatIsThere) {
  auto in = json::from_text<PublishInput>(six());
  ASSERT_TRUE(in) << in.error().display();
  EXPECT_EQ(in->channel, pl::model::Channel::beta);
  EXPECT_FALSE(in->announce || in->work_dir);
  EXPECT_TRUE(in->project_files.empty() && in->programs.empty());
  // Defaults inside product and config are written out, such as "stacks":[] and "environment":"",
  // while the four unset top-level fields are left out. The config keeps its own channel, "stable"
  // by default, next to the input's "beta".
  auto text = json::to_compact(*in);
  EXPECT_EQ(text,
            R"({"product":{"id":"demo","name":"Demo","root":"/p","source":{"kind":"local"},"stacks":[],"targets":[],)"
            R"("version":null,"bundle_id":null,"summary":null,"icon":null,"environments":[],"destinations":[],)"
            R"("added":"2026-01-01T00:00:00Z","updated":null},"config":{"kind":"test-kind","label":"Shelf",)"
            R"("settings":{"a":"b"},"environment":"","channel":"stable"},"version":"1.2.0","artifacts":[{"path":)"
            R"("/p/a.zip","kind":"zip","platform":"mac_o_s","size":3,"sha256":null}],"notes":"n","channel":"beta"})");
  // Nulls for the optional two read as absent and stay left out.
  auto nulls = json::from_text<PublishInput>(six(R"(,"announce":null,"work_dir":null)"));
  ASSERT_TRUE(nulls);
  EXPECT_EQ(json::to_compact(*nulls), text);
}

// The array form goes by position: product, config, version, artifacts, notes, channel, announce,
// work_dir, project_files, programs. Swapping two fields in the struct's order would break this
// test even if the object form still read well.
TEST(PublishInput, ArrayFormReadsLikeTheObject) {
  const std::string full_object =
      six(R"(,"announce":{"urls":{"b":"2","a":"1"},"sha256":{},"channel":"beta"},"work_dir":"/w",)"
          R"("project_files":[{"path":"/p/x","sha256":"ab"}],"programs":{"node":"/usr/bin/node"})");
  auto object = json::from_text<PublishInput>(full_object);
  ASSERT_TRUE(object) << object.error().display();
  const std::string array =
      fmt::format(R"([{},{},"1.2.0",{},"n","beta",{{"urls":{{"b":"2","a":"1"}},"sha256":{{}},"channel":"beta"}},)"
                  R"("/w",[{{"path":"/p/x","sha256":"ab"}}],{{"node":"/usr/bin/node"}}])",
                  kProduct, kConfig, kArtifacts);
  auto from_array = json::from_text<PublishInput>(array);
  ASSERT_TRUE(from_array) << from_array.error().display();
  EXPECT_EQ(json::to_compact(*from_array), json::to_compact(*object));
  // The urls go in as b, a and come out as a, b, so equal inputs give equal text whatever order
  // their keys had.
  EXPECT_NE(json::to_compact(*object).find(R"("announce":{"urls":{"a":"1","b":"2"},"sha256":{},"channel":"beta"})"),
            std::string::npos)
      << "maps in key order";

  // Everything after the sixth element may be missing and takes the same default as a missing key.
  auto just_six =
      json::from_text<PublishInput>(fmt::format(R"([{},{},"1.2.0",{},"n","beta"])", kProduct, kConfig, kArtifacts));
  ASSERT_TRUE(just_six) << just_six.error().display();
  EXPECT_EQ(json::to_compact(*just_six), json::to_compact(*json::from_text<PublishInput>(six())));
}

TEST(PublishInput, RefusesWhatIsNotOne) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The piece must occur in the text: otherwise find gives npos and replace throws
  // std::out_of_range.
  auto without = [](std::string text, std::string_view piece) {
    return text.replace(text.find(piece), piece.size(), "");
  };
  const std::string no_notes = without(six(), R"("notes":"n",)");
  // With both fields gone the error names notes, which comes before channel in the field order, so
  // one fixed field is reported.
  const std::string neither = without(no_notes, R"("channel":"beta",)");
  const std::string no_channel = without(six(), R"("channel":"beta",)");
  // Five array elements are one short of the required six. A null list is refused, although null
  // for announce or work_dir reads as absent. The number in settings shows that values are not
  // converted to strings.
  const Case cases[] = {
      {"42", "invalid type: integer `42`, expected struct PublishInput at line 1 column 2"},
      {R"("x")", "invalid type: string \"x\", expected struct PublishInput at line 1 column 3"},
      {no_notes, "missing field `notes`"},
      {neither, "missing field `notes`"},
      {no_channel, "missing field `channel`"},
      {fmt::format(R"([{},{},"1",[],"n"])", kProduct, kConfig),
       "invalid length 5, expected struct PublishInput with 13 elements"},
      {six(R"(,"project_files":null)"), "invalid type: null, expected a sequence"},
      {six(R"(,"announce":{"urls":{},"sha256":{}})"), "missing field `channel`"},
      {fmt::format(R"({{"product":{},"config":{{"kind":"k","label":"l","settings":{{"a":1}}}},"version":"1",)"
                   R"("artifacts":[],"notes":"","channel":"stable"}})",
                   kProduct),
       "invalid type: integer `1`, expected a string"},
  };
  // Only the start is compared, so text after the listed part does not matter.
  for (const auto& c : cases) EXPECT_TRUE(error_of(c.text).starts_with(c.error)) << c.text << "\n" << error_of(c.text);
}

TEST(PublishResult, WritesEveryKeyAndReadsDefaults) {
  // Unlike the input, a result writes its unset fields as null, so its keys are the same every
  // time.
  EXPECT_EQ(json::to_compact(PublishResult{}),
            R"({"url":null,"remote_id":null,"manual_steps":[],"already_published":false,"by_hand":false,)"
            R"("processing":false})");
  auto r = json::from_text<PublishResult>(R"({"processing":true,"url":"https://x.example/1"})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->processing);
  EXPECT_EQ(r->url, "https://x.example/1");
  EXPECT_TRUE(json::from_text<PublishResult>("[]")) << "every field has a default";
  // The string "yes" is not converted to a bool.
  EXPECT_FALSE(json::from_text<PublishResult>(R"({"by_hand":"yes"})"));
}

// An empty map satisfies a required field, but a missing key does not. The unknown x is dropped on
// reading.
TEST(AnnounceFacts, NeedsAllThreeAndComparesWhole) {
  auto f = json::from_text<AnnounceFacts>(R"({"channel":"stable","sha256":{"a.zip":"00"},"urls":{},"x":1})");
  ASSERT_TRUE(f);
  EXPECT_EQ(json::to_compact(*f), R"({"urls":{},"sha256":{"a.zip":"00"},"channel":"stable"})");
  AnnounceFacts other = *f;
  EXPECT_EQ(other, *f);
  other.channel = "beta";
  EXPECT_NE(other, *f);
  auto missing = json::from_text<AnnounceFacts>(R"({"urls":{},"channel":"stable"})");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with("missing field `sha256`"));
  EXPECT_TRUE(json::from_text<AnnounceFacts>("7").error().display().starts_with(
      "invalid type: integer `7`, expected struct AnnounceFacts"));
}

}  // namespace
