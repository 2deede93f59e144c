/*
 * Builds the settings form of one scene: a header with a reset link, then a grid with one row for
 * each distinct setting key, each row holding the control that its kind calls for. The controls
 * keep no values of their own. Each user change goes through write to the model, and the model's
 * settings notification calls refresh, which pushes every stored value back into the controls with
 * their signals blocked, so showing a value never writes it again. Rows live in a std::map keyed
 * by setting key, and the control lambdas hold pointers to those rows. Text fields are watched by
 * the event filter, and colour wells open a live colour panel.
 */
#include "app/views/SettingsFormView.h"

#include "app/ViewTexts.h"
#include "app/views/ViewKit.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace noctivar::views {

namespace {

// A text field asks for its whole width (320), so that its cell gives it that much when it can.
class WideLineEdit : public QLineEdit {
public:
  using QLineEdit::QLineEdit;
  // Only the width is raised, to whatever setMaximumWidth set; the height stays QLineEdit's own
  // hint.
  QSize sizeHint() const override { return {maximumWidth(), QLineEdit::sizeHint().height()}; }
};

} // namespace

using engine::SettingSpec;
using engine::SettingValue;
using Case = SettingSpec::Kind::Case;

namespace {

// A slider's integer positions for a spec's range: one per step, or a fine continuous scale.
struct SliderScale {
  // Used when there is no usable step: a range with min below max then gets 1000 evenly spaced
  // positions.
  static constexpr int continuousPositions = 1000;
  // A step that would need more than this many positions is dropped in favour of the continuous
  // scale.
  static constexpr double maxPositions = 1'000'000;

  double min, max, step;
  int positions = 0;
  bool usable = false;

  // Example: min 0, max 1, step 0.3 gives 1 / 0.3 = 3.33, which ceil turns into 4 positions. The
  // 1e-9 keeps a quotient that lands a hair above a whole number, such as 10 plus rounding noise,
  // from gaining an extra position.
  explicit SliderScale(const SettingSpec::Kind& k) : min(k.min), max(k.max), step(k.step) {
    usable = std::isfinite(min) && std::isfinite(max) && min <= max;
    if (!usable) return;
    // A step that is zero, negative or NaN fails step > 0 and falls through to the continuous
    // scale. A range with min equal to max then has 0 positions.
    if (step > 0 && (max - min) / step <= maxPositions)
      positions = static_cast<int>(std::ceil((max - min) / step - 1e-9));
    else
      positions = max > min ? continuousPositions : 0;
    // Zeroing the step here makes value() and position() use the proportional formula whenever the
    // constructor chose the continuous scale.
    if (!(step > 0) || (max - min) / step > maxPositions) step = 0;
  }
  // Maps a slider position to a setting value. With the 0-to-1, step 0.3 scale, position 4 gives
  // min(1.2, 1) = 1, so the last position always lands on max.
  double value(int position) const {
    if (positions == 0) return min;
    if (step > 0) return std::min(min + position * step, max);
    return min + (max - min) * position / positions;
  }
  // The inverse of value(): rounds to the nearest position and clamps it to [0, positions]. A
  // non-finite value, or a scale with no positions, gives 0.
  int position(double v) const {
    if (positions == 0 || !std::isfinite(v)) return 0;
    const double p = step > 0 ? (v - min) / step : (v - min) / (max - min) * positions;
    return static_cast<int>(std::clamp(std::round(p), 0.0, static_cast<double>(positions)));
  }
};

// Draws the well's colour chip at the 44 × 22 icon size set on the well. The 0.5 offset centres
// the 1-pixel outline on pixel rows, so it draws crisply.
QIcon swatch(const QColor& color) {
  QPixmap pixmap(44, 22);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0, 0, 0, 90), 1));
  p.setBrush(color);
  p.drawRoundedRect(QRectF(0.5, 0.5, 43, 21), 4, 4);
  p.end();
  return QIcon(pixmap);
}

} // namespace

