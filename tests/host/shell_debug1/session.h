// Diagnostic-command sessions on the host machine: a transcript file run on a ShellMachine that
// a test first fitted with the devices and tables the commands look at.
#pragma once

#include <string>

#include "tests/host/shell_machine/shell_machine.h"

// Runs transcripts/`name` on the machine (two FAT volumes are added first when it has none) and
// checks the screen, the status and the transcript's checks.
void ExpectTranscript(ShellMachine& machine, const std::string& name);

// A UTF-16 copy of 8-bit text.
std::u16string Wide(const std::string& text);
