// Shell sessions written down as they appear on the screen. A transcript is a text file: the
// lines of the screen as they must be, where a line that begins with a prompt ("Shell> ",
// "FS0:\> ") is also what is typed after it, followed by Enter. Lines that begin with "!" set
// the session up and are not on the screen; "#" lines are comments.
//
//   ! options -nostartup          the shell's command line after its name (default: -noversion
//                                 -nostartup -nomap)
//   ! file FS0:\name.nsh          a file on a volume, its lines up to "! end" (8-bit text)
//   ! unicode-file FS0:\name      the same, stored as UTF-16 with its byte-order mark
//   ! alias NAME COMMAND          an alias stored before the session starts
//   ! keys TEXT                   type TEXT (with "{left}" and the other key names) and Enter
//                                 in place of the next prompt line's text
//   ! type TEXT                   type TEXT here, without Enter (an answer to a question)
//   ! shown                       the next prompt line is output (a script's echo), not typed
//   ! status 0x5                  what the shell must return
//   ! contains FS0:\name TEXT     after the session the file holds this text (8-bit or UTF-16)
//   ! variable NAME VALUE         after the session the shell variable holds this value
//   ! no-file FS0:\name           after the session the file does not exist
//
// The same files are meant to run in QEMU over the serial console.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct TranscriptFile {
  std::string volume_path;  // "FS0:\dir\name"
  std::string text;
  bool unicode = false;
};

struct TranscriptCheck {
  enum class Kind { kContains, kVariable, kNoFile } kind;
  std::string name;
  std::string value;
};

struct Transcript {
  std::string options = "-noversion -nostartup -nomap";
  std::vector<std::pair<std::string, std::string>> aliases;
  std::vector<TranscriptFile> files;
  std::string keys;    // everything typed, in order
  std::string screen;  // what the screen must show
  std::optional<unsigned long long> status;
  std::vector<TranscriptCheck> checks;
};

Transcript ParseTranscript(const std::string& text);
