// Launch recipes, option words, launch scripts run with sh, the opener and
// model lists.
#include <gtest/gtest.h>

#include "pl/model/host.hpp"
#include <sys/stat.h>
#include <unistd.h>

#include "pl/eco/agents/launch.hpp"
#include "pl/json/json.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
namespace launch = pl::agents::launch;
using launch::LaunchOptions;
using std::chrono::milliseconds;

const std::string kDefault(launch::kDefaultPrompt);

std::string error_of(const auto& r) { return r ? std::string("(no error)") : r.error(); }

TEST(Launch, RecipeTableFoundByExactText) {
  struct Case {
    std::string agent;
    std::optional<std::string> kind;  // none: no recipe
    std::string program_or_app;
  };
  const Case cases[] = {
      {"claude_code", "terminal", "claude"}, {"codex", "terminal", "codex"},
      {"opencode", "terminal", "opencode"},  {"copilot", "terminal", "copilot"},
      {"gemini", "terminal", "gemini"},      {"auggie", "terminal", "auggie"},
      {"amp", "terminal", "amp"},            {"qwen", "terminal", "qwen"},
      {"goose", "terminal", "goose"},        {"cursor", "app", "Cursor"},
      {"vscode", "app", "Visual Studio Code"}, {"zed", "app", "Zed"},
      {"kiro", "app", "Kiro"},               {"devin", "app", "Windsurf"},
      {"windsurf", "app", "Windsurf"},       {"claude_desktop", {}, ""},
      {"cline", {}, ""},                     {"lm_studio", {}, ""},
      {"kilo", {}, ""},                      {"droid", {}, ""},
      {"junie", {}, ""},                     {"anythingllm", {}, ""},
      {"Cursor", {}, ""},                    {"claude", {}, ""},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    auto w = launch::way(c.agent);
    ASSERT_EQ(w.has_value(), c.kind.has_value()) << c.agent;
    if (!w) continue;
    EXPECT_EQ(w->kind() == launch::LaunchKind::app ? "app" : "terminal", *c.kind) << c.agent;
    if (const auto* app = std::get_if<launch::AppWay>(&w->how))
      EXPECT_EQ(app->app, c.program_or_app);
    else
      EXPECT_EQ(std::get<launch::TerminalWay>(w->how).program, c.program_or_app);
  }
  EXPECT_EQ(launch::kDefaultPrompt.size(), 142u);
}

TEST(Launch, LaunchInfoOfEachKind) {
  const std::string head = R"({"kind":"terminal","default_prompt":")" + kDefault + R"(",)";
  struct Case {
    std::string agent, json_or_error;
  };
  const Case cases[] = {
      {"claude_code", head + R"("model":{"names":["opus","sonnet","haiku"],"listed":false},)"
                             R"("efforts":["low","medium","high","xhigh","max"],"modes":["ask","plan","edit"]})"},
      {"codex", head + R"("model":{"names":["gpt-6.2-sol","gpt-6.1-sol"],"listed":true},)"
                       R"("efforts":["low","medium","high","xhigh","max"],"modes":["ask","edit"]})"},
      {"opencode", head + R"("model":{"names":[],"listed":true},"efforts":[],"modes":[]})"},
      {"copilot", head + R"("model":{"names":["auto"],"listed":false},)"
                         R"("efforts":["low","medium","high","xhigh","max"],"modes":["ask","plan"]})"},
      {"amp", head + R"("model":null,"efforts":[],"modes":[]})"},
      {"cursor", R"({"kind":"app","default_prompt":")" + kDefault + R"(","model":null,"efforts":[],"modes":[]})"},
      {"Cursor", "Portlark cannot start Cursor for you."},
      {"cline", "Portlark cannot start Cline for you."},
      {"no such", "Portlark does not know the agent no such."},
  };
  for (const auto& c : cases) {
    auto info = launch::launch_info(c.agent);
    EXPECT_EQ(info ? pl::json::to_compact(*info) : info.error(), c.json_or_error) << c.agent;
  }
}

