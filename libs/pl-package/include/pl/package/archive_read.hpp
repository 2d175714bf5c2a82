#pragma once
// The members of the archives a site may hold (ZIP, tar, gzip and a tar in
// gzip), read in this process so the secret scan can look into them: each
// member's path and bytes handed on in order, within bounds a crafted archive
// cannot pass (members, inflated bytes, a ratio no real file compresses to,
// overlapping entries), and a damaged archive told from a whole one. The
// secret scan of a site's files reads archives through it.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pl::package::archive_read {

// Why an archive was not read to its end.
struct Stop {
  enum Kind : uint8_t { damaged, too_large, bomb, by_reader } kind = damaged;
  std::string detail;  // "it is cut short", "more than 10,000 files"
};
using Step = std::expected<void, Stop>;

// What every archive inside one file of a site may take together.
struct Budget {
  static constexpr uint64_t kMembers = 10'000;
  static constexpr uint64_t kInflated = uint64_t{2} << 30;
  // Past this, a member that inflates to more than kRatio times its
  // compressed bytes is a bomb: real files stop far below it.
  static constexpr uint64_t kRatioFrom = uint64_t{64} << 20;
  static constexpr uint64_t kRatio = 200;
  uint64_t members = 0;
  uint64_t inflated = 0;
  Step count_member();
  Step count_inflated(uint64_t out, uint64_t out_of_member, uint64_t in_of_member);
};

// Where the members go, in the archive's order; an error from any call ends
// the reading with it.
struct Members {
  virtual ~Members() = default;
  // A plain file's path inside the archive (parts joined by "/").
  virtual Step begin(std::string_view path) = 0;
  virtual Step bytes(std::string_view piece) = 0;
  virtual Step end() = 0;
  // A member that cannot be read for what it is ("encrypted").
  virtual Step unread(std::string_view path, std::string_view why) = 0;
};

// A number field of a tar header: octal digits ended by a space or a NUL, or
// (GNU's form for large sizes) base 256 after a first byte with its high bit;
// none when it is neither.
std::optional<uint64_t> tar_number(std::string_view field);

// A tar stream, fed in pieces of any size.
class Tar {
 public:
  Tar(Members& to, Budget& budget) : to_(to), budget_(budget) {}
  Step feed(std::string_view piece);
  // The stream's end: one cut inside a header or a member is damaged.
  Step finish();

 private:
  Step header();
  Step complete();  // the entry's bytes all read
  enum class State : uint8_t { header, member, long_name, pax, skip, padding, ended };
  Members& to_;
  Budget& budget_;
  State state_ = State::header;
  std::string block_;       // the header being gathered, or a long name's or pax record's bytes
  uint64_t left_ = 0;       // bytes of the current entry still to come
  uint64_t padding_ = 0;    // bytes up to the next 512-byte boundary
  std::string next_name_;   // from a GNU long name or a pax "path" record
  std::optional<uint64_t> next_size_;  // from a pax "size" record
  bool in_member_ = false;
};

// A gzip stream (several members one after the other, as `cat a.gz b.gz`
// makes), fed in pieces; what it inflates to goes to `out`.
class Gunzip {
 public:
  Gunzip(std::function<Step(std::string_view)> out, Budget& budget);
  ~Gunzip();
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;
  Step feed(std::string_view piece);
  Step finish();

 private:
  struct State;
  State* state_;
};

// Random access to a whole archive.
struct Source {
  virtual ~Source() = default;
  virtual uint64_t size() const = 0;
  // Exactly n bytes at `at`, or false.
  virtual bool read_at(uint64_t at, char* into, size_t n) const = 0;
};

// A ZIP archive's members in the order of its central directory.
Step zip(const Source& source, Members& to, Budget& budget);

}  // namespace pl::package::archive_read
