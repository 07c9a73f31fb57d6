#pragma once
// The row maker of the vocabulary section's items: the section's own rows (vocabulary_rows.h) and
// its plain settings lines: the two switches, the clone-all line, the clone job's progress, "Remove
// all words" and the help answer. Main thread.
#include <memory>

#include "app/vocabulary/vocabulary_model.h"
#include "app/vocabulary/voice/clip_player.h"

namespace tamsel::app::vocabulary {

// Rows over `model` (which outlives them); `player` is the shared clip player every row plays on.
VocabularyModel::RowMaker vocabularyRows(VocabularyModel& model, std::shared_ptr<ClipPlayer> player);

}  // namespace tamsel::app::vocabulary