TEST(Launch, FlagWordsAndModelNames) {
  using Style = launch::LaunchFlag::Style;
  EXPECT_EQ(launch::flag_words({Style::separate, "-m"}, "x"), (std::vector<std::string>{"-m", "x"}));
  EXPECT_EQ(launch::flag_words({Style::joined, "--model"}, "x"), std::vector<std::string>{"--model=x"});
  EXPECT_EQ(launch::flag_words({Style::config, "k"}, "x"), (std::vector<std::string>{"-c", "k=\"x\""}));
  const std::pair<std::string, bool> names[] = {
      {"opus", true},       {"gpt-6.2-sol", true},  {"a/b:c@d#e+f_g.h", true}, {"9x", true},
      {"", false},          {" opus", false},       {"-opus", false},         {".x", false},
      {"a b", false},       {"a'b", false},         {"é", false},             {std::string(100, 'a'), true},
      {std::string(101, 'a'), false},               {std::string("a\0b", 3), false},
  };
  for (const auto& [name, ok] : names) EXPECT_EQ(launch::model_ok(name), ok) << name;
}

TEST(Launch, OptionWordsOverTheEdgeList) {
  struct Case {
    std::string agent;
    LaunchOptions options;
    std::vector<std::string> words;
    std::string error;
  };
  using V = std::vector<std::string>;
  const Case cases[] = {
      {"codex", {{}, "high", {}}, {"-c", "model_reasoning_effort=\"high\""}, ""},
      {"copilot", {"auto", {}, {}}, {"--model=auto"}, ""},
      {"gemini", {{}, {}, "edit"}, {"--approval-mode", "auto_edit"}, ""},
      {"claude_code", {"opus", "max", "plan"}, {"--model", "opus", "--effort", "max", "--permission-mode", "plan"}, ""},
      {"claude_code", {"opus-4.5", {}, "ask"}, {"--model", "opus-4.5"}, ""},  // not offered, still passed
      {"claude_code", {"   ", " ", ""}, V{}, ""},                              // blanks are no choice
      {"claude_code", {" opus", {}, {}}, V{},
       "That model name has characters Portlark will not pass to Claude Code. Use letters, digits and . _ : / @ # + - "
       "only, starting with a letter or digit."},
      {"claude_code", {"a;rm", {}, {}}, V{},
       "That model name has characters Portlark will not pass to Claude Code. Use letters, digits and . _ : / @ # + - "
       "only, starting with a letter or digit."},
      {"claude_code", {{}, "High", {}}, V{}, "Claude Code has no effort level of that name."},
      {"claude_code", {{}, " high", {}}, V{}, "Claude Code has no effort level of that name."},
      {"gemini", {{}, "high", {}}, V{}, "Gemini CLI has no effort choice here."},
      {"amp", {"x", {}, {}}, V{}, "Amp has no model choice here."},
      {"codex", {{}, {}, "plan"}, V{}, "Codex has no plan first mode here."},
      {"copilot", {{}, {}, "edit"}, V{}, "GitHub Copilot has no edit without asking mode here."},
      {"claude_code", {{}, {}, "Plan"}, V{}, "Claude Code has no mode of that name."},
      {"claude_code", {{}, {}, " plan"}, V{}, "Claude Code has no mode of that name."},
      {"amp", {{}, {}, "ask"}, V{}, ""},
      {"copilot", {"x", "low", "plan"}, {"--model=x", "--effort=low", "--mode=plan"}, ""},
  };
  for (const auto& c : cases) {
    auto t = launch::terminal_recipe(c.agent);
    ASSERT_TRUE(t) << t.error();
    auto words = launch::option_words(t->row.name, t->way, c.options);
    if (c.error.empty()) {
      ASSERT_TRUE(words) << c.agent << ": " << words.error();
      EXPECT_EQ(*words, c.words) << c.agent;
    } else {
      EXPECT_EQ(error_of(words), c.error) << c.agent;
    }
  }
}

TEST(Launch, OptionsReadFromJson) {
  auto o = pl::json::from_text<LaunchOptions>(R"({"model":"opus","effort":null,"other":1,"default_prompt":"x"})");
  ASSERT_TRUE(o) << o.error().display();
  EXPECT_EQ(o->model, "opus");
  EXPECT_EQ(o->effort, std::nullopt);
  EXPECT_EQ(o->mode, std::nullopt);
  EXPECT_EQ(pl::json::to_compact(LaunchOptions{}), R"({"model":null,"effort":null,"mode":null})");
  EXPECT_FALSE(pl::json::from_text<LaunchOptions>(R"({"mode":3})"));
}

