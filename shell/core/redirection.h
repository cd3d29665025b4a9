// The redirections of one command line: which of its standard streams go to or come from a file
// or a shell variable instead of the console, and how.
//
// A token is a blank, the operator and a blank, made of active characters only (see
// line_scanner.h), so an operator inside quotes or after '^' is text. The first token ends the
// command; each is followed by the name of its target, which may be quoted.
//
//   output            error       input   target    append  text
//   " > "    " 1> "   " 2> "      " < "   file      no      UTF-16
//   " >> "   " 1>> "  " 2>> "             file      yes     UTF-16
//   " >a "   " 1>a "  " 2>a "     " <a "  file      no      ASCII
//   " >>a "  " 1>>a "                     file      yes     ASCII
//   " >v "   " 1>v "  " 2>v "     " <v "  variable  no
//   " >>v "  " 1>>v " " 2>>v "            variable  yes
#pragma once

#include <optional>

#include "base/result.h"
#include "base/wide_string.h"
#include "shell/lib/collation.h"

struct RedirectionTarget {
  WideString name;  // a file name, or a shell variable's name
  bool to_variable;
  bool append;
  bool utf16;  // files only: UTF-16 text, or ASCII converted on the way
};

// Its views point into the parsed line.
struct Redirections {
  WideView command;  // the line before its first token, without blanks at its ends
  std::optional<RedirectionTarget> error;
  std::optional<RedirectionTarget> output;
  std::optional<RedirectionTarget> input;

  // Input from an ASCII file counts one byte per key.
  bool AsciiKeyInput() const { return input && !input->to_variable && !input->utf16; }
};

// Whether the enclosing pipe already feeds this line's input or takes its output.
struct PipeEnds {
  bool input_from_pipe = false;
  bool output_to_pipe = false;
};

// EFI_NOT_FOUND when a token is given twice; EFI_INVALID_PARAMETER when a stream is redirected
// twice or to a target that conflicts with another (one name for two streams, a stream that the
// pipe holds, a file and a variable for one stream, output of "connect -r"), or a target has no
// name. What needs the files or the variables themselves is checked where they are opened.
Result<Redirections> ParseRedirections(WideView line, PipeEnds pipe,
                                       const TextCollation& collation);
