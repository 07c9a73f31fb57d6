#pragma once
// The developer panes' small controls. ParamSlider: a labelled slider bound to any double, its value
// text on the right. DefaultsSlider, DefaultsPicker and DefaultsToggle: controls over one key of the
// app-group suite, which read the key once when they are made (a value of the wrong kind, or no suite,
// shows the fallback, which is never written by itself) and write every change the user makes back
// to it: the slider as a double, the picker as its option's text, the toggle as a Bool. Main thread.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QWidget>

#include "platform/defaults/user_defaults.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;

namespace tamsel::app::settings_pages {

struct SliderRange {
  double lower = 0;
  double upper = 1;
  double step = 0.1;
};

class ParamSlider : public QWidget {
 public:
  using Format = std::function<std::string(double)>;
  ParamSlider(const std::string& label, double value, SliderRange range, Format format, QWidget* parent = nullptr);

  double value() const { return value_; }
  // Moves the slider to the step nearest `value` as a drag would (the change is told).
  void setValue(double value);
  QSlider& slider() const { return *slider_; }
  QLabel& valueText() const { return *valueText_; }
  // Each change the slider makes (every step passed), not the first value.
  std::function<void(double)> onChange;

 private:
  void show(double value);

  SliderRange range_;
  Format format_;
  double value_;
  QSlider* slider_;
  QLabel* valueText_;
};

class DefaultsSlider : public QWidget {
 public:
  DefaultsSlider(const std::string& label, std::string key, SliderRange range, ParamSlider::Format format,
                 double fallback, platform::UserDefaults* suite, QWidget* parent = nullptr);
  ParamSlider& slider() const { return *slider_; }

 private:
  ParamSlider* slider_;
};

class DefaultsPicker : public QWidget {
 public:
  struct Option {
    std::string value;  // what is stored
    std::string title;  // what is shown
  };
  DefaultsPicker(const std::string& label, std::string key, std::vector<Option> options, std::string fallback,
                 platform::UserDefaults* suite, QWidget* parent = nullptr);
  // The selection: a stored text no option has stays it, with no option shown as chosen.
  const std::string& value() const { return value_; }
  QComboBox& menu() const { return *menu_; }

 private:
  std::vector<Option> options_;
  std::string value_;
  QComboBox* menu_;
};

class DefaultsToggle : public QWidget {
 public:
  DefaultsToggle(const std::string& label, std::string key, bool fallback, platform::UserDefaults* suite,
                 QWidget* parent = nullptr);
  QCheckBox& toggle() const { return *toggle_; }

 private:
  QCheckBox* toggle_;
};

}  // namespace tamsel::app::settings_pages
