#include "pl/runner/run.hpp"
#include "pl/runner/run_without.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/child.hpp"
#include "pl/base/text.hpp"
#include "pl/model/command.hpp"
#include "pl/model/host.hpp"
#include "pl/runner/git_overrides.hpp"
#include "pl/runner/pgroup.hpp"
#include "pl/runner/secret_scan.hpp"
#include "pl/tools/known.hpp"
#include "pl/tools/user_path.hpp"

namespace pl::runner {

namespace {

using std::chrono::milliseconds;
using Clock = clock::SteadyTime;

constexpr size_t kChunk = 65536;
constexpr size_t kPipe = 1 << 20;
constexpr size_t kRead = 256 * 1024;
constexpr milliseconds kNoPidfdPoll{50};

uint64_t ms_between(Clock from, Clock to) {
  if (to <= from) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<milliseconds>(to - from).count());
}

// What a line's bytes hold beyond plain ASCII, told sixteen (or eight) bytes
// at a time in one pass (most build output has none of it): escapes or
// carriage returns, and bytes above ASCII.
struct LineKind {
  bool special = false;  // an escape or a carriage return
  bool high = false;     // a byte above 0x7F
};
LineKind line_kind(std::string_view s) {
  const char* const p = s.data();
  const size_t n = s.size();
  size_t i = 0;
  bool special = false, high = false;
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i esc = _mm_set1_epi8(0x1b), cr = _mm_set1_epi8('\r');
    __m128i sp = _mm_setzero_si128(), hi = _mm_setzero_si128();
    auto take = [&](const char* q) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      hi = _mm_or_si128(hi, v);
      sp = _mm_or_si128(sp, _mm_or_si128(_mm_cmpeq_epi8(v, esc), _mm_cmpeq_epi8(v, cr)));
    };
    for (; i + 16 <= n; i += 16) take(p + i);
    if (i < n) take(p + n - 16);  // the last bytes, overlapping
    return {_mm_movemask_epi8(sp) != 0, _mm_movemask_epi8(hi) != 0};
  }
#else
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto has_zero = [](uint64_t v) { return (v - ones) & ~v & highs; };
  uint64_t hi = 0, sp = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    hi |= w;
    sp |= has_zero(w ^ (ones * 0x1b)) | has_zero(w ^ (ones * '\r'));
  }
  special = sp != 0;
  high = (hi & highs) != 0;
#endif
  for (; i < n; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    high |= (c & 0x80) != 0;
    special |= c == 0x1b || c == '\r';
  }
  return {special, high};
}

// Turns raw line bytes into a masked LogLine for the sink. The line's text
// buffer is reused from line to line, so a plain line costs no allocation.
class LineOut {
 public:
  LineOut(const Redactor& masker, const LineSink& sink) : masker_(masker), scan_(masker), sink_(sink) {}
  // `clean`: the bytes come from a read in which no secret starts inside them.
  void send(Stream stream, std::string_view bytes, bool cut, bool clean = false) {
    if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
    // A secret that crosses the cut would keep its head: the kept bytes that
    // begin a secret are masked as a whole one.
    const size_t head = cut ? masker_.secret_head_at_end(bytes) : 0;
    bytes.remove_suffix(head);
    line_.stream = stream;
    const LineKind kind = line_kind(bytes);
    if (!kind.special && !kind.high) {
      // The text is the bytes themselves.
      line_.text.assign(bytes.data(), bytes.size());
      if (!clean) line_.text = masker_.apply(std::move(line_.text));
    } else {
      if (!kind.high)
        line_.text.assign(bytes.data(), bytes.size());
      else
        line_.text = text::from_utf8_lossy(bytes);
      // Stripping may join the parts of a secret: masked afterwards, always.
      line_.text = masker_.apply(strip_ansi(std::move(line_.text)));
    }
    if (head > 0) line_.text += kMask;
    if (cut) line_.text += kCutMarker;
    sink_(line_);
  }
  // Where the next secret starts in a read, at or after `from`; npos for none.
  size_t next_secret(std::string_view read, size_t from) const { return scan_.find(read, from); }

 private:
  const Redactor& masker_;
  const SecretScan scan_;  // indexed once for the run
  const LineSink& sink_;
  LogLine line_;
};

// One output stream of the child: splits what is read into lines of at most
// kMaxLine bytes; the rest of a longer line is dropped.
struct Reader {
  child::Fd fd;
  Stream stream;
  std::string buf;
  bool cut = false;

