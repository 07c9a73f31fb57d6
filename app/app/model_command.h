#pragma once
// "Tamsel model fetch [NAME]", "model use DIR", "model list", "model remove NAME": the speech model
// from the model hub by name (the hub's environment as its own client reads it: HF_ENDPOINT, HF_HOME,
// HF_HUB_CACHE, HF_TOKEN, HF_HUB_OFFLINE, the time-outs; CURL_CA_BUNDLE names the authorities to trust
// in place of the system's), or from a folder the user chooses. Fetch downloads every file of the
// repository into the hub cache (resumed, verified: platform/http/hub) with a progress bar on a
// terminal and plain lines otherwise, then makes its pack, installs it and chooses it for the next load
// (model_preparation.h), as use does with the folder given; a Tamsel running in this session is told
// over the session bus and switches to it at once (RunningInstance::tell), else it waits for its next
// start. Fetch without a name takes the model chosen before ("tamsel.asr.checkpointModel", which a
// fetch of one of the hub's models stores), else the 0.6B. Fetch of Qwen/Qwen3-ForcedAligner-0.6B makes the forced
// aligner's pack for file transcriptions (installAlignerFolder) and chooses nothing. Remove refuses a model that a download holds. Errors are printed in words, one line on
// standard error, status 1.
#include <optional>
#include <span>
#include <string>

namespace tamsel::app {

// Qwen3-ASR-0.6B unless the user chose another (Qwen/Qwen3-ASR-1.7B, the larger model).
inline constexpr const char* defaultHubModel = "Qwen/Qwen3-ASR-0.6B";

std::optional<int> runModelCommandIfRequested(std::span<const std::string> arguments);

}  // namespace tamsel::app
