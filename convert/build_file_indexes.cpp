// <FileName>.dfx beside every file base's <FileName>.dir listing: the CRC-64
// of each listed name, upper-cased, one 8-byte key per listing record.

#include <string>
#include <vector>

#include "convert/conversions.h"
#include "convert/each_base.h"
#include "driver/config_prefix.h"
#include "records/file_base_records.h"
#include "records/file_list_records.h"
#include "support/console.h"
#include "support/crc64.h"
#include "support/file_access.h"
#include "support/file_buffer.h"
#include "support/platform.h"
#include "support/text.h"

namespace corvak {

namespace {

// Builds one index under its staging name. A listing that cannot be
// opened, or an index that cannot be created, is skipped.
BaseOutcome BuildIndex(const std::string& listing_name, const BaseFile& index_file) {
  BaseOutcome outcome;
  TFileBuffer listing(16384);
  TFileBuffer index(4096);
  if (!listing.Open(listing_name, sizeof(TFileListRecord), TFileBuffer::kOpenExisting, kShareMode, 0)) return outcome;
  if (platform::IsDirectory(index_file.Target)) return outcome;  // no index can take that name
  if (!index.Open(index_file.Staged, sizeof(TFileIndexRecord), TFileBuffer::kCreateTruncate, kShareMode, 0))
    return outcome;
  outcome.Created = true;

  TFileListRecord entry;
  TFileIndexRecord key;
  // A trailing partial listing record makes no index record.
  while (!listing.EndOfFile() && listing.ReadRecord(&entry)) {
    key.NameCrc.Set(StringCrc64(UpperCase(entry.ListedName.View())));
    index.WriteRecord(&key);
  }
  index.Close();
  listing.Close();
  if (listing.ReadError() != 0) outcome.Failure = "UNABLE TO READ " + MessageName(listing_name);
  else if (index.ReadError() != 0) outcome.Failure = "UNABLE TO READ " + MessageName(index_file.Staged);
  else if (index.WriteError() != 0) outcome.Failure = "UNABLE TO WRITE " + MessageName(index_file.Staged);
  return outcome;
}

}  // namespace

bool BuildFileIndexes(Step& step) {
  Print("Creating filebase list indexes           : ");
  std::string failure;
  TFileBuffer bases(8192);
  if (bases.Open(DataFile("fbases.dat"), sizeof(TFileBaseRecordOld), TFileBuffer::kOpenExisting, kShareMode, 0)) {
    std::vector<std::string> listings;
    std::vector<BaseFile> indexes;
    TFileBaseRecordOld base;
    while (!bases.EndOfFile() && bases.ReadRecord(&base)) {
      listings.push_back(DataFile(JoinName(base.FileName.View(), ".dir")));
      indexes.push_back(BaseFileFor(DataFile(JoinName(base.FileName.View(), ".dfx"))));
    }
    bases.Close();
    failure = ConvertEachBase(indexes, step, [&](size_t i) { return BuildIndex(listings[i], indexes[i]); });
    if (failure.empty() && bases.ReadError() != 0) failure = "UNABLE TO READ " + MessageName(DataFile("fbases.dat"));
  }
  PrintLine(failure.empty() ? "DONE" : failure);
  return failure.empty();
}

}  // namespace corvak
