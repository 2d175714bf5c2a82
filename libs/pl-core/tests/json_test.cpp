#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pl/base/text.hpp"
#include "pl/json/json.hpp"
#include "pl/json/json5.hpp"
#include "pl/json/path.hpp"
#include "pl/json/toml.hpp"

namespace json = pl::json;

namespace {

enum class Color { red, green, blue };

struct Sample {
  uint64_t size = 0;
  uint16_t port = 0;
  int32_t delta = 0;
  double ratio = 0;
  bool enabled = true;
  Color color = Color::red;
  std::optional<std::string> note;
  std::vector<std::string> pins;
  std::set<std::string> names;
  std::map<std::string, uint32_t> counts;
  json::Value extra;
  std::optional<std::string> tag;
};

struct Circle {
  double r = 0;
};
struct Rect {
  uint32_t w = 0;
  uint32_t h = 0;
  std::optional<std::string> label;
};
struct Shape {
  std::variant<Circle, Rect> v;
};
}  // namespace

template <>
struct json::Enum<Color> {
  static constexpr std::array<std::string_view, 3> names{"red", "green", "blue"};
};

template <>
struct json::Record<Sample> {
  static constexpr std::string_view name = "Sample";
  static constexpr auto fields = std::make_tuple(
      Field<&Sample::size>{"size", Need::Required}, Field<&Sample::port>{"port", Need::Default},
      Field<&Sample::delta>{"delta", Need::Default}, Field<&Sample::ratio>{"ratio", Need::Default},
      Field<&Sample::enabled>{"enabled", Need::Default}, Field<&Sample::color>{"color", Need::Default},
      Field<&Sample::note>{"note", Need::Optional, Emit::NullIfAbsent},
      Field<&Sample::pins>{"pins", Need::Default, Emit::OmitIfEmpty},
      Field<&Sample::names>{"names", Need::Default}, Field<&Sample::counts>{"counts", Need::Default},
      Field<&Sample::extra>{"extra", Need::Default},
      Field<&Sample::tag>{"tag", Need::Optional, Emit::OmitIfAbsent, true});
};

template <>
struct json::Record<Circle> {
  static constexpr std::string_view name = "Circle";
  static constexpr auto fields = std::make_tuple(Field<&Circle::r>{"r", Need::Required});
};

template <>
struct json::Record<Rect> {
  static constexpr std::string_view name = "Rect";
  static constexpr auto fields =
      std::make_tuple(Field<&Rect::w>{"w", Need::Required}, Field<&Rect::h>{"h", Need::Required},
                      Field<&Rect::label>{"label", Need::Optional, Emit::OmitIfAbsent});
};

template <>
struct json::Codec<Shape> {
  static constexpr std::array<std::string_view, 2> words{"circle", "rect"};
  static pl::Status read(In in, Shape& out) {
    size_t i = PL_TRY(read_union_tag(in, "kind", words, "Shape"));
    In body = in.pinned_after();
    if (i == 0) {
      Circle c;
      PL_TRY(read_record(body, record_ops<Circle>(), &c, "struct variant Shape::Circle"));
      out.v = c;
    } else {
      Rect r;
      PL_TRY(read_record(body, record_ops<Rect>(), &r, "struct variant Shape::Rect"));
      out.v = r;
    }
    return pl::ok();
  }
  static void write(Writer& w, const Shape& s) {
    if (auto* c = std::get_if<Circle>(&s.v))
      write_tagged(w, "kind", "circle", *c);
    else
      write_tagged(w, "kind", "rect", std::get<Rect>(s.v));
  }
  static Value to_value(const Shape& s) {
    if (auto* c = std::get_if<Circle>(&s.v)) return tagged_to_value("kind", "circle", *c);
    return tagged_to_value("kind", "rect", std::get<Rect>(s.v));
  }
};

