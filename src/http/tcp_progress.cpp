#include "http/tcp_progress.h"

// The kernel's own header: glibc's <netinet/tcp.h> has no byte counts in its tcp_info.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace http {

std::optional<TcpProgress> tcpProgress(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
  if (length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
    return std::nullopt;
  }
  return TcpProgress{.received = info.tcpi_bytes_received, .acked = info.tcpi_bytes_acked};
}

}  // namespace http
