/*
 * Checks how addresses are taken apart and how untrusted values are put into them. Parsing cases
 * cover normalising and refusal; building cases cover segments, queries and form bodies, where a
 * value must not gain a meaning of its own. Functions that can refuse return an empty optional,
 * which differs from an empty list or text.
 */
#include <gtest/gtest.h>

#include "pl/net/http.hpp"
#include "pl/net/url.hpp"

namespace {

using pl::http::url_parts;

TEST(Url, PartsOfAnyScheme) {
  struct Case {
    std::string address;
    std::string scheme, user, host, port;
  };
  // Outer spaces are trimmed, and tabs and line ends inside are removed. The scheme is lower-cased
  // but the user name is not. A port equal to the scheme's default comes back empty, as 443 does
  // for https, and an IPv6 host keeps its brackets.
  const Case cases[] = {
      {" https://registry.npm.example ", "https", "", "registry.npm.example", ""},
      {"HTTPS://Me@host.example:443/x", "https", "Me", "host.example", ""},
      {"http://h.example:8080/a?b", "http", "", "h.example", "8080"},
      {"ssh://git@git.company.example:2222/team/app.git", "ssh", "git", "git.company.example", "2222"},
      {"http://[::1]:9/", "http", "", "[::1]", "9"},
      {"https://a.example\t/x\n", "https", "", "a.example", ""},
  };
  for (const auto& c : cases) {
    auto u = url_parts(c.address);
    // Stops the test here, because the next lines read through the optional.
    ASSERT_TRUE(u) << c.address;
    EXPECT_EQ(u->scheme, c.scheme) << c.address;
    EXPECT_EQ(u->user, c.user) << c.address;
    EXPECT_EQ(u->host, c.host) << c.address;
    EXPECT_EQ(u->port, c.port) << c.address;
  }
  auto full = url_parts("https://u:pw@h.example/p?q=1#top");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->path, "/p");
  EXPECT_EQ(full->password, "pw");
  EXPECT_EQ(full->query, "q=1");
  EXPECT_EQ(full->fragment, "top");
  // The git@host:path form has no scheme, so it is refused rather than guessed at.
  for (std::string bad : {"", "git@github.com:team/app.git", "no scheme here", "https://bad host/"})
    EXPECT_FALSE(url_parts(bad)) << bad;
}

TEST(Url, LoopbackHosts) {
  // The whole 127 block counts, not just 127.0.0.1. IPv6 must be in brackets, the form in which
  // url_parts returns a host.
  for (std::string yes : {"localhost", "LocalHost", "127.0.0.1", "127.255.0.9", "[::1]"})
    EXPECT_TRUE(pl::http::is_loopback_host(yes)) << yes;
  for (std::string no : {"", "localhost.example", "128.0.0.1", "::1", "[::2]", "127.0.0.1.example"})
    EXPECT_FALSE(pl::http::is_loopback_host(no)) << no;
}

TEST(Url, EscapingKeepsAValueInOneSegmentAndFormBodies) {
  // Dots stay as they are; escaping the slashes is what stops ".." from becoming a segment. A
  // space becomes %20, not "+".
  EXPECT_EQ(pl::http::query_escape("x/../../other?a=b#c d"), "x%2F..%2F..%2Fother%3Fa%3Db%23c%20d");
  EXPECT_EQ(pl::http::form_body({{"a b", "1+2&3"}, {"grant_type", "refresh_token"}, {"e", ""}}),
            "a%20b=1%2B2%263&grant_type=refresh_token&e=");
}

TEST(Url, PathSegmentsNeverNameThisPathOrTheOneAbove) {
  // "." and ".." cannot be made harmless by escaping, since URL parsers treat %2e as a dot as
  // well, so they are refused. Longer names such as "..." are ordinary.
  for (std::string bad : {"", ".", ".."}) EXPECT_EQ(pl::http::path_segment(bad), std::nullopt) << bad;
  const std::pair<std::string, std::string> good[] = {
      {"...", "..."},
      {"a..", "a.."},
      {"x/../y", "x%2F..%2Fy"},
      {"{ec8030f7-c20a-464f-9b0e-13a3a9e97384}", "%7Bec8030f7-c20a-464f-9b0e-13a3a9e97384%7D"},
      {"tool@example.com", "tool@example.com"},
      {"a b?#", "a%20b%3F%23"}};
  for (const auto& [in, out] : good) EXPECT_EQ(pl::http::path_segment(in), out) << in;
}

TEST(Url, QueryAppendedByTheUrlFacility) {
  EXPECT_EQ(pl::http::with_query("https://auth.example/o/x",
                                 {{"redirect_uri", "http://127.0.0.1:4000"}, {"scope", "a b"}, {"s", "x=y&z"}}),
            "https://auth.example/o/x?redirect_uri=http%3A%2F%2F127.0.0.1%3A4000&scope=a%20b&s=x%3Dy%26z");
  // An address that already has a query is extended with "&" instead of a second "?".
  EXPECT_EQ(pl::http::with_query("https://auth.example/x?k=1", {{"a", "b"}}), "https://auth.example/x?k=1&a=b");
  EXPECT_FALSE(pl::http::with_query("not an address", {{"a", "b"}}));
}

TEST(Url, QueryPairsAreFormDecoded) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // "4%2F0a+b" decodes to "4/0a b". The broken escape %zz is kept as text, a name without "=" gets
  // an empty value, and the gap in "&&" yields no pair.
  EXPECT_EQ(pl::http::query_pairs("http://127.0.0.1/?code=4%2F0a+b&state=x%zz&flag&&e="),
            (Pairs{{"code", "4/0a b"}, {"state", "x%zz"}, {"flag", ""}, {"e", ""}}));
  // No query is an empty list; an address that does not parse is no list at all.
  EXPECT_EQ(pl::http::query_pairs("http://127.0.0.1/favicon.ico"), Pairs{});
  EXPECT_FALSE(pl::http::query_pairs("http://127.0.0.1 bad/"));
}

}  // namespace
