// SPDX-License-Identifier: GPL-2.0-or-later
// CLI11's own end of a parse (--help, --version, a usage error), its text to
// standard output written through the checked writer: CLI11 flushes with
// std::endl, and a failure there would lose its cause.
#pragma once

#include <CLI/CLI.hpp>
#include <iostream>
#include <sstream>
#include <string>

#include "common/standard_output.h"

namespace host {

inline int cli_exit(const CLI::App& app, const CLI::ParseError& e) {
  std::ostringstream out;
  int status = app.exit(e, out, std::cerr);
  const std::string text = out.str();
  write_stdout(text.data(), text.size());
  return status;
}

}  // namespace host
