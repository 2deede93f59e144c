#include "platform/ipc/XPCListener.h"
#include "platform/bus/PeerBudget.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ipc/DecodeBudget.h"
#include "platform/objc/Values.h"

#include "TestClasses.h"
#include "platform/log/Log.h"
#include "platform/plist/PlistCodec.h"
#include "tests/support/ForeignPeer.h"
#include "tests/support/HostileXml.h"
#include "tests/support/RawWire.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

using namespace noctivar;
using namespace noctivar::platform;
using namespace noctivar::platform::ipc;
using namespace testclasses;
using namespace noctivar::testing;

namespace {

std::shared_ptr<XPCInterface> makeInterface() {
  auto interface = std::make_shared<XPCInterface>(
      "TestProtocol", std::vector<XPCMethod>{
                          {"echo:reply:", 1, std::vector<ReplyArgument>{ReplyArgument::object, ReplyArgument::error}},
                          {"later:reply:", 1, std::vector<ReplyArgument>{ReplyArgument::error}},
                          {"ignore:reply:", 1, std::vector<ReplyArgument>{ReplyArgument::error}},
                          {"fragile:reply:", 0, std::vector<ReplyArgument>{ReplyArgument::object, ReplyArgument::error}},
                          {"hold:reply:", 0, std::vector<ReplyArgument>{ReplyArgument::error}},
                          {"ping:", 1, std::nullopt},
                      });
  ClassSet boxes{objc::lookUpClass("TestBox"), objc::lookUpClass("NSString")};
  interface->setClasses(boxes, "echo:reply:", 0, false);
  interface->setClasses(boxes, "echo:reply:", 0, true);
  return interface;
}

struct Server : XPCExportedObject {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> seen;
  std::vector<XPCReply> held;
  std::vector<std::thread> workers;

  ~Server() override {
    for (auto& worker : workers) worker.join();
  }

  void handle(const std::string& selector, std::vector<objc::Id> args, XPCReply reply) override {
    {
      std::lock_guard g(lock);
      seen.push_back(selector);
    }
    changed.notify_all();
    if (selector == "echo:reply:") reply({args[0], nullptr});
    else if (selector == "later:reply:") {
      std::lock_guard g(lock);
      workers.emplace_back([r = std::move(reply)]() mutable { r({objc::makeError("d", 4, "late")}); });
    }
    else if (selector == "fragile:reply:") reply({objc::lookUpClass("TestFragile")->createInstance(), nullptr});
    else if (selector == "hold:reply:") {
      std::lock_guard g(lock);
      held.push_back(std::move(reply));
    }
    // "ignore:reply:" drops its reply unanswered.
  }
};

struct XPCConnectionTest : ::testing::Test {
  std::filesystem::path dir;
  std::unique_ptr<XPCListener> listener;
  std::shared_ptr<Server> server = std::make_shared<Server>();
  std::mutex lock;
  std::condition_variable changed;
  int invalidations = 0;
  pid_t peer = 0;

  void SetUp() override {
    registerTestClasses();
    dir = std::filesystem::temp_directory_path() / ("ipc-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    listener = XPCListener::bind((dir / "s").string());
    listener->setDelegate([this](const std::shared_ptr<XPCConnection>& c) {
      peer = c->processIdentifier();
      c->setExportedInterface(makeInterface());
      c->setExportedObject(server);
      c->setInvalidationHandler([this] {
        std::lock_guard g(lock);
        ++invalidations;
        changed.notify_all();
      });
      c->resume();
      return true;
    });
    listener->resume();
  }
  void TearDown() override {
    listener.reset();
    std::filesystem::remove_all(dir);
  }
  // A listener of its own at `path` with these limits, serving `server`.
  std::unique_ptr<XPCListener> limitedListener(const std::string& path, XPCListener::Limits limits) {
    auto limited = XPCListener::bind(path);
    limited->setLimits(limits);
    limited->setDelegate([this](const std::shared_ptr<XPCConnection>& c) {
      c->setExportedInterface(makeInterface());
      c->setExportedObject(server);
      c->resume();
      return true;
    });
    limited->resume();
    return limited;
  }
  std::shared_ptr<XPCConnection> connect() {
    auto c = XPCConnection::connect((dir / "s").string());
    c->setRemoteObjectInterface(makeInterface());
    c->resume();
    return c;
  }
};

} // namespace

TEST_F(XPCConnectionTest, RequestsAndRepliesCarryObjectsAndDescriptors) {
  auto client = connect();
  int fd = memfdWith("frame");
  XPCResult result = client->call("echo:reply:", {makeBox(7, fd)});
  ::close(fd);
  ASSERT_FALSE(result.error) << *result.error;
  ASSERT_EQ(result.arguments.size(), 2u);
  auto box = payload(result.arguments[0]);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->number, 7);
  EXPECT_EQ(readAll(box->fd), "frame"); // passed there and back
  EXPECT_EQ(result.arguments[1], nullptr);
  EXPECT_EQ(peer, ::getpid());

  // A reply given later from another thread.
  XPCResult late = client->call("later:reply:", {nullptr});
  ASSERT_FALSE(late.error);
  EXPECT_EQ(errorValue(late.arguments[0].get())->code, 4);
  // A method without a reply is still taken.
  EXPECT_FALSE(client->call("ping:", {makeString("x")}).error);
}

TEST_F(XPCConnectionTest, ArgumentsOfClassesNotAllowedAreRefusedWithALine) {
  platform::LogCapture capture;
  auto client = connect();
  XPCResult result = client->call("later:reply:", {makeBox(1)}); // only value classes are allowed there
  ASSERT_TRUE(result.error);
  EXPECT_NE(result.error->find("com.noctivar.XPC.DecodingFailed"), std::string::npos);
  EXPECT_TRUE(server->seen.empty());
  auto lines = capture.messages("host");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("xpc: cannot decode later:reply:: NSInvalidUnarchiveOperationException: value of class 'TestBox' is not allowed"));
}

TEST_F(XPCConnectionTest, UnansweredAndUnencodableRepliesBecomeErrors) {
  platform::LogCapture capture;
  auto client = connect();
  XPCResult ignored = client->call("ignore:reply:", {nullptr});
  ASSERT_TRUE(ignored.error);
  EXPECT_NE(ignored.error->find("was not answered"), std::string::npos);

  XPCResult fragile = client->call("fragile:reply:", {});
  ASSERT_TRUE(fragile.error);
  EXPECT_TRUE(fragile.arguments.empty()); // nothing half-written arrives
  EXPECT_TRUE(capture.contains("host", "xpc: reply to fragile:reply: discarded: NSInvalidArgumentException: cannot encode this"));

  XPCResult unknown = client->call("nothing:", {});
  ASSERT_TRUE(unknown.error);
}

TEST_F(XPCConnectionTest, PeerGoingAwayInvalidatesTheConnectionOnce) {
  auto client = connect();
  ASSERT_FALSE(client->call("ping:", {nullptr}).error);
  EXPECT_EQ(listener->connectionCount(), 1u);
  client.reset();
  std::unique_lock g(lock);
  ASSERT_TRUE(changed.wait_for(g, noctivar::testing::defaultWaitBudget, [&] { return invalidations == 1; }));
  g.unlock();
  EXPECT_EQ(listener->connectionCount(), 0u);
}

TEST_F(XPCConnectionTest, BindingNeverRemovesAFileThatIsNoSocket) {
  auto file = dir / "plain";
  { std::ofstream(file) << "keep"; }
  EXPECT_THROW(XPCListener::bind(file.string()), std::system_error);
  EXPECT_TRUE(std::filesystem::exists(file));
  // A socket left behind is replaced.
  auto again = XPCListener::bind((dir / "s").string());
  EXPECT_NE(again, nullptr);
}

TEST_F(XPCConnectionTest, OversizedMessagesAreRefusedAndTheConnectionKeepsServing) {
  platform::LogCapture capture;
  auto client = connect();
  // Over the payload's cap, under the message's: refused with a reply.
  XPCResult big = client->call("echo:reply:", {makeString(std::string((4u << 20) + 1024, 'x'))});
  ASSERT_TRUE(big.error);
  EXPECT_NE(big.error->find("larger than allowed"), std::string::npos) << *big.error;
  EXPECT_TRUE(server->seen.empty());
  XPCResult small = client->call("echo:reply:", {makeString("still here")});
  EXPECT_FALSE(small.error);
}

namespace {

std::shared_ptr<XPCConnection> connectTo(const std::string& path) {
  try {
    auto c = XPCConnection::connect(path);
    c->setRemoteObjectInterface(makeInterface());
    c->resume();
    return c;
  } catch (const std::system_error&) {
    return nullptr; // refused before the handshake finished
  }
}

} // namespace

TEST_F(XPCConnectionTest, PeersThatNeverSpeakAreClosed) {
  platform::LogCapture capture;
  const std::string path = (dir / "limited").string();
  auto limited = limitedListener(path, {.maxConnections = 2, .silentTimeout = std::chrono::milliseconds(300)});

  auto speaking = connectTo(path);
  ASSERT_TRUE(speaking);
  ASSERT_FALSE(speaking->call("ping:", {nullptr}).error);
  auto silent = connectTo(path);
  ASSERT_TRUE(silent);
  ASSERT_TRUE(noctivar::testing::waitUntil([&] { return limited->connectionCount() == 2; }));

  // The silent peer is closed at its deadline; the one that spoke stays.
  EXPECT_TRUE(noctivar::testing::waitUntil([&] { return !silent->isValid(); }));
  EXPECT_TRUE(capture.contains("host", "xpc: closed a connection that sent no request within 300 ms"));
  EXPECT_TRUE(speaking->isValid());
  EXPECT_FALSE(speaking->call("ping:", {nullptr}).error);
}

