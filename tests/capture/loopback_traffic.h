#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/network_namespace.h"

namespace lumacap::test {

// Traffic through the kernel on 127.0.0.1 or ::1 only. Each call is bounded
// and throws std::runtime_error when the system refuses a step.

enum class Ip { V4, V6 };

// One UDP datagram from source_port to destination_port, with a socket bound
// to the destination so that no port-unreachable answer follows.
void SendUdp(std::uint16_t source_port, std::uint16_t destination_port, std::string_view payload,
             Ip ip = Ip::V4);

// The same over IPv6 with a Hop-by-Hop and a Destination Options header,
// each holding one PadN option (8 bytes each). Needs CAP_NET_RAW.
void SendUdpWithOptionHeaders(std::uint16_t source_port, std::uint16_t destination_port,
                              std::string_view payload);

// One ICMP or ICMPv6 echo request; the kernel answers it with an echo reply.
void SendPing(std::uint16_t id, std::uint16_t seq, std::string_view payload, Ip ip = Ip::V4);

// A TCP connection from client_port to server_port that carries `data` from
// the client to the server and is then closed by both sides.
void TcpExchange(std::uint16_t client_port, std::uint16_t server_port, std::string_view data,
                 Ip ip = Ip::V4);

using fixtures::Ipv6Unavailable;

// Waits until `done` holds, at most `seconds`; returns whether it held.
template <class Done>
bool WaitFor(Done done, double seconds = 5.0);

}  // namespace lumacap::test

#include <chrono>
#include <thread>

template <class Done>
bool lumacap::test::WaitFor(Done done, double seconds) {
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(seconds));
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
