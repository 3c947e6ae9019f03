/*
 * Builds the command prefix that traces the program on chosen processors, and turns a written
 * trace back into calls. PinnedStrace puts the list from SomeProcessors into a taskset command,
 * and ProcessorsOf counts such a list by its commas. ReadTrace goes through the trace once, line
 * by line, and remembers the open call of each thread, so that calls of several threads may be
 * interleaved and still come out whole, in the order they began.
 */
#include "tests/strace.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>

namespace corvak::test {

std::string SomeProcessors(size_t count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return "0";
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) allowed.push_back(cpu);
  std::string list;
  // Counts on from the process id and wraps round: with 2, 3 and 6 allowed, process 101 asking for
  // two starts at index 2 and gets "6,2".
  size_t first = static_cast<size_t>(::getpid()) % allowed.size();
  for (size_t i = 0; i < std::min(count, allowed.size()); ++i) {
    if (!list.empty()) list += ',';
    list += std::to_string(allowed[(first + i) % allowed.size()]);
  }
  return list;
}

size_t ProcessorsOf(const std::string& list) {
  size_t count = list.empty() ? 0 : 1;
  for (char c : list) count += c == ',';
  return count;
}

std::string PinnedStrace(size_t processors) {
  return "ASAN_OPTIONS=detect_leaks=0 taskset -c " + SomeProcessors(processors) + " strace -qq ";
}

std::vector<TracedCall> ReadTrace(const std::string& path) {
  static const std::string kUnfinished = " <unfinished ...>";
  std::vector<TracedCall> calls;
  std::map<int, size_t> unfinished;  // thread -> its call left open
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    TracedCall call;
    size_t at = 0;
    while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
    if (at > 0 && at < line.size() && line[at] == ' ') {
      call.Thread = std::stoi(line.substr(0, at));
      at = line.find_first_not_of(' ', at);
    } else {
      at = 0;
    }
    std::string text = at == std::string::npos ? "" : line.substr(at);
    if (text.starts_with("<... ")) {
      auto open = unfinished.find(call.Thread);
      size_t resumed = text.find(" resumed>");
      if (open == unfinished.end() || resumed == std::string::npos) continue;
      // 9 is the length of " resumed>"; what follows carries on the text cut off at the call's
      // first line.
      calls[open->second].Text += text.substr(resumed + 9);
      unfinished.erase(open);
      continue;
    }
    if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) continue;
    size_t paren = text.find('(');
    if (paren == std::string::npos) continue;
    call.Name = text.substr(0, paren);
    if (text.ends_with(kUnfinished)) {
      text.resize(text.size() - kUnfinished.size());
      // An index and not a pointer, since push_back may move the calls already stored.
      unfinished[call.Thread] = calls.size();
    }
    call.Text = std::move(text);
    calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace corvak::test
