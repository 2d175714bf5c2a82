// Announcements without a network: texts, bodies, the kind's needs and plan,
// and what filing fixes from the release record.
#include <gtest/gtest.h>

#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/history.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/announce.hpp"
#include "pl/publish/registry.hpp"
#include "pl/release/history.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace announce = pl::publish::announce;
using announce::Service;

pl::publish::PublishInput input(std::string product, std::string notes, announce::AnnounceFacts facts) {
  pl::publish::PublishInput in;
  in.product.name = std::move(product);
  in.config.kind = "announce";
  in.config.label = "News";
  in.version = "1.0.0";
  in.notes = std::move(notes);
  in.announce = std::move(facts);
  return in;
}

const announce::AnnounceFacts kFacts{{{"GitHub", "https://github.com/acme/app/releases/tag/v1.0.0"}},
                                     {{"App.dmg", std::string(64, 'a')}},
                                     "stable"};

TEST(AnnounceText, CutExcerptAndEscape) {
  const std::string e = "\xc3\xa9";  // one character, two bytes
  const std::tuple<std::string, size_t, std::string> cuts[] = {
      {std::string(2000, 'x'), 2000, std::string(2000, 'x')},
      {std::string(2001, 'x'), 2000, std::string(1997, 'x') + "..."},
      {"abcd   efgh", 10, "abcd..."},
      {e + e + e + e, 4, e + e + e + e},
      {e + e + e + e + e, 4, e + "..."},
  };
  for (const auto& [text, max, want] : cuts) EXPECT_EQ(announce::cut(text, max), want) << text.size();

  std::string twelve;
  for (int i = 1; i <= 12; ++i) twelve += "- " + std::to_string(i) + "\n";
  const std::pair<std::string, std::string> excerpts[] = {
      {"# Changes\n\n- one\r\n- two", "- one\n- two"},
      {twelve, "- 1\n- 2\n- 3\n- 4\n- 5\n- 6\n- 7\n- 8"},
      {"  \n## Only headings\n", ""},
      {std::string(1600, 'y'), std::string(1497, 'y') + "..."},
  };
  for (const auto& [notes, want] : excerpts) EXPECT_EQ(announce::excerpt(notes), want);
  EXPECT_EQ(announce::slack_escape("A&B <beta> &lt;"), "A&amp;B &lt;beta&gt; &amp;lt;");
}

TEST(AnnounceText, BodiesPerService) {
  auto in = input("A&B <beta>", "  - Faster start\n", kFacts);
  EXPECT_EQ(*announce::body(Service::webhook, in, kFacts),
            R"({"product":"A&B <beta>","version":"1.0.0","channel":"stable","notes":"- Faster start",)"
            R"("urls":{"GitHub":"https://github.com/acme/app/releases/tag/v1.0.0"},"sha256":{"App.dmg":")" +
                std::string(64, 'a') + R"("}})");
  EXPECT_EQ(*announce::body(Service::slack, in, kFacts),
            R"({"text":"*A&amp;B &lt;beta&gt; 1.0.0* is out.\n- Faster start\n<https://github.com/acme/app/releases/tag/v1.0.0|GitHub>"})");
  auto beta = kFacts;
  beta.channel = "beta";
  beta.urls["Site"] = "https://acme.example";
  EXPECT_EQ(*announce::body(Service::discord, in, beta),
            R"({"content":"**A&B <beta> 1.0.0** (beta) is out.\n- Faster start\nGitHub: https://github.com/acme/app/releases/tag/v1.0.0\nSite: https://acme.example","allowed_mentions":{"parse":[]}})");
  auto bare = kFacts;
  bare.channel.clear();
  bare.urls.clear();
  in.notes = " ";
  EXPECT_EQ(*announce::body(Service::webhook, in, bare),
            R"({"product":"A&B <beta>","version":"1.0.0","channel":"stable","notes":"","urls":{},"sha256":{"App.dmg":")" +
                std::string(64, 'a') + R"("}})");
  EXPECT_EQ(*announce::body(Service::discord, in, bare),
            R"({"content":"**A&B <beta> 1.0.0** is out.","allowed_mentions":{"parse":[]}})");

  // The signature against a second computation.
  const std::string body = R"({"a":1})";
  testkit::TempDir t;
  testkit::write_file(t / "body", body);
  auto openssl = testkit::run_program("/bin/sh", {"-c", "openssl dgst -sha256 -hmac 's3cret' -r '" + (t / "body").string() + "'"});
  ASSERT_EQ(openssl.status, 0) << openssl.err;
  EXPECT_EQ(announce::signature("s3cret", body), "sha256=" + openssl.out.substr(0, 64));
}

