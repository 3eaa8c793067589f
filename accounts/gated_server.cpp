#include "accounts/gated_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "accounts/service_log.h"

// Sections: time and sockets; a connection and how its bytes come in; the stream a
// worker answers on; the gate (waiting thread, hand-over, workers).

namespace accounts {
namespace {

// ---- time and sockets

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Waits for the socket until the deadline; true when it is ready.
bool waitFd(int fd, short events, int64_t deadlineMs) {
  for (;;) {
    const int64_t left = deadlineMs - nowMs();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

std::string lowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}


// A socket address as numeric text, IPv4-mapped IPv6 addresses written as IPv4 so one
// client counts as one address; false for other families.
bool addressText(const sockaddr_storage& a, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr))
      inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
    else
      inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    port = ntohs(v6->sin6_port);
  } else {
    return false;
  }
  ip = text;
  return true;
}

// ---- a connection

struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  std::string address;
  int port = 0;
  std::string in;  // bytes read and not yet taken by a worker
  size_t taken = 0;
  bool handshaking = false;
  bool wantWrite = false;  // TLS needs to write before it can read on
  int64_t deadlineMs = 0;
  int served = 0;
};

enum class Fill { More, Closed };

// What a TLS call that did not finish means for the waiting thread.
Fill tlsStalled(Conn& c, int result) {
  const int e = SSL_get_error(c.ssl, result);
  if (e == SSL_ERROR_WANT_READ) return Fill::More;
  if (e != SSL_ERROR_WANT_WRITE) return Fill::Closed;
  c.wantWrite = true;
  return Fill::More;
}

// Reads what the socket has without waiting. Closed: the peer left or failed.
Fill readAvailable(Conn& c, size_t cap) {
  char buf[16 * 1024];
  c.wantWrite = false;
  while (c.in.size() - c.taken < cap) {
    if (c.ssl) {
      ERR_clear_error();
      const int r = c.handshaking ? SSL_do_handshake(c.ssl) : SSL_read(c.ssl, buf, sizeof buf);
      if (r <= 0) return tlsStalled(c, r);
      if (c.handshaking)
        c.handshaking = false;
      else
        c.in.append(buf, static_cast<size_t>(r));
      continue;
    }
    const ssize_t r = ::recv(c.fd, buf, sizeof buf, 0);
    if (r > 0) {
      c.in.append(buf, static_cast<size_t>(r));
      continue;
    }
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Fill::More;
    if (r < 0 && errno == EINTR) continue;
    return Fill::Closed;
  }
  return Fill::More;
}

// ---- the stream a worker reads the gathered request from and writes the answer to

class ConnStream : public httplib::Stream {
 public:
  ConnStream(Conn& c, int64_t readDeadlineMs, int64_t writeSeconds)
      : c_(c), readDeadline_(readDeadlineMs), writeMs_(writeSeconds * 1000) {}

  bool is_readable() const override {
    return c_.in.size() > c_.taken || (c_.ssl && SSL_pending(c_.ssl) > 0) || waitFd(c_.fd, POLLIN, readDeadline_);
  }
  bool is_writable() const override { return waitFd(c_.fd, POLLOUT, nowMs() + writeMs_); }

