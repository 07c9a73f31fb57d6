// The model hub's answers as its client reads them (platform/http/hub/hub_answers.h). The input's first
// byte picks the reader: the tree, the revision, header lines ("Name: value") of a file's answer, or
// an address and the Location it answered with (two lines).
// Contract: any bytes read or are refused, never a fault; every path a read tree gives passes the
// snapshot check, is listed once, and names a blob of 40 or 64 hex digits; a read content range is
// ordered; a Location the client follows leads to https, or to plain http only from and to this
// computer; a shown address holds no query.
#include <cctype>
#include <set>
#include <string>

#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"
#include "platform/http/hub/hub_answers.h"
#include "platform/http/loopback_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsel::platform;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  if (size == 0) return 0;
  const std::span<const std::uint8_t> body(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  switch (data[0] % 4) {
    case 0: {
      auto files = hub::parseTree(body);
      if (!files) return 0;
      std::set<std::string> paths;
      for (const auto& file : *files) {
        TAMSEL_CHECK(hub::isSafeFilePath(file.path), "a tree path that leaves the snapshot");
        TAMSEL_CHECK(paths.insert(file.path).second, "a tree path listed twice");
        TAMSEL_CHECK(file.etag().size() == (file.sha256 ? 64u : 40u), "a blob name of the wrong length");
      }
      return 0;
    }
    case 1: {
      auto commit = hub::parseRevisionCommit(body);
      if (commit) TAMSEL_CHECK(hub::isCommitHash(*commit), "a revision commit that is not a commit hash");
      return 0;
    }
    case 3: {
      const auto newline = text.find('\n');
      const auto from = text.substr(0, newline);
      const auto location = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
      const auto to = hub::resolvedLocation(from, location);
      if (hub::mayLeadTo(from, to)) {
        std::string scheme(to.substr(0, to.find(':')));
        for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        TAMSEL_CHECK(scheme == "https" || (scheme == "http" && tamsel::platform::isPlainHttpToThisComputer(to)), "a followed Location off https and this computer");
      }
      const auto shown = hub::shownAddress(to);
      TAMSEL_CHECK(shown.find_first_of("?#") == std::string::npos, "a shown address with its query");
      // The authority follows a scheme's "://" only where that comes before any path or query: in
      // "name:8080/a@b://user:pw@host" the rest is path, with no user to hide.
      const auto scheme = shown.find("://");
      const bool authority = scheme != std::string::npos && scheme < shown.find_first_of("/?");
      const auto host = shown.substr(authority ? scheme + 3 : 0);
      TAMSEL_CHECK(host.substr(0, host.find('/')).find('@') == std::string::npos, "a shown address with its user");
      return 0;
    }
    default: {
      HttpResponseHead head{.status = 200};
      std::size_t start = 0;
      while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (auto colon = line.find(':'); colon != std::string_view::npos)
          head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
        start = end + 1;
      }
      auto read = hub::readFileAnswerHeaders(head);
      if (read.commit) TAMSEL_CHECK(hub::isCommitHash(*read.commit), "a commit header that is not a commit hash");
      if (auto range = head.header("Content-Range")) {
        if (auto parsed = hub::parseContentRange(*range)) {
          TAMSEL_CHECK(parsed->first <= parsed->last, "a content range whose end comes before its start");
          TAMSEL_CHECK(!parsed->total || *parsed->total > parsed->last, "a content range past its total");
        }
      }
      return 0;
    }
  }
}