// The return after the switch covers a kind value that none of the cases names.
SettingsFormView::Control SettingsFormView::control(const SettingSpec& spec) {
  switch (spec.kind.kind) {
  case Case::slider: return Control::slider;
  case Case::toggle: return Control::toggle;
  case Case::text: return Control::text;
  case Case::choice: return spec.kind.options.size() <= 3 ? Control::segmented : Control::popUpMenu;
  case Case::color: return Control::colorWell;
  }
  return Control::toggle;
}

QString SettingsFormView::format(double value, double step, const std::optional<std::string>& unit,
                                 const QLocale& locale) {
  // The fraction digits come from the step, so a step of 0.5 and a step of 1 show different
  // precision.
  QString text = locale.toString(value, 'f', app::ViewTexts::sliderFractionDigits(step));
  if (unit) text += ' ' + qs(*unit);
  return text;
}

SettingsFormView::SettingsFormView(app::LibraryModel& model, engine::SceneDescriptor descriptor, QWidget* parent)
    : QWidget(parent), model_(model), descriptor_(std::move(descriptor)) {
  setObjectName("settingsForm");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);

  auto* header = new QHBoxLayout();
  auto* heading = plainLabel("Settings", this);
  styleFont(heading, 1.25, QFont::DemiBold);
  header->addWidget(heading);
  header->addStretch(1);
  reset_ = linkButton("Reset to Defaults", this);
  // Reset goes only through the model; the controls change when the model's settings notification
  // calls refresh.
  connect(reset_, &QPushButton::clicked, this, [this] { model_.resetSettings(descriptor_); });
  header->addWidget(reset_);
  column->addLayout(header);

  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(16);
  grid->setVerticalSpacing(12);
  // The controls' column takes the room first (a slider row stops at 460); an empty third column takes
  // the rest, so the titles keep their own width.
  grid->setColumnStretch(1, 100);
  grid->setColumnStretch(2, 1);
  int r = 0;
  for (const auto& spec : descriptor_.settings) {
    // try_emplace keeps the first spec for a key. A later spec with the same key gets no row, no
    // control and no grid cell.
    auto [it, added] = rows_.try_emplace(spec.key);
    if (!added) continue; // rows are identified by key; a repeated key has its row already
    Row& row = it->second;
    row.spec = spec;
    row.control = control(spec);
    row.title = plainLabel(qs(spec.title), this);
    dimText(row.title);
    row.widget = makeControl(row);
    // The tooltip shows the help text when the spec has one, else the title again.
    row.widget->setToolTip(qs(spec.help.value_or(spec.title)));
    // The title cell is the control's label, also for keyboard and screen-reader users.
    if (QWidget* focus = row.slider    ? static_cast<QWidget*>(row.slider)
                         : row.toggle  ? static_cast<QWidget*>(row.toggle)
                         : row.text    ? static_cast<QWidget*>(row.text)
                         : row.popUp   ? static_cast<QWidget*>(row.popUp)
                         : row.well    ? static_cast<QWidget*>(row.well)
                                       : nullptr) {
      // A segmented row has none of these widgets, so only its box gets the accessible name below.
      row.title->setBuddy(focus);
      focus->setAccessibleName(qs(spec.title));
    }
    row.widget->setAccessibleName(qs(spec.title));
    grid->addWidget(row.title, r, 0, Qt::AlignRight | Qt::AlignVCenter);
    // A slider row takes the width it may have (up to 460); the other controls their own.
    if (row.control == Control::slider)
      grid->addWidget(row.widget, r, 1, Qt::AlignVCenter);
    else
      grid->addWidget(row.widget, r, 1, Qt::AlignLeft | Qt::AlignVCenter);
    ++r;
  }
  column->addLayout(grid);

  // The subscription lives as long as the form. The immediate refresh fills the new controls with
  // the stored values.
  subscriptions_.push_back(model_.observe(app::LibraryModel::Member::settings, [this] { refresh(); }));
  refresh();
}