  ssize_t read(char* ptr, size_t size) override {
    if (c_.in.size() > c_.taken) {
      const size_t n = std::min(size, c_.in.size() - c_.taken);
      std::copy_n(c_.in.data() + c_.taken, n, ptr);
      c_.taken += n;
      return static_cast<ssize_t>(n);
    }
    const int chunk = static_cast<int>(std::min<size_t>(size, 1 << 20));
    for (;;) {
      short wait = POLLIN;
      if (c_.ssl) {
        ERR_clear_error();
        const int r = SSL_read(c_.ssl, ptr, chunk);
        if (r > 0) return r;
        const int e = SSL_get_error(c_.ssl, r);
        if (e == SSL_ERROR_ZERO_RETURN) return 0;
        if (e == SSL_ERROR_WANT_WRITE) wait = POLLOUT;
        else if (e != SSL_ERROR_WANT_READ) return -1;
      } else {
        const ssize_t r = ::recv(c_.fd, ptr, static_cast<size_t>(chunk), 0);
        if (r >= 0) return r;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      }
      if (!waitFd(c_.fd, wait, readDeadline_)) return -1;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    const int64_t deadline = nowMs() + writeMs_;
    size_t done = 0;
    while (done < size) {
      short wait = POLLOUT;
      const size_t chunk = std::min<size_t>(size - done, 1 << 20);
      if (c_.ssl) {
        ERR_clear_error();
        const int r = SSL_write(c_.ssl, ptr + done, static_cast<int>(chunk));
        if (r > 0) {
          done += static_cast<size_t>(r);
          continue;
        }
        const int e = SSL_get_error(c_.ssl, r);
        if (e == SSL_ERROR_WANT_READ) wait = POLLIN;
        else if (e != SSL_ERROR_WANT_WRITE) return -1;
      } else {
        const ssize_t r = ::send(c_.fd, ptr + done, chunk, MSG_NOSIGNAL);
        if (r > 0) {
          done += static_cast<size_t>(r);
          continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      }
      if (!waitFd(c_.fd, wait, deadline)) return -1;
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.address;
    port = c_.port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ip.clear();
    port = 0;
    if (::getsockname(c_.fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) addressText(a, ip, port);
  }
  socket_t socket() const override { return c_.fd; }

 private:
  Conn& c_;
  int64_t readDeadline_;
  int64_t writeMs_;
};

bool peerAddress(int fd, std::string& ip, int& port) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && addressText(a, ip, port);
}

unsigned workersFor(const ConnectionLimits& l) {
  if (l.workers > 0) return l.workers;
  return std::clamp(std::thread::hardware_concurrency(), 4u, 32u);
}

}  // namespace

bool requestIsWhole(std::string_view in, size_t maxBody) {
  const size_t end = in.find("\r\n\r\n");
  if (end == std::string_view::npos) return in.size() > kMaxHead;
  if (end > kMaxHead) return true;
  const std::string head = lowerCase(in.substr(0, end));
  if (head.find("\nexpect:") != std::string::npos) return true;
  if (head.find("\ntransfer-encoding:") != std::string::npos) return in.find("0\r\n\r\n", end + 4) != std::string_view::npos;
  const size_t cl = head.find("\ncontent-length:");
  if (cl == std::string::npos) return true;
  size_t i = cl + 16;
  while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
  uint64_t length = 0;
  bool digits = false;
  for (; i < head.size() && head[i] >= '0' && head[i] <= '9'; ++i) {
    digits = true;
    length = length * 10 + static_cast<uint64_t>(head[i] - '0');
    if (length > maxBody) return true;  // refused unread
  }
  if (!digits) return true;  // httplib answers 400
  return in.size() - (end + 4) >= length;
}

// ---- the gate

struct GatedServer::Gate {
  GatedServer& server;
  ConnectionLimits limits;
  SSL_CTX* tls = nullptr;
  int epoll = -1;
  int wake = -1;
  std::atomic<bool> quit{false};
  std::mutex mutex;  // guards everything below it
  std::unordered_map<std::string, int> perAddress;
  int open = 0;
  std::vector<Conn*> arriving;             // from the accept loop and the workers
  std::unordered_set<Conn*> all;           // every open connection, for shutdown
  int64_t lastRefusalLog = 0;
  std::unordered_set<Conn*> waiting;       // the waiting thread's own
  std::unique_ptr<httplib::ThreadPool> workers;
  std::thread waiter;
  bool stopped = false;

  Gate(GatedServer& s, const ConnectionLimits& l) : server(s), limits(l) {
    epoll = ::epoll_create1(EPOLL_CLOEXEC);
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &ev);
    workers = std::make_unique<httplib::ThreadPool>(workersFor(l));
    waiter = std::thread([this] { waitLoop(); });
  }

  void nudge() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t r = ::write(wake, &one, sizeof one);
  }

