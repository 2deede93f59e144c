#include "platform/ipc/XPCConnection.h"

#include "platform/bus/BusLoop.h"
#include "platform/bus/MessageGate.h"
#include "platform/ipc/DecodeBudget.h"
#include "platform/log/Log.h"
#include "platform/log/Quote.h"
#include "platform/plist/PlistCodec.h"

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <system_error>
#include <systemd/sd-bus.h>
#include <unistd.h>

using noctivar::platform::Log;

namespace noctivar::platform::ipc {

using objc::Id;

namespace {

constexpr const char* kMember = "Invoke";
constexpr const char* kErrorDecoding = "com.noctivar.XPC.DecodingFailed";
constexpr const char* kErrorEncoding = "com.noctivar.XPC.ReplyDiscarded";
constexpr const char* kErrorNoReply = "com.noctivar.XPC.NoReply";
constexpr const char* kErrorUnknown = "com.noctivar.XPC.UnknownSelector";

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error < 0 ? -error : error, std::generic_category(), what);
}

// The coded arguments and their descriptors as one message body: "ay" then "ah".
int appendPayload(sd_bus_message* m, const PlistArray& coded, const FdList& fds) {
  Bytes bytes = toBinaryPlist(PlistDictionary{{"arguments", coded}});
  int r = sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
  if (r < 0) return r;
  if ((r = sd_bus_message_open_container(m, 'a', "h")) < 0) return r;
  for (int fd : fds.fds())
    if ((r = sd_bus_message_append_basic(m, 'h', &fd)) < 0) return r;
  return sd_bus_message_close_container(m);
}

// Longer than any selector of a protocol of ours.
constexpr size_t maxSelectorBytes = 256;

// Far above what any call of ours carries (a surface travels as a descriptor, not as bytes).
constexpr size_t maxPayloadBytes = 4u << 20;
constexpr size_t maxPayloadDescriptors = 16;
// The largest message a peer may send: the payload plus the rest of a request (header fields, a
// selector of at most 256 bytes, the descriptor list) or an error reply's text, with room to spare.
// Anything larger is refused before it is read.
constexpr size_t maxMessageBytes = maxPayloadBytes + (64u << 10);

// A request this small, that expands to no more than this, is decoded on its connection's thread
// at once: every honest request is, so no peer's large decodes ever hold one up.
constexpr size_t smallPayloadBytes = 16u << 10;
constexpr PlistSize smallDecode{2048, 64u << 10};
// From these on, the memory a request took is handed back to the system once it is served: the
// process keeps freed memory in its heaps (engine/gpu keeps up to 512 MB there on purpose).
constexpr size_t largeMessageBytes = 256u << 10;
constexpr PlistSize largeDecode{16384, 1u << 20};

// Reads "ay" "ah"; the descriptors are duplicated into `fds`. Throws objc::Exception on a body
// that is no payload or is over the limits.
std::span<const std::uint8_t> readPayload(sd_bus_message* m, FdList& fds) {
  const void* data = nullptr;
  size_t size = 0;
  if (sd_bus_message_read_array(m, 'y', &data, &size) < 0)
    objc::Exception::raise(kInvalidUnarchiveOperationException, "message has no coded arguments");
  if (size > maxPayloadBytes)
    objc::Exception::raise(kInvalidUnarchiveOperationException,
                           "message of " + std::to_string(size) + " bytes is larger than allowed");
  if (sd_bus_message_enter_container(m, 'a', "h") >= 0) {
    int fd = -1;
    size_t seen = 0;
    while (sd_bus_message_read_basic(m, 'h', &fd) > 0) {
      if (++seen > maxPayloadDescriptors)
        objc::Exception::raise(kInvalidUnarchiveOperationException, "message carries too many descriptors");
      int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      if (copy >= 0) fds.adopt(copy);
    }
    sd_bus_message_exit_container(m);
  }
  return {static_cast<const std::uint8_t*>(data), size};
}

