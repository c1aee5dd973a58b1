/*
 * Runs one cluster session. connect bumps a generation counter and starts a detached reader task,
 * which dials the node and then loops on recv, feeding bytes into the line buffer. close and every
 * later connect bump the counter, so an older reader notices at its next locked check that it is
 * stale, and exits without writing. The terminal and the reader share the connection object:
 * shutdown wakes a blocked recv, while the descriptor stays open until the reader drops it. A
 * count of readers lets the destructor wait for every task.
 */
#include "cluster/terminal.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tav {

ClusterConnection::~ClusterConnection() {
  if (fd >= 0) ::close(fd);
}

void ClusterConnection::shutdown() {
  ::shutdown(fd, SHUT_RDWR);
}

namespace {

using Clock = std::chrono::steady_clock;

int millisLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // Clamped at 0, so an expired deadline makes poll return at once with a timeout.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Splits "host:port" (the host may be a bracketed IPv6 address).
std::optional<std::pair<std::string, std::string>> splitHostPort(const std::string& node,
                                                                 std::string& error) {
  // Splitting at the last colon lets a bracketed IPv6 host keep its colons: "[::1]:7300" gives
  // host "::1" and port "7300", while "::1:7300" is refused.
  auto colon = node.rfind(':');
  if (colon == std::string::npos) {
    error = "missing port in address";
    return std::nullopt;
  }
  std::string host = node.substr(0, colon);
  std::string port = node.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  else if (host.find(':') != std::string::npos) {
    error = "too many colons in address";
    return std::nullopt;
  }
  if (port.empty()) {
    error = "missing port in address";
    return std::nullopt;
  }
  return std::pair{host, port};
}

// One non-blocking connect bounded by the deadline; 0 or an errno value.
int connectBefore(int fd, const addrinfo& ai, Clock::time_point deadline) {
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) == 0) return 0;
  // Any error other than a connect still in progress ends the attempt on this address at once.
  if (errno != EINPROGRESS) return errno;
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, millisLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    int soError = 0;
    socklen_t len = sizeof soError;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
    return soError;
  }
}

} // namespace

DialResult dialNode(const std::string& node, int timeoutMs) {
  // One deadline is shared by every address tried in turn; the name lookup itself is not bounded
  // by it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const std::string prefix = "dial tcp " + node + ": ";
  std::string error;
  auto hostPort = splitHostPort(node, error);
  if (!hostPort) return {-1, prefix + error};

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // An empty host, as in ":7300", is passed as null, and getaddrinfo then resolves the loopback
  // address.
  const char* host = hostPort->first.empty() ? nullptr : hostPort->first.c_str();
  if (int rc = ::getaddrinfo(host, hostPort->second.c_str(), &hints, &found); rc != 0) {
    return {-1, prefix + "lookup " + hostPort->first + ": " +
                    (rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc))};
  }
  std::string lastError = "no address";
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastError = std::strerror(errno);
      continue;
    }
    int rc = connectBefore(fd, *ai, deadline);
    // Once connected, the socket is switched back to blocking mode, so the reader's recv waits for
    // data.
    if (rc == 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      ::freeaddrinfo(found);
      return {fd, ""};
    }
    ::close(fd);
    lastError = rc == ETIMEDOUT ? "i/o timeout" : std::strerror(rc);
    // No further addresses are tried once the time is used up; lastError then names the last
    // failure.
    if (millisLeft(deadline) == 0) break;
  }
  ::freeaddrinfo(found);
  return {-1, prefix + "connect: " + lastError};
}

Terminal::~Terminal() {
  close();
  std::unique_lock lock(mu);
  readersDone.wait(lock, [this] { return readers == 0; });
}

void Terminal::trimLocked() {
  while (lines.size() > maxLines)
    lines.pop_front();
}

void Terminal::appendLocked(std::string_view text) {
  std::string piece;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      if (!piece.empty()) lines.push_back(std::move(piece));
      piece.clear();
      continue;
    }
    piece.push_back(c);
  }
  if (!piece.empty()) lines.push_back(std::move(piece));
  trimLocked();
}

void Terminal::append(std::string_view text) {
  std::lock_guard lock(mu);
  appendLocked(text);
}

std::vector<std::string> Terminal::snapshot() {
  std::lock_guard lock(mu);
  return {lines.begin(), lines.end()};
}

