// SPDX-License-Identifier: GPL-2.0-or-later
// FILECHECK.COM: reads the file named by its one word through the program's
// file services and prints what they return, one line each:
//   open -1                          when the stream does not open
//   length <n>                       filelength of a second, raw handle
//   line <k> <length> [<text>]       every fgets line (300-byte limit), its
//                                    line feed shown as \n
//   rewound [<first line>]           after fseek to the start
// Exit status 0, or 1 when the file does not open.
#include "platform.h"

namespace vulm {
namespace {

enum { kLineLimit = 300, kLineBuffer = 305, kShown = 2 * kLineBuffer };

// The line with its line feed spelled as \n, so each stays on one line.
const char* shown(const char* line) {
  static char text[kShown];
  int n = 0;
  for (int i = 0; line[i] != '\0' && n < kShown - 3; ++i) {
    if (line[i] == '\n') {
      text[n++] = '\\';
      text[n++] = 'n';
    } else {
      text[n++] = line[i];
    }
  }
  text[n] = '\0';
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 1;
  TextFile* file = fopen(argv[1], "rt");
  if (file == nullptr) {
    printf("open -1\n");
    return 1;
  }
  int handle = open(argv[1], kReadOnly);
  printf("length %ld\n", static_cast<long>(filelength(handle)));
  close(handle);

  char line[kLineBuffer];
  int count = 0;
  while (fgets(line, kLineLimit, file) != nullptr)
    printf("line %d %d [%s]\n", ++count, static_cast<int>(strlen(line)), shown(line));
  fseek(file, 0, kSeekStart);
  if (fgets(line, kLineLimit, file) != nullptr)
    printf("rewound [%s]\n", shown(line));
  else
    printf("rewound none\n");
  fclose(file);
  return 0;
}

}  // namespace vulm
