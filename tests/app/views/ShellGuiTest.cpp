// The app's windows under an X server: the main window with its library and detail pane, the
// live preview, the tray panel, the full-screen preview and the About and Acknowledgements windows.
#include "app/preview/FullscreenPreview.h"
#include "app/preview/ScenePreviewView.h"
#include "app/views/AboutView.h"
#include "app/views/AppWindows.h"
#include "app/views/GeneralSettingsView.h"
#include "app/views/LibraryView.h"
#include "app/views/MainWindow.h"
#include "app/views/MenuBarPanel.h"
#include "app/views/SceneDetailView.h"
#include "app/views/SettingsFormView.h"
#include "app/views/ViewKit.h"
#include "engine/gpu/Gpu.h"
#include "tests/app/views/FakeTray.h"
#include "tests/app/views/GuiFixture.h"
#include "tests/support/WaitUntil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFocusFrame>
#include <QMenu>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWindow>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <QAccessible>
#include <QAccessibleActionInterface>

#include <atomic>
#include <cmath>
#include <functional>
#include <set>

#include <fstream>

using namespace noctivar;
using namespace noctivar::views;
namespace nt = noctivar::testing;

namespace {

class Shell : public nt::GuiTest {
protected:
  void SetUp() override { makeModel(); }
  std::unique_ptr<AppWindows> windows() {
    auto w = std::make_unique<AppWindows>(*model, defaults);
    w->start();
    return w;
  }
  // The library alone, 800 x 500 (three columns), active; whether it became active.
  bool showLibrary(LibraryView& library) {
    library.resize(800, 500);
    library.show();
    library.activateWindow();
    return QTest::qWaitForWindowActive(&library);
  }
};

} // namespace

TEST_F(Shell, MainWindowShowsTheFourSectionsWithThumbnails) {
  auto app = windows();
  MainWindow* main = app->mainWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
  EXPECT_EQ(main->windowTitle(), "NOCTIVAR");
  EXPECT_EQ(main->size(), QSize(1180, 760));
  EXPECT_EQ(main->minimumSize(), QSize(900, 600));
  EXPECT_EQ(main->library()->sectionTitles(),
            QStringList({"NOCTIVAR Originals", "Retro Classics", "Games", "Clocks"}));
  ASSERT_EQ(main->library()->cards().size(), scenes::catalogue().size());
  for (auto* card : main->library()->cards()) EXPECT_TRUE(card->hasThumbnail()) << card->sceneID();
  // The playing scene is selected and checked at start.
  EXPECT_TRUE(main->library()->card("pipes")->isSelected());
  EXPECT_TRUE(main->library()->card("pipes")->isActive());
  EXPECT_EQ(main->detail()->descriptor().id, "pipes");
  screenshot(main, "main-window");
}

namespace {

// The first visible part of `pane` that its scroll area's viewport cuts on the left or right.
QWidget* cutSideways(QWidget* pane, QWidget* viewport) {
  for (QWidget* w : pane->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(pane) || w->width() <= 0) continue;
    const QRect at(w->mapTo(viewport, QPoint(0, 0)), w->size());
    if (at.left() < 0 || at.right() >= viewport->width()) return w;
  }
  return nullptr;
}

} // namespace

TEST_F(Shell, AtItsMinimumSizeTheMainWindowCutsNothingSideways) {
  auto app = windows();
  MainWindow* main = app->mainWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
  auto* split = main->findChild<QSplitter*>();
  ASSERT_NE(split, nullptr);
  auto* scroll = qobject_cast<QScrollArea*>(main->detail()->parentWidget()->parentWidget());
  ASSERT_NE(scroll, nullptr);
  for (int library : {380, 560}) {
    main->resize(1180, 760);
    split->setSizes({library, 1180 - library});
    main->resize(main->minimumSize());
    QTest::qWait(50);
    ASSERT_EQ(main->size(), QSize(900, 600));
    // The library yields first, down to its own minimum.
    EXPECT_GE(main->library()->width(), 300) << library;
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << library;
    QWidget* cut = cutSideways(main->detail(), scroll->viewport());
    EXPECT_EQ(cut, nullptr) << library << ": " << (cut ? cut->metaObject()->className() : "") << " "
                            << (cut ? cut->objectName().toStdString() : "");
  }
  screenshot(main, "main-window-minimum");
}

TEST_F(Shell, SelectingACardShowsItsDetailWithALivePreviewAndSavesNothing) {
  auto app = windows();
  MainWindow* main = app->mainWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
  SceneCard* snake = main->library()->card("snake");
  ASSERT_NE(snake, nullptr);
  main->library()->ensureWidgetVisible(snake);
  QTest::mouseClick(snake, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_EQ(model->selectedSceneID(), "snake");
  EXPECT_EQ(main->detail()->descriptor().id, "snake");
  EXPECT_TRUE(snake->isSelected());
  EXPECT_FALSE(main->library()->card("pipes")->isSelected());
  // Browsing moves neither the check mark nor the settings file.
  EXPECT_FALSE(snake->isActive());
  EXPECT_TRUE(main->library()->card("pipes")->isActive());
  EXPECT_FALSE(model->savePending());

  ScenePreviewView* preview = main->detail()->preview();
  EXPECT_EQ(preview->renderer().key()->id, "snake");
  EXPECT_EQ(preview->renderer().key()->seed, 96624215u);
  EXPECT_EQ(preview->preferredFPS(), 60);
  EXPECT_TRUE(preview->running());
  const int before = preview->framesDrawn();
  EXPECT_TRUE(QTest::qWaitFor([&] { return preview->framesDrawn() >= before + 3; }, 20000));
  EXPECT_FALSE(preview->currentImage().isNull());
  EXPECT_EQ(preview->renderer().builds(), 1); // frames and layout never rebuild the scene
  screenshot(main, "main-window-snake");

  // Clicking the selected card again changes nothing; another card builds a new pane.
  SceneDetailView* pane = main->detail();
  QTest::mouseClick(snake, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_EQ(main->detail(), pane);
  main->hide();
  EXPECT_FALSE(preview->running()); // paused while hidden
}

namespace {

// Waits until `view` has shown `count` more frames.
bool drawsFrames(ScenePreviewView* view, int count) {
  const int from = view->framesDrawn();
  return QTest::qWaitFor([&] { return view->framesDrawn() >= from + count; }, 30000);
}

} // namespace

TEST_F(Shell, ThePreviewDrawsNothingWhileNobodyCanSeeItAndResumesWhenShown) {
  const auto* pipes = engine::SceneRegistry::type(scenes::catalogue(), "pipes");
  const engine::SceneSettings settings(pipes->descriptor().settings, {});
  // The preview at the top of a long pane in a scroll area, and a witness beside it: while the
  // witness draws frames, a preview that draws none is not merely slow.
  QScrollArea area;
  area.setGeometry(20, 40, 420, 300);
  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  auto* view = new ScenePreviewView(content);
  view->setFixedSize(320, 180);
  column->addWidget(view);
  column->addSpacing(2000);
  area.setWidget(content);
  view->configure(pipes, settings, 1);
  ScenePreviewView witness;
  witness.setGeometry(900, 40, 160, 90);
  witness.configure(pipes, settings, 2);
  witness.show();
  area.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&witness));
  ASSERT_TRUE(drawsFrames(view, 2));

  QWidget cover(nullptr, Qt::Window | Qt::FramelessWindowHint);
  cover.setGeometry(area.frameGeometry().adjusted(-10, -10, 10, 10));
  FullscreenPreview& full = FullscreenPreview::shared();
  struct Row {
    const char* name;
    std::function<void()> hide, show;
    ScenePreviewView* witness;
  };
  const Row rows[] = {
      {"minimized", [&] { area.showMinimized(); }, [&] { area.showNormal(); }, &witness},
      {"scrolled away", [&] { area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum()); },
       [&] { area.verticalScrollBar()->setValue(0); }, &witness},
      {"covered by another window", [&] { cover.show(); }, [&] { cover.hide(); }, &witness},
      {"under the full-screen preview", [&] { full.start(*pipes, settings, false); }, [&] { full.stop(); }, nullptr},
  };
  for (const auto& r : rows) {
    r.hide();
    ScenePreviewView* seen = r.witness ? r.witness : full.windows().front()->findChild<ScenePreviewView*>();
    ASSERT_NE(seen, nullptr) << r.name;
    // A frame already on its way may still land; then nothing more.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->running() && !view->renderer().frameInFlight(); }, 30000)) << r.name;
    const int shown = view->framesDrawn();
    const int committed = view->renderer().framesCommitted();
    EXPECT_TRUE(drawsFrames(seen, 5)) << r.name;
    EXPECT_EQ(view->framesDrawn(), shown) << r.name;
    EXPECT_EQ(view->renderer().framesCommitted(), committed) << r.name;
    r.show();
    EXPECT_TRUE(drawsFrames(view, 2)) << r.name;
  }
}

