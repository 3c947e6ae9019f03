// <FileName>.dfx beside every file base's <FileName>.dir listing: the CRC-64
// of each listed name, upper-cased, one 8-byte key per listing record.

#include <cerrno>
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

// Gives a new index the attributes of the index it replaces, `old` open
// as `old_index`, or, when there is none (-1), the owner, group and mode
// (less the execute bits) of its listing. Empty when that succeeded;
// otherwise why it failed.
std::string GiveIndexAttributes(Platform& platform, const TFileBuffer& listing, const TFileBuffer& index, int old_index,
                                const platform::OpenedFile& old) {
  const platform::CallResult given =
      old_index < 0 ? platform.CopyAttributes(listing.Descriptor(), listing.OpenedFile(), index.Descriptor(),
                                              index.MadeAsProcess(), false, 0111)
                    : platform.CopyAttributes(old_index, &old, index.Descriptor(), index.MadeAsProcess(), true, 0);
  return given.Ok() ? std::string() : given.Reason();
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
  // The index it replaces, whose attributes it takes; one open asks too
  // whether a directory stands there, which no index can replace.
  int old_index = -1;
  platform::OpenedFile old;
  const platform::CallResult opened_old = platform.OpenExisting(index_file.Target, 0, &old_index, &old);
  if (opened_old == platform::CodeOfErrno(EISDIR) ||
      (!opened_old.Ok() && !opened_old.IsNothingThere() &&
       platform.KindOf(index_file.Target) == platform::EntryKind::kDirectory))
    return outcome;  // no index can take that name
  const bool created =
      index.Open(index_file.Staged, sizeof(TFileIndexRecord), TFileBuffer::kCreateTruncate, kShareMode, 0);
  const std::string why = created ? GiveIndexAttributes(platform, listing, index, old_index, old) : std::string();
  if (!created) {
    if (old_index >= 0) platform.Close(old_index);
    outcome.Failed = UnableToWrite(platform, index_file.Staged, index.WriteReason());
    return outcome;
  }
  outcome.Created = true;
  outcome.Read = old_index;  // held past the rename by the step
  if (!why.empty()) {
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
  bool read = ReadBaseFiles(step, bases, files.OfFileBase, &records, &indexes, &unread);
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