  void feed(const char* p, size_t n, LineOut& out) {
    // One search of the whole read for every secret; a line wholly inside the
    // read that ends before the next occurrence is not searched again.
    const std::string_view read(p, n);
    const char* const begin = p;
    size_t next = out.next_secret(read, 0);
    while (n > 0) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
      size_t seg = nl ? static_cast<size_t>(nl - p) : n;
      if (nl && buf.empty() && !cut && seg <= kMaxLine) {
        const size_t end = static_cast<size_t>(nl - begin);
        const bool clean = next == std::string_view::npos || next >= end;
        out.send(stream, std::string_view(p, seg), false, clean);
        if (!clean) next = out.next_secret(read, end + 1);
      } else {
        size_t take = std::min(kMaxLine - buf.size(), seg);
        buf.append(p, take);
        if (take < seg) cut = true;
        if (nl) flush(out);
      }
      size_t used = nl ? seg + 1 : n;
      p += used;
      n -= used;
    }
  }
  void flush(LineOut& out) {
    out.send(stream, buf, cut);
    buf.clear();
    cut = false;
  }
  void finish(LineOut& out) {
    fd.reset();
    if (!buf.empty() || cut) flush(out);
  }
};

// Reads the child's output streams on a thread of its own into a few buffers
// that the run's thread splits, masks and hands to the sink: the copying out of
// the pipes overlaps that work. The sink is still called on the run's thread
// only, and memory stays at the few buffers, whatever the output.
class Pump {
 public:
  struct Piece {
    int stream;     // 0 or 1, the index of the stream's reader
    char* data;     // null: the stream ended (or could not be read)
    size_t size;
  };

  Pump(const int (&fds)[2], std::atomic<uint64_t>& activity, Clock start)
      : activity_(activity), start_(start), ready_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        quit_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    for (int r = 0; r < 2; ++r) fds_[r] = fds[r];
    for (auto& b : buffers_) {
      b.reset(new char[kRead]);
      free_.push_back(b.get());
    }
    if (!ready_ || !quit_) return;
    try {
      thread_ = std::thread([this] { loop(); });
      on_ = true;
    } catch (const std::system_error&) {
    }
  }
  ~Pump() { stop(); }
  Pump(const Pump&) = delete;
  Pump& operator=(const Pump&) = delete;

  // False when no thread could be had: the run reads the streams itself.
  bool on() const { return on_; }
  // Readable while pieces wait.
  int ready_fd() const { return ready_.get(); }
  // Stops reading; what was read stays for take.
  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      quitting_ = true;
    }
    room_.notify_all();
    const uint64_t one = 1;
    (void)!::write(quit_.get(), &one, sizeof one);
    thread_.join();
  }
  // Hands each piece waiting now to f in the order read, then reuses its
  // buffer. Only those: the run checks its limits between takes however fast
  // the child writes.
  template <class F>
  void take(F&& f) {
    uint64_t count;
    (void)!::read(ready_.get(), &count, sizeof count);
    size_t waiting;
    {
      std::lock_guard lock(mutex_);
      waiting = pieces_.size();
    }
    for (; waiting > 0; --waiting) {
      Piece piece{};
      {
        std::lock_guard lock(mutex_);
        piece = pieces_.front();
        pieces_.pop_front();
      }
      // The buffer goes back even when f throws.
      struct GiveBack {
        Pump& pump;
        char* data;
        ~GiveBack() {
          if (!data) return;
          {
            std::lock_guard lock(pump.mutex_);
            pump.free_.push_back(data);
          }
          pump.room_.notify_one();
        }
      } give_back{*this, piece.data};
      f(piece);
    }
  }

 private:
  static constexpr size_t kBuffers = 4;

  void loop() {
    bool open[2] = {fds_[0] >= 0, fds_[1] >= 0};
    while (open[0] || open[1]) {
      struct pollfd fds[3];
      int idx[2] = {-1, -1};
      nfds_t n = 0;
      for (int r = 0; r < 2; ++r)
        if (open[r]) {
          idx[r] = static_cast<int>(n);
          fds[n++] = {fds_[r], POLLIN, 0};
        }
      fds[n++] = {quit_.get(), POLLIN, 0};
      if (::poll(fds, n, -1) < 0) {
        if (errno == EINTR) continue;
        for (int r = 0; r < 2; ++r)
          if (open[r]) push({r, nullptr, 0});
        return;
      }
      if (fds[n - 1].revents) return;
      for (int r = 0; r < 2; ++r) {
        if (idx[r] < 0 || !fds[idx[r]].revents) continue;
        char* buffer = nullptr;
        {
          std::unique_lock lock(mutex_);
          room_.wait(lock, [&] { return !free_.empty() || quitting_; });
          if (quitting_) return;
          buffer = free_.back();
          free_.pop_back();
        }
        const ssize_t got = ::read(fds_[r], buffer, kRead);
        if (got > 0) {
          activity_.store(ms_between(start_, clock::steady_now()), std::memory_order_relaxed);
          push({r, buffer, static_cast<size_t>(got)});
          continue;
        }
        {
          std::lock_guard lock(mutex_);
          free_.push_back(buffer);
        }
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          open[r] = false;  // a read error counts as the end
          push({r, nullptr, 0});
        }
      }
    }
  }
  void push(Piece piece) {
    {
      std::lock_guard lock(mutex_);
      pieces_.push_back(piece);
    }
    const uint64_t one = 1;
    (void)!::write(ready_.get(), &one, sizeof one);
  }

  int fds_[2];
  std::atomic<uint64_t>& activity_;
  const Clock start_;
  child::Fd ready_, quit_;
  std::unique_ptr<char[]> buffers_[kBuffers];
  std::mutex mutex_;
  std::condition_variable room_;
  std::vector<char*> free_;
  std::deque<Piece> pieces_;
  bool quitting_ = false, on_ = false;
  std::thread thread_;
};

