#pragma once
// Gesture shapes for strokes on the keyboard surface: the template file ("tamsel-gesture-templates/1")
// and a $P point-cloud recogniser. Stroke and templates are resampled to n points, scaled and
// centred, and compared as point clouds by greedy matching, plus a weighted distance between the
// first and between the last points (so the drawing direction counts). The best template is accepted
// when its score and its margin to the runner-up are large enough.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "platform/base/file.h"
#include "platform/os/json.h"
#include "protocol/wire/decode_error.h"
#include "protocol/wire/fields.h"

namespace tamsel::swipe {

// The template file's own refusal: a domain, a code and a description.
struct GestureTemplatesError {
  static constexpr std::string_view domain = "GestureTemplates";
  enum Code : int {
    unsupported = 1,    // another tag, another algorithm, or rotation invariance
    resampleCount = 2,  // resampleCount below 1 (or past kMaxResampleCount)
    emptyTemplate = 3,  // a template without points
    shortPoint = 4,     // a point with fewer than two numbers
    greedyStep = 5,     // floor(n^(1 − greedyStepExponent)) does not fit a signed 64-bit integer
  };
  int code = unsupported;
  std::string description;
};

struct GestureTemplates {
  static constexpr std::string_view kSchema = "tamsel-gesture-templates/1";
  static constexpr std::int64_t kMaxResampleCount = 4096;

  struct Recognizer {
    std::string algorithm;           // "$P"
    std::int64_t resampleCount = 0;  // n
    std::string scale;               // carried, not interpreted
    std::string translateTo;         // carried, not interpreted
    bool rotationInvariant = false;
    double greedyStepExponent = 0;  // ε: every floor(n^(1 − ε))-th start point
    double scoreConstant = 0;       // score = max(0, (C − distance) / C)
    double endpointWeight = 0;
    double rejectBelowScore = 0;
    double minMargin = 0;
    static constexpr auto fields() {
      using R = Recognizer;
      using protocol::field;
      return std::make_tuple(field("algorithm", &R::algorithm), field("resampleCount", &R::resampleCount),
                             field("scale", &R::scale), field("translateTo", &R::translateTo),
                             field("rotationInvariant", &R::rotationInvariant),
                             field("greedyStepExponent", &R::greedyStepExponent),
                             field("scoreConstant", &R::scoreConstant), field("endpointWeight", &R::endpointWeight),
                             field("rejectBelowScore", &R::rejectBelowScore), field("minMargin", &R::minMargin));
    }
  };

  struct Template {
    std::string id;
    std::optional<std::string> mnemonic;
    std::optional<std::string> action;
    std::optional<std::string> status;
    std::optional<std::string> features;
    std::vector<std::vector<double>> points;  // x, y; further numbers ignored
    static constexpr auto fields() {
      using T = Template;
      using protocol::field;
      return std::make_tuple(field("id", &T::id), field("mnemonic", &T::mnemonic), field("action", &T::action),
                             field("status", &T::status), field("features", &T::features), field("points", &T::points));
    }
  };

  std::string schema;
  Recognizer recognizer;
  std::vector<Template> templates;

  static constexpr auto fields() {
    using G = GestureTemplates;
    using protocol::field;
    return std::make_tuple(field("schema", &G::schema), field("recognizer", &G::recognizer),
                           field("templates", &G::templates));
  }

  using LoadError = std::variant<platform::FileError, protocol::DecodeError, GestureTemplatesError>;
  static std::string description(const LoadError& error);

  // Reads and decodes the file, then accepts only tag "tamsel-gesture-templates/1", algorithm "$P"
  // without rotation invariance, and values within the recogniser's limits.
  static std::expected<GestureTemplates, LoadError> load(const std::filesystem::path& path);
  static std::expected<GestureTemplates, LoadError> decode(std::string_view json);
  // The limit this value breaks, or none.
  std::optional<GestureTemplatesError> brokenLimit() const;
  std::expected<std::string, platform::JSONWriteError> encode() const;
};

class GestureRecognizer {
 public:
  struct P {
    double x = 0;
    double y = 0;
    bool operator==(const P&) const = default;
  };
  struct Candidate {
    std::string id;
    double distance = 0;
    double score = 0;
  };
  struct Result {
    std::vector<Candidate> all;  // ascending distance; equal distances keep template order
    std::optional<std::string> accepted;
    const Candidate* best() const { return all.empty() ? nullptr : &all[0]; }
    const Candidate* runnerUp() const { return all.size() < 2 ? nullptr : &all[1]; }
    // Runner-up's distance (+∞ without one) minus the best's (0 without one).
    double margin() const;
  };
  struct Entry {
    std::string id;
    std::vector<P> cloud;  // normalised
  };

  // Built from a value in code too: one that breaks a limit recognises nothing.
  explicit GestureRecognizer(const GestureTemplates& templates);

  const GestureTemplates::Recognizer& params() const { return params_; }
  const std::vector<Entry>& templates() const { return templates_; }
  // Every template ranked against the stroke (drawn order); never fails.
  Result recognize(const std::vector<P>& stroke) const;

  static std::vector<P> normalize(const std::vector<P>& points, std::int64_t n);
  static std::vector<P> resample(const std::vector<P>& points, std::int64_t n);

 private:
  GestureTemplates::Recognizer params_;
  std::vector<Entry> templates_;
  bool usable_ = true;
};

}  // namespace tamsel::swipe