// The coded arguments of a payload. Throws PlistError or objc::Exception when it holds none.
PlistArray parseArguments(std::span<const std::uint8_t> payload) {
  PlistValue root = parsePlist(payload);
  PlistDictionary* dict = root.get<PlistDictionary>();
  PlistArray* arguments = dict ? dict->get<PlistArray>("arguments") : nullptr;
  if (!arguments) objc::Exception::raise(kInvalidUnarchiveOperationException, "message has no argument list");
  return std::move(*arguments);
}

// When the peer last sent a request or was last answered, and how many of its requests are in hand.
struct Activity {
  std::atomic<int> inHand{0};
  std::atomic<std::chrono::steady_clock::rep> last{std::chrono::steady_clock::now().time_since_epoch().count()};
  void touch() { last = std::chrono::steady_clock::now().time_since_epoch().count(); }
};

// Held from a request's arrival until its reply (or error) has gone out: a peer waiting on a reply
// is not idle.
struct InHand {
  std::shared_ptr<Activity> activity;
  explicit InHand(std::shared_ptr<Activity> a) : activity(std::move(a)) {
    activity->touch();
    ++activity->inHand;
  }
  ~InHand() {
    activity->touch();
    --activity->inHand;
  }
  InHand(const InHand&) = delete;
  InHand& operator=(const InHand&) = delete;
};

} // namespace

struct XPCReply::Pending {
  std::weak_ptr<XPCConnection::State> state;
  sd_bus_message* call = nullptr;
  std::string selector;
  bool large = false; // the request's memory is handed back once its message goes with the reply
  std::shared_ptr<InHand> inHand;
  std::atomic<bool> answered{false};

  // Runs `send` with the call on the queue, then releases the call.
  void deliver(std::function<void(XPCConnection::State&, sd_bus_message*)> send);
};

struct XPCConnection::State : std::enable_shared_from_this<State> {
  // A served peer's place in the budget, from the gate's; let go of after the loop, whose wake-up
  // and end of the pair stay open until it is gone.
  std::shared_ptr<PeerBudget::Account> account;
  std::unique_ptr<BusLoop> loop;
  sd_bus* bus = nullptr; // the loop's connection
  sd_bus_slot* objectSlot = nullptr;
  pid_t pid = 0;
  uid_t uid = static_cast<uid_t>(-1);
  XPCPeer peer; // set once, before the loop starts
  // The server side of a peer other than the host: whatever it does (a request decoded, handled and
  // answered, its handlers, its end) serves that peer, so its lines, and those of the work it
  // starts, are the peers' (Log::PeerScope).
  bool servesPeer = false;

  mutable std::mutex lock;
  std::atomic<bool> valid{true};
  // Set as the connection is closed: a request waiting for its turn to decode gives it up.
  std::atomic<bool> cancelled{false};
  std::atomic<bool> requested{false};
  const std::shared_ptr<Activity> activity = std::make_shared<Activity>();
  std::function<bool()> holds;   // guarded by lock
  std::function<void()> onEvicted; // guarded by lock
  std::function<void()> onEnded;   // guarded by lock
  bool started = false; // guarded by lock

  std::shared_ptr<XPCInterface> exportedInterface;
  std::shared_ptr<XPCInterface> remoteInterface;
  // Set before the loop starts and let go of as it ends, on the loop; read elsewhere under lock.
  std::shared_ptr<XPCExportedObject> exported;
  std::function<void()> onInterrupted;
  std::function<void()> onInvalidated;

  ~State() {
    if (objectSlot) sd_bus_slot_unref(objectSlot);
    loop.reset();
  }

  // Queues a task; once the queue has ended, the task runs on the caller's thread.
  void post(std::function<void()> task) {
    if (!servesPeer) return loop->post(std::move(task));
    loop->post([task = std::move(task)] {
      Log::PeerScope scope;
      task();
    });
  }