namespace {

template <class T>
std::string text_error(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? "ok" : r.error().display();
}

template <class T>
std::string tree_error(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v) return "parse: " + v.error().display();
  auto r = json::from_value<T>(*v);
  return r ? "ok" : r.error().display();
}

TEST(JsonReader, SyntaxErrors) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"\"\\ud800x\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc3", "EOF while parsing a string at line 1 column 2"},
      {"[\n1,\n  tru]", "expected ident at line 3 column 6"},
      {std::string(129, '['), "recursion limit exceeded at line 1 column 129"},
      {std::string(10000, '['), "recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().display(), c.message) << c.text;
    EXPECT_FALSE(json::is_json(c.text));
  }
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(json::is_json(deep));
}

TEST(JsonReader, LimitPassedTellsValidJsonPastALimitFromDamage) {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  struct Case {
    std::string text;
    std::optional<std::string> limit;
  };
  const Case cases[] = {
      {deep, "it nests deeper than 128 levels"},
      {"{\"a\": [" + std::string(200, '{') + "\"k\": 1" + std::string(200, '}') + "]}", std::nullopt},  // no key inside
      {"{\"a\": [" + deep + ", {\"b\": null}]}", "it nests deeper than 128 levels"},
      {"{\"n\": 1e999}", "it holds a number too large to read"},
      {"[1e999, -1e999]", "it holds a number too large to read"},
      {std::string(200, '['), std::nullopt},                                  // cut short
      {std::string(200, '[') + "1," + std::string(200, ']'), std::nullopt},  // trailing comma
      {deep + " x", std::nullopt},
      {"{\"n\": 1e999", std::nullopt},
      {"{\"n\": 1}", std::nullopt},  // within the limits
      {"{", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json::limit_passed(c.text), c.limit) << c.text.substr(0, 40);
}

TEST(JsonReader, ValuesAndNumbers) {
  auto v = json::parse_value(R"( {"a":[1,-2,1.5,1e2,18446744073709551615,18446744073709551616,-0,true,null,"\u00e9\ud83d\ude00\/"]} )");
  ASSERT_TRUE(v) << v.error().display();
  const json::Array& a = *v->find("a")->as_array();
  EXPECT_EQ(a[0].type(), json::Value::Type::UInt);
  EXPECT_EQ(a[1].type(), json::Value::Type::Int);
  EXPECT_EQ(a[2].type(), json::Value::Type::Float);
  EXPECT_EQ(a[3].type(), json::Value::Type::Float);
  EXPECT_EQ(*a[4].as_u64(), UINT64_MAX);
  EXPECT_EQ(a[5].type(), json::Value::Type::Float);
  EXPECT_EQ(a[6].type(), json::Value::Type::UInt);
  EXPECT_EQ(*a[9].as_string(), "\xc3\xa9\xf0\x9f\x98\x80/");
  EXPECT_EQ(json::Value(3), json::Value(uint64_t{3}));
  EXPECT_NE(json::Value(3), json::Value(3.0));
}

TEST(JsonValue, RepeatedKeysKeepLastValueAtFirstPlace) {
  auto v = json::parse_value(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::to_compact(*v), R"({"b":3,"a":2})");
  // The indexed path of large objects behaves the same.
  std::string big = "{";
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += "\"k0\":99}";
  auto w = json::parse_value(big);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->as_object()->size(), 40u);
  EXPECT_EQ(*w->find("k0")->as_u64(), 99u);
  EXPECT_EQ(w->as_object()->begin()->first, "k0");
}

