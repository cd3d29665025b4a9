// The engine's own texts as the engine uses them: fetched once when the module starts and kept
// for its life, except the help column's "More" marks and the unreadable-date note, which are
// fetched each time they are shown once a source is given for them, and so follow a change of
// language. A text that cannot be had reads as "!".
#pragma once

#include "base/result.h"
#include "base/wide_string.h"
#include "ui/display/messages.h"

class DisplayMessages {
 public:
  // Where the texts come from: the package (engine or library) and the id, to a text or a failure.
  enum class Package : UINT8 { kEngine, kLibrary };
  class Source {
   public:
    virtual Result<WideString> Fetch(Package package, EFI_STRING_ID id) = 0;

   protected:
    ~Source() = default;
  };

  // Every text from `source`; EFI_OUT_OF_RESOURCES only when not even "!" could be kept.
  static Result<DisplayMessages> Load(Source& source);
  // The texts of the tables themselves in one language, without the HII database.
  static Result<DisplayMessages> FromTables(MessageLanguage language);

  DisplayMessages(DisplayMessages&&) = default;
  DisplayMessages& operator=(DisplayMessages&&) = default;

  // From now on the texts fetched when needed come from `source`, which outlives these texts.
  void FetchWhenNeeded(Source* source) { live_source_ = source; }

  // A text fetched when needed stays valid until that text is asked for again.
  WideView Engine(EngineString id) const;
  WideView Library(LibraryString id) const;
  // The key a dialog takes for an answer: the first character of its text, in lower case.
  CHAR16 AnswerKey(EngineString id) const { return LowerFirst(Engine(id)); }
  CHAR16 AnswerKey(LibraryString id) const { return LowerFirst(Library(id)); }
  static CHAR16 Lower(CHAR16 c) { return static_cast<CHAR16>(c | 0x20); }

 private:
  DisplayMessages() = default;
  static CHAR16 LowerFirst(WideView text) { return text.empty() ? 0 : Lower(text[0]); }

  WideString engine_[kEngineStringCount];
  WideString library_[kLibraryStringCount];
  Source* live_source_ = nullptr;
  mutable WideString live_[kEngineStringCount];
};
