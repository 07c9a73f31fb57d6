#include "app/app/vocabulary_service.h"

#include <iostream>
#include <iterator>


namespace tamsel::app {

std::optional<int> runAddToVocabularyIfRequested(std::span<const std::string> arguments) {
  if (arguments.size() < 2 || arguments[1] != "add-to-vocabulary") return std::nullopt;
  std::string text;
  if (arguments.size() > 2) {
    for (std::size_t i = 2; i < arguments.size(); ++i) text += (i > 2 ? " " : "") + arguments[i];
  } else {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  auto bus = platform::session::SessionBus::connectToSession(platform::Clock::monotonic(), std::chrono::seconds(5));
  if (!bus) {
    std::cerr << "Tamsel add-to-vocabulary: no session bus\n";
    return 1;
  }
  if (auto called = platform::session::TextService::call(*bus, vocabularyServiceName(), text); !called) {
    std::cerr << "Tamsel add-to-vocabulary: " << called.error().description() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace tamsel::app
