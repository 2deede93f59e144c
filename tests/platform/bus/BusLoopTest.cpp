/*
 * Tests BusLoop, which runs one sd-bus connection on a thread of its own and runs posted tasks
 * there in order. The fixture joins two such loops over a socket pair: the client sends "Ping" and
 * the server answers "pong", and both sides record which thread handled each step. Further tests
 * check that stop ends the loop exactly once and that a peer leaving ends it with a disconnect.
 * They also check that a signal does not end the wait, and that a loop released by its own task
 * ends without reporting. The last test checks MessageGate::announcedSize on hand-built headers.
 */
#include "platform/bus/BusLoop.h"
#include "platform/bus/MessageGate.h"

#include "platform/log/Log.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <algorithm>
#include <array>
#include <optional>
#include <atomic>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

using namespace noctivar::platform;
using noctivar::testing::waitUntil;

namespace {

// Two connections speaking D-Bus to each other over a socket pair, each on a loop of its own. The
// server answers "Ping" at /t with "pong".
struct BusLoopTest : ::testing::Test {
  LogCapture capture;
  std::unique_ptr<BusLoop> server, client;
  std::mutex lock;
  std::vector<std::string> events;
  std::atomic<int> serverEnds{0}, clientEnds{0};
  // Starts at 1 so that expecting 0 after stop proves the end handler wrote it.
  std::atomic<int> clientReason{1};
  std::atomic<bool> endedOnLoop{false};

  void SetUp() override {
    int sv[2];
    // Each end of the pair serves one connection for both reading and writing.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    sd_bus* s = nullptr;
    sd_bus* c = nullptr;
    sd_id128_t id;
    ASSERT_GE(sd_bus_new(&s), 0);
    ASSERT_GE(sd_bus_set_fd(s, sv[0], sv[0]), 0);
    ASSERT_GE(sd_id128_randomize(&id), 0);
    // With no broker between them, one side must act as the server for the authentication
    // handshake to complete.
    ASSERT_GE(sd_bus_set_server(s, 1, id), 0);
    ASSERT_GE(sd_bus_start(s), 0);
    // Registers onCall for every method call on /t; interface and member are not checked, so any
    // call is answered with "pong".
    ASSERT_GE(sd_bus_add_object(s, nullptr, "/t", &BusLoopTest::onCall, this), 0);
    ASSERT_GE(sd_bus_new(&c), 0);
    ASSERT_GE(sd_bus_set_fd(c, sv[1], sv[1]), 0);
    ASSERT_GE(sd_bus_start(c), 0);
    server = std::make_unique<BusLoop>(s, "test.server", Log::host());
    client = std::make_unique<BusLoop>(c, "test.client", Log::host());
  }

  void record(std::string event) {
    std::lock_guard g(lock);
    events.push_back(std::move(event));
  }
  std::vector<std::string> recorded() {
    std::lock_guard g(lock);
    return events;
  }

  void startBoth() {
    server->start([this](int) { ++serverEnds; });
    // The loop object itself: while it is being released the unique_ptr is already empty.
    client->start([this, loop = client.get()](int reason) {
      // Records whether the end report runs on the loop's own thread.
      endedOnLoop = loop->isCurrent();
      clientReason = reason;
      ++clientEnds;
    });
  }

  // Sends "Ping" from the client's loop; the answer is recorded there.
  void ping() {
    client->post([this] {
      // Null destination, since the connection is direct; the empty signature sends no arguments,
      // and onReply gets the fixture as userdata.
      int r = sd_bus_call_method_async(client->bus(), nullptr, nullptr, "/t", "t.T", "Ping", &BusLoopTest::onReply, this, "");
      if (r < 0) record("cannot ping");
    });
  }

  static int onCall(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<BusLoopTest*>(userdata);
    self->record(self->server->isCurrent() ? "served on the server's loop" : "served elsewhere");
    return sd_bus_reply_method_return(m, "s", "pong");
  }
  static int onReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<BusLoopTest*>(userdata);
    const char* text = nullptr;
    // An error reply or a body that is not a string is recorded as "error".
    if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "s", &text) < 0) text = "error";
    self->record(std::string(text) + (self->client->isCurrent() ? " on the client's loop" : " elsewhere"));
    return 1;
  }
};

} // namespace

TEST_F(BusLoopTest, TasksAndMessagesRunOnTheLoopThreadInOrder) {
  // Posted before start: it is queued and later runs on the loop thread, so it records no "
  // elsewhere" suffix.
  client->post([this] { record(std::string("before start") + (client->isCurrent() ? "" : " elsewhere")); });
  EXPECT_FALSE(client->isCurrent());
  startBoth();
  ping();
  client->post([this] { client->post([this] { record("posted from the loop itself"); }); });
  // Four events: three on the client's loop and one from the server's.
  ASSERT_TRUE(waitUntil([&] { return recorded().size() == 4; }));
  // The server's event comes from the other thread, at any point after the ping went out.
  auto seen = recorded();
  auto served = std::find(seen.begin(), seen.end(), "served on the server's loop");
  ASSERT_NE(served, seen.end());
  // Removed from the list because its position among the client's events varies.
  seen.erase(served);
  EXPECT_EQ(seen, (std::vector<std::string>{"before start", "posted from the loop itself", "pong on the client's loop"}));
}

