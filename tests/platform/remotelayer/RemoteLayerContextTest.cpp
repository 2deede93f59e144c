/*
 * Tests remote layer contexts, which connect to a render server socket named by an environment
 * variable and send it commits of their layer tree. Each test starts a stub server in a fresh
 * temporary directory and sets the variable, which TearDown clears before stopping the stub. The
 * tests check what a commit carries, that a surface's memory is sent once and then named by id,
 * and the results with an unreachable server or no variable. They also check that a server which
 * never reads cannot block the context.
 */
#include "platform/remotelayer/RemoteLayerContext.h"
#include "platform/surface/Surface.h"

#include "RenderServerStub.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

using namespace noctivar::platform;

namespace {

struct RemoteLayerContextTest : ::testing::Test {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("rl-test-" + std::to_string(::getpid()));
  std::unique_ptr<teststub::RenderServerStub> server;
  void SetUp() override {
    std::filesystem::create_directories(dir);
    server = std::make_unique<teststub::RenderServerStub>((dir / "render").string());
    ::setenv(RemoteLayerContext::serverEnvironmentVariable, server->path().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv(RemoteLayerContext::serverEnvironmentVariable);
    server.reset();
    std::filesystem::remove_all(dir);
  }
};

} // namespace

TEST_F(RemoteLayerContextTest, CommitsCarryTheTreeAndEachSurfaceOnce) {
  // The 7 in the options comes back as the commit's displayId below.
  auto context = RemoteLayerContext::remoteContextWithOptions({2.0, 7u});
  ASSERT_NE(context, nullptr);
  EXPECT_NE(context->contextId(), 0u);
  auto root = RemoteLayer::make();
  auto content = RemoteLayer::make();
  root->setFrame({0, 0, 320, 200});
  root->setBackgroundColor({0, 0, 0, 1});
  content->setFrame({0, 0, 320, 200});
  content->setContentsGravity("resizeAspectFill");
  content->setDisabledActions({"contents", "bounds", "position"});
  root->addSublayer(content);
  context->setLayer(root);
  // Setting the root on the context also gives the context to the sublayer.
  EXPECT_EQ(content->context(), context);

  auto surface = Surface::create(4, 2);
  {
    SurfaceLock lock(*surface);
    // Writes a known byte under the lock so the server side can check it sees the same memory.
    surface->baseAddress()[0] = 0x7F;
  }
  content->setContents(surface);
  content->commit();
  ASSERT_TRUE(server->waitFor([](auto& c) { return c.size() == 1; }));
  auto first = server->commits()[0];
  EXPECT_EQ(first.context, context->contextId());
  EXPECT_EQ(first.message["displayId"], 7);
  // Layers come root first, so index 1 is the content layer, whose parent is the root id.
  ASSERT_EQ(first.message["layers"].size(), 2u);
  EXPECT_EQ(first.message["layers"][1]["parent"], root->id());
  EXPECT_EQ(first.message["layers"][1]["gravity"], "resizeAspectFill");
  EXPECT_EQ(first.message["surfaces"].size(), 1u);
  ASSERT_TRUE(first.contents.count(content->id()));
  // The stub maps the descriptor it was sent, so the byte written here is visible there without a
  // copy.
  EXPECT_EQ(first.contents[content->id()]->baseAddress()[0], 0x7F); // the same memory

  // The server keeps the surface; later commits name it without sending it again.
  root->commit();
  ASSERT_TRUE(server->waitFor([](auto& c) { return c.size() == 2; }));
  EXPECT_TRUE(server->commits()[1].message["surfaces"].empty());
  EXPECT_TRUE(server->commits()[1].contents.count(content->id()));
}

TEST_F(RemoteLayerContextTest, UnreachableServerGivesNoContextAndNoServerGivesAQuietOne) {
  ::setenv(RemoteLayerContext::serverEnvironmentVariable, (dir / "nobody").c_str(), 1);
  EXPECT_EQ(RemoteLayerContext::remoteContextWithOptions({}), nullptr);
  ::unsetenv(RemoteLayerContext::serverEnvironmentVariable);
  // With no variable set, a context is still made, but its commits are never sent.
  auto quiet = RemoteLayerContext::remoteContextWithOptions({});
  ASSERT_NE(quiet, nullptr);
  quiet->setLayer(RemoteLayer::make());
  quiet->commit();
  EXPECT_EQ(quiet->commitsSent(), 0u);
  auto other = RemoteLayerContext::remoteContextWithOptions({});
  // Each context gets its own id even when nothing is connected.
  EXPECT_NE(other->contextId(), quiet->contextId());
}

TEST_F(RemoteLayerContextTest, AServerThatStopsReadingNeverHoldsUpTheContext) {
  // A server that accepts nothing and reads nothing: its socket fills up.
  std::string path = (dir / "deaf").string();
  // Bound and listening but never accepting, so the connection waits in the backlog and its send
  // buffer fills.
  int deaf = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(deaf, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(deaf, 4), 0);
  ::setenv(RemoteLayerContext::serverEnvironmentVariable, path.c_str(), 1);
  {
    auto context = RemoteLayerContext::remoteContextWithOptions({});
    ASSERT_NE(context, nullptr);
    auto root = RemoteLayer::make();
    root->setContentsGravity(std::string(4000, 'x')); // large packets fill the buffer sooner
    context->setLayer(root);
    // 2000 commits with a short pause every 50; the test passes only if the loop and the context's
    // destructor both return.
    for (int i = 0; i < 2000; ++i) {
      context->commit();
      if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } // the context ends although its last commit cannot be sent
  ::close(deaf);
}