TEST_F(XPCConnectionTest, AReplyThatCannotBeSentIsLogged) {
  platform::LogCapture capture;
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  auto served = XPCConnection::accept(sv[0]);
  served->setExportedInterface(makeInterface());
  served->setExportedObject(server);
  served->resume();

  // A bare peer sends two requests, then stops reading: the first answer finds the way closed (and
  // is dropped, as for a peer that left), the second is refused on sending.
  sd_bus* peer = nullptr;
  ASSERT_GE(sd_bus_new(&peer), 0);
  ASSERT_GE(sd_bus_set_fd(peer, sv[1], sv[1]), 0);
  ASSERT_GE(sd_bus_start(peer), 0);
  sd_bus_message* request = nullptr;
  ASSERT_GE(sd_bus_message_new_method_call(peer, &request, nullptr, kXPCObjectPath, kXPCInterfaceName, "Invoke"), 0);
  Bytes coded = toBinaryPlist(PlistDictionary{{"arguments", PlistArray{}}});
  ASSERT_GE(sd_bus_message_append(request, "s", "hold:reply:"), 0);
  ASSERT_GE(sd_bus_message_append_array(request, 'y', coded.data(), coded.size()), 0);
  ASSERT_GE(sd_bus_message_append(request, "ah", 0), 0);
  uint64_t cookie = 0; // asks for a reply: without it the answer would be suppressed
  ASSERT_GE(sd_bus_send(peer, request, &cookie), 0);
  ASSERT_GE(sd_bus_send(peer, request, &cookie), 0);
  sd_bus_message_unref(request);
  ASSERT_GE(sd_bus_flush(peer), 0);
  ASSERT_TRUE(noctivar::testing::waitUntil([&] {
    std::lock_guard g(server->lock);
    return server->held.size() == 2;
  }));
  ASSERT_EQ(::shutdown(sv[1], SHUT_RD), 0);

  for (auto& reply : [&] {
         std::lock_guard g(server->lock);
         return std::move(server->held);
       }()) {
    reply({nullptr});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(noctivar::testing::waitUntil([&] {
    for (const auto& line : capture.messages("host"))
      if (line.starts_with("xpc: reply to hold:reply: not sent: ")) return true;
    return false;
  }));
  sd_bus_flush_close_unref(peer);
}

// Every line said while an ordinary peer is served is the peers', wherever it is said: in the
// request's handler, in work the handler starts on a queue, in the invalidation handler as the peer
// leaves. A flood of them (past a category's minute) leaves the process its own lines. The host's
// connection's lines stay the process's own.
TEST_F(XPCConnectionTest, LinesSaidServingAnOrdinaryPeerAreThePeers) {
  struct Chatty : XPCExportedObject {
    DispatchQueue render{"com.noctivar.test.render"};
    void handle(const std::string&, std::vector<objc::Id>, XPCReply reply) override {
      for (int shape = 0; shape < 64; ++shape)
        for (int n = 0; n < 5; ++n)
          Log::settings().error(std::string("settings ") + static_cast<char>('a' + shape / 8) +
                                static_cast<char>('a' + shape % 8) + ": cannot decode: " + std::to_string(n));
      render.async([r = std::make_shared<XPCReply>(std::move(reply))] {
        Log::engine().fault("display 7 has 2 live scene instances");
        (*r)({nullptr});
      });
    }
  };
  for (const bool host : {false, true}) {
    SCOPED_TRACE(host ? "the host" : "an ordinary peer");
    LogCapture capture;
    capture.limitRepeats([] { return std::chrono::steady_clock::time_point(std::chrono::hours(1)); });
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    auto served = XPCConnection::accept(sv[0], std::chrono::seconds(10), {.host = host});
    served->setExportedInterface(makeInterface());
    served->setExportedObject(std::make_shared<Chatty>());
    served->setInvalidationHandler([] { Log::host().error("ended window 'W' of a closed connection"); });
    served->resume();
    auto client = XPCConnection::connected(sv[1]);
    client->setRemoteObjectInterface(makeInterface());
    client->resume();
    const XPCResult result = client->call("hold:reply:", {});
    ASSERT_FALSE(result.error) << *result.error;
    client.reset();
    ASSERT_TRUE(waitUntil([&] { return capture.contains("host", "ended window 'W' of a closed connection"); }));
    Log::settings().error("own: settings.json cannot be read");

    int peers = 0;
    for (const LogLine& line : capture.lines()) {
      if (line.message.starts_with("own: ")) {
        EXPECT_FALSE(line.peerCaused);
        continue;
      }
      EXPECT_EQ(line.peerCaused, !host) << line.message;
      ++peers;
    }
    EXPECT_EQ(peers, 302) << "a minute's 300 of the handler's lines, the queue's and the invalidation handler's";
    if (!host) {
      EXPECT_TRUE(capture.contains("settings", "own: settings.json cannot be read"));
    }
  }
}

namespace {

// A bare sd-bus peer on a served connection: sends what no encoder of ours would write.
struct RawPeer {
  std::shared_ptr<XPCConnection> served;
  sd_bus* bus = nullptr;

  RawPeer(const std::shared_ptr<Server>& server) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
    served = XPCConnection::accept(sv[0]);
    served->setExportedInterface(makeInterface());
    served->setExportedObject(server);
    served->resume();
    if (sd_bus_new(&bus) < 0 || sd_bus_set_fd(bus, sv[1], sv[1]) < 0 || sd_bus_start(bus) < 0)
      throw std::runtime_error("sd-bus peer");
  }
  ~RawPeer() { sd_bus_flush_close_unref(bus); }

  // Sends one request; the error reply's name and message, or empty strings for a plain return.
  std::pair<std::string, std::string> call(const std::string& selector, const std::string& payload) {
    sd_bus_message* request = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message_new_method_call(bus, &request, nullptr, kXPCObjectPath, kXPCInterfaceName, "Invoke");
    sd_bus_message_append_basic(request, 's', selector.c_str());
    sd_bus_message_append_array(request, 'y', payload.data(), payload.size());
    sd_bus_message_append(request, "ah", 0);
    sd_bus_call(bus, request, 30'000'000, &error, &reply);
    std::pair<std::string, std::string> out{error.name ? error.name : "", error.message ? error.message : ""};
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(request);
    return out;
  }
};

} // namespace

TEST_F(XPCConnectionTest, XmlThatHidesItsNestingIsRefusedAndTheConnectionKeepsServing) {
  platform::LogCapture capture;
  RawPeer peer(server);
  for (const auto& e : noctivar::testing::xmlEvasions()) {
    auto [name, message] = peer.call("ping:", e.bytes);
    EXPECT_EQ(name, "com.noctivar.XPC.DecodingFailed") << e.name;
    EXPECT_NE(message.find("cannot decode ping:"), std::string::npos) << e.name << ": " << message;
  }
  const Bytes fine = toBinaryPlist(PlistDictionary{{"arguments", PlistArray{PlistDictionary{{"$null", true}}}}});
  EXPECT_EQ(peer.call("ping:", toString(fine)).first, "");
  EXPECT_TRUE(peer.served->isValid());
}

// Peers that fill every slot and then stay silent (or keep talking) must not keep a new client out;
// a peer that holds something keeps its slot.
TEST_F(XPCConnectionTest, AFullListenerMakesRoomByClosingThePeerIdleLongestThatHoldsNothing) {
  struct Case {
    const char* name;
    int hostile;     // peers that fill the slots
    bool spoke;      // each sent one request first
    int holding;     // of them, how many hold resources
    bool newServed;  // whether a new client gets served
  } cases[] = {
      {"silent peers that never spoke", 4, false, 0, true},
      {"peers that spoke once, then went quiet", 4, true, 0, true},
      {"all but one hold something", 4, true, 3, true},
      {"every peer holds something", 4, true, 4, false},
  };
  for (const Case& c : cases) {
    platform::LogCapture capture;
    const std::string path = (dir / (std::string("full-") + std::to_string(&c - cases))).string();
    auto limited = XPCListener::bind(path);
    limited->setLimits({.maxConnections = 4, .silentTimeout = std::chrono::seconds(60)});
    std::mutex acceptedLock;
    std::vector<std::shared_ptr<XPCConnection>> accepted;
    std::atomic<int> evictions{0};
    limited->setDelegate([&](const std::shared_ptr<XPCConnection>& conn) {
      conn->setEvictionHandler([&] { ++evictions; });
      conn->setExportedInterface(makeInterface());
      conn->setExportedObject(server);
      conn->resume();
      std::lock_guard g(acceptedLock);
      accepted.push_back(conn);
      return true;
    });
    limited->resume();
    std::vector<std::shared_ptr<XPCConnection>> peers;
    for (int i = 0; i < c.hostile; ++i) {
      auto p = connectTo(path);
      ASSERT_TRUE(p) << c.name;
      if (c.spoke) {
        ASSERT_FALSE(p->call("ping:", {nullptr}).error) << c.name;
      }
      peers.push_back(p);
      ASSERT_TRUE(noctivar::testing::waitUntil([&] { return limited->connectionCount() == peers.size(); }));
    }
    {
      std::lock_guard g(acceptedLock);
      for (int i = 0; i < c.holding; ++i) accepted[static_cast<std::size_t>(i)]->setHoldsResources([] { return true; });
    }
    auto fresh = connectTo(path);
    const bool served = fresh && !fresh->call("ping:", {nullptr}, std::chrono::seconds(2)).error;
    EXPECT_EQ(served, c.newServed) << c.name;
    // Who was closed: never a peer that holds something.
    for (int i = 0; i < c.holding; ++i) EXPECT_TRUE(peers[static_cast<std::size_t>(i)]->isValid()) << c.name << " " << i;
    if (c.newServed) {
      EXPECT_TRUE(noctivar::testing::waitUntil([&] { return !peers[static_cast<std::size_t>(c.holding)]->isValid(); }))
          << c.name;
    }
    // The closed peer learns that it was closed to make room (the extension then skips its idle exit).
    EXPECT_EQ(evictions.load(), c.newServed ? 1 : 0) << c.name;
    peers.clear();
    fresh.reset();
    limited.reset();
  }
}

