// Signing identities: reading `security find-identity` listings, kinds, teams
// and problems, merging, matching a wanted identity and its sentence.
#include "pl/package/sign/identity.hpp"

#include <gtest/gtest.h>

#include "pl/base/text.hpp"
#include "pl/json/json.hpp"

namespace {

namespace sign = pl::package::sign;
using sign::IdentityKind;
using sign::SigningIdentity;

// Follows a signing identity from a printed listing to the sentence a user reads. parse_identities
// turns lines into SigningIdentity values, with kind and team taken from the name and the problem
// from the status; merge_identities joins lists by hash; check_identity picks an entry for a
// wanted text, and identity_problem words the outcome. The first tests build listing text with
// line(), the later ones build values directly with identity(). The constants are shared and read
// only.
const std::string kHash = "0123456789ABCDEF0123456789ABCDEF01234567";
// Like kHash it has 40 digits and contains letters. The letters matter: lower-casing a hash has to
// give a different text for the case tests to mean anything.
const std::string kHash2 = "89ABCDEF0123456789ABCDEF0123456789ABCDEF";
const std::string kName = "Developer ID Application: Example Team (AB12CD34EF)";

// The number is "1)" on each line made here, even when several are joined into one listing, so a
// parser that told entries apart by their number would fail. An empty status leaves out the space
// before it as well.
std::string line(const std::string& hash, const std::string& name, const std::string& status = "") {
  return "  1) " + hash + " \"" + name + "\"" + (status.empty() ? "" : " " + status) + "\n";
}

SigningIdentity identity(std::string name, std::string sha1, std::optional<std::string> problem = std::nullopt) {
  SigningIdentity id;
  id.name = std::move(name);
  id.sha1 = std::move(sha1);
  // Reads id.name and not the parameter, which was moved from above and no longer has a known
  // value. Kind and team come from the same functions the tests check, so a made identity agrees
  // with a parsed one.
  id.kind = sign::kind_of(id.name);
  id.team = sign::team_of(id.name);
  id.problem = std::move(problem);
  return id;
}

TEST(SignParse, ReadsAValidLineAndItsJsonForm) {
  auto ids = sign::parse_identities(line(kHash, kName));
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0],
            (SigningIdentity{kName, kHash, IdentityKind::developer_id_application, "AB12CD34EF", std::nullopt}));
  // The raw strings use the delimiter J because the JSON itself contains a parenthesis followed by
  // a quote, which would end a plain raw string too early. An absent problem is written as null,
  // not left out.
  const std::string json = R"J([{"name":"Developer ID Application: Example Team (AB12CD34EF)","sha1":")J" + kHash +
                           R"J(","kind":"developer_id_application","team":"AB12CD34EF","problem":null}])J";
  EXPECT_EQ(pl::json::to_compact(ids), json);
}

TEST(SignParse, StatusesGiveProblems) {
  struct Case {
    std::string status;
    std::optional<std::string> problem;
  };
  // A marker may sit anywhere in the status, as in "(CSSMERR_TP_CERT_EXPIRED)". When two are
  // present, "expired" wins over "revoked". A status without a known marker still makes the
  // identity unusable as "not valid", even the empty "()"; only a line with no status has no
  // problem.
  for (const auto& c : std::vector<Case>{{"", std::nullopt},
                                         {"(CSSMERR_TP_CERT_EXPIRED)", "expired"},
                                         {"(CSSMERR_TP_CERT_REVOKED)", "revoked"},
                                         {"(CSSMERR_TP_NOT_TRUSTED)", "not trusted"},
                                         {"(UNTRUSTED)", "not trusted"},
                                         {"((EXPIRED, REVOKED))", "expired"},
                                         {"(CSSMERR_TP_INVALID_POLICY)", "not valid"},
                                         {"(expired)", "not valid"},  // the markers are upper case
                                         {"()", "not valid"}}) {
    auto ids = sign::parse_identities(line(kHash, kName, c.status));
    ASSERT_EQ(ids.size(), 1u) << c.status;
    EXPECT_EQ(ids[0].problem, c.problem) << c.status;
  }
}