QWidget* SettingsFormView::makeControl(Row& row) {
  Row* rowPtr = &row; // map nodes stay put
  switch (row.control) {
  case Control::slider: {
    auto* box = new QWidget(this);
    box->setMaximumWidth(460);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    row.slider = new QSlider(Qt::Horizontal, box);
    row.slider->setMinimumWidth(200);
    guardWheel(row.slider);
    const SliderScale scale(row.spec.kind);
    // Positions run from 0 to scale.positions inclusive. A disabled slider with 0 positions has
    // range 0 to 0.
    row.slider->setRange(0, scale.positions);
    // A page step of a tenth of the range, at least 1; for example, 1000 positions give 100.
    row.slider->setPageStep(std::max(1, scale.positions / 10));
    // A range whose maximum is below its minimum cannot be edited: the slider shows and stays disabled.
    row.slider->setEnabled(scale.usable);
    row.valueLabel = plainLabel({}, box);
    row.valueLabel->setMinimumWidth(84);
    row.valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    dimText(row.valueLabel);
    layout->addWidget(row.slider, 1);
    layout->addWidget(row.valueLabel);
    // Each move rebuilds the scale from the row's spec and writes the value at that position, not
    // the raw integer.
    connect(row.slider, &QSlider::valueChanged, this, [this, rowPtr](int position) {
      write(*rowPtr, SettingValue::number(SliderScale(rowPtr->spec.kind).value(position)));
    });
    return box;
  }
  case Control::toggle:
    row.toggle = new QCheckBox(this);
    connect(row.toggle, &QCheckBox::toggled, this, [this, rowPtr](bool on) { write(*rowPtr, SettingValue::boolean(on)); });
    return row.toggle;
  case Control::text:
    row.text = new WideLineEdit(this);
    row.text->setMaximumWidth(320);
    row.text->setMinimumWidth(160);
    row.text->setPlaceholderText(qs(row.spec.title));
    // The form filters this field's events so that eventFilter sees it lose focus.
    row.text->installEventFilter(this);
    connect(row.text, &QLineEdit::textChanged, this, [this, rowPtr] { writeText(*rowPtr); });
    return row.text;
  case Control::segmented: {
    row.segments = new QButtonGroup(this);
    std::vector<std::pair<QString, int>> options;
    for (size_t i = 0; i < row.spec.kind.options.size(); ++i)
      options.emplace_back(qs(row.spec.kind.options[i].title), static_cast<int>(i));
    // Each segment's button id is its index in the spec's options, which the idClicked handler
    // below relies on.
    auto* box = segmented(row.segments, options, this);
    connect(row.segments, &QButtonGroup::idClicked, this, [this, rowPtr](int index) {
      // The clicked id is an index into options, so it is mapped back to that option's id before
      // writing.
      write(*rowPtr, SettingValue::choice(rowPtr->spec.kind.options.at(static_cast<size_t>(index)).id));
    });
    return box;
  }
  case Control::popUpMenu:
    row.popUp = new QComboBox(this);
    row.popUp->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    guardWheel(row.popUp);
    // Each item's data holds the option id, which refreshRow looks up with findData.
    for (const auto& option : row.spec.kind.options) row.popUp->addItem(qs(option.title), qs(option.id));
    connect(row.popUp, &QComboBox::currentIndexChanged, this, [this, rowPtr](int index) {
      // An index of -1 means the box has no current item, so nothing is written.
      if (index >= 0) write(*rowPtr, SettingValue::choice(rowPtr->popUp->itemData(index).toString().toStdString()));
    });
    return row.popUp;
  case Control::colorWell:
    row.well = new QToolButton(this);
    row.well->setIconSize(QSize(44, 22));
    row.well->setAutoRaise(true);
    row.well->setCursor(Qt::PointingHandCursor);
    connect(row.well, &QToolButton::clicked, this, [this, rowPtr] { openColorPanel(*rowPtr); });
    return row.well;
  }
  return new QWidget(this);
}

// The model resolves and stores the value. Its notification then refreshes every row, including
// the one that wrote.
void SettingsFormView::write(const Row& row, const SettingValue& value) { model_.setValue(value, row.spec, descriptor_); }