TEST_F(Shell, APreviewFrameShowsOnceTheGpuIsDoneAndTheMainThreadNeverWaitsForIt) {
  const auto* pipes = engine::SceneRegistry::type(scenes::catalogue(), "pipes");
  ScenePreviewView view;
  view.resize(320, 180);
  view.configure(pipes, engine::SceneSettings(pipes->descriptor().settings, {}), 1);
  if (!view.renderer().hasDriver()) GTEST_SKIP() << "no GPU device";
  view.setPreferredFPS(0); // frames only when the test asks
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  // The GPU's report that the frame is done is held back until the test lets it go.
  std::atomic<bool> release{false}, reported{false};
  view.renderer().beforeCommit = [&](gpu::CommandBuffer& commandBuffer) {
    commandBuffer.addCompletedHandler([&](gpu::CommandBuffer&) {
      nt::waitUntil([&] { return release.load(); }, std::chrono::seconds(10));
      reported = true;
    });
  };
  view.renderFrame();
  EXPECT_FALSE(reported); // returned without waiting for the frame
  EXPECT_TRUE(view.renderer().frameInFlight());
  bool later = false;
  QTimer::singleShot(0, &view, [&] { later = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return later; }, 30000)); // the event loop runs meanwhile
  EXPECT_EQ(view.framesDrawn(), 0);
  view.renderFrame(); // a tick while the frame is in flight starts no other
  EXPECT_EQ(view.renderer().framesCommitted(), 1);
  release = true;
  EXPECT_TRUE(QTest::qWaitFor([&] { return view.framesDrawn() == 1; }, 30000));
  EXPECT_FALSE(view.currentImage().isNull());
  EXPECT_EQ(view.currentImage().width(), 320 * view.devicePixelRatioF());
  view.renderer().beforeCommit = nullptr;
}

TEST_F(Shell, EveryIconShowsWhateverTheThemeHoldsAndTheAppIconIsOneEverywhere) {
  const QString theme = QIcon::themeName();
  for (const char* name : {"no-such-theme", "Adwaita"}) {
    QIcon::setThemeName(name);
    auto app = windows();
    MainWindow* main = app->mainWindow();
    app->showPanel();
    MenuBarPanel* panel = app->panel();
    const std::pair<const char*, QIcon> icons[] = {
        {"toolbar settings", main->settingsAction()->icon()},
        {"set as screensaver", main->detail()->screensaverButton()->icon()},
        {"set as wallpaper", main->detail()->wallpaperButton()->icon()},
        {"full screen", main->detail()->fullScreenButton()->icon()},
        {"panel settings", panel->settingsButton()->icon()},
        {"panel quit", panel->quitButton()->icon()},
        {"next scene", panel->nextSceneButton()->icon()},
        {"start screensaver", panel->startScreensaverButton()->icon()},
        {"pause wallpaper", panel->pauseToggle()->icon()},
        {"shuffle", panel->shuffleToggle()->icon()},
    };
    for (const auto& [what, icon] : icons) {
      EXPECT_FALSE(icon.isNull()) << name << ": " << what;
      EXPECT_FALSE(icon.pixmap(16, 16).toImage().isNull()) << name << ": " << what;
    }
    // The toolbar's Settings shows the panel's gear, not another tool.
    EXPECT_EQ(main->settingsAction()->icon().pixmap(16, 16).toImage(), panel->settingsButton()->icon().pixmap(16, 16).toImage())
        << name;
    EXPECT_TRUE(panel->settingsButton()->text().isEmpty()) << name; // no glyph in place of an icon
    EXPECT_TRUE(panel->quitButton()->text().isEmpty()) << name;

    app->showAbout();
    const QImage mark = appIcon().pixmap(64, 64).toImage();
    EXPECT_EQ(app->trayIcon()->icon().pixmap(64, 64).toImage(), mark) << name;
    EXPECT_EQ(main->windowIcon().pixmap(64, 64).toImage(), mark) << name;
    QLabel* aboutIcon = app->aboutWindow()->findChild<QLabel*>();
    ASSERT_NE(aboutIcon, nullptr);
    EXPECT_EQ(aboutIcon->pixmap().toImage(), appIcon().pixmap(96, 96).toImage()) << name;
    if (std::string(name) == "no-such-theme") screenshot(app->panelWindow(), "panel-own-icons");
  }
  QIcon::setThemeName(theme);
}

TEST_F(Shell, TheGridOpensAtTheSelectedCardWithItsMarkInTheAccentColour) {
  model->setSelectedSceneID("binary-clock"); // the last card, far below the first screenful
  model->editSettings([](engine::AppSettings& s) { s.selectedSceneID = "binary-clock"; });
  auto app = windows();
  LibraryView* library = app->mainWindow()->library();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app->mainWindow()));
  SceneCard* card = library->card("binary-clock");
  ASSERT_NE(card, nullptr);
  const QRect inView(card->mapTo(library->viewport(), QPoint(0, 0)), card->size());
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return library->viewport()->rect().contains(QRect(card->mapTo(library->viewport(), QPoint(0, 0)), card->size()));
  })) << inView.y();
  // A disc in the accent colour with the check cut out of it: a plain dot would have no clear
  // pixels inside its rim.
  const QImage mark = card->checkmark()->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  const QColor accent = card->palette().color(QPalette::Highlight);
  const QPointF centre(mark.width() / 2.0, mark.height() / 2.0);
  const double radius = mark.width() / 2.0;
  int painted = 0, clearInside = 0;
  for (int y = 0; y < mark.height(); ++y)
    for (int x = 0; x < mark.width(); ++x) {
      const double d = std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y());
      if (qAlpha(mark.pixel(x, y)) == 255) {
        ++painted;
        EXPECT_EQ(QColor(mark.pixel(x, y)).rgb(), accent.rgb()) << x << "," << y;
      }
      if (d < radius * 0.6 && qAlpha(mark.pixel(x, y)) < 64) ++clearInside;
    }
  EXPECT_GT(painted, mark.width() * mark.height() / 3);
  EXPECT_GE(clearInside, mark.width() / 2) << "no check inside the disc";
  screenshot(app->mainWindow(), "main-window-last-card");
}

namespace {

// The lowest row of `image` holding a pixel unlike its top-left (background) pixel; -1 for none.
int lowestInk(const QImage& image) {
  const QImage img = image.convertToFormat(QImage::Format_ARGB32);
  const QRgb background = img.pixel(0, 0);
  for (int y = img.height() - 1; y >= 0; --y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixel(x, y) != background) return y;
  return -1;
}

engine::SceneDescriptor sceneWithSummary(std::string summary) {
  return engine::SceneDescriptor{"summary-test", "Summary Test", "NOCTIVAR", "1.0", std::move(summary), {}, 0};
}

} // namespace

