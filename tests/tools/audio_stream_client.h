// A raw HTTP client for "/audio/stream": reads the response head, undoes the chunked
// transfer coding and splits the body into audio packets. Raw sockets let a test stop
// reading, shrink its receive buffer or hang up mid-stream.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace tavtest {

struct AudioPacket {
  uint32_t flags = 0;
  uint64_t position = 0;
  std::vector<float> samples; // interleaved stereo
};

struct StreamClient {
  int fd = -1;
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string raw;    // received, not yet de-chunked
  std::string body;   // de-chunked, not yet split into packets
  bool ended = false; // the last chunk (or the connection's end) was seen
  bool chunked = false;
  bool timedOut = false; // the last receive waited its whole time-out

  ~StreamClient() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  bool open(int port, const std::string& target, int receiveBuffer = 0, int timeoutSeconds = 15) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    timeval tv{timeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    const std::string request = "GET " + target +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
      return false;
    size_t end;
    while ((end = raw.find("\r\n\r\n")) == std::string::npos)
      if (!receive()) return false;
    const std::string head = raw.substr(0, end);
    raw.erase(0, end + 4);
    status = std::atoi(head.c_str() + head.find(' ') + 1);
    size_t at = head.find("\r\n");
    while (at != std::string::npos) {
      const size_t next = head.find("\r\n", at + 2);
      const std::string line =
          head.substr(at + 2, next == std::string::npos ? next : next - at - 2);
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name)
          c = static_cast<char>(std::tolower(c));
        headers[name] = line.substr(colon + 2);
      }
      at = next;
    }
    chunked = headers["transfer-encoding"] == "chunked";
    return true;
  }

  bool receive() {
    char buf[65536];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) timedOut = true;
    if (n <= 0) return false;
    raw.append(buf, size_t(n));
    return true;
  }

  // Moves whole chunks from raw to body; true when something was added or the body ended.
  void dechunk() {
    if (!chunked) {
      body += raw;
      raw.clear();
      return;
    }
    for (;;) {
      const size_t eol = raw.find("\r\n");
      if (eol == std::string::npos) return;
      const size_t size = std::stoul(raw.substr(0, eol), nullptr, 16);
      if (raw.size() < eol + 2 + size + 2) return;
      if (size == 0) {
        ended = true;
        raw.clear();
        return;
      }
      body.append(raw, eol + 2, size);
      raw.erase(0, eol + 2 + size + 2);
    }
  }

  // The next packet; false once the stream has ended (or the socket failed or timed out).
  bool next(AudioPacket& packet) {
    for (;;) {
      dechunk();
      if (body.size() >= 16) {
        uint32_t length = 0;
        std::memcpy(&length, body.data(), 4);
        if (body.size() >= 16 + size_t(length)) {
          std::memcpy(&packet.flags, body.data() + 4, 4);
          std::memcpy(&packet.position, body.data() + 8, 8);
          packet.samples.resize(length / 4);
          std::memcpy(packet.samples.data(), body.data() + 16, length);
          body.erase(0, 16 + size_t(length));
          return true;
        }
      }
      if (ended || !receive()) {
        ended = true;
        return false;
      }
    }
  }

  // Reads until the body ends; false when it did not end before the socket timed out.
  bool drainToEnd() {
    AudioPacket p;
    while (next(p)) {
    }
    return !timedOut;
  }
};

// Open file descriptors and resident memory of this process.
inline int openDescriptorCount() {
  int n = 0;
  for (int fd = 0; fd < 65536; ++fd)
    if (fcntl(fd, F_GETFD) != -1) ++n;
  return n;
}

inline long residentKilobytes() {
  FILE* f = fopen("/proc/self/status", "r");
  char line[256];
  long kb = -1;
  while (f && fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
  if (f) fclose(f);
  return kb;
}

} // namespace tavtest
