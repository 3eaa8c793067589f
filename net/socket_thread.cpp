/*
 * Moves datagrams between a socket and its owner through two rings, so the owner's sends never
 * wait for the network. The owner pushes to out_ and pops from in_, the socket thread does the
 * reverse, and each ring thus has one pusher and one popper. A side about to sleep sets its flag,
 * passes a fence and looks at the ring once more; the other side changes the ring, passes a fence
 * and then reads the flag. Changing either order could lose a wake-up.
 */
#include "net/socket_thread.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/clock.h"

namespace net {

int64_t arrivalStampNs(msghdr& msg) {
  const int64_t now = core::steadyNowNs();
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec at{}, real{};
    std::memcpy(&at, CMSG_DATA(c), sizeof(at));
    clock_gettime(CLOCK_REALTIME, &real);
    // The kernel's stamp is wall-clock time, so only its age is used and taken off the steady
    // clock. From 4.9 s to 5.1 s this is 1 s - 0.8 s = 0.2 s.
    const int64_t age = (int64_t(real.tv_sec) - int64_t(at.tv_sec)) * 1'000'000'000 + (real.tv_nsec - at.tv_nsec);
    // A wall clock set back can make the age 0 or less; the stamp then becomes now and never lies
    // in the future.
    return age > 0 ? now - age : now;
  }
  return now;
}

// slots must be a power of two, since mask_ replaces a modulo: 8 slots give mask 7.
DatagramRing::DatagramRing(uint32_t slots) : slots_(new SocketDatagram[slots]), mask_(slots - 1) {}

SocketDatagram* DatagramRing::back(uint32_t i) {
  const uint32_t tail = tail_.load(std::memory_order_relaxed);
  // Positions run on and wrap as unsigned numbers. With 8 slots, head 0 and tail 6, i = 1 gives 7
  // and is free, i = 2 gives 8 and is not.
  if (tail + i - head_.load(std::memory_order_acquire) > mask_) return nullptr;
  return &slots_[(tail + i) & mask_];
}

// The release makes the filled slots visible before the new tail, so fill them through back first.
void DatagramRing::push(uint32_t n) { tail_.store(tail_.load(std::memory_order_relaxed) + n, std::memory_order_release); }

SocketDatagram* DatagramRing::front(uint32_t i) {
  const uint32_t head = head_.load(std::memory_order_relaxed);
  if (tail_.load(std::memory_order_acquire) - head <= i) return nullptr;
  return &slots_[(head + i) & mask_];
}

void DatagramRing::pop(uint32_t n) { head_.store(head_.load(std::memory_order_relaxed) + n, std::memory_order_release); }

SocketThread::SocketThread(int socket, bool stamping) : socket_(socket), stamping_(stamping) {
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  arrivedFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  thread_ = std::thread([this] { run(); });
}

SocketThread::~SocketThread() {
  // Stop is set before the wake, and awake_ is cleared so that wake writes to a thread asleep in
  // poll. The join precedes the closes because the thread still polls wakeFd_.
  stop_.store(true);
  awake_.store(false);
  wake();
  thread_.join();
  close(wakeFd_);
  close(arrivedFd_);
}

void SocketThread::wake() {
  // Sleeping is announced before the last look at the rings; with the push before this
  // exchange, one side always sees the other.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (awake_.exchange(true)) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t w = write(wakeFd_, &one, sizeof one);
}

// True means queued, not sent. host is in network byte order and port in host order, as arrivals
// also give them.
bool SocketThread::send(uint32_t host, uint16_t port, const uint8_t* bytes, size_t length) {
  SocketDatagram* d = out_.back();
  if (!d || length > sizeof d->bytes) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  d->host = host;
  d->port = port;
  d->length = uint16_t(length);
  std::memcpy(d->bytes, bytes, length);
  out_.push();
  wake();
  return true;
}

SocketDatagram* SocketThread::arrival() { return in_.front(); }

void SocketThread::release() {
  in_.pop();
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (inStalled_.load(std::memory_order_relaxed) && inStalled_.exchange(false)) wake();
}

bool SocketThread::waitForArrival(uint32_t timeoutMs) {
  ownerWaiting_.store(true);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (in_.empty()) {
    pollfd p{arrivedFd_, POLLIN, 0};
    // Capped because poll takes a negative timeout as endless, which a large uint32_t could become
    // in the cast.
    poll(&p, 1, int(std::min<uint32_t>(timeoutMs, 1u << 30)));
  }
  ownerWaiting_.store(false);
  uint64_t v;
  [[maybe_unused]] ssize_t r = read(arrivedFd_, &v, sizeof v);
  return !in_.empty();
}

