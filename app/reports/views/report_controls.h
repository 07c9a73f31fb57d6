#pragma once
// The report window's small controls. KeyHint: the outlined caption of the key that triggers an
// action, at 55 % opacity, at least 18 × 18. BigKeycap: a drawn 64 × 54 key showing the dictation
// key (its legend bottom left, fn's globe top right), solid and 2 points lower while held. PrimaryButton:
// the wide 40-point main button at the bottom of a step, greyed and deaf when not enabled.
// OfferBox: a one-line box (at least 48 high) with a rich text and an optional button offering a
// follow-up (solid when `filled`, else outlined). They hold no state beyond their fields. Main thread.
#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QWidget>

#include "common/dictation_key.h"

class QLabel;

namespace tamsel::app::reports_views {

class KeyHint : public QWidget {
 public:
  explicit KeyHint(QString text, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  static constexpr double opacity = 0.55;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

class BigKeycap : public QWidget {
 public:
  BigKeycap(common::DictationKey key, bool down, QWidget* parent = nullptr);
  void setDown(bool down);
  bool down() const { return down_; }
  common::DictationKey key() const { return key_; }
  // The caption, the key's legend from the Linux key table ("AltGr", "Super", "Ctrl", "fn"; fn's
  // globe is drawn as a symbol image above it).
  static QString caption(common::DictationKey key);
  // The face's top edge inside the widget: 2 points lower while held.
  double faceTop() const { return down_ ? 2 : 0; }
  QColor faceColour() const;
  QColor contentColour() const;
  QColor shadowColour() const;
  QSize sizeHint() const override { return {64, 56}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  common::DictationKey key_;
  bool down_;
};

class PrimaryButton : public QAbstractButton {
 public:
  PrimaryButton(QString title, bool enabled, std::function<void()> action, QWidget* parent = nullptr);
  void set(QString title, bool enabled);
  QColor fillColour() const;
  QColor textColour() const;
  QSize sizeHint() const override { return {200, 40}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void()> action_;
};

class OfferBox : public QWidget {
 public:
  // `text` is rich text (the caller emphasises a name); no `action`: the box has no button.
  OfferBox(QString text, std::optional<QString> action, bool filled, std::function<void()> perform, QWidget* parent = nullptr);
  QLabel& label() { return *label_; }
  QAbstractButton* button() { return button_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* label_;
  QAbstractButton* button_ = nullptr;
};

// A name as rich text in the given weight (escaped), for the offers' sentences.
QString emphasised(const QString& name, QFont::Weight weight = QFont::DemiBold);

}  // namespace tamsel::app::reports_views
