// The front page's texts in English and French. Ids 3 to 7 and 14 to 17 are the banner's lines,
// filled from SMBIOS as the page opens.
#pragma once

#include "ui/forms/lib/message_table.h"

namespace setup {

enum class FrontPageString : EFI_STRING_ID {
  kLanguageName = 1,
  kTitle = 2,
  kProduct = 3,
  kProcessor = 4,
  kSpeed = 5,
  kMemory = 6,
  kFirmwareVersion = 7,
  kContinue = 8,
  kSelectLanguage = 9,
  kSelectLanguageHelp = 10,
  kMissingString = 11,
  kReset = 13,
  kLine4Left = 14,
  kLine4Right = 15,
  kLine5Left = 16,
  kLine5Right = 17,
  kTestKeyWarning = 18,
  kBlank = 19,
  kResetToApply = 20,
  kPressEnterToReset = 21,
};

inline constexpr Message<FrontPageString> kFrontPageMessages[] = {
    {FrontPageString::kLanguageName, u"English", u"Français"},
    {FrontPageString::kTitle, u"Front Page", u"Page d'accueil"},
    {FrontPageString::kProduct, u""},
    {FrontPageString::kProcessor, u""},
    {FrontPageString::kSpeed, u""},
    {FrontPageString::kMemory, u""},
    {FrontPageString::kFirmwareVersion, u""},
    {FrontPageString::kContinue, u"Continue", u"Continuer"},
    {FrontPageString::kSelectLanguage, u"Select Language", u"Choisir la langue"},
    {FrontPageString::kSelectLanguageHelp,
     u"This is the option one adjusts to change the language for the current system",
     u"C'est l'option qu'on règle pour changer la langue du système"},
    {FrontPageString::kMissingString, u"Missing String", u"Chaîne absente"},
    {FrontPageString::kReset, u"Reset", u"Réinitialiser"},
    {FrontPageString::kLine4Left, u""},
    {FrontPageString::kLine4Right, u""},
    {FrontPageString::kLine5Left, u""},
    {FrontPageString::kLine5Right, u""},
    {FrontPageString::kTestKeyWarning, u"WARNING: Test key detected.",
     u"ATTENTION : clé de test détectée."},
    {FrontPageString::kBlank, u" "},
    {FrontPageString::kResetToApply, u"Configuration changed. Reset to apply it Now.",
     u"Configuration modifiée. Réinitialisez pour l'appliquer maintenant."},
    {FrontPageString::kPressEnterToReset, u"Press ENTER to reset",
     u"Appuyez sur ENTRÉE pour réinitialiser"},
};

constexpr EFI_STRING_ID Id(FrontPageString id) { return static_cast<EFI_STRING_ID>(id); }

}  // namespace setup