// SIGPIPE blocked on this thread while input is written, so a child that
// closes its input early gives EPIPE even where the process has not ignored it.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~SigpipeBlock() {
    if (!was_pending_) {
      struct timespec zero {};
      while (sigtimedwait(&set_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t set_, old_;
  bool was_pending_ = false;
};

// Kills and reaps the child when the run leaves before it was reaped (an
// error or an exception), so no zombie is left behind.
struct Reaper {
  pid_t pid;
  bool done = false;
  ~Reaper() {
    if (done) return;
    ::kill(pid, SIGKILL);
    child::wait_blocking(pid);
  }
};

// A name holding "=" would set another variable than the one named, and a NUL
// would cut the entry short: refused before anything starts.
template <class Vars>
std::optional<Error> bad_variable(const Vars& vars) {
  for (const auto& [name, value] : vars) {
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos)
      return msg(fmt::format("invalid environment variable name: {}", name));
    if (value.find('\0') != std::string::npos)
      return msg(fmt::format("the value of the environment variable {} holds a NUL byte", name));
  }
  return std::nullopt;
}

}  // namespace

std::string_view stream_name(Stream s) {
  switch (s) {
    case Stream::out:
      return "stdout";
    case Stream::err:
      return "stderr";
    case Stream::info:
      return "info";
  }
  return "info";
}

namespace {

// The one stop line of a run that did not end by itself.
void report_stop(const RunOutcome& outcome, const RunOptions& opts, const LineSink& sink) {
  if (outcome.cancelled) {
    sink(LogLine{Stream::info, "Stopped."});
  } else if (outcome.went_idle) {
    auto secs = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(*opts.idle).count());
    sink(LogLine{Stream::info, "Stopped: no output for " + describe_duration(secs)});
  } else if (outcome.timed_out) {
    auto secs = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(*opts.timeout).count());
    sink(LogLine{Stream::info, "Stopped: took longer than " + describe_duration(secs)});
  }
}