  // Runs once on the queue when the loop ends.
  void finish(int reason) {
    Log::PeerScope scope(servesPeer);
    valid = false;
    // A refused message was logged by the loop.
    if (reason != 0 && reason != -EMSGSIZE && !BusLoop::isDisconnect(reason))
      Log::host().peerCaused().error(std::string("xpc: connection ended: ") + std::strerror(-reason));
    if (onInvalidated) {
      auto handler = std::move(onInvalidated);
      onInvalidated = nullptr;
      handler();
    }
    if (objectSlot) objectSlot = sd_bus_slot_unref(objectSlot);
    sd_bus_close(bus);
    std::shared_ptr<XPCExportedObject> released;
    std::function<void()> ended;
    {
      std::lock_guard g(lock);
      released = std::move(exported);
      ended = std::exchange(onEnded, nullptr);
    }
    released.reset(); // outside the lock: the object may call back into its connection as it goes
    if (ended) ended();
  }

  // Whether a reply can still go out: a peer that left gets none, and that is no fault.
  bool canReply() const { return valid && sd_bus_is_open(bus) > 0; }

  void replyError(sd_bus_message* call, const char* name, const std::string& text) {
    if (int r = sd_bus_reply_method_errorf(call, name, "%s", text.c_str()); r < 0)
      Log::host().peerCaused().error(std::string("xpc: error reply ") + name + " not sent: " + std::strerror(-r));
  }

