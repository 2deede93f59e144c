// The render server side of remote layer contexts, for tests: accepts contexts on a SOCK_SEQPACKET
// socket, keeps every commit with the time it arrived, and maps the surfaces it is sent.
#pragma once

#include "platform/surface/Surface.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace teststub {

class RenderServerStub {
public:
  // One message received, with the context id taken from the message's "context" field.
  struct Commit {
    uint32_t context = 0;
    nlohmann::json message;
    std::chrono::steady_clock::time_point arrived;
    // The surface shown by the layer of that id, or null.
    std::map<uint64_t, std::shared_ptr<noctivar::platform::Surface>> contents;
  };

  // A socket file left by an earlier run would make bind fail, so it is unlinked first. The stop
  // pipe wakes every poll loop on shutdown, and the acceptor starts only once the socket is
  // listening.
  explicit RenderServerStub(std::string path) : path_(std::move(path)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    ::unlink(path_.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    ::pipe(stop_);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  // Nothing reads the stop pipe, so one byte keeps it readable for every loop. Joining the
  // acceptor first means readers_ no longer grows while its threads are joined.
  ~RenderServerStub() {
    [[maybe_unused]] auto n = ::write(stop_[1], "x", 1);
    acceptor_.join();
    for (auto& t : readers_) t.join();
    ::close(fd_);
    ::close(stop_[0]);
    ::close(stop_[1]);
    ::unlink(path_.c_str());
  }

  const std::string& path() const { return path_; }

  // Returns a copy taken under the lock, so reader threads can keep appending meanwhile.
  std::vector<Commit> commits() const {
    std::lock_guard g(lock_);
    return commits_;
  }

  // Waits until `ready(commits)` holds; false after the timeout.
  template <class Pred> bool waitFor(Pred ready, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // The predicate runs under the lock and is checked again after each notify, until it holds or
    // the timeout passes.
    std::unique_lock g(lock_);
    return changed_.wait_for(g, timeout, [&] { return ready(commits_); });
  }

private:
  void acceptLoop() {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      // A failed poll, such as one interrupted by a signal, is simply retried.
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // Only the acceptor thread adds to readers_ until the destructor has joined it.
      if (c >= 0) readers_.emplace_back([this, c] { readLoop(c); });
    }
  }

  void readLoop(int c) {
    // Surfaces received on this connection, by id; they outlive each message so later commits can
    // name them.
    std::map<uint32_t, std::shared_ptr<noctivar::platform::Surface>> surfaces;
    // One SEQPACKET message per recvmsg, read into a 1 MiB buffer.
    std::vector<char> buffer(1 << 20);
    // Room for up to 253 descriptors in one message.
    std::vector<char> control(CMSG_SPACE(sizeof(int) * 253));
    for (;;) {
      pollfd fds[2] = {{c, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) break;
      iovec iov{buffer.data(), buffer.size()};
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control.data();
      msg.msg_controllen = control.size();
      // Received descriptors are made close-on-exec.
      ssize_t n = ::recvmsg(c, &msg, MSG_CMSG_CLOEXEC);
      // Zero means the context closed its end; a negative result is an error; both end this
      // connection.
      if (n <= 0) break;
      std::vector<int> fds_in;
      for (cmsghdr* h = CMSG_FIRSTHDR(&msg); h; h = CMSG_NXTHDR(&msg, h))
        if (h->cmsg_level == SOL_SOCKET && h->cmsg_type == SCM_RIGHTS) {
          // The descriptor count follows from the control message length minus its header.
          size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
          int* data = reinterpret_cast<int*>(CMSG_DATA(h));
          fds_in.insert(fds_in.end(), data, data + count);
        }
      Commit commit;
      commit.arrived = std::chrono::steady_clock::now();
      commit.message = nlohmann::json::parse(std::string(buffer.data(), static_cast<size_t>(n)));
      commit.context = commit.message["context"].get<uint32_t>();
      for (auto& s : commit.message["surfaces"]) {
        // "fd" is an index into the descriptors received with this message; an index out of range
        // is skipped.
        size_t index = s["fd"].get<size_t>();
        if (index >= fds_in.size()) continue;
        surfaces[s["id"].get<uint32_t>()] = noctivar::platform::Surface::adopt(
            fds_in[index], s["id"].get<uint32_t>(), s["width"].get<int64_t>(), s["height"].get<int64_t>(),
            s["bytesPerRow"].get<int64_t>(), s["bytesPerElement"].get<int64_t>(), s["pixelFormat"].get<uint32_t>());
      }
      for (auto& layer : commit.message["layers"]) {
        // A contents id of 0, or one never received, leaves the layer without a surface.
        uint32_t id = layer["contents"].get<uint32_t>();
        if (id && surfaces.count(id)) commit.contents[layer["id"].get<uint64_t>()] = surfaces[id];
      }
      {
        std::lock_guard g(lock_);
        commits_.push_back(std::move(commit));
      }
      // Notifies after the lock is released, so waiters in waitFor can take it at once.
      changed_.notify_all();
    }
    ::close(c);
  }

  std::string path_;
  int fd_ = -1;
  // Read end for the poll loops, write end for the destructor.
  int stop_[2] = {-1, -1};
  std::thread acceptor_;
  std::vector<std::thread> readers_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Commit> commits_;
};

} // namespace teststub