void SettingsFormView::writeText(Row& row) {
  QString text = row.text->text();
  // The text is replaced only when cutToLength returns a result for the spec's maxLength.
  if (auto cut = app::ViewTexts::cutToLength(text.toStdString(), row.spec.kind.maxLength)) {
    text = qs(*cut);
    // The cursor is clamped to the cut text's length so that it stays within the new text.
    const int cursor = std::min(row.text->cursorPosition(), static_cast<int>(text.size()));
    // Blocking textChanged stops setText from re-entering writeText.
    QSignalBlocker block(row.text);
    row.text->setText(text);
    row.text->setCursorPosition(cursor);
  }
  write(row, SettingValue::text(text.toStdString()));
}

void SettingsFormView::openColorPanel(Row& row) {
  // Each row's panel is created once and kept, so reopening the well shows the same panel.
  if (!row.panel) {
    // A live panel without opacity: every colour picked is written at once, like the other controls;
    // Cancel (or closing it) puts back the colour it opened with, OK keeps the last one.
    row.panel = new QColorDialog(this);
    row.panel->setWindowTitle(qs(row.spec.title));
    row.panel->setOptions(QColorDialog::DontUseNativeDialog);
    Row* rowPtr = &row;
    connect(row.panel, &QDialog::rejected, this, [this, rowPtr] {
      // Cancel writes the opening colour back only if the stored value has changed since the panel
      // opened.
      if (rowPtr->opened && model_.value(rowPtr->spec, descriptor_) != *rowPtr->opened) write(*rowPtr, *rowPtr->opened);
      rowPtr->opened.reset();
    });
    connect(row.panel, &QDialog::accepted, this, [rowPtr] { rowPtr->opened.reset(); });
    connect(row.panel, &QColorDialog::currentColorChanged, this, [this, rowPtr](const QColor& picked) {
      const QColor rgb = picked.isValid() ? picked.toRgb() : QColor();
      const platform::RGBA color =
          rgb.isValid() ? platform::RGBA{rgb.redF(), rgb.greenF(), rgb.blueF(), 1} : platform::RGBA{1, 1, 1, 1};
      write(*rowPtr, SettingValue::color(color));
    });
  }
  // refreshRow sets the panel's current colour with its signals blocked, so opening writes
  // nothing.
  refreshRow(row);
  // The opening colour is recorded only when the panel is not already visible. Pressing the well
  // again while it is open keeps the colour Cancel goes back to.
  if (!row.panel->isVisible()) row.opened = model_.value(row.spec, descriptor_);
  row.panel->show();
  row.panel->raise();
  row.panel->activateWindow();
}

void SettingsFormView::refresh() {
  for (auto& [key, row] : rows_) refreshRow(row);
}

