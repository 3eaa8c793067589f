#pragma once
// A host's socket calls on a thread of their own. Every datagram is a system call, and
// on a loopback host with hundreds of peers those calls (and the wake-ups of the
// receivers they deliver to) cost the host's owner more than ENet and the transport
// together. With a socket thread the owner only seals and opens: sealed datagrams go
// out through one ring and arrive through another, and this thread moves them with
// batched sendmmsg and recvmmsg.
//
// One owner thread pushes sends and pops arrivals; the socket thread does the rest.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

#include "net/transport.h"

struct msghdr;

namespace net {

// The arrival of a received message on the steady clock: the kernel's stamp carried
// over from the real-time clock, or now when it has none.
int64_t arrivalStampNs(::msghdr& msg);

struct SocketDatagram {
  uint32_t host = 0;  // IPv4, network order
  uint16_t port = 0;
  uint16_t length = 0;
  int64_t stampNs = 0;  // arrival on the steady clock (arrivals only)
  uint8_t bytes[kMaxDatagramBytes];
};

// Single producer, single consumer, fixed slots filled in place.
class DatagramRing {
 public:
  explicit DatagramRing(uint32_t slots);  // a power of two
  // The i-th slot past the last filled one, or null when the ring has no room for it;
  // push(n) makes n filled slots visible.
  SocketDatagram* back(uint32_t i = 0);
  void push(uint32_t n = 1);
  // The i-th oldest slot, or null; pop(n) frees the n oldest.
  SocketDatagram* front(uint32_t i = 0);
  void pop(uint32_t n = 1);
  bool empty() const { return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire); }
  uint32_t size() const { return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire); }

 private:
  std::unique_ptr<SocketDatagram[]> slots_;
  uint32_t mask_;
  alignas(64) std::atomic<uint32_t> head_{0};  // consumer
  alignas(64) std::atomic<uint32_t> tail_{0};  // producer
};

// Datagrams each ring holds: at 1,400 bytes, a few tenths of a second of a crowd's
// traffic, and what one service reads at most of a flood between two owner passes.
inline constexpr uint32_t kSocketRingSlots = 4096;
// Datagrams one sendmmsg or recvmmsg moves at most.
inline constexpr unsigned kSocketBatch = 64;

class SocketThread {
 public:
  // Takes over the socket's calls: the owner must no longer read or write it.
  SocketThread(int socket, bool stamping);
  ~SocketThread();  // stops the thread; unsent datagrams are dropped
  SocketThread(const SocketThread&) = delete;
  SocketThread& operator=(const SocketThread&) = delete;

  // Owner: queue a sealed datagram. False when the ring is full (as a full socket would).
  bool send(uint32_t host, uint16_t port, const uint8_t* bytes, size_t length);
  // Owner: the oldest arrival, or null; release() once done with it.
  SocketDatagram* arrival();
  void release();
  // Owner: waits up to timeoutMs for an arrival (ENet's wait on a serviced host).
  bool waitForArrival(uint32_t timeoutMs);

  // Totals, for tests and benchmarks.
  uint64_t sentDatagrams() const { return sent_.load(std::memory_order_relaxed); }
  uint64_t sendCalls() const { return sendCalls_.load(std::memory_order_relaxed); }
  uint64_t droppedSends() const { return dropped_.load(std::memory_order_relaxed); }
  uint32_t waitingArrivals() const { return in_.size(); }

 private:
  void run();
  void wake();
  bool flushSends();
  bool readArrivals();

  int socket_;
  bool stamping_;
  int wakeFd_ = -1;     // the owner's news: sends queued, ring room freed, stop
  int arrivedFd_ = -1;  // the thread's news to an owner in waitForArrival
  DatagramRing out_{kSocketRingSlots};
  DatagramRing in_{kSocketRingSlots};
  std::atomic<bool> awake_{true};     // set while the thread will look at the rings again
  std::atomic<bool> inStalled_{false};  // the arrivals ring was full
  std::atomic<bool> ownerWaiting_{false};
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0}, sendCalls_{0}, dropped_{0};
  std::thread thread_;
};

}  // namespace net
