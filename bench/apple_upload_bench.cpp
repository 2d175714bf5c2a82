// The App Store Connect upload of a large file in parts, against a loopback
// stand-in that reads and drops every body, beside `curl -T` of the same file
// to the same stand-in. Goal: at most 1.5 times curl's time, and a peak
// memory of the uploading process below three parts.
//
//   apple_upload_bench FILE PARTS
//
// The stand-in runs in a child process, so the peak memory printed is the
// upload's own (getrusage of this process).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pl/base/process.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/apple.hpp"
#include "pl/store/secrets.hpp"
#include "timing.hpp"

namespace {

namespace fs = std::filesystem;

// Appends at most 64 KiB per call. End of stream and a read error both return false, which callers
// treat as the end of the connection.
bool read_some(int fd, std::string& buf) {
  char chunk[1 << 16];
  ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n <= 0) return false;
  buf.append(chunk, static_cast<size_t>(n));
  return true;
}

// The Content-Length header tells the client where the body ends, so the connection can stay open
// for the next request.
void answer(int fd, int status, const std::string& body) {
  std::string head = fmt::format("HTTP/1.1 {} X\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n",
                                 status, body.size());
  head += body;
  // write may take fewer bytes than offered, so the loop goes on from where the last call stopped.
  for (size_t off = 0; off < head.size();) {
    ssize_t n = ::write(fd, head.data() + off, head.size() - off);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// One connection at a time, kept alive; bodies are read and dropped.
[[noreturn]] void serve(int listener, uint16_t port, uint64_t size, uint64_t parts) {
  // Rounded up, so the operations cover the whole file: 10 bytes in 3 parts gives a part size of 4
  // and lengths 4, 4 and 2. Rounding can also give fewer operations than asked: 9 bytes in 4 parts
  // makes three of 3 bytes.
  const uint64_t part = (size + parts - 1) / parts;
  std::string ops;
  for (uint64_t i = 0, off = 0; off < size; ++i, off += part)
    ops += fmt::format("{}{{\"method\":\"PUT\",\"url\":\"http://127.0.0.1:{}/part/{}\",\"offset\":{},\"length\":{}}}",
                       i ? "," : "", port, i, off, std::min(part, size - off));
  // While one connection is served, another waits in the listen queue until the first is closed.
  while (true) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    // Lives as long as the connection, because one read can bring the end of a request together
    // with the start of the next.
    std::string buf;
    while (true) {
      size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos)
        if (!read_some(fd, buf)) goto closed;
      {
        const std::string head = buf.substr(0, end);
        buf.erase(0, end + 4);
        // Stays 0 for a request without the header, which is then answered without waiting for a
        // body.
        uint64_t length = 0;
        if (auto at = head.find("Content-Length: "); at != std::string::npos)
          length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
        else if (auto lower = head.find("content-length: "); lower != std::string::npos)
          length = std::strtoull(head.c_str() + lower + 16, nullptr, 10);
        // curl announces large uploads this way and pauses for the go-ahead before sending the
        // body. Answering at once keeps that pause out of its measured time.
        if (head.find("Expect: 100-continue") != std::string::npos) {
          const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
          (void)!::write(fd, cont, sizeof cont - 1);
        }
        // The body has to be drained before the reply, or its remaining bytes would be taken for
        // the next request's header. Part of it may already be in buf from the header read.
        while (length > 0) {
          if (buf.empty() && !read_some(fd, buf)) goto closed;
          const size_t take = std::min<uint64_t>(length, buf.size());
          buf.erase(0, take);
          length -= take;
        }
        const std::string line = head.substr(0, head.find("\r\n"));
        // Matches the start of the request line, so query strings after a path don't matter. The
        // upload and the build are reported as finished at the first request, and the part uploads
        // and curl's own PUT fall through to the empty 200.
        auto is = [&](const char* prefix) { return line.rfind(prefix, 0) == 0; };
        if (is("GET /v1/betaGroups"))
          answer(fd, 200, R"({"data":[]})");
        else if (is("POST /v1/buildUploads "))
          answer(fd, 201, R"({"data":{"id":"U1"}})");
        else if (is("POST /v1/buildUploadFiles "))
          answer(fd, 201, R"({"data":{"id":"F1","attributes":{"uploadOperations":[)" + ops + "]}}}");
        else if (is("GET /v1/buildUploads/U1"))
          answer(fd, 200, R"({"data":{"attributes":{"state":{"state":"COMPLETE"}}}})");
        else if (is("GET /v1/builds"))
          answer(fd, 200, R"({"data":[{"id":"B1","attributes":{"processingState":"VALID"}}]})");
        else
          answer(fd, 200, "");
      }
    }
  closed:
    ::close(fd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  pl::process_init(pl::FrontEnd::Cli);
  if (argc != 3) {
    std::fprintf(stderr, "usage: apple_upload_bench FILE PARTS\n");
    return 2;
  }
  // Made absolute because the parent folder becomes the product root below, and a bare file name
  // would have an empty parent.
  const fs::path file = fs::absolute(argv[1]);
  const uint64_t parts = std::strtoull(argv[2], nullptr, 10);
  const uint64_t size = fs::file_size(file);

  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one, which getsockname then reads back for the
  // URLs.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 16) != 0) return 1;
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const uint16_t port = ntohs(addr.sin_port);
  // Forked after listen, so connections made before the child reaches accept are queued rather
  // than refused.
  const pid_t server = ::fork();
  if (server == 0) serve(listener, port, size, parts);
  ::close(listener);
  const std::string base = fmt::format("http://127.0.0.1:{}", port);

  const std::string key = bench::capture("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 2>/dev/null");
  if (key.empty()) return 1;

  auto secrets = pl::secrets::Secrets::memory();
  (void)secrets.set("asc:key_id", "BENCH12345");
  (void)secrets.set("asc:issuer", "bench-issuer");
  (void)secrets.set("asc:key_p8", key);
  pl::publish::PublishInput in;
  in.product.name = "Bench";
  in.product.root = file.parent_path();
  in.config.kind = "mac-app-store";
  in.config.label = "Mac App Store";
  in.config.settings = {{"apple_id", "1"}, {"build_number", "1"}, {"api_base", base}, {"poll_seconds", "0"}};
  in.version = "1.0.0";
  pl::model::Artifact pkg;
  pkg.path = file;
  pkg.kind = "pkg";
  pkg.size = size;
  in.artifacts.push_back(pkg);
  pl::jobs::JobCtx job("bench", pl::runner::CancelToken(), nullptr, nullptr);

  const auto start = bench::Clock::now();
  auto result = pl::publish::apple::Apple(pl::publish::apple::Variant::mac_app_store).execute(in, secrets, job);
  const double ours = bench::seconds_since(start);
  // Read before curl is started. The figure is a high-water mark for the whole process, so it
  // includes the set-up above as well as the upload.
  const long peak = bench::own_peak_kib();
  // A failure is only reported here. The run goes on so that the child is still killed and reaped,
  // and the exit code shows the failure at the end.
  if (!result) std::fprintf(stderr, "upload failed: %s\n", result.error().display().c_str());

  const bench::Timed curl = bench::run_quiet({"curl", "-s", "-o", "/dev/null", "-T", file.string(), base + "/part/curl"});
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);

  // The part size is worked out as in serve and then cut to whole kB: 1 GiB in 16 parts prints
  // 65536 kB.
  std::printf("upload of %llu bytes in %llu parts: %.2f s, peak memory %ld kB (one part: %llu kB)\n",
              static_cast<unsigned long long>(size), static_cast<unsigned long long>(parts), ours, peak,
              static_cast<unsigned long long>((size + parts - 1) / parts / 1024));
  std::printf("curl -T of the same file: %.2f s, peak memory %ld kB (status %d)\n", curl.seconds, curl.peak_kib,
              curl.status);
  // Prints 0.00 when curl's time isn't above zero, to avoid dividing by it.
  std::printf("ratio: %.2f (goal: at most 1.5)\n", curl.seconds > 0 ? ours / curl.seconds : 0.0);
  // The exit code says whether both transfers worked. The ratio and the memory goal are only
  // printed, so missing them doesn't fail the run.
  return result && curl.status == 0 ? 0 : 1;
}
