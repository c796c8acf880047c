// A program file with a version structure, standing in for the installed wizard and main
// program: it copies its input to its output until the input ends, so while a test holds
// its input open its file is a running program (opening it for writing gives ETXTBSY).
#include <unistd.h>

int main() {
  char buffer[4096];
  for (ssize_t n; (n = ::read(0, buffer, sizeof buffer)) > 0;)
    if (::write(1, buffer, static_cast<size_t>(n)) != n) return 1;
  return 0;
}