TEST_F(Shell, TheSummaryHoldsTwoWholeLinesAndEndsALongerOneWithAnEllipsis) {
  struct Row {
    const char* name;
    std::string summary;
    int lines;
    bool cut;
  };
  const Row rows[] = {
      {"one line", "Glossy pipes", 1, false},
      {"two lines with descenders", "Glossy piping gyres spying on gloomy, grumpy puppy yards", 2, false},
      {"five lines", "Glossy piping gyres spying on gloomy, grumpy puppy yards galore, gaping at the jaggy quaggy "
                     "foggy ponds, playing pygmy pipes gravely, yet gladly, by the glowing gypsy fig trees", 2, true},
  };
  int height = -1;
  for (const auto& r : rows) {
    SceneCard card(sceneWithSummary(r.summary));
    card.setItemWidth(220);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    SummaryText* summary = card.summary();
    // Every card's summary is two lines high, however long its text.
    if (height < 0) height = summary->height();
    EXPECT_EQ(summary->height(), height) << r.name;
    EXPECT_GE(height, 2 * QFontMetricsF(summary->font()).lineSpacing()) << r.name;
    ASSERT_EQ(summary->shownLines().size(), r.lines) << r.name;
    EXPECT_EQ(summary->shownLines().back().endsWith(QChar(0x2026)), r.cut) << r.name;
    if (!r.cut) { EXPECT_EQ(summary->shownLines().join(' '), QString::fromStdString(r.summary)) << r.name; }

    // The ink of what is shown, drawn by an ordinary label of the same font and width at its full
    // height, fits: nothing of the descenders of "g", "y" and "p" on the second line is cut.
    QLabel reference(summary->shownLines().join('\n'));
    reference.setFont(summary->font());
    reference.setPalette(summary->palette());
    reference.setFixedWidth(summary->width());
    reference.setFixedHeight(3 * height);
    reference.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const int referenceInk = lowestInk(reference.grab().toImage());
    ASSERT_GT(referenceInk, 0) << r.name;
    EXPECT_LT(referenceInk, summary->height()) << r.name;
    EXPECT_EQ(lowestInk(summary->grab().toImage()), referenceInk) << r.name << ": drawn where a label draws it";
  }
}

TEST_F(Shell, ACardWithoutAThumbnailShowsATurningProgressMark) {
  SceneCard card(engine::SceneRegistry::type(scenes::catalogue(), "pipes")->descriptor());
  card.setItemWidth(260);
  card.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
  ASSERT_FALSE(card.hasThumbnail());
  const QImage first = card.picture()->grab().toImage();
  // Over a few hundred milliseconds the mark moves: a card whose render never comes never looks frozen.
  EXPECT_TRUE(QTest::qWaitFor([&] { return card.picture()->grab().toImage() != first; }, 2000));
  screenshot(&card, "card-without-thumbnail");
}

TEST_F(Shell, TheLibraryIsTitledAndItsSectionHeaderStaysPinnedWhileItsSectionScrolls) {
  auto app = windows();
  MainWindow* main = app->mainWindow();
  main->resize(1600, 1000);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
  LibraryView* library = main->library();
  EXPECT_TRUE(library->titleBar()->isVisible());
  EXPECT_EQ(library->titleBar()->text(), "Library");
  EXPECT_LT(library->titleBar()->mapTo(library, QPoint(0, 0)).y() + library->titleBar()->height(),
            library->viewport()->mapTo(library, QPoint(0, 0)).y() + 1);
  QScrollBar* bar = library->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);

  bar->setValue(0);
  EXPECT_FALSE(library->pinnedHeader()->isVisible()); // the first header shows in its place
  const QStringList titles = library->sectionTitles();
  for (int step = 1; step <= 8; ++step) {
    bar->setValue(bar->maximum() * step / 8);
    QApplication::processEvents();
    SectionHeader* pinned = library->pinnedHeader();
    ASSERT_TRUE(pinned->isVisible()) << step;
    // Under the top edge lies the section whose header was last passed; its title is pinned there,
    // at the top, or being pushed out by the next header right below it.
    QString under;
    int nextTop = INT_MAX;
    for (int i = 0; i < titles.size(); ++i) {
      QLabel* header = nullptr;
      for (auto* label : library->widget()->findChildren<SectionHeader*>())
        if (label->text() == titles[i]) header = label;
      ASSERT_NE(header, nullptr);
      const int y = header->mapTo(library->viewport(), QPoint(0, 0)).y();
      if (y < 0) under = titles[i];
      else nextTop = std::min(nextTop, y);
    }
    EXPECT_EQ(pinned->text(), under) << step;
    const int top = pinned->mapTo(library->viewport(), QPoint(0, 0)).y();
    EXPECT_TRUE(top == 0 || top + pinned->height() == nextTop) << step << ": at " << top;
    EXPECT_GT(top + pinned->height(), 0) << step;
    EXPECT_EQ(pinned->width(), library->widget()->findChildren<SectionHeader*>().front()->width());
    if (step == 4) screenshot(main, "grid-half-way");
  }
}

TEST_F(Shell, ACardIsAButtonToAssistiveTechnologies) {
  auto app = windows();
  SceneCard* card = app->mainWindow()->library()->card("snake");
  QAccessibleInterface* access = QAccessible::queryAccessibleInterface(card);
  ASSERT_NE(access, nullptr);
  EXPECT_EQ(access->role(), QAccessible::Button);
  EXPECT_EQ(access->text(QAccessible::Name).toStdString(),
            engine::SceneRegistry::type(scenes::catalogue(), "snake")->descriptor().name);
  ASSERT_NE(access->actionInterface(), nullptr);
  EXPECT_TRUE(access->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  access->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(model->selectedSceneID(), "snake");
  EXPECT_TRUE(access->state().selected);
  EXPECT_FALSE(model->savePending());
}

TEST_F(Shell, AnUnknownSelectionShowsPipesAndNoRing) {
  model->setSelectedSceneID("gone-scene");
  auto app = windows();
  EXPECT_EQ(app->mainWindow()->detail()->descriptor().id, "pipes");
  for (auto* card : app->mainWindow()->library()->cards()) EXPECT_FALSE(card->isSelected());
}

TEST_F(Shell, PreviewRebuildsOnlyWhenSceneSettingsOrSeedChange) {
  ScenePreviewView view;
  const auto* pipes = engine::SceneRegistry::type(scenes::catalogue(), "pipes");
  ASSERT_NE(pipes, nullptr);
  engine::SceneSettings settings(pipes->descriptor().settings, {});
  view.configure(pipes, settings, 1);
  view.configure(pipes, settings, 1);
  view.resize(300, 200);
  EXPECT_EQ(view.renderer().builds(), 1);
  view.configure(pipes, settings, 2);
  EXPECT_EQ(view.renderer().builds(), 2);
  settings.values()["playbackSpeed"] = engine::SettingValue::number(2);
  view.configure(pipes, settings, 2);
  EXPECT_EQ(view.renderer().builds(), 3);

  // Rates: 0 pauses, below 1 runs at 1 fps, 120 asks for 120.
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  struct Row {
    int fps;
    bool running;
    int interval;
  };
  for (Row row : {Row{0, false, 1000}, Row{-5, true, 1000}, Row{120, true, 8}, Row{60, true, 16}}) {
    view.setPreferredFPS(row.fps);
    EXPECT_EQ(view.running(), row.running) << row.fps;
    EXPECT_EQ(view.timerInterval(), row.interval) << row.fps;
  }
  view.configure(nullptr, {}, 0); // no scene: black, nothing runs
  EXPECT_FALSE(view.running());
}

TEST_F(Shell, TrayPanelOpens) {
  auto app = windows();
  app->showPanel();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app->panelWindow()));
  EXPECT_TRUE(app->panelWindow()->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(app->panel()->statusLine()->text().toStdString(), "Pipes \u00B7 not active");
  screenshot(app->panelWindow(), "panel");
  if (!app->trayAvailable()) { EXPECT_NE(app->mainWindow()->panelAction(), nullptr); }
}

