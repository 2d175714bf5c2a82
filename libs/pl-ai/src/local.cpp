#include "pl/ai/local.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/json/codec.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/command.hpp"
#include "pl/net/http.hpp"
#include "pl/runner/own_pins.hpp"
#include "pl/runner/run.hpp"
#include "pl/store/names.hpp"
#include "pl/model/host.hpp"
#include "pl/store/private.hpp"

namespace pl::ai::local {

namespace {

constexpr uint64_t kSpareBytes = 524'288'000;  // 500 MiB beyond the model
constexpr uint64_t kMinStep = 262'144;

// The length of a file whose metadata can be read (links followed).
std::optional<uint64_t> length_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

Status remove_file(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_os_error());
  return {};
}

// An advisory lock on "{model file}.lock" held for the whole download, so two
// processes never append to one partial file. The lock file goes when the
// download ends; a taker that finds its file already replaced tries again.
class DownloadLock {
 public:
  static Result<DownloadLock> take(const fs::path& model_file) {
    fs::path path = model_file;
    path += ".lock";
    for (;;) {
      fsx::File f(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
      if (!f) return std::unexpected(last_os_error());
      int rc;
      while ((rc = ::flock(f.fd(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
      }
      if (rc != 0) {
        if (errno == EWOULDBLOCK) return std::unexpected(msg("The model is already downloading."));
        return std::unexpected(last_os_error());
      }
      struct stat held {}, named {};
      if (::fstat(f.fd(), &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino)
        return DownloadLock(std::move(path), std::move(f));
    }
  }
  DownloadLock(DownloadLock&&) noexcept = default;
  DownloadLock(const DownloadLock&) = delete;
  DownloadLock& operator=(const DownloadLock&) = delete;
  DownloadLock& operator=(DownloadLock&&) = delete;
  ~DownloadLock() {
    if (file_) ::unlink(path_.c_str());  // before the lock goes with the file
  }

 private:
  DownloadLock(fs::path path, fsx::File f) : path_(std::move(path)), file_(std::move(f)) {}
  fs::path path_;
  fsx::File file_;
};

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The partial file open for writing.
class PartFile {
 public:
  static Result<PartFile> open(const fs::path& path, bool truncate) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
    fsx::File f(::open(path.c_str(), flags, 0666));
    if (!f) return std::unexpected(last_os_error());
    return PartFile(std::move(f));
  }
  Status write(std::string_view bytes) { return write_all(file_.fd(), bytes); }
  // Everything written is handed to the system at each write; this forces it to disk.
  Status sync() { return fsx::full_sync(file_.fd()); }
  void close() { file_ = fsx::File(); }

 private:
  explicit PartFile(fsx::File f) : file_(std::move(f)) {}
  fsx::File file_;
};

bool same_digest(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::eq_ignore_ascii_case(a, b);
}

// A private folder in the system's temporary folder, removed with its contents.
class ScratchDir {
 public:
  static Result<ScratchDir> make() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "pl-llm-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return std::unexpected(last_os_error());
    return ScratchDir(fs::path(pattern));
  }
  ScratchDir(ScratchDir&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ScratchDir& operator=(ScratchDir&&) = delete;
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit ScratchDir(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

}  // namespace

uint32_t percent_of(uint64_t done, uint64_t size) {
  if (size == 0) return 0;
  const unsigned __int128 part = static_cast<unsigned __int128>(std::min(done, size)) * 100;
  return static_cast<uint32_t>(part / size);
}

// ---------------------------------------------------------------- the table

Download Download::from(const ModelEntry& e) {
  return Download{std::string(e.url), std::string(e.file), std::string(e.sha256), e.size};
}

Checked<runner::CancelToken> Downloads::begin(std::string_view id, uint64_t total) {
  std::lock_guard lock(mutex_);
  if (entries_.contains(id)) return std::unexpected("The model is already downloading.");
  runner::CancelToken token;
  entries_.emplace(std::string(id), std::pair{Progress{0, total, false}, token});
  return token;
}

void Downloads::update(std::string_view id, const Progress& progress) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(id); it != entries_.end()) it->second.first = progress;
}

std::optional<Progress> Downloads::progress(std::string_view id) const {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(id); it != entries_.end()) return it->second.first;
  return std::nullopt;
}

bool Downloads::cancel(std::string_view id) {
  std::optional<runner::CancelToken> token;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    token = it->second.second;
  }
  token->cancel();  // its callbacks run outside the table's lock
  return true;
}

void Downloads::end(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(id); it != entries_.end()) entries_.erase(it);
}

Downloads& downloads() {
  static auto* table = new Downloads();  // lives until the process ends
  return *table;
}

// ---------------------------------------------------------------- places

std::string gigabytes(uint64_t bytes) { return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1e9); }