TEST(JsonValue, ObjectOrderAndEquality) {
  json::set_object_order(json::ObjectOrder::Sorted);
  json::Value s;
  s["b"] = 1;
  s["a"] = 2;
  s["c"]["y"] = true;
  s["c"]["x"] = nullptr;
  EXPECT_EQ(json::to_compact(s), R"({"a":2,"b":1,"c":{"x":null,"y":true}})");
  EXPECT_EQ(json::to_compact(*json::parse_value(R"({"z":1,"Z":2})")), R"({"Z":2,"z":1})");
  json::set_object_order(json::ObjectOrder::Insertion);
  json::Value i;
  i["b"] = 1;
  i["a"] = 2;
  i.as_object()->set("b", 5);
  EXPECT_EQ(json::to_compact(i), R"({"b":5,"a":2})");
  EXPECT_EQ(i, json::Value::object({{"a", 2}, {"b", 5}}));  // member order does not matter
  EXPECT_NE(i, json::Value::object({{"a", 2}}));
  EXPECT_TRUE(i.as_object()->erase("a"));
  EXPECT_FALSE(i.as_object()->erase("a"));
  auto nested = json::parse_value(R"({"plugins":{"updater":{"pubkey":"k"}}})");
  EXPECT_EQ(*nested->at_path({"plugins", "updater", "pubkey"})->as_string(), "k");
  EXPECT_EQ(nested->at_path({"plugins", "nope"}), nullptr);
}

TEST(JsonWriter, PrettyLayoutEscapesAndNumbers) {
  auto v = json::parse_value(R"({"a":[],"b":{},"c":[1,{"d":"x"}],"e":"q\"\\\b\f\n\r\t\u0001/é"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(json::to_pretty(*v),
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": \"x\"\n    }\n  ],\n"
            "  \"e\": \"q\\\"\\\\\\b\\f\\n\\r\\t\\u0001/é\"\n}");
  EXPECT_EQ(json::to_pretty(json::Value(json::Array{})), "[]");
  struct Case {
    double d;
    std::string text;
  };
  const Case cases[] = {{1.0, "1.0"},     {1.5, "1.5"},         {-0.25, "-0.25"}, {1e20, "1e20"},
                        {1e16, "1e16"},   {1e15, "1000000000000000.0"},           {1.5e-7, "1.5e-7"},
                        {0.0001, "0.0001"}, {123456.789, "123456.789"}};
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_compact(json::Value(c.d)), c.text);
    auto back = json::parse_value(c.text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back->as_f64(), c.d);
  }
}

// Every character a terminal acts on or reorders by is written as \uXXXX, so
// JSON shown at a terminal shows them; the value read back is the same, and
// the characters beside them (an é, a non-breaking space, an emoji) stay raw.
TEST(JsonWriter, ControlTextIsEscapedAndReadsBackUnchanged) {
  const std::string text = "evil\x1b]52;c;aGk=\x07\x1b[2J\x7f\xc2\x9b" "2K\xc2\x85\u2028\u2029\u202a\u202e\u2066\u2069"
                           "\xc2\xa0\xc3\xa9\u2027\u202f\U0001F600";
  const std::string written = json::to_compact(json::Value(text));
  EXPECT_EQ(written,
            "\"evil\\u001b]52;c;aGk=\\u0007\\u001b[2J\\u007f\\u009b2K\\u0085\\u2028\\u2029\\u202a\\u202e\\u2066\\u2069"
            "\xc2\xa0\xc3\xa9\u2027\u202f\U0001F600\"");
  EXPECT_FALSE(pl::text::first_control(written).has_value()) << written;
  for (const std::string& form : {written, json::to_pretty(json::Value::object({{text, text}}))}) {
    auto back = json::parse_value(form);
    ASSERT_TRUE(back) << back.error().display();
    const json::Value& value = back->as_string() != nullptr ? *back : *back->find(text);
    EXPECT_EQ(*value.as_string(), text);
  }
}