  void close(Conn* c) {
    if (c->ssl) {
      if (!c->handshaking) SSL_shutdown(c->ssl);  // one try: a close notify if the socket takes it
      SSL_free(c->ssl);
      ERR_clear_error();
    }
    ::shutdown(c->fd, SHUT_RDWR);
    ::close(c->fd);
    {
      std::lock_guard lock(mutex);
      all.erase(c);
      if (--perAddress[c->address] <= 0) perAddress.erase(c->address);
      --open;
    }
    delete c;
  }

  // From httplib's accept loop: counted, or closed at once when its address has its fill.
  void admit(int fd) {
    std::string ip;
    int port = 0;
    if (!peerAddress(fd, ip, port)) {
      ::close(fd);
      return;
    }
    {
      std::lock_guard lock(mutex);
      int& count = perAddress[ip];
      if (stopped || count >= limits.perAddress || open >= limits.total) {
        const int mine = count;
        if (mine == 0) perAddress.erase(ip);
        const int64_t now = nowMs();
        if (!stopped && now - lastRefusalLog >= 10000) {
          lastRefusalLog = now;
          serviceLog("%s holds %d connections (%d open in all): refusing more -- it must close some first",
                     ip.c_str(), mine, open);
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        return;
      }
      ++count;
      ++open;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto* c = new Conn;
    c->fd = fd;
    c->address = ip;
    c->port = port;
    c->deadlineMs = nowMs() + limits.requestSeconds * 1000;
    if (tls) {
      c->ssl = SSL_new(tls);
      if (!c->ssl || SSL_set_fd(c->ssl, fd) != 1) {
        close(c);
        return;
      }
      SSL_set_accept_state(c->ssl);
      c->handshaking = true;
    }
    handBack(c);
  }

  // To the waiting thread: a new connection, or one a worker has answered.
  void handBack(Conn* c) {
    {
      std::lock_guard lock(mutex);
      if (!stopped) {
        all.insert(c);
        arriving.push_back(c);
        c = nullptr;
      }
    }
    if (c) close(c);  // the gate is closing
    else nudge();
  }

  void watch(Conn* c) {
    epoll_event ev{};
    ev.events = c->wantWrite ? EPOLLOUT : EPOLLIN;
    ev.data.ptr = c;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, c->fd, &ev) != 0 && errno == EEXIST)
      ::epoll_ctl(epoll, EPOLL_CTL_MOD, c->fd, &ev);
  }