TEST(SignParse, SkipsMalformedLinesHeadingsAndCounts) {
  // The first nine entries each break the accepted form in one place. The row with "g" first drops
  // a digit, so the length stays 40 and only the character is wrong. The last three are the
  // headings and the count that surround real entries in a listing.
  for (const std::string& bad : std::vector<std::string>{
           "  1) " + kHash.substr(1) + " \"" + kName + "\"",   // 39 digits
           "  1) " + kHash + "A \"" + kName + "\"",            // 41 digits
           "  1) " + kHash.substr(1) + "g \"" + kName + "\"",  // not hexadecimal
           "  1a) " + kHash + " \"" + kName + "\"",            // a letter in the number
           ") " + kHash + " \"" + kName + "\"",                // no number
           "  1) " + kHash + "\"" + kName + "\"",              // no space after the hash
           "  1) " + kHash,                                    // nothing after the hash
           "  1) " + kHash + " \"" + kName,                    // no closing quote
           "  1) " + kHash + " " + kName,                      // no quotes
           "Policy: Code Signing",
           "  Matching identities",
           "     2 valid identities found",
       }) {
    EXPECT_TRUE(sign::parse_identities(bad + "\n").empty()) << bad;
  }
  EXPECT_TRUE(sign::parse_identities("").empty());
}

TEST(SignParse, AWholeListingKeepsTheFirstLineOfAHash) {
  // Mixes CRLF and LF line ends, a hash of only 20 digits, and a last line without a line end.
  // kHash and kHash2 both come back later, and the final kHash2 entry even has another name; it is
  // still dropped, because the hash alone decides what is a duplicate.
  const std::string listing =
      "Policy: Code Signing\r\n  Matching identities\r\n" + line(kHash, kName, "(CSSMERR_TP_CERT_EXPIRED)") +
      line(kHash2, "Apple Development: A (XYZ9)") + line(kHash, kName) + "  1) " + kHash2.substr(0, 20) + " \"x\"\n" +
      "     3 identities found\n"
      "\n"
      "Valid identities only\n" +
      line(kHash2, "Apple Development: A (XYZ9)") + "  2) " + kHash2 +
      " \"Mac Developer: say \"hi\" (Q1)\"\t \r\n     1 valid identities found";
  auto ids = sign::parse_identities(listing);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0].sha1, kHash);
  EXPECT_EQ(ids[0].problem, "expired");  // the first line wins, with its problem
  EXPECT_EQ(ids[1].name, "Apple Development: A (XYZ9)");
  EXPECT_EQ(ids[1].problem, std::nullopt);

  // The name runs from the first quote to the last one, so quotes inside it survive. Spaces after
  // the closing quote are ignored, and the number before the parenthesis need not be 1.
  auto quoted = sign::parse_identities("  7) " + kHash + " \"Mac Developer: say \"hi\" (Q1)\"  ");
  ASSERT_EQ(quoted.size(), 1u);
  EXPECT_EQ(quoted[0].name, "Mac Developer: say \"hi\" (Q1)");
  EXPECT_EQ(quoted[0].kind, IdentityKind::apple_development);
  EXPECT_EQ(quoted[0].sha1, kHash);  // kept as printed
  // A lower-case hash is accepted and is not turned into upper case.
  auto lower = sign::parse_identities(line(pl::text::to_ascii_lower(kHash), kName));
  ASSERT_EQ(lower.size(), 1u);
  EXPECT_EQ(lower[0].sha1, pl::text::to_ascii_lower(kHash));
}

