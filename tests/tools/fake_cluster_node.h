// A fake DX-cluster node on loopback for the terminal's tests: a real TCP listener that
// accepts clients, records what they send, and can send text, garbage or bursts, stay
// silent, stop reading, hang up, or leave new clients waiting in a full accept queue.
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tav::testing {

// Polls pred() until it holds or the time is up; the last value of pred().
template <class Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class FakeClusterNode {
public:
  struct Options {
    bool readClients = true;  // false: never read, so the client's writes back up
    int receiveBuffer = 0;    // a small SO_RCVBUF makes a non-reading peer fill up fast
    bool holdAccepts = false; // true: accept nothing until releaseAccepts()
  };

  FakeClusterNode() : FakeClusterNode(Options{}) {}
  explicit FakeClusterNode(Options options) : opts(options) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (opts.receiveBuffer > 0)
      ::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &opts.receiveBuffer, sizeof opts.receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, opts.holdAccepts ? 0 : 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    if (opts.holdAccepts)
      fillAcceptQueue();
    else
      startAccepting();
  }

  ~FakeClusterNode() {
    stopping = true;
    ::shutdown(listener, SHUT_RDWR);
    {
      std::lock_guard lock(mu);
      for (auto& c : clients)
        ::shutdown(c.fd, SHUT_RDWR);
    }
    if (acceptor.joinable()) acceptor.join();
    for (auto& t : readers)
      t.join();
    for (auto& c : clients)
      ::close(c.fd);
    for (int fd : fillers)
      ::close(fd);
    ::close(listener);
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port); }

  // Starts accepting the connections left waiting in the full queue (and new ones).
  void releaseAccepts() { startAccepting(); }

  // Sends bytes to every connected client; false when a client is gone.
  bool sendAll(std::string_view bytes) {
    std::lock_guard lock(mu);
    bool ok = !clients.empty();
    for (auto& c : clients) {
      if (c.closed) continue;
      std::size_t sent = 0;
      while (sent < bytes.size()) {
        ssize_t n = ::send(c.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
          ok = false;
          break;
        }
        sent += static_cast<std::size_t>(n);
      }
    }
    return ok;
  }

  // Hangs up on every client.
  void dropClients() {
    std::lock_guard lock(mu);
    for (auto& c : clients)
      ::shutdown(c.fd, SHUT_RDWR);
  }

  int accepted() {
    std::lock_guard lock(mu);
    return std::max(0, static_cast<int>(clients.size()) - fillerClients);
  }
  std::string received() {
    std::lock_guard lock(mu);
    return bytes;
  }
  // Clients (not counting queue fillers) whose end of stream was seen.
  int closedClients() {
    std::lock_guard lock(mu);
    int n = 0;
    for (std::size_t i = fillerClients; i < clients.size(); ++i)
      n += clients[i].closed;
    return n;
  }

  int port = 0;

private:
  struct Client {
    int fd;
    bool closed = false;
  };

  // With a backlog of 0 the kernel queues one or two finished handshakes; once they are
  // queued, further SYNs are dropped and a client's connect hangs until we accept.
  void fillAcceptQueue() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    for (int i = 0; i < 8; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers.push_back(fd);
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 300) == 0) { // this one hangs: the queue is full
        ::close(fd);
        fillers.pop_back();
        break;
      }
    }
    fillerClients = static_cast<int>(fillers.size());
  }

  void startAccepting() {
    acceptor = std::thread([this] {
      while (!stopping) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
          if (stopping) return;
          continue;
        }
        std::lock_guard lock(mu);
        clients.push_back({fd});
        // queued fillers are accepted first; they are counted apart
        if (opts.readClients) {
          std::size_t index = clients.size() - 1;
          readers.emplace_back([this, fd, index] { readClient(fd, index); });
        }
      }
    });
  }

  void readClient(int fd, std::size_t index) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      std::lock_guard lock(mu);
      if (n > 0) {
        if (static_cast<int>(index) >= fillerClients)
          bytes.append(buf, static_cast<std::size_t>(n));
      } else {
        clients[index].closed = true;
        return;
      }
    }
  }

  Options opts;
  int listener = -1;
  std::atomic<bool> stopping = false;
  std::mutex mu;
  std::vector<Client> clients;
  std::vector<std::thread> readers;
  std::vector<int> fillers;
  int fillerClients = 0;
  std::string bytes;
  std::thread acceptor;
};

} // namespace tav::testing
