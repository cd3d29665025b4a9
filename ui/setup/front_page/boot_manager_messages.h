// The boot manager menu's texts in English and French.
#pragma once

#include "ui/forms/lib/message_table.h"

namespace setup {

enum class BootMenuString : EFI_STRING_ID {
  kLanguageName = 1,
  kTitle = 2,
  kHelp = 3,
  kBlank = 4,
  kMenu = 5,
  kPressAnyKey = 6,
  kKeysHelp = 7,
  kDevicePath = 8,
  kLegacyBev = 9,  // then the other seven device types in order
  kResetToApply = 17,
  kPressEnterToReset = 18,
};

inline constexpr Message<BootMenuString> kBootMenuMessages[] = {
    {BootMenuString::kLanguageName, u"English", u"Français"},
    {BootMenuString::kTitle, u"Boot Manager", u"Gestionnaire d'amorçage"},
    {BootMenuString::kHelp, u"This selection will take you to the Boot Manager",
     u"Ce choix vous mène au gestionnaire d'amorçage"},
    {BootMenuString::kBlank, u" "},
    {BootMenuString::kMenu, u"Boot Manager Menu", u"Menu du gestionnaire d'amorçage"},
    {BootMenuString::kPressAnyKey, u"Press any key to continue...",
     u"Appuyez sur une touche pour continuer..."},
    {BootMenuString::kKeysHelp,
     u"Use the <↑> and <↓> keys to choose a boot option, the <Enter> key to select a boot "
     u"option, and the <Esc> key to exit the Boot Manager Menu.",
     u"Les touches <↑> et <↓> choisissent une option d'amorçage, <Entrée> la lance et <Échap> "
     u"quitte le menu du gestionnaire d'amorçage."},
    {BootMenuString::kDevicePath, u"Device Path : ", u"Chemin du périphérique : "},
    {BootMenuString::kLegacyBev, u"Legacy BEV", u"BEV ancien"},
    {static_cast<BootMenuString>(10), u"Legacy Floppy", u"Disquette ancienne"},
    {static_cast<BootMenuString>(11), u"Legacy Hard Drive", u"Disque dur ancien"},
    {static_cast<BootMenuString>(12), u"Legacy CD ROM", u"CD-ROM ancien"},
    {static_cast<BootMenuString>(13), u"Legacy PCMCIA", u"PCMCIA ancien"},
    {static_cast<BootMenuString>(14), u"Legacy USB", u"USB ancien"},
    {static_cast<BootMenuString>(15), u"Legacy Embedded Network", u"Réseau intégré ancien"},
    {static_cast<BootMenuString>(16), u"Legacy Unknown Device", u"Périphérique ancien inconnu"},
    {BootMenuString::kResetToApply, u"Configuration changed. Reset to apply it Now.",
     u"Configuration modifiée. Réinitialisez pour l'appliquer maintenant."},
    {BootMenuString::kPressEnterToReset, u"Press ENTER to reset",
     u"Appuyez sur ENTRÉE pour réinitialiser"},
};

constexpr EFI_STRING_ID Id(BootMenuString id) { return static_cast<EFI_STRING_ID>(id); }

}  // namespace setup
