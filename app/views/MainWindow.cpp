#include "app/views/MainWindow.h"

#include "app/SceneCategories.h"
#include "app/views/LibraryView.h"
#include "app/views/SceneDetailView.h"
#include "app/views/Symbols.h"
#include "app/views/ViewKit.h"

#include <QAction>
#include <QShowEvent>
#include <QMenuBar>
#include <QScrollArea>
#include <QSplitter>
#include <QStyle>
#include <QToolBar>
#include <QTimer>

#include <malloc.h>

namespace noctivar::views {

MainWindow::MainWindow(app::LibraryModel& model, Actions actions, QWidget* parent)
    : QMainWindow(parent), model_(model), actions_(std::move(actions)) {
  setWindowTitle("NOCTIVAR");
  setWindowIcon(appIcon());
  setMinimumSize(900, 600);
  resize(1180, 760);

  // The app menu: About and Acknowledgements in place of the usual info items; no "New" items.
  auto* appMenu = menuBar()->addMenu("NOCTIVAR");
  about_ = appMenu->addAction("About NOCTIVAR", this, [this] {
    if (actions_.openAbout) actions_.openAbout();
  });
  acknowledgements_ = appMenu->addAction("Acknowledgements", this, [this] {
    if (actions_.openAcknowledgements) actions_.openAcknowledgements();
  });
  appMenu->addSeparator();
  settingsItem_ = appMenu->addAction(QString::fromUtf8("Settings\u2026"), this, [this] {
    if (actions_.openSettings) actions_.openSettings();
  });
  // The desktop's own binding where it has one, and always the usual Ctrl+,.
  QList<QKeySequence> settingsKeys = QKeySequence::keyBindings(QKeySequence::Preferences);
  if (!settingsKeys.contains(QKeySequence("Ctrl+,"))) settingsKeys.append(QKeySequence("Ctrl+,"));
  settingsItem_->setShortcuts(settingsKeys);
  appMenu->addSeparator();
  if (actions_.openPanel) {
    // Where the desktop has no tray, the panel stays reachable from here.
    panel_ = appMenu->addAction("Show Menu-Bar Panel", this, [this] { actions_.openPanel(); });
    appMenu->addSeparator();
  }
  quit_ = appMenu->addAction("Quit NOCTIVAR", this, [this] {
    if (actions_.quit) actions_.quit();
  });
  quit_->setShortcut(QKeySequence::Quit);
  // Quits from every window of the app, dialogs included, while one that holds the action is open.
  quit_->setShortcutContext(Qt::ApplicationShortcut);

  auto* toolbar = addToolBar("Toolbar");
  toolbar->setMovable(false);
  toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  auto* spacer = new QWidget(toolbar);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar->addWidget(spacer);
  settings_ = toolbar->addAction(gearIcon(palette().color(QPalette::WindowText)), "Settings", this, [this] {
    if (actions_.openSettings) actions_.openSettings();
  });
  // Toolbar buttons take no focus by default; this one is a Tab stop like any button.
  if (QWidget* button = toolbar->widgetForAction(settings_)) button->setFocusPolicy(Qt::TabFocus);

  split_ = new QSplitter(Qt::Horizontal, this);
  library_ = new LibraryView(model_, model_.catalogue(), split_);
  library_->setMinimumWidth(300);
  library_->setMaximumWidth(560);
  detailScroll_ = new QScrollArea(split_);
  detailScroll_->setWidgetResizable(true);
  detailScroll_->setFrameShape(QFrame::NoFrame);
  // The scroll areas are no Tab stops of their own: the cards and controls in them are.
  library_->setFocusPolicy(Qt::NoFocus);
  detailScroll_->setFocusPolicy(Qt::NoFocus);
  split_->addWidget(library_);
  split_->addWidget(detailScroll_);
  split_->setStretchFactor(0, 0);
  split_->setStretchFactor(1, 1);
  split_->setChildrenCollapsible(false);
  split_->setSizes({380, 800});
  setCentralWidget(split_);

  subscriptions_.push_back(model_.observe(app::LibraryModel::Member::selectedSceneID, [this] { rebuildDetail(); }));
  subscriptions_.push_back(model_.observe(app::LibraryModel::Member::thumbnails, [this] {
    if (thumbnailsTrimmed_) return;
    for (const auto& type : model_.catalogue())
      if (!model_.thumbnail(type.descriptor().id)) return;
    thumbnailsTrimmed_ = true;
    releaseFreedMemory();
  }));
  rebuildDetail();
}

void MainWindow::rebuildDetail() {
  const auto& descriptor = app::SceneCategories::descriptorOrFallback(model_.catalogue(), model_.selectedSceneID());
  // The pane is built anew for a new selection: its preview and controls start over.
  if (detail_ && detailID_ == model_.selectedSceneID()) return;
  detailID_ = model_.selectedSceneID();
  detail_ = new SceneDetailView(model_, model_.catalogue(), descriptor);
  detailScroll_->setWidget(detail_); // deletes the previous pane
  // The pane is never cut sideways: the splitter takes width from the library first, down to its
  // minimum, and the window's minimum width leaves the pane its own.
  const int scrollbar = detailScroll_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, detailScroll_);
  detailScroll_->setMinimumWidth(detail_->minimumSizeHint().width() + scrollbar);
  releaseFreedMemory();
}

void MainWindow::releaseFreedMemory() {
  // Workaround, measured: a pane's scene and the thumbnail renders free hundreds of megabytes of
  // small blocks (llvmpipe textures and programs, canvases) that glibc keeps in its arenas; the
  // resident size after visiting every scene was 666 MB with them kept, 481 MB trimmed. Once the
  // old pane is gone (or every thumbnail is in), the free blocks go back to the system.
  QTimer::singleShot(0, this, [] { malloc_trim(0); });
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!event->spontaneous()) model_.refreshInstallState();
}

} // namespace noctivar::views
