// SPDX-License-Identifier: GPL-2.0-or-later
// The --help of vulm and vulm-hw through CLI11, laid out as a man page's
// first screen: the synopsis and what the program does (the app's
// description), then CLI11's list of the options, then the footer. The
// program's own words are no option and stay out of the list.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

namespace host {

class SynopsisFormatter : public CLI::Formatter {
 public:
  // The description holds the synopsis: no "Usage:" line of CLI11's, and
  // one blank line between the parts.
  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode mode) const override {
    std::string out = make_description(app) + make_groups(app, mode);
    while (out.size() > 1 && out.compare(out.size() - 2, 2, "\n\n") == 0) out.pop_back();
    std::string footer = make_footer(app);
    return footer.empty() ? out : out + "\n" + footer;
  }
};

inline void use_synopsis_help(CLI::App& app) {
  app.formatter(std::make_shared<SynopsisFormatter>());
  app.get_formatter()->column_width(18);
}

}  // namespace host