TEST(Launch, CleanPrompt) {
  const std::string long_text(20'001, 'a');
  const std::string wide = std::string(19'999, 'a') + "éé";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", kDefault},
      {" \n\t ", kDefault},
      {"  fix it  ", "fix it"},
      {"-x", "Task: -x"},
      {"  --help", "Task: --help"},
      {long_text, std::string(20'000, 'a') + "\n(The rest was cut.)"},
      {std::string(20'000, 'a'), std::string(20'000, 'a')},
      {wide, std::string(19'999, 'a') + "é\n(The rest was cut.)"},  // characters, not bytes
  };
  for (const auto& c : cases) EXPECT_EQ(launch::clean_prompt(c.in), c.out) << c.in.substr(0, 20);
}

// A launch script run by sh, with a fake agent program that records what it
// got; the script must be gone afterwards.
struct ScriptRun {
  testkit::TempDir t;
  fs::path bin = t / "bin";
  fs::path work = t / "work dir";
  fs::path out = t / "out";
  ScriptRun() {
    fs::create_directories(work);
    fs::create_directories(out);
  }
  fs::path fake(const std::string& name) {
    testkit::write_exec_script(bin / name, "printf '%s\\n' \"$@\" > '" + (out / "argv").string() + "'\npwd > '" +
                                               (out / "cwd").string() + "'\ncat > '" + (out / "stdin").string() +
                                               "'\n");
    return bin / name;
  }
  std::string run(const std::string& text) {
    const fs::path file = t / "open-x.command";
    testkit::write_file(file, text);
    auto r = testkit::run_program("/bin/sh", {file.string()}, {}, std::string(), t.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(file));
    return r.out;
  }
};

TEST(Launch, GoldenScriptsRunWithSh) {
  ScriptRun s;
  const auto words = std::vector<std::string>{"--model", "opus", "--permission-mode", "plan"};
  const std::vector<fs::path> search{s.bin, ""};
  auto claude = launch::terminal_recipe("claude_code");
  ASSERT_TRUE(claude);
  const fs::path program = s.fake("claude");
  auto text = launch::script(search, program, claude->way.prompt_words, words, s.work, "it's done");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "#!/bin/sh\nrm -f -- \"$0\"\nPATH='" + s.bin.string() + ":':\"$PATH\"\nexport PATH\ncd '" +
                       s.work.string() + "' || exit 1\nexec '" + program.string() +
                       "' '--model' 'opus' '--permission-mode' 'plan' 'it'\\''s done'\n");
  s.run(*text);
  EXPECT_EQ(testkit::read_file(s.out / "argv"), "--model\nopus\n--permission-mode\nplan\nit's done\n");
  EXPECT_EQ(testkit::read_file(s.out / "cwd"), fs::canonical(s.work).string() + "\n");
  EXPECT_EQ(testkit::read_file(s.out / "stdin"), "");

  // Amp reads the prompt on standard input.
  auto amp = launch::terminal_recipe("amp");
  const fs::path amp_program = s.fake("amp");
  text = launch::script(search, amp_program, amp->way.prompt_words, {}, s.work, "");
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->ends_with("\nprintf '%s\\n' '" + kDefault + "' | exec '" + amp_program.string() + "'\n"))
      << *text;
  s.run(*text);
  EXPECT_EQ(testkit::read_file(s.out / "argv"), "\n");
  EXPECT_EQ(testkit::read_file(s.out / "stdin"), kDefault + "\n");

  // Goose: before words, the options, the flag, the prompt, the after words.
  auto goose = launch::terminal_recipe("goose");
  const fs::path goose_program = s.fake("goose");
  const std::vector<std::string> model{"--model", "m1"};
  text = launch::script(search, goose_program, goose->way.prompt_words, model, s.work, "-go");
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->ends_with("\nexec '" + goose_program.string() + "' 'run' '--model' 'm1' '-t' 'Task: -go' '-s'\n"))
      << *text;
  s.run(*text);
  EXPECT_EQ(testkit::read_file(s.out / "argv"), "run\n--model\nm1\n-t\nTask: -go\n-s\n");
}

TEST(Launch, ScriptRefusals) {
  const std::vector<fs::path> search{"/bin"};
  const std::string nul("a\0b", 3);
  struct Case {
    std::vector<fs::path> search;
    fs::path program, folder;
    std::vector<std::string> words;
    std::string prompt, error;
  };
  const Case cases[] = {
      {search, "/bin/x", "relative", {}, "p", "The folder is not an absolute path."},
      {search, "/bin/x", "", {}, "p", "The folder is not an absolute path."},
      {search, "/bin/x", "/w", {}, nul, "A value has a null character."},
      {search, "/bin/x", "/w", {nul}, "p", "A value has a null character."},
      {search, "/bin/x", std::string("/w\0", 3), {}, "p", "A value has a null character."},
      {{std::string("/b\0", 3)}, "/bin/x", "/w", {}, "p", "A value has a null character."},
      // The null character is looked for before the folder's form.
      {search, std::string("x\0", 2), "rel", {}, "p", "A value has a null character."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(launch::script(c.search, c.program, std::nullopt, c.words, c.folder, c.prompt)), c.error);
}

TEST(Launch, ScriptsDirWithoutARootIsTheUsersOwn) {
  pl::agents::AgentEnv env("/h", "", std::nullopt, fs::path("/store"));
  EXPECT_EQ(launch::scripts_dir(env), "/store/tmp/open-in-agent");
  env.root.reset();
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old != nullptr ? old : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
  EXPECT_EQ(launch::scripts_dir(env), "/run/user/7/portlark/tmp/open-in-agent");
  ::setenv("XDG_RUNTIME_DIR", "relative", 1);
  EXPECT_EQ(launch::scripts_dir(env),
            fs::temp_directory_path() / ("portlark-" + std::to_string(::geteuid())) / "tmp/open-in-agent");
  if (old != nullptr)
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(Launch, WriteScriptCleansOnlyStaleCommandFiles) {
  testkit::TempDir t;
  const fs::path dir = t / "scripts";
  const fs::path old_script = dir / "open-old.command", fresh = dir / "open-new.command", other = dir / "old.txt";
  for (const auto& f : {old_script, fresh, other}) testkit::write_file(f, "x");
  testkit::touch_ago(old_script, 25 * 3600);
  testkit::touch_ago(fresh, 23 * 3600);
  testkit::touch_ago(other, 25 * 3600);
  fs::permissions(dir, fs::perms::all);
  auto file = launch::write_script(dir, "#!/bin/sh\n");
  ASSERT_TRUE(file) << file.error();
  EXPECT_FALSE(fs::exists(old_script));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(file->parent_path(), dir);
  const std::string name = file->filename().string();
  ASSERT_EQ(name.size(), 5 + 32 + 8);
  EXPECT_TRUE(name.starts_with("open-") && name.ends_with(".command"));
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 5), 37u);
  EXPECT_EQ(testkit::read_file(*file), "#!/bin/sh\n");
  struct stat st{};
  ASSERT_EQ(::stat(file->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(*launch::write_script(dir, "b"), *file);  // a new name each time
}

TEST(Launch, WriteScriptRefusesAFolderOthersControl) {
  testkit::TempDir t;
  fs::create_directories(t / "real");
  fs::create_directory_symlink(t / "real", t / "link");
  EXPECT_EQ(error_of(launch::write_script(t / "link", "x")),
            "Cannot make " + (t / "link").string() + ": it belongs to another user.");
  EXPECT_TRUE(fs::is_empty(t / "real"));
  testkit::write_file(t / "file", "");
  EXPECT_TRUE(error_of(launch::write_script(t / "file/sub", "x")).starts_with("Cannot make " + (t / "file/sub").string() + ": "));
  if (::geteuid() != 0) GTEST_SKIP() << "only the administrator can give a folder away";
  // Someone else's folder, and a folder of ours below someone else's.
  fs::create_directories(t / "theirs/ours");
  ASSERT_EQ(::chown((t / "theirs").c_str(), 65534, 65534), 0);
  EXPECT_EQ(error_of(launch::write_script(t / "theirs", "x")),
            "Cannot make " + (t / "theirs").string() + ": it belongs to another user.");
  // The refusal names the folder that is someone else's, and leaves no folder made on the way.
  for (std::string below : {"theirs/ours", "theirs/ours/tmp/open-in-agent", "theirs/new/tmp"}) {
    EXPECT_EQ(error_of(launch::write_script(t / below, "x")),
              "Cannot make " + (t / below).string() + ": " + (t / "theirs").string() + " belongs to another user.");
    EXPECT_FALSE(fs::exists(t / "theirs/new")) << below;
  }
  EXPECT_TRUE(fs::is_empty(t / "theirs/ours"));
}

struct Opening {
  testkit::TempDir t;
  fs::path bin = t / "bin";
  fs::path folder = t / "product";
  fs::path root = t / "store";
  fs::path opener = t / "opener";
  pl::agents::AgentEnv env{t / "home", bin.string(), std::nullopt, root};
  Opening() { fs::create_directories(folder); }
  fs::path scripts() const { return root / "tmp/open-in-agent"; }
  std::string args() const { return testkit::read_file(t / "opener.args"); }
  void opener_does(const std::string& body) {
    testkit::write_exec_script(opener, "printf '%s\\n' \"$@\" > '" + (t / "opener.args").string() + "'\n" + body);
  }
};

TEST(Launch, OpenAnAppWithTheOpener) {
  Opening o;
  o.opener_does("exit 0");
  for (const std::string agent : {"cursor", "devin", "windsurf"}) {
    auto opened = launch::agent_open_with(o.env, o.opener.string(), agent, o.folder, "ignored", {"x y", {}, {}});
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(pl::json::to_compact(*opened),
              agent == "cursor" ? R"({"kind":"app","message":"Opened the folder in Cursor."})"
                                : R"({"kind":"app","message":"Opened the folder in Devin Desktop (Windsurf)."})");
    EXPECT_EQ(o.args(), std::string("-a\n") + (agent == "cursor" ? "Cursor" : "Windsurf") + "\n" +
                            fs::canonical(o.folder).string() + "\n");
  }
  o.opener_does("echo 'no such app' >&2; exit 1");
  EXPECT_EQ(error_of(launch::agent_open_with(o.env, o.opener.string(), "zed", o.folder, "", {})),
            "Zed did not open: open failed: no such app");
  EXPECT_FALSE(fs::exists(o.scripts()));
}

TEST(Launch, OpenATerminalAgentThroughAScript) {
  Opening o;
  testkit::write_exec_script(o.bin / "claude", "exit 0");
  // The opener runs the script it is given, as a terminal would.
  o.opener_does("sh \"$1\"");
  auto opened = launch::agent_open_with(o.env, o.opener.string(), "claude_code", o.folder, "", {});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(pl::json::to_compact(*opened), R"({"kind":"terminal","message":"Started Claude Code in )" +
                                               std::string(pl::model::terminal_app()) + R"(."})");
  const std::string script = testkit::lines(o.args()).at(0);
  EXPECT_EQ(fs::path(script).parent_path(), o.scripts());
  EXPECT_FALSE(fs::exists(script));  // it removed itself

  // A failing opener: its last line of standard error, and no script left.
  o.opener_does("echo one >&2; echo '  two  ' >&2; echo >&2; exit 1");
  EXPECT_EQ(error_of(launch::agent_open_with(o.env, o.opener.string(), "claude_code", o.folder, "", {})),
            "open failed: two");
  EXPECT_TRUE(fs::is_empty(o.scripts()));
  o.opener_does("echo '   ' >&2; exit 2");
  EXPECT_EQ(error_of(launch::agent_open_with(o.env, o.opener.string(), "claude_code", o.folder, "", {})),
            "open failed.");
  EXPECT_TRUE(fs::is_empty(o.scripts()));
}

TEST(Launch, OpenRefusesBeforeWritingAnything) {
  Opening o;
  o.opener_does("exit 0");
  struct Case {
    std::string agent;
    fs::path folder;
    LaunchOptions options;
    std::string error;
  };
  const Case cases[] = {
      {"nobody", o.folder, {}, "Portlark does not know the agent nobody."},
      {"Cursor", o.folder, {}, "Portlark cannot start Cursor for you."},
      {"kilo", o.folder, {}, "Portlark cannot start Kilo Code for you."},
      {"claude_code", o.t / "gone", {}, "The folder " + (o.t / "gone").string() + " is not there."},
      {"cursor", o.t / "bin/claude", {}, "The folder " + (o.t / "bin/claude").string() + " is not there."},
      {"claude_code", o.folder, {}, "Claude Code is not installed on this computer."},
      {"codex", o.folder, {{}, {}, "plan"}, "Codex has no plan first mode here."},
  };
  testkit::write_file(o.bin / "claude", "not a program");
  for (const auto& c : cases)
    EXPECT_EQ(error_of(launch::agent_open_with(o.env, o.opener.string(), c.agent, c.folder, "", c.options)), c.error);
  EXPECT_FALSE(fs::exists(o.t / "opener.args"));
  EXPECT_FALSE(fs::exists(o.scripts()));
}

TEST(Launch, Preview) {
  testkit::TempDir t;
  testkit::write_exec_script(t / "claude", "exit 0");
  const pl::agents::AgentEnv env(t / "home", t.str(), std::nullopt, std::nullopt);
  const std::string q = "'" + kDefault + "'";
  struct Case {
    std::string agent;
    std::string prompt;
    LaunchOptions options;
    std::string line;
  };
  const Case cases[] = {
      {"claude_code", "", {"opus", {}, "plan"},
       "'" + (t / "claude").string() + "' '--model' 'opus' '--permission-mode' 'plan' " + q},
      {"amp", "", {}, "printf '%s\\n' " + q + " | 'amp'"},
      {"opencode", "hi", {"m", {}, {}}, "'opencode' '-m' 'm' '--prompt' 'hi'"},
      {"cursor", "", {}, "Cursor opens as an app: there is no command line."},
      {"cline", "", {}, "Portlark cannot start Cline for you."},
      {"x", "", {}, "Portlark does not know the agent x."},
      {"gemini", "", {{}, "low", {}}, "Gemini CLI has no effort choice here."},
      {"amp", std::string("a\0b", 3), {}, "A value has a null character."},
  };
  for (const auto& c : cases) {
    auto line = launch::preview(env, c.agent, c.prompt, c.options);
    EXPECT_EQ(line ? *line : line.error(), c.line) << c.agent;
  }
}

TEST(Launch, UniqueModelNames) {
  EXPECT_EQ(launch::unique("Available models:\n\n  a/b  \r\nc\na/b\nhas space\n-x\n"),
            (std::vector<std::string>{"a/b", "c"}));
  std::string many;
  for (int i = 0; i < 600; ++i) many += "m" + std::to_string(i) + "\n";
  const auto names = launch::unique(many);
  ASSERT_EQ(names.size(), 500u);
  EXPECT_EQ(names.back(), "m499");
}

std::string codex_entries(int n) {
  std::string s = R"({"models":[)";
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string(R"({"slug":"s)") + std::to_string(i) + R"(","visibility":"list"})";
  return s + "]}";
}

TEST(Launch, CodexModelsFromItsCacheFile) {
  struct Case {
    std::string name, text;
    std::optional<std::vector<std::string>> names;
  };
  using V = std::vector<std::string>;
  const Case cases[] = {
      {"edge list",
       R"({"models":[{"slug":"a","visibility":"list"},{"slug":"b","visibility":"hidden"},)"
       R"({"slug":"a","visibility":"list"},{"slug":"c"},{"slug":" d","visibility":"list"}],"other":1})",
       V{"a"}},
      {"none listed", R"({"models":[{"slug":"b","visibility":"hide"}]})", V{}},
      {"not json", "{models", std::nullopt},
      {"no models", R"({"other":[]})", std::nullopt},
      {"no slug", R"({"models":[{"slug":"a","visibility":"list"},{"visibility":"list"}]})", std::nullopt},
      {"600", codex_entries(600), std::nullopt},  // checked below
  };
  for (const auto& c : cases) {
    testkit::TempDir home;
    testkit::write_file(home / ".codex/models_cache.json", c.text);
    auto names = launch::codex_models(home.path());
    if (c.name == "600") {
      ASSERT_TRUE(names);
      ASSERT_EQ(names->size(), 500u);
      EXPECT_EQ(names->back(), "s499");
      continue;
    }
    EXPECT_EQ(names, c.names) << c.name;
  }
  testkit::TempDir home;
  EXPECT_EQ(launch::codex_models(home.path()), std::nullopt);
  // A link to the file is followed; a folder or a too large file is not read.
  testkit::write_file(home / "real.json", R"({"models":[{"slug":"z","visibility":"list"}]})");
  fs::create_directories(home / ".codex");
  fs::create_symlink(home / "real.json", home / ".codex/models_cache.json");
  EXPECT_EQ(launch::codex_models(home.path()), V{"z"});
  fs::resize_file(home / "real.json", 16 * 1024 * 1024 + 1);
  EXPECT_EQ(launch::codex_models(home.path()), std::nullopt);
  fs::remove(home / ".codex/models_cache.json");
  fs::create_directories(home / ".codex/models_cache.json");
  EXPECT_EQ(launch::codex_models(home.path()), std::nullopt);
}

TEST(Launch, ModelsWithinKeepsOnlyAnAgentsOwnList) {
  using V = std::vector<std::string>;
  testkit::TempDir t;
  const pl::agents::AgentEnv env(t / "home", (t / "bin").string(), std::nullopt, std::nullopt);
  const milliseconds limit(2000);
  EXPECT_EQ(launch::models_within(env, "claude_code", limit), (V{"opus", "sonnet", "haiku"}));
  EXPECT_EQ(launch::models_within(env, "auggie", limit), V{});
  EXPECT_EQ(launch::models_within(env, "cursor", limit), V{});
  EXPECT_EQ(launch::models_within(env, "cline", limit), V{});
  EXPECT_EQ(launch::models_within(env, "nothing at all", limit), V{});

  // Codex: the recipe's names while the file is unusable, nothing stored.
  const fs::path cache = t / "home/.codex/models_cache.json";
  EXPECT_EQ(launch::models_within(env, "codex", limit), (V{"gpt-6.2-sol", "gpt-6.1-sol"}));
  testkit::write_file(cache, "not json");
  EXPECT_EQ(launch::models_within(env, "codex", limit), (V{"gpt-6.2-sol", "gpt-6.1-sol"}));
  testkit::write_file(cache, R"({"models":[{"slug":"own","visibility":"list"}]})");
  EXPECT_EQ(launch::models_within(env, "codex", limit), V{"own"});
  fs::remove(cache);  // kept for the process from now on
  EXPECT_EQ(launch::models_within(env, "codex", limit), V{"own"});
  // Another agent home is another key.
  const pl::agents::AgentEnv other(t / "other", "", std::nullopt, std::nullopt);
  EXPECT_EQ(launch::models_within(other, "codex", limit), (V{"gpt-6.2-sol", "gpt-6.1-sol"}));
}

TEST(Launch, OpencodeModelsFromItsProgram) {
  using V = std::vector<std::string>;
  testkit::TempDir t;
  fs::create_directories(t / "home");
  const pl::agents::AgentEnv env(t / "home", (t / "bin").string(), std::nullopt, std::nullopt);
  const milliseconds limit(2000);
  EXPECT_EQ(launch::models_within(env, "opencode", limit), V{});  // not installed
  testkit::write_exec_script(t / "bin/opencode", "exit 1");
  EXPECT_EQ(launch::opencode_models(env, limit), std::nullopt);
  EXPECT_EQ(launch::models_within(env, "opencode", limit), V{});
  testkit::write_exec_script(t / "bin/opencode", "sleep 5; echo late");
  EXPECT_EQ(launch::opencode_models(env, milliseconds(300)), std::nullopt);
  testkit::write_exec_script(t / "bin/opencode",
                             "[ \"$1\" = models ] && [ \"$(pwd -P)\" = '" + fs::canonical(t / "home").string() +
                                 "' ] || exit 3\necho 'Available models'\necho\necho a/one\necho b\necho a/one\n");
  EXPECT_EQ(launch::models_within(env, "opencode", limit), (V{"a/one", "b"}));
  fs::remove(t / "bin/opencode");
  EXPECT_EQ(launch::models_within(env, "opencode", limit), (V{"a/one", "b"}));
}

}  // namespace
