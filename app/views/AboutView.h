// The About window's content and the Acknowledgements window's content. Neither touches the model.
#pragma once

#include <QScrollArea>
#include <QWidget>

#include <filesystem>
#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace noctivar::views {

class AboutView : public QWidget {
public:
  explicit AboutView(std::function<void()> openAcknowledgements, QWidget* parent = nullptr);
  QLabel* versionLabel() const { return version_; }
  QPushButton* acknowledgementsButton() const { return acknowledgements_; }

private:
  QLabel* version_;
  QPushButton* acknowledgements_;
};

class AcknowledgementsView : public QScrollArea {
public:
  // `folder` empty: the "Acknowledgements" folder beside the program.
  explicit AcknowledgementsView(std::filesystem::path folder = {}, QWidget* parent = nullptr);
  // Lists the folder and reads every text again (each time the window is shown).
  void reload();
  QStringList titles() const;
  QStringList texts() const;

protected:
  void showEvent(QShowEvent*) override;

private:
  std::filesystem::path folder_;
  QVBoxLayout* column_ = nullptr;
};

} // namespace noctivar::views
