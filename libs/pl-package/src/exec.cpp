#include "pl/package/exec.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pl/base/text.hpp"

namespace pl::package::exec {

std::string Probe::text() const {
  std::string out(text::trim_unicode_end(this->stdout));
  std::string_view err = text::trim_unicode_end(this->stderr);
  if (!err.empty()) {
    if (!out.empty()) out += '\n';
    out += err;
  }
  return out;
}

void KeptLines::push(std::string_view line) {
  // At its largest the buffer holds the dropped and the kept text and one line.
  if (buf_.size() + line.size() + 1 > buf_.capacity() && buf_.size() >= limit_)
    buf_.reserve(2 * limit_ + std::max(line.size(), runner::kMaxLine + runner::kCutMarker.size()) + 2);
  buf_.append(line);
  buf_ += '\n';
  // Drop whole lines from the front; the newest line always stays.
  while (buf_.size() - start_ > limit_) {
    const size_t nl = buf_.find('\n', start_);
    if (nl + 1 >= buf_.size()) break;
    start_ = nl + 1;
  }
  // Move the kept text to the front once as much has been dropped as is kept
  // at most: each byte is moved about once, and the buffer stays near twice
  // the limit.
  if (start_ > limit_) {
    buf_.erase(0, start_);
    start_ = 0;
  }
}

std::string KeptLines::take() && {
  buf_.erase(0, start_);
  start_ = 0;
  // The caller keeps the probe: give back the room of the dropped lines.
  if (buf_.capacity() > 2 * buf_.size() + 4096) buf_.shrink_to_fit();
  return std::move(buf_);
}

std::string arg(const fs::path& path) { return text::from_utf8_lossy(path.native()); }

fs::path anchored(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return ec ? path : abs;
}

fs::path run_dir(const fs::path& file) {
  std::error_code ec;
  fs::path parent = file.parent_path();
  if (!parent.empty() && fs::is_directory(parent, ec)) return parent;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : tmp;
}

Result<Probe> probe(const model::CommandSpec& command, const fs::path& dir, const jobs::JobCtx& job) {
  return probe(command, dir, job, LineObserver());
}

Result<Probe> probe(const model::CommandSpec& command, const fs::path& dir, const jobs::JobCtx& job,
                    const LineObserver& each) {
  if (job.token().is_cancelled()) return std::unexpected(msg("stopped"));
  runner::RunOptions opts;
  opts.cancel = job.token();
  KeptLines out, err;
  auto outcome = PL_TRY(runner::run(command, dir, std::move(opts), [&](const runner::LogLine& line) {
    if (line.stream != runner::Stream::info) {
      (line.stream == runner::Stream::out ? out : err).push(line.text);
      if (each) each(line);
    }
    job.line(line);
  }));
  if (outcome.cancelled) return std::unexpected(msg("stopped"));
  // No limit is set, so neither can fire; should one, it reads as the runner's would.
  if (outcome.timed_out || outcome.went_idle)
    return std::unexpected(msg(fmt::format("`{}` took too long", command.display())));
  return Probe{std::move(out).take(), std::move(err).take(), outcome.code, outcome.signal};
}

Result<Probe> step(const model::CommandSpec& command, const fs::path& dir, const jobs::JobCtx& job) {
  Probe p = PL_TRY(probe(command, dir, job));
  if (p.code == 0) return p;
  return std::unexpected(command_failed(command.display(), p.code, tail(p.text(), kTailLines), p.signal));
}

}  // namespace pl::package::exec