TEST_F(Shell, AboutAndAcknowledgementsShowTheirTextsOnce) {
  auto app = windows();
  app->showAbout();
  QWidget* about = app->aboutWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
  EXPECT_EQ(about->windowTitle(), "About NOCTIVAR");
  QStringList texts;
  for (auto* label : about->findChildren<QLabel*>()) texts << label->text();
  for (const char* expected : {"NOCTIVAR", "Version 1.0 (1)", "Real-time rendered screensavers for Linux.",
                               "Built on the open-source Hovren screensaver engine (MIT)."})
    EXPECT_TRUE(texts.contains(expected)) << expected;
  screenshot(about, "about");
  app->showAbout();
  EXPECT_EQ(app->aboutWindow(), about); // never a second one

  static_cast<AboutView*>(about)->acknowledgementsButton()->click();
  QWidget* acks = app->acknowledgementsWindow();
  ASSERT_NE(acks, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(acks));
  EXPECT_EQ(acks->windowTitle(), "Acknowledgements");
  EXPECT_EQ(acks->size(), QSize(640, 560));
  const QStringList titles = static_cast<AcknowledgementsView*>(acks)->titles();
  EXPECT_TRUE(titles.contains("Hovren (engine base)"));
  EXPECT_TRUE(titles.contains("Mossplate"));
  screenshot(acks, "acknowledgements");
}

TEST_F(Shell, AcknowledgementTextsArePlainAndInvalidUtf8IsEmpty) {
  auto folder = tmp / "acks";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "b.txt") << "<b>not bold</b> & <a href='x'>no link</a>";
  std::ofstream(folder / "a.txt", std::ios::binary) << "bad \xC3\x28 bytes";
  std::ofstream(folder / "c.TXT") << "not listed";
  AcknowledgementsView view(folder);
  EXPECT_EQ(view.titles(), QStringList({"a", "b"}));
  EXPECT_EQ(view.texts(), QStringList({"", "<b>not bold</b> & <a href='x'>no link</a>"}));
  for (auto* label : view.widget()->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
  AcknowledgementsView empty(tmp / "missing");
  EXPECT_TRUE(empty.titles().isEmpty());
  EXPECT_EQ(empty.widget()->findChild<QLabel*>("intro")->text(), "NOCTIVAR includes the following open-source software.");
}

namespace {

// Whether closing `window` ends the app's event loop, the way the window system's close does.
bool quitsOnClosing(QWidget* window) {
  bool survived = false;
  QTimer::singleShot(0, window, [window] { window->close(); });
  // Owned here, so a quit that ends the loop first cannot leave it to fire into a finished frame.
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, [&] {
    survived = true;
    QApplication::exit(0);
  });
  deadline.start(100);
  QApplication::exec();
  return !survived;
}

} // namespace

TEST_F(Shell, ClosingAWindowOtherThanTheLastNeverQuits) {
  auto app = windows();
  app->makeSettings = &GeneralSettingsView::makeWindow;
  app->showSettings();
  auto* pane = static_cast<GeneralSettingsView*>(qobject_cast<QScrollArea*>(app->settingsWindow())->widget());
  // The taskbar entry off and on again, then the tray icon off: the last window closed quits.
  pane->dockToggle()->click();
  pane->dockToggle()->click();
  pane->menuBarToggle()->click();
  ASSERT_FALSE(defaults.boolean(app::UserDefaults::showMenuBarExtraKey, true));
  app->showAbout();
  app->showAcknowledgements();
  for (QWidget* window : {app->settingsWindow(), app->aboutWindow(), app->acknowledgementsWindow()})
    EXPECT_FALSE(quitsOnClosing(window)) << window->windowTitle().toStdString();
  EXPECT_TRUE(app->mainWindow()->isVisible());
  EXPECT_TRUE(quitsOnClosing(app->mainWindow()));
}

TEST_F(Shell, WithoutTheTaskbarEntryTheMainWindowStillOpens) {
  nt::FakeTray tray;
  ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
  defaults.set(app::UserDefaults::showDockIconKey, platform::PlistValue(false));
  auto app = windows();
  ASSERT_TRUE(app->trayIcon()->isVisible());
  EXPECT_TRUE(app->mainWindow()->isVisible());
  EXPECT_EQ(app->mainWindow()->windowType(), Qt::Tool); // a utility window: no taskbar entry
  app->trayIcon()->hide();
}

namespace {

// True when the whole of `card` shows in the library, clear of the pinned header.
bool wholeInView(LibraryView* library, QWidget* card) {
  const QRect inViewport(card->mapTo(library->viewport(), QPoint(0, 0)), card->size());
  const SectionHeader* pinned = library->pinnedHeader();
  const int top = pinned->isVisible() ? pinned->geometry().bottom() + 1 : 0;
  return library->viewport()->rect().contains(inViewport) && inViewport.top() >= top;
}

// What the focus on `card` changes in `window` around it: the pixels outside the card and a gap of
// 2 around it, and those within. `focus` and `unfocus` move the focus without scrolling.
struct RingPixels {
  int outside = 0, within = 0;
};
RingPixels ringPixels(QWidget* window, QWidget* card, const std::function<void()>& focus,
                      const std::function<void()>& unfocus) {
  constexpr int margin = 8;
  const QRect area = QRect(card->mapTo(window, QPoint(0, 0)), card->size()).adjusted(-margin, -margin, margin, margin);
  focus();
  const QImage focused = window->grab(area).toImage();
  unfocus();
  const QImage plain = window->grab(area).toImage();
  const QRect gap = QRect(QPoint(margin, margin), card->size()).adjusted(-2, -2, 2, 2);
  RingPixels out;
  for (int y = 0; y < plain.height(); ++y)
    for (int x = 0; x < plain.width(); ++x)
      if (plain.pixel(x, y) != focused.pixel(x, y)) ++(gap.contains(x, y) ? out.within : out.outside);
  return out;
}

} // namespace

TEST_F(Shell, TabEntersTheGridAtTheSelectedCardInViewAndOneTabLeavesIt) {
  model->setSelectedSceneID("snake");
  auto app = windows();
  MainWindow* main = app->mainWindow();
  main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main));
  LibraryView* library = main->library();
  SceneCard* selected = library->card("snake");
  QWidget* toolbarSettings = main->findChild<QToolBar*>()->widgetForAction(main->settingsAction());
  QWindow* window = main->windowHandle();
  auto focused = [] { return QApplication::focusWidget(); };
  // The user scrolled the selected card away, then Tabs in from the toolbar and back in from the pane:
  // the card scrolls into view with its ring.
  for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
    const char* name = key == Qt::Key_Tab ? "Tab" : "Shift+Tab";
    QWidget* from = key == Qt::Key_Tab ? toolbarSettings : main->detail()->screensaverButton();
    from->setFocus(Qt::TabFocusReason);
    library->verticalScrollBar()->setValue(key == Qt::Key_Tab ? library->verticalScrollBar()->maximum() : 0);
    ASSERT_FALSE(wholeInView(library, selected)) << name;
    QTest::keyClick(window, key);
    EXPECT_EQ(focused(), selected) << name;
    EXPECT_TRUE(wholeInView(library, selected)) << name;
    if (key == Qt::Key_Tab) screenshot(main, "grid-tab-entered-scrolled");
    // The ring as it is, against the same view with the focus in the toolbar.
    const RingPixels ring = ringPixels(main, selected, [] {}, [&] { toolbarSettings->setFocus(Qt::TabFocusReason); });
    EXPECT_GT(ring.outside, 2 * (selected->width() + selected->height())) << name;
    selected->setFocus(Qt::TabFocusReason);
  }
  EXPECT_EQ(model->selectedSceneID(), "snake");
  // One Tab leaves the grid, also from a card the arrows moved to; the way back leads to the
  // selected card again.
  QTest::keyClick(window, Qt::Key_Tab);
  EXPECT_TRUE(main->detail()->isAncestorOf(focused())) << focused()->metaObject()->className();
  QTest::keyClick(window, Qt::Key_Backtab);
  QTest::keyClick(window, Qt::Key_Down);
  ASSERT_EQ(focused(), library->card("paddle-ball"));
  QTest::keyClick(window, Qt::Key_Tab);
  EXPECT_TRUE(main->detail()->isAncestorOf(focused())) << focused()->metaObject()->className();
  QTest::keyClick(window, Qt::Key_Backtab);
  EXPECT_EQ(focused(), selected);
  QTest::keyClick(window, Qt::Key_Backtab);
  EXPECT_EQ(focused(), toolbarSettings);
  screenshot(main, "grid-tab-entered");
}

