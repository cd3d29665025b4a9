// The file explorer's texts in English and French.
#pragma once

#include "ui/forms/lib/message_table.h"

enum class ExplorerString : EFI_STRING_ID {
  kLanguageName = 1,
  kBlank = 2,
  kTitle = 3,
  kNewFileTitle = 4,
  kFileName = 5,
  kCreateFile = 6,
  kDiscardCreate = 7,
  kNewFolderTitle = 8,
  kFolderName = 9,
  kCreateFolder = 10,
  kNewFile = 11,
  kNewFileHelp = 12,
  kNewFolder = 13,
  kNewFolderHelp = 14,
  kNoFileSystemInfo = 15,
  kNoVolumeLabel = 16,
};

inline constexpr Message<ExplorerString> kExplorerMessages[] = {
    {ExplorerString::kLanguageName, u"English", u"Français"},
    {ExplorerString::kBlank, u" "},
    {ExplorerString::kTitle, u"File Explorer", u"Explorateur de fichiers"},
    {ExplorerString::kNewFileTitle, u"Create a new file", u"Créer un fichier"},
    {ExplorerString::kFileName, u"File Name", u"Nom du fichier"},
    {ExplorerString::kCreateFile, u"Create File and Exit", u"Créer le fichier et quitter"},
    {ExplorerString::kDiscardCreate, u"Discard Create and Exit", u"Abandonner et quitter"},
    {ExplorerString::kNewFolderTitle, u"Create a new folder", u"Créer un dossier"},
    {ExplorerString::kFolderName, u"Folder Name", u"Nom du dossier"},
    {ExplorerString::kCreateFolder, u"Create Folder and Exit", u"Créer le dossier et quitter"},
    {ExplorerString::kNewFile, u"***NEW FILE***", u"***NOUVEAU FICHIER***"},
    {ExplorerString::kNewFileHelp,
     u"This menu used to create a new file in current directory, jump to next page to name the "
     u"new file",
     u"Crée un fichier dans le répertoire courant ; la page suivante lui donne son nom"},
    {ExplorerString::kNewFolder, u"***NEW FOLDER***", u"***NOUVEAU DOSSIER***"},
    {ExplorerString::kNewFolderHelp,
     u"This menu used to create a new folder in current directory, jump to next page to name "
     u"the new folder",
     u"Crée un dossier dans le répertoire courant ; la page suivante lui donne son nom"},
    {ExplorerString::kNoFileSystemInfo, u"NO FILE SYSTEM INFO",
     u"AUCUNE INFORMATION DE SYSTÈME DE FICHIERS"},
    {ExplorerString::kNoVolumeLabel, u"NO VOLUME LABEL", u"AUCUN NOM DE VOLUME"},
};

constexpr EFI_STRING_ID Id(ExplorerString id) { return static_cast<EFI_STRING_ID>(id); }
