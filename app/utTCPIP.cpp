// Name resolution for the POP3 server setting.
#include "app/utTCPIP.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace lumbro {

std::string GetIPAddress(const std::string& hostName) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  // Only IPv4 is asked for. A failed lookup gives "".
  if (getaddrinfo(hostName.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return {};
  std::string result;
  // The first address that converts ends the loop, so later addresses are ignored.
  for (const addrinfo* p = res; p != nullptr && result.empty(); p = p->ai_next) {
    if (p->ai_family != AF_INET || p->ai_addr == nullptr) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* addr = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
    if (inet_ntop(AF_INET, &addr->sin_addr, text, sizeof text) != nullptr) result = text;
  }
  freeaddrinfo(res);
  return result;
}

bool IsIPAddress(const std::string& text) {
  int dots = 0;
  int digits = 0;
  int group = 0;  // value of the current group
  for (const char c : text) {
    if (c == '.') {
      ++dots;
      if (dots > 3 || digits == 0 || group > 255) return false;
      digits = 0;
      group = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 3) return false;
      group = group * 10 + (c - '0');
    } else {
      return false;
    }
  }
  // The last group has no dot after it, so its range is checked here.
  return dots == 3 && digits > 0 && group < 256;
}

}  // namespace lumbro