TEST(JsonCodec, RecordRoundTripAndEmitRules) {
  Sample s;
  s.size = 7;
  s.color = Color::blue;
  s.names = {"b", "a"};
  s.counts = {{"z", 1}, {"a", 2}};
  s.extra = json::Value::object({{"k", json::Value::array({1, "two"})}});
  std::string pretty = json::to_pretty(s);
  EXPECT_EQ(json::to_compact(s),
            R"({"size":7,"port":0,"delta":0,"ratio":0.0,"enabled":true,"color":"blue","note":null,)"
            R"("names":["a","b"],"counts":{"a":2,"z":1},"extra":{"k":[1,"two"]}})");
  auto back = json::from_text<Sample>(pretty);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(json::to_pretty(*back), pretty);
  s.tag = "t";
  s.pins = {"p"};
  s.note = "n";
  auto v = json::to_value(s);
  EXPECT_EQ(*v.find("tag")->as_string(), "t");
  auto again = json::from_value<Sample>(v);
  ASSERT_TRUE(again);
  EXPECT_EQ(json::to_compact(*again), json::to_compact(s));
  // Array form: trailing Default fields and a may_leave_off Optional field may be left off.
  auto arr = json::from_text<Sample>("[5, 80, 0, 0, true, \"red\", null]");
  ASSERT_TRUE(arr) << arr.error().display();
  EXPECT_EQ(arr->port, 80);
  EXPECT_TRUE(arr->enabled);
}

TEST(JsonCodec, ReadingMessages) {
  struct Case {
    std::string text;
    std::string from_text;
    std::string from_tree;
  };
  const Case cases[] = {
      {R"({"port":1})", "missing field `size` at line 1 column 10", "missing field `size`"},
      {R"({"size":1,"size":2})", "duplicate field `size` at line 1 column 16", "ok"},
      {R"({"size":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 10",
       "invalid value: integer `-1`, expected u64"},
      {R"({"size":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 11",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"size":2e0})", "invalid type: floating point `2.0`, expected u64 at line 1 column 11",
       "invalid type: floating point `2.0`, expected u64"},
      {R"({"size":1,"port":70000})", "invalid value: integer `70000`, expected u16 at line 1 column 22",
       "invalid value: integer `70000`, expected u16"},
      {R"({"size":1,"delta":"x\"y"})", "invalid type: string \"x\\\"y\", expected i32 at line 1 column 24",
       "invalid type: string \"x\\\"y\", expected i32"},
      {R"({"size":1,"enabled":null})", "invalid type: null, expected a boolean at line 1 column 24",
       "invalid type: null, expected a boolean"},
      {R"({"size":1,"pins":{}})", "invalid type: map, expected a sequence at line 1 column 17",
       "invalid type: map, expected a sequence"},
      {R"({"size":1,"counts":[]})", "invalid type: sequence, expected a map at line 1 column 19",
       "invalid type: sequence, expected a map"},
      {R"({"size":1,"ratio":true})", "invalid type: boolean `true`, expected f64 at line 1 column 22",
       "invalid type: boolean `true`, expected f64"},
      {R"({"size":1,"color":"pink"})",
       "unknown variant `pink`, expected one of `red`, `green`, `blue` at line 1 column 24",
       "unknown variant `pink`, expected one of `red`, `green`, `blue`"},
      {R"({"size":1,"color":{"green":null}})", "ok", "ok"},
      {R"({"size":1,"color":{"green":1}})", "invalid type: integer `1`, expected unit at line 1 column 28",
       "invalid type: integer `1`, expected unit"},
      {R"({"size":1,"color":3})", "expected value at line 1 column 19",
       "invalid type: integer `3`, expected string or map"},
      {R"({"size":1,"color":{}})", "expected value at line 1 column 20",
       "invalid value: map, expected map with a single key"},
      {R"({"size":1,"color":{"red":null,"blue":null}})", "expected value at line 1 column 29",
       "invalid value: map, expected map with a single key"},
      {R"({"size":1,"note":null,"tag":null})", "ok", "ok"},
      {R"({"size":1,"names":["a","a"],"counts":{"x":1,"x":2}})", "ok", "ok"},
      {"[]", "invalid length 0, expected struct Sample with 12 elements at line 1 column 2",
       "invalid length 0, expected struct Sample with 12 elements"},
      {"[1,0,0,0,true,\"red\",null,[],[],{},null,null,null]",
       "invalid length 13, expected fewer elements in array at line 1 column 49",
       "invalid length 13, expected fewer elements in array"},
      {"[1,0,0,0,true,\"red\",null]", "ok", "ok"},
      {"[1,0,0,0,true,\"red\"]", "invalid length 6, expected struct Sample with 12 elements at line 1 column 20",
       "invalid length 6, expected struct Sample with 12 elements"},
      {"null", "invalid type: null, expected struct Sample at line 1 column 4",
       "invalid type: null, expected struct Sample"},
      {"\n  [true]", "invalid type: boolean `true`, expected u64 at line 2 column 7",
       "invalid type: boolean `true`, expected u64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error<Sample>(c.text), c.from_text) << c.text;
    EXPECT_EQ(tree_error<Sample>(c.text), c.from_tree) << c.text;
  }
  auto dup = json::from_text<Sample>(R"({"size":1,"names":["a","a"],"counts":{"x":1,"x":2}})");
  EXPECT_EQ(dup->names.size(), 1u);
  EXPECT_EQ(dup->counts.at("x"), 2u);
  // Optional fields that are not may_leave_off make a short array invalid.
  EXPECT_EQ(text_error<Rect>("[1,2]"), "invalid length 2, expected struct Rect with 3 elements at line 1 column 5");
}

