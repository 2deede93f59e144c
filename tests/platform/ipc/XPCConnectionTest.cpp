#include "platform/ipc/XPCListener.h"
#include "platform/ipc/DecodeBudget.h"
#include "platform/objc/Values.h"

#include "TestClasses.h"
#include "platform/log/Log.h"
#include "platform/plist/PlistCodec.h"
#include "tests/support/HostileXml.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

using namespace noctivar;
using namespace noctivar::platform;
using namespace noctivar::platform::ipc;
using namespace testclasses;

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
  auto limited = XPCListener::bind(path);
  limited->setLimits({.maxConnections = 2, .silentTimeout = std::chrono::milliseconds(300)});
  limited->setDelegate([this](const std::shared_ptr<XPCConnection>& c) {
    c->setExportedInterface(makeInterface());
    c->setExportedObject(server);
    c->resume();
    return true;
  });
  limited->resume();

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

  // A bare peer sends one request, then stops reading: the answer finds the way closed.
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
  sd_bus_message_unref(request);
  ASSERT_GE(sd_bus_flush(peer), 0);
  ASSERT_TRUE(noctivar::testing::waitUntil([&] {
    std::lock_guard g(server->lock);
    return server->held.size() == 1;
  }));
  ASSERT_EQ(::shutdown(sv[1], SHUT_RD), 0);

  XPCReply reply = [&] {
    std::lock_guard g(server->lock);
    return std::move(server->held.front());
  }();
  reply({nullptr});
  EXPECT_TRUE(noctivar::testing::waitUntil([&] {
    for (const auto& line : capture.messages("host"))
      if (line.starts_with("xpc: reply to hold:reply: not sent: ")) return true;
    return false;
  }));
  sd_bus_flush_close_unref(peer);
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

namespace {

// The fixed header of a message (byte order, type, flags, version, body length, serial, header
// fields length), as a peer writes it by hand.
std::string header(char order, uint32_t body, uint32_t fields, uint8_t version = 1) {
  std::string h(16, '\0');
  h[0] = order;
  h[1] = 1; // a method call
  h[3] = static_cast<char>(version);
  auto put = [&](std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + static_cast<std::size_t>(i)] = static_cast<char>(order == 'l' ? v >> (8 * i) : v >> (8 * (3 - i)));
  };
  put(4, body);
  put(8, 1);
  put(12, fields);
  return h;
}

// What an sd-bus client writes to authenticate as this user, asking for descriptors.
std::string authentication() {
  std::string uid = std::to_string(::getuid()), hex;
  for (char c : uid) hex += "3" + std::string(1, c);
  return std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\nNEGOTIATE_UNIX_FD\r\nBEGIN\r\n";
}

int connectRaw(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::copy(path.begin(), path.end(), addr.sun_path);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
  return fd;
}

void writeAll(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return; // closed already: what matters is what the server did
    at += static_cast<std::size_t>(n);
  }
}

// Reads (and drops) until the server closes the socket, or `within` has passed.
bool closedByServerWithin(int fd, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  char buffer[256];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

} // namespace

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
  } cases[] = {
      {"120 MB announced with the handshake", header('l', 120u << 20, 64), false, true, "announced a message of 125829200 bytes"},
      {"120 MB announced after the handshake", header('l', 120u << 20, 64), true, true, "announced a message of 125829200 bytes"},
      {"big-endian, header fields of 100 MB", header('B', 0, 100u << 20), true, true, "announced a message of 104857616 bytes"},
      {"one byte over the limit (fields padded to 8)", header('l', limit - 16 - 8 + 1, 3), true, true, "announced a message of 4259841 bytes"},
      {"exactly the limit", header('l', limit - 16 - 8, 8), true, false, nullptr},
      {"unknown byte order", header('x', 10, 8), true, true, "malformed message header"},
      {"unknown protocol version", header('l', 10, 8, 2), true, true, "malformed message header"},
      {"smaller than any message", header('l', 0, 0), true, true, "malformed message header"},
  };
  for (const Case& c : cases) {
    platform::LogCapture capture;
    const int fd = connectRaw((dir / "s").string());
    if (c.afterHandshake) {
      writeAll(fd, authentication());
      std::string answer;
      char buffer[256];
      while (answer.find("AGREE_UNIX_FD\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0) << c.name;
        answer.append(buffer, static_cast<std::size_t>(n));
      }
      writeAll(fd, c.header);
    } else {
      writeAll(fd, authentication() + c.header);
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

// Large decodes take turns; anything that fits goes along; one payload alone always goes ahead.
TEST(DecodeBudget, LargeDecodesTakeTurnsAndOneAloneAlwaysProceeds) {
  auto owned = std::make_unique<DecodeBudget>(8);
  DecodeBudget& budget = *owned;
  std::atomic<bool> second{false};
  auto first = std::make_optional<DecodeBudget::Hold>(budget, 6);
  std::thread waiting([&] {
    DecodeBudget::Hold hold(budget, 6);
    second = true;
  });
  { DecodeBudget::Hold fits(budget, 2); } // 6 + 2 fit: no wait
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(second) << "a second 6 of 8 went ahead while the first was held";
  EXPECT_EQ(budget.bytesInFlight(), 6u);
  first.reset();
  waiting.join();
  EXPECT_TRUE(second);
  EXPECT_EQ(budget.bytesInFlight(), 0u);
  // Larger than the whole budget, with nothing else held: goes ahead at once.
  std::atomic<bool> huge{false};
  std::thread alone([&] {
    DecodeBudget::Hold hold(budget, 100);
    huge = true;
  });
  EXPECT_TRUE(noctivar::testing::waitUntil([&] { return huge.load(); }));
  if (huge) {
    alone.join();
  } else {
    alone.detach(); // stuck for good, the failure above says so: the budget it waits on stays
    owned.release();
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
  EXPECT_EQ(DecodeBudget::shared().bytesInFlight(), 0u);
  // 3 failed holds of 3 MB left behind would make this one wait for ever.
  auto client = connect();
  EXPECT_FALSE(client->call("echo:reply:", {makeString(std::string(3u << 20, 'y'))}, std::chrono::seconds(10)).error);
}
