// Gates of several peers drawing on one budget, driven by hand on the test's thread: each gate
// stands between a hand-written peer and a hand-written server that answers every request with a
// reply bringing a memfd. Everything is local and immediate, so "settled" means no side moves.
#include "platform/bus/MessageGate.h"
#include "platform/bus/PeerBudget.h"

#include "tests/support/RawWire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace noctivar::platform;
using namespace noctivar::testing;

namespace {

struct Side {
  int peer = -1; // the peer's end of its socket
  std::unique_ptr<MessageGate> gate;
  std::string fromGate; // what the server read and has not handled yet
  bool authenticated = false;
  std::optional<std::string> refusal;
  ~Side() {
    if (peer >= 0) ::close(peer);
  }
};

// Reads what is there, closing the descriptors that come with it; their files' sizes are summed.
std::size_t drain(int fd, std::string* into, std::uint64_t* fileBytes = nullptr) {
  std::size_t fds = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = noctivar::testing::receiveWithDescriptors(fd, buffer, sizeof buffer, [&](int received) {
      struct stat st {};
      if (fileBytes && ::fstat(received, &st) == 0) *fileBytes += static_cast<std::uint64_t>(st.st_size);
      ::close(received);
      ++fds;
    });
    if (n <= 0) return fds;
    if (into) into->append(buffer, static_cast<std::size_t>(n));
  }
}

struct Rig {
  PeerBudget budget;
  std::vector<std::unique_ptr<Side>> sides;
  std::uint64_t replyBytes = 1u << 20;
  std::size_t answered = 0;

  explicit Rig(PeerBudget::Limits limits) : budget(limits) {}

  // A new peer, authenticated; the first one of a rig is the host's.
  Side& add() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
    auto side = std::make_unique<Side>();
    side->peer = sv[0];
    MessageGate::Limits limits;
    limits.budget = &budget;
    limits.host = sides.empty();
    side->gate = std::make_unique<MessageGate>(sv[1], limits);
    writeAll(side->peer, wireAuthentication());
    sides.push_back(std::move(side));
    settle();
    drain(sides.back()->peer, nullptr);
    return *sides.back();
  }

  // A method return that brings a sparse memfd of replyBytes (its size is what counts), or nothing
  // when the process has no room for one.
  void reply(Side& s) {
    const int file = ::memfd_create("reply", MFD_CLOEXEC);
    if (file >= 0 && ::ftruncate(file, static_cast<off_t>(replyBytes)) != 0) throw std::runtime_error("memfd");
    std::string m = wireHeader('l', 0, 8);
    m[1] = 2;                                        // a method return
    m += std::string("\x05\x01u\x00\x01\x00\x00\x00", 8); // REPLY_SERIAL 1
    sendWithDescriptors(s.gate->input(), m, file >= 0 ? std::vector<int>{file} : std::vector<int>{});
    if (file >= 0) ::close(file);
    ++answered;
  }

  bool serve(Side& s) {
    const std::size_t before = s.fromGate.size();
    drain(s.gate->input(), &s.fromGate);
    bool moved = s.fromGate.size() != before;
    while (!s.authenticated) {
      const auto end = s.fromGate.find("\r\n");
      if (end == std::string::npos) break;
      const std::string line = s.fromGate.substr(0, end);
      s.fromGate.erase(0, end + 2);
      if (line.find("AUTH") != std::string::npos) writeAll(s.gate->input(), "OK 0123456789abcdef0123456789abcdef\r\n");
      else if (line == "NEGOTIATE_UNIX_FD") writeAll(s.gate->input(), "AGREE_UNIX_FD\r\n");
      else if (line == "BEGIN") s.authenticated = true;
      moved = true;
    }
    while (s.authenticated && s.fromGate.size() >= 16) {
      std::uint8_t header[16];
      std::memcpy(header, s.fromGate.data(), 16);
      const auto size = MessageGate::announcedSize(header);
      if (!size || s.fromGate.size() < *size) break;
      s.fromGate.erase(0, static_cast<std::size_t>(*size));
      reply(s);
      moved = true;
    }
    return moved;
  }

  void settle() {
    for (bool moved = true; moved;) {
      moved = false;
      for (auto& s : sides) {
        if (s->refusal || !s->gate) continue;
        const MessageGate::Step step = s->gate->pump();
        if (step == MessageGate::Step::refused) {
          s->refusal = s->gate->refusal();
          s->gate.reset(); // as the loop does: the connection ends
          moved = true;
          continue;
        }
        moved = serve(*s) || step == MessageGate::Step::moved || moved;
      }
    }
  }
};

