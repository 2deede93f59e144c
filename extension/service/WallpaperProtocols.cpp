/*
 * Describes the agent's requests in one static table and derives the two XPC interface
 * descriptions from it. Each table row gives a selector, its argument count, the shape of its
 * reply, and the argument and reply positions that take the allowed-class set.
 * makeWallpaperExtensionXPCInterface keeps the table's order but drops the allowed positions.
 */
#include "extension/service/WallpaperProtocols.h"

namespace noctivar::extension {

using platform::ipc::ReplyArgument;
using platform::ipc::XPCInterface;
using platform::ipc::XPCMethod;

namespace {
// Reply shapes shared by the rows below: object then error, error only, or flag then error.
const std::vector<ReplyArgument> objectError{ReplyArgument::object, ReplyArgument::error};
const std::vector<ReplyArgument> errorOnly{ReplyArgument::error};
const std::vector<ReplyArgument> flagError{ReplyArgument::flag, ReplyArgument::error};
} // namespace

const std::vector<WallpaperRequest>& wallpaperRequests() {
  // Built once, on first call, under C++'s thread-safe static initialisation. For example,
  // acquireWithId:request:reply: takes 2 arguments, and both get the allowed classes. It replies
  // object plus error, and allowed reply position 0 puts the returned object under the same set.
  // Rows whose reply is error only list no reply positions.
  static const std::vector<WallpaperRequest> requests{
      {"acquireWithId:request:reply:", 2, objectError, {0, 1}, {0}},
      {"updateWithId:request:reply:", 2, errorOnly, {0, 1}, {}},
      {"invalidateWithId:reply:", 1, errorOnly, {0}, {}},
      {"snapshotWithId:reply:", 1, objectError, {0}, {0}},
      {"provideSettingsViewModelsWithContentTypes:reply:", 1, objectError, {0}, {0}},
      {"addChoiceRequestWithChoiceRequest:onBehalfOfProcess:reply:", 2, objectError, {0, 1}, {0}},
      {"removeChoiceRequestWithChoiceRequest:reply:", 1, errorOnly, {0}, {}},
      {"selectedChoicesDidChangeFor:reply:", 1, errorOnly, {0}, {}},
      {"invokeContextMenuActionWithMenuItemID:groupItemID:reply:", 2, errorOnly, {0, 1}, {}},
      {"isChoiceDownloadedWith:reply:", 1, flagError, {0}, {}},
      {"downloadWithChoiceID:reply:", 1, errorOnly, {0}, {}},
      {"pauseDownloadFor:reply:", 1, errorOnly, {0}, {}},
      {"cancelDownloadFor:reply:", 1, errorOnly, {0}, {}},
      {"resumeDownloadFor:reply:", 1, errorOnly, {0}, {}},
      {"removeDownloadFor:reply:", 1, errorOnly, {0}, {}},
      {"migrateSelectedChoiceFor:reply:", 1, objectError, {0}, {0}},
      {"migrateFrom:to:reply:", 2, errorOnly, {0, 1}, {}},
      {"skipShuffledContentWithId:reply:", 1, errorOnly, {0}, {}},
      {"canSkipShuffledContentWithId:reply:", 1, flagError, {0}, {}},
      {"handleDebugRequestFor:reply:", 1, objectError, {0}, {0}},
      {"handleNotificationWithNamed:reply:", 1, errorOnly, {0}, {}},
  };
  return requests;
}

std::shared_ptr<XPCInterface> makeWallpaperExtensionXPCInterface() {
  std::vector<XPCMethod> methods;
  // The order of methods follows the table, so the interface's method order is protocol order.
  for (const auto& r : wallpaperRequests()) methods.push_back({r.selector, r.argumentCount, r.reply});
  return std::make_shared<XPCInterface>("WallpaperExtensionXPCProtocol", std::move(methods));
}

std::shared_ptr<XPCInterface> makeWallpaperExtensionProxyXPCInterface() {
  // pingWithId: has no reply (nullopt), so it is one-way. requestReadOnlyAccessTo:reply: replies
  // an object with no error. invalidateSnapshotsWithReply: takes no arguments.
  return std::make_shared<XPCInterface>(
      "WallpaperExtensionProxyXPCProtocol",
      std::vector<XPCMethod>{{"pingWithId:", 1, std::nullopt},
                             {"updateSettingsViewModels:reply:", 1, errorOnly},
                             {"requestReadOnlyAccessTo:reply:", 1, std::vector<ReplyArgument>{ReplyArgument::object}},
                             {"invalidateSnapshotsWithReply:", 0, errorOnly}});
}

} // namespace noctivar::extension