TEST(JsonCodec, PathsAndInvalidUtf8) {
  EXPECT_EQ(json::from_text<std::filesystem::path>("\"/tmp/a b\"")->string(), "/tmp/a b");
  EXPECT_EQ(text_error<std::filesystem::path>("1"), "invalid type: integer `1`, expected path string at line 1 column 1");
  // Bytes that are not UTF-8 are written as U+FFFD, so the output stays JSON.
  std::string written = json::to_compact(std::filesystem::path("/tmp/\xff\xc3"));
  EXPECT_EQ(written, "\"/tmp/\xef\xbf\xbd\xef\xbf\xbd\"");
  EXPECT_TRUE(json::is_json(written));
}

TEST(JsonCodec, InternallyTaggedUnion) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"({"r":1,"kind":"circle"})", "ok"},
      {R"({"kind":"rect","w":1,"h":2,"x":[]})", "ok"},
      {R"({"w":1})", "missing field `kind` at line 1 column 7"},
      {R"({"kind":"rect","kind":"rect"})", "duplicate field `kind` at line 1 column 29"},
      {R"({"kind":"oval"})", "unknown variant `oval`, expected `circle` or `rect` at line 1 column 15"},
      {R"("circle")", "invalid type: string \"circle\", expected internally tagged enum Shape at line 1 column 8"},
      {R"({"kind":"rect",  "w":"1","h":2})",
       "invalid type: string \"1\", expected u32 at line 1 column 31"},
      {R"({"kind":"rect","w":1})", "missing field `h` at line 1 column 21"},
      {R"({"kind":"rect","w":1,"w":1,"h":1})", "duplicate field `w` at line 1 column 33"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<Shape>(c.text), c.message) << c.text;
  EXPECT_EQ(tree_error<Shape>(R"({"w":1})"), "missing field `kind`");
  auto s = json::from_text<Shape>(R"({"h":2,"w":1,"kind":"rect"})");
  ASSERT_TRUE(s);
  EXPECT_EQ(json::to_compact(*s), R"({"kind":"rect","w":1,"h":2})");
  EXPECT_EQ(json::to_compact(json::to_value(*s)), R"({"kind":"rect","w":1,"h":2})");
}

TEST(Toml, ReadsAsJsonOrSaysWhyNot) {
  auto v = json::from_toml("b = 1979-05-27\n[a]\nx = [1, 2.5, \"s\"]\ny = { z = true }\n");
  ASSERT_TRUE(v) << v.error().display();
  EXPECT_EQ(json::to_compact(*v), R"({"a":{"x":[1,2.5,"s"],"y":{"z":true}},"b":"1979-05-27"})");
  auto bad = json::from_toml("a = 1\na = 2\n");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().display().empty());
}

