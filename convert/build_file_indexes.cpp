// <FileName>.dfx beside every file base's <FileName>.dir listing: the CRC-64
// of each listed name, upper-cased, one 8-byte key per listing record.

#include <string>
#include <vector>

#include "commit/config_prefix.h"
#include "convert/base_files.h"
#include "convert/conversions.h"
#include "convert/each_base.h"
#include "records/file_base_records.h"
#include "records/file_list_records.h"
#include "support/crc64.h"
#include "support/failure.h"
#include "support/file_access.h"
#include "support/file_buffer.h"
#include "support/platform.h"
#include "support/text.h"

namespace corvak {

namespace {

// Gives a new index the attributes of the index it replaces or, when there
// is none, the owner, group and mode (less the execute bits) of its listing.
// Empty when that succeeded; otherwise why it failed.
std::string GiveIndexAttributes(Platform& platform, const TFileBuffer& listing, const TFileBuffer& index,
                                const std::string& replaced) {
  int old_index = -1;
  platform::OpenedFile old;
  if (!platform.OpenExisting(replaced, 0, &old_index, &old).Ok()) {
    const platform::CallResult given =
        platform.CopyAttributes(listing.Descriptor(), listing.OpenedFile(), index.Descriptor(), index.MadeAsProcess(),
                                false, 0111);
    return given.Ok() ? std::string() : given.Reason();
  }
  const platform::CallResult kept =
      platform.CopyAttributes(old_index, &old, index.Descriptor(), index.MadeAsProcess(), true, 0);
  platform.Close(old_index);
  return kept.Ok() ? std::string() : kept.Reason();
}

// Builds one index under its staging name. A missing listing, a directory
// in its place, or a directory where the index belongs, is skipped.
BaseOutcome BuildIndex(Platform& platform, const std::string& listing_name, const ReplacedFile& index_file) {
  BaseOutcome outcome;
  // Each read and written with a call or two.
  TFileBuffer listing(platform, static_cast<int32_t>(kIoBufferBytes));
  TFileBuffer index(platform, static_cast<int32_t>(kIoBufferBytes));
  if (!listing.Open(listing_name, sizeof(TFileListRecord), TFileBuffer::kOpenExisting, kReadShareMode, 0)) {
    if (!NothingToConvertAt(platform, listing_name))
      outcome.Failed = UnableToRead(platform, listing_name, listing.ReadReason());
    return outcome;
  }
  if (platform.KindOf(index_file.Target) == platform::EntryKind::kDirectory)
    return outcome;  // no index can take that name
  if (!index.Open(index_file.Staged, sizeof(TFileIndexRecord), TFileBuffer::kCreateTruncate, kShareMode, 0)) {
    outcome.Failed = UnableToWrite(platform, index_file.Staged, index.WriteReason());
    return outcome;
  }
  outcome.Created = true;
  if (std::string why = GiveIndexAttributes(platform, listing, index, index_file.Target); !why.empty()) {
    outcome.Failed = UnableToWrite(platform, index_file.Staged, why);
    return outcome;
  }

  TFileListRecord entry;
  TFileIndexRecord key;
  char upper[decltype(entry.ListedName)::Capacity];
  // A trailing partial listing record makes no index record.
  while (!listing.EndOfFile() && listing.ReadRecord(&entry)) {
    key.NameCrc.Set(StringCrc64(UpperCaseInto(entry.ListedName.View(), upper)));
    index.WriteRecord(&key);
  }
  index.Close();
  listing.Close();
  outcome.Content = index.WrittenContent();
  if (listing.ReadError() != 0) outcome.Failed = UnableToRead(platform, listing_name, listing.ReadReason());
  else if (index.ReadError() != 0) outcome.Failed = UnableToRead(platform, index_file.Staged, index.ReadReason());
  else if (index.WriteError() != 0) outcome.Failed = UnableToWrite(platform, index_file.Staged, index.WriteReason());
  return outcome;
}

Converted BuildIndexes(Step& step, const ConversionFiles& files) {
  RecordFile bases(step.Calls());
  bases.Bind(DataFile("fbases.dat"));
  IoFailure opened;
  if (!OpenRetry(bases, sizeof(TFileBaseRecordOld), kReadShareMode, &opened)) {
    if (NothingToConvertAt(step.Calls(), bases.Name())) return Succeeded("DONE");
    return Failed(UnableToRead(step.Calls(), bases.Name(), opened.Reason()));
  }
  std::vector<TFileBaseRecordOld> records;
  std::vector<ReplacedFile> indexes;
  std::string unread;
  bool read = ReadBaseFiles(bases, files.OfFileBase, &records, &indexes, &unread);
  auto build = [&](size_t i) { return BuildIndex(step.Calls(), ListingFileOf(records[i]), indexes[i]); };
  Failure failure;
  Converted converted;
  bool built = ConvertEachBase(indexes, "listings", step, build, &failure, &converted);
  if (built && !read) failure = UnableToRead(step.Calls(), bases.Name(), unread);
  return Finished(std::move(converted), std::move(failure));
}

}  // namespace

const Conversion BuildFileIndexes{
    "Creating filebase list indexes           : ", BuildIndexes, {.OfFileBase = IndexFileOf}};

}  // namespace corvak
