/*
 * Builds the contents of the About and Acknowledgements windows. AboutView is a fixed-width
 * centred column of icon, name, version and credits, and its button runs the callback given at
 * construction. AcknowledgementsView rebuilds its scrolled content from the entries in its folder
 * at construction and on every show. It tags labels by object name so that titles() and texts()
 * read back what the last reload() produced.
 */
#include "app/views/AboutView.h"

#include "app/Acknowledgements.h"
#include "app/views/ViewKit.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace noctivar::views {

AboutView::AboutView(std::function<void()> openAcknowledgements, QWidget* parent) : QWidget(parent) {
  setFixedWidth(360);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(28, 28, 28, 28);
  column->setSpacing(14);
  column->setAlignment(Qt::AlignHCenter);
  auto* icon = new QLabel(this);
  icon->setPixmap(appIcon().pixmap(96, 96));
  icon->setFixedSize(96, 96);
  icon->setScaledContents(true);
  column->addWidget(icon, 0, Qt::AlignHCenter);
  auto* title = plainLabel("NOCTIVAR", this);
  styleFont(title, 1.6, QFont::DemiBold);
  column->addWidget(title, 0, Qt::AlignHCenter);
  version_ = plainLabel(qs(app::Acknowledgements::appVersionText()), this);
  dimText(version_);
  column->addWidget(version_, 0, Qt::AlignHCenter);
  auto* blurb = plainLabel("Real-time rendered screensavers for Linux.", this);
  blurb->setWordWrap(true);
  blurb->setAlignment(Qt::AlignHCenter);
  column->addWidget(blurb, 0, Qt::AlignHCenter);
  auto* credit = plainLabel("Built on the open-source Hovren screensaver engine (MIT).", this);
  credit->setWordWrap(true);
  credit->setAlignment(Qt::AlignHCenter);
  styleFont(credit, 0.85);
  dimText(credit);
  column->addWidget(credit);
  acknowledgements_ = new QPushButton(QString::fromUtf8("Acknowledgements\u2026"), this);
  // The callback is moved into the lambda; a null one leaves the button doing nothing.
  connect(acknowledgements_, &QPushButton::clicked, this, [open = std::move(openAcknowledgements)] {
    if (open) open();
  });
  column->addWidget(acknowledgements_, 0, Qt::AlignHCenter);
}

AcknowledgementsView::AcknowledgementsView(std::filesystem::path folder, QWidget* parent)
    : QScrollArea(parent), folder_(folder.empty() ? app::Acknowledgements::folder() : std::move(folder)) {
  setMinimumSize(560, 480);
  setWidgetResizable(true);
  reload();
}

void AcknowledgementsView::reload() {
  // A new parentless widget each time; setWidget() below takes it over and drops the old one, so
  // column_ always belongs to the current content.
  auto* content = new QWidget();
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(24, 24, 24, 24);
  column_->setSpacing(24);
  column_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  auto* intro = plainLabel("NOCTIVAR includes the following open-source software.", content);
  dimText(intro);
  intro->setObjectName("intro");
  column_->addWidget(intro);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // Licence texts use the fixed-width system font at 85% of this view's size, e.g. 10 pt becomes
  // 8.5 pt.
  mono.setPointSizeF(font().pointSizeF() * 0.85);
  for (const auto& entry : app::Acknowledgements::entries(folder_)) {
    auto* block = new QVBoxLayout();
    block->setSpacing(8);
    auto* heading = plainLabel(qs(entry.title), content);
    heading->setObjectName("title");
    styleFont(heading, 1.05, QFont::DemiBold);
    // Converted with an explicit length, so the bytes are read as UTF-8 and need not end in a
    // null.
    auto* text = plainLabel(QString::fromUtf8(entry.text.data(), static_cast<qsizetype>(entry.text.size())), content);
    text->setObjectName("text");
    text->setFont(mono);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setWordWrap(true);
    block->addWidget(heading);
    block->addWidget(text);
    column_->addLayout(block);
  }
  setWidget(content); // the previous content is deleted
}

QStringList AcknowledgementsView::titles() const {
  QStringList out;
  // Reads the labels tagged "title" in the content set by the last reload().
  for (auto* label : widget()->findChildren<QLabel*>("title")) out << label->text();
  return out;
}

QStringList AcknowledgementsView::texts() const {
  QStringList out;
  for (auto* label : widget()->findChildren<QLabel*>("text")) out << label->text();
  return out;
}

void AcknowledgementsView::showEvent(QShowEvent* event) {
  // Reloading before the base handling means each opening shows the files as they are now.
  reload();
  QScrollArea::showEvent(event);
}

} // namespace noctivar::views