  // Encodes and sends a reply, or discards it (with an error in its place) when encoding raised or
  // an encoder recorded a failure: the peer never gets a half-written reply.
  void sendReply(sd_bus_message* call, const std::string& selector, const std::vector<Id>& arguments) {
    auto fds = std::make_shared<FdList>();
    PlistArray coded;
    std::optional<std::string> failure;
    try {
      XPCEncoder encoder(fds);
      for (const auto& argument : arguments) coded.push_back(encoder.encodeRoot(argument));
      if (encoder.error()) failure = *encoder.error();
    } catch (const objc::Exception& e) {
      failure = e.what();
    } catch (const PlistError& e) {
      failure = e.what();
    }
    if (failure) {
      Log::host().error("xpc: reply to " + selector + " discarded: " + *failure);
      replyError(call, kErrorEncoding, "reply to " + selector + " discarded: " + *failure);
      return;
    }
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0) r = appendPayload(reply, coded, *fds);
    if (r >= 0) r = sd_bus_send(bus, reply, nullptr);
    sd_bus_message_unref(reply);
    if (r < 0) Log::host().peerCaused().error("xpc: reply to " + selector + " not sent: " + std::strerror(-r));
  }

  static int onCall(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<State*>(userdata);
    if (!sd_bus_message_is_method_call(m, kXPCInterfaceName, kMember)) return 0;
    self->requested = true;
    Log::PeerScope scope(self->servesPeer);
    self->serve(m, std::make_shared<InHand>(self->activity));
    return 1;
  }

  void serve(sd_bus_message* m, std::shared_ptr<InHand> inHand) {
    const char* selectorText = nullptr;
    if (sd_bus_message_read_basic(m, 's', &selectorText) < 0 || !selectorText) {
      replyError(m, kErrorDecoding, "request names no selector");
      return;
    }
    // Measured in place: a selector of 100 MB is refused without a copy, a log line or an echo.
    if (::strnlen(selectorText, maxSelectorBytes + 1) > maxSelectorBytes) {
      Log::host().peerCaused().error("xpc: refused a request whose selector is longer than " + std::to_string(maxSelectorBytes) + " bytes");
      replyError(m, kErrorUnknown, "selector longer than " + std::to_string(maxSelectorBytes) + " bytes");
      return;
    }
    std::string selector = selectorText;
    const XPCMethod* method = exportedInterface ? exportedInterface->method(selector) : nullptr;
    if (!method || !exported) {
      Log::host().peerCaused().error("xpc: unknown request " + quoted(selector));
      replyError(m, kErrorUnknown, "unknown request " + selector);
      return;
    }
    std::vector<Id> arguments;
    // What a large request took (the message's buffer, the decode's many small blocks) is freed
    // once the request has been dispatched; the trim then runs as the loop's next task.
    bool large = false;
    struct TrimWhenServed {
      State& state;
      const bool& large;
      ~TrimWhenServed() {
        if (large) state.post(BusLoop::trimFreedMemory);
      }
    } trim{*this, large};
    try {
      auto fds = std::make_shared<FdList>();
      const std::span<const std::uint8_t> payload = readPayload(m, *fds);
      large = payload.size() >= largeMessageBytes;
      bool peerLeft = false;
      auto decode = [&] {
        // A peer that left while its request waited for its turn would get nothing of its decode
        // but the reply, which it can no longer take.
        if (method->reply && (peerLeft = loop->peerHasLeft())) return;
        const PlistSize size = measurePlist(payload);
        large = large || size.objects >= largeDecode.objects || size.bytes >= largeDecode.bytes;
        PlistArray coded = parseArguments(payload);
        if (coded.size() != method->argumentCount)
          objc::Exception::raise(kInvalidUnarchiveOperationException,
                                 std::to_string(coded.size()) + " arguments where " +
                                     std::to_string(method->argumentCount) + " belong");
        for (std::size_t i = 0; i < coded.size(); ++i)
          arguments.push_back(XPCDecoder::decodeRoot(coded[i], fds, exportedInterface->classes(selector, i, false)));
      };
      const auto isSmall = [&] {
        if (payload.size() > smallPayloadBytes) return false;
        const PlistSize size = measurePlist(payload);
        return size.objects <= smallDecode.objects && size.bytes <= smallDecode.bytes;
      };
      if (isSmall()) decode();
      else if (!DecodeBudget::shared().run(
                   [&, servingPeer = servesPeer] {
                     Log::PeerScope scope(servingPeer); // on a thread of the budget's
                     decode();
                   },
                   cancelled) ||
               peerLeft)
        return; // the connection is closing
    } catch (const std::exception& e) {
      // The reason may quote the peer (a class name, a key): only its start goes out.
      const std::string why = quoted(e.what());
      Log::host().peerCaused().error("xpc: cannot decode " + selector + ": " + why);
      replyError(m, kErrorDecoding, "cannot decode " + selector + ": " + why);
      return;
    }
    XPCReply reply;
    if (method->reply) {
      auto pending = std::make_shared<XPCReply::Pending>();
      pending->state = weak_from_this();
      pending->call = sd_bus_message_ref(m);
      pending->selector = selector;
      pending->large = large;
      pending->inHand = std::move(inHand);
      reply = XPCReply(std::move(pending));
    } else {
      sendReply(m, selector, {});
    }
    auto target = exported;
    target->handle(selector, std::move(arguments), std::move(reply));
  }
};

void XPCReply::Pending::deliver(std::function<void(XPCConnection::State&, sd_bus_message*)> send) {
  auto s = state.lock();
  sd_bus_message* m = call;
  call = nullptr;
  if (!s) {
    sd_bus_message_unref(m);
    return;
  }
  s->post([s, m, send = std::move(send), large = large, inHand = std::move(inHand)]() mutable {
    if (s->canReply()) send(*s, m);
    inHand.reset();
    sd_bus_message_unref(m);
    if (large) BusLoop::trimFreedMemory();
  });
}

XPCReply::~XPCReply() {
  if (pending_ && !pending_->answered.exchange(true)) {
    std::string selector = pending_->selector;
    pending_->deliver([selector](XPCConnection::State& s, sd_bus_message* m) {
      s.replyError(m, kErrorNoReply, "request " + selector + " was not answered");
    });
  }
}

