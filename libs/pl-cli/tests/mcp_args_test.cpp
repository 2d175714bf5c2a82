// The MCP tools' arguments: reading them into records, the refusals, and the
// schemas the records publish.
#include <gtest/gtest.h>

#include <set>

#include "pl/cli/mcp/records.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace args = pl::cli::args;
namespace json = pl::json;
namespace mcp = pl::cli::mcp;
namespace fs = std::filesystem;

// One row of the table. The members are views, so they must point at text that outlives the row,
// as the string literals in kCases do.
struct Case {
  std::string_view tool;
  std::string_view arguments;  // "-": the call had none
  std::string_view expect;     // the record as compact JSON, or the whole message
};

// The end of a refusal from edit_build_target. It starts with a space because it is appended
// straight after the full stop of the row's message. A field added to that tool has to be added
// here too, in byte order.
constexpr std::string_view kEditFields =
    " Arguments of edit_build_target: enabled, folder, name, outputs, platform, product (required), run, target "
    "(required).";

// Reads as the probe does, from JSON text; the record as JSON or the message.
std::string read(std::string_view tool, std::string_view arguments) {
  // Success and refusal both come back as one string, so a single expected text per row covers
  // either. A misspelt tool name in a row shows up as "no such tool" instead of a crash on a null
  // pointer.
  const mcp::ToolArgs* t = mcp::find_tool(tool);
  if (t == nullptr) return "no such tool";
  // Stays empty for "-", which keeps a call without arguments apart from one with an empty object.
  // It is declared outside the if because the reader gets a pointer into it.
  std::optional<json::Value> given;
  if (arguments != "-") given = json::parse_value(arguments).value();
  // A null pointer stands for a call that had no arguments at all. For get_product both "-" and
  // "{}" must end in the same refusal about the missing field.
  auto r = t->read(tool, given ? given->as_object() : nullptr);
  return r ? json::to_compact(*r) : r.error().message;
}

