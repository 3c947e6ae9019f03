// Letting go of replaced files in the background.
//
// The step commit holds each file it replaces open across the rename and
// hands the descriptors over here. Letting go of a file's last reference
// frees its blocks, and on a file system mounted with online discard that
// waits on the device once per file: a thousand bases' files would make
// the renames wait on the device a thousand times. Nothing needs to wait for
// that but space, so the closing goes on while the run does, and until it
// is done a write or create that finds the disk full first waits for it
// and then tries once more.
#pragma once

#include <vector>

#include "support/platform_calls.h"

namespace corvak {

// Closes `fds` through `files`, on background threads when there are many,
// and returns. `files` must stay until FinishClosing has returned.
void CloseInBackground(Platform& files, std::vector<int> fds);
// Keeps `fds` open until CloseDeferredInBackground, when there are many.
// Freeing blocks makes the flushes that follow wait behind the device's
// discards, so a step lets go of its replaced files only once its own
// flushes are done. A write that finds the disk full, and the end of the
// run, close them too.
void DeferClosing(Platform& files, std::vector<int> fds);
// CloseInBackground for every file kept by DeferClosing.
void CloseDeferredInBackground();
// Waits until every file handed to CloseInBackground or DeferClosing is
// closed. Returns true when some were still open.
bool FinishClosing();

}  // namespace corvak
