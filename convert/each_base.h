// The conversions that write one new file for each base (lastread files,
// file indexes, scan files) convert several bases at a time. Their outcomes
// are then taken in the bases' order, so that the console and the step see
// just what converting one base after the other would have given them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "commit/staging_name.h"
#include "commit/step_commit.h"
#include "convert/conversions.h"
#include "support/failure.h"
#include "support/file_content.h"
#include "support/record_file.h"
#include "support/record_stream.h"

namespace corvak {

// Reads every whole record of the open base list `bases`, adding it to
// `records` (unless null) and the file `name_of(record)` names for `step`
// to `files`, and closes the list. False, with the reason in `*why`, when a
// read failed part way; what was read until then is kept.
template <typename Base, typename NameOf>
bool ReadBaseFiles(const Step& step, RecordFile& bases, NameOf name_of, std::vector<Base>* records,
                   std::vector<ReplacedFile>* files, std::string* why) {
  // As many as the list's size gives room for, up front rather than grown
  // (which would take up to twice that).
  if (const platform::OpenedFile* opened = bases.Opened(); opened != nullptr && opened->Size > 0) {
    constexpr size_t kMostReserved = size_t{1} << 16;
    const size_t count = std::min(static_cast<size_t>(opened->Size) / sizeof(Base), kMostReserved);
    if (records != nullptr) records->reserve(records->size() + count);
    files->reserve(files->size() + count);
  }
  RecordReader reader(bases);
  Base base;
  while (reader.Next(&base)) {
    if (records != nullptr) records->push_back(base);
    files->push_back(step.FileNamed(name_of(base)));
  }
  bool read = reader.Error() == 0;
  if (!read) *why = reader.ErrorReason();
  bases.Close();
  DiscardIoResult();
  return read;
}

struct BaseOutcome {
  bool Created = false;      // the staged file was made
  Failure Notice;            // a console line, and its cause, that does not end the step
  Failure Failed;            // a failure that ends the step
  FileContent Content;       // what the staged file holds
  bool OutOfMemory = false;  // the conversion ran out of memory; no text was made
  // The conversion's descriptor of the file it read, for the step to hold
  // past the rename (Step::HoldReplaced); -1 when it closed it. Whoever
  // drops the outcome closes it.
  int Read = -1;
};

// Converts base i of `files` (`unit` names them in the plural, for the
// progress) with `convert(i)`, which may run on any thread
// and must neither print nor touch the step. A base whose Target an earlier
// base has too is converted only when the earlier one made no file, and
// then after it. A refused base fails without being converted, and once a
// base has failed, the bases after it are not converted. Taken in
// order, every made file is staged and every notice added to `*converted`;
// at the first failure, that base's file and all later ones are removed,
// and the result is false with the failure in `*failure`. A descriptor an
// outcome keeps (BaseOutcome::Read) goes to the step with its staged file,
// while the step may hold more, and is closed otherwise.
bool ConvertEachBase(const std::vector<ReplacedFile>& files, const char* unit, Step& step,
                     const std::function<BaseOutcome(size_t)>& convert, Failure* failure, Converted* converted);

}  // namespace corvak