Result<RunOutcome> run_dropping(const model::CommandSpec& cmd, const fs::path& base, RunOptions opts,
                                const LineSink& sink, const std::function<bool(std::string_view)>& drop) {
  // The run's own masker: the caller's values, its variables' values and its input.
  std::error_code ec;
  Redactor masker = opts.redactor;
  for (const auto& [name, value] : opts.env)
    for (auto& part : secret_parts(value)) masker.add(std::move(part));
  if (opts.input)
    for (auto& part : secret_parts(*opts.input)) masker.add(std::move(part));

  // A relative program is the command's own file: looked up in, and started
  // from, the folder the command runs in, whatever folder this process is in.
  const fs::path cwd = cmd.workdir(base);
  auto program = tools::find_in(cmd.program, cwd);
  const bool has_folder = fs::is_directory(cwd, ec);
  if (!program && (has_folder || cmd.program.find('/') == std::string::npos))
    return std::unexpected(not_installed(cmd.program, model::only_on_macos(cmd.program).value_or("")));
  if (!has_folder) return std::unexpected(msg(fmt::format("folder not found: {}", cwd.string())));
  if (auto bad = bad_variable(cmd.env)) return std::unexpected(*bad);
  if (auto bad = bad_variable(opts.env)) return std::unexpected(*bad);

  LineOut out(masker, sink);
  {
    LogLine head{Stream::info, masker.apply("$ " + cmd.display())};
    sink(head);
  }

  // Environment: inherited, then a later setting wins.
  child::EnvMap env = child::inherited_env();
  if (drop) std::erase_if(env, [&](const auto& kv) { return drop(kv.first); });
  env["PATH"] = tools::user_path();
  for (const auto& [name, value] : cmd.env) env[name] = value;
  for (const auto& [name, value] : opts.env) env[name] = value;
  auto ci = cmd.env.find("CI");
  env["CI"] = ci != cmd.env.end() ? ci->second : "true";
  env["TERM"] = "dumb";
  env["NO_COLOR"] = "1";
  // The configuration query counts against the run's limit: a git that hangs
  // there (a network file system) is stopped like one that hangs later.
  const Clock begun = clock::steady_now();
  if (is_git_command(cmd.args)) {
    auto listed = git_overrides_until(*program, cwd,
                                      opts.timeout ? std::optional<Clock>(begun + *opts.timeout) : std::nullopt,
                                      opts.cancel.fd());
    if (!listed) {
      RunOutcome stopped;
      stopped.cancelled = opts.cancel.is_cancelled();
      stopped.timed_out = !stopped.cancelled;
      report_stop(stopped, opts, sink);
      stopped.elapsed_ms = ms_between(begun, clock::steady_now());
      return stopped;
    }
    for (auto& [name, value] : *listed) env[name] = std::move(value);
  }

  auto out_pipe = PL_TRY(child::make_pipe(true));
  auto err_pipe = PL_TRY(child::make_pipe(true));
  // A child that writes a lot hands over larger pieces, with fewer switches
  // between it and this loop; refused (over the system's limit), the pipe
  // keeps its size.
  ::fcntl(out_pipe.read.get(), F_SETPIPE_SZ, static_cast<int>(kPipe));
  std::optional<child::Pipe> in_pipe;
  if (opts.input) in_pipe = PL_TRY(child::make_pipe(false, true));
  std::optional<SigpipeBlock> sigpipe;
  if (opts.input) sigpipe.emplace();

  child::Spec spec{.path = program->string(),
                   .args = cmd.args,
                   .env = &env,
                   .cwd = cwd.string(),
                   .in = in_pipe ? in_pipe->read.get() : -1,
                   .out = out_pipe.write.get(),
                   .err = err_pipe.write.get(),
                   .new_group = true};
  const Clock start = clock::steady_now();
  pid_t pid = PL_TRY(child::spawn(spec));
  Reaper reaper{pid};
  GroupGuard guard(pid > 1 ? std::optional<GroupId>(pid) : std::nullopt);
  out_pipe.write.reset();
  err_pipe.write.reset();
  child::Fd input_fd;
  if (in_pipe) {
    in_pipe->read.reset();
    input_fd = std::move(in_pipe->write);
  }
  std::string_view input_left = opts.input ? std::string_view(*opts.input) : std::string_view{};
  if (input_left.empty()) input_fd.reset();

  // Through syscall(): the glibc header of this call lacks C linkage for C++.
  child::Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  const int cancel_fd = opts.cancel.fd();

  Reader readers[2] = {{std::move(out_pipe.read), Stream::out, {}, false},
                       {std::move(err_pipe.read), Stream::err, {}, false}};
  const int output_fds[2] = {readers[0].fd.get(), readers[1].fd.get()};
  Pump pump(output_fds, *opts.activity, start);
  std::unique_ptr<char[]> chunk(pump.on() ? nullptr : new char[kRead]);  // the reads without a pump
  auto take = [&](const Pump::Piece& piece) {
    Reader& rd = readers[piece.stream];
    if (piece.data)
      rd.feed(piece.data, piece.size, out);
    else
      rd.finish(out);
  };

  RunOutcome outcome;
  bool exited = false;
  int wstatus = 0;
  Clock exit_at{};
  const std::optional<Clock> total = opts.timeout ? std::optional<Clock>(begun + *opts.timeout) : std::nullopt;
  auto stop = [&] { kill_group(pid); };
  auto any_flag = [&] { return outcome.cancelled || outcome.timed_out || outcome.went_idle; };

  while (true) {
    if (exited && !readers[0].fd && !readers[1].fd) break;

    // Limits, then the nearest deadline as the poll time-out.
    Clock now = clock::steady_now();
    std::optional<Clock> next;
    auto consider = [&](Clock t) { next = next ? std::min(*next, t) : t; };
    if (total && !outcome.timed_out) {
      if (now >= *total) {
        outcome.timed_out = true;
        stop();
        if (exited) break;
      } else {
        consider(*total);
      }
    }
    if (!exited && opts.idle && !any_flag()) {
      Clock idle_at = start + milliseconds(opts.activity->load(std::memory_order_relaxed)) + *opts.idle;
      if (now >= idle_at) {
        outcome.went_idle = true;
        stop();
      } else {
        consider(idle_at);
      }
    }
    if (exited) {
      Clock grace_end = exit_at + kDrainGrace;
      if (now >= grace_end) {
        // Something else in the group still holds the output open.
        stop();
        break;
      }
      consider(grace_end);
    }
    if (!outcome.cancelled && opts.cancel.is_cancelled()) {
      outcome.cancelled = true;
      stop();
      if (exited) break;
    }

    int timeout_ms = -1;
    if (next) timeout_ms = static_cast<int>(std::min<uint64_t>(ms_between(now, *next) + 1, 1u << 30));
    bool short_poll = (!exited && !pidfd) || (!outcome.cancelled && cancel_fd < 0);
    if (short_poll && (timeout_ms < 0 || timeout_ms > kNoPidfdPoll.count()))
      timeout_ms = static_cast<int>(kNoPidfdPoll.count());

    struct pollfd fds[5];
    int idx_reader[2] = {-1, -1}, idx_pid = -1, idx_in = -1, idx_pump = -1;
    nfds_t nfds = 0;
    if (pump.on()) {
      if (readers[0].fd || readers[1].fd) {
        idx_pump = static_cast<int>(nfds);
        fds[nfds++] = {pump.ready_fd(), POLLIN, 0};
      }
    } else {
      for (int r = 0; r < 2; ++r)
        if (readers[r].fd) {
          idx_reader[r] = static_cast<int>(nfds);
          fds[nfds++] = {readers[r].fd.get(), POLLIN, 0};
        }
    }
    if (!exited && pidfd) {
      idx_pid = static_cast<int>(nfds);
      fds[nfds++] = {pidfd.get(), POLLIN, 0};
    }
    if (!outcome.cancelled && cancel_fd >= 0) fds[nfds++] = {cancel_fd, POLLIN, 0};
    if (input_fd) {
      idx_in = static_cast<int>(nfds);
      fds[nfds++] = {input_fd.get(), POLLOUT, 0};
    }
    int n = ::poll(fds, nfds, timeout_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }

    if (idx_pump >= 0 && fds[idx_pump].revents) pump.take(take);
    for (int r = 0; r < 2; ++r) {
      if (idx_reader[r] < 0 || !fds[idx_reader[r]].revents) continue;
      Reader& rd = readers[r];
      ssize_t got = ::read(rd.fd.get(), chunk.get(), kRead);
      if (got > 0) {
        opts.activity->store(ms_between(start, clock::steady_now()), std::memory_order_relaxed);
        rd.feed(chunk.get(), static_cast<size_t>(got), out);
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        rd.finish(out);  // a read error counts as the end
      }
    }

    if (idx_in >= 0 && fds[idx_in].revents) {
      ssize_t w = ::write(input_fd.get(), input_left.data(), std::min(input_left.size(), kChunk));
      if (w > 0) input_left.remove_prefix(static_cast<size_t>(w));
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || input_left.empty()) input_fd.reset();
    }

    bool check_exit = !exited && (idx_pid >= 0 ? fds[idx_pid].revents != 0 : !pidfd);
    if (check_exit) {
      pid_t r = ::waitpid(pid, &wstatus, pidfd ? 0 : WNOHANG);
      if (r == pid) {
        exited = true;
        reaper.done = true;
        exit_at = clock::steady_now();
        pidfd.reset();
      } else if (r < 0 && errno != EINTR) {
        int e = errno;
        reaper.done = e == ECHILD;
        return std::unexpected(io_error(e));
      }
    }
  }

  // What was read before the stop is still shown, then the streams close.
  pump.stop();
  if (pump.on()) pump.take(take);
  for (auto& rd : readers)
    if (rd.fd || !rd.buf.empty() || rd.cut) rd.finish(out);
  input_fd.reset();

  report_stop(outcome, opts, sink);
  guard.release();

  if (!any_flag() && WIFEXITED(wstatus)) outcome.code = WEXITSTATUS(wstatus);
  if (!any_flag() && WIFSIGNALED(wstatus)) outcome.signal = WTERMSIG(wstatus);
  outcome.elapsed_ms = ms_between(start, clock::steady_now());
  return outcome;
}

}  // namespace

