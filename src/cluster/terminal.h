// The one DX-cluster session of the process: a telnet-style TCP connection to a node and
// a rolling buffer of the text lines received, shared by every page.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

// An open TCP connection to a node. The socket is released when the last holder (the
// terminal or the reader task) lets go, so a reader blocked on it never reads a reused
// descriptor; shutting it down wakes that reader.
struct ClusterConnection {
  int fd = -1;
  explicit ClusterConnection(int socket) : fd(socket) {}
  ClusterConnection(const ClusterConnection&) = delete;
  ClusterConnection& operator=(const ClusterConnection&) = delete;
  ~ClusterConnection();
  void shutdown();
};

struct Terminal {
  static constexpr std::size_t maxLines = 600;
  static constexpr std::size_t readSize = 4096;
  static constexpr int dialTimeoutMs = 8000;
  static constexpr int writeTimeoutMs = 5000;

  std::mutex mu;                           // guards every field below
  std::deque<std::string> lines;           // oldest first, at most maxLines
  std::shared_ptr<ClusterConnection> conn; // none when disconnected
  std::uint64_t seq = 0;                   // bumped by every close and connect start

  Terminal() = default;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  // Closes the connection and waits for every reader task started by this terminal.
  ~Terminal();

  // Adds status text as whole lines: CRs removed, split at LFs, empty pieces skipped.
  void append(std::string_view text);
  std::vector<std::string> snapshot();
  // Feeds received bytes into the buffer. lineOpen says whether the bytes continue the
  // last line; it is the reader's own flag and is updated here.
  void receive(std::string_view bytes, bool& lineOpen);
  bool connected();
  void close();
  // Starts a connection attempt to "host:port" on a reader task and returns at once.
  void connect(const std::string& node);
  // Writes text + CR LF to the node within 5 s; the error text, or nothing on success.
  std::optional<std::string> send(std::string_view text);

private:
  void appendLocked(std::string_view text);
  void receiveLocked(std::string_view bytes, bool& lineOpen);
  void trimLocked();
  void readNode(std::string node, std::uint64_t my);

  std::condition_variable readersDone;
  int readers = 0; // reader tasks still running, guarded by mu
};

// The process-wide terminal behind the cluster endpoints.
Terminal& clusterTerminal();

// Opens a TCP connection to "host:port" within timeoutMs; the socket, or the error text.
struct DialResult {
  int fd = -1;
  std::string error;
};
DialResult dialNode(const std::string& node, int timeoutMs);

} // namespace tav