const std::string snapshotRequest = wireRequest("snapshotWithId:reply:", "x", std::nullopt, 0);

std::string repeated(const std::string& s, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += s;
  return all;
}

} // namespace

// Each peer alone stays within its own limit (4 descriptors unread), but many of them together
// would pin four replies' files each. The ordinary peers together leave at most the budget unread
// (give or take the one reply that may cross it); the host is served throughout; and once the
// others read, every request is answered.
TEST(PeerBudget, RepliesLeftUnreadAreBoundedForAllPeersTogether) {
  Rig rig({.descriptors = 1000, .unreadBytes = 4u << 20, .requests = 4});
  Side& host = rig.add();
  std::vector<Side*> others;
  for (int i = 0; i < 6; ++i) others.push_back(&rig.add());
  for (Side* s : others) writeAll(s->peer, repeated(snapshotRequest, 8));
  writeAll(host.peer, repeated(snapshotRequest, 8));
  std::size_t hostReplies = 0;
  for (int round = 0; round < 20; ++round) {
    rig.settle();
    hostReplies += drain(host.peer, nullptr); // the host reads its replies
  }
  EXPECT_EQ(hostReplies, 8u);
  std::uint64_t unread = 0;
  std::size_t replies = 0;
  for (Side* s : others) {
    EXPECT_FALSE(s->refusal) << *s->refusal;
    replies += drain(s->peer, nullptr, &unread);
  }
  EXPECT_GT(replies, 0u);
  EXPECT_LE(unread, (4u << 20) + rig.replyBytes) << replies << " replies";
  // Reading makes room: all 48 are answered in the end.
  for (int round = 0; round < 100 && replies < 48; ++round) {
    rig.settle();
    for (Side* s : others) replies += drain(s->peer, nullptr);
  }
  EXPECT_EQ(replies, 48u);
}

// Descriptors held for messages not yet complete count for all ordinary peers together, with the
// four each connection holds for itself: a peer that would bring more than the rest leaves room
// for is closed, the host never is.
TEST(PeerBudget, DescriptorsHeldByPeersTogetherAreBounded) {
  Rig rig({.descriptors = 56});
  Side& host = rig.add();
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const std::vector<int> sixteen(16, probe);
  const std::string request = wireRequest("snapshotWithId:reply:", "x", 16, 16);
  std::vector<Side*> others;
  for (int i = 0; i < 4; ++i) {
    others.push_back(&rig.add());
    sendWithDescriptors(others.back()->peer, request.substr(0, 15), sixteen); // a header that stalls
    rig.settle();
  }
  EXPECT_FALSE(others[0]->refusal);
  EXPECT_FALSE(others[1]->refusal);
  for (Side* s : {others[2], others[3]}) {
    ASSERT_TRUE(s->refusal);
    EXPECT_EQ(*s->refusal, "closed a connection that sent 16 descriptors while the peers hold all they may (56)");
  }
  sendWithDescriptors(host.peer, request.substr(0, 15), sixteen);
  rig.settle();
  EXPECT_FALSE(host.refusal);
  ::close(probe);
}

