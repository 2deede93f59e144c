/*
 * Reports which top-level X11 windows the server says are fully covered. watch() installs this
 * object as a native event filter on first use and adds visibility events to those Qt already
 * selected on the window. nativeEventFilter() keeps a set of covered ids from each visibility
 * notice for a watched window and calls ScenePreviewView::reconsiderAll() when that state changes.
 * obscured() only reads the set, so an unwatched window counts as seen.
 */
#include "app/preview/WindowOcclusion.h"

#include "app/preview/ScenePreviewView.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>

namespace noctivar::views {

namespace {

// Null without an application object or when Qt does not run on X11; watch() then does nothing.
xcb_connection_t* connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

} // namespace

WindowOcclusion& WindowOcclusion::shared() {
  static WindowOcclusion* occlusion = new WindowOcclusion(); // lives as long as the application
  return *occlusion;
}

void WindowOcclusion::watch(const QWindow* window) {
  xcb_connection_t* c = connection();
  if (!c || !window) return;
  if (!installed_) {
    qGuiApp->installNativeEventFilter(this);
    installed_ = true;
  }
  const auto id = static_cast<xcb_window_t>(window->winId());
  obscured_.erase(id); // an id the server handed out again starts seen
  // Added to the events Qt selected; setting the mask alone would take those away.
  auto reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), nullptr);
  // Without the current mask nothing changes and the id stays unwatched, so its events are
  // ignored.
  if (!reply) return;
  const uint32_t mask = reply->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
  std::free(reply);
  xcb_change_window_attributes(c, id, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(c);
  watched_.insert(id);
}

bool WindowOcclusion::obscured(const QWindow* window) const {
  return window && obscured_.contains(static_cast<uint32_t>(window->winId()));
}

bool WindowOcclusion::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // Masking the top bit also accepts visibility events sent by other clients.
  if ((event->response_type & 0x7f) != XCB_VISIBILITY_NOTIFY) return false;
  const auto* visibility = static_cast<const xcb_visibility_notify_event_t*>(message);
  if (!watched_.contains(visibility->window)) return false;
  const bool covered = visibility->state == XCB_VISIBILITY_FULLY_OBSCURED;
  const bool was = obscured_.contains(visibility->window);
  if (covered) obscured_.insert(visibility->window);
  else obscured_.erase(visibility->window);
  // Partial cover counts as seen; only a change between covered and seen re-checks the previews.
  if (covered != was) ScenePreviewView::reconsiderAll();
  return false;
}

} // namespace noctivar::views