// A peer waiting on its reply is not idle: with the slots full, a peer that is idle goes first,
// however long ago the waiting one spoke; a reply that has gone out counts as the peer's last
// activity, and a newcomer that has yet to send its first request waits on it too. Only when every
// peer waits does the one waiting longest go.
TEST_F(XPCConnectionTest, AFullListenerClosesAnIdlePeerBeforeOneWaitingOnItsReply) {
  struct Case {
    const char* name;
    bool firstSilent;   // the first peer has sent nothing yet (a newcomer still connecting)
    bool firstAnswered; // the first peer's reply goes out after the second has spoken
    bool secondWaits;   // the second peer's request is held too
    int closed;         // which of the two makes room
  } cases[] = {
      {"the peer silent longest waits on its reply, the other is idle", false, false, false, 1},
      {"the peer that spoke first was answered after the other spoke", false, true, false, 1},
      {"the peer connected first has yet to ask, the other is idle", true, false, false, 1},
      {"both wait on their replies", false, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::LogCapture capture;
    const std::string path = (dir / ("waiting-" + std::to_string(&c - cases))).string();
    auto limited = limitedListener(path, {.maxConnections = 2, .silentTimeout = std::chrono::seconds(60)});
    auto heldReplies = [&] {
      std::lock_guard g(server->lock);
      return server->held.size();
    };
    auto answerHeld = [&] {
      std::vector<XPCReply> replies;
      {
        std::lock_guard g(server->lock);
        replies.swap(server->held);
      }
      for (auto& r : replies) r({nullptr});
    };
    std::vector<std::shared_ptr<XPCConnection>> peers;
    std::vector<std::shared_ptr<std::promise<XPCResult>>> replies;
    auto hold = [&](const std::shared_ptr<XPCConnection>& peer) {
      auto promise = std::make_shared<std::promise<XPCResult>>();
      replies.push_back(promise);
      const std::size_t before = heldReplies();
      peer->send("hold:reply:", {}, [promise](XPCResult r) { promise->set_value(std::move(r)); });
      ASSERT_TRUE(waitUntil([&] { return heldReplies() == before + 1; }));
    };
    for (int i = 0; i < 2; ++i) {
      peers.push_back(connectTo(path));
      ASSERT_TRUE(peers.back());
      ASSERT_TRUE(waitUntil([&] { return limited->connectionCount() == peers.size(); }));
    }
    if (!c.firstSilent) hold(peers[0]);
    if (c.secondWaits) hold(peers[1]);
    else ASSERT_FALSE(peers[1]->call("echo:reply:", {makeBox(1)}).error);
    if (c.firstAnswered) {
      answerHeld();
      ASSERT_FALSE(replies[0]->get_future().get().error);
      replies.clear();
    }

    auto fresh = connectTo(path);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->call("echo:reply:", {makeBox(2)}, std::chrono::seconds(10)).error);
    const int kept = 1 - c.closed;
    EXPECT_TRUE(waitUntil([&] { return !peers[static_cast<std::size_t>(c.closed)]->isValid(); })) << "the wrong peer made room";
    EXPECT_TRUE(peers[static_cast<std::size_t>(kept)]->isValid());
    // The peer that kept its seat is answered.
    answerHeld();
    EXPECT_FALSE(peers[static_cast<std::size_t>(kept)]->call("echo:reply:", {makeBox(3)}, std::chrono::seconds(10)).error);
    if (!replies.empty() && !c.secondWaits) {
      EXPECT_FALSE(replies[0]->get_future().get().error);
    }
    peers.clear();
    fresh.reset();
    limited.reset();
    answerHeld();
  }
}

// A request that waits its turn to be read (here: its peer has left a large reply unread) is waited
// on too: an idle peer goes before it, however long ago its peer was last answered.
TEST_F(XPCConnectionTest, AFullListenerClosesAnIdlePeerBeforeOneWhoseRequestWaitsToBeRead) {
  platform::LogCapture capture;
  const std::string path = (dir / "unread-reply").string();
  auto limited = limitedListener(path, {.maxConnections = 2, .silentTimeout = std::chrono::seconds(60)});
  const int behind = connectRaw(path);
  ASSERT_TRUE(handshake(behind));
  const std::string large = toString(toBinaryPlist(
      PlistDictionary{{"arguments", PlistArray{PlistDictionary{{"$class", std::string("NSString")}, {"$value", std::string(3u << 19, 'x')}}}}}));
  ASSERT_TRUE(writeAll(behind, wireRequest("echo:reply:", large, std::nullopt, 0)));
  pollfd replying{behind, POLLIN, 0};
  ASSERT_EQ(::poll(&replying, 1, 20'000), 1) << "no reply began";
  auto idle = connectTo(path);
  ASSERT_TRUE(idle);
  ASSERT_FALSE(idle->call("echo:reply:", {makeBox(1)}).error);
  const std::string none = toString(toBinaryPlist(PlistDictionary{{"arguments", PlistArray{PlistDictionary{{"$null", true}}}}}));
  ASSERT_TRUE(writeAll(behind, wireRequest("ping:", none, std::nullopt, 0)));

  auto fresh = connectTo(path);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->call("echo:reply:", {makeBox(2)}, std::chrono::seconds(10)).error);
  EXPECT_TRUE(waitUntil([&] { return !idle->isValid(); })) << "the idle peer kept its seat";
  pollfd hungUp{behind, 0, 0};
  EXPECT_FALSE(::poll(&hungUp, 1, 0) == 1 && (hungUp.revents & POLLHUP)) << "the peer waiting on a reply was closed";
  ::close(behind);
}

// A peer that announces a message larger than any real one is closed as soon as its header is in,
// before its body is read; every other client goes on being served.
TEST_F(XPCConnectionTest, APeerThatAnnouncesAnOversizeMessageIsClosedBeforeItIsRead) {
  constexpr uint32_t limit = (4u << 20) + (64u << 10); // payload cap plus the rest of a request
  struct Case {
    const char* name;
    std::string header;
    bool afterHandshake; // waits for the server's answer first (else everything in one write)
    bool closed;
    const char* line;
    std::string fields = {}; // header fields after the fixed header (else the body's bytes)
  } cases[] = {
      {"120 MB announced with the handshake", wireHeader('l', 120u << 20, 64), false, true, "announced a message of 125829200 bytes"},
      {"120 MB announced after the handshake", wireHeader('l', 120u << 20, 64), true, true, "announced a message of 125829200 bytes"},
      {"big-endian, header fields of 100 MB", wireHeader('B', 0, 100u << 20), true, true, "announced a message of 104857616 bytes"},
      {"one byte over the limit (fields padded to 8)", wireHeader('l', limit - 16 - 8 + 1, 3), true, true, "announced a message of 4259841 bytes"},
      {"exactly the limit", wireHeader('l', limit - 16 - 8, 8), true, false, nullptr, std::string("\x05\x01u\0\x01\0\0\0", 8)},
      {"unknown byte order", wireHeader('x', 10, 8), true, true, "malformed message header"},
      {"unknown protocol version", wireHeader('l', 10, 8, 2), true, true, "malformed message header"},
      {"smaller than any message", wireHeader('l', 0, 0), true, true, "malformed message header"},
  };
  for (const Case& c : cases) {
    platform::LogCapture capture;
    const int fd = connectRaw((dir / "s").string());
    if (c.afterHandshake) {
      writeAll(fd, wireAuthentication());
      std::string answer;
      char buffer[256];
      while (answer.find("AGREE_UNIX_FD\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0) << c.name;
        answer.append(buffer, static_cast<std::size_t>(n));
      }
      writeAll(fd, c.header + c.fields);
    } else {
      writeAll(fd, wireAuthentication() + c.header + c.fields);
    }
    // A little of the body, which the server must not wait for.
    writeAll(fd, std::string(64u << 10, 'b'));
    EXPECT_EQ(closedByServerWithin(fd, c.closed ? std::chrono::seconds(5) : std::chrono::milliseconds(300)), c.closed) << c.name;
    ::close(fd);
    if (c.line) {
      EXPECT_TRUE(noctivar::testing::waitUntil([&] {
        auto lines = capture.messages("host");
        return lines.size() == 1 && lines[0].starts_with("xpc: closed a connection that ") &&
               lines[0].find(c.line) != std::string::npos;
      })) << c.name;
    }
    auto client = connect();
    EXPECT_FALSE(client->call("echo:reply:", {makeString("served")}, std::chrono::seconds(5)).error) << c.name;
  }
  // A client of ours that sends 5 MB in one message loses its connection, and nothing else.
  const std::size_t served = server->seen.size();
  auto greedy = connect();
  EXPECT_TRUE(greedy->call("echo:reply:", {makeString(std::string(5u << 20, 'x'))}).error);
  EXPECT_TRUE(noctivar::testing::waitUntil([&] { return !greedy->isValid(); }));
  EXPECT_EQ(server->seen.size(), served);
  EXPECT_FALSE(connect()->call("echo:reply:", {makeString("served")}).error);
}

// What a peer sends reaches a log line or an error reply as at most 1 KB, cut between characters.
TEST_F(XPCConnectionTest, TextQuotedFromAPeerIsClippedTo1KBInTheLogAndTheReply) {
  struct Case {
    const char* name;
    std::string className;
  } cases[] = {
      {"100,000 ASCII bytes", std::string(100000, 'A')},
      {"a 2-byte character across the cut", std::string(1000, 'A') + [] { std::string s; for (int i = 0; i < 5000; ++i) s += "\xC3\xA9"; return s; }()},
      {"a 4-byte character across the cut", std::string(1001, 'A') + [] { std::string s; for (int i = 0; i < 5000; ++i) s += "\xF0\x9F\x8C\x99"; return s; }()},
  };
  auto validUtf8 = [](const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
      const auto c = static_cast<unsigned char>(s[i]);
      const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      if (n == 0 || i + n > s.size()) return false;
      for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
      i += n;
    }
    return true;
  };
  RawPeer peer(server);
  for (const Case& c : cases) {
    platform::LogCapture capture;
    // An argument of a class no one knows: the decoder names it in its reason.
    const Bytes coded = toBinaryPlist(PlistDictionary{
        {"arguments", PlistArray{PlistDictionary{{"$class", c.className}, {"$value", std::string("v")}}}}});
    auto [name, message] = peer.call("ping:", toString(coded));
    EXPECT_EQ(name, "com.noctivar.XPC.DecodingFailed") << c.name;
    auto lines = capture.messages("host");
    ASSERT_EQ(lines.size(), 1u) << c.name;
    for (const std::string& text : {message, lines[0]}) {
      // The reason starts after the request's name; it is what came from the decoder.
      const std::string before = "cannot decode ping:: ";
      ASSERT_NE(text.find(before), std::string::npos) << c.name;
      const std::size_t from = text.find(before) + before.size();
      const std::size_t to = text.find("… (");
      ASSERT_NE(to, std::string::npos) << c.name << ": not clipped";
      EXPECT_LE(to - from, 1024u) << c.name;
      EXPECT_GE(to - from, 1021u) << c.name; // cut at the character, not earlier
      EXPECT_LT(text.size(), 1024u + 200u) << c.name;
      EXPECT_TRUE(validUtf8(text)) << c.name;
    }
  }
  EXPECT_TRUE(peer.served->isValid());
}

namespace {

// Work that waits until released, for as many callers as are let in.
struct Latch {
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;
  void wait() {
    std::unique_lock g(lock);
    ++waiting;
    changed.notify_all();
    changed.wait(g, [&] { return open; });
    --waiting;
  }
  void release() {
    {
      std::lock_guard g(lock);
      open = true;
    }
    changed.notify_all();
  }
  int inside() {
    std::lock_guard g(lock);
    return waiting;
  }
};

} // namespace

// Decodes run on the budget's threads, as many at once as it has and the others in turn; one whose
// caller gives up before its turn never runs; a decode's failure reaches its caller.
TEST(DecodeBudget, DecodesTakeTurnsOnItsThreadsAndACancelledOneNeverRuns) {
  DecodeBudget budget(2);
  Latch latch;
  std::atomic<int> running{0}, most{0};
  const std::function<void()> held = [&] {
    const int now = ++running;
    for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
    }
    latch.wait();
    --running;
  };
  const std::atomic<bool> never{false};
  std::atomic<int> done{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) callers.emplace_back([&] { done += budget.run(held, never); });
  EXPECT_TRUE(waitUntil([&] { return budget.running() == 2 && budget.waiting() == 1; }));

  std::atomic<bool> cancelled{false}, ran{false}, gaveUp{false};
  const std::function<void()> late = [&] { ran = true; };
  std::thread closing([&] { gaveUp = !budget.run(late, cancelled); });
  EXPECT_TRUE(waitUntil([&] { return budget.waiting() == 2; }));
  cancelled = true;
  budget.wake();
  EXPECT_TRUE(waitUntil([&] { return gaveUp.load(); })) << "a cancelled decode kept waiting for its turn";
  EXPECT_EQ(budget.waiting(), 1u);

  latch.release();
  for (auto& t : callers) t.join();
  closing.join();
  EXPECT_EQ(done.load(), 3);
  EXPECT_EQ(most.load(), 2);
  EXPECT_FALSE(ran);
  EXPECT_THROW(budget.run([] { throw std::runtime_error("malformed"); }, never), std::runtime_error);
}

