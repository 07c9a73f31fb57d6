#pragma once
// Turns "Use my vocabulary when dictating" on when the first word is added: words that are kept but
// not used would go unheard with nothing saying why. It watches the one store every path edits (the
// settings page, quick add, the add-to-vocabulary command), so the switch and every view of it
// follow whichever path added the word. A user who turns the switch off afterwards keeps it off until
// the list is empty again.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/vocabulary/dictation_vocabulary.h"
#include "platform/defaults/user_defaults.h"

namespace tamsel::app::vocabulary {

class VocabularyFirstWord {
 public:
  struct Environment {
    engine::vocabulary::DictationVocabulary& vocabulary;
    std::shared_ptr<platform::UserDefaults> appGroup;  // null: nothing to turn on
    // Called once the switch is turned on: the synced settings publish it to the user's other machines.
    std::function<void()> published;
    std::function<void(const std::string&)> log;
  };

  explicit VocabularyFirstWord(Environment environment);
  ~VocabularyFirstWord();
  VocabularyFirstWord(const VocabularyFirstWord&) = delete;
  VocabularyFirstWord& operator=(const VocabularyFirstWord&) = delete;

 private:
  void changed();

  Environment environment_;
  std::size_t words_ = 0;  // the list's length at the last change
  std::uint64_t listener_ = 0;
};

}  // namespace tamsel::app::vocabulary