TEST(SignParse, KindsAndTeamsFromTheName) {
  struct Case {
    std::string name;
    IdentityKind kind;
    std::optional<std::string> team;
  };
  // The kind depends on the exact start of the name, colon and case included; otherwise it is
  // "other", though the team is still read. The team is the last pair of parentheses, so "A (B)
  // (C2)" gives C2. It must end the name, apart from trailing space, and hold capitals or digits:
  // "(t1)", "(T 1)" and "()" give none.
  for (const auto& c : std::vector<Case>{
           {"Developer ID Application: A (T1)", IdentityKind::developer_id_application, "T1"},
           {"Developer ID Installer: A (T1)", IdentityKind::developer_id_installer, "T1"},
           {"Apple Distribution: A (T1)", IdentityKind::apple_distribution, "T1"},
           {"Mac App Distribution: A", IdentityKind::apple_distribution, std::nullopt},
           {"3rd Party Mac Developer Application: A (T1) ", IdentityKind::apple_distribution, "T1"},
           {"Mac Installer Distribution: A (T1)", IdentityKind::mac_installer_distribution, "T1"},
           {"3rd Party Mac Developer Installer: A (T1)", IdentityKind::mac_installer_distribution, "T1"},
           {"Apple Development: a@b.example (T1)", IdentityKind::apple_development, "T1"},
           {"Mac Developer: A (T1)", IdentityKind::apple_development, "T1"},
           {"iPhone Developer: A (T1)", IdentityKind::other, "T1"},
           {"developer ID Application: A (T1)", IdentityKind::other, "T1"},
           {"Developer ID Application A (T1)", IdentityKind::other, "T1"},
           {"Apple Development: A (T 1)", IdentityKind::apple_development, std::nullopt},
           {"Apple Development: A (t1)", IdentityKind::apple_development, std::nullopt},
           {"Apple Development: A ()", IdentityKind::apple_development, std::nullopt},
           {"Apple Development: A T1)", IdentityKind::apple_development, std::nullopt},
           {"Apple Development: A (T1) x", IdentityKind::apple_development, std::nullopt},
           {"Apple Development: A (B) (C2)", IdentityKind::apple_development, "C2"},
       }) {
    EXPECT_EQ(sign::kind_of(c.name), c.kind) << c.name;
    EXPECT_EQ(sign::team_of(c.name), c.team) << c.name;
  }
}

TEST(SignMerge, AppendsOnlyNewHashesInOrder) {
  std::vector<SigningIdentity> list = {identity("A", kHash), identity("B", kHash2)};
  const std::string third(40, 'C'), fourth(40, 'D');
  // Two entries repeat hashes already in the list, and "C again" repeats one that arrives in this
  // same call. Two plus two new ones makes four, so each addition has to count as known for the
  // entries after it.
  std::vector<SigningIdentity> more = {identity("A again", kHash), identity("C", third), identity("B again", kHash2),
                                       identity("D", fourth), identity("C again", third)};
  sign::merge_identities(list, more);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, "A");
  EXPECT_EQ(list[1].name, "B");
  EXPECT_EQ(list[2].name, "C");
  EXPECT_EQ(list[3].name, "D");
  // Hashes compare byte for byte.
  sign::merge_identities(list, std::vector{identity("lower", pl::text::to_ascii_lower(kHash))});
  // The lower-case form of kHash is therefore a fifth entry, although check_identity does match
  // hashes in either case.
  EXPECT_EQ(list.size(), 5u);
}

