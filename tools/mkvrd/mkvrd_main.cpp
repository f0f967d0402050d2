// Placeholder until mkvrd lands.
#include <cstdio>

int main() {
  std::fputs("mkvrd: not built yet\n", stderr);
  return 2;
}
