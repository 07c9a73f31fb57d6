#pragma once
// LoadingView<T>: the page frame over LoadingState<T>: a centred busy indicator, the loaded content
// (built by `content` each time a new value arrives), or the failure's text in the secondary colour
// with "Try Again" below it, 10 points apart, centred in all the space offered. It loads when first
// shown and reloads silently on every revision of the response cache after that.
#include <functional>
#include <memory>
#include <string>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWidget>

#include "player/browse/browse_environment.h"
#include "player/browse/loading_state.h"
#include "player/brand/brand.h"
#include "player/browse/view_helpers.h"

namespace tamsel::player::browse {

template <class T>
class LoadingView : public QWidget {
 public:
  using Content = std::function<QWidget*(const T&)>;

  LoadingView(const BrowseEnvironment& env, typename LoadingState<T>::Load load, Content content,
              QWidget* parent = nullptr)
      : QWidget(parent), content_(std::move(content)) {
    setObjectName("loading");
    auto* stack = new QStackedLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack_ = stack;

    spinner_ = new QWidget;
    auto* spinnerLayout = new QVBoxLayout(spinner_);
    auto* busy = new QProgressBar;
    busy->setObjectName("spinner");
    busy->setRange(0, 0);  // Qt's busy indicator
    busy->setTextVisible(false);
    busy->setMaximumWidth(120);
    spinnerLayout->addWidget(busy, 0, Qt::AlignCenter);
    stack->addWidget(spinner_);

    errorBox_ = new QWidget;
    auto* errorLayout = new QVBoxLayout(errorBox_);
    errorLayout->setContentsMargins(standardPadding, standardPadding, standardPadding, standardPadding);
    errorLayout->setSpacing(10);
    errorLayout->addStretch();
    errorText_ = new QLabel;
    errorText_->setObjectName("errorText");
    errorText_->setAlignment(Qt::AlignCenter);
    errorText_->setWordWrap(true);
    setTextColour(*errorText_, brand::textSecondary());
    errorLayout->addWidget(errorText_);
    retry_ = new QPushButton("Try Again");
    retry_->setObjectName("tryAgain");
    errorLayout->addWidget(retry_, 0, Qt::AlignHCenter);
    errorLayout->addStretch();
    stack->addWidget(errorBox_);

    state_ = LoadingState<T>::make(std::move(load), *env.main, [this] { showState(); });
    QObject::connect(retry_, &QPushButton::clicked, this, [this] { state_->retry(); });
    watch_ = std::make_unique<RevisionWatch>(*env.events, [this] { state_->revisionChanged(); });
    showState();
  }
  ~LoadingView() override { state_->detach(); }

  const LoadingState<T>& state() const { return *state_; }
  QWidget* contentWidget() const { return shownContent_; }

 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    state_->shown();
  }

 private:
  void showState() {
    switch (state_->shows()) {
      case LoadingState<T>::Shows::spinner: stack_->setCurrentWidget(spinner_); break;
      case LoadingState<T>::Shows::error:
        errorText_->setText(QString::fromStdString(*state_->error()));
        stack_->setCurrentWidget(errorBox_);
        break;
      case LoadingState<T>::Shows::content:
        if (builtFrom_ != state_->valuesStored()) {
          if (shownContent_) shownContent_->deleteLater();
          shownContent_ = content_(*state_->value());
          builtFrom_ = state_->valuesStored();
          stack_->addWidget(shownContent_);
        }
        stack_->setCurrentWidget(shownContent_);
        break;
    }
  }

  Content content_;
  std::shared_ptr<LoadingState<T>> state_;
  std::unique_ptr<RevisionWatch> watch_;
  QStackedLayout* stack_ = nullptr;
  QWidget* spinner_ = nullptr;
  QWidget* errorBox_ = nullptr;
  QLabel* errorText_ = nullptr;
  QPushButton* retry_ = nullptr;
  QWidget* shownContent_ = nullptr;
  std::uint64_t builtFrom_ = 0;  // the value the content was built from
};

}  // namespace tamsel::player::browse