void Terminal::receiveLocked(std::string_view bytes, bool& lineOpen) {
  for (char c : bytes) {
    switch (static_cast<unsigned char>(c)) {
    case 10:
    case 13:
      lineOpen = false;
      break;
    case 0:
    case 7:
      break;
    default:
      // A new line also starts when the buffer is empty, so lines.back() below always exists.
      // Example: "ab\r\ncd" followed by "ef" gives "ab" and "cdef", because lineOpen stays true
      // across calls until a CR or LF arrives.
      if (!lineOpen || lines.empty()) {
        lines.emplace_back();
        lineOpen = true;
        // keep the buffer bounded inside one long burst, not only at its end
        if (lines.size() > maxLines) lines.pop_front();
      }
      lines.back().push_back(c);
    }
  }
  trimLocked();
}

void Terminal::receive(std::string_view bytes, bool& lineOpen) {
  std::lock_guard lock(mu);
  receiveLocked(bytes, lineOpen);
}

bool Terminal::connected() {
  std::lock_guard lock(mu);
  return conn != nullptr;
}

void Terminal::close() {
  std::lock_guard lock(mu);
  // The counter is bumped even when nothing is connected, so a dial still in progress becomes
  // stale and its result is discarded.
  ++seq;
  if (conn) {
    // shutdown comes before reset so that the reader's recv wakes, while the reader's own shared
    // pointer keeps the descriptor open.
    conn->shutdown();
    conn.reset();
  }
}

void Terminal::connect(const std::string& node) {
  // Order matters here: close retires the old reader, and then the new generation is taken and
  // readers is raised before the thread exists, so the destructor cannot finish without waiting
  // for the new thread.
  close();
  append("Connecting to " + node + " ...");
  std::uint64_t my;
  {
    std::lock_guard lock(mu);
    my = ++seq;
    ++readers;
  }
  std::thread([this, node, my] { readNode(node, my); }).detach();
}

// The reader task of one generation. Every decision that touches the buffer or conn is
// taken under the lock together with the generation check, so a superseded reader never
// writes, not even between a check and the write that would follow it.
void Terminal::readNode(std::string node, std::uint64_t my) {
  DialResult dialed = dialNode(node, dialTimeoutMs);
  std::shared_ptr<ClusterConnection> mine;
  bool current = false;
  {
    std::lock_guard lock(mu);
    // A dial that finishes after a close or a newer connect is discarded; mine is then the only
    // holder, and its destructor closes the socket.
    current = seq == my;
    if (dialed.fd < 0) {
      if (current) appendLocked("ERROR: " + dialed.error);
      current = false;
    } else {
      mine = std::make_shared<ClusterConnection>(dialed.fd);
      if (current) {
        conn = mine;
        appendLocked("Connected to " + node);
      }
    }
  }

  bool lineOpen = false;
  char buf[readSize];
  while (current) {
    // recv blocks outside the lock, so other calls can proceed; a close wakes it through shutdown.
    ssize_t n = ::recv(mine->fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(mu);
    if (seq != my) {
      current = false;
      break;
    }
    if (n > 0) {
      receiveLocked(std::string_view(buf, static_cast<std::size_t>(n)), lineOpen);
      continue;
    }
    // end of stream or a failed read while still current
    if (conn == mine) conn.reset();
    appendLocked("*** disconnected ***");
    break;
  }
  mine.reset();

  // Last touch of this terminal: its destructor may run as soon as the count drops.
  std::lock_guard lock(mu);
  if (--readers == 0) readersDone.notify_all();
}

std::optional<std::string> Terminal::send(std::string_view text) {
  std::lock_guard lock(mu);
  // The whole write runs under the lock, so it holds up other terminal calls for up to
  // writeTimeoutMs.
  if (!conn) return std::string("non connesso");
  std::string out(text);
  out += "\r\n";
  const auto deadline = Clock::now() + std::chrono::milliseconds(writeTimeoutMs);
  std::optional<std::string> error;
  std::size_t sent = 0;
  while (sent < out.size()) {
    // MSG_DONTWAIT keeps the blocking socket from stalling past the deadline, and MSG_NOSIGNAL
    // turns a closed peer into an error instead of a signal.
    ssize_t n = ::send(conn->fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int left = millisLeft(deadline);
      if (left == 0) {
        error = "write: i/o timeout";
        break;
      }
      pollfd p{conn->fd, POLLOUT, 0};
      ::poll(&p, 1, left);
      continue;
    }
    error = std::string("write: ") + std::strerror(errno);
    break;
  }
  if (error) {
    // After a failed write the connection is dropped, and the shutdown also wakes the reader,
    // which then appends the disconnected line.
    conn->shutdown();
    conn.reset();
  }
  return error;
}

Terminal& clusterTerminal() {
  // Never destroyed: readers may still run while the process exits.
  static Terminal* terminal = new Terminal;
  return *terminal;
}

} // namespace tav
