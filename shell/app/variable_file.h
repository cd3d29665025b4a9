// A shell variable as a file: what a command writes is appended to the variable, and reading
// gives the byte-order mark and then the value. Redirection to and from a variable (">v", "<v")
// uses it.
#pragma once

#include "shell/app/files.h"
#include "shell/core/environment.h"

class VariableFile final : public ShellFile {
 public:
  VariableFile(Environment& environment, VariableStore& store, WideString name)
      : environment_(environment), store_(store), name_(std::move(name)) {}

  Result<> Close() override;
  Result<> Delete() override;
  Result<> Read(UINTN* size, void* buffer) override;
  Result<> Write(UINTN* size, void* buffer) override;

 private:
  Result<WideString> CurrentValue();

  Environment& environment_;
  VariableStore& store_;
  WideString name_;
  // Reading goes on from where it stopped, so that input read a character at a time moves
  // through the value instead of giving its first character again.
  UINT64 read_position_ = 0;
};