// A wrong value gives "Bad argument `x` for", a missing field "Bad arguments for". Records list
// their fields in a fixed order of their own (source, branch, anyway), while messages list them in
// byte order (anyway, branch, source). Limits are tested on both sides: 18446744073709551615, the
// largest unsigned 64-bit number, is read, and 18446744073709551616 is refused. Spelling matters
// as well: 1e2 is no whole number for a text field though it equals 100, while the limit "007" is
// read as 7.
const Case kCases[] = {
    // A call without arguments, any arguments for a record without fields.
    {"list_products", "-", "{}"},
    {"list_products", R"({"x":[1,{"y":null}],"product":false})", "{}"},
    {"get_product", "-",
     "Bad arguments for get_product: missing field `product`. Arguments of get_product: product (required)."},
    {"get_product", "{}",
     "Bad arguments for get_product: missing field `product`. Arguments of get_product: product (required)."},
    // text: strings as they are, whole numbers of 64 bits as decimal text.
    {"get_product", R"({"product":"App One"})", R"({"product":"App One"})"},
    {"get_product", R"({"product":42})", R"({"product":"42"})"},
    {"get_product", R"({"product":-7})", R"({"product":"-7"})"},
    {"get_product", R"({"product":18446744073709551615})", R"({"product":"18446744073709551615"})"},
    {"get_product", R"({"product":-9223372036854775808})", R"({"product":"-9223372036854775808"})"},
    {"get_product", R"({"product":4.2})",
     "Bad argument `product` for get_product: expected a string (or a whole number), got a number. Arguments of "
     "get_product: product (required)."},
    {"get_product", R"({"product":18446744073709551616})",
     "Bad argument `product` for get_product: expected a string (or a whole number), got a number. Arguments of "
     "get_product: product (required)."},
    {"get_product", R"({"product":1e2})",
     "Bad argument `product` for get_product: expected a string (or a whole number), got a number. Arguments of "
     "get_product: product (required)."},
    {"get_product", R"({"product":true})",
     "Bad argument `product` for get_product: expected a string (or a whole number), got a boolean. Arguments of "
     "get_product: product (required)."},
    {"get_product", R"({"product":null})",
     "Bad argument `product` for get_product: expected a string (or a whole number), got null. Arguments of "
     "get_product: product (required)."},
    {"get_product", R"({"product":["a"]})",
     "Bad argument `product` for get_product: expected a string (or a whole number), got a list. Arguments of "
     "get_product: product (required)."},
    {"get_product", R"({"product":{}})",
     "Bad argument `product` for get_product: expected a string (or a whole number), got an object. Arguments of "
     "get_product: product (required)."},
    // Unknown keys are skipped whatever their value.
    {"get_product", R"({"zzz":{},"limit":"x","product":"a","anyway":[]})", R"({"product":"a"})"},
    // Keys in byte order: the first refusal wins; a missing field only after every key read.
    {"build", R"({"target":true,"env":false,"product":"a"})",
     "Bad argument `env` for build: expected a string (or a whole number), got a boolean. Arguments of build: env, "
     "product (required), target."},
    {"build", R"({"target":true})",
     "Bad argument `target` for build: expected a string (or a whole number), got a boolean. Arguments of build: env, "
     "product (required), target."},
    {"build", R"({"product":"a","env":null})", R"({"product":"a","target":null,"env":null})"},
    {"edit_build_target", "{}", "Bad arguments for edit_build_target: missing field `product`."},
    {"edit_build_target", R"({"product":"a"})", "Bad arguments for edit_build_target: missing field `target`."},
    {"set_version", R"({"version":"1.0.0"})",
     "Bad arguments for set_version: missing field `product`. Arguments of set_version: product (required), version "
     "(required)."},
    // flag: booleans, the two words in any case, null as false; nothing else.
    {"add_product", R"({"source":"/p"})", R"({"source":"/p","branch":null,"anyway":false})"},
    {"add_product", R"({"source":"/p","anyway":"TRUE"})", R"({"source":"/p","branch":null,"anyway":true})"},
    {"add_product", R"({"source":"/p","anyway":"False"})", R"({"source":"/p","branch":null,"anyway":false})"},
    {"add_product", R"({"source":"/p","anyway":true,"branch":7})", R"({"source":"/p","branch":"7","anyway":true})"},
    {"add_product", R"({"source":"/p","anyway":null})", R"({"source":"/p","branch":null,"anyway":false})"},
    {"add_product", R"({"source":"/p","anyway":"yes"})",
     "Bad argument `anyway` for add_product: expected true or false, got a string. Arguments of add_product: anyway, "
     "branch, source (required)."},
    {"add_product", R"({"source":"/p","anyway":" true"})",
     "Bad argument `anyway` for add_product: expected true or false, got a string. Arguments of add_product: anyway, "
     "branch, source (required)."},
    {"add_product", R"({"source":"/p","anyway":1})",
     "Bad argument `anyway` for add_product: expected true or false, got a number. Arguments of add_product: anyway, "
     "branch, source (required)."},
    // opt_flag: null is absent, unlike false.
    {"edit_build_target", R"({"product":"a","target":"b","enabled":null})",
     R"({"product":"a","target":"b","run":null,"outputs":null,"name":null,"folder":null,"platform":null,"enabled":null})"},
    {"edit_build_target", R"({"product":"a","target":"b","enabled":"true"})",
     R"({"product":"a","target":"b","run":null,"outputs":null,"name":null,"folder":null,"platform":null,"enabled":true})"},
    {"edit_build_target", R"({"product":"a","target":"b","enabled":false})",
     R"({"product":"a","target":"b","run":null,"outputs":null,"name":null,"folder":null,"platform":null,"enabled":false})"},
    {"edit_build_target", R"({"product":"a","target":"b","enabled":0})",
     "Bad argument `enabled` for edit_build_target: expected true or false, got a number."},
    // opt_texts: a list of strings, or one string.
    {"add_build_target", R"({"product":"a","run":"make"})",
     R"({"product":"a","run":"make","outputs":[],"name":null,"folder":null,"platform":null})"},
    {"add_build_target", R"({"product":"a","run":"make","outputs":null})",
     R"({"product":"a","run":"make","outputs":[],"name":null,"folder":null,"platform":null})"},
    {"add_build_target", R"({"product":"a","run":"make","outputs":"dist"})",
     R"({"product":"a","run":"make","outputs":["dist"],"name":null,"folder":null,"platform":null})"},
    {"edit_build_target", R"({"product":"a","target":"b","outputs":[]})",
     R"({"product":"a","target":"b","run":null,"outputs":[],"name":null,"folder":null,"platform":null,"enabled":null})"},
    {"edit_build_target", R"({"product":"a","target":"b","outputs":["dist","out/*.zip"]})",
     R"({"product":"a","target":"b","run":null,"outputs":["dist","out/*.zip"],"name":null,"folder":null,"platform":null,"enabled":null})"},
    {"edit_build_target", R"({"product":"a","target":"b","outputs":["dist",3]})",
     "Bad argument `outputs` for edit_build_target: expected a list of strings, one was a number."},
    {"edit_build_target", R"({"product":"a","target":"b","outputs":{"a":"b"}})",
     "Bad argument `outputs` for edit_build_target: expected a list of strings, got an object."},
    {"edit_build_target", R"({"product":"a","target":"b","outputs":false})",
     "Bad argument `outputs` for edit_build_target: expected a list of strings, got a boolean."},
    // opt_usize: counts, also in strings with white space around and one "+".
    {"list_jobs", R"({"limit":25})", R"({"product":null,"limit":25})"},
    {"list_jobs", R"({"limit":"25"})", R"({"product":null,"limit":25})"},
    {"list_jobs", R"({"limit":" +25 "})", R"({"product":null,"limit":25})"},
    {"list_jobs", R"({"limit":"007","product":3})", R"({"product":"3","limit":7})"},
    {"list_jobs", R"({"limit":0})", R"({"product":null,"limit":0})"},
    {"list_jobs", R"({"limit":500})", R"({"product":null,"limit":500})"},
    {"list_jobs", R"({"limit":"18446744073709551615"})", R"({"product":null,"limit":18446744073709551615})"},
    {"list_jobs", R"({"limit":null})", R"({"product":null,"limit":null})"},
    {"list_jobs", R"({"limit":-3})",
     "Bad argument `limit` for list_jobs: expected a whole number of 0 or more. Arguments of list_jobs: limit, product."},
    {"list_jobs", R"({"limit":2.5})",
     "Bad argument `limit` for list_jobs: expected a whole number of 0 or more. Arguments of list_jobs: limit, product."},
    {"list_jobs", R"({"limit":18446744073709551616})",
     "Bad argument `limit` for list_jobs: expected a whole number of 0 or more. Arguments of list_jobs: limit, product."},
    {"list_jobs", R"({"limit":"18446744073709551616"})",
     "Bad argument `limit` for list_jobs: expected a whole number, got \"18446744073709551616\". Arguments of "
     "list_jobs: limit, product."},
    {"list_jobs", R"({"limit":"25.0"})",
     "Bad argument `limit` for list_jobs: expected a whole number, got \"25.0\". Arguments of list_jobs: limit, "
     "product."},
    {"list_jobs", R"({"limit":"-1"})",
     "Bad argument `limit` for list_jobs: expected a whole number, got \"-1\". Arguments of list_jobs: limit, product."},
    {"list_jobs", R"({"limit":"+"})",
     "Bad argument `limit` for list_jobs: expected a whole number, got \"+\". Arguments of list_jobs: limit, product."},
    {"list_jobs", R"({"limit":""})",
     "Bad argument `limit` for list_jobs: expected a whole number, got \"\". Arguments of list_jobs: limit, product."},
    {"list_jobs", R"({"limit":" 2 5 "})",
     "Bad argument `limit` for list_jobs: expected a whole number, got \" 2 5 \". Arguments of list_jobs: limit, "
     "product."},
    {"list_jobs", R"({"limit":true})",
     "Bad argument `limit` for list_jobs: expected a whole number, got a boolean. Arguments of list_jobs: limit, "
     "product."},
    {"list_jobs", R"({"limit":[1]})",
     "Bad argument `limit` for list_jobs: expected a whole number, got a list. Arguments of list_jobs: limit, product."},
    {"job_log", R"({"job_id":"j1","lines":{}})",
     "Bad argument `lines` for job_log: expected a whole number, got an object. Arguments of job_log: job_id "
     "(required), lines."},
    {"add_destination", R"({"product":"a","suggested":0})",
     R"({"product":"a","destination":null,"kind":null,"suggested":0,"repo":null,"settings":null})"},
    // Plain fields: null or exactly their type.
    {"update_key", R"({"product":5,"kind":"tauri"})", R"({"product":"5","kind":"tauri"})"},
    {"update_key", R"({"product":"a","kind":null})", R"({"product":"a","kind":null})"},
    {"update_key", R"({"product":"a","kind":5})",
     "Bad argument `kind` for update_key: invalid type: integer `5`, expected a string. Arguments of update_key: kind, "
     "product (required)."},
    {"update_key", R"({"product":"a","kind":true})",
     "Bad argument `kind` for update_key: invalid type: boolean `true`, expected a string. Arguments of update_key: "
     "kind, product (required)."},
    {"update_key", R"({"product":"a","kind":1.5})",
     "Bad argument `kind` for update_key: invalid type: floating point `1.5`, expected a string. Arguments of "
     "update_key: kind, product (required)."},
    {"update_key", R"({"product":"a","kind":[]})",
     "Bad argument `kind` for update_key: invalid type: sequence, expected a string. Arguments of update_key: kind, "
     "product (required)."},
    {"ci_init", R"({"product":"a","dry_run":true,"replace":null})",
     R"({"product":"a","only":null,"replace":null,"dry_run":true})"},
    {"ci_init", R"({"product":"a","dry_run":"true"})",
     "Bad argument `dry_run` for ci_init: invalid type: string \"true\", expected a boolean. Arguments of ci_init: "
     "dry_run, only, product (required), replace."},
    {"ci_init", R"({"product":"a","replace":{}})",
     "Bad argument `replace` for ci_init: invalid type: map, expected a boolean. Arguments of ci_init: dry_run, only, "
     "product (required), replace."},
    {"ci_files", R"({"product":"a","run":123})", R"({"product":"a","run":123})"},
    {"ci_files", R"({"product":"a","run":18446744073709551615})", R"({"product":"a","run":18446744073709551615})"},
    {"ci_files", R"({"product":"a","run":null})", R"({"product":"a","run":null})"},
    {"ci_files", R"({"product":"a","run":"123"})",
     "Bad argument `run` for ci_files: invalid type: string \"123\", expected u64. Arguments of ci_files: product "
     "(required), run."},
    {"ci_files", R"({"product":"a","run":-1})",
     "Bad argument `run` for ci_files: invalid value: integer `-1`, expected u64. Arguments of ci_files: product "
     "(required), run."},
    {"ci_files", R"({"product":"a","run":1e300})",
     "Bad argument `run` for ci_files: invalid type: floating point `1e+300`, expected u64. Arguments of ci_files: "
     "product (required), run."},
    {"ci_files", R"({"product":"a","run":2.0})",
     "Bad argument `run` for ci_files: invalid type: floating point `2`, expected u64. Arguments of ci_files: product "
     "(required), run."},
    // The settings map: strings only, keys in byte order, refusals at "settings.{key}".
    {"add_destination", R"({"product":"a","destination":2,"settings":{"site":"x","Site ID":"","api":"y"}})",
     R"({"product":"a","destination":"2","kind":null,"suggested":null,"repo":null,"settings":{"Site ID":"","api":"y","site":"x"}})"},
    {"add_destination", R"({"product":"a","destination":null})",
     R"({"product":"a","destination":null,"kind":null,"suggested":null,"repo":null,"settings":null})"},
    {"add_destination", R"({"product":"a","settings":{"image":"x","dir":3}})",
     "Bad argument `settings.dir` for add_destination: invalid type: integer `3`, expected a string. Arguments of "
     "add_destination: destination, kind, product (required), repo, settings, suggested."},
    {"add_destination", R"({"product":"a","settings":{"b":1,"a":null}})",
     "Bad argument `settings.a` for add_destination: invalid type: null, expected a string. Arguments of "
     "add_destination: destination, kind, product (required), repo, settings, suggested."},
    {"add_destination", R"({"product":"a","settings":"x=1"})",
     "Bad argument `settings` for add_destination: invalid type: string \"x=1\", expected a map. Arguments of "
     "add_destination: destination, kind, product (required), repo, settings, suggested."},
    {"add_destination", R"({"product":"a","settings":[]})",
     "Bad argument `settings` for add_destination: invalid type: sequence, expected a map. Arguments of "
     "add_destination: destination, kind, product (required), repo, settings, suggested."},
    // A string or a number for the destination of a publish.
    {"request_publish", R"({"product":"a","destination":0})",
     R"({"product":"a","destination":"0","version":null,"notes":null})"},
    {"request_publish", R"({"product":"a","destination":"npm","version":"1.2.0"})",
     R"({"product":"a","destination":"npm","version":"1.2.0","notes":null})"},
    {"request_publish", R"({"product":"a","version":"1.2.0","notes":"n"})",
     "Bad arguments for request_publish: missing field `destination`. Arguments of request_publish: destination "
     "(required), notes, product (required), version."},
    {"approval_status", R"({"approval_id":"r1"})", R"({"approval_id":"r1"})"},
    {"withdraw_request", "{}",
     "Bad arguments for withdraw_request: missing field `approval_id`. Arguments of withdraw_request: approval_id "
     "(required)."},
};

TEST(McpArgs, ReadsEveryToolsArgumentsOrRefusesThem) {
  // The check inside is an EXPECT, so one wrong row does not hide the rows after it.
  for (const auto& c : kCases) {
    // A copy, since the row holds only a view and the field list may have to be appended.
    std::string expect(c.expect);
    // The edit_build_target rows leave the field list off for brevity.
    if (c.tool == "edit_build_target" && expect.starts_with("Bad ")) expect += kEditFields;
    // The tool and its arguments are printed on failure, because the line number is the same for
    // all rows.
    EXPECT_EQ(read(c.tool, c.arguments), expect) << c.tool << " " << c.arguments;
  }
}

// The key order of JSON objects is a setting of the whole process, so this test changes it for a
// while and has to put it back.
TEST(McpArgs, ReadsTheSameWhateverOrderTheObjectKeeps) {
  // Kept for the last line of the test. The checks in between are EXPECTs, which carry on after a
  // failure. An ASSERT there would return early and leave the changed order to the tests that
  // follow.
  const auto before = json::object_order();
  for (auto order : {json::ObjectOrder::Insertion, json::ObjectOrder::Sorted}) {
    json::set_object_order(order);
    // Both target and env are wrong here, and target is written first. Reading in the order of the
    // object would report target under Insertion and env under Sorted. Reading in byte order
    // reports env both times.
    EXPECT_EQ(read("build", R"({"target":1.5,"env":[],"product":"a"})"),
              "Bad argument `env` for build: expected a string (or a whole number), got a list. Arguments of build: "
              "env, product (required), target.");
    // The same rule one level down: z and a are both of the wrong type, z is written first, and a
    // must be the one refused. The empty string at b is a valid value and plays no part.
    EXPECT_EQ(read("add_destination", R"({"product":"a","settings":{"z":1,"b":"","a":true}})"),
              "Bad argument `settings.a` for add_destination: invalid type: boolean `true`, expected a string. "
              "Arguments of add_destination: destination, kind, product (required), repo, settings, suggested.");
  }
  json::set_object_order(before);
}

// This takes the typed way in, where a tool gets a C++ record, whereas the table test above sees
// records only as JSON.
TEST(McpArgs, ParametersGiveTheRecordOrInvalidParams) {
  // Held in a variable because from_call gets a pointer into it. The values are chosen to need
  // work: a count given as a string and a map whose keys are out of order.
  auto obj = json::parse_value(R"({"product":"a","settings":{"b":"2","a":""},"suggested":"3"})").value();
  auto p = args::Parameters<mcp::AddDestinationArgs>::from_call("add_destination", obj.as_object());
  // An ASSERT, because the lines below reach into the result and must not run without one.
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->value.product, "a");
  // The argument was the string "3". The record holds the number 3, so the conversion is done
  // before a tool sees its arguments.
  EXPECT_EQ(p->value.suggested, std::optional<uint64_t>(3));
  // The empty string for a is kept as an entry and not treated as if the key were absent.
  EXPECT_EQ(p->value.settings, (std::map<std::string, std::string>{{"a", ""}, {"b", "2"}}));
  // An optional field that the call leaves out stays empty and is not an error, unlike a missing
  // required one.
  EXPECT_FALSE(p->value.destination.has_value());

  // A null object is a call without arguments. JobArgs requires job_id, so this must end as an
  // error and not as a record with an empty id.
  auto missing = args::Parameters<mcp::JobArgs>::from_call("job_status", nullptr);
  ASSERT_FALSE(missing.has_value());
  // JSON-RPC reserves -32602 for invalid params, so a client can tell a badly formed call from a
  // tool that ran and failed.
  EXPECT_EQ(missing.error().code, -32602);
  EXPECT_EQ(missing.error().message,
            "Bad arguments for job_status: missing field `job_id`. Arguments of job_status: job_id (required).");
}

// Several tools may share one record, which is why the table has 28 tools but only 21 records.
TEST(McpArgs, ToolTableNamesEveryToolOnceAndTwentyOneRecords) {
  // The sets drop duplicates. A tool name listed twice would leave this one smaller than the
  // table, and the two size checks below would then disagree.
  std::set<std::string_view> tools;
  std::set<std::string_view> records;
  for (const auto& t : mcp::tools()) {
    tools.insert(t.tool);
    records.insert(t.record().name);
    // Addresses are compared, not contents: looking a record up by name must give the very object
    // the tool refers to. It follows that tools sharing a record name share one object.
    EXPECT_EQ(mcp::find_record(t.record().name), &t.record());
  }
  // A new tool changes this number and the one below it. A new record changes both of the 21s.
  EXPECT_EQ(mcp::tools().size(), 28u);
  EXPECT_EQ(tools.size(), 28u);
  EXPECT_EQ(records.size(), 21u);
  EXPECT_EQ(mcp::records().size(), 21u);
  // One case of sharing: readiness needs nothing but a product, so it has the general ProductArgs
  // and no record of its own.
  EXPECT_EQ(mcp::find_tool("readiness")->record().name, "ProductArgs");
  // Names that do not exist give null, which callers such as read() above test for. The tool that
  // asks for a publish is request_publish, and plain "publish" must not be found.
  EXPECT_EQ(mcp::find_tool("publish"), nullptr);
  EXPECT_EQ(mcp::find_record("Nope"), nullptr);
}

// These labels are the ones at the end of the refusal messages, so a change in their form also
// changes the expected texts in kCases.
TEST(McpArgs, FieldLabelsComeFromTheSchema) {
  const auto& edit = args::Args<mcp::EditTargetArgs>::ops();
  // The order is that of the bytes and not that of the record, whose JSON begins with product and
  // target.
  EXPECT_EQ(args::fields_of(*args::record_schema(edit)),
            (std::vector<std::string>{"enabled", "folder", "name", "outputs", "platform", "product (required)", "run",
                                      "target (required)"}));
  // A record without fields gives an empty list, not an error.
  EXPECT_TRUE(args::fields_of(*args::record_schema(args::Args<mcp::NoArgs>::ops())).empty());
  // Only text items of "required" count; a schema without properties has no labels.
  auto odd = json::parse_value(R"({"properties":{"b":{},"a":{}},"required":["b",3]})").value();
  // The number 3 in "required" is passed over, b gets its mark, and a comes first although the
  // schema names b first.
  EXPECT_EQ(args::fields_of(odd), (std::vector<std::string>{"a", "b (required)"}));
  // Labels are made from "properties", and "required" only marks them. The a named here has no
  // property, so it gives no label.
  EXPECT_TRUE(args::fields_of(json::parse_value(R"({"required":["a"]})").value()).empty());
}

// The path starts at the source directory and not at the working directory of the test, so an
// update writes to the file that is under version control.
fs::path golden() { return fs::path(testkit::programs::source_dir) / "libs/pl-cli/tests/golden/mcp-input-schemas.json"; }

// Every record's published schema; PL_GOLDEN_UPDATE=1 writes the file instead,
// to be read over before it is committed.
TEST(McpSchemas, MatchTheGoldens) {
  json::Object all;
  // Keyed by record and not by tool, so a schema shared by several tools appears once.
  for (const auto* r : mcp::records()) all.push_back_unchecked(std::string(r->name), *args::input_schema(*r));
  // Sorting makes the file independent of the order in which records() lists them, so moving a
  // record there causes no difference here.
  all.sort_keys();
  // The comparison is by exact text, so the indentation and the newline at the end count as much
  // as the schemas.
  const std::string got = json::to_pretty(json::Value(std::move(all))) + "\n";
  // Only the presence of the variable is tested, so any value switches to writing, 0 included. The
  // test then passes without comparing anything.
  if (std::getenv("PL_GOLDEN_UPDATE")) {
    testkit::write_file(golden(), got);
    return;
  }
  EXPECT_EQ(got, testkit::read_file(golden()));
}

TEST(McpSchemas, AreKeptAndTheRecordSchemaAddsItsTitle) {
  for (const auto* r : mcp::records()) {
    auto input = args::input_schema(*r);
    // Equal addresses mean that the second call returned the kept schema and did not build
    // another. The first result is still held in input at this point, so a newly built one could
    // not have taken its address.
    EXPECT_EQ(input.get(), args::input_schema(*r).get()) << r->name;
    auto record = args::record_schema(*r);
    EXPECT_EQ(record.get(), args::record_schema(*r).get()) << r->name;
    // The title goes into a copy, because *input is the kept schema that later calls also return.
    json::Value with_title = *input;
    with_title.as_object()->set("title", json::Value(r->name));
    // Only the side with the added title is sorted, as set() need not put the new key in its
    // sorted place. The record schema is compared as it is, so it has to have its keys in order at
    // all levels already.
    EXPECT_EQ(json::to_compact(json::sorted_deep(with_title)), json::to_compact(*record)) << r->name;
    EXPECT_EQ(*input->find("type"), json::Value("object"));
  }
  // Two schemas are spelled out in full, so their exact form can be seen here without the golden
  // file. The two raw strings are adjacent literals, which the compiler joins into one.
  EXPECT_EQ(json::to_compact(*args::input_schema(args::Args<mcp::ProductArgs>::ops())),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"product":{"description":)"
            R"("Product id or name (case ignored).","type":"string"}},"required":["product"],"type":"object"})");
  // Without fields, both "properties" and "required" are left out instead of being written empty.
  EXPECT_EQ(json::to_compact(*args::input_schema(args::Args<mcp::NoArgs>::ops())),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","type":"object"})");
}

// Each published schema is a valid draft 2020-12 schema by the jsonschema
// package's own meta-schema check.
TEST(McpSchemas, AreValidDraft202012Schemas) {
  // A machine without this interpreter skips the test. If only the jsonschema package is missing,
  // the script's import fails and so does the test.
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is missing (scripts/install-deps)";
  testkit::TempDir dir;
  json::Object all;
  for (const auto* r : mcp::records()) all.push_back_unchecked(std::string(r->name), *args::input_schema(*r));
  // The schemas go through a file, in one object keyed by record name, so a single start of Python
  // checks them all.
  testkit::write_file(dir / "schemas.json", json::to_compact(json::Value(std::move(all))));
  // The validator class is picked from the schema's own "$schema", so one that declares an older
  // draft fails the assert with its record's name. check_schema raises an exception for an invalid
  // schema, which ends the script with a status other than 0. The word ok is printed only after
  // the whole loop, and without a newline.
  const std::string check =
      "import json, sys\n"
      "from jsonschema import Draft202012Validator, validators\n"
      "for name, s in json.load(open(sys.argv[1])).items():\n"
      "    assert validators.validator_for(s) is Draft202012Validator, name\n"
      "    Draft202012Validator.check_schema(s)\n"
      "print('ok', end='')\n";
  // With -c, Python puts "-c" itself in sys.argv[0], so the path given after the script is
  // sys.argv[1].
  auto r = testkit::run_program("/usr/bin/python3", {"-c", check, (dir / "schemas.json").string()});
  // On failure the error output holds the Python traceback, which says what was wrong with the
  // schema.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok");
}

}  // namespace