TEST_F(Shell, ArrowKeysMoveTheFocusToTheNeighbourCardInViewAndSelectNothing) {
  model->setSelectedSceneID("orbs");
  LibraryView library(*model, model->catalogue());
  ASSERT_TRUE(showLibrary(library));
  // Three columns: Originals 2 cards, Retro 4 rows, Games 2 rows, Clocks 3 + 1.
  ASSERT_EQ(library.columns(), 3);
  struct Row {
    const char* from;
    Qt::Key key;
    const char* to;
  };
  const Row rows[] = {
      {"maze-3d", Qt::Key_Down, "bezier"},
      {"bezier", Qt::Key_Up, "maze-3d"},
      {"blue-screen", Qt::Key_Down, "starfield"},     // into the next section, same column
      {"polygons", Qt::Key_Up, "blue-screen"},        // the row above is shorter: its last card
      {"station-clock", Qt::Key_Down, "binary-clock"}, // the row below is shorter: its last card
      {"binary-clock", Qt::Key_Up, "flip-clock"},
      {"aquarium", Qt::Key_Down, "retro-shooter"},
      {"pipes", Qt::Key_Left, "blue-screen"}, // left and right go on across rows and sections
      {"blue-screen", Qt::Key_Right, "pipes"},
      {"corner-bounce", Qt::Key_Right, "classic-stars"},
      {"fbi-warning", Qt::Key_Up, "fbi-warning"}, // the edges hold
      {"fbi-warning", Qt::Key_Left, "fbi-warning"},
      {"binary-clock", Qt::Key_Down, "binary-clock"},
      {"binary-clock", Qt::Key_Right, "binary-clock"},
  };
  for (const auto& r : rows) {
    SceneCard* from = library.card(r.from);
    from->setFocus(Qt::TabFocusReason);
    library.verticalScrollBar()->setValue(r.key == Qt::Key_Up ? library.verticalScrollBar()->maximum() : 0);
    QTest::keyClick(library.windowHandle(), r.key);
    EXPECT_EQ(QApplication::focusWidget(), library.card(r.to)) << r.from << " " << QKeySequence(r.key).toString().toStdString();
    EXPECT_TRUE(wholeInView(&library, library.card(r.to))) << r.from << " " << QKeySequence(r.key).toString().toStdString();
  }
  EXPECT_EQ(model->selectedSceneID(), "orbs"); // moving the focus selects nothing
  QTest::keyClick(library.windowHandle(), Qt::Key_Space);
  EXPECT_EQ(model->selectedSceneID(), "binary-clock");
  EXPECT_FALSE(model->savePending());
}

TEST_F(Shell, PageKeysMoveTheFocusAPageOfRowsAndHomeAndEndToTheEndsInView) {
  model->setSelectedSceneID("orbs");
  LibraryView library(*model, model->catalogue());
  ASSERT_TRUE(showLibrary(library));
  // Three columns, and a page below the pinned header holds two rows of a section, not three (nor a
  // row, a header and a row).
  ASSERT_EQ(library.columns(), 3);
  const int page = library.viewport()->height() - library.pinnedHeader()->height();
  const int pitch = library.card("digital-rain")->y() - library.card("pipes")->y();
  ASSERT_GT(pitch, 0);
  ASSERT_GE(page, 2 * pitch);
  ASSERT_LT(page, 3 * pitch);
  ASSERT_GT(library.card("pipes")->y() - library.card("fbi-warning")->y() + pitch, page);
  struct Row {
    const char* from;
    Qt::Key key;
    const char* to;
  };
  const Row rows[] = {
      {"fbi-warning", Qt::Key_PageDown, "pipes"}, // the next section's first row: its second is past a page
      {"pipes", Qt::Key_PageDown, "classic-stars"},
      {"text-3d", Qt::Key_PageDown, "aquarium"},       // the same column
      {"station-clock", Qt::Key_PageDown, "binary-clock"}, // a shorter last row: its last card
      {"binary-clock", Qt::Key_PageDown, "binary-clock"},  // the end holds
      {"binary-clock", Qt::Key_PageUp, "flip-clock"},
      {"aquarium", Qt::Key_PageUp, "corner-bounce"},
      {"polygons", Qt::Key_PageUp, "blue-screen"},
      {"blue-screen", Qt::Key_PageUp, "blue-screen"},
      {"orbs", Qt::Key_Home, "fbi-warning"},
      {"pipes", Qt::Key_End, "binary-clock"},
  };
  for (const auto& r : rows) {
    const std::string name = std::string(r.from) + " " + QKeySequence(r.key).toString().toStdString();
    library.card(r.from)->setFocus(Qt::TabFocusReason);
    // The view scrolled away from where the focus goes.
    const bool down = r.key == Qt::Key_PageDown || r.key == Qt::Key_End;
    library.verticalScrollBar()->setValue(down ? 0 : library.verticalScrollBar()->maximum());
    QTest::keyClick(library.windowHandle(), r.key);
    EXPECT_EQ(QApplication::focusWidget(), library.card(r.to)) << name;
    EXPECT_TRUE(wholeInView(&library, library.card(r.to))) << name;
  }
  EXPECT_EQ(model->selectedSceneID(), "orbs"); // moving the focus selects nothing
}

TEST_F(Shell, TheFocusedCardShowsARingAroundItClearOfTheSelectionBorder) {
  model->setSelectedSceneID("pipes");
  auto app = windows();
  MainWindow* main = app->mainWindow();
  main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main));
  LibraryView* library = main->library();
  QWidget* toolbarSettings = main->findChild<QToolBar*>()->widgetForAction(main->settingsAction());
  for (const char* id : {"pipes", "starfield"}) {
    SceneCard* card = library->card(id);
    card->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(wholeInView(library, card)) << id;
    // The mark shows all around the card, outside it and a gap away from it: clear of the picture's
    // selection border and of the title and summary.
    const RingPixels ring = ringPixels(
        main, card, [&] { card->setFocus(Qt::TabFocusReason); }, [&] { toolbarSettings->setFocus(Qt::TabFocusReason); });
    EXPECT_GT(ring.outside, 2 * (card->width() + card->height())) << id;
    EXPECT_EQ(ring.within, 0) << id;
    if (card->isSelected()) screenshot(main, "grid-focus-on-the-selected-card");
  }
}

