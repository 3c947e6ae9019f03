// <FileName>.dfx beside every file base's <FileName>.dir listing: the CRC-64
// of each listed name, upper-cased, one 8-byte key per listing record.

#include <string>

#include "convert/conversions.h"
#include "driver/config_prefix.h"
#include "records/file_base_records.h"
#include "records/file_list_records.h"
#include "support/console.h"
#include "support/crc64.h"
#include "support/file_buffer.h"
#include "support/platform.h"
#include "support/text.h"

namespace corvak {

namespace {

constexpr uint8_t kShareMode = 66;

// Builds one index under a staging name. A listing that cannot be opened,
// or an index that cannot be created, is skipped. Returns the console text
// of a failed read or write, or "".
std::string BuildIndex(const TFileBaseRecordOld& base, Step& step) {
  std::string listing_name = DataFile(JoinName(base.FileName.View(), ".dir"));
  std::string index_name = DataFile(JoinName(base.FileName.View(), ".dfx"));
  std::string staged_name = JoinName(index_name, ".new");
  TFileBuffer listing(16384);
  TFileBuffer index(4096);
  if (!listing.Open(listing_name, sizeof(TFileListRecord), TFileBuffer::kOpenExisting, kShareMode, 0)) return "";
  if (platform::IsDirectory(index_name)) return "";  // no index can take that name
  if (!index.Open(staged_name, sizeof(TFileIndexRecord), TFileBuffer::kCreateTruncate, kShareMode, 0)) return "";
  step.Stage(staged_name, index_name);

  TFileListRecord entry;
  TFileIndexRecord key;
  // A trailing partial listing record makes no index record.
  while (!listing.EndOfFile() && listing.ReadRecord(&entry)) {
    key.NameCrc.Set(StringCrc64(UpperCase(entry.ListedName.View())));
    index.WriteRecord(&key);
  }
  index.Close();
  listing.Close();
  std::string failure;
  if (listing.ReadError() != 0) failure = "UNABLE TO READ " + MessageName(listing_name);
  else if (index.ReadError() != 0) failure = "UNABLE TO READ " + MessageName(staged_name);
  else if (index.WriteError() != 0) failure = "UNABLE TO WRITE " + MessageName(staged_name);
  if (!failure.empty()) step.Discard(staged_name);
  return failure;
}

}  // namespace

bool BuildFileIndexes(Step& step) {
  Print("Creating filebase list indexes           : ");
  std::string failure;
  TFileBuffer bases(8192);
  if (bases.Open(DataFile("fbases.dat"), sizeof(TFileBaseRecordOld), TFileBuffer::kOpenExisting, kShareMode, 0)) {
    TFileBaseRecordOld base;
    while (failure.empty() && !bases.EndOfFile() && bases.ReadRecord(&base)) failure = BuildIndex(base, step);
    bases.Close();
    if (failure.empty() && bases.ReadError() != 0) failure = "UNABLE TO READ " + MessageName(DataFile("fbases.dat"));
  }
  PrintLine(failure.empty() ? "DONE" : failure);
  return failure.empty();
}

}  // namespace corvak
