// Tracing the program with strace: pinned to a few processors where a test
// counts its calls, and the trace read back one call a line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace corvak::test {

// strace in front of the program, options to follow. LeakSanitizer cannot
// run under ptrace, so a sanitized program is traced without it.
inline const std::string kStrace = "ASAN_OPTIONS=detect_leaks=0 strace -qq ";

// `count` of the processors this test may run on, as taskset takes them
// ("3,4"): fewer when it has fewer. Each test process starts at a processor
// of its own (by its process id), so that tests run side by side are not
// all pinned to the first.
std::string SomeProcessors(size_t count);
size_t ProcessorsOf(const std::string& list);

// kStrace with strace and the program pinned to SomeProcessors(processors). The program then uses as many threads as that: on one, every
// call is made on the main thread, in the same order in every run, so that
// strace's counts (which are kept for each thread apart) name the same call
// in each run.
std::string PinnedStrace(size_t processors);

// One system call of a trace: the thread that made it (0 in a trace made
// without -f), its name, and the call whole, from its name to its result.
// A call that another thread's call interrupted in the trace, as an
// "unfinished" line and a "resumed" one, is joined again, in the place
// where it began. Signals and exits are left out.
struct TracedCall {
  int Thread = 0;
  std::string Name;
  std::string Text;
};
std::vector<TracedCall> ReadTrace(const std::string& path);

}  // namespace corvak::test