TEST_F(Shell, TabReachesOnlyVisibleControlsTheToolbarsSettingsAmongThem) {
  auto app = windows();
  app->makeSettings = &GeneralSettingsView::makeWindow;
  MainWindow* main = app->mainWindow();
  QWidget* toolbarSettings = main->findChild<QToolBar*>()->widgetForAction(main->settingsAction());
  struct Row {
    const char* name;
    std::function<QWidget*()> open;
  };
  const Row rows[] = {{"main", [&]() -> QWidget* { app->showMain(); return main; }},
                      {"settings", [&] { app->showSettings(); return app->settingsWindow(); }},
                      {"panel", [&] { app->showPanel(); return app->panelWindow(); }}};
  for (const auto& r : rows) {
    QWidget* window = r.open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window)) << r.name;
    std::vector<QWidget*> stops;
    for (int i = 0; i < 300; ++i) {
      QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
      QWidget* focused = QApplication::focusWidget();
      ASSERT_NE(focused, nullptr) << r.name;
      if (!stops.empty() && focused == stops.front()) break;
      stops.push_back(focused);
    }
    if (window == main) { EXPECT_NE(std::find(stops.begin(), stops.end(), toolbarSettings), stops.end()); }
    for (QWidget* stop : stops) {
      EXPECT_TRUE(stop->isVisible()) << r.name << ": " << stop->metaObject()->className();
      EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(stop), nullptr) << r.name << ": " << stop->metaObject()->className();
    }
    EXPECT_EQ(std::set<QWidget*>(stops.begin(), stops.end()).size(), stops.size()) << r.name; // one cycle
    window->hide();
  }
}

TEST_F(Shell, KeyboardFocusIsVisibleAndEnterPressesTheFocusedButton) {
  auto app = windows();
  app->makeSettings = &GeneralSettingsView::makeWindow;
  MainWindow* main = app->mainWindow();
  main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main));
  SceneDetailView* detail = main->detail();
  QWidget* toolbarSettings = main->findChild<QToolBar*>()->widgetForAction(main->settingsAction());
  // What the user sees around a control, with the focus elsewhere and then on it.
  auto around = [](QWidget* w) {
    QWidget* top = w->window(); // the ring is drawn above the control, in the window
    return top->grab(QRect(w->mapTo(top, QPoint(0, 0)), w->size()).adjusted(-4, -4, 4, 4)).toImage();
  };
  for (QWidget* control : std::initializer_list<QWidget*>{detail->screensaverButton(), detail->wallpaperButton(),
                                                          detail->fullScreenButton(), toolbarSettings}) {
    detail->wallpaperButton() == control ? detail->screensaverButton()->setFocus(Qt::TabFocusReason)
                                         : detail->wallpaperButton()->setFocus(Qt::TabFocusReason);
    const QImage unfocused = around(control);
    control->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(around(control) != unfocused) << qobject_cast<QAbstractButton*>(control)->text().toStdString();
  }
  detail->screensaverButton()->setFocus(Qt::TabFocusReason);
  screenshot(main, "main-window-focus");

  // Enter presses the focused button, not the default one.
  detail->wallpaperButton()->setFocus(Qt::TabFocusReason);
  QTest::keyClick(main->windowHandle(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !installJobs.empty(); }, 2000));
  finishInstalls();
  ASSERT_EQ(kit->writes.size(), 1u);
  EXPECT_EQ(kit->writes[0].slot, kit::WallpaperExtensionSlot::desktop);
  toolbarSettings->setFocus(Qt::TabFocusReason);
  QTest::keyClick(main->windowHandle(), Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return app->settingsWindow() && app->settingsWindow()->isVisible(); }, 2000));
}

TEST_F(Shell, SettingsOpensFromTheAppMenuAndEscapeOrCtrlWClosesTheSecondaryWindows) {
  auto app = windows();
  app->makeSettings = &GeneralSettingsView::makeWindow;
  MainWindow* main = app->mainWindow();
  EXPECT_EQ(main->settingsMenuAction()->text(), QString::fromUtf8("Settings\u2026"));
  EXPECT_TRUE(main->settingsMenuAction()->shortcuts().contains(QKeySequence("Ctrl+,")));
  main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main));
  QTest::keyClick(main->windowHandle(), Qt::Key_Comma, Qt::ControlModifier);
  ASSERT_NE(app->settingsWindow(), nullptr);
  EXPECT_TRUE(app->settingsWindow()->isVisible());

  struct Row {
    const char* window;
    std::function<void()> open;
    std::function<QWidget*()> get;
  };
  const Row rows[] = {{"settings", [&] { app->showSettings(); }, [&] { return app->settingsWindow(); }},
                      {"about", [&] { app->showAbout(); }, [&] { return app->aboutWindow(); }},
                      {"acknowledgements", [&] { app->showAcknowledgements(); }, [&] { return app->acknowledgementsWindow(); }}};
  for (const auto& r : rows)
    for (QKeyCombination key : {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::ControlModifier, Qt::Key_W)}) {
      r.open();
      QWidget* window = r.get();
      ASSERT_TRUE(QTest::qWaitForWindowActive(window)) << r.window;
      QTest::keyClick(window->windowHandle(), key.key(), key.keyboardModifiers());
      EXPECT_FALSE(window->isVisible()) << r.window << " " << QKeySequence(key).toString().toStdString();
    }
  EXPECT_TRUE(main->isVisible());
}

namespace {

// Whether Ctrl+Q in `window`, as the window system delivers it, ends the app's event loop.
bool quitsOnCtrlQ(QWidget* window) {
  bool quit = true;
  QTimer::singleShot(0, window, [window] { QTest::keyClick(window->windowHandle(), Qt::Key_Q, Qt::ControlModifier); });
  QTimer deadline; // only a fault uses it up
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, [&] {
    quit = false;
    QApplication::exit(0);
  });
  deadline.start(nt::defaultWaitBudget);
  QApplication::exec();
  return quit;
}

} // namespace

TEST_F(Shell, CtrlQQuitsFromEveryWindowOfTheAppAndWritesThePendingSave) {
  struct Row {
    const char* window;
    std::function<QWidget*(AppWindows&)> open;
  };
  const Row rows[] = {
      {"main", [](AppWindows& a) -> QWidget* { return a.mainWindow(); }},
      {"settings", [](AppWindows& a) { a.showSettings(); return a.settingsWindow(); }},
      {"about", [](AppWindows& a) { a.showAbout(); return a.aboutWindow(); }},
      {"acknowledgements", [](AppWindows& a) { a.showAcknowledgements(); return a.acknowledgementsWindow(); }},
      {"panel", [](AppWindows& a) { a.showPanel(); return a.panelWindow(); }},
      {"settings, the main window closed", [](AppWindows& a) {
         a.showSettings();
         a.mainWindow()->close();
         return a.settingsWindow();
       }},
  };
  for (const auto& r : rows) {
    std::filesystem::remove(root / "settings.json");
    makeModel();
    auto app = windows(); // quitting closes every window
    app->makeSettings = &GeneralSettingsView::makeWindow;
    app->mainWindow()->detail()->form()->slider("playbackSpeed")->setValue(35); // a save waits
    QWidget* window = r.open(*app);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window)) << r.window;
    EXPECT_TRUE(quitsOnCtrlQ(window)) << r.window;
    EXPECT_TRUE(settingsFileWritten()) << r.window;
  }
}

namespace {

// Whether the app's ring marks `control`.
bool ringed(QWidget* control) {
  for (auto* frame : control->window()->findChildren<QFocusFrame*>())
    if (frame->widget() == control && frame->isVisible()) return true;
  return false;
}

// What a key acting on a control could change: the settings, the window's selection, installs and
// the windows on the screen.
struct AppState {
  engine::AppSettings settings;
  std::string selected;
  size_t installs = 0;
  std::set<QWidget*> windows;
  friend bool operator==(const AppState&, const AppState&) = default;
};

} // namespace

