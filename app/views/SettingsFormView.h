// The settings of one scene: a row per setting with the control its kind asks for, and "Reset to
// Defaults". Holds no values: every control shows the model's value and writes each change back
// through the model, which resolves it and saves the settings file after the last change.
#pragma once

#include "app/LibraryModel.h"

#include <QLocale>
#include <QWidget>

#include <map>
#include <optional>
#include <string>

class QButtonGroup;
class QCheckBox;
class QColorDialog;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;

namespace noctivar::views {

class SettingsFormView : public QWidget {
public:
  enum class Control { slider, toggle, text, segmented, popUpMenu, colorWell };

  SettingsFormView(app::LibraryModel& model, engine::SceneDescriptor descriptor, QWidget* parent = nullptr);

  // The control a setting gets: a choice of 3 options or fewer is segmented, of more a pop-up menu.
  static Control control(const engine::SettingSpec& spec);
  // The slider's value label: the number in `locale` with the step's fraction digits, then a space
  // and the unit when there is one.
  static QString format(double value, double step, const std::optional<std::string>& unit, const QLocale& locale);

  const engine::SceneDescriptor& descriptor() const { return descriptor_; }
  QPushButton* resetButton() const { return reset_; }
  // The row of a setting key; null parts for another kind or an unknown key.
  QLabel* titleLabel(const std::string& key) const;
  // The widget that carries the tooltip: the slider's row, the switch, the field, the picker, the well.
  QWidget* controlWidget(const std::string& key) const;
  QSlider* slider(const std::string& key) const;
  QLabel* valueLabel(const std::string& key) const;
  QCheckBox* toggle(const std::string& key) const;
  QLineEdit* textField(const std::string& key) const;
  QButtonGroup* segments(const std::string& key) const;
  QComboBox* popUp(const std::string& key) const;
  QToolButton* colorWell(const std::string& key) const;
  // The well's colour panel once the well opened it, else null.
  QColorDialog* colorPanel(const std::string& key) const;

  // Shows the model's values; never writes back. A focused text field keeps its own text while it
  // still means the stored value (a typed trailing space, a cleared field).
  void refresh();

protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  struct Row {
    engine::SettingSpec spec;
    Control control;
    QLabel* title = nullptr;
    QWidget* widget = nullptr;
    QSlider* slider = nullptr;
    QLabel* valueLabel = nullptr;
    QCheckBox* toggle = nullptr;
    QLineEdit* text = nullptr;
    QButtonGroup* segments = nullptr;
    QComboBox* popUp = nullptr;
    QToolButton* well = nullptr;
    QColorDialog* panel = nullptr;
    std::optional<engine::SettingValue> opened; // the colour while its panel is open
  };

  QWidget* makeControl(Row& row);
  void refreshRow(Row& row);
  void write(const Row& row, const engine::SettingValue& value);
  void writeText(Row& row);
  void openColorPanel(Row& row);
  const Row* find(const std::string& key) const;

  app::LibraryModel& model_;
  engine::SceneDescriptor descriptor_;
  QPushButton* reset_;
  std::map<std::string, Row> rows_;
  std::vector<app::Subscription> subscriptions_;
};

} // namespace noctivar::views
