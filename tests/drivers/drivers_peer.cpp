// The host side of one emulated port of the real-drivers guest: it listens on
// the Unix socket that qemu's character device connects to, follows qemu's
// trace log for what the guest's driver did to the chip, and plays adapter
// and ECU (FarSide). The cases in the guest choose what stands at the far
// side through the shared results folder: they write "<seq> <mode>" to
// <chip>.mode and wait until <chip>.ack says the same; the far side's own
// log of pulses and ECU states for that case goes to <chip>-<seq>.line.
//   drivers_peer --chip ftdi|uart --socket PATH --trace LOG --control DIR
//                [--monitor PATH]   (qemu's monitor: pulls the FTDI out)
//   drivers_peer --chip ch340|ch340-nobreak|cp2102 --socket PATH --control DIR
// The last three are chips qemu lacks: the peer is the USB device itself,
// served to qemu's usb-redir device (UsbRedirDevice), and sees the driver's
// requests directly, without a trace.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FarSide.h"
#include "QemuTrace.h"
#include "UsbRedirDevice.h"

namespace offaccel::drivers {
namespace {

using namespace std::chrono_literals;

// Trace lines reach the log about a millisecond after their stamp (more on a
// loaded machine): the far side acts this far behind the clock.
constexpr HostTime kHoldBack = 8ms;

volatile sig_atomic_t stopping = 0;

struct Options {
  std::string chip, socket, trace, control, monitor;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  std::map<std::string, std::string*> named = {{"--chip", &options.chip},
                                               {"--socket", &options.socket},
                                               {"--trace", &options.trace},
                                               {"--control", &options.control},
                                               {"--monitor", &options.monitor}};
  for (int k = 1; k + 1 < argc; k += 2) {
    const auto found = named.find(argv[k]);
    if (found == named.end()) return false;
    *found->second = argv[k + 1];
  }
  UsbChipKind kind;
  const bool traced = options.chip == "ftdi" || options.chip == "uart";
  return (traced || ParseUsbChipKind(options.chip, kind)) && !options.socket.empty() &&
         (!traced || !options.trace.empty()) && !options.control.empty();
}

int Listen(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Asks qemu's monitor to remove the FTDI device: the guest sees its cable
// pulled out.
bool PullOut(const std::string& monitor) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, monitor.c_str(),
              std::min(monitor.size(), sizeof address.sun_path - 1));
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    return false;
  }
  const std::string command = "device_del ftdi0\n";
  const bool sent =
      write(fd, command.data(), command.size()) == static_cast<ssize_t>(command.size());
  usleep(200'000);  // lets the monitor read the command before the socket closes
  close(fd);
  return sent;
}

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

void WriteAtomically(const std::string& path, const std::string& text) {
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::trunc);
    out << text << '\n';
  }
  std::rename(part.c_str(), path.c_str());
}

class Peer {
 public:
  explicit Peer(const Options& options)
      : options_(options),
        reader_(options.chip == "ftdi" ? TracedChip::Ftdi : TracedChip::Uart),
        modePath_(options.control + "/" + options.chip + ".mode"),
        ackPath_(options.control + "/" + options.chip + ".ack"),
        linePrefix_(options.control + "/" + options.chip + "-") {}

  int Run() {
    listener_ = Listen(options_.socket);
    redirected_ = ParseUsbChipKind(options_.chip, usbChip_);
    if (!redirected_) trace_ = open(options_.trace.c_str(), O_RDONLY | O_CLOEXEC);
    if (listener_ < 0 || (!redirected_ && trace_ < 0)) {
      std::cerr << "drivers_peer: cannot listen on " << options_.socket << " or read "
                << options_.trace << '\n';
      return 1;
    }
    StartMode("0 silent");
    HostTime lastModeCheck{};
    while (!stopping) {
      PollSocket();
      ReadTrace();
      const HostTime now = HostNow();
      farSide_->EchoUntil(now);
      farSide_->RunUntil(now - kHoldBack);
      if (farSide_->WantsUnplug() && !options_.monitor.empty()) {
        Note(PullOut(options_.monitor) ? "cable pulled out" : "cable pull failed");
        farSide_->Unplugged();
      }
      if (now - lastModeCheck > 50ms) {
        lastModeCheck = now;
        const std::string wanted = ReadSmallFile(modePath_);
        if (!wanted.empty() && wanted != mode_) StartMode(wanted);
      }
    }
    if (connection_ >= 0) close(connection_);
    close(listener_);
    unlink(options_.socket.c_str());
    return 0;
  }