TEST_F(Shell, EveryWindowOpensWithNoKeyActingWhereNoRingShows) {
  struct Row {
    const char* window;
    // Opens the window as the user does and gives it back.
    std::function<QWidget*(AppWindows&)> open;
    bool tabStops = true; // false: a text to read, or a menu
  };
  const Row rows[] = {
      {"main, at start", [](AppWindows& a) -> QWidget* { return a.mainWindow(); }},
      {"settings by Ctrl+,", [](AppWindows& a) {
         QTest::keyClick(a.mainWindow()->windowHandle(), Qt::Key_Comma, Qt::ControlModifier);
         return a.settingsWindow();
       }},
      {"settings by the toolbar's button", [](AppWindows& a) {
         MainWindow* main = a.mainWindow();
         QTest::mouseClick(main->findChild<QToolBar*>()->widgetForAction(main->settingsAction()), Qt::LeftButton);
         return a.settingsWindow();
       }},
      {"about from the app menu", [](AppWindows& a) {
         a.mainWindow()->aboutAction()->trigger();
         return a.aboutWindow();
       }},
      {"acknowledgements from about's button", [](AppWindows& a) {
         a.showAbout();
         EXPECT_TRUE(QTest::qWaitForWindowActive(a.aboutWindow()));
         QTest::mouseClick(static_cast<AboutView*>(a.aboutWindow())->acknowledgementsButton(), Qt::LeftButton);
         return a.acknowledgementsWindow();
       }, false},
      {"panel", [](AppWindows& a) {
         a.showPanel();
         return a.panelWindow();
       }},
      {"settings again, its Scene picker clicked before it closed", [](AppWindows& a) {
         a.showSettings();
         EXPECT_TRUE(QTest::qWaitForWindowActive(a.settingsWindow()));
         auto* pane = static_cast<GeneralSettingsView*>(qobject_cast<QScrollArea*>(a.settingsWindow())->widget());
         pane->scenePicker()->setFocus(Qt::MouseFocusReason);
         a.settingsWindow()->close();
         a.mainWindow()->activateWindow();
         EXPECT_TRUE(QTest::qWaitForWindowActive(a.mainWindow()));
         QTest::keyClick(a.mainWindow()->windowHandle(), Qt::Key_Comma, Qt::ControlModifier);
         return a.settingsWindow();
       }},
      {"panel again, a row clicked before it closed", [](AppWindows& a) {
         a.showPanel();
         EXPECT_TRUE(QTest::qWaitForWindowExposed(a.panelWindow()));
         a.panel()->row("pipes")->setFocus(Qt::MouseFocusReason);
         a.panelWindow()->hide();
         a.showPanel();
         return a.panelWindow();
       }},
      {"the detail pane's More menu", [](AppWindows& a) -> QWidget* {
         QToolButton* more = a.mainWindow()->detail()->moreButton();
         more->menu()->popup(more->mapToGlobal(QPoint(0, more->height())));
         return more->menu();
       }, false},
  };
  for (const auto& r : rows) {
    installJobs.clear();
    makeModel();
    auto app = windows();
    app->makeSettings = &GeneralSettingsView::makeWindow;
    ASSERT_TRUE(QTest::qWaitForWindowActive(app->mainWindow())) << r.window;
    QWidget* window = r.open(*app);
    ASSERT_NE(window, nullptr) << r.window;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->isActiveWindow() || (window->isVisible() && window == QApplication::activePopupWidget()); },
        static_cast<int>(nt::defaultWaitBudget.count())))
        << r.window;
    auto* menu = qobject_cast<QMenu*>(window);
    // A focus is drawn: the ring on the focused control, or a menu's highlighted item.
    auto drawn = [&] { return menu ? menu->activeAction() != nullptr : window->focusWidget() && ringed(window->focusWidget()); };
    QWidget* focus = window->focusWidget();
    EXPECT_TRUE(!focus || focus == window || drawn())
        << r.window << ": " << focus->metaObject()->className() << " has the focus and no ring";
    auto state = [&] {
      AppState s{model->settings(), model->selectedSceneID(), installJobs.size(), {}};
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) s.windows.insert(w);
      return s;
    };
    // A key changes nothing until a focus is drawn.
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Right, Qt::Key_Space, Qt::Key_Return}) {
      if (!window->isVisible()) break; // a menu item ran
      const bool wasDrawn = drawn();
      const AppState before = state();
      QTest::keyClick(window->windowHandle(), key);
      QApplication::processEvents();
      if (!wasDrawn) {
        EXPECT_TRUE(state() == before) << r.window << ": " << QKeySequence(key).toString().toStdString() << " acted";
      }
    }
    if (r.tabStops) {
      // The first Tab puts the focus on a control, with its ring.
      QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
      EXPECT_TRUE(window->focusWidget() && window->focusWidget() != window && drawn()) << r.window;
    }
    window->close();
  }
}

namespace {

class Fullscreen : public nt::GuiTest {
protected:
  FullscreenPreview& preview = FullscreenPreview::shared();
  double clock = 100;
  const engine::SceneType* pipes = engine::SceneRegistry::type(scenes::catalogue(), "pipes");
  engine::SceneSettings settings{pipes->descriptor().settings, {}};

  void SetUp() override {
    preview.now = [this] { return clock; };
    preview.screens = [] { return QGuiApplication::screens(); };
    QCursor::setPos(400, 300);
    QApplication::processEvents();
  }
  void TearDown() override { preview.stop(); }
  void start(bool mirrored = false) {
    startMouse = QCursor::pos();
    preview.start(*pipes, settings, mirrored);
    ASSERT_TRUE(preview.running());
    ASSERT_FALSE(preview.windows().empty());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(preview.windows().front()));
  }
  QWidget* window() { return preview.windows().front(); }
  QPoint startMouse;
  // Events go through the application like the window system's own.
  void send(QEvent::Type type, Qt::MouseButton button, QPointF global) {
    QMouseEvent event(type, window()->mapFromGlobal(global), global, button, button, Qt::NoModifier);
    QApplication::sendEvent(window()->windowHandle(), &event);
  }
  void moveBy(double dx) { send(QEvent::MouseMove, Qt::NoButton, QPointF(startMouse) + QPointF(dx, 0)); }
};

} // namespace

TEST_F(Fullscreen, CoversEveryScreenAboveEverythingWithThePointerHidden) {
  start();
  EXPECT_EQ(preview.windows().size(), static_cast<size_t>(QGuiApplication::screens().size()));
  QWidget* w = window();
  EXPECT_EQ(w->geometry(), QGuiApplication::screens().front()->geometry());
  EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
  auto* view = w->findChild<ScenePreviewView*>();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->preferredFPS(), 60);
  EXPECT_TRUE(QTest::qWaitFor([&] { return view->framesDrawn() >= 1; }, 20000));
  screenshot(w, "fullscreen");
  preview.stop();
  EXPECT_FALSE(preview.running());
  EXPECT_TRUE(preview.windows().empty());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(Fullscreen, EndsOnAKeyOrAClickAtOnce) {
  for (int which = 0; which < 3; ++which) {
    start();
    if (which == 0) {
      // A key held since before the start (Enter on "Preview Full Screen") repeats: no new press.
      QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r", true);
      QApplication::sendEvent(window()->windowHandle(), &held);
      EXPECT_TRUE(preview.running());
      QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
      QApplication::sendEvent(window()->windowHandle(), &key);
    }
    if (which == 1) send(QEvent::MouseButtonPress, Qt::LeftButton, QPointF(startMouse));
    if (which == 2) send(QEvent::MouseButtonPress, Qt::RightButton, QPointF(startMouse));
    EXPECT_FALSE(preview.running()) << which;
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << which;
  }
}