// Idle connections fill a table too: each holds its socket, the pair sd-bus speaks through and its
// loop's wake-up, and a socket accepted and waiting to be set up holds one. Four idle peers take a
// budget of 20, which keeps room for two sockets waiting (an eighth), so that a newcomer can wait
// to take an idle peer's place; waiting sockets take what is left, and no more. Five idle peers
// fill it; a peer that then brings a single descriptor is closed, the host never is, and its
// room comes back.
TEST(PeerBudget, WhatEachConnectionHoldsCountsInTheBudget) {
  Rig rig({.descriptors = 20});
  EXPECT_EQ(rig.budget.waitingLimit(), 2u);
  Side& host = rig.add();
  std::vector<Side*> idle;
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(rig.budget.hasRoomForPeer()) << i << " idle peers";
    idle.push_back(&rig.add());
  }
  EXPECT_FALSE(rig.budget.hasRoomForPeer());
  {
    std::vector<std::unique_ptr<PeerBudget::Hold>> waiting;
    for (int i = 0; i < 4; ++i) {
      waiting.push_back(rig.budget.holdWaiting());
      EXPECT_TRUE(waiting.back()) << i << " sockets waiting";
    }
    EXPECT_FALSE(rig.budget.holdWaiting());
    EXPECT_FALSE(rig.budget.hold(1, 0)) << "waiting sockets count with the connections";
  }
  idle.push_back(&rig.add());
  EXPECT_FALSE(rig.budget.holdWaiting());
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const std::string request = wireRequest("snapshotWithId:reply:", "x", 1, 1);
  sendWithDescriptors(idle[0]->peer, request, {probe});
  sendWithDescriptors(host.peer, request, {probe});
  rig.settle();
  ASSERT_TRUE(idle[0]->refusal);
  EXPECT_EQ(*idle[0]->refusal, "closed a connection that sent 1 descriptors while the peers hold all they may (20)");
  EXPECT_FALSE(host.refusal);
  EXPECT_TRUE(rig.budget.holdWaiting()) << "the closed peer's connection still counts";
  ::close(probe);
}

TEST(PeerBudget, AMessageWithoutTheDescriptorsItDeclaresClosesItsConnection) {
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  struct Case {
    std::uint32_t declared;
    std::size_t sent;
    const char* refusal; // none: answered
  } cases[] = {
      {2, 0, "closed a connection that sent 0 descriptors with a message that declares 2"},
      {2, 1, "closed a connection that sent 1 descriptors with a message that declares 2"},
      {2, 2, nullptr},
  };
  for (const Case& c : cases) {
    Rig rig({});
    Side& side = rig.add();
    sendWithDescriptors(side.peer, wireRequest("snapshotWithId:reply:", "x", c.declared, c.declared),
                        std::vector<int>(c.sent, probe));
    rig.settle();
    if (c.refusal) {
      ASSERT_TRUE(side.refusal) << c.declared << "/" << c.sent;
      EXPECT_EQ(*side.refusal, c.refusal);
      EXPECT_EQ(rig.answered, 0u);
    } else {
      EXPECT_FALSE(side.refusal) << *side.refusal;
      EXPECT_EQ(rig.answered, 1u);
    }
  }
  ::close(probe);
}

// Descriptors the kernel drops because the process has no room for them (MSG_CTRUNC) would leave
// the message short of what it declares: the connection is closed and says why.
TEST(PeerBudget, DescriptorsLostForWantOfRoomCloseTheConnection) {
  Rig rig({});
  Side& side = rig.add();
  const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  sendWithDescriptors(side.peer, wireRequest("snapshotWithId:reply:", "x", 2, 2), {probe, probe});
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit full = saved;
  full.rlim_cur = static_cast<rlim_t>(probe); // every descriptor below it is taken
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &full), 0);
  rig.settle();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ::close(probe);
  ASSERT_TRUE(side.refusal);
  EXPECT_EQ(*side.refusal, "closed a connection whose descriptors could not be received: the process has no room for them");
  EXPECT_EQ(rig.answered, 0u);
}

// Peers held back while the budget is spent that then leave without reading give their share back:
// a newcomer is served (nothing else would tell their gates that they left).
TEST(PeerBudget, PeersThatLeaveWithoutReadingGiveTheirShareBack) {
  Rig rig({.descriptors = 1000, .unreadBytes = 4u << 20, .requests = 4});
  rig.add();
  std::vector<Side*> others;
  for (int i = 0; i < 6; ++i) others.push_back(&rig.add());
  for (Side* s : others) writeAll(s->peer, repeated(snapshotRequest, 8));
  rig.settle();
  for (Side* s : others) ::close(std::exchange(s->peer, -1));
  rig.settle();
  Side& newcomer = rig.add();
  writeAll(newcomer.peer, snapshotRequest);
  rig.settle();
  EXPECT_EQ(drain(newcomer.peer, nullptr), 1u) << "a newcomer was not answered";
}