fs::path models_dir(const fs::path& root) { return root / "models"; }

fs::path dir_for(const AiSettings& settings) {
  if (settings.local_dir) return *settings.local_dir;
  return models_dir(store::default_root());
}

fs::path part_of(const fs::path& model_file) {
  fs::path p = model_file;
  p += ".part";
  return p;
}

std::optional<fs::path> helper_path(const AiSettings& settings) {
  if (settings.local_helper) {
    if (fsx::is_file(*settings.local_helper)) return *settings.local_helper;
    return std::nullopt;
  }
  std::error_code ec;
  const fs::path self = fs::canonical("/proc/self/exe", ec);
  if (!ec && self.has_parent_path()) {
    fs::path beside = self.parent_path() / "pl-llm";
    if (fsx::is_file(beside)) return beside;
  }
  if (auto dir = dev_helper_dir(); dir && fsx::is_file(*dir / "pl-llm")) return *dir / "pl-llm";
  return std::nullopt;
}

std::optional<fs::path> dev_helper_dir() {
#ifdef PL_DEV_HELPER_DIR
  // Asked for at build time only: a program from a folder fixed when it was
  // built, which someone else may own, is never run otherwise.
  return fs::path(PL_DEV_HELPER_DIR);
#else
  return std::nullopt;
#endif
}

// ---------------------------------------------------------------- status

LocalStatus status_of(const ModelEntry& e, const fs::path& folder, std::optional<Progress> progress,
                      bool helper_found) {
  LocalStatus s;
  s.id = e.id;
  s.name = e.name;
  s.licence = e.licence;
  s.size = e.size;
  s.path = folder / e.file;
  s.helper = helper_found;
  if (progress) {
    s.done = progress->done;
    s.state = progress->verifying ? LocalState::verifying : LocalState::downloading;
  } else if (auto have = length_of(s.path); have && *have == e.size) {
    s.state = LocalState::ready;
    s.done = *have;
  } else {
    s.state = LocalState::not_downloaded;
    s.done = std::min(length_of(part_of(s.path)).value_or(0), e.size);
  }
  s.percent = percent_of(s.done, e.size);
  switch (s.state) {
    case LocalState::not_downloaded:
      if (!pinned(e.sha256)) {
        s.detail = kNotPinned;
        break;
      }
      s.detail = s.done == 0
                     ? fmt::format("Not downloaded yet. One click downloads {} ({}).", e.name, gigabytes(e.size))
                     : fmt::format("Download stopped at {}%. Click Download to continue ({}).", s.percent,
                                   gigabytes(e.size));
      break;
    case LocalState::downloading: s.detail = fmt::format("Downloading {}, {}%.", e.name, s.percent); break;
    case LocalState::verifying: s.detail = "Checking the download..."; break;
    case LocalState::ready:
      s.detail = helper_found
                     ? fmt::format("{} is ready on {}.", e.name, model::this_computer())
                     : "The model is downloaded, but the pl-llm helper was not found. Reinstall Portlark.";
      break;
  }
  return s;
}

ProviderStatus provider_status(const AiSettings& settings, std::optional<Progress> progress) {
  const bool helper = helper_path(settings).has_value();
  LocalStatus s = status_of(entry(), dir_for(settings), progress, helper);
  return ProviderStatus{ProviderKind::local, helper && s.state == LocalState::ready, std::move(s.detail)};
}

// ---------------------------------------------------------------- space

std::optional<uint64_t> free_space(const fs::path& folder) {
  const std::string& text = folder.native();
  if (text.find('\0') != std::string::npos) return std::nullopt;
  fs::path at = folder;
  struct stat st {};
  while (::stat(at.c_str(), &st) != 0) {
    fs::path up = at.parent_path();
    if (up.empty() || up == at) return std::nullopt;
    at = std::move(up);
  }
  struct statvfs vfs {};
  if (::statvfs(at.c_str(), &vfs) != 0) return std::nullopt;
  const uint64_t blocks = vfs.f_bavail;
  const uint64_t frag = vfs.f_frsize;
  if (frag != 0 && blocks > std::numeric_limits<uint64_t>::max() / frag) return std::numeric_limits<uint64_t>::max();
  return blocks * frag;
}

Status check_space(const fs::path& folder, uint64_t needed, std::optional<uint64_t> free) {
  if (!free) return {};
  uint64_t want = needed > std::numeric_limits<uint64_t>::max() - kSpareBytes ? std::numeric_limits<uint64_t>::max()
                                                                              : needed + kSpareBytes;
  if (*free >= want) return {};
  return std::unexpected(msg(fmt::format(
      "Not enough free space: the model needs {} and {} is free on the disk that holds {}. Free up some space and "
      "try again.",
      gigabytes(want), gigabytes(*free), folder.string())));
}