Result<RunOutcome> run(const model::CommandSpec& cmd, const fs::path& base, RunOptions opts, const LineSink& sink) {
  return run_dropping(cmd, base, std::move(opts), sink, nullptr);
}

Result<RunOutcome> run_without(const model::CommandSpec& cmd, const fs::path& base, RunOptions opts,
                               const LineSink& sink, const std::function<bool(std::string_view)>& drop) {
  return run_dropping(cmd, base, std::move(opts), sink, drop);
}

Result<std::string> capture(const model::CommandSpec& cmd, const fs::path& base, milliseconds limit) {
  std::string out, err;
  RunOptions opts;
  opts.timeout = limit;
  auto outcome = PL_TRY(run(cmd, base, std::move(opts), [&](const LogLine& l) {
    if (l.stream == Stream::out) {
      out += l.text;
      out += '\n';
    } else if (l.stream == Stream::err) {
      err += l.text;
      err += '\n';
    }
  }));
  if (!outcome.ok()) return std::unexpected(command_failed(cmd.display(), outcome.code, tail(err, 20), outcome.signal));
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  return out;
}

std::string strip_ansi(std::string text) {
  const char* const b = text.data();
  const size_t n = text.size();
  const char* esc = static_cast<const char*>(std::memchr(b, '\x1b', n));
  const char* cr = static_cast<const char*>(std::memchr(b, '\r', n));
  if (!esc && !cr) return text;
  auto char_len = [&](size_t i) -> size_t {
    auto c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return std::min(len, n - i);
  };
  // The next escape or carriage return at or after i; the text between is
  // kept as it is, moved in one piece.
  auto next_special = [&](size_t i) -> size_t {
    if (esc && static_cast<size_t>(esc - b) < i) esc = static_cast<const char*>(std::memchr(b + i, '\x1b', n - i));
    if (cr && static_cast<size_t>(cr - b) < i) cr = static_cast<const char*>(std::memchr(b + i, '\r', n - i));
    size_t e = esc ? static_cast<size_t>(esc - b) : n, r = cr ? static_cast<size_t>(cr - b) : n;
    return std::min(e, r);
  };
  size_t w = 0, i = 0;
  while (i < n) {
    const size_t s = next_special(i);
    if (s > i) {
      if (w != i) std::memmove(text.data() + w, b + i, s - i);
      w += s - i;
      i = s;
      if (i >= n) break;
    }
    if (text[i] == '\r') {
      ++i;
    } else if (i + 1 >= n) {
      ++i;
    } else if (text[i + 1] == '[') {
      i += 2;
      while (i < n) {
        auto f = static_cast<unsigned char>(text[i]);
        i += char_len(i);
        if (f >= 0x40 && f <= 0x7E) break;
      }
    } else if (text[i + 1] == ']') {
      i += 2;
      while (i < n) {
        char f = text[i++];
        if (f == '\x07') break;
        if (f == '\x1b' && i < n && text[i] == '\\') {
          ++i;
          break;
        }
      }
    } else {
      i += 1 + char_len(i + 1);
    }
  }
  text.resize(w);
  return text;
}

std::string describe_duration(uint64_t seconds) {
  uint64_t n = std::max<uint64_t>(seconds, 1);
  std::string_view unit = "second";
  if (n % 60 == 0) {
    n /= 60;
    unit = "minute";
  }
  if (n == 1) return fmt::format("1 {}", unit);
  return fmt::format("{} {}s", n, unit);
}

std::string tail(std::string_view text, size_t n) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  size_t from = lines.size() > n ? lines.size() - n : 0;
  std::string out;
  for (size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

milliseconds idle_for(uint64_t activity_ms, clock::SteadyTime start) {
  uint64_t since = ms_between(start, clock::steady_now());
  return milliseconds(since > activity_ms ? since - activity_ms : 0);
}

}  // namespace pl::runner
