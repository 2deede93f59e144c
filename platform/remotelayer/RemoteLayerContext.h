// A remote layer context: a layer tree shown by another process (the render server), named there
// by the context id.
//
// The render server listens on the SOCK_SEQPACKET Unix socket named by NOCTIVAR_RENDER_SERVER.
// Every commit is one packet: a JSON description of the whole tree (layer geometry, appearance and
// surface ids) plus the descriptors of the surfaces that the server has not seen yet, in the order
// of its "surfaces" list. Commits are sent by the context's own sender thread: commit() only
// records the tree and never waits; when the server is slow, only the newest tree is sent. Without
// NOCTIVAR_RENDER_SERVER a context works but its commits go nowhere.
#pragma once

#include "platform/remotelayer/RemoteLayer.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace noctivar::platform {

struct RemoteContextOptions {
  double contentsScale = 1;
  std::optional<uint32_t> displayId;
};

class RemoteLayerContext : public std::enable_shared_from_this<RemoteLayerContext> {
public:
  static constexpr const char* serverEnvironmentVariable = "NOCTIVAR_RENDER_SERVER";

  // A new context with a fresh non-zero id; null when the render server is named but cannot be
  // reached.
  static std::shared_ptr<RemoteLayerContext> remoteContextWithOptions(const RemoteContextOptions& options);

  // A context with the given id that sends nowhere (stand-ins in tests; id 0 is an unusable context).
  static std::shared_ptr<RemoteLayerContext> detached(uint32_t contextId, const RemoteContextOptions& options = {});

  ~RemoteLayerContext();
  RemoteLayerContext(const RemoteLayerContext&) = delete;
  RemoteLayerContext& operator=(const RemoteLayerContext&) = delete;

  uint32_t contextId() const { return contextId_; }
  const RemoteContextOptions& options() const { return options_; }

  void setLayer(std::shared_ptr<RemoteLayer> root);
  std::shared_ptr<RemoteLayer> layer() const;

  // Records the tree as it is now for sending; never blocks.
  void commit();
  // Commits sent to the server so far.
  uint64_t commitsSent() const;

  struct Sender;

private:
  RemoteLayerContext(uint32_t id, RemoteContextOptions options, int socket);

  const uint32_t contextId_;
  const RemoteContextOptions options_;
  std::shared_ptr<RemoteLayer> root_;
  std::shared_ptr<Sender> sender_;
};

} // namespace noctivar::platform