void XPCReply::operator()(std::vector<Id> arguments) {
  if (!pending_ || pending_->answered.exchange(true)) return;
  std::string selector = pending_->selector;
  pending_->deliver([selector, arguments = std::move(arguments)](XPCConnection::State& s, sd_bus_message* m) {
    s.sendReply(m, selector, arguments);
  });
}

namespace {

std::shared_ptr<XPCConnection::State> open(int fd, bool server, std::chrono::milliseconds messageTimeout = {}, XPCPeer peer = {}) {
  auto state = std::make_shared<XPCConnection::State>();
  state->servesPeer = server && !peer.host;
  state->peer = std::move(peer);
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
    state->pid = cred.pid;
    state->uid = cred.uid;
  }
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r < 0) {
    ::close(fd);
    fail(r, "sd_bus_new");
  }
  // A server speaks to its peer through a gate, so that no message over the limit is ever read whole.
  std::unique_ptr<MessageGate> gate;
  if (server) {
    try {
      MessageGate::Limits limits;
      limits.maxMessageBytes = maxMessageBytes;
      limits.maxDescriptors = maxPayloadDescriptors;
      limits.messageTimeout = messageTimeout;
      limits.host = state->peer.host;
      gate = std::make_unique<MessageGate>(fd, limits);
    } catch (...) {
      ::close(fd);
      sd_bus_unref(bus);
      throw;
    }
  }
  r = gate ? sd_bus_set_fd(bus, gate->input(), gate->input()) : sd_bus_set_fd(bus, fd, fd);
  if (r < 0) {
    if (gate) ::close(gate->input()); // the gate closes the peer's socket
    else ::close(fd);
    sd_bus_unref(bus);
    fail(r, "sd_bus_set_fd");
  }
  if (gate) state->account = gate->account();
  // The loop owns the connection from here.
  state->loop = gate ? std::make_unique<BusLoop>(bus, "xpc", Log::host(), std::move(gate))
                     : std::make_unique<BusLoop>(bus, "xpc", Log::host());
  state->bus = bus;
  if (server) {
    sd_id128_t id;
    if ((r = sd_id128_randomize(&id)) < 0 || (r = sd_bus_set_server(bus, 1, id)) < 0) fail(r, "sd_bus_set_server");
  }
  if ((r = sd_bus_negotiate_fds(bus, 1)) < 0) fail(r, "sd_bus_negotiate_fds");
  if ((r = sd_bus_start(bus)) < 0) fail(r, "sd_bus_start");
  r = sd_bus_add_object(bus, &state->objectSlot, kXPCObjectPath, &XPCConnection::State::onCall, state.get());
  if (r < 0) fail(r, "sd_bus_add_object");
  return state;
}

} // namespace

XPCConnection::XPCConnection(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::shared_ptr<XPCConnection> XPCConnection::connect(const std::string& socketPath) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail(errno, "socket");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof addr.sun_path) {
    ::close(fd);
    fail(ENAMETOOLONG, socketPath);
  }
  std::copy(socketPath.begin(), socketPath.end(), addr.sun_path);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    int e = errno;
    ::close(fd);
    fail(e, "connect " + socketPath);
  }
  return connected(fd);
}

std::shared_ptr<XPCConnection> XPCConnection::connected(int fd) {
  return std::shared_ptr<XPCConnection>(new XPCConnection(open(fd, false)));
}

std::shared_ptr<XPCConnection> XPCConnection::accept(int fd, std::chrono::milliseconds messageTimeout, XPCPeer peer) {
  return std::shared_ptr<XPCConnection>(new XPCConnection(open(fd, true, messageTimeout, std::move(peer))));
}

XPCConnection::~XPCConnection() {
  invalidate();
  // The invalidation handler has run when this returns. On its own queue the state outlives this
  // object and ends with its loop.
  state_->loop->join();
}

