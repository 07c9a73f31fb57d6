// A shared folder's file as the cloud store reads it (another machine, a sync tool or anyone who
// can write the folder put it there), and the same bytes as a file name and as the store's replica
// file. Contract: any bytes decode or are refused with a reason; a decoded record writes a text that
// reads back equal and writes the same text again; a name stands for a key only when it is that
// key's one encoding, which never leaves the folder or hides; a replica reads back as it wrote.
#include "fuzz/support/fuzz_target.h"
#include "platform/cloud_kv/cloud_record.h"
#include "platform/cloud_kv/cloud_replica.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsel::platform;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto input = tamsel::fuzz::text(data, size);

  const auto record = decodeCloudFile(input);
  if (!record) {
    TAMSEL_CHECK(!record.error().empty(), "a refusal without a reason");
  } else {
    const std::string written = encodeCloudFile(*record);
    const auto again = decodeCloudFile(written);
    TAMSEL_CHECK(again.has_value(), "a written record does not read back: " + written);
    TAMSEL_CHECK(*again == *record, "a written record reads back as another: " + written);
    TAMSEL_CHECK(encodeCloudFile(*again) == written, "a record writes two texts");
    const std::string name = cloudFileName(record->key);
    TAMSEL_CHECK(cloudKeyOfFileName(name) == record->key, "a key's file name does not read back: " + name);
  }

  if (size <= 255) {
    if (const auto key = cloudKeyOfFileName(input)) {
      TAMSEL_CHECK(cloudFileName(*key) == input, "a name stands for a key it is not the encoding of");
      TAMSEL_CHECK(input.find('/') == std::string_view::npos && !input.starts_with('.'), "a key's name leaves the folder or hides");
    }
  }

  if (const auto replica = CloudReplica::decode(input)) {
    const std::string written = replica->encode();
    const auto again = CloudReplica::decode(written);
    TAMSEL_CHECK(again.has_value(), "a written replica does not read back: " + written);
    TAMSEL_CHECK(again->encode() == written, "a replica writes two texts");
  }
  return 0;
}