  void unwatch(Conn* c) {
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, c->fd, nullptr);
    waiting.erase(c);
  }

  size_t cap() const { return kMaxHead + server.payload_max_length_ + 1; }

  // On the waiting thread: more bytes; to a worker once the request is whole.
  void onReady(Conn* c) {
    const bool fresh = c->in.size() == c->taken && !c->handshaking;
    if (readAvailable(*c, cap()) == Fill::Closed) {
      unwatch(c);
      close(c);
      return;
    }
    // The first byte of a request on a kept connection starts its clock.
    if (fresh && c->in.size() > c->taken) c->deadlineMs = nowMs() + limits.requestSeconds * 1000;
    // A full buffer goes to a worker too: httplib refuses what does not fit.
    const bool full = c->in.size() - c->taken >= cap();
    if (!c->handshaking && (full || requestIsWhole(std::string_view(c->in).substr(c->taken), server.payload_max_length_))) {
      unwatch(c);
      workers->enqueue([this, c] { serve(c); });
      return;
    }
    watch(c);  // the direction TLS waits for may have changed
  }

  void waitLoop() {
    epoll_event events[64];
    while (!quit) {
      const int n = ::epoll_wait(epoll, events, 64, 200);
      std::vector<Conn*> incoming;
      {
        std::lock_guard lock(mutex);
        incoming.swap(arriving);
      }
      for (Conn* c : incoming) {
        waiting.insert(c);
        watch(c);
      }
      for (int i = 0; i < n; ++i) {
        auto* c = static_cast<Conn*>(events[i].data.ptr);
        if (!c) {
          uint64_t count = 0;
          [[maybe_unused]] const ssize_t r = ::read(wake, &count, sizeof count);
          continue;
        }
        if (waiting.count(c)) onReady(c);
      }
      // Out of time: a request that never came whole, or a kept connection left idle.
      const int64_t now = nowMs();
      std::vector<Conn*> late;
      for (Conn* c : waiting)
        if (c->deadlineMs <= now) late.push_back(c);
      for (Conn* c : late) {
        unwatch(c);
        close(c);
      }
    }
  }

  // On a worker: answer the gathered request(s), then keep the connection or close it.
  void serve(Conn* c) {
    for (;;) {
      // What a worker reads beyond the gathered bytes (a body after 100-continue) has
      // the rest of the request's time.
      ConnStream strm(*c, std::max(c->deadlineMs, nowMs() + 1000), limits.writeSeconds);
      const bool last = ++c->served >= limits.requestsPerConnection || quit;
      bool closed = false;
      const bool ok = server.process_request(strm, last, closed, [](httplib::Request&) {});
      if (!ok || closed || last) {
        close(c);
        return;
      }
      c->in.erase(0, c->taken);
      c->taken = 0;
      c->deadlineMs = nowMs() + limits.keepAliveSeconds * 1000;
      // TLS may hold decrypted bytes that the socket will not signal again.
      if (c->ssl && SSL_pending(c->ssl) > 0 && readAvailable(*c, cap()) == Fill::Closed) {
        close(c);
        return;
      }
      if (c->in.empty() || !requestIsWhole(c->in, server.payload_max_length_)) break;
      c->deadlineMs = nowMs() + limits.requestSeconds * 1000;  // a pipelined request
    }
    if (!c->in.empty()) c->deadlineMs = nowMs() + limits.requestSeconds * 1000;
    handBack(c);
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      if (stopped) return;
      stopped = true;
    }
    quit = true;
    nudge();
    if (waiter.joinable()) waiter.join();
    workers->shutdown();  // lets running answers finish
    std::vector<Conn*> left;
    {
      std::lock_guard lock(mutex);
      left.assign(all.begin(), all.end());
      arriving.clear();
    }
    for (Conn* c : left) close(c);
    waiting.clear();
    if (tls) SSL_CTX_free(tls);
    tls = nullptr;
    ::close(epoll);
    ::close(wake);
  }
};

GatedServer::GatedServer(const ConnectionLimits& limits) {
  // A client that leaves while its answer is written must not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  // httplib's own pool only hands each accepted socket to the gate, which takes no
  // time; one thread keeps them in the order they came.
  new_task_queue = [] { return new httplib::ThreadPool(1); };
  gate_ = std::make_unique<Gate>(*this, limits);
}

GatedServer::~GatedServer() { shutdown(); }

void GatedServer::shutdown() {
  if (gate_) gate_->stop();
}

void GatedServer::widenBacklog(int connections) {
  const socket_t sock = svr_sock_;
  if (sock != INVALID_SOCKET) ::listen(sock, connections);
}

unsigned GatedServer::workerCount() const { return workersFor(gate_->limits); }

bool GatedServer::useTls(const std::string& certFile, const std::string& keyFile) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return false;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    SSL_CTX_free(ctx);
    return false;
  }
  std::lock_guard lock(gate_->mutex);
  if (gate_->tls) SSL_CTX_free(gate_->tls);
  gate_->tls = ctx;
  return true;
}

bool GatedServer::process_and_close_socket(socket_t sock) {
  gate_->admit(sock);
  return true;
}

}  // namespace accounts