TEST_F(BusLoopTest, StopEndsTheLoopOnceAndLaterTasksRunOnTheCaller) {
  startBoth();
  ping();
  ASSERT_TRUE(waitUntil([&] { return recorded().size() == 2; }));
  client->stop();
  // The second stop must not bring a second end report; clientEnds stays 1.
  client->stop();
  client->join();
  EXPECT_EQ(clientEnds, 1);
  EXPECT_EQ(clientReason, 0);
  EXPECT_TRUE(endedOnLoop);
  EXPECT_TRUE(client->hasEnded());
  const auto caller = std::this_thread::get_id();
  std::thread::id ranOn;
  // Once the loop has ended, post runs the task at once on the caller, so ranOn is already set on
  // the next line.
  client->post([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_EQ(ranOn, caller);
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(BusLoopTest, APeerThatLeavesEndsTheLoopWithADisconnectAndNoErrorLine) {
  startBoth();
  ping();
  ASSERT_TRUE(waitUntil([&] { return recorded().size() == 2; }));
  server.reset(); // stops, joins and closes the connection
  // Already 1 here, so reset reported the end before it returned.
  EXPECT_EQ(serverEnds, 1);
  ASSERT_TRUE(waitUntil([&] { return clientEnds == 1; }));
  // The reason is a negative error code; a peer leaving counts as a disconnect, and -EINVAL does
  // not.
  EXPECT_TRUE(BusLoop::isDisconnect(clientReason)) << clientReason;
  EXPECT_FALSE(BusLoop::isDisconnect(-EINVAL));
  EXPECT_TRUE(capture.lines().empty());
}

namespace {
std::atomic<int> signalsSeen{0};
void countSignal(int) { ++signalsSeen; }
} // namespace

TEST_F(BusLoopTest, ASignalThatInterruptsTheWaitIsNotAnEnd) {
  struct sigaction action {};
  action.sa_handler = countSignal; // no SA_RESTART: the wait returns EINTR
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  startBoth();
  // The loop thread is learned from inside a task, so the signals target that thread.
  std::atomic<pthread_t> loopThread{};
  std::atomic<bool> known{false};
  client->post([&] {
    loopThread = ::pthread_self();
    known = true;
  });
  ASSERT_TRUE(waitUntil([&] { return known.load(); }));
  // Each signal is waited for before the next, so all five interrupt the loop's wait.
  for (int i = 1; i <= 5; ++i) {
    ASSERT_EQ(::pthread_kill(loopThread, SIGUSR1), 0);
    ASSERT_TRUE(waitUntil([&] { return signalsSeen >= i; }));
  }
  ping();
  ASSERT_TRUE(waitUntil([&] { return recorded().size() == 2; }));
  EXPECT_EQ(recorded().back(), "pong on the client's loop");
  EXPECT_EQ(clientEnds, 0);
  EXPECT_TRUE(capture.lines().empty());
  // The loop is gone before the previous handler is put back.
  client.reset();
  ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(BusLoopTest, ALoopReleasedByItsOwnTaskEndsWithoutReportingAndClosesItsConnection) {
  startBoth();
  // The task alone owns the loop once it is queued.
  BusLoop* loop = client.get();
  // The shared_ptr moves into the function, leaving client empty, so the queued task holds the
  // only owner and the reset inside it destroys the loop from its own thread.
  std::function<void()> release = [owned = std::shared_ptr<BusLoop>(std::move(client))]() mutable { owned.reset(); };
  loop->post(std::move(release));
  ASSERT_TRUE(waitUntil([&] { return serverEnds == 1; })); // the server saw the connection close
  // The end handler is not called when the loop is destroyed this way.
  EXPECT_EQ(clientEnds, 0);
}

// The size a message header announces, read in either byte order, with the header fields padded.
TEST(MessageGate, ReadsTheAnnouncedSizeOfAHeader) {
  // Byte 0 gives the byte order, byte 1 the type (1, a method call) and byte 3 the version; bytes
  // 4-7 hold the body length and bytes 12-15 the length of the fields array.
  auto header = [](char order, uint32_t body, uint32_t fields, uint8_t version) {
    std::array<uint8_t, 16> h{};
    h[0] = static_cast<uint8_t>(order);
    h[1] = 1;
    h[3] = version;
    for (int i = 0; i < 4; ++i) {
      // 'B' writes the most significant byte first; any other order writes it last.
      const int shift = order == 'B' ? 8 * (3 - i) : 8 * i;
      h[4 + i] = static_cast<uint8_t>(body >> shift);
      h[12 + i] = static_cast<uint8_t>(fields >> shift);
    }
    return h;
  };
  struct Case {
    char order;
    uint32_t body, fields;
    uint8_t version;
    // Expected size, for example 16 + 8 + 100 = 124, or fields of 9 padded to 16 giving 132; an
    // unknown order or version 2 gives nullopt, and two maximal lengths still fit in 64 bits.
    std::optional<uint64_t> size;
  } cases[] = {
      {'l', 100, 8, 1, 124},
      {'l', 100, 9, 1, 132}, // fields padded to 8
      {'B', 100, 9, 1, 132},
      {'B', 0x01020304, 0, 1, 16 + 0x01020304ull},
      {'l', 0xffffffffu, 0xffffffffu, 1, 16 + 0x100000000ull + 0xffffffffull}, // no overflow
      {'x', 1, 8, 1, std::nullopt},
      {'l', 1, 8, 2, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto h = header(c.order, c.body, c.fields, c.version);
    uint8_t raw[16];
    std::copy(h.begin(), h.end(), raw);
    EXPECT_EQ(MessageGate::announcedSize(raw), c.size) << c.order << " " << c.body << " " << c.fields;
  }
}