bool SocketThread::flushSends() {
  mmsghdr msgs[kSocketBatch];
  iovec iov[kSocketBatch];
  sockaddr_in to[kSocketBatch];
  unsigned n = 0;
  for (; n < kSocketBatch; ++n) {
    SocketDatagram* d = out_.front(n);
    if (!d) break;
    to[n] = sockaddr_in{};
    to[n].sin_family = AF_INET;
    to[n].sin_port = htons(d->port);
    to[n].sin_addr.s_addr = d->host;
    iov[n] = {d->bytes, d->length};
    msgs[n] = mmsghdr{};
    msgs[n].msg_hdr.msg_name = &to[n];
    msgs[n].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    msgs[n].msg_hdr.msg_iov = &iov[n];
    msgs[n].msg_hdr.msg_iovlen = 1;
  }
  if (n == 0) return false;
  const int r = sendmmsg(socket_, msgs, n, MSG_NOSIGNAL | MSG_DONTWAIT);
  sendCalls_.fetch_add(1, std::memory_order_relaxed);
  if (r > 0) {
    // sendmmsg may take fewer than n: if 5 of 8 go, 5 are popped and 3 wait for the next round.
    out_.pop(uint32_t(r));
    sent_.fetch_add(uint64_t(r), std::memory_order_relaxed);
  } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
    // The socket's buffer is full: wait for room (or the owner's news) briefly.
    pollfd p[2] = {{socket_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
    poll(p, 2, 10);
  } else if (r < 0 && errno != EINTR) {
    // This datagram cannot go (an address the kernel refuses): as if lost on the way.
    out_.pop(1);
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }
  return true;
}

bool SocketThread::readArrivals() {
  mmsghdr msgs[kSocketBatch];
  iovec iov[kSocketBatch];
  sockaddr_in from[kSocketBatch];
  alignas(cmsghdr) uint8_t control[kSocketBatch][CMSG_SPACE(sizeof(timespec))];
  unsigned n = 0;
  for (; n < kSocketBatch; ++n) {
    SocketDatagram* d = in_.back(n);
    if (!d) break;
    iov[n] = {d->bytes, sizeof d->bytes};
    msgs[n] = mmsghdr{};
    msgs[n].msg_hdr.msg_name = &from[n];
    msgs[n].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    msgs[n].msg_hdr.msg_iov = &iov[n];
    msgs[n].msg_hdr.msg_iovlen = 1;
    if (stamping_) {
      msgs[n].msg_hdr.msg_control = control[n];
      msgs[n].msg_hdr.msg_controllen = sizeof control[n];
    }
  }
  if (n == 0) {
    // Announced before the second look, so a release in between is either seen here or sees the
    // flag and wakes this thread.
    inStalled_.store(true);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!in_.back()) return false;  // the owner frees room and wakes us
    inStalled_.store(false);
    return true;
  }
  const int r = recvmmsg(socket_, msgs, n, MSG_DONTWAIT, nullptr);
  if (r <= 0) return false;
  const int64_t now = core::steadyNowNs();
  for (int i = 0; i < r; ++i) {
    SocketDatagram* d = in_.back(uint32_t(i));
    msghdr& m = msgs[i].msg_hdr;
    d->host = from[i].sin_addr.s_addr;
    d->port = ntohs(from[i].sin_port);
    // A datagram past the buffer is consumed and read as nothing.
    d->length = (m.msg_flags & MSG_TRUNC) ? 0 : uint16_t(msgs[i].msg_len);
    d->stampNs = stamping_ ? arrivalStampNs(m) : now;
  }
  in_.push(uint32_t(r));
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (ownerWaiting_.load(std::memory_order_relaxed)) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t w = write(arrivedFd_, &one, sizeof one);
  }
  return true;
}

void SocketThread::run() {
  uint64_t drained;
  while (!stop_.load(std::memory_order_relaxed)) {
    const bool sent = flushSends();
    const bool got = readArrivals();
    if (sent || got) continue;
    awake_.store(false);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!out_.empty() || stop_.load()) {
      awake_.store(true);
      continue;
    }
    // With in_ full the socket is left out of poll, as its unread data would end each wait at once
    // and spin the loop; release wakes the thread instead.
    const bool room = in_.back() != nullptr;
    pollfd p[2] = {{wakeFd_, POLLIN, 0}, {socket_, short(room ? POLLIN : 0), 0}};
    poll(p, room ? 2 : 1, -1);
    awake_.store(true);
    if (p[0].revents & POLLIN) {
      [[maybe_unused]] ssize_t r = read(wakeFd_, &drained, sizeof drained);
    }
  }
}

}  // namespace net