TEST(Toml, WritesValuesBackAsTomlText) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(["company"])", R"(["company"])"},
      {R"(["crates-io", "company"])", R"(["crates-io", "company"])"},
      {"[]", "[]"},
      {R"(['lit', "q\"uote", 3, 2.5, true, [1], { "a b" = 1 }])",
       R"(["lit", "q\"uote", 3, 2.5, true, [1], { "a b" = 1 }])"},
  };
  for (const auto& [toml_text, want] : cases) {
    auto v = json::from_toml(std::string("v = ") + toml_text);
    ASSERT_TRUE(v) << toml_text;
    EXPECT_EQ(json::to_toml_text(*v->find("v")), want);
  }
}

TEST(Json, LeadingValueIgnoresWhatFollows) {
  EXPECT_EQ(json::to_compact(*json::parse_leading("  {\"a\":[1]} and more {")), R"({"a":[1]})");
  EXPECT_EQ(json::to_compact(*json::parse_leading("12 x")), "12");
  EXPECT_FALSE(json::parse_leading("{\"a\":"));
  EXPECT_FALSE(json::parse_leading("x {}"));
}

TEST(Json5, ReadsWhatConfigurationFilesAdd) {
  struct Case {
    std::string text;
    std::string compact;
  };
  const Case cases[] = {
      {R"({"expo": {"name": "Lark", "version": "1.2.0",},})", R"({"expo":{"name":"Lark","version":"1.2.0"}})"},
      {"// a note\n{\n  /* block */ a: 1, // end\n  b: [1, 2,],\n}\n", R"({"a":1,"b":[1,2]})"},
      {R"({'name': 'it\'s "quoted"', $x_1: 'a\x41\u0042'})", R"({"name":"it's \"quoted\"","$x_1":"aAB"})"},
      {"{s: 'one \\\ntwo'}", R"({"s":"one two"})"},
      {R"([+1, -0x10, 0xff, .5, 5., -.25e1])", "[1,-16,255,0.5,5.0,-2.5]"},
      {"\xef\xbb\xbf{\"a\":\t'tab\there'}", R"({"a":"tab\there"})"},
      {R"({"url": "https://example.test/a//b", 'c': "/* not a comment */"})",
       R"({"url":"https://example.test/a//b","c":"/* not a comment */"})"},
      {R"({"plain": [true, null, 1.5]})", R"({"plain":[true,null,1.5]})"},
  };
  for (const auto& c : cases) {
    auto v = json::parse_json5(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().display();
    EXPECT_EQ(json::to_compact(*v), c.compact) << c.text;
  }
  auto special = json::parse_json5("[Infinity, -Infinity, NaN]");
  ASSERT_TRUE(special);
  EXPECT_TRUE(std::isinf(*special->as_array()->at(0).as_f64()));
  EXPECT_LT(*special->as_array()->at(1).as_f64(), 0);
  EXPECT_TRUE(std::isnan(*special->as_array()->at(2).as_f64()));
  // The strict reader is untouched by the lenient one.
  EXPECT_FALSE(json::parse_value("{a: 1,}"));
}

TEST(Json5, BrokenEvenForJson5SaysWhere) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"{a: 1,, b: 2}", "key must be a string at line 1 column 7"},
      {"{\"a\": 1 /* open", "EOF while parsing an object at line 1 column 15"},
      {"{\"a\": 1} /* open", "EOF while parsing a comment at line 1 column 16"},
      {"{1a: 2}", "key must be a string at line 1 column 2"},
      {"['a\nb']", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[.]", "invalid number at line 1 column 3"},
      {"['\\1']", "invalid escape at line 1 column 4"},
      {"{a: 'b'} c", "trailing characters at line 1 column 10"},
  };
  for (const auto& c : cases) {
    auto r = json::parse_json5(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.message) << c.text;
  }
}

}  // namespace