// ---------------------------------------------------------------- download

Result<http::Client> client() {
  http::Options o;
  o.user_agent = "Portlark";
  o.total = http::kNoLimit;
  o.connect_limit = kConnectLimit;
  o.idle_limit = kIdleLimit;
  auto c = http::Client::create(std::move(o));
  if (!c) return std::unexpected(msg("HTTP client: " + c.error()));
  return std::move(*c);
}

Error stopped() { return msg("Download stopped. Click Download to continue where it stopped."); }

Result<std::string> sha256_of(const fs::path& path) { return own_pins::sha256_file(path); }

bool pinned(std::string_view sha256) { return sha256.find_first_not_of('0') != std::string_view::npos; }

Result<fs::path> download(const fs::path& folder, const Download& d, const runner::CancelToken& cancel,
                          const Report& report) {
  const fs::path model_file = folder / d.file;
  if (auto have = length_of(model_file); have && *have == d.size) {
    report(Progress{*have, *have, false});
    return model_file;
  }
  // Gigabytes that can only fail their check are never fetched.
  if (!pinned(d.sha256)) return std::unexpected(msg(std::string(kNotPinned)));
  PL_TRY(store::create_private_dirs(folder));
  auto lock = PL_TRY(DownloadLock::take(model_file));

  const fs::path part = part_of(model_file);
  uint64_t have = length_of(part).value_or(0);
  if (have > d.size) {
    PL_TRY(remove_file(part));
    have = 0;
  }
  PL_TRY(check_space(folder, d.size - have, free_space(folder)));

  if (have < d.size) {
    auto c = PL_TRY(client());
    http::Request req;
    req.url = d.url;
    if (have > 0) req.headers.emplace_back("Range", fmt::format("bytes={}-", have));

    const uint64_t step = std::max(d.size / 400, kMinStep);
    uint64_t done = have;
    uint64_t last = have;
    std::optional<PartFile> out;
    std::optional<Error> sink_error;
    bool too_large = false;
    // The head decides how the partial file is opened; other statuses are not read.
    req.read_body = [&](uint16_t status) {
      if (status != 200 && status != 206) return false;
      if (status == 200) have = done = last = 0;
      auto f = PartFile::open(part, status == 200);
      if (!f) {
        sink_error = f.error();
        return false;
      }
      out.emplace(std::move(*f));
      report(Progress{done, d.size, false});
      return true;
    };
    req.body_sink = [&](std::string_view piece) {
      if (cancel.is_cancelled()) return false;
      done += piece.size();
      if (done > d.size) {
        too_large = true;
        return false;
      }
      if (auto w = out->write(piece); !w) {
        sink_error = w.error();
        return false;
      }
      if (done - last >= step) {
        last = done;
        report(Progress{done, d.size, false});
      }
      return true;
    };

    auto answer = c.send(req, &cancel);
    if (!answer) {
      if (answer.error().kind == http::Failure::Kind::cancelled) return std::unexpected(stopped());
      return std::unexpected(msg(fmt::format(
          "Could not reach the download server. Check the internet connection. ({})", answer.error().text)));
    }
    if (sink_error) return std::unexpected(*sink_error);
    if (answer->status == 416) {
      PL_TRY(remove_file(part));
      return std::unexpected(msg("The download could not resume. Click Download to start it again."));
    }
    if (answer->status != 200 && answer->status != 206)
      return std::unexpected(msg(fmt::format("The download server answered {}. Try again later.", answer->status)));
    if (too_large) {
      out->close();
      PL_TRY(remove_file(part));
      return std::unexpected(msg("The download is larger than expected and was deleted. Try again later."));
    }
    if (cancel.is_cancelled() ||
        (answer->body_failure && answer->body_failure->kind == http::Failure::Kind::cancelled)) {
      PL_TRY(out->sync());
      return std::unexpected(stopped());
    }
    if (answer->body_failure) {
      PL_TRY(out->sync());
      return std::unexpected(msg(fmt::format(
          "The download was interrupted ({}). Click Download to continue where it stopped.", answer->body_failure->text)));
    }
    PL_TRY(out->sync());
    if (done < d.size)
      return std::unexpected(msg(fmt::format("The download stopped at {}% before the end. Click Download to continue.",
                                             static_cast<uint64_t>(static_cast<unsigned __int128>(done) * 100 / d.size))));
    out->close();
  }

  report(Progress{d.size, d.size, true});
  const std::string digest = PL_TRY(sha256_of(part));
  if (!same_digest(digest, d.sha256)) {
    PL_TRY(remove_file(part));
    return std::unexpected(
        msg("The downloaded model did not match its checksum and was deleted. Click Download to try again."));
  }
  if (::rename(part.c_str(), model_file.c_str()) != 0) return std::unexpected(last_os_error());
  fsx::sync_dir(folder);
  report(Progress{d.size, d.size, false});
  return model_file;
}

