// Announcements posted to the test kit's loopback server as the publish job
// posts them: what the receiver gets, the signature, refusals and no answer at
// all.
#include <gtest/gtest.h>

#include <algorithm>

#include "../kind_calls.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/announce.hpp"
#include "testkit/http_server.hpp"
#include "testkit/testkit.hpp"

namespace {

using testkit::Reply;

// Sixty-four characters, the length of a SHA-256 digest in hex. It goes into the input and into
// the expected body, so the two match by construction.
const std::string kDigest(64, 'c');

// One temporary folder and one loopback server per test. A test scripts a reply on the server,
// calls run on the result of input, then reads back what the server received. The store lives
// under the temporary folder, so nothing carries over between tests.
struct Post {
  testkit::TempDir t;
  testkit::HttpServer server;

  // The service and product are spliced into the JSON unescaped, so a quote or backslash in either
  // breaks the parse, and value() then throws.
  pl::publish::PublishInput input(const std::string& service, const std::string& product = "Acme") {
    return pl::json::from_text<pl::publish::PublishInput>(
               R"({"product":{"id":"acme","name":")" + product +
                  R"(","root":"/","source":{"kind":"local"},"added":"2026-01-01T00:00:00Z"},)"
                  R"("config":{"kind":"announce","label":"Team hook","settings":{"service":")" + service +
                  R"("}},"version":"1.0.0","artifacts":[],"notes":"- Faster start","channel":"stable",)"
                  R"("announce":{"urls":{"GitHub":"https://github.com/acme/app/releases/tag/v1.0.0"},)"
                  R"("sha256":{"App.dmg":")" + kDigest + R"("},"channel":"stable"}})")
        .value();
  }
  testkit::RunResult run(const pl::publish::PublishInput& in, const kind_calls::Given& secrets) {
    return kind_calls::execute(in, secrets, {{"PORTLARK_HOME", (t / "store").string()}});
  }
};

TEST(AnnouncePost, SignedWebhookAndSlackText) {
  Post p;
  p.server.on("POST", "/hook/T0K3N", Reply{.status = 204});
  const std::string address = p.server.url("/hook/T0K3N");
  // The spaces around the secret matter: the signature checked below is keyed with the bare word,
  // so it matches if they are trimmed before signing.
  auto sent = p.run(p.input("webhook"), {{"webhook:url", address}, {"webhook:secret", " s3cret "}});
  ASSERT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(sent.out, "info Announced Acme 1.0.0 on Team hook.\n"
                      R"({"url":null,"remote_id":null,"manual_steps":[],"already_published":false,"by_hand":false,"processing":false})"
                      "\n");
  const auto seen = p.server.requests().back();
  // Compared byte for byte, key order included, because the signature covers exactly these bytes.
  const std::string body = R"({"product":"Acme","version":"1.0.0","channel":"stable","notes":"- Faster start",)"
                           R"("urls":{"GitHub":"https://github.com/acme/app/releases/tag/v1.0.0"},"sha256":{"App.dmg":")" +
                           kDigest + R"("}})";
  EXPECT_EQ(seen.body, body);
  EXPECT_EQ(seen.header("content-type"), "application/json");
  EXPECT_EQ(seen.header("User-Agent"), "Portlark/0.1.0");
  testkit::write_file(p.t / "body", body);
  // The expected signature comes from the openssl tool, independently of the code under test. With
  // -r it prints the hex digest first and the file name after, so the first 64 characters are the
  // digest.
  auto hmac = testkit::run_program("/bin/sh", {"-c", "openssl dgst -sha256 -hmac s3cret -r '" + (p.t / "body").string() + "'"});
  EXPECT_EQ(seen.header("X-Portlark-Signature"), "sha256=" + hmac.out.substr(0, 64));

  // A signing secret of spaces cannot be stored; without one the post goes unsigned.
  ASSERT_EQ(p.run(p.input("webhook"), {{"webhook:url", address}}).status, 0);
  EXPECT_EQ(p.server.requests().back().header("X-Portlark-Signature"), "");

  ASSERT_EQ(p.run(p.input("slack", "A&B <beta>"), {{"slack:webhook", address}}).status, 0);
  const std::string text = p.server.requests().back().body;
  EXPECT_TRUE(text.starts_with(R"({"text":"*A&amp;B &lt;beta&gt; 1.0.0* is out.)")) << text;
  // In this raw string \n is a backslash and an n, the JSON escape as it travels in the body, not
  // a line break.
  EXPECT_TRUE(text.ends_with(R"(\n<https://github.com/acme/app/releases/tag/v1.0.0|GitHub>"})")) << text;
}

TEST(AnnouncePost, RefusedUnansweredAndUnsentPostsNeverShowTheAddress) {
  Post p;
  // The secret part of the address recurs through the whole page: 12 characters, then 555 repeats
  // of 18, make 10,002. Wherever the page is cut for the message, the masking has to hold.
  std::string page = "<html><body>";
  while (page.size() < 10'000) page += "Slow down, T0K3N. ";
  p.server.on("POST", "/api/webhooks/T0K3N", Reply{.status = 429, .body = page, .content_type = "text/html"});
  auto refused = p.run(p.input("discord"), {{"discord:webhook", p.server.url("/api/webhooks/T0K3N")}});
  EXPECT_EQ(refused.status, 1);
  const std::string head = "Posting to Discord failed (429 Too Many Requests): ";
  // Fatal, because the next line computes an offset from this find, and npos would give a
  // meaningless one.
  ASSERT_TRUE(refused.err.find(head) != std::string::npos) << refused.err;
  const std::string shown = refused.err.substr(refused.err.find(head) + head.size());
  EXPECT_EQ(shown.substr(0, 12), "<html><body>");
  // At most 500 characters of the page (each mask counts as four).
  EXPECT_LE(std::count_if(shown.begin(), shown.end(), [](char c) { return (c & 0xC0) != 0x80; }), 501);
  // Both streams are searched, since the address could leak through a progress line as well as
  // through the error.
  EXPECT_EQ((refused.out + refused.err).find("T0K3N"), std::string::npos);

  const auto closed_at = testkit::refused_port();
  const std::string closed = closed_at.url("/in/T0K3N");
  auto unanswered = p.run(p.input("webhook"), {{"webhook:url", closed}});
  EXPECT_EQ(unanswered.status, 1);
  EXPECT_NE(unanswered.err.find("Posting to a webhook: "), std::string::npos) << unanswered.err;
  EXPECT_EQ(unanswered.err.find("T0K3N"), std::string::npos) << unanswered.err;

  const std::size_t before = p.server.requests().size();
  // Both cases fail on the stored secret itself: one is missing, the other is a plain http
  // address. The second message describes the problem without quoting the address.
  const std::pair<kind_calls::Given, std::string> unsent[] = {
      {{}, "no secret stored for webhook:url: add it in Accounts"},
      {{{"webhook:url", "http://hooks.example/T0K3N"}},
       "The webhook address saved in Accounts is not a web address that starts with https://. Paste it again."},
  };
  for (const auto& [secrets, want] : unsent) {
    auto r = p.run(p.input("webhook"), secrets);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
  }
  EXPECT_EQ(p.server.requests().size(), before);
}

}  // namespace
