// Where the editors' buffers report what happened: one message line, no console behind it.
#pragma once

#include "base/result.h"
#include "base/wide_string.h"

class StatusLine {
 public:
  virtual Result<> SetStatusText(WideView text) = 0;
  virtual WideView StatusText() const = 0;

 protected:
  ~StatusLine() = default;
};