void XPCConnection::setExportedInterface(std::shared_ptr<XPCInterface> i) { state_->exportedInterface = std::move(i); }
void XPCConnection::setExportedObject(std::shared_ptr<XPCExportedObject> o) { state_->exported = std::move(o); }
void XPCConnection::setRemoteObjectInterface(std::shared_ptr<XPCInterface> i) { state_->remoteInterface = std::move(i); }
void XPCConnection::setInterruptionHandler(std::function<void()> h) { state_->onInterrupted = std::move(h); }
void XPCConnection::setInvalidationHandler(std::function<void()> h) { state_->onInvalidated = std::move(h); }
void XPCConnection::setEndHandler(std::function<void()> h) {
  std::lock_guard g(state_->lock);
  state_->onEnded = std::move(h);
}
std::shared_ptr<XPCInterface> XPCConnection::exportedInterface() const { return state_->exportedInterface; }
std::shared_ptr<XPCExportedObject> XPCConnection::exportedObject() const {
  std::lock_guard g(state_->lock);
  return state_->exported;
}

bool XPCConnection::hasReceivedRequest() const { return state_->requested; }
bool XPCConnection::awaitsReply() const { return state_->activity->inHand > 0 || state_->loop->peerHasSent(); }
std::chrono::steady_clock::time_point XPCConnection::lastActiveTime() const {
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(state_->activity->last.load()));
}
void XPCConnection::setHoldsResources(std::function<bool()> holds) {
  std::lock_guard g(state_->lock);
  state_->holds = std::move(holds);
}
bool XPCConnection::holdsResources() const {
  std::function<bool()> holds;
  {
    std::lock_guard g(state_->lock);
    holds = state_->holds;
  }
  return holds && holds();
}
void XPCConnection::setEvictionHandler(std::function<void()> handler) {
  std::lock_guard g(state_->lock);
  state_->onEvicted = std::move(handler);
}
void XPCConnection::evict() {
  std::function<void()> handler;
  {
    std::lock_guard g(state_->lock);
    handler = std::exchange(state_->onEvicted, nullptr);
  }
  if (handler) {
    Log::PeerScope scope(state_->servesPeer);
    handler();
  }
  invalidate();
}

void XPCConnection::resume() {
  std::lock_guard g(state_->lock);
  if (state_->started) return;
  state_->started = true;
  // The loop holds the state until it has ended.
  state_->loop->start([s = state_](int reason) { s->finish(reason); });
}

void XPCConnection::invalidate() {
  auto s = state_;
  s->cancelled = true;
  DecodeBudget::shared().wake();
  bool started;
  {
    std::lock_guard g(s->lock);
    started = s->started;
  }
  if (!started) {
    if (s->valid.exchange(false)) {
      Log::PeerScope scope(s->servesPeer);
      if (s->onInvalidated) std::exchange(s->onInvalidated, nullptr)();
      sd_bus_close(s->bus);
    }
    return;
  }
  s->loop->stop();
}

bool XPCConnection::isValid() const { return state_->valid.load(); }
pid_t XPCConnection::processIdentifier() const { return state_->pid; }
bool XPCConnection::isHost() const { return state_->peer.host; }
bool XPCConnection::windowsServedAsHost() const {
  return state_->peer.host || (state_->peer.hostKnown && !state_->peer.hostKnown->load());
}
const std::shared_ptr<const std::atomic<bool>>& XPCConnection::hostKnown() const { return state_->peer.hostKnown; }
const std::string& XPCConnection::program() const { return state_->peer.program; }
uid_t XPCConnection::effectiveUserIdentifier() const { return state_->uid; }