TEST(AnnounceKind, ServiceNeedsAndPlan) {
  auto kind = pl::publish::registry::destination("announce");
  ASSERT_TRUE(kind);
  EXPECT_TRUE(kind->info().platforms.empty());
  EXPECT_EQ(pl::publish::registry::built().back().kind, "announce");
  const std::tuple<std::string, std::string, std::vector<std::string>> services[] = {
      {"", "News: set \"Where to announce\" (service) to slack, discord or webhook in the destination settings",
       {"service"}},
      {"Teams", "News: \"teams\" is not a place to announce. Set \"service\" to slack, discord or webhook.",
       {"service"}},
      {" SLACK ", "", {"service", "slack:webhook"}},
      {"webhook", "", {"service", "webhook:url", "webhook:secret"}},
  };
  for (const auto& [word, error, keys] : services) {
    pl::model::DestinationConfig c;
    c.label = "News";
    if (!word.empty()) c.settings["service"] = word;
    auto service = announce::service_of(c);
    EXPECT_EQ(service ? "" : service.error().display(), error);
    std::vector<std::string> got;
    std::vector<bool> optional;
    for (const auto& r : kind->requirements(c)) got.push_back(r.key), optional.push_back(r.optional);
    EXPECT_EQ(got, keys) << word;
    if (keys.size() == 3) EXPECT_EQ(optional, (std::vector<bool>{false, false, true}));
  }

  auto in = input("Acme", "- Faster start", kFacts);
  in.config.settings["service"] = "webhook";
  in.config.label = "Team hook";
  in.announce->urls.clear();
  auto plan = kind->plan(in);
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(plan->title, "Announce Acme 1.0.0 on a webhook");
  EXPECT_EQ(plan->destination, "Team hook");
  EXPECT_TRUE(plan->irreversible && plan->files.empty());
  EXPECT_EQ(plan->steps[0].description, "Post the announcement to a webhook");
  EXPECT_EQ(*plan->steps[0].request, "POST a webhook (address stored in the keyring: ••••)\nContent-Type: "
                                     "application/json\n\n" + *announce::body(Service::webhook, in, *in.announce));
  EXPECT_EQ(plan->notes.size(), 4u);
  EXPECT_EQ(plan->notes[3], "The release record has no address to link to, so the message has no links.");
  in.announce.reset();
  EXPECT_EQ(kind->plan(in).error().display(), "This announcement has no message. File the request again.");
}

TEST(AnnounceKind, PrepareFixesTheRecordsFacts) {
  testkit::TempDir t;
  auto ctx = pl::Context::open_for_tests(t / "store");
  ASSERT_TRUE(ctx);
  pl::model::Product p;
  p.id = "acme";
  p.name = "Acme";
  p.root = t.path();
  p.added = "2024-01-01T00:00:00Z";
  ASSERT_TRUE(ctx->store.save_product(p));
  pl::model::DestinationConfig config;
  config.kind = "announce";
  config.label = "News";
  config.settings["service"] = "webhook";

  pl::release::history::Release r("1.0.0", pl::model::Channel::beta);
  ASSERT_TRUE(pl::release::history::save_release(ctx->store, "acme", r));
  EXPECT_EQ(announce::prepare(*ctx, p, config, "1.0.0", "").error().display(),
            "Nothing published yet: Acme 1.0.0 has no Published release, so there is nothing to announce. Publish it "
            "first, then announce it.");

  r.state = pl::release::history::ReleaseState::published;
  r.notes = "  \n";
  r.urls = {{"GitHub", "https://github.com/acme/app/releases/tag/v1.0.0"}};
  for (const auto& [name, digest] : std::vector<std::pair<std::string, std::string>>{
           {"/o/App.dmg", std::string(64, 'A')}, {"/p/App.dmg", std::string(64, 'b')}, {"/o/x.zip", ""}}) {
    pl::model::Artifact a;
    a.path = name;
    a.sha256 = digest;
    r.artifacts.push_back(a);
  }
  ASSERT_TRUE(pl::release::history::save_release(ctx->store, "acme", r));
  ASSERT_TRUE(ctx->secrets.set("webhook:url", "ftp://hooks.example/x"));
  EXPECT_EQ(announce::prepare(*ctx, p, config, "1.0.0", "").error().display(),
            "The webhook address saved in Accounts is not a web address that starts with https://. Paste it again.");
  ASSERT_TRUE(ctx->secrets.set("webhook:url", "https://hooks.example/x"));

  for (const auto& [at, ok, by_hand] : std::vector<std::tuple<std::string, bool, bool>>{
           {"2026-01-01T00:00:00Z", true, true}, {"2026-01-02T00:00:00Z", false, false},
           {"2026-01-03T00:00:00Z", true, false}, {"2026-01-04T00:00:00Z", true, false}}) {
    pl::publish::history::PublishRecord h;
    h.at = at, h.destination = "News", h.version = "1.0.0", h.ok = ok, h.by_hand = by_hand;
    ASSERT_TRUE(pl::publish::history::append(ctx->store, "acme", h));
  }
  auto prepared = announce::prepare(*ctx, p, config, "1.0.0", "# Notes\n- From the request");
  ASSERT_TRUE(prepared) << prepared.error().display();
  EXPECT_EQ(pl::json::to_compact(pl::json::to_value(prepared->facts)),
            R"({"urls":{"GitHub":"https://github.com/acme/app/releases/tag/v1.0.0"},"sha256":{"App.dmg":")" +
                std::string(64, 'b') + R"("},"channel":"beta"})");
  EXPECT_EQ(prepared->text, "- From the request");
  EXPECT_EQ(prepared->warnings, (std::vector<std::string>{
                                    "1.0.0 was already announced on News (2026-01-03T00:00:00Z). This posts it again."}));
}

}  // namespace
