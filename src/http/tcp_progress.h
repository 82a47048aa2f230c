// How far a TCP connection's data has come, from the kernel's own counts: what the peer has
// sent us, and how much of what we sent it has acknowledged. The second is what a slow reader
// holds back; bytes written into the socket's buffer say nothing about it.
#pragma once

#include <cstdint>
#include <optional>

namespace http {

struct TcpProgress {
  std::uint64_t received = 0;  // bytes the peer sent that reached us
  std::uint64_t acked = 0;     // bytes we sent that the peer acknowledged
};

// nullopt when fd is not a TCP socket (or the kernel keeps no such counts).
std::optional<TcpProgress> tcpProgress(int fd);

}  // namespace http
