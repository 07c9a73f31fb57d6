#pragma once
// CustomCaptions: the page for composing a caption arrangement by hand: the audio track whose
// transcription is the main line, and the second line (nothing, another track's transcription, or a
// machine translation). "Show" applies it to the model as a layered choice; "Cancel" changes nothing.
// What the page lists and what "Show" chooses is `CustomCaptionsPlan`, plain values tested without a
// widget; the page redraws its rows from it after every pick.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "player/brand/caption_names.h"
#include "player/media/caption_choice.h"

class QVBoxLayout;

namespace tamsel::player {
class PlayerModel;
}

namespace tamsel::player::screen {

class CustomCaptionsPlan {
 public:
  struct Row {
    std::string title;
    bool selected = false;
    std::function<void(CustomCaptionsPlan&)> pick;
  };
  struct Section {
    std::string header;
    std::vector<Row> rows;
  };
  // `tracks` are the title's audio tracks; `playing` the engine's audio stream.
  CustomCaptionsPlan(const brand::CaptionNames& names, std::vector<StreamInfo> tracks, std::optional<int> playing,
                     std::vector<engine::CaptionLanguage> preferred);
  // The state the page starts from, taken from the model's current choice.
  void adopt(const std::optional<CaptionChoice>& current);
  // "Main line", "Second line", "Machine translation into".
  std::vector<Section> sections() const;
  // What "Show" applies: always layered.
  CaptionChoice choice() const;
  const std::optional<int>& primary() const { return primary_; }
  const CaptionSecondary& second() const { return second_; }

 private:
  std::string label(const StreamInfo& track) const;
  std::optional<std::string> code(const StreamInfo& track) const { return names_.code(track); }

  brand::CaptionNames names_;
  std::vector<StreamInfo> tracks_;  // without commentary, by code, label and index
  std::optional<int> playing_;
  std::vector<engine::CaptionLanguage> preferred_, others_;
  std::optional<int> primary_;
  CaptionSecondary second_{CaptionSecondary::None{}};
};

class CustomCaptions : public QWidget {
 public:
  CustomCaptions(std::shared_ptr<PlayerModel> model, std::function<void()> done, QWidget* parent = nullptr);
  const CustomCaptionsPlan& plan() const { return plan_; }

 private:
  void rebuild();
  std::shared_ptr<PlayerModel> model_;
  std::function<void()> done_;
  CustomCaptionsPlan plan_;
  QWidget* list_;
  QVBoxLayout* rows_;
};

}  // namespace tamsel::player::screen
