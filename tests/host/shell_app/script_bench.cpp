// How a script's running time grows with its length: a script of n lines and one of 10 n lines
// run on the host machine, and the ratio of their times is printed for make bench. A shell that
// reads its script once and reuses its line buffers stays near 10.
#include <chrono>
#include <cstdio>
#include <string>

#include "tests/host/shell_machine/shell_machine.h"
#include "tests/support/shell_test_commands.h"

namespace {

double SecondsFor(size_t lines) {
  ShellMachine machine;
  FatVolume& volume = machine.AddVolume();
  machine.AddDynamicCommand(WordsCommand());
  std::string script = "@echo -off\n";
  for (size_t line = 0; line < lines; ++line) script += "words %1 line > nul\n";
  volume.PutText(u"\\long.nsh", script);
  machine.Console().Type("fs0:\nlong.nsh x\nexit\n");
  const auto start = std::chrono::steady_clock::now();
  machine.RunShell(u"Shell.efi -noversion -nostartup");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  constexpr size_t kLines = 200;
  SecondsFor(kLines / 10);  // the first session pays for what every later one finds ready
  const double short_run = SecondsFor(kLines);
  const double long_run = SecondsFor(kLines * 10);
  std::printf("shell script of %zu lines vs %zu lines: %.2f times as long\n", kLines * 10, kLines,
              long_run / short_run);
  return 0;
}