void SettingsFormView::refreshRow(Row& row) {
  const SettingValue value = model_.value(row.spec, descriptor_);
  switch (row.control) {
  case Control::slider: {
    // A stored value that is not a number shows as 0.
    const double number = value.asNumber().value_or(0);
    {
      QSignalBlocker block(row.slider);
      // Blocking valueChanged keeps this refresh from writing the slider's snapped value back.
      row.slider->setValue(SliderScale(row.spec.kind).position(number));
    }
    // The label shows the stored number itself, not the value of the position the slider snapped
    // to.
    row.valueLabel->setText(format(number, row.spec.kind.step, row.spec.kind.unit, locale()));
    break;
  }
  case Control::toggle: {
    QSignalBlocker block(row.toggle);
    row.toggle->setChecked(value.asBool().value_or(false));
    break;
  }
  case Control::text: {
    // While the user edits, the field keeps its own text as long as it stands for the stored value.
    const bool editing = row.text->hasFocus();
    // For example, a typed trailing space may resolve to the same stored text, so the field keeps
    // the space and its cursor.
    if (editing && row.spec.resolve(SettingValue::text(row.text->text().toStdString())) == value) break;
    const QString shown = qs(value.asText().value_or(""));
    // Setting the text only when it differs leaves the cursor alone when nothing changed.
    if (row.text->text() != shown) {
      QSignalBlocker block(row.text);
      row.text->setText(shown);
    }
    break;
  }
  case Control::segmented: {
    // If the stored id matches no option, index stays -1. If several options share the id, the
    // last match wins.
    const auto id = value.asChoice().value_or("");
    int index = -1;
    for (size_t i = 0; i < row.spec.kind.options.size(); ++i)
      if (row.spec.kind.options[i].id == id) index = static_cast<int>(i);
    selectSegment(row.segments, index);
    break;
  }
  case Control::popUpMenu: {
    QSignalBlocker block(row.popUp);
    // findData returns -1 for an unknown id, which leaves the box with no current item; the
    // blocker keeps that from triggering a write.
    row.popUp->setCurrentIndex(row.popUp->findData(qs(value.asChoice().value_or(""))));
    break;
  }
  case Control::colorWell: {
    // A missing colour shows as opaque white.
    const auto rgba = value.asColor().value_or(platform::RGBA{1, 1, 1, 1});
    const QColor color = QColor::fromRgbF(static_cast<float>(rgba.r), static_cast<float>(rgba.g),
                                          static_cast<float>(rgba.b), static_cast<float>(rgba.a));
    row.well->setIcon(swatch(color));
    if (row.panel) {
      // The blocker keeps currentColorChanged from writing the colour just shown back to the
      // model.
      QSignalBlocker block(row.panel);
      row.panel->setCurrentColor(color);
    }
    break;
  }
  }
}

void SettingsFormView::changeEvent(QEvent* event) {
  // A locale change reformats the slider value labels, since format takes the form's locale.
  if (event->type() == QEvent::LocaleChange) refresh();
  QWidget::changeEvent(event);
}

bool SettingsFormView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) {
    const auto reason = static_cast<QFocusEvent*>(event)->reason();
    // Leaving the field shows the value as stored; a window switch or a popup is no leaving.
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
      // The watched object is matched against every row to find the field that lost focus.
      for (auto& [key, row] : rows_)
        if (row.text == watched) {
          const SettingValue value = model_.value(row.spec, descriptor_);
          QSignalBlocker block(row.text);
          row.text->setText(qs(value.asText().value_or("")));
        }
    }
  }
  // Returning the base result lets the focus event still reach the field.
  return QWidget::eventFilter(watched, event);
}

const SettingsFormView::Row* SettingsFormView::find(const std::string& key) const {
  auto it = rows_.find(key);
  return it == rows_.end() ? nullptr : &it->second;
}

// Each accessor returns null for an unknown key, or when the row's control has no part of that
// kind.
QLabel* SettingsFormView::titleLabel(const std::string& key) const { return find(key) ? find(key)->title : nullptr; }
QWidget* SettingsFormView::controlWidget(const std::string& key) const { return find(key) ? find(key)->widget : nullptr; }
QSlider* SettingsFormView::slider(const std::string& key) const { return find(key) ? find(key)->slider : nullptr; }
QLabel* SettingsFormView::valueLabel(const std::string& key) const { return find(key) ? find(key)->valueLabel : nullptr; }
QCheckBox* SettingsFormView::toggle(const std::string& key) const { return find(key) ? find(key)->toggle : nullptr; }
QLineEdit* SettingsFormView::textField(const std::string& key) const { return find(key) ? find(key)->text : nullptr; }
QButtonGroup* SettingsFormView::segments(const std::string& key) const { return find(key) ? find(key)->segments : nullptr; }
QComboBox* SettingsFormView::popUp(const std::string& key) const { return find(key) ? find(key)->popUp : nullptr; }
QToolButton* SettingsFormView::colorWell(const std::string& key) const { return find(key) ? find(key)->well : nullptr; }
QColorDialog* SettingsFormView::colorPanel(const std::string& key) const { return find(key) ? find(key)->panel : nullptr; }

} // namespace noctivar::views