 private:
  void StartMode(const std::string& request) {
    std::istringstream words(request);
    std::string sequence, name;
    words >> sequence >> name;
    FarSideMode mode = FarSideMode::Silent;
    if (!ParseFarSideMode(name, mode)) std::cerr << "drivers_peer: unknown mode " << name << '\n';
    mode_ = request;
    line_.close();
    line_.open(linePrefix_ + sequence + ".line", std::ios::trunc);
    farSide_ = std::make_unique<FarSide>(
        mode, [this](const std::vector<uint8_t>& bytes) { SendToTester(bytes); },
        [this](const std::string& text) { Note(text); });
    WriteAtomically(ackPath_, request);
  }

  void Note(const std::string& text) {
    line_ << text << '\n';
    line_.flush();
  }

  void SendToTester(const std::vector<uint8_t>& bytes) {
    if (device_) {
      device_->ToTester(bytes);
      device_->Flush();
    } else if (connection_ >= 0) {
      (void)!write(connection_, bytes.data(), bytes.size());
    }
  }

  void Connected(int accepted) {
    device_.reset();
    if (connection_ >= 0) close(connection_);
    connection_ = accepted;
    if (!redirected_) return;
    fcntl(connection_, F_SETFL, fcntl(connection_, F_GETFL) | O_NONBLOCK);
    device_ = std::make_unique<UsbRedirDevice>(
        usbChip_, connection_,
        [this](const std::vector<uint8_t>& bytes, HostTime at) {
          farSide_->TesterBytes(bytes, at);
        },
        [this](const LineChange& change) { farSide_->Change(change); },
        [this](const std::string& text) {
          Note(text);
          std::cerr << "drivers_peer: " << text << '\n';
        });
    device_->Flush();
  }

  void Disconnected() {
    device_.reset();
    close(connection_);
    connection_ = -1;
  }

  void PollSocket() {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {connection_, POLLIN, 0}};
    if (poll(fds, connection_ >= 0 ? 2 : 1, 1) <= 0) return;
    if (fds[0].revents & POLLIN) {
      const int accepted = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted >= 0) Connected(accepted);
    }
    if (connection_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
      if (device_) {
        if (!device_->OnReadable()) Disconnected();
        return;
      }
      uint8_t buffer[512];
      const ssize_t got = read(connection_, buffer, sizeof buffer);
      if (got <= 0) {
        Disconnected();
        return;
      }
      farSide_->TesterBytes(std::vector<uint8_t>(buffer, buffer + got), HostNow());
    }
  }

  void ReadTrace() {
    if (trace_ < 0) return;
    char buffer[8192];
    ssize_t got;
    while ((got = read(trace_, buffer, sizeof buffer)) > 0) {
      pending_.append(buffer, static_cast<size_t>(got));
      size_t end;
      while ((end = pending_.find('\n')) != std::string::npos) {
        if (auto change = reader_.Parse(std::string_view(pending_).substr(0, end))) {
          farSide_->Change(*change);
        }
        pending_.erase(0, end + 1);
      }
    }
  }

  Options options_;
  QemuTraceReader reader_;
  std::string modePath_, ackPath_, linePrefix_;
  std::string mode_;
  std::ofstream line_;
  std::unique_ptr<FarSide> farSide_;
  int listener_ = -1;
  int connection_ = -1;
  int trace_ = -1;
  std::string pending_;
  bool redirected_ = false;
  UsbChipKind usbChip_ = UsbChipKind::Ch340;
  std::unique_ptr<UsbRedirDevice> device_;
};

}  // namespace
}  // namespace offaccel::drivers

int main(int argc, char** argv) {
  using namespace offaccel::drivers;
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::cerr
        << "usage: drivers_peer --chip ftdi|uart --socket PATH --trace LOG --control DIR "
           "[--monitor PATH]\n"
           "       drivers_peer --chip ch340|ch340-nobreak|cp2102 --socket PATH --control DIR\n";
    return 64;
  }
  struct sigaction stop {};
  stop.sa_handler = [](int) { stopping = 1; };
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return Peer(options).Run();
}
