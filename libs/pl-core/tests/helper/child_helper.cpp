// A small program the runner's tests start as a child:
//   long-line N       writes N bytes of 'x' without a line feed
//   ignore-term       says "ready", ignores SIGTERM and sleeps for a minute
//   background        starts a child that keeps standard output open for a
//                     minute, says "parent done" and exits 0
//   close-stdin       closes standard input at once, sleeps 300 ms, exits 0
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "long-line" && argc == 3) {
    std::string s(std::strtoul(argv[2], nullptr, 10), 'x');
    std::fwrite(s.data(), 1, s.size(), stdout);
    return 0;
  }
  if (mode == "ignore-term") {
    signal(SIGTERM, SIG_IGN);
    std::puts("ready");
    std::fflush(stdout);
    sleep(60);
    return 0;
  }
  if (mode == "background") {
    if (fork() == 0) {
      sleep(60);
      _exit(0);
    }
    std::puts("parent done");
    return 0;
  }
  if (mode == "close-stdin") {
    close(0);
    usleep(300 * 1000);
    return 0;
  }
  return 2;
}
