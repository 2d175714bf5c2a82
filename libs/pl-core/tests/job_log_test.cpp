/*
 * Follows log text from the pieces it is split into, through the buffering sink, to the file and
 * back through the reader. A stored line is a three-letter stream tag, a space and the text. The
 * tests fix when the buffer goes out, what happens at the size cap, and how the reader treats
 * damaged or very long files.
 */
#include "pl/jobs/log.hpp"

#include <gtest/gtest.h>

#include "pl/base/text.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace std::chrono_literals;
using pl::jobs::LogSink;
using pl::runner::LogLine;
using pl::runner::Stream;

const std::string kCut = " ... [line cut at 64 KB]";

std::shared_ptr<LogSink> open_sink(const std::filesystem::path& p, uint64_t cap = pl::jobs::kLogCap) {
  auto s = LogSink::open(p, cap);
  EXPECT_TRUE(s.has_value());
  return *s;
}

// The sink takes pieces, not raw text, so splitting and cutting must come first.
void write_text(LogSink& sink, Stream s, std::string_view text) { sink.write(s, pl::jobs::log_pieces(text)); }

TEST(JobLog, PiecesAreCutSplitAndStrippedOfCarriageReturns) {
  // Empty text still gives one piece, and a line feed at the end gives an empty last one. Several
  // carriage returns before a line feed go together.
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", {""}},
      {"one", {"one"}},
      {"a\r\nb\r\n", {"a", "b", ""}},
      {"x\r\r\ny", {"x", "y"}},
      {std::string(70000, 'a'), {std::string(65536, 'a') + kCut}},
  };
  for (const auto& c : cases) EXPECT_EQ(pl::jobs::log_pieces(c.text), c.pieces) << c.text.substr(0, 20);

  // "é" is two bytes: 65,535 bytes of ASCII put one across the cut.
  std::string text = std::string(65535, 'a') + "éé";
  // A cut at 65,536 would keep the first half of an "é", so it moves back one byte to 65,535 and
  // the piece stays valid UTF-8.
  auto pieces = pl::jobs::log_pieces(text);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0], std::string(65535, 'a') + kCut);
  EXPECT_TRUE(pl::text::is_utf8(pieces[0]));
}

TEST(JobLog, OutputWaitsForTheClockInfoGoesOutAtOnce) {
  pl::clock::FakeClock clock;
  pl::clock::ScopedClock scoped(clock);
  testkit::TempDir dir;
  auto path = dir / "j.log";
  auto sink = open_sink(path);
  write_text(*sink, Stream::out, "first");
  write_text(*sink, Stream::err, "second");
  EXPECT_EQ(testkit::read_file(path), "");
  clock.advance(250ms);
  // The time is looked at when a line is written: moving the clock alone puts nothing in the file,
  // but this write finds 250 ms gone by and takes the two waiting lines out with it.
  write_text(*sink, Stream::out, "third");
  EXPECT_EQ(testkit::read_file(path), "out first\nerr second\nout third\n");
  write_text(*sink, Stream::out, "fourth");
  write_text(*sink, Stream::info, "$ make");
  EXPECT_EQ(testkit::read_file(path), "out first\nerr second\nout third\nout fourth\ninf $ make\n");
  // 10 + 11 + 10 + 11 + 11 bytes for the five lines.
  EXPECT_EQ(sink->written(), 53u);  // every line's bytes with its tag, space and newline
  write_text(*sink, Stream::out, "last");
  sink.reset();  // the last holder writes the buffer out
  EXPECT_EQ(testkit::read_file(path).substr(53), "out last\n");
}

TEST(JobLog, CapWritesTheTruncationLineOnceAndNothingAfter) {
  testkit::TempDir dir;
  auto path = dir / "j.log";
  auto sink = open_sink(path, 20);
  write_text(*sink, Stream::out, "0123456789");  // 15 bytes taken
  write_text(*sink, Stream::out, "a\nb\nc");     // "a" would make 21: the cap is reached
  // An info line normally goes out at once, but after the cap it is dropped like the rest. The
  // truncation line itself may go past the 20 bytes.
  write_text(*sink, Stream::info, "later");
  EXPECT_TRUE(sink->truncated());
  EXPECT_EQ(testkit::read_file(path),
            "out 0123456789\ninf Log truncated here: the log reached its size limit. The job keeps running.\n");
}