namespace {

// A subclass of TestBox whose decode waits for `slowDecodes` to open: a request stuck in decoding.
Latch* slowDecodes = nullptr;
void registerSlowBox() {
  if (objc::lookUpClass("TestSlowBox")) return;
  objc::ClassRegistry::shared().registerClass({.name = "TestSlowBox", .superclass = "TestBox", .decoder = [](const objc::Class& cls, objc::Coder&) {
                                                 if (slowDecodes) slowDecodes->wait();
                                                 return cls.createInstance();
                                               }});
}

} // namespace

// A newcomer that needs the seat of a peer whose request is still being decoded, or still waits its
// turn to be, is let in at once: the listener never waits for a decode. The peer is closed, and a
// decode still waiting for its turn never runs.
TEST_F(XPCConnectionTest, APeerStuckInDecodingIsClosedWithoutHoldingUpTheListener) {
  registerSlowBox();
  struct Case {
    const char* name;
    bool decodesBusy;   // the process's decode threads are taken, so the peer's large request waits
    std::string coded;  // what the peer sends
  };
  const std::string large(64u << 10, 'x');
  const std::vector<Case> cases{
      {"waiting for its turn", true,
       toString(toBinaryPlist(PlistDictionary{{"arguments", PlistArray{PlistDictionary{{"$class", std::string("NSString")}, {"$value", large}}}}}))},
      {"in the middle of its decode", false,
       toString(toBinaryPlist(PlistDictionary{{"arguments", PlistArray{PlistDictionary{{"$class", std::string("TestSlowBox")}}}}}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::LogCapture capture;
    Latch latch;
    slowDecodes = &latch;
    const std::string path = (dir / ("stuck-" + std::to_string(&c - cases.data()))).string();
    auto limited = limitedListener(path, {.maxConnections = 1, .silentTimeout = std::chrono::seconds(60)});
    const std::atomic<bool> never{false};
    const std::function<void()> held = [&] { latch.wait(); };
    std::vector<std::thread> busy;
    if (c.decodesBusy)
      for (int i = 0; i < 2; ++i) busy.emplace_back([&] { DecodeBudget::shared().run(held, never); });
    ASSERT_TRUE(waitUntil([&] { return latch.inside() == static_cast<int>(busy.size()); }));

    const int stuck = connectRaw(path);
    ASSERT_TRUE(handshake(stuck));
    ASSERT_TRUE(writeAll(stuck, wireRequest("echo:reply:", c.coded, std::nullopt, 0)));
    ASSERT_TRUE(waitUntil([&] { return c.decodesBusy ? DecodeBudget::shared().waiting() == 1 : latch.inside() == 1; }));

    auto newcomer = connectTo(path);
    ASSERT_TRUE(newcomer);
    const XPCResult echoed = newcomer->call("echo:reply:", {makeBox(7)}, std::chrono::seconds(20));
    EXPECT_FALSE(echoed.error) << *echoed.error;
    if (c.decodesBusy) {
      EXPECT_TRUE(closedByServerWithin(stuck, std::chrono::seconds(20))) << "the peer was not closed";
      EXPECT_EQ(DecodeBudget::shared().waiting(), 0u) << "its decode still waits for its turn";
    }
    latch.release();
    EXPECT_TRUE(closedByServerWithin(stuck, std::chrono::seconds(20)));
    for (auto& t : busy) t.join();
    ::close(stuck);
    newcomer.reset();
    limited.reset();
    slowDecodes = nullptr;
  }
}

// Decodes that fail give their bytes back: later decodes are never held up by them.
TEST_F(XPCConnectionTest, FailedDecodesGiveTheirBudgetBack) {
  platform::LogCapture capture;
  RawPeer peer(server);
  const std::string truncated = "bplist00" + std::string(3u << 20, '\xff');      // not a property list
  const Bytes noArguments = toBinaryPlist(PlistDictionary{{"other", std::string(3u << 20, 'x')}});
  const Bytes unknownClass = toBinaryPlist(PlistDictionary{
      {"arguments", PlistArray{PlistDictionary{{"$class", std::string("Nope")}, {"$value", std::string(3u << 20, 'x')}}}}});
  for (const std::string& payload : {truncated, toString(noArguments), toString(unknownClass)})
    EXPECT_EQ(peer.call("ping:", payload).first, "com.noctivar.XPC.DecodingFailed");
  EXPECT_EQ(DecodeBudget::shared().running() + DecodeBudget::shared().waiting(), 0u);
  // Failed decodes left holding the decode threads would make this one wait for ever.
  auto client = connect();
  EXPECT_FALSE(client->call("echo:reply:", {makeString(std::string(3u << 20, 'y'))}, std::chrono::seconds(10)).error);
}

namespace {

// One end of a socket pair whose other end travels to the server as descriptors: once every copy
// sent is closed, writing here fails.
struct Probe {
  int keep = -1, sent = -1;
  Probe() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
    keep = sv[0];
    sent = sv[1];
  }
  ~Probe() {
    ::close(keep);
    if (sent >= 0) ::close(sent);
  }
  std::vector<int> copies(std::size_t n) const { return std::vector<int>(n, sent); }
  void letGo() { ::close(std::exchange(sent, -1)); }
  bool heldElsewhere() const { return ::send(keep, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1; }
};

std::string codedPing() {
  return toString(toBinaryPlist(PlistDictionary{
      {"arguments", PlistArray{PlistDictionary{{"$class", std::string("NSString")}, {"$value", std::string("x")}}}}}));
}

bool answeredWithin(int fd, std::chrono::milliseconds within) {
  pollfd p{fd, POLLIN, 0};
  char c;
  return ::poll(&p, 1, static_cast<int>(within.count())) == 1 && ::recv(fd, &c, 1, MSG_PEEK) == 1;
}

} // namespace

// The gate and sd-bus agree on where authentication ends: a BEGIN that sd-bus does not take (no
// AUTH yet, a rejected one, after CANCEL) closes the connection, so that the message hidden behind
// it, which announces 100 MB, is never read. Sent in one write, as a peer that does not wait would.
TEST_F(XPCConnectionTest, ABeginThatSdBusRefusesClosesTheConnection) {
  const std::string block = wireHeaderBlock(1u << 20);
  for (const auto& c : refusedBegins()) {
    platform::LogCapture capture;
    const int fd = connectRaw((dir / "s").string());
    writeAll(fd, wireSmuggle(c.lines, 100u << 20));
    std::thread flood([&] {
      for (int i = 0; i < 8; ++i) writeAll(fd, block);
    });
    EXPECT_TRUE(closedByServerWithin(fd, std::chrono::seconds(5))) << c.name;
    ::shutdown(fd, SHUT_RDWR);
    flood.join();
    ::close(fd);
    EXPECT_TRUE(noctivar::testing::waitUntil([&] {
      for (const auto& line : capture.messages("host"))
        if (line.starts_with("xpc: closed a connection that ")) return true;
      return false;
    }, std::chrono::seconds(5))) << c.name;
  }
  EXPECT_FALSE(connect()->call("echo:reply:", {makeString("served")}).error);
}

// Descriptors travel only with the message that declares them, at most 16 of them: any other
// closes the connection, and every descriptor the peer sent is closed with it, whether or not the
// peer is still there. Also a peer that leaves halfway through a message leaves nothing behind.
TEST_F(XPCConnectionTest, DescriptorsAreHeldOnlyForTheMessageThatDeclaresThem) {
  const std::string ping = codedPing();
  struct Case {
    const char* name;
    std::optional<uint32_t> declared;
    std::size_t sent;
    enum { refused, served, leaves, trickled } outcome;
  } cases[] = {
      {"no UNIX_FDS field, 4 descriptors", std::nullopt, 4, Case::refused},
      {"UNIX_FDS 1, 4 descriptors", 1, 4, Case::refused},
      {"UNIX_FDS 20, 20 descriptors", 20, 20, Case::refused},
      {"header bytes one at a time with 200 descriptors each", 2, 200, Case::trickled},
      {"UNIX_FDS 2, 2 descriptors", 2, 2, Case::served},
      {"UNIX_FDS 2, 2 descriptors, the peer leaves halfway", 2, 2, Case::leaves},
  };
  for (const Case& c : cases) {
    platform::LogCapture capture;
    Probe probe;
    const int fd = connectRaw((dir / "s").string());
    ASSERT_TRUE(handshake(fd)) << c.name;
    const std::string request = wireRequest("ping:", ping, c.declared, c.declared.value_or(0));
    switch (c.outcome) {
    case Case::refused:
    case Case::served: sendWithDescriptors(fd, request, probe.copies(c.sent)); break;
    case Case::leaves: sendWithDescriptors(fd, request.substr(0, request.size() - 3), probe.copies(c.sent)); break;
    case Case::trickled:
      for (std::size_t i = 0; i < 15; ++i) sendWithDescriptors(fd, request.substr(i, 1), probe.copies(c.sent));
      break;
    }
    probe.letGo();
    if (c.outcome == Case::served) { EXPECT_TRUE(answeredWithin(fd, std::chrono::seconds(5))) << c.name; }
    if (c.outcome == Case::refused || c.outcome == Case::trickled) {
      EXPECT_TRUE(closedByServerWithin(fd, std::chrono::seconds(5))) << c.name;
      EXPECT_TRUE(noctivar::testing::waitUntil([&] {
        for (const auto& line : capture.messages("host"))
          if (line.starts_with("xpc: closed a connection that sent ") && line.find("descriptors") != std::string::npos) return true;
        return false;
      }, std::chrono::seconds(5))) << c.name;
    }
    ::close(fd);
    // No other peer connects: nothing but the end of this one lets its descriptors go.
    EXPECT_TRUE(noctivar::testing::waitUntil([&] { return !probe.heldElsewhere(); }, std::chrono::seconds(5))) << c.name;
  }
  EXPECT_FALSE(connect()->call("echo:reply:", {makeString("served")}).error);
}

namespace {

double processCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

// Out of descriptors, the listener neither spins on the peer it cannot accept nor loses it: it says
// so once, rests, and accepts the peer once descriptors are free again; once accepting has not failed
// for a while, it says the shortage is over, with how often accepting failed.
TEST_F(XPCConnectionTest, AListenerOutOfDescriptorsRestsAndAcceptsLater) {
  platform::LogCapture capture;
  auto listener = limitedListener((dir / "t").string(), {.shortageQuiet = std::chrono::milliseconds(100)});
  std::vector<int> peers;
  for (int i = 0; i < 6; ++i) peers.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // No room for one more descriptor (every one below the lowest free is taken): accepting fails.
  const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(lowestFree);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (dir / "t").string();
  std::copy(path.begin(), path.end(), addr.sun_path);
  for (int peer : peers) ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const bool starved = noctivar::testing::waitUntil([&] {
    for (const auto& line : capture.messages("host"))
      if (line.starts_with("xpc: cannot accept connections for now: ")) return true;
    return false;
  }, std::chrono::seconds(10));
  const double before = processCpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double spent = processCpuSeconds() - before;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(starved);
  // A listener that spins spends about all of it.
  EXPECT_LT(spent, 0.15);
  EXPECT_TRUE(noctivar::testing::waitUntil([&] { return listener->connectionCount() == peers.size(); }));
  const auto said = [&](std::string_view start) {
    return std::ranges::count_if(capture.messages("host"), [&](const std::string& line) { return line.starts_with(start); });
  };
  EXPECT_TRUE(noctivar::testing::waitUntil([&] { return said("xpc: accepting connections again: out of descriptors ") == 1; }));
  EXPECT_EQ(said("xpc: cannot accept connections for now: "), 1);
  EXPECT_EQ(said("xpc: accepting connections again"), 1);
  for (int peer : peers) ::close(peer);
  EXPECT_TRUE(noctivar::testing::waitUntil([&] { return listener->connectionCount() == 0; }));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto client = XPCConnection::connected(fd);
  client->setRemoteObjectInterface(makeInterface());
  client->resume();
  EXPECT_FALSE(client->call("echo:reply:", {makeString("served")}).error);
}

// A peer that leaves the descriptors it was sent unread is not read from until it reads them: its
// requests wait in its own socket instead of piling copies up in the server.
TEST_F(XPCConnectionTest, APeerThatLeavesItsRepliesUnreadWaitsUntilItReads) {
  const int frame = memfdWith("frame");
  auto fds = std::make_shared<FdList>();
  XPCEncoder encoder(fds);
  const PlistArray coded{encoder.encodeRoot(makeBox(7, frame))};
  const std::string request = wireRequest("echo:reply:", toString(toBinaryPlist(PlistDictionary{{"arguments", coded}})), 1, 1);
  const int fd = connectRaw((dir / "s").string());
  ASSERT_TRUE(handshake(fd));
  constexpr std::size_t sent = 200;
  std::thread writer([&] {
    for (std::size_t i = 0; i < sent; ++i) sendWithDescriptors(fd, request, {frame});
  });
  auto served = [&] {
    std::lock_guard g(server->lock);
    return server->seen.size();
  };
  ASSERT_TRUE(noctivar::testing::waitUntil([&] { return served() >= 4; }));
  // Each reply carries a copy of the descriptor; a server that goes on reading serves all 200 at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LE(served(), 8u);
  // Once the peer reads, the rest is served.
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    char buffer[4096];
    while (reading) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      noctivar::testing::receiveWithDescriptors(fd, buffer, sizeof buffer, [](int received) { ::close(received); });
    }
  });
  EXPECT_TRUE(noctivar::testing::waitUntil([&] { return served() == sent; }));
  writer.join();
  reading = false;
  reader.join();
  ::close(fd);
  ::close(frame);
}

// A message that does not complete in time closes its connection, wherever it stops.
TEST_F(XPCConnectionTest, AMessageThatDoesNotCompleteInTimeClosesItsConnection) {
  auto quick = limitedListener((dir / "t").string(), {.messageTimeout = std::chrono::milliseconds(300)});
  const std::string request = wireRequest("ping:", codedPing(), std::nullopt, 0);
  const std::string big = wireRequest("ping:", std::string(1u << 20, 'p'), std::nullopt, 0);
  struct Case {
    const char* name;
    std::string sent;
  } cases[] = {
      {"half a fixed header", request.substr(0, 8)},
      {"the header and part of its fields", request.substr(0, 40)},
      {"all but the last byte of 1 MB", big.substr(0, big.size() - 1)},
  };
  for (const Case& c : cases) {
    platform::LogCapture capture;
    const int fd = connectRaw((dir / "t").string());
    ASSERT_TRUE(handshake(fd)) << c.name;
    writeAll(fd, c.sent);
    EXPECT_TRUE(closedByServerWithin(fd, std::chrono::seconds(10))) << c.name;
    ::close(fd);
    EXPECT_TRUE(noctivar::testing::waitUntil([&] {
      for (const auto& line : capture.messages("host"))
        if (line.starts_with("xpc: closed a connection whose message did not complete within 300 ms")) return true;
      return false;
    }, std::chrono::seconds(5))) << c.name;
  }
}

namespace {

long residentKB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

} // namespace

// Large requests decoded at once on several connections leave no memory behind once served: the
// freed small blocks of their decodes would otherwise stay in the decoding threads' malloc arenas.
// Under 1 MB of wire, a million references expand as much as 3 MB of dictionaries.
TEST_F(XPCConnectionTest, ABurstOfLargeRequestsLeavesNoMemoryBehind) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator keeps freed memory by its own rules";
#endif
  const std::vector<std::pair<const char*, std::string>> cases{
      {"150,000 small dictionaries", wireManyDictionaries(150'000)},
      {"a million references to one number", wireManyReferences(1'000'000)},
  };
  for (const auto& [name, coded] : cases) {
    SCOPED_TRACE(name);
    const std::string request = wireRequest("ping:", coded, std::nullopt, 0);
    constexpr int peers = 6;
    std::vector<int> fds;
    for (int i = 0; i < peers; ++i) {
      fds.push_back(connectRaw((dir / "s").string()));
      ASSERT_TRUE(handshake(fds.back()));
    }
    const long before = residentKB();
    std::vector<std::thread> senders;
    std::atomic<int> answered{0};
    for (int fd : fds)
      senders.emplace_back([&, fd] {
        writeAll(fd, request);
        answered += answeredWithin(fd, std::chrono::seconds(60));
      });
    for (auto& t : senders) t.join();
    EXPECT_EQ(answered.load(), peers);
    for (int fd : fds) ::close(fd);
    EXPECT_TRUE(noctivar::testing::waitUntil([&] { return listener->connectionCount() == 0; }));
    // Each decode takes tens of MB of small blocks; kept, six of them stay in the hundreds.
    EXPECT_LT(residentKB() - before, 64 * 1024) << "before: " << before << " kB";
  }
}

// The host is known by the program its process runs, as the kernel tells it when the peer is
// accepted, never by when it comes: a peer of another program that connects first is ordinary, and
// every connection of the host's program is the host. A program found (not named) is taken for the
// host only once a process of it connects, and that is said once; until then, and with no program
// at all, every peer's windows are served as the host's, and from then on those of a peer of another
// program that came before are no longer. Each connection knows its peer's program.
TEST(XPCListenerHost, TheHostIsKnownByItsProgramNotByComingFirst) {
  registerTestClasses();
  const auto dir = std::filesystem::temp_directory_path() / ("ipc-host-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "s").string();
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string foreign = std::filesystem::canonical(FOREIGN_PEER_PATH).string();
  struct Case {
    const char* name;
    HostProgram host;
    // How each connection is taken, in the order they come (the other program's, this program's,
    // the other program's again): 'h' the host, 's' served as the host, 'o' ordinary.
    const char* taken;
    // How each is served once all three are in: one taken before the host's program came is
    // ordinary from then on.
    const char* after;
    std::size_t linesTaken; // lines that say a program found was taken for the host
  } cases[] = {
      {"this program, named", HostProgram::at("/proc/self/exe"), "oho", "oho", 0},
      {"the other program, named", HostProgram::at(FOREIGN_PEER_PATH), "hoh", "hoh", 0},
      {"this program, found", HostProgram::startedBy(::getpid()), "sho", "oho", 1},
      {"none", HostProgram(), "sss", "sss", 0},
  };
  const auto howTaken = [](const XPCConnection& c) { return c.isHost() ? 'h' : c.windowsServedAsHost() ? 's' : 'o'; };
  auto server = std::make_shared<Server>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.host.known(), std::string(c.name) != "none") << c.host.description();
    platform::LogCapture capture;
    std::mutex lock;
    std::vector<std::pair<pid_t, std::string>> accepted; // the peer's process, how it was taken, its program
    std::vector<std::shared_ptr<XPCConnection>> served;
    auto listener = XPCListener::bind(path);
    listener->setHostProgram(c.host);
    listener->setDelegate([&](const std::shared_ptr<XPCConnection>& connection) {
      {
        std::lock_guard g(lock);
        accepted.emplace_back(connection->processIdentifier(), howTaken(*connection) + (" " + connection->program()));
        served.push_back(connection);
      }
      connection->setExportedInterface(makeInterface());
      connection->setExportedObject(server);
      connection->resume();
      return true;
    });
    listener->resume();
    std::vector<std::pair<pid_t, std::string>> expected;
    for (int i = 0; i < 3; ++i) {
      const bool own = i == 1;
      auto client = own ? XPCConnection::connect(path) : XPCConnection::connected(connectForeign(path));
      client->setRemoteObjectInterface(makeInterface());
      client->resume();
      EXPECT_FALSE(client->call("ping:", {nullptr}).error);
      expected.emplace_back(own ? ::getpid() : ForeignPeer::shared().pid(), c.taken[i] + std::string(" ") + (own ? self : foreign));
    }
    {
      std::lock_guard g(lock);
      EXPECT_EQ(accepted, expected);
      std::string after;
      for (const auto& connection : served) after += howTaken(*connection);
      EXPECT_EQ(after, c.after);
      served.clear();
    }
    const auto lines = capture.messages("host");
    EXPECT_EQ(static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(),
                                                      [](auto& line) { return line.find(", found at start: a process of it") != std::string::npos; })),
              c.linesTaken);
  }
  std::filesystem::remove_all(dir);
}