TEST_F(Fullscreen, EndsOnAMoveBeyondTwelvePointsAfterTheFirstSecond) {
  start();
  moveBy(300); // far, but within the first second
  EXPECT_TRUE(preview.running());
  clock += 1.5;
  moveBy(12); // exactly 12 does not count
  EXPECT_TRUE(preview.running());
  moveBy(13);
  EXPECT_FALSE(preview.running());
}

TEST_F(Fullscreen, TheFirstSecondCountsFromWhenTheWindowsAreOnTheScreen) {
  startMouse = QCursor::pos();
  preview.start(*pipes, settings, false);
  ASSERT_TRUE(preview.running());
  clock += 0.8; // the windows take their time to appear
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
  clock += 0.5;
  moveBy(300);
  ASSERT_TRUE(preview.running());
  clock += 0.6;
  moveBy(300);
  EXPECT_FALSE(preview.running());
}

namespace {

// The main window beside a preview, counting what its keys do.
class FullscreenKeys : public Fullscreen {
protected:
  int quits = 0;
  int settingsOpened = 0;
  std::unique_ptr<MainWindow> main;
  QWidget* focused = nullptr; // where the main window's focus is before each round

  void SetUp() override {
    Fullscreen::SetUp();
    makeModel();
    MainWindow::Actions actions;
    actions.quit = [this] { ++quits; };
    actions.openSettings = [this] { ++settingsOpened; };
    main = std::make_unique<MainWindow>(*model, actions);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    focused = main->detail()->screensaverButton();
  }
  // Starts a preview over the main window, whose focus is on `focused`.
  void startOverMain() {
    focused->setFocus(Qt::OtherFocusReason);
    start();
    window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    quits = settingsOpened = 0;
  }
  void activateMain() {
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
  }
  // Ctrl+Q, Ctrl+, and Tab in the main window each do their job (sent by `type`, given Qt's key and
  // xdotool's name for it). Ctrl+Q first: with Ctrl's release lost, its new press is what says it was let go.
  void expectTheKeyboardWorks(const char* row, const std::function<void(QKeyCombination, const char*)>& type) {
    activateMain();
    const int before = quits;
    type(Qt::ControlModifier | Qt::Key_Q, "ctrl+q");
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits == before + 1; }, 60000)) << row << ": Ctrl+Q";
    type(Qt::ControlModifier | Qt::Key_Comma, "ctrl+comma");
    EXPECT_TRUE(QTest::qWaitFor([&] { return settingsOpened == 1; }, 60000)) << row << ": Ctrl+,";
    type(Qt::Key_Tab, "Tab");
    EXPECT_TRUE(QTest::qWaitFor([&] { return main->focusWidget() != focused; }, 60000)) << row << ": Tab";
  }
};

// Sends xdotool's key events to `window` and waits for it to finish: the app does nothing meanwhile,
// so they all arrive at once, as to an app that lags behind the keyboard.
void xdotoolKeys(QWidget* window, QStringList keys) {
  const QStringList args = QStringList{"key", "--window", QString::number(window->winId())} + keys;
  ASSERT_EQ(QProcess::execute("xdotool", args), 0) << "xdotool " << args.join(' ').toStdString()
                                                   << " (scripts/setup installs xdotool)";
}

} // namespace

TEST_F(FullscreenKeys, NothingOfTheCombinationThatEndsItReachesTheAppYetTheNextKeysDoWhateverReleasesArrive) {
  // Key events as the window system delivers them (the shortcut check, then the event), with the
  // modifiers held before each. The first ends the preview; the app may get any of the others.
  struct Key {
    bool toPreview;
    QEvent::Type type;
    Qt::Key key;
    Qt::KeyboardModifiers held = {};
    bool repeat = false;
  };
  constexpr auto press = QEvent::KeyPress, release = QEvent::KeyRelease;
  constexpr Qt::KeyboardModifiers shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier;
  struct Row {
    const char* name;
    std::vector<Key> keys;
  };
  const Row rows[] = {
      {"a tapped Escape whose release never comes (it went to a window already gone)", {{true, press, Qt::Key_Escape}}},
      {"a tapped Escape released in the preview's hidden window", {{true, press, Qt::Key_Escape}, {true, release, Qt::Key_Escape}}},
      {"Shift+Tab with Shift let go first", {{true, press, Qt::Key_Shift}, {false, press, Qt::Key_Backtab, shift},
                                             {false, release, Qt::Key_Shift, shift}, {false, release, Qt::Key_Tab}}},
      {"Ctrl, then Q while Ctrl is down", {{true, press, Qt::Key_Control}, {false, press, Qt::Key_Q, ctrl},
                                           {false, release, Qt::Key_Q, ctrl}, {false, release, Qt::Key_Control, ctrl}}},
      {"Ctrl, then Q, neither release coming", {{true, press, Qt::Key_Control}, {false, press, Qt::Key_Q, ctrl}}},
      {"a held Tab's repeats", {{true, press, Qt::Key_Tab}, {false, press, Qt::Key_Tab, {}, true},
                                {false, press, Qt::Key_Tab, {}, true}, {false, release, Qt::Key_Tab}}},
  };
  for (const auto& r : rows) {
    startOverMain();
    QPointer<QWindow> previewWindow = window()->windowHandle();
    for (const Key& k : r.keys) {
      if (!k.toPreview && !main->isActiveWindow()) activateMain();
      ASSERT_FALSE(k.toPreview && !previewWindow) << r.name;
      qt_handleKeyEvent(k.toPreview ? previewWindow.data() : main->windowHandle(), k.type, k.key, k.held, QString(),
                        k.repeat);
    }
    EXPECT_FALSE(preview.running()) << r.name;
    EXPECT_EQ(main->focusWidget(), focused) << r.name;
    EXPECT_EQ(quits, 0) << r.name;
    expectTheKeyboardWorks(r.name, [&](QKeyCombination key, const char*) {
      QTest::keyClick(main->windowHandle(), key.key(), key.keyboardModifiers());
    });
  }
}

TEST_F(FullscreenKeys, KeysTypedBeforeTheAppCatchesUpEndItAndTheKeysAfterTheEndAreTheApps) {
  struct Row {
    const char* name;
    QStringList keys;
    int quits; // by the keys after the one that ends it
  };
  const Row rows[] = {
      {"a tapped Escape", {"Escape"}, 0},
      {"a tapped Space", {"space"}, 0},
      {"Shift+Tab (xdotool lets Shift go first)", {"shift+Tab"}, 0},
      {"Escape, then Ctrl+Q", {"Escape", "ctrl+q"}, 1},
  };
  for (const auto& r : rows) {
    startOverMain();
    xdotoolKeys(window(), r.keys);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !preview.running(); }, 60000)) << r.name;
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits == r.quits; }, 60000)) << r.name;
    expectTheKeyboardWorks(r.name, [&](QKeyCombination, const char* name) { xdotoolKeys(main.get(), {name}); });
  }
}

TEST_F(Fullscreen, NoScreensStartsNothingAndStopUndoesNothing) {
  preview.screens = [] { return QList<QScreen*>(); };
  preview.start(*pipes, settings, false);
  EXPECT_FALSE(preview.running());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr); // the pointer was never hidden
  // A stop afterwards must not show a pointer it never hid: the app's own override stays.
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  preview.stop();
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  QGuiApplication::restoreOverrideCursor();
}

TEST_F(Fullscreen, MirroredScreensShareOneSeedAndEveryStartDrawsAgain) {
  start(true);
  auto first = preview.seeds();
  ASSERT_FALSE(first.empty());
  for (auto s : first) EXPECT_EQ(s, first.front());
  start(true); // a new start replaces the running one: one hide, one show
  EXPECT_NE(preview.seeds().front(), first.front());
  preview.stop();
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