namespace {

struct CallContext {
  std::string selector;
  std::shared_ptr<XPCInterface> remote;
  std::function<void(XPCResult)> onReply;
  bool servesPeer = false;
};

int onReplyMessage(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* ctx = static_cast<CallContext*>(userdata);
  Log::PeerScope scope(ctx->servesPeer);
  XPCResult result;
  if (sd_bus_message_is_method_error(m, nullptr)) {
    const sd_bus_error* e = sd_bus_message_get_error(m);
    result.error = std::string(e && e->name ? e->name : "error") + ": " + (e && e->message ? e->message : "");
  } else {
    try {
      auto fds = std::make_shared<FdList>();
      PlistArray coded = parseArguments(readPayload(m, *fds));
      for (std::size_t i = 0; i < coded.size(); ++i) {
        ClassSet allowed = ctx->remote ? ctx->remote->classes(ctx->selector, i, true) : valueClasses();
        result.arguments.push_back(XPCDecoder::decodeRoot(coded[i], fds, allowed));
      }
    } catch (const std::exception& e) {
      result.arguments.clear();
      result.error = std::string("cannot decode the reply to ") + ctx->selector + ": " + e.what();
    }
  }
  if (ctx->onReply) std::exchange(ctx->onReply, nullptr)(std::move(result));
  return 1;
}

void destroyCallContext(void* userdata) {
  std::unique_ptr<CallContext> ctx(static_cast<CallContext*>(userdata));
  Log::PeerScope scope(ctx->servesPeer);
  if (ctx->onReply) ctx->onReply(XPCResult{{}, std::string("connection closed before the reply to ") + ctx->selector});
}

} // namespace

void XPCConnection::send(const std::string& selector, std::vector<Id> arguments, std::function<void(XPCResult)> onReply) {
  auto s = state_;
  s->post([s, selector, arguments = std::move(arguments), onReply = std::move(onReply)]() mutable {
    auto failWith = [&](std::string why) {
      if (onReply) onReply(XPCResult{{}, std::move(why)});
    };
    if (!s->valid) return failWith("connection is invalid");
    auto fds = std::make_shared<FdList>();
    PlistArray coded;
    try {
      XPCEncoder encoder(fds);
      for (const auto& argument : arguments) coded.push_back(encoder.encodeRoot(argument));
      if (encoder.error()) return failWith(*encoder.error());
    } catch (const std::exception& e) {
      return failWith(e.what());
    }
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(s->bus, &m, nullptr, kXPCObjectPath, kXPCInterfaceName, kMember);
    if (r >= 0) r = sd_bus_message_append_basic(m, 's', selector.c_str());
    if (r >= 0) r = appendPayload(m, coded, *fds);
    if (r < 0) {
      sd_bus_message_unref(m);
      return failWith("cannot build the request: " + std::string(strerror(-r)));
    }
    auto ctx = std::make_unique<CallContext>(CallContext{selector, s->remoteInterface, std::move(onReply), s->servesPeer});
    sd_bus_slot* slot = nullptr;
    r = sd_bus_call_async(s->bus, &slot, m, &onReplyMessage, ctx.get(), 0);
    sd_bus_message_unref(m);
    if (r < 0) {
      auto handler = std::move(ctx->onReply);
      if (handler) handler(XPCResult{{}, "cannot send the request: " + std::string(strerror(-r))});
      return;
    }
    sd_bus_slot_set_destroy_callback(slot, &destroyCallContext);
    sd_bus_slot_set_floating(slot, 1);
    ctx.release();
    sd_bus_slot_unref(slot);
  });
}

XPCResult XPCConnection::call(const std::string& selector, std::vector<Id> arguments, std::chrono::milliseconds timeout) {
  if (state_->loop->isCurrent())
    throw std::logic_error("XPCConnection::call on the connection's own queue");
  auto promise = std::make_shared<std::promise<XPCResult>>();
  auto future = promise->get_future();
  send(selector, std::move(arguments), [promise](XPCResult r) { promise->set_value(std::move(r)); });
  if (future.wait_for(timeout) != std::future_status::ready)
    return XPCResult{{}, "no reply to " + selector + " in time"};
  return future.get();
}

} // namespace noctivar::platform::ipc
