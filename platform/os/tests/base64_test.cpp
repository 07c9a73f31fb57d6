#include "platform/os/base64.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/crypto.h"
#include "platform/testing/child_process.h"
#include "platform/testing/hex_bytes.h"

namespace tamsel::platform {
namespace {

using testing::bytesOf;

TEST(Base64, EncodesTheRfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64Encode(bytesOf(plain)), encoded);
    EXPECT_EQ(base64Decode(encoded), bytesOf(plain));
  }
  std::vector<std::uint8_t> every(256);
  for (int i = 0; i < 256; ++i) every[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(base64Decode(base64Encode(every)), every);
}

// Each text is decoded here and by Python's base64.b64decode(validate=True); both must accept the
// same texts and give the same bytes.
TEST(Base64, StrictDecodingAgreesWithPython) {
  const std::vector<std::string> texts = {
      "",          "QUJD",       "QUI=",     "QQ==",       "QR==",     "QUJ=",      // well formed, loose low bits
      "QUJD\n",    "QUJD\r\n",   "QU JD",    " QUJD",      "QUJD\t",              // white space, line breaks
      "QUJDRA==\nQUJD",                                                           // a signature split over lines
      "QUI",       "QUJDR",      "A",        "QUJDRA",                            // bad lengths
      "QQ=A",      "QQ==QQ==",   "Q===",     "====",       "=QUJ",     "QUI==",     // fill in the wrong place
      "QUJ-",      "QUJ_",       "QU\xc3\xa9",  "QUJ\x01",                          // outside the alphabet
  };
  std::vector<std::string> argv = {TAMSEL_PYTHON, "-c",
                                   "import base64, sys\n"
                                   "for t in sys.argv[1:]:\n"
                                   "  try: print(base64.b64decode(t.encode('utf-8', 'surrogateescape'), validate=True).hex())\n"
                                   "  except Exception: print('invalid')\n"};
  argv.insert(argv.end(), texts.begin(), texts.end());
  auto python = testing::runProgram(argv);
  ASSERT_EQ(python.status, 0);
  std::istringstream lines(python.output);
  for (const auto& text : texts) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected));
    auto decoded = base64Decode(text);
    EXPECT_EQ(decoded ? hexText(*decoded) : "invalid", expected) << "text \"" << text << "\"";
  }
}

}  // namespace
}  // namespace tamsel::platform