TEST(SignCheck, MatchesDashHashesAndNameParts) {
  const auto expired = identity("Developer ID Application: Old (T1)", kHash, "expired");
  const auto good = identity("Developer ID Application: New (T1)", kHash2);
  const auto dev = identity("Apple Development: Me (T2)", std::string(40, 'E'));
  // The expired identity comes first on purpose for the checks below: where a text fits both
  // Developer ID entries, taking simply the first match would give the wrong one.
  const std::vector<SigningIdentity> list = {expired, good, dev};

  EXPECT_EQ(sign::check_identity(list, "-"), sign::IdentityCheck(sign::AdHoc{}));
  EXPECT_EQ(sign::check_identity(list, " \t- "), sign::IdentityCheck(sign::AdHoc{}));
  // The dash needs no certificate, so it is accepted even with an empty list.
  EXPECT_EQ(sign::check_identity({}, "-"), sign::IdentityCheck(sign::AdHoc{}));
  EXPECT_EQ(sign::check_identity(list, pl::text::to_ascii_lower(kHash2)), sign::IdentityCheck(sign::Usable{good}));
  // Fits both the expired and the new identity; the usable one is chosen although it stands later.
  EXPECT_EQ(sign::check_identity(list, "Developer ID Application"), sign::IdentityCheck(sign::Usable{good}));
  // The wanted text is trimmed before the search. Only the expired entry contains "Old", so it is
  // returned as Unusable, which lets the caller name the problem instead of reporting nothing
  // found.
  EXPECT_EQ(sign::check_identity(list, " Old "), sign::IdentityCheck(sign::Unusable{expired}));
  EXPECT_EQ(sign::check_identity(list, kHash), sign::IdentityCheck(sign::Unusable{expired}));
  EXPECT_EQ(sign::check_identity(list, "developer id"), sign::IdentityCheck(sign::Missing{}));  // names: case-sensitive
  // A hash has to match in full, unlike a name, where a part is enough. With 39 of 40 digits
  // nothing fits.
  EXPECT_EQ(sign::check_identity(list, kHash.substr(0, 39)), sign::IdentityCheck(sign::Missing{}));
  EXPECT_EQ(sign::check_identity({}, "X"), sign::IdentityCheck(sign::Missing{}));
  // An empty wanted text is in every name.
  EXPECT_EQ(sign::check_identity(list, "  "), sign::IdentityCheck(sign::Usable{good}));
  // With no usable entry to prefer, the empty text falls back to the expired one.
  EXPECT_EQ(sign::check_identity(std::vector{expired}, ""), sign::IdentityCheck(sign::Unusable{expired}));
}

TEST(SignProblem, SentencesNameTheUsableCertificates) {
  const auto expired = identity("Developer ID Application: Old (T1)", kHash, "expired");
  const auto good = identity("Developer ID Application: New (T1)", kHash2);
  const auto dev = identity("Apple Development: Me (T2)", std::string(40, 'E'));

  // "none" stands both for an empty list and for a list where each entry has a problem, so the
  // sentence below is never left with a gap after its colon.
  EXPECT_EQ(sign::usable_names({}), "none");
  EXPECT_EQ(sign::usable_names(std::vector{expired}), "none");
  // The names keep the order of the list, joined by "; ", and the expired one is skipped.
  EXPECT_EQ(sign::usable_names(std::vector{expired, good, dev}),
            "Developer ID Application: New (T1); Apple Development: Me (T2)");

  const std::vector<SigningIdentity> list = {expired, good, dev};
  // No sentence means that signing can go ahead, either ad hoc or with a usable certificate.
  EXPECT_EQ(sign::identity_problem(list, "-"), std::nullopt);
  EXPECT_EQ(sign::identity_problem(list, "New"), std::nullopt);
  // The sentence quotes the full name of the matched certificate, not the "Old" that was asked
  // for.
  EXPECT_EQ(sign::identity_problem(list, "Old"),
            "The signing certificate \"Developer ID Application: Old (T1)\" is expired. Make a new one (Xcode, "
            "Settings, Accounts, Manage Certificates), then choose it in Settings, Signing. Certificates that can "
            "sign here: Developer ID Application: New (T1); Apple Development: Me (T2).");
  // Here nothing matched, so the wanted text itself is quoted, with its spaces, although the
  // search trims them.
  EXPECT_EQ(sign::identity_problem(list, " Nobody "),
            "No signing certificate named \" Nobody \" is in this computer's keyring. Certificates that can sign here: "
            "Developer ID Application: New (T1); Apple Development: Me (T2). Choose one in Settings, Signing, or use "
            "ad hoc signing (-) on this computer.");
  EXPECT_EQ(sign::identity_problem({}, "X"),
            "No signing certificate named \"X\" is in this computer's keyring. Certificates that can sign here: none. "
            "Choose one in Settings, Signing, or use ad hoc signing (-) on this computer.");
  // The word after "is" comes from the identity's own problem, here "revoked" where the earlier
  // sentence had "expired". Only that part is searched for, since the rest of the sentence is
  // compared in full above.
  EXPECT_NE(sign::identity_problem(std::vector{identity("Odd", std::string(40, 'F'), "revoked")}, "Odd")
                ->find("\"Odd\" is revoked."),
            std::string::npos);
}

}  // namespace
