// Placeholder until the terminal front end lands: runs headless and prints
// what the program wrote to standard output.
#include "host/terminal.h"

#include <cstdio>

#include "host/harness.h"

namespace host {

std::unique_ptr<vpc::FrontEnd> make_tui_front_end(const std::string&) { return nullptr; }

int run_in_terminal(vpc::Machine& m, const std::vector<std::string>& words) {
  RunOutcome outcome = run_program(m, words);
  std::fputs(m.stdout_text.c_str(), stdout);
  std::fputc('\n', stdout);
  return outcome.status;
}

}  // namespace host
