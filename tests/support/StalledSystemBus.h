#pragma once
// Linux only: a Unix socket that plays a system bus which accepts and then
// stalls.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/ScratchDir.h"

namespace offaccel::test {

// A system bus that takes every connection and never lets one get anywhere:
// it answers nothing (Silent); only the first half of the authentication,
// its "DATA" challenge to the client's EXTERNAL, and never "OK"
// (HalfAuthentication); or the whole authentication and then not the
// client's greeting, "Hello" (NoGreeting). Counts the connections, so a test
// can tell whether it was asked again.
class StalledSystemBus {
 public:
  enum class Stall { Silent, HalfAuthentication, NoGreeting };

  explicit StalledSystemBus(Stall stall) : stall_(stall) {
    path_ = dir_.File("system_bus_socket");
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (listen_ < 0 || path_.size() >= sizeof address.sun_path || ::pipe2(wake_, O_CLOEXEC) != 0)
      throw std::runtime_error("no socket for the stalled bus");
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    if (::bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_, 8) != 0)
      throw std::runtime_error("cannot listen at " + path_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~StalledSystemBus() {
    const char end = 0;
    [[maybe_unused]] const ssize_t ignored = ::write(wake_[1], &end, 1);
    thread_.join();
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  StalledSystemBus(const StalledSystemBus&) = delete;
  StalledSystemBus& operator=(const StalledSystemBus&) = delete;

  std::string Address() const { return "unix:path=" + path_; }
  int Connections() const { return connections_.load(); }
  // The client sent more after the bus's last answer (NoGreeting: its
  // greeting, so the authentication was through).
  bool ClientWentOn() const { return clientWentOn_.load(); }

 private:
  void Serve() {
    std::map<int, std::string> clients;  // descriptor -> what it sent before the "OK"
    std::map<int, bool> answered;
    for (;;) {
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
      for (const auto& [fd, text] : clients) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) break;
      if (fds[1].revents & POLLIN) {
        const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          clients[client];
          connections_.fetch_add(1);
        }
      }
      for (std::size_t k = 2; k < fds.size(); ++k) {
        if (fds[k].revents == 0) continue;
        const int fd = fds[k].fd;
        char buffer[512];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
          ::close(fd);
          clients.erase(fd);
          continue;
        }
        if (stall_ == Stall::Silent) continue;
        if (answered[fd]) {
          clientWentOn_ = true;
          continue;
        }
        std::string& text = clients[fd];
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.find("AUTH ") != std::string::npos && text.find("\r\n") != std::string::npos) {
          const std::string answer = stall_ == Stall::HalfAuthentication
                                         ? "DATA\r\n"
                                         : "DATA\r\nOK 0123456789abcdef0123456789abcdef\r\n";
          [[maybe_unused]] const ssize_t sent = ::write(fd, answer.data(), answer.size());
          answered[fd] = true;
        }
      }
    }
    for (const auto& [fd, text] : clients) ::close(fd);
  }

  Stall stall_;
  ScratchDir dir_;
  std::string path_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<int> connections_{0};
  std::atomic<bool> clientWentOn_{false};
  std::thread thread_;
};

}  // namespace offaccel::test
