// The conversions that write one new file for each base (lastread files,
// file indexes, scan files) convert several bases at a time. Their outcomes
// are then taken in the bases' order, so that the console and the step see
// just what converting one base after the other would have given them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "commit/step_commit.h"
#include "support/record_file.h"
#include "support/record_stream.h"

namespace corvak {

struct BaseFile {
  std::string Target;   // the file that the base's new file replaces
  std::string Staged;   // the new file's staging name
  std::string Refusal;  // when set, the failure of a name that may not be used
};

// The base file named `name`. When the name is a symbolic link, the file
// its chain of links ends at is the target, and the new file is staged
// beside it, so the link stays; a link that may not be followed is refused
// ("UNABLE TO WRITE <NAME>").
BaseFile BaseFileFor(const std::string& name);

// Reads every whole record of the open base list `bases`, adding it to
// `records` and the base file `name_of(record)` names to `files`, and
// closes the list. False when a read failed part way; what was read until
// then is kept.
template <typename Base, typename NameOf>
bool ReadBaseFiles(RecordFile& bases, NameOf name_of, std::vector<Base>* records, std::vector<BaseFile>* files) {
  RecordReader reader(bases);
  Base base;
  while (reader.Next(&base)) {
    records->push_back(base);
    files->push_back(BaseFileFor(name_of(base)));
  }
  bool read = reader.Error() == 0;
  bases.Close();
  DiscardIoResult();
  return read;
}

struct BaseOutcome {
  bool Created = false;  // the staged file was made
  std::string Notice;    // a console line that does not end the step
  std::string Failure;   // the console text of a failure that ends the step
};

// Converts base i of `files` with `convert(i)`, which may run on any thread
// and must neither print nor touch the step. A base whose Target an earlier
// base has too is converted only when the earlier one made no file, and
// then after it. A refused base fails without being converted. Taken in
// order, every made file is staged and every notice printed; at the first
// failure, that base's file and all later ones are removed, and the result
// is false with the failure's text in `*failure`.
bool ConvertEachBase(const std::vector<BaseFile>& files, Step& step, const std::function<BaseOutcome(size_t)>& convert,
                     std::string* failure);

}  // namespace corvak
