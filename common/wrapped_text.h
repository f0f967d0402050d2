// SPDX-License-Identifier: GPL-2.0-or-later
// Text broken into lines at spaces, for help texts and consoles of a known
// width: no word is cut unless it alone is wider than a line.
#pragma once

#include <cstddef>
#include <string>

namespace host {

// first, then the words of text after it, each line within width columns;
// lines after the first begin with indent spaces.
std::string wrap_words(const std::string& first, const std::string& text, size_t indent,
                       size_t width);

// Every line of text within width columns: a longer line goes on in lines
// that begin under its text, where a label and two spaces lead it ("Q
// read ...", "  0000:00:01.1  IDE function ..."), else two columns right of
// its own first character (a word wider than that room is cut).
std::string fit_to_width(const std::string& text, size_t width);

}  // namespace host