// Setting a connection up takes far longer than accepting it; while one is set up (here the
// delegate holds the first ordinary peer's), the backlog is still emptied. So a connect made
// without blocking, as an sd-bus client makes it, is never turned away with EAGAIN by a full
// backlog, and the host's connection is set up before the ordinary peers' that came earlier.
TEST(XPCListenerHost, AFullBacklogNeverTurnsTheHostAwayAndTheHostIsSetUpFirst) {
  registerTestClasses();
  const auto dir = std::filesystem::temp_directory_path() / ("ipc-host-backlog-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "s").string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::copy(path.begin(), path.end(), addr.sun_path);
  // A backlog of one: two connections waiting to be accepted fill it.
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listening, 1), 0);
  auto server = std::make_shared<Server>();
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;
  std::vector<std::string> setUp; // who was set up, in turn
  auto listener = XPCListener::adopt(listening);
  listener->setHostProgram(HostProgram::at("/proc/self/exe"));
  listener->setDelegate([&](const std::shared_ptr<XPCConnection>& connection) {
    std::unique_lock g(lock);
    setUp.push_back(connection->isHost() ? "host" : "peer");
    changed.notify_all();
    changed.wait(g, [&] { return released || connection->isHost(); });
    connection->setExportedInterface(makeInterface());
    connection->setExportedObject(server);
    connection->resume();
    return true;
  });
  listener->resume();
  auto release = [&] {
    std::lock_guard g(lock);
    released = true;
    changed.notify_all();
  };
  std::vector<std::shared_ptr<XPCConnection>> peers;
  auto peer = [&] {
    const int fd = ForeignPeer::shared().connect(path);
    if (fd >= 0) peers.push_back(XPCConnection::connected(fd));
  };
  peer();
  {
    std::unique_lock g(lock);
    ASSERT_TRUE(changed.wait_for(g, noctivar::testing::defaultWaitBudget, [&] { return !setUp.empty(); }));
  }
  peer();
  peer();
  // The host connects without blocking: refused at once while the backlog is full.
  int host = -1;
  const bool connected = noctivar::testing::waitUntil([&] {
    host = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::connect(host, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    EXPECT_EQ(errno, EAGAIN);
    ::close(host);
    host = -1;
    return false;
  });
  // A connect returns once the kernel has queued the socket; only a socket the listener has taken
  // from that queue can be known as the host's. Released earlier, the set-up thread may rightly
  // take a peer's that was taken first. The queue is empty once the listener has taken them all.
  const bool taken = noctivar::testing::waitUntil([&] {
    pollfd pending{listening, POLLIN, 0};
    return ::poll(&pending, 1, 0) == 0;
  });
  release();
  ASSERT_TRUE(connected);
  ASSERT_TRUE(taken);
  ::fcntl(host, F_SETFL, ::fcntl(host, F_GETFL) & ~O_NONBLOCK);
  auto client = XPCConnection::connected(host);
  client->setRemoteObjectInterface(makeInterface());
  client->resume();
  EXPECT_FALSE(client->call("ping:", {nullptr}, std::chrono::seconds(10)).error);
  for (auto& p : peers) {
    p->setRemoteObjectInterface(makeInterface());
    p->resume();
    EXPECT_FALSE(p->call("ping:", {nullptr}, std::chrono::seconds(10)).error);
  }
  std::lock_guard g(lock);
  EXPECT_EQ(setUp, (std::vector<std::string>{"peer", "host", "peer", "peer"}));
  listener.reset();
  std::filesystem::remove_all(dir);
}

