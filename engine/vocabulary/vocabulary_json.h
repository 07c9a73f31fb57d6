#pragma once
// The JSON objects of the vocabulary document, for the records that embed them (the removed-words
// list, the merge's tie-break form). Strict: a missing required member or a wrong type is an error
// naming the member.
#include <expected>

#include <nlohmann/json_fwd.hpp>

#include "engine/vocabulary/personal_vocabulary.h"

namespace tamsel::engine::vocabulary {

nlohmann::json entryJSON(const PersonalVocabulary::Entry& entry);
std::expected<PersonalVocabulary::Entry, VocabularyError> entryFromJSON(const nlohmann::json& value);
nlohmann::json documentJSON(const PersonalVocabulary& document);
std::expected<PersonalVocabulary, VocabularyError> documentFromJSON(const nlohmann::json& value);

}  // namespace tamsel::engine::vocabulary