TEST(JobLog, ReadingGivesTheLastLinesWithTheirStreams) {
  testkit::TempDir dir;
  auto path = dir / "j.log";
  std::string text;
  for (int i = 0; i < 20; ++i) text += (i % 2 ? "err line " : "out line ") + std::to_string(i) + "\n";
  testkit::write_file(path, text);
  auto lines = pl::jobs::read_log(path, 5);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], (LogLine{Stream::err, "line 15"}));
  EXPECT_EQ(lines[3], (LogLine{Stream::out, "line 18"}));
  EXPECT_TRUE(pl::jobs::read_log(path, 0).empty());
  EXPECT_TRUE(pl::jobs::read_log(dir / "missing.log", 10).empty());
  EXPECT_EQ(pl::jobs::read_log(path, 100).size(), 20u);
}

TEST(JobLog, OddLinesReadAsInfoAndBadBytesAsReplacement) {
  testkit::TempDir dir;
  auto path = dir / "j.log";
  // A tag is three characters and a space. "ab", "out" and "hello world" have none and are kept
  // whole as info, while "xyz " has the form of a tag, so it is taken off and its unknown stream
  // becomes info. The final line feed ends the empty line and adds no other.
  testkit::write_file(path, "ab\nout\nhello world\nxyz text\ninf \nout bad \xff byte\n\n");
  auto lines = pl::jobs::read_log(path, 10);
  std::vector<LogLine> want = {
      {Stream::info, "ab"},   {Stream::info, "out"}, {Stream::info, "hello world"},
      {Stream::info, "text"}, {Stream::info, ""},    {Stream::out, "bad \xEF\xBF\xBD byte"},
      {Stream::info, ""},
  };
  EXPECT_EQ(lines, want);
}

TEST(JobLog, LongLogsReadOnlyWholeLinesOfTheLastWindow) {
  testkit::TempDir dir;
  auto path = dir / "big.log";
  std::string line = "out " + std::string(995, 'x') + "\n";  // 1,000 bytes
  std::string text;
  for (int i = 0; i < 9000; ++i) text += line;  // 9 MB: more than the window
  testkit::write_file(path, text);
  // 8 MiB are 8,388,608 bytes: 8,388 lines of 1,000 and 608 bytes of an earlier one.
  auto lines = pl::jobs::read_log(path, 100000);
  // The last 8 MiB hold 8,388 whole lines and the tail of one more, which is dropped.
  EXPECT_EQ(lines.size(), 8388u);
  for (const auto& l : lines) ASSERT_EQ(l.text.size(), 995u);

  // No newline in the last 8 MiB: the one piece comes back whole (cut), as stdout.
  auto huge = dir / "huge.log";
  // The window begins inside the long line, so no tag is in sight; "out start" lies before it and
  // must not show up.
  testkit::write_file(huge, "out start\n" + std::string(9 * 1024 * 1024, 'y'));
  lines = pl::jobs::read_log(huge, 10);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], (LogLine{Stream::out, std::string(65536, 'y') + kCut}));
}

TEST(JobLog, WrittenLongLineReadsBackCut) {
  testkit::TempDir dir;
  auto path = dir / "j.log";
  auto sink = open_sink(path);
  // In the file the line is longer than 64 KB, by its tag and the cut mark. Reading must not cut
  // it again, or the mark would be damaged.
  write_text(*sink, Stream::out, std::string(70000, 'a'));
  // Read through the sink: the buffered line is seen without waiting for the clock.
  auto lines = pl::jobs::read_log(path, 1, sink.get());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], (LogLine{Stream::out, std::string(65536, 'a') + kCut}));
}

}  // namespace
