#pragma once
// FileTranscriptionError: every failure a window or a job can report, each passed on with its own text:
// the models' (Qwen3RuntimeError), the scheduler's (ASRWindowingError), the job's own (JobError), the
// cancellation a job's continue predicate asks for, and a failure of the caller's own code (a model-call
// hook's, such as the model gate refusing work, or a per-window action's).
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/file_transcription/qwen3_runtime_error.h"
#include "engine/file_transcription/window_scheduler.h"
#include "platform/base/one_of.h"

namespace tamsel::engine::FileTranscription {

struct JobErrorCases {
  struct audioPastDeclaredLength {
    static constexpr std::string_view name = "audioPastDeclaredLength";
    std::int64_t declared = 0;
    std::int64_t received = 0;
    bool operator==(const audioPastDeclaredLength&) const = default;
  };
  struct lengthMismatch {
    static constexpr std::string_view name = "lengthMismatch";
    std::int64_t declared = 0;
    std::int64_t received = 0;
    bool operator==(const lengthMismatch&) const = default;
  };
  struct finished {
    static constexpr std::string_view name = "finished";
    bool operator==(const finished&) const = default;
  };
};

struct JobError : JobErrorCases,
                  platform::OneOf<JobErrorCases::audioPastDeclaredLength, JobErrorCases::lengthMismatch,
                                  JobErrorCases::finished> {
  using OneOf::OneOf;
  std::string description() const;
};

struct FileTranscriptionErrorCases {
  struct runtime {
    static constexpr std::string_view name = "runtime";
    Qwen3RuntimeError error;
  };
  struct windowing {
    static constexpr std::string_view name = "windowing";
    ASRWindowingError error;
  };
  struct job {
    static constexpr std::string_view name = "job";
    JobError error;
  };
  // The job's continue predicate said stop before a window.
  struct cancelled {
    static constexpr std::string_view name = "cancelled";
  };
  // A model-call hook's or a per-window action's own failure, in its text.
  struct caller {
    static constexpr std::string_view name = "caller";
    std::string message;
  };
};

struct FileTranscriptionError
    : FileTranscriptionErrorCases,
      platform::OneOf<FileTranscriptionErrorCases::runtime, FileTranscriptionErrorCases::windowing,
                      FileTranscriptionErrorCases::job, FileTranscriptionErrorCases::cancelled,
                      FileTranscriptionErrorCases::caller> {
  using OneOf::OneOf;
  FileTranscriptionError(Qwen3RuntimeError error) : OneOf(runtime{std::move(error)}) {}    // NOLINT
  FileTranscriptionError(ASRWindowingError error) : OneOf(windowing{std::move(error)}) {}  // NOLINT
  FileTranscriptionError(JobError error) : OneOf(job{std::move(error)}) {}                 // NOLINT
  // "cancelled" for a cancellation; otherwise the wrapped error's own text.
  std::string description() const;
};

}  // namespace tamsel::engine::FileTranscription
