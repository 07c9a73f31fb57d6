// KnownTextScorer: loading, the prompt and forcing passes, free decoding, word scores, scoring and recase.
#include "engine/offline/known_text_scorer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <type_traits>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "engine/audio/sinc_resampler.h"
#include "engine/offline/host_values.h"
#include "engine/offline/prompt_tokens.h"
#include "engine/offline/text_characters.h"
#include "engine/tokenizer/utf8_decoder.h"
#include "platform/base/check.h"

namespace tamsel::engine {
namespace {

using prompt_tokens::kEndOfText;
using prompt_tokens::kHeaderWord;
using prompt_tokens::kSuffix;
using prompt_tokens::kTranscriptMarker;
using prompt_tokens::kTurnEnd;
constexpr int32_t kPrefix[] = {151644, 8948, 198, 151645, 198, 151644, 872, 198, 151669};

std::string nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  TAMSEL_CHECK(U_SUCCESS(status), "ICU's NFC data is available");
  const icu::UnicodeString normalized =
      normalizer->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size()))), status);
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

bool isWhiteSpaceCharacter(const TextCharacter& c) {
  return !c.scalars.empty() && std::ranges::all_of(c.scalars, [](char32_t s) { return u_isUWhiteSpace(UChar32(s)) != 0; });
}

std::vector<int32_t> headerOf(const ScoringLanguage& language) {
  std::vector<int32_t> header{kHeaderWord};
  header.insert(header.end(), language.nameTokens.begin(), language.nameTokens.end());
  header.push_back(kTranscriptMarker);
  return header;
}

mx::array logSoftmax(const mx::array& logits) { return logits - mx::logsumexp(logits, std::vector<int>{-1}, true); }

