// Ports the test kit holds: refused ones nobody can take, held ones only the
// server a test starts can listen on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testkit/http_server.hpp"

namespace {

// What happens to a fresh socket on the port: 0 when it could bind (and, with
// `listening`, listen), else the errno.
int try_port(int port, bool reuse, bool listening) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (reuse) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  int error = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (listening && listen(fd, 1) != 0)) error = errno;
  close(fd);
  return error;
}

int connect_to(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const int error = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
  close(fd);
  return error;
}

TEST(Ports, RefusedAndHeldPortsAreNobodyElses) {
  const auto refused = testkit::refused_port();
  EXPECT_EQ(refused.url("/x"), "http://127.0.0.1:" + std::to_string(refused.port()) + "/x");
  EXPECT_EQ(connect_to(refused.port()), ECONNREFUSED);
  EXPECT_EQ(try_port(refused.port(), true, true), EADDRINUSE);
  EXPECT_EQ(try_port(refused.port(), false, false), EADDRINUSE);

  const testkit::HeldPort held;
  // The server it is held for binds with SO_REUSEADDR, as sshd, Node and Go do; nothing else binds it.
  EXPECT_EQ(try_port(held.port(), true, true), 0);
  EXPECT_EQ(try_port(held.port(), false, false), EADDRINUSE);
  EXPECT_NE(held.port(), refused.port());
}

}  // namespace
