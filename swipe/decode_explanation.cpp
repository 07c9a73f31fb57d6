// SwipeDecoder::explain: the decoder's per-word scoring for one given word, each gate a flag.
#include <cmath>

#include "swipe/swipe_decoder.h"

namespace tamsel::swipe {

SwipeDecoder::Explanation SwipeDecoder::explain(std::span<const Vec2> points, std::string_view word,
                                                std::optional<std::string_view> previous, bool partial) {
  const DecoderParams& p = params_;
  const float reciprocal = 1.0f / geometry_.pitch;
  std::vector<Vec2> scaled;
  scaled.reserve(points.size());
  for (const Vec2 point : points) scaled.push_back(point * reciprocal);
  Explanation explanation;
  explanation.pathLength = arcLength(scaled);
  if (templateLength_.size() < static_cast<std::size_t>(lexicon_.count())) refreshLengths();
  const std::optional<int> id = lexicon_.index(word);
  if (!id || scaled.size() < 2) return explanation;

  const auto keys = lexicon_.keys(*id);
  const float length = templateLength_[static_cast<std::size_t>(*id)];
  const float pathLength = explanation.pathLength;
  explanation.inLexicon = true;
  explanation.templateLength = length;
  explanation.lengthOK = length >= pathLength * p.minLengthRatio - p.lengthSlack &&
                         length <= p.lengthSlack + pathLength * p.maxLengthRatio;
  const float dStart = scaled.front().distance(centers_[keys.front()]);
  const float dEnd = scaled.back().distance(centers_[keys.back()]);
  explanation.startOK = dStart <= p.startRadius;
  explanation.endOK = dEnd <= (partial ? p.partialEndRadius : p.endRadius);

  const auto n = static_cast<std::size_t>(p.n);
  std::vector<Vec2> trace(n, scaled[0]);
  resample(scaled, pathLength, trace);
  std::vector<Vec2> corners;
  std::vector<Vec2> templ(n);
  templateOf(*id, corners, templ);
  std::vector<Vec2> traceShape = trace;
  std::vector<Vec2> templateShape = templ;
  normalize(traceShape, p.minShapeScale);
  normalize(templateShape, p.minShapeScale);
  const auto mean = [](std::span<const Vec2> a, std::span<const Vec2> b) {
    float sum = 0;
    for (std::size_t j = 0; j < a.size(); ++j) sum += a[j].distance(b[j]);
    return sum / static_cast<float>(a.size());
  };
  std::vector<float> rows;
  const int band = static_cast<int>(std::min<std::int64_t>(p.band, p.n));
  const float location = p.elastic ? elasticDistance(trace, templ, band, rows) : mean(trace, templ);
  const float shape = p.elastic && p.elasticShape ? elasticDistance(traceShape, templateShape, band, rows)
                                                  : mean(traceShape, templateShape);

  std::optional<int> previousId;
  if (previous) previousId = lexicon_.index(*previous);
  const float lm = lexicon_.lmLogProb(*id, previousId);
  float ends = 0;
  if (p.sigmaEnds > 0) {
    const float e = partial ? 0.0f : dEnd;
    ends = (dStart * dStart + e * e) / (2 * p.sigmaEnds * p.sigmaEnds);
  }
  const float score = -shape * shape / (2 * p.sigmaShape * p.sigmaShape) -
                      location * location / (2 * p.sigmaLocation * p.sigmaLocation) - ends + p.lmWeight * lm;
  explanation.candidate = Candidate{lexicon_.word(*id), *id, score, shape, location, lm};
  return explanation;
}

}  // namespace tamsel::swipe