std::vector<std::string> whitespaceWords(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (const TextCharacter& c : textCharacters(text)) {
    if (isWhiteSpaceCharacter(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current += c.text;
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// Lowercase, and lowercase with the first character upper-cased (ICU's full case mappings).
std::pair<std::string, std::string> caseForms(const std::string& word) {
  icu::UnicodeString lower = icu::UnicodeString::fromUTF8(word);
  lower.toLower(icu::Locale::getRoot());
  std::string lowered, capital;
  lower.toUTF8String(lowered);
  const int32_t first = lower.moveIndex32(0, 1);
  icu::UnicodeString head = lower.tempSubString(0, first);
  head.toUpper(icu::Locale::getRoot());
  (head + lower.tempSubString(first)).toUTF8String(capital);
  return {lowered, capital};
}

}  // namespace

std::string description(const KnownTextFailure& failure) {
  return std::visit([](const auto& e) -> std::string { return e.description(); }, failure);
}

KnownTextScorer::KnownTextScorer(std::shared_ptr<Qwen3Decoder> decoder_, std::shared_ptr<Qwen3AudioEncoder> encoder_,
                                 ByteLevelBPE tokenizer_, std::unordered_map<int32_t, std::vector<uint8_t>> tokenBytes_,
                                 std::shared_ptr<ForcedAligner> aligner_, mx::Dtype dtype_)
    : decoder(std::move(decoder_)),
      encoder(std::move(encoder_)),
      tokenizer(std::move(tokenizer_)),
      tokenBytes(std::move(tokenBytes_)),
      aligner(std::move(aligner_)),
      mel(MelConfig{16000, 400, 160, 128}),
      dtype(dtype_) {}

std::expected<std::shared_ptr<KnownTextScorer>, std::variant<OfflineLoadError, TokenizerError>> KnownTextScorer::load(
    const std::filesystem::path& pack, std::shared_ptr<ForcedAligner> aligner,
    std::optional<std::filesystem::path> tokenizerDirectory) {
  auto asr = OfflineASR::load(pack, "timing-head.safetensors");
  if (!asr) return std::unexpected(std::move(asr.error()));
  std::unordered_map<int32_t, std::vector<uint8_t>> bytes;
  for (size_t id = 0; id < (*asr)->tokenBytes.size(); ++id)
    if (!(*asr)->tokenBytes[id].empty()) bytes.emplace(int32_t(id), (*asr)->tokenBytes[id]);
  std::optional<ByteLevelBPE> tokenizer;
  if (aligner) {
    tokenizer = aligner->tokenizer;
  } else if (tokenizerDirectory) {
    auto loaded = ByteLevelBPE::load(*tokenizerDirectory);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    tokenizer = std::move(*loaded);
  } else {
    return std::unexpected(OfflineLoadError(
        InferenceError::tokenizerUnavailable("KnownTextScorer needs an aligner or a tokenizer directory")));
  }
  return std::make_shared<KnownTextScorer>((*asr)->decoder, (*asr)->encoder, std::move(*tokenizer), std::move(bytes),
                                           std::move(aligner), (*asr)->dtype);
}

std::span<const uint8_t> KnownTextScorer::bytesOf(int32_t id) const {
  const auto found = tokenBytes.find(id);
  return found == tokenBytes.end() ? std::span<const uint8_t>() : std::span<const uint8_t>(found->second);
}

bool KnownTextScorer::hasKept(std::string_view text) {
  for (const TextCharacter& c : textCharacters(text))
    if (std::ranges::any_of(c.scalars, isKeptScalar)) return true;
  return false;
}

std::vector<KnownTextScorer::Segment> KnownTextScorer::segments(std::string_view text) {
  std::vector<Segment> out;
  Segment current;
  int64_t bytes = 0, units = 0;
  auto emit = [&] {
    if (current.text.empty()) return;
    current.bytes.upper = bytes;
    current.utf16.upper = units;
    current.isWord = hasKept(current.text);
    out.push_back(std::move(current));
    current = {};
  };
  for (const TextCharacter& c : textCharacters(text)) {
    if (isWhiteSpaceCharacter(c)) {
      emit();
    } else {
      if (current.text.empty()) current.bytes.lower = bytes, current.utf16.lower = units;
      current.text += c.text;
    }
    bytes += int64_t(c.text.size());
    units += c.utf16Length;
  }
  emit();
  return out;
}

std::expected<std::vector<KnownTextScorer::TokenSpan>, InferenceError> KnownTextScorer::tokenSpans(
    std::span<const int32_t> ids, std::string_view text) const {
  std::vector<TokenSpan> spans;
  std::string running;
  int64_t p = 0;
  for (int32_t id : ids) {
    const auto b = bytesOf(id);
    running.append(b.begin(), b.end());
    TokenSpan span{{p, p + int64_t(b.size())}, std::nullopt, false};
    const auto first = std::ranges::find_if(b, [](uint8_t c) { return c != 0x20 && c != 0x09 && c != 0x0A && c != 0x0D; });
    if (first != b.end()) span.anchor = p + (first - b.begin());
    const std::string decoded = UTF8Decoder::replacing(b);
    const bool wholeUTF8 = decoded == std::string(b.begin(), b.end());
    span.content = hasKept(decoded) ||
                   (std::ranges::any_of(b, [](uint8_t c) { return c >= 0x80; }) && !wholeUTF8);
    spans.push_back(span);
    p += int64_t(b.size());
  }
  if (running != text) return std::unexpected(InferenceError::tokenizerUnavailable("tokenizer round trip differs from the text"));
  return spans;
}

mx::array KnownTextScorer::encode(std::span<const float> samples) const {
  const mx::array features = mel.computeMel(samples, true);
  if (features.shape(2) == 0) return mx::zeros({0, int(decoder->config.hiddenSize)}, dtype);
  mx::array rows = mx::squeeze((*encoder)(mx::astype(features, dtype)), 0);
  mx::eval(rows);
  return rows;
}

KnownTextScorer::Caches KnownTextScorer::makeCaches() const {
  Caches caches;
  for (int64_t i = 0; i < decoder->config.nLayers; ++i) caches.push_back(std::make_shared<OfflineKV>());
  return caches;
}

std::vector<OfflineCache*> KnownTextScorer::pointers(Caches& caches) const {
  std::vector<OfflineCache*> out;
  for (auto& cache : caches) out.push_back(cache.get());
  return out;
}

void KnownTextScorer::trim(Caches& caches, int64_t toOffset) {
  for (auto& cache : caches) cache->trim(cache->offset() - toOffset);
}

mx::array KnownTextScorer::logits(const mx::array& hidden) const { return mx::astype(decoder->lmHead(hidden), mx::float32); }

mx::array KnownTextScorer::embedRows(std::span<const int32_t> ids) const {
  return decoder->embed(mx::array(ids.begin(), {1, int(ids.size())}, mx::int32));
}

mx::array KnownTextScorer::prefill(const std::optional<mx::array>& rows, std::span<const int32_t> header, Caches& caches) const {
  const mx::array prefix = mx::squeeze(embedRows(kPrefix), 0);
  std::vector<int32_t> tail(std::begin(kSuffix), std::end(kSuffix));
  tail.insert(tail.end(), header.begin(), header.end());
  std::vector<mx::array> parts{prefix};
  if (rows && rows->shape(0) > 0) parts.push_back(mx::astype(*rows, prefix.dtype()));
  parts.push_back(mx::squeeze(embedRows(tail), 0));
  const mx::array x = mx::expand_dims(mx::concatenate(parts, 0), 0);
  const mx::array hidden = decoder->forwardOffline(x, pointers(caches), OfflineMask::causalMask(), std::nullopt);
  const int last = hidden.shape(1) - 1;
  return mx::reshape(logits(mx::slice(hidden, {0, last, 0}, {1, last + 1, hidden.shape(2)})), {-1});
}

mx::array KnownTextScorer::append(std::span<const int32_t> ids, Caches& caches) const {
  const mx::array x = embedRows(ids);
  const int h = int(caches.front()->offset()), m = int(ids.size());
  std::vector<float> mask(size_t(m) * size_t(h + m), 0.0f);
  for (int i = 0; i < m; ++i)
    for (int c = h + i + 1; c < h + m; ++c) mask[size_t(i) * size_t(h + m) + size_t(c)] = -std::numeric_limits<float>::infinity();
  const mx::array additive = mx::astype(mx::array(mask.begin(), {1, 1, m, h + m}, mx::float32), x.dtype());
  return decoder->forwardOffline(x, pointers(caches), OfflineMask::array(additive), std::nullopt);
}

KnownTextScorer::Forced KnownTextScorer::teacherForce(std::span<const int32_t> ids, const mx::array& after, Caches& caches,
                                                      bool scoreEnd) const {
  Forced forced;
  if (ids.empty()) {
    if (scoreEnd) forced.logProbs.push_back(logSoftmax(after).data<float>()[kTurnEnd]);
    return forced;
  }
  const int m = int(ids.size());
  const mx::array hidden = append(ids, caches);
  const mx::array rows = mx::concatenate({mx::reshape(after, {1, -1}), mx::squeeze(logits(hidden), 0)}, 0);  // [m + 1, V]
  const mx::array scores = logSoftmax(rows);
  std::vector<int32_t> targets(ids.begin(), ids.end());
  targets.push_back(kTurnEnd);
  const mx::array picked =
      mx::squeeze(mx::take_along_axis(scores, mx::array(targets.begin(), {m + 1, 1}, mx::int32), 1), 1);
  const mx::array top = mx::astype(mx::argmax(scores, 1), mx::int32);
  const mx::array best = mx::max(scores, 1);
  mx::eval({picked, top, best});
  forced = {hostValues<float>(picked), hostValues<int32_t>(top), hostValues<float>(best)};
  if (!scoreEnd) {
    forced.logProbs.pop_back();
    forced.topIDs.pop_back();
    forced.topLogProbs.pop_back();
  }
  return forced;
}

KnownTextFreeDecode KnownTextScorer::freeDecode(const mx::array& after, Caches& caches, double seconds) const {
  const int64_t start = caches.front()->offset();
  const int64_t cap = std::min<int64_t>(int64_t(seconds * 12) + 32, 1024);
  KnownTextFreeDecode out{"", {}, ASRDecodeResult::Stop::maxTokens};
  std::vector<int32_t> ids;
  mx::array current = after;
  while (int64_t(ids.size()) < cap) {
    const mx::array scores = logSoftmax(current);
    const mx::array choice = mx::astype(mx::argmax(scores), mx::int32);
    const int32_t id = choice.item<int32_t>();
    if (id == kEndOfText || id == kTurnEnd) {
      out.stop = ASRDecodeResult::Stop::eos;
      break;
    }
    const float p = scores.data<float>()[id];
    const std::string piece = UTF8Decoder::replacing(bytesOf(id));
    out.tokens.push_back({id, piece, p, id, p, std::nullopt, std::nullopt, hasKept(piece)});
    ids.push_back(id);
    if (const auto tail = OfflineASR::repeatingTail(ids)) {
      ids.resize(ids.size() - size_t(tail->second));
      out.tokens.resize(out.tokens.size() - size_t(tail->second));
      out.stop = ASRDecodeResult::Stop::repetition;
      break;
    }
    const int32_t one[] = {id};
    const mx::array hidden = decoder->forwardOffline(embedRows(one), pointers(caches), OfflineMask::none(), std::nullopt);
    current = mx::reshape(logits(hidden), {-1});
  }
  trim(caches, start);

  std::vector<uint8_t> bytes;
  for (int32_t id : ids) {
    const auto b = bytesOf(id);
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  std::string text;
  if (!bytes.empty()) {
    const auto tail = UTF8Decoder::incompleteTailStart(bytes);
    const std::span<const uint8_t> before(bytes.data(), tail.value_or(0));
    const std::string head = UTF8Decoder::replacing(before);
    if (tail && head == std::string(before.begin(), before.end()))
      text = head;
    else
      text = UTF8Decoder::replacing(bytes);
  }
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  out.text = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
  return out;
}

std::vector<WordScore> KnownTextScorer::buildWords(const std::vector<Segment>& segments, const std::vector<TokenSpan>& spans,
                                                   const std::vector<KnownTextToken>& tokens,
                                                   const std::optional<std::vector<AlignedWord>>& aligned) const {
  bool timed = false;
  if (aligned) {
    size_t units = 0;
    for (const auto& segment : segments)
      if (segment.isWord) units += ForcedAligner::words(segment.text).size();
    timed = units == aligned->size();
  }
  const bool withNoAudio = !tokens.empty() && tokens.front().noAudioLogProb.has_value();
  const bool withSilence = !tokens.empty() && tokens.front().silenceLogProb.has_value();
  size_t cursor = 0;
  std::vector<WordScore> words;
  for (const auto& segment : segments) {
    if (!segment.isWord) continue;
    std::vector<size_t> inRange, chosen;
    for (size_t i = 0; i < spans.size(); ++i)
      if (spans[i].anchor && segment.bytes.lower <= *spans[i].anchor && *spans[i].anchor < segment.bytes.upper) inRange.push_back(i);
    for (size_t i : inRange)
      if (spans[i].content) chosen.push_back(i);
    if (chosen.empty()) chosen = inRange;

    WordScore word;
    word.text = segment.text;
    word.location = segment.utf16.lower;
    word.length = segment.utf16.upper - segment.utf16.lower;
    float noAudio = 0, silence = 0;
    for (size_t k = 0; k < chosen.size(); ++k) {
      const auto& token = tokens[chosen[k]];
      word.logProb += token.logProb;
      word.minLogProb = k == 0 ? token.logProb : std::min(word.minLogProb, token.logProb);
      word.margin += token.logProb - token.topLogProb;
      noAudio += token.noAudioLogProb.value_or(0);
      silence += token.silenceLogProb.value_or(0);
    }
    if (withNoAudio) word.noAudioLogProb = noAudio;
    if (withSilence) word.silenceLogProb = silence;
    if (timed) {
      const size_t units = ForcedAligner::words(segment.text).size();
      if (units >= 1) {
        word.start = (*aligned)[cursor].start;
        word.end = (*aligned)[cursor + units - 1].end;
        cursor += units;
      }
    }
    if (!chosen.empty()) word.tokenRange = {int64_t(chosen.front()), int64_t(chosen.back()) + 1};
    word.score = word.logProb;
    words.push_back(std::move(word));
  }
  return words;
}

std::expected<KnownTextResult, KnownTextFailure> KnownTextScorer::score(std::span<const float> samples, int64_t sampleRate,
                                                                        std::string_view rawText, const ScoringLanguage& language,
                                                                        const KnownTextOptions& options) {
  if (sampleRate < 1) return std::unexpected(KnownTextError{KnownTextError::Kind::unsupportedSampleRate, {}, sampleRate});
  // Every positive rate is converted, but not into an output no allocation could hold.
  if (sincOutputLength(samples.size(), sampleRate, 16000) > maxClipSamples)
    return std::unexpected(KnownTextError{KnownTextError::Kind::unsupportedSampleRate, {}, sampleRate});
  const std::vector<float> clip = sampleRate == 16000 ? std::vector<float>(samples.begin(), samples.end())
                                                      : resampleSinc(samples, sampleRate, 16000, resampleQuality);
  const double seconds = double(clip.size()) / 16000.0;

  PhaseTimings timings;
  // Durations are measured on the monotonic clock.
  auto timed = [&](const std::string& phase, auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    auto result = work();
    timings.seconds[phase] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
  };

  const std::string text = nfc(rawText);
  auto ids = tokenizer.encode(text);
  if (!ids) return std::unexpected(std::move(ids.error()));
  const std::vector<Segment> segs = segments(text);
  auto spans = tokenSpans(*ids, text);
  if (!spans) return std::unexpected(std::move(spans.error()));
  if (std::ranges::none_of(segs, &Segment::isWord)) return std::unexpected(KnownTextError{KnownTextError::Kind::noWords, text, 0});

  const mx::array rows = timed("encode", [&] { return encode(clip); });
  const std::vector<int32_t> header = headerOf(language);
  Caches caches = makeCaches();
  const mx::array after = timed("prefill", [&] { return prefill(rows, header, caches); });
  const int64_t promptLength = caches.front()->offset();
  const Forced forced = timed("teacher", [&] { return teacherForce(*ids, after, caches, true); });

  std::optional<KnownTextFreeDecode> free;
  if (options.freeDecode) {
    trim(caches, promptLength);
    free = timed("free", [&] { return freeDecode(after, caches, seconds); });
  }
  auto prior = [&](const std::optional<mx::array>& priorRows) {
    return timed("prior", [&] {
      Caches fresh = makeCaches();
      const mx::array start = prefill(priorRows, header, fresh);
      return teacherForce(*ids, start, fresh, true).logProbs;
    });
  };
  std::optional<std::vector<float>> noAudio, silence;
  if (options.noAudioPrior) noAudio = prior(std::nullopt);
  if (options.silencePrior) {
    const std::vector<float> zeros(clip.size(), 0.0f);
    silence = prior(encode(zeros));
  }

  std::vector<KnownTextToken> tokens;
  for (size_t i = 0; i < ids->size(); ++i) {
    const int32_t id = (*ids)[i];
    tokens.push_back({id, UTF8Decoder::replacing(bytesOf(id)), forced.logProbs[i], forced.topIDs[i], forced.topLogProbs[i],
                      noAudio ? std::optional((*noAudio)[i]) : std::nullopt,
                      silence ? std::optional((*silence)[i]) : std::nullopt, (*spans)[i].content});
  }

  std::optional<std::vector<AlignedWord>> aligned;
  if (options.align && aligner) {
    aligned = timed("align", [&] {
      auto items = aligner->align(clip, text);
      // An aligner that cannot tokenise the text leaves the words untimed rather than failing the score.
      return items ? std::move(*items) : std::vector<AlignedWord>{};
    });
  }

  KnownTextResult result;
  result.text = text;
  result.language = language.rawValue;
  if (!result.language.empty()) result.language[0] = char(std::toupper(static_cast<unsigned char>(result.language[0])));
  result.words = buildWords(segs, *spans, tokens, aligned);
  result.tokens = std::move(tokens);
  result.endLogProb = forced.logProbs[ids->size()];
  if (noAudio) result.noAudioEndLogProb = (*noAudio)[ids->size()];
  float sum = 0;
  for (const auto& word : result.words) sum += word.score;
  result.score = result.words.empty() ? 0.0f : sum / float(result.words.size());
  result.free = std::move(free);
  result.audioSeconds = seconds;
  result.timings = std::move(timings);
  return result;
}

std::string KnownTextScorer::recase(std::string_view text, const ScoringLanguage& language) {
  const std::vector<std::string> words = whitespaceWords(text);
  if (words.empty()) return std::string(text);
  Caches caches = makeCaches();
  mx::array after = prefill(std::nullopt, headerOf(language), caches);
  std::vector<std::string> kept;
  for (size_t i = 0; i < words.size(); ++i) {
    const auto [lower, capital] = caseForms(words[i]);
    std::vector<std::string> candidates{lower};
    if (capital != lower) candidates.push_back(capital);
    std::string bestForm;
    std::vector<int32_t> bestIDs;
    float bestSum = -std::numeric_limits<float>::infinity();
    for (const auto& form : candidates) {
      auto ids = tokenizer.encode(i == 0 ? form : " " + form);
      if (!ids || ids->empty()) continue;
      float sum = 0;
      for (float v : teacherForce(*ids, after, caches, false).logProbs) sum += v;
      for (auto& cache : caches) cache->trim(int64_t(ids->size()));
      if (bestIDs.empty() || sum > bestSum) bestForm = form, bestIDs = *ids, bestSum = sum;
    }
    if (bestIDs.empty()) {
      kept.push_back(lower);  // a form the tokenizer cannot write is kept as it is
      continue;
    }
    kept.push_back(bestForm);
    const mx::array hidden = append(bestIDs, caches);
    const int last = hidden.shape(1) - 1;
    after = mx::reshape(logits(mx::slice(hidden, {0, last, 0}, {1, last + 1, hidden.shape(2)})), {-1});
  }
  std::string out;
  for (const auto& word : kept) out += (out.empty() ? "" : " ") + word;
  return out;
}

}  // namespace tamsel::engine
