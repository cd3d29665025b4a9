// The files the shell reads as text from any volume: scripts and manual pages. Any bytes must
// load as lines or be refused, give a page or not-found, and leak nothing.
#include <cstdlib>

#include "shell/core/manual_page.h"
#include "shell/core/script.h"
#include "tests/host/support/test_allocator.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t before = TheTestAllocator().LiveBlocks();
  {
    const ByteView bytes(data, size);
    MemorySource source(bytes);
    const CHAR16* words[] = {u"t.nsh", u"a", u"b"};
    auto frame = LoadScript(u"fs0:\\t.nsh", words, source);
    if (frame) {
      size_t previous = 0;
      for (const ScriptLine& line : (*frame)->ScriptLines) {
        Require(line.LineNumber > previous);
        previous = line.LineNumber;
        auto prepared = PrepareScriptLine(**frame, line.LineText);
        Require(!prepared || prepared->size() <= kScriptLineLimit);
      }
    }
    for (const CHAR16* sections : {static_cast<const CHAR16*>(nullptr), u"NAME,SYNOPSIS"}) {
      MemorySource page(bytes);
      LineReader lines(page);
      auto text = ReadManualSections(lines, u"fs0:\\tool", sections);
      Require(text || text.error() == EFI_NOT_FOUND || text.error() == EFI_OUT_OF_RESOURCES);
    }
  }
  Require(TheTestAllocator().LiveBlocks() == before);
  return 0;
}