Result<bool> delete_(const fs::path& folder, std::string_view file) {
  const fs::path model_file = folder / file;
  bool removed = false;
  for (const fs::path& p : {model_file, part_of(model_file)}) {
    if (::unlink(p.c_str()) == 0)
      removed = true;
    else if (errno != ENOENT)
      return std::unexpected(last_os_error());
  }
  return removed;
}

Result<AiSettings> download_model(const store::Store& store, const Report& report) {
  const AiSettings before = PL_TRY(AiSettings::load(store));
  const ModelEntry& e = entry();
  auto token = downloads().begin(e.id, e.size);
  if (!token) return std::unexpected(msg(token.error()));
  Result<fs::path> got = fs::path();
  {
    // Whatever happens, the table lets go of this download before the settings change.
    struct Ending {
      std::string_view id;
      ~Ending() { downloads().end(id); }
    } ending{e.id};
    got = download(dir_for(before), Download::from(e), *token, [&](const Progress& p) {
      downloads().update(e.id, p);
      report(p);
    });
  }
  if (!got) return std::unexpected(std::move(got.error()));
  const AiSettings now = PL_TRY(AiSettings::load(store));
  AiSettings after = now.after_local_download();
  if (after != now) PL_TRY(after.save(store));
  return after;
}

Status delete_model(const AiSettings& settings) {
  if (downloads().progress(entry().id)) return std::unexpected(msg(std::string(kStillDownloading)));
  PL_TRY(delete_(dir_for(settings), entry().file));
  return {};
}

Result<ModelView> view(const AiSettings& settings) {
  const ModelEntry& e = entry();
  const bool helper = helper_path(settings).has_value();
  ModelView v;
  v.status = status_of(e, dir_for(settings), downloads().progress(e.id), helper);
  PL_TRY(model::check_path(v.status.path));
  v.suggest = v.status.state == LocalState::ready && helper && settings.provider == ProviderKind::off;
  v.provider = settings.provider;
  return v;
}

std::vector<std::string> data_files() {
  const ModelEntry& e = entry();
  return {std::string(e.file), std::string(e.file) + ".part"};
}

// ---------------------------------------------------------------- completion

std::string request_json(const fs::path& model_file, std::string_view system, std::string_view prompt) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("model_path");
  w.string(model_file.string());
  w.key("system");
  w.string(system);
  w.key("prompt");
  w.string(prompt);
  w.key("max_tokens");
  w.integer(2048);
  w.key("temperature");
  w.number(static_cast<double>(0.7f));  // the helper reads a float
  w.end_object();
  return out;
}

Result<std::string> complete(const AiSettings& settings, std::string_view system, std::string_view prompt,
                             const runner::CancelToken& cancel, std::chrono::milliseconds limit) {
  const ModelEntry& e = entry();
  const fs::path model_file = dir_for(settings) / e.file;
  if (auto have = length_of(model_file); !have || *have != e.size)
    return std::unexpected(msg("The built-in model is not downloaded yet. Download it in Settings, AI."));
  auto helper = helper_path(settings);
  if (!helper) return std::unexpected(msg("The built-in model helper (pl-llm) was not found. Reinstall Portlark."));

  auto scratch = PL_TRY(ScratchDir::make());
  const fs::path request = scratch.path() / "request.json";
  {
    fsx::File f(::open(request.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!f) return std::unexpected(last_os_error());
    PL_TRY(write_all(f.fd(), request_json(model_file, system, prompt)));
  }

  model::CommandSpec cmd(text::from_utf8_lossy(helper->native()),
                         {"--input", text::from_utf8_lossy(request.native())});
  runner::RunOptions opts;
  opts.timeout = limit;
  opts.cancel = cancel;
  std::vector<std::string> out, err;
  auto outcome = PL_TRY(runner::run(cmd, scratch.path(), std::move(opts), [&](const runner::LogLine& line) {
    if (line.stream == runner::Stream::out) out.push_back(line.text);
    if (line.stream == runner::Stream::err) err.push_back(line.text);
  }));
  if (outcome.timed_out)
    return std::unexpected(msg(fmt::format("The built-in model took longer than {} seconds.",
                                           std::chrono::duration_cast<std::chrono::seconds>(limit).count())));
  if (outcome.ok()) return fmt::format("{}", fmt::join(out, "\n"));
  std::string said(text::trim_unicode(fmt::format("{}", fmt::join(err, " "))));
  if (!said.empty()) return std::unexpected(msg("The built-in model could not answer: " + said));
  return std::unexpected(msg("The built-in model did not answer."));
}

}  // namespace pl::ai::local