// A program is known by its path, never by its file: after an upgrade replaced the named program's
// file, a process started before it (whose file is gone) and one started after are both the host.
// A program is named through a link by where the link leads, and a file whose name merely ends as a
// removed one's is known by its whole name.
TEST(XPCListenerHost, TheHostStaysTheHostWhenAnUpgradeReplacesItsProgram) {
  registerTestClasses();
  const auto dir = std::filesystem::temp_directory_path() / ("ipc-upgrade-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto agent = dir / "agent";
  const auto lookalike = dir / "agent (deleted)";
  std::filesystem::copy_file(FOREIGN_PEER_PATH, agent);
  std::filesystem::copy_file(FOREIGN_PEER_PATH, lookalike);
  std::filesystem::create_symlink(agent, dir / "link");
  const std::string path = (dir / "s").string();
  auto server = std::make_shared<Server>();
  std::mutex lock;
  std::map<pid_t, std::pair<bool, std::string>> accepted; // whether the peer is the host, its program
  auto listener = XPCListener::bind(path);
  const HostProgram named = HostProgram::at((dir / "link").string());
  ASSERT_EQ(named.path(), agent.string());
  listener->setHostProgram(named);
  listener->setDelegate([&](const std::shared_ptr<XPCConnection>& connection) {
    {
      std::lock_guard g(lock);
      accepted[connection->processIdentifier()] = {connection->isHost(), connection->program()};
    }
    connection->setExportedInterface(makeInterface());
    connection->setExportedObject(server);
    connection->resume();
    return true;
  });
  listener->resume();
  // Whether a connection of `peer`'s is served and taken for the host, and the program it was seen to run.
  auto join = [&](ForeignPeer& peer) -> std::pair<bool, std::string> {
    const int fd = peer.connect(path);
    if (fd < 0) return {false, std::strerror(errno)};
    auto client = XPCConnection::connected(fd);
    client->setRemoteObjectInterface(makeInterface());
    client->resume();
    if (auto error = client->call("ping:", {nullptr}).error) return {false, *error};
    std::lock_guard g(lock);
    return accepted.at(peer.pid());
  };
  ForeignPeer before(agent.string());
  EXPECT_EQ(join(before), std::make_pair(true, agent.string()));
  // The upgrade: the new file is written beside the old and renamed over it.
  std::filesystem::copy_file(FOREIGN_PEER_PATH, dir / "agent.new");
  std::filesystem::rename(dir / "agent.new", agent);
  EXPECT_EQ(join(before), std::make_pair(true, agent.string())) << "started before the upgrade";
  ForeignPeer after(agent.string());
  EXPECT_EQ(join(after), std::make_pair(true, agent.string())) << "started after the upgrade";
  ForeignPeer other(lookalike.string());
  EXPECT_EQ(join(other), std::make_pair(false, lookalike.string()));
  listener.reset();
  std::filesystem::remove_all(dir);
}

// A program taken for the host, however many processes run it, holds at most half of the seats,
// and its connections that hold no window give way like any other: with this program the host and
// the listener's 4 seats, idle host connections make room for each other, never an ordinary peer
// for them nor they for an ordinary peer, and only one that holds a window keeps its seat.
TEST(XPCListenerHost, TheHostsConnectionsHoldHalfTheSeatsAndGiveWayWhenIdle) {
  registerTestClasses();
  const auto dir = std::filesystem::temp_directory_path() / ("ipc-host-seats-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "s").string();
  platform::LogCapture capture;
  auto server = std::make_shared<Server>();
  std::mutex lock;
  std::vector<std::shared_ptr<XPCConnection>> accepted; // the listener's side, in the order they came
  auto listener = XPCListener::bind(path);
  listener->setHostProgram(HostProgram::at("/proc/self/exe"));
  listener->setLimits({.maxConnections = 4, .silentTimeout = std::chrono::seconds(60)});
  listener->setDelegate([&](const std::shared_ptr<XPCConnection>& connection) {
    connection->setExportedInterface(makeInterface());
    connection->setExportedObject(server);
    {
      // Kept before it answers, so a client that was answered is in the list.
      std::lock_guard g(lock);
      accepted.push_back(connection);
    }
    connection->resume();
    return true;
  });
  listener->resume();
  // A client that connects and is answered once (idle from then on); null when it was turned away.
  std::vector<std::shared_ptr<XPCConnection>> clients;
  auto join = [&](bool host) -> std::shared_ptr<XPCConnection> {
    std::shared_ptr<XPCConnection> c;
    try {
      c = host ? XPCConnection::connect(path) : XPCConnection::connected(ForeignPeer::shared().connect(path));
    } catch (const std::exception&) {
      return nullptr;
    }
    c->setRemoteObjectInterface(makeInterface());
    c->resume();
    if (c->call("ping:", {nullptr}, std::chrono::seconds(10)).error) return nullptr;
    clients.push_back(c);
    return c;
  };
  auto open = [&] {
    std::string which;
    for (std::size_t i = 0; i < clients.size(); ++i) which += clients[i]->isValid() ? '1' : '0';
    return which;
  };
  auto holds = [&](std::size_t i) {
    std::lock_guard g(lock);
    accepted.at(i)->setHoldsResources([] { return true; });
  };
  auto acceptedCount = [&] {
    std::lock_guard g(lock);
    return accepted.size();
  };
  struct Step {
    const char* name;
    bool host;         // who comes
    bool served;       // whether it is
    const char* open;  // which clients are open after it, in the order they came
  } steps[] = {
      {"a first host connection", true, true, "1"},
      {"a second one", true, true, "11"},
      {"a third takes the seat of the host's idlest", true, true, "011"},
      {"a fourth, the same", true, true, "0011"},
      {"an ordinary peer takes a free seat", false, true, "00111"},
      {"so does a second", false, true, "001111"},
      {"a third, with every seat taken, closes the idlest ordinary peer's, never the host's", false, true, "0011011"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    auto c = join(step.host);
    EXPECT_EQ(c != nullptr, step.served);
    EXPECT_TRUE(waitUntil([&] { return open() == step.open; })) << open();
  }
  // One of the host's connections holds a window: it keeps its seat; a host newcomer then takes the
  // seat of the host's own that holds nothing (its half is taken), and so does the next.
  holds(3);
  ASSERT_TRUE(join(true));
  EXPECT_TRUE(waitUntil([&] { return open() == "00010111"; })) << open();
  ASSERT_TRUE(join(true));
  EXPECT_TRUE(waitUntil([&] { return open() == "000101101"; })) << open();
  // With both of the host's seats holding windows, a host newcomer is refused.
  holds(acceptedCount() - 1);
  EXPECT_FALSE(join(true));
  EXPECT_EQ(open(), "000101101");
  EXPECT_TRUE(capture.contains("host", "xpc: refused a connection of the host: the host's connections hold their half of the seats (2)"));
  clients.clear();
  listener.reset();
  std::filesystem::remove_all(dir);
}

// Whatever program is taken for the host, every process of it is the host: so the search passes
// the shells and launchers between the extension and the program that started it, and takes no
// interpreter and no service manager, which run every kind of program.
TEST(HostProgram, ShellsAndLaunchersArePassedInterpretersAndServiceManagersAreNotTaken) {
  using Kind = HostProgram::Kind;
  for (const auto& [name, kind] : std::vector<std::pair<std::string, Kind>>{{"/usr/bin/python3.11", Kind::interpreter},
                                                                           {"perl5.36.0", Kind::interpreter},
                                                                           {"/usr/bin/guile-3.0", Kind::interpreter},
                                                                           {"/usr/lib/systemd/systemd", Kind::serviceManager},
                                                                           {"/usr/bin/dbus-daemon", Kind::serviceManager},
                                                                           {"/usr/bin/dash", Kind::shell},
                                                                           {"/bin/busybox", Kind::shell},
                                                                           {"/usr/bin/timeout", Kind::launcher},
                                                                           {"/opt/agent/wallpaper-agent2", Kind::program}})
    EXPECT_EQ(HostProgram::kindOf(name), kind) << name;

  // The processes started here, each a stand-in for what started the extension.
  // Each in a process group of its own, ended whole: a shell left running would hold the test's
  // output open (and ctest waiting) until its sleep ends.
  struct Started {
    pid_t pid = -1;
    ~Started() {
      if (pid > 0) ::kill(-pid, SIGKILL), ::waitpid(pid, nullptr, 0);
    }
  };
  auto start = [](std::vector<std::string> command, Started& started) {
    std::vector<char*> argv;
    for (auto& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int error = posix_spawn(&started.pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    ASSERT_EQ(error, 0) << command[0];
  };
  // The one child of `pid` (a shell under a launcher or an interpreter), once it is there.
  auto childOf = [](pid_t pid) {
    pid_t child = 0;
    waitUntil([&] {
      std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
      return static_cast<bool>(in >> child);
    });
    return child;
  };
  // Until the spawned process has become the program it runs (posix_spawn returns before its exec).
  auto runs = [](pid_t pid, const std::string& program) {
    return waitUntil([&] { return HostProgram::of(pid).description().ends_with(program); });
  };
  struct Case {
    const char* name;
    std::vector<std::string> command; // empty: this program started the extension
    bool fromChild;                   // the extension's parent is the command's child
    bool taken;                       // whether this program is the host
    const char* said;                 // in the description
  } cases[] = {
      {"this program", {}, false, true, ", which started the extension"},
      {"a shell script that does not exec", {"/bin/sh", "-c", "sleep 30; :"}, false, true, "through the shell /"},
      {"timeout", {"/usr/bin/timeout", "30", "/bin/sleep", "30"}, false, true, "through the launcher /usr/bin/timeout"},
      {"a shell under timeout", {"/usr/bin/timeout", "30", "/bin/sh", "-c", "sleep 30; :"}, true, true,
       ", the launcher /usr/bin/timeout"},
      {"an interpreter", {"/usr/bin/perl", "-e", "sleep 30"}, false, false, "by the interpreter /usr/bin/perl"},
      {"a shell under an interpreter", {"/usr/bin/perl", "-e", "system('/bin/sh', '-c', 'sleep 30; :')"}, true, false,
       "through the shell "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Started started;
    pid_t parent = ::getpid();
    if (!c.command.empty()) {
      start(c.command, started);
      ASSERT_TRUE(runs(started.pid, std::filesystem::path(c.command[0]).filename() == "sh" ? "sh" : c.command[0]));
      parent = c.fromChild ? childOf(started.pid) : started.pid;
      ASSERT_GT(parent, 0);
      if (c.fromChild) {
        ASSERT_TRUE(runs(parent, "sh"));
      }
    }
    const HostProgram host = HostProgram::startedBy(parent);
    EXPECT_EQ(host.known(), c.taken) << host.description();
    EXPECT_EQ(host.runs(::getpid()), c.taken) << host.description();
    EXPECT_NE(host.description().find(c.said), std::string::npos) << host.description();
  }
  const HostProgram first = HostProgram::startedBy(1);
  EXPECT_FALSE(first.known());
  EXPECT_NE(first.description().find("by process 1, the service manager"), std::string::npos) << first.description();
  EXPECT_EQ(first.description().find("cannot be read"), std::string::npos) << first.description();
}

namespace {

// A listener of the host's program (this one) that keeps the connections it sets up, in turn. Held,
// its set-up thread waits in the delegate with the first connection until release(), so that
// whatever connects meanwhile is accepted and waits to be set up.
struct HeldListener {
  std::filesystem::path dir;
  std::string path;
  int listening = -1; // to see when the listener has taken every connect from the kernel's queue
  std::shared_ptr<Server> server = std::make_shared<Server>();
  std::mutex lock;
  std::condition_variable changed;
  bool released = false;
  std::vector<std::shared_ptr<XPCConnection>> setUp; // guarded by lock
  std::unique_ptr<XPCListener> listener;

  explicit HeldListener(const std::string& name, XPCListener::Limits limits = {.silentTimeout = std::chrono::minutes(10)},
                        bool held = true)
      : released(!held) {
    registerTestClasses();
    dir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    path = (dir / "s").string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), addr.sun_path);
    listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(listening, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listening, SOMAXCONN) != 0)
      throw std::runtime_error("listen");
    listener = XPCListener::adopt(listening);
    listener->setHostProgram(HostProgram::at("/proc/self/exe"));
    listener->setLimits(limits);
    listener->setDelegate([this](const std::shared_ptr<XPCConnection>& connection) {
      connection->setExportedInterface(makeInterface());
      connection->setExportedObject(server);
      {
        std::unique_lock g(lock);
        setUp.push_back(connection);
        changed.notify_all();
        changed.wait(g, [&] { return released; });
      }
      connection->resume();
      return true;
    });
    listener->resume();
  }
  ~HeldListener() {
    release();
    listener.reset();
    std::filesystem::remove_all(dir);
  }
  // Whether the delegate holds a first connection.
  bool holding() {
    std::unique_lock g(lock);
    return changed.wait_for(g, defaultWaitBudget, [&] { return !setUp.empty(); });
  }
  // Whether the listener has taken every connect made so far.
  bool taken() const {
    return waitUntil([&] {
      pollfd pending{listening, POLLIN, 0};
      return ::poll(&pending, 1, 0) == 0;
    });
  }
  void release() {
    std::lock_guard g(lock);
    released = true;
    changed.notify_all();
  }
  std::vector<std::string> programsSetUp() {
    std::lock_guard g(lock);
    std::vector<std::string> programs;
    for (auto& c : setUp) programs.push_back(c->program());
    return programs;
  }
};

// Whether the other end has closed socket `fd` by now.
bool closedNow(int fd) {
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// The sockets waiting to be set up an ordinary peer may have: an eighth of the peers' descriptors.
std::size_t waitingLimit() { return std::clamp<std::size_t>(PeerBudget::shared().descriptorLimit() / 8, 1, 16); }

} // namespace

// Sockets wait to be set up grouped by program, never by process: a program that connects from a
// process per connect has one socket waiting per process, and past the few that may wait it is
// that program's sockets that are closed, never an honest newcomer's of a program with nothing
// else waiting, which is set up before the flood's.
TEST(XPCListenerWaiting, AProgramFloodingFromAProcessPerConnectLosesItsOwnSockets) {
  HeldListener held("ipc-program-flood");
  const std::string flood = (held.dir / "flood").string(), honest = (held.dir / "honest").string();
  std::filesystem::copy_file(FOREIGN_PEER_PATH, flood);
  std::filesystem::copy_file(FOREIGN_PEER_PATH, honest);
  platform::LogCapture capture;
  auto first = XPCConnection::connected(ForeignPeer::shared().connect(held.path));
  ASSERT_TRUE(held.holding());
  ForeignPeer newcomer(honest);
  const int honestSocket = newcomer.connect(held.path);
  ASSERT_GE(honestSocket, 0);
  const std::size_t limit = waitingLimit(), shed = 3;
  std::vector<std::unique_ptr<ForeignPeer>> processes;
  std::vector<int> floodSockets;
  for (std::size_t i = 0; i + 1 < limit + shed; ++i) {
    processes.push_back(std::make_unique<ForeignPeer>(flood));
    floodSockets.push_back(processes.back()->connect(held.path));
    ASSERT_GE(floodSockets.back(), 0);
  }
  ASSERT_TRUE(held.taken());
  held.release();
  ASSERT_FALSE(closedNow(honestSocket)) << "the honest newcomer was closed";
  auto client = XPCConnection::connected(honestSocket);
  client->setRemoteObjectInterface(makeInterface());
  client->resume();
  EXPECT_FALSE(client->call("ping:", {nullptr}, std::chrono::seconds(10)).error);
  // The first, the honest newcomer, then what is left of the flood.
  ASSERT_TRUE(waitUntil([&] { return held.programsSetUp().size() == 1 + limit; })) << held.programsSetUp().size();
  const auto setUp = held.programsSetUp();
  EXPECT_EQ(setUp[1], honest);
  EXPECT_EQ(std::count(setUp.begin(), setUp.end(), flood), static_cast<long>(limit - 1));
  EXPECT_EQ(std::count_if(floodSockets.begin(), floodSockets.end(), closedNow), static_cast<long>(shed));
  const auto lines = capture.messages("host");
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.starts_with("xpc: closed ") && line.ends_with("(" + flood + " had the most waiting)");
  }));
  for (int fd : floodSockets) ::close(fd);
}

// More programs flooding than sockets may wait have one waiting each, as an honest newcomer has:
// then the programs that connected more often lose their sockets first. Each program of the flood
// connects once, the newcomer once, then each program again: the newcomer's socket, the oldest by
// then, keeps its place.
TEST(XPCListenerWaiting, MoreProgramsFloodingThanMayWaitLoseTheirSocketsBeforeANewcomer) {
  HeldListener held("ipc-programs-flood");
  auto first = XPCConnection::connected(ForeignPeer::shared().connect(held.path));
  ASSERT_TRUE(held.holding());
  const std::size_t programs = waitingLimit() + 1;
  std::vector<std::unique_ptr<ForeignPeer>> processes; // a process per connect, kept while its program is read
  auto connectFrom = [&](const std::string& program) {
    processes.push_back(std::make_unique<ForeignPeer>(program));
    const int fd = processes.back()->connect(held.path);
    EXPECT_GE(fd, 0) << program;
    return fd;
  };
  std::vector<std::string> flood;
  std::vector<int> sockets;
  for (std::size_t i = 0; i < programs; ++i) {
    flood.push_back((held.dir / ("flood" + std::to_string(i))).string());
    std::filesystem::copy_file(FOREIGN_PEER_PATH, flood.back());
    sockets.push_back(connectFrom(flood.back()));
  }
  const std::string honest = (held.dir / "honest").string();
  std::filesystem::copy_file(FOREIGN_PEER_PATH, honest);
  const int honestSocket = connectFrom(honest);
  for (const std::string& program : flood) sockets.push_back(connectFrom(program));
  ASSERT_TRUE(held.taken());
  EXPECT_FALSE(closedNow(honestSocket)) << "the honest newcomer was closed";
  held.release();
  ASSERT_TRUE(waitUntil([&] { return held.programsSetUp().size() == 1 + waitingLimit(); }));
  EXPECT_EQ(held.programsSetUp()[1], honest);
  ::close(honestSocket);
  for (int fd : sockets) ::close(fd);
}

// Sockets of ordinary peers accepted and not yet set up are the peers': they count in the ordinary
// peers' budget, never in the host's half of the descriptors, so that peers flooding connects
// cannot leave the host without room for its windows.
TEST(XPCListenerWaiting, SocketsWaitingToBeSetUpCountInThePeersBudgetNotTheHosts) {
  PeerBudget& budget = PeerBudget::shared();
  HeldListener held("ipc-waiting-descriptors");
  auto first = XPCConnection::connected(ForeignPeer::shared().connect(held.path));
  ASSERT_TRUE(held.holding());
  // The host's half is measured as what is open, at least what was open as the budget was made:
  // so many more are open that the measure counts.
  std::vector<int> ballast;
  for (std::size_t i = 0; i < budget.descriptorsAtStart(); ++i) ballast.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const std::size_t before = budget.hostDescriptorsInUse();
  ASSERT_GT(before, budget.descriptorsAtStart()) << "measured, not the least it may be";
  for (int i = 0; i < 3; ++i) {
    const int fd = ForeignPeer::shared().connect(held.path);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(held.taken());
    ::close(fd); // this end is the test's own descriptor; the listener's waits all the same
  }
  EXPECT_EQ(budget.hostDescriptorsInUse(), before);
  held.release();
  for (int fd : ballast) ::close(fd);
}

// An ordinary peer never closes a connection of the host's to make room, however idle it is: with
// every seat taken, an ordinary newcomer takes the seat of the idlest ordinary peer, and with every
// ordinary peer holding a window it is refused, while the host's idle connection keeps its seat.
TEST(XPCListenerHost, AnOrdinaryNewcomerNeverTakesTheSeatOfTheHosts) {
  HeldListener seats("ipc-host-kept", {.maxConnections = 4, .silentTimeout = std::chrono::minutes(10)}, false);
  const std::string& path = seats.path;
  platform::LogCapture capture;
  // A client answered once, idle from then on; null when it was turned away.
  auto join = [&](bool host) -> std::shared_ptr<XPCConnection> {
    try {
      auto c = host ? XPCConnection::connect(path) : XPCConnection::connected(ForeignPeer::shared().connect(path));
      c->setRemoteObjectInterface(makeInterface());
      c->resume();
      return c->call("ping:", {nullptr}, std::chrono::seconds(10)).error ? nullptr : c;
    } catch (const std::exception&) {
      return nullptr; // closed before sd-bus started
    }
  };
  auto host = join(true);
  ASSERT_TRUE(host);
  std::vector<std::shared_ptr<XPCConnection>> peers;
  for (int i = 0; i < 3; ++i) {
    peers.push_back(join(false));
    ASSERT_TRUE(peers.back());
  }
  // Every seat is taken, and the host's connection is the idlest.
  peers.push_back(join(false));
  ASSERT_TRUE(peers.back());
  ASSERT_TRUE(waitUntil([&] { return !peers[0]->isValid() || !host->isValid(); }));
  EXPECT_TRUE(host->isValid());
  EXPECT_FALSE(peers[0]->isValid());
  {
    std::lock_guard g(seats.lock);
    for (auto& c : seats.setUp)
      if (!c->isHost()) c->setHoldsResources([] { return true; });
  }
  EXPECT_FALSE(join(false));
  EXPECT_TRUE(host->isValid());
  EXPECT_FALSE(host->call("ping:", {nullptr}, std::chrono::seconds(10)).error);
  EXPECT_TRUE(capture.contains("host", "xpc: refused a connection: 4 connections are open"));
}
