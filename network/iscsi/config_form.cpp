// The iSCSI configuration form.
#include "network/iscsi/config_form.h"

#include <algorithm>
#include <cstring>

#include "base/hii/strings.h"
#include "base/net/address.h"
#include "base/print/format.h"
#include "network/iscsi/initiator.h"
#include "ui/forms/lib/browser_data.h"
#include "ui/forms/lib/console_popup.h"
#include "ui/forms/lib/form_packages.h"
#include "ui/forms/lib/ifr_writer.h"
#include "ui/forms/lib/message_table.h"

namespace iscsi {
namespace {

// Builds the iSCSI setup forms as HII packages and turns what the browser or a keyword tool enters
// into attempt records kept in UEFI variables. Start publishes the forms, the strings and the
// buffer store data_, then fills the lists that depend on stored attempts. On the browser path,
// Callback builds a list or loads an attempt into editing_, Changed checks single answers into
// that copy, and SaveChanges writes it out. On the keyword path, RouteConfig clears data_, decodes
// into it and lets ApplyRouted act on the one setting found. Both paths meet in StoreAttempt and
// WriteOrder, and LoadAttempts reads the order variable back to decide which attempts exist.
enum class FormString : EFI_STRING_ID {
  // Ids count up from 1, since 0 stands for no string in HII. The rest follow by position, so a
  // name put in the middle shifts the later ones, and kNamespaceRows must stay in the same
  // ascending order.
  kLanguageName = 1,
  kFormSetTitle,
  kFormSetHelp,
  kInitiatorName,
  kInitiatorNameHelp,
  kAddAttempt,
  kAddAttemptHelp,
  kDeleteAttempts,
  kDeleteAttemptsHelp,
  kChangeOrder,
  kChangeOrderHelp,
  kMacSelection,
  kAttemptConfiguration,
  kAttemptName,
  kMode,
  kModeHelp,
  kDisabled,
  kEnabled,
  kEnabledForMpio,
  kIpMode,
  kIpModeHelp,
  kIp4,
  kIp6,
  kAutoconfigure,
  kRetry,
  kRetryHelp,
  kTimeout,
  kTimeoutHelp,
  kIsid,
  kIsidHelp,
  kDhcp,
  kDhcpHelp,
  kLocalIp,
  kLocalIpHelp,
  kSubnetMask,
  kSubnetMaskHelp,
  kGateway,
  kGatewayHelp,
  kTargetDhcp,
  kTargetDhcpHelp,
  kTargetName,
  kTargetNameHelp,
  kTargetAddress,
  kTargetAddressHelp,
  kTargetPort,
  kTargetPortHelp,
  kBootLun,
  kBootLunHelp,
  kAuthentication,
  kAuthenticationHelp,
  kChap,
  kNone,
  kChapType,
  kChapTypeHelp,
  kOneWay,
  kMutual,
  kChapName,
  kChapNameHelp,
  kChapSecret,
  kChapSecretHelp,
  kReverseChapName,
  kReverseChapNameHelp,
  kReverseChapSecret,
  kReverseChapSecretHelp,
  kSave,
  kSaveHelp,
  kBack,
  kBackHelp,
  kCommit,
  kDiscard,
  kAttemptOrder,
  kAttemptOrderHelp,
  kEmpty,
  kMacKeyword,
  kOrderKeyword,
  kAddKeyword,
  kDeleteKeyword,
  kListKeyword,
};

// Rows with a single text, such as kIp4 or the keyword prompts, supply no French wording.
constexpr Message<FormString> kFormMessages[] = {
    {FormString::kLanguageName, u"English", u"Français"},
    {FormString::kFormSetTitle, u"iSCSI Configuration", u"Configuration iSCSI"},
    {FormString::kFormSetHelp, u"Configure the iSCSI initiator and its attempts",
     u"Configurer l'initiateur iSCSI et ses tentatives"},
    {FormString::kInitiatorName, u"iSCSI Initiator Name", u"Nom de l'initiateur iSCSI"},
    {FormString::kInitiatorNameHelp,
     u"The worldwide unique name of this initiator, in the iqn format",
     u"Le nom unique de cet initiateur, au format iqn"},
    {FormString::kAddAttempt, u"Add an Attempt", u"Ajouter une tentative"},
    {FormString::kAddAttemptHelp, u"Add an attempt on a network adapter",
     u"Ajouter une tentative sur une carte réseau"},
    {FormString::kDeleteAttempts, u"Delete Attempts", u"Supprimer des tentatives"},
    {FormString::kDeleteAttemptsHelp, u"Delete the attempts ticked",
     u"Supprimer les tentatives cochées"},
    {FormString::kChangeOrder, u"Change Attempt Order", u"Changer l'ordre des tentatives"},
    {FormString::kChangeOrderHelp, u"The order in which the attempts are tried",
     u"L'ordre dans lequel les tentatives sont essayées"},
    {FormString::kMacSelection, u"MAC Selection", u"Choix de la MAC"},
    {FormString::kAttemptConfiguration, u"Attempt Configuration", u"Configuration de la tentative"},
    {FormString::kAttemptName, u"iSCSI Attempt Name", u"Nom de la tentative iSCSI"},
    {FormString::kMode, u"iSCSI Mode", u"Mode iSCSI"},
    {FormString::kModeHelp, u"Whether the attempt is used, and for multipath",
     u"Si la tentative sert, et pour les chemins multiples"},
    {FormString::kDisabled, u"Disabled", u"Désactivé"},
    {FormString::kEnabled, u"Enabled", u"Activé"},
    {FormString::kEnabledForMpio, u"Enabled for MPIO", u"Activé pour MPIO"},
    {FormString::kIpMode, u"Internet Protocol", u"Protocole Internet"},
    {FormString::kIpModeHelp, u"IP4, IP6 or Autoconfigure", u"IP4, IP6 ou configuration auto"},
    {FormString::kIp4, u"IP4"},
    {FormString::kIp6, u"IP6"},
    {FormString::kAutoconfigure, u"Autoconfigure", u"Configuration auto"},
    {FormString::kRetry, u"Connection Retry Count", u"Nombre de reprises de connexion"},
    {FormString::kRetryHelp, u"The minimum value is 0 and the maximum is 16. 0 means no retry.",
     u"De 0 à 16. 0 : aucune reprise."},
    {FormString::kTimeout, u"Connection Establishing Timeout", u"Délai d'établissement"},
    {FormString::kTimeoutHelp,
     u"The minimum value is 100 milliseconds and the maximum is 20 seconds.",
     u"De 100 millisecondes à 20 secondes."},
    {FormString::kIsid, u"ISID"},
    {FormString::kIsidHelp,
     u"The iSCSI ISID. Default value are derived from MAC address. Only last 3 bytes are "
     u"configurable."},
    {FormString::kDhcp, u"Enable DHCP", u"Activer DHCP"},
    {FormString::kDhcpHelp, u"Take the initiator's address from DHCP",
     u"Prendre l'adresse de l'initiateur de DHCP"},
    {FormString::kLocalIp, u"  Initiator IP Address", u"  Adresse IP de l'initiateur"},
    {FormString::kLocalIpHelp, u"Enter the IP address in dotted-decimal notation",
     u"L'adresse IP en notation décimale pointée"},
    {FormString::kSubnetMask, u"  Initiator Subnet Mask", u"  Masque de sous-réseau"},
    {FormString::kSubnetMaskHelp, u"Enter the subnet mask in dotted-decimal notation",
     u"Le masque en notation décimale pointée"},
    {FormString::kGateway, u"  Gateway", u"  Passerelle"},
    {FormString::kGatewayHelp, u"Enter the gateway in dotted-decimal notation",
     u"La passerelle en notation décimale pointée"},
    {FormString::kTargetDhcp, u"Get target info via DHCP", u"Cible par DHCP"},
    {FormString::kTargetDhcpHelp, u"Take the target from the DHCP root path",
     u"Prendre la cible du chemin racine DHCP"},
    {FormString::kTargetName, u"  Target Name", u"  Nom de la cible"},
    {FormString::kTargetNameHelp, u"The target's name, in the iqn format",
     u"Le nom de la cible, au format iqn"},
    {FormString::kTargetAddress, u"  Target Address", u"  Adresse de la cible"},
    {FormString::kTargetAddressHelp, u"The target's IP address or host name",
     u"L'adresse IP ou le nom d'hôte de la cible"},
    {FormString::kTargetPort, u"  Target Port", u"  Port de la cible"},
    {FormString::kTargetPortHelp, u"The target's TCP port; 0 means 3260",
     u"Le port TCP de la cible ; 0 : 3260"},
    {FormString::kBootLun, u"  Boot LUN", u"  LUN d'amorçage"},
    {FormString::kBootLunHelp, u"Hexadecimal groups, such as 4752-3A4F-6b7e-2F99",
     u"Groupes hexadécimaux, par exemple 4752-3A4F-6b7e-2F99"},
    {FormString::kAuthentication, u"Authentication Type", u"Type d'authentification"},
    {FormString::kAuthenticationHelp, u"CHAP or None", u"CHAP ou aucune"},
    {FormString::kChap, u"CHAP"},
    {FormString::kNone, u"None", u"Aucune"},
    {FormString::kChapType, u"  CHAP Type", u"  Type de CHAP"},
    {FormString::kChapTypeHelp, u"One way, or mutual with the target's secret too",
     u"Unidirectionnel, ou mutuel avec le secret de la cible"},
    {FormString::kOneWay, u"One way", u"Unidirectionnel"},
    {FormString::kMutual, u"Mutual", u"Mutuel"},
    {FormString::kChapName, u"    CHAP Name", u"    Nom CHAP"},
    {FormString::kChapNameHelp, u"The initiator's CHAP name", u"Le nom CHAP de l'initiateur"},
    {FormString::kChapSecret, u"    CHAP Secret", u"    Secret CHAP"},
    {FormString::kChapSecretHelp, u"12 to 16 characters", u"De 12 à 16 caractères"},
    {FormString::kReverseChapName, u"    Reverse CHAP Name", u"    Nom CHAP inverse"},
    {FormString::kReverseChapNameHelp, u"The target's CHAP name", u"Le nom CHAP de la cible"},
    {FormString::kReverseChapSecret, u"    Reverse CHAP Secret", u"    Secret CHAP inverse"},
    {FormString::kReverseChapSecretHelp, u"12 to 16 characters", u"De 12 à 16 caractères"},
    {FormString::kSave, u"Save Changes", u"Enregistrer"},
    {FormString::kSaveHelp, u"Save the attempt", u"Enregistrer la tentative"},
    {FormString::kBack, u"Back to Previous Page", u"Retour à la page précédente"},
    {FormString::kBackHelp, u"Leave without saving", u"Sortir sans enregistrer"},
    {FormString::kCommit, u"Commit Changes and Exit", u"Valider et sortir"},
    {FormString::kDiscard, u"Discard Changes and Exit", u"Abandonner et sortir"},
    {FormString::kAttemptOrder, u"Attempt Order", u"Ordre des tentatives"},
    {FormString::kAttemptOrderHelp, u"Move an attempt with + and -",
     u"Déplacer une tentative avec + et -"},
    {FormString::kEmpty, u""},
    {FormString::kMacKeyword, u"MAC address of the adapter for new attempts"},
    {FormString::kOrderKeyword, u"New attempt order"},
    {FormString::kAddKeyword, u"Attempts to add"},
    {FormString::kDeleteKeyword, u"Attempts to delete"},
    {FormString::kListKeyword, u"Attempts configured"},
};

// The configuration-keyword namespace: its own string package, whose ids name the same prompts
// as the English ones.
struct NamespaceRow {
  // The same id as in the English package. A keyword tool pairs the two languages by id, so a row
  // under another id would attach the keyword to a different prompt.
  FormString id;
  std::u16string_view text;
};
// Rows must stand in ascending id order. EmitNamespaceBlock only skips forward, so a row out of
// order would get the wrong id.
constexpr NamespaceRow kNamespaceRows[] = {
    {FormString::kLanguageName, u"UefiNameSpace"},
    {FormString::kInitiatorName, u"iSCSIInitiatorName"},
    {FormString::kMacKeyword, u"iSCSIMacAddr"},
    {FormString::kOrderKeyword, u"iSCSIAttemptOrder"},
    {FormString::kAddKeyword, u"iSCSIAddAttempts"},
    {FormString::kDeleteKeyword, u"iSCSIDeleteAttempts"},
    {FormString::kListKeyword, u"iSCSIDisplayAttemptList"},
};
// The pseudo language that marks configuration keywords, as against text for display.
// PublishKeywordQuestions stores the per-attempt keywords under the same name.
constexpr std::string_view kNamespaceLanguage = "x-UEFI-ns";

// Writes one package list body: the total length, then a string package with its header, language
// and string blocks. It runs twice, first on an emitter without a buffer to learn the size and
// then on the real array, so both runs must emit the same bytes.
constexpr void EmitNamespaceBlock(message_table_detail::Emitter& emit) {
  // Room for the total length, which is known only at the end and filled in by the last statement.
  emit.Dword(0);
  const size_t start = emit.at;
  // The fixed part up to Language, the language name and its terminator. With the standard packed
  // header that is 46 + 9 + 1 = 56 bytes.
  const auto header_size = static_cast<UINT32>(offsetof(EFI_HII_STRING_PACKAGE_HDR, Language) +
                                               kNamespaceLanguage.size() + 1);
  // Room for the package header, whose length and type are patched in once the strings are out.
  emit.Dword(0);
  // The header size and the offset of the string data are the same number, because the strings
  // start right after the header.
  emit.Dword(header_size);
  emit.Dword(header_size);
  for (size_t i = 0; i < message_table_detail::kLanguageWindowSize; ++i) emit.Byte(0);
  emit.Word(message_table_detail::kLanguageNameId);
  for (char c : kNamespaceLanguage) emit.Byte(static_cast<UINT8>(c));
  emit.Byte(0);
  // HII numbers strings by their place in the package, starting at 1. This counter follows the id
  // the next block would receive.
  EFI_STRING_ID next_id = 1;
  for (const NamespaceRow& row : kNamespaceRows) {
    // Ids without a keyword are stepped over with skip blocks of at most 255. After id 1 the next
    // free id is 2, and kInitiatorName is 4, so one skip of 2 is written; the next row,
    // kMacKeyword at 74, needs a skip of 69 from id 5. Neighbouring ids give a gap of 0 and no
    // skip.
    for (auto gap = static_cast<EFI_STRING_ID>(row.id) - next_id; gap > 0;) {
      const UINT8 skip = gap > 0xFF ? 0xFF : static_cast<UINT8>(gap);
      emit.Byte(EFI_HII_SIBT_SKIP1);
      emit.Byte(skip);
      gap -= skip;
    }
    emit.Byte(EFI_HII_SIBT_STRING_UCS2);
    for (char16_t c : row.text) emit.Word(c);
    emit.Word(0);
    next_id = static_cast<EFI_STRING_ID>(row.id) + 1;
  }
  emit.Byte(EFI_HII_SIBT_END);
  // The package header packs a 24-bit length below an 8-bit type. The length counts from `start`,
  // so it leaves out the leading total.
  emit.DwordAt(start,
               static_cast<UINT32>(emit.at - start) | (UINT32{EFI_HII_PACKAGE_STRINGS} << 24));
  emit.DwordAt(0, static_cast<UINT32>(emit.at));
}

// The dry run: the emitter has no buffer and only its position is of use. The result sizes the
// array below at compile time.
constexpr size_t NamespaceBlockSize() {
  message_table_detail::Emitter count;
  EmitNamespaceBlock(count);
  return count.at;
}

// Built at compile time, so the package needs no work or memory allocation when the driver starts.
constexpr auto kNamespaceStrings = [] {
  std::array<UINT8, NamespaceBlockSize()> block{};
  message_table_detail::Emitter emit{block.data()};
  EmitNamespaceBlock(emit);
  return block;
}();
// The display strings, whose ids the form opcodes refer to through Id.
constexpr auto kStrings = StringPackageBlock<kFormMessages>();
constexpr EFI_STRING_ID Id(FormString id) { return static_cast<EFI_STRING_ID>(id); }

constexpr CHAR16 kStoreName[] = u"ISCSI_CONFIG_IFR_NVDATA";
// Form ids, used both as targets of the goto opcodes and to name the form whose list is being
// replaced.
constexpr EFI_FORM_ID kMainForm = 1, kMacForm = 2, kAttemptForm = 3, kOrderForm = 4,
                      kDeleteForm = 5;
// Labels mark the places where lists are inserted at run time. A list sits between its own label
// and the next kEndLabel, so the start labels must differ while the end label can be shared.
constexpr UINT16 kAttemptListLabel = 0x9000, kMacListLabel = 0x3000, kOrderListLabel = 0x4000,
                 kDeleteListLabel = 0x5000, kKeywordLabel = 0x6000, kEndLabel = 0xFFFF;

// Question ids, which Callback and Changed dispatch on. Several are bases to which an index is
// added: attempt 3 is 0xA003 in the main list, and the adapter with index 2 is 0x2002. The ranges
// must not run into one another, or a choice in one list would be taken for another.
enum Question : EFI_QUESTION_ID {
  kModeQuestion = 2,
  kRetryQuestion = 3,
  kTimeoutQuestion = 4,
  kTargetDhcpQuestion = 5,
  kTargetPortQuestion = 6,
  kChapTypeQuestion = 7,
  kMacTextQuestion = 8,
  kOrderTextQuestion = 9,
  kAddTextQuestion = 10,
  kDeleteTextQuestion = 11,
  kListTextQuestion = 12,
  kInitiatorNameQuestion = 257,
  kDhcpQuestion = 258,
  kLocalIpQuestion = 259,
  kSubnetMaskQuestion = 260,
  kGatewayQuestion = 261,
  kTargetAddressQuestion = 262,
  kChapNameQuestion = 263,
  kChapSecretQuestion = 264,
  kReverseChapNameQuestion = 265,
  kReverseChapSecretQuestion = 266,
  kTargetNameQuestion = 268,
  kBootLunQuestion = 269,
  kAddAttemptQuestion = 270,
  kSaveQuestion = 271,
  kChangeOrderQuestion = 272,
  kCommitOrderQuestion = 273,
  kDiscardOrderQuestion = 274,
  kCommitDeleteQuestion = 276,
  kDiscardDeleteQuestion = 277,
  kDeleteAttemptsQuestion = 278,
  kIpModeQuestion = 284,
  kAuthenticationQuestion = 285,
  kIsidQuestion = 286,
  kAttemptNameQuestion = 287,
  kBackQuestion = 288,
  kMacQuestionBase = 0x2000,
  kAttemptQuestionBase = 0xA000,
  kOrderListQuestion = 0x9B22,
  kDeleteMarkQuestionBase = 0x9B2A,
  // Keyword questions: the keyword's row times 8, plus the attempt's position.
  kKeywordQuestionBase = 0xB000,
};

// The per-attempt keywords, in table order: the keyword and prompt formats, and the field.
struct KeywordRow {
  // Both formats take the attempt number, so "iSCSIConnectRetry:%d" becomes "iSCSIConnectRetry:2"
  // for attempt 2. The prompt goes in as an ordinary string and the keyword under the same id in
  // the namespace language.
  const char16_t* keyword;
  const char16_t* prompt;
  UINT32 offset;  // of attempt 1: an array member, or a place in the first text block
  UINT8 width;    // of the attempt's element: 1 or 2 for numbers, the characters for text
  bool text;
  // The value's range, or a text's lengths in characters. A text may reach the end of its
  // field; one that leaves no room for a terminator is refused when it is written.
  UINT16 minimum, maximum;
};
// Divides the two layouts in the store. Below it lie arrays with one element per attempt; from
// here on lie whole text blocks, one per attempt, so the step between two attempts is the size of
// a block.
constexpr UINT32 kBlock = offsetof(IscsiConfigNvData, KeywordAttempts);
// The position of a row matters: it is part of the question id, row 0 is published read only, and
// row 5 takes the ISID help. A row inserted or moved needs those places in PublishKeywordQuestions
// changed with it.
constexpr KeywordRow kKeywordRows[] = {
    {u"iSCSIAttemptName:%d", u"STR_ISCSI_ATTEMPTT_NAME_PROMPT%d",
     offsetof(IscsiConfigNvData, KeywordAttemptNames), 12, true, 0, 12},
    {u"iSCSIBootEnable:%d", u"STR_ISCSI_MODE_PROMPT%d", offsetof(IscsiConfigNvData, KeywordMode), 1,
     false, 0, 2},
    {u"iSCSIIpAddressType:%d", u"STR_ISCSI_IP_MODE_PROMPT%d",
     offsetof(IscsiConfigNvData, KeywordIpMode), 1, false, 0, 2},
    {u"iSCSIConnectRetry:%d", u"STR_ISCSI_CONNECT_RETRY_PROMPT%d",
     offsetof(IscsiConfigNvData, KeywordRetryCount), 1, false, 0, 16},
    {u"iSCSIConnectTimeout:%d", u"STR_ISCSI_CONNECT_TIMEOUT_PROMPT%d",
     offsetof(IscsiConfigNvData, KeywordTimeout), 2, false, 100, 20000},
    {u"iSCSIISID:%d", u"STR_ISCSI_ISID_PROMPT%d", kBlock + offsetof(KeywordAttemptTexts, Isid), 13,
     true, 6, 13},
    {u"iSCSIInitiatorInfoViaDHCP:%d", u"STR_ISCSI_INITIATOR_VIA_DHCP_PROMPT%d",
     offsetof(IscsiConfigNvData, KeywordInitiatorDhcp), 1, false, 0, 1},
    {u"iSCSIInitiatorIpAddress:%d", u"STR_ISCSI_INITIATOR_IP_ADDRESS_PROMPT%d",
     kBlock + offsetof(KeywordAttemptTexts, InitiatorIp), 16, true, 7, 16},
    {u"iSCSIInitiatorNetmask:%d", u"STR_ISCSI_INITIATOR_NET_MASK_PROMPT%d",
     kBlock + offsetof(KeywordAttemptTexts, SubnetMask), 16, true, 7, 16},
    {u"iSCSIInitiatorGateway:%d", u"STR_ISCSI_INITIATOR_GATE_PROMPT%d",
     kBlock + offsetof(KeywordAttemptTexts, Gateway), 16, true, 7, 16},
    {u"iSCSITargetInfoViaDHCP:%d", u"STR_ISCSI_TARGET_VIA_DHCP_PROMPT%d",
     offsetof(IscsiConfigNvData, KeywordTargetDhcp), 1, false, 0, 1},
    {u"iSCSITargetTcpPort:%d", u"STR_ISCSI_TARGET_TCP_PORT_PROMPT%d",
     offsetof(IscsiConfigNvData, KeywordTargetPort), 2, false, 0, 65535},
    {u"iSCSITargetName:%d", u"STR_ISCSI_TARGET_NAME_PROMPT%d",
     kBlock + offsetof(KeywordAttemptTexts, TargetName), 224, true, 4, 223},
    {u"iSCSITargetIpAddress:%d", u"STR_ISCSI_TARGET_IP_ADDRESS_PROMPT%d",
     kBlock + offsetof(KeywordAttemptTexts, TargetAddress), 255, true, 2, 40},
    {u"iSCSILUN:%d", u"STR_ISCSI_LUN_PROMPT%d", kBlock + offsetof(KeywordAttemptTexts, Lun), 21,
     true, 1, 20},
    {u"iSCSIAuthenticationMethod:%d", u"STR_ISCSI_AUTHENTICATION_METHOD_PROMPT%d",
     offsetof(IscsiConfigNvData, KeywordAuthenticationType), 1, false, 0, 1},
    {u"iSCSIChapType:%d", u"STR_ISCSI_CHARTYPE_PROMPT%d",
     offsetof(IscsiConfigNvData, KeywordChapType), 1, false, 0, 1},
    {u"iSCSIChapUsername:%d", u"STR_ISCSI_CHAR_USER_NAME_PROMPT%d",
     kBlock + offsetof(KeywordAttemptTexts, ChapName), 127, true, 0, 126},
    {u"iSCSIChapSecret:%d", u"STR_ISCSI_CHAR_SECRET_PROMPT%d",
     kBlock + offsetof(KeywordAttemptTexts, ChapSecret), 17, true, kMinimumSecret, kMaximumSecret},
    {u"iSCSIReverseChapUsername:%d", u"STR_ISCSI_CHAR_REVERSE_USER_NAME_PROMPT%d",
     kBlock + offsetof(KeywordAttemptTexts, ReverseChapName), 127, true, 0, 126},
    {u"iSCSIReverseChapSecret:%d", u"STR_ISCSI_CHAR_REVERSE_SECRET_PROMPT%d",
     kBlock + offsetof(KeywordAttemptTexts, ReverseChapSecret), 17, true, kMinimumSecret,
     kMaximumSecret},
};

constexpr UINTN kPopupAttribute = 0x17;  // light grey on blue

// Blocks until ENTER is pressed. Other keys draw the popup again, and a popup that fails ends the
// wait, so a console without input cannot hang the caller here.
void ShowMessage(const CHAR16* message) {
  for (;;) {
    const auto key = ShowConsolePopup(
        kPopupAttribute,
        {WideView(u""), ViewOf(message), WideView(u"Press ENTER to continue ..."), WideView(u"")});
    if (!key || key->UnicodeChar == u'\r') return;
  }
}

// Question offsets are 16 bits wide in IFR, so the store must stay below 64 KB for this narrowing
// to keep the value.
UINT16 Offset(size_t offset) { return static_cast<UINT16>(offset); }

// An ASCII field shown as wide text; `out` always ends with a terminator.
template <size_t N, size_t M>
void ToWide(const char (&field)[N], CHAR16 (&out)[M]) {
  // Text that is too long is cut to M - 1 characters, so a 16-element title shows at most 15. The
  // cast through UINT8 keeps a byte of 0x80 or more from being sign extended into a wrong wide
  // character.
  const std::string_view text = FieldText(field);
  size_t i = 0;
  for (; i < text.size() && i + 1 < M; ++i) out[i] = static_cast<UINT8>(text[i]);
  // The whole tail is cleared and not just one terminator, so a shorter text leaves nothing of a
  // longer one behind in the store.
  std::fill(out + i, out + M, CHAR16{0});
}

// The same conversion for text that carries its own length, such as the ISID or a formatted
// address, which need not end with a terminator.
template <size_t M>
void ToWide(std::string_view text, CHAR16 (&out)[M]) {
  size_t i = 0;
  for (; i < text.size() && i + 1 < M; ++i) out[i] = static_cast<UINT8>(text[i]);
  std::fill(out + i, out + M, CHAR16{0});
}

// Wide text of a varstore field, up to its terminator and never past the field.
template <size_t M>
WideView WideText(const CHAR16 (&field)[M]) {
  // The bound is tested before the character is read, because a browser or keyword text may fill
  // its field completely.
  size_t length = 0;
  while (length < M && field[length] != 0) ++length;
  // The view points into the field. It follows later writes to the field and must not outlive it.
  return WideView(reinterpret_cast<const char16_t*>(field), length);
}

// The wide text as ASCII into a record's field: "invalid parameter" for a character past 0x7E
// or a text that leaves the field no room for its terminator.
template <size_t N>
Result<> ToField(WideView text, char (&field)[N]) {
  // Equal length is refused too, since the terminator needs the last place: a field of 17 takes 16
  // characters.
  if (text.size() >= N) return Failure(EFI_INVALID_PARAMETER);
  // The text is converted aside and copied once it is known to be good, so a refusal leaves the
  // old field as it was.
  char narrow[N] = {};
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] < 0x20 || text[i] > 0x7E) return Failure(EFI_INVALID_PARAMETER);
    narrow[i] = static_cast<char>(text[i]);
  }
  // The full width is copied, and the zeros behind the text wipe the rest of the previous value.
  std::memcpy(field, narrow, N);
  return {};
}

template <size_t M>
void Ipv4Text(const uint8_t* address, CHAR16 (&out)[M]) {
  FormatWide(out, sizeof(out), u"%d.%d.%d.%d", static_cast<UINT32>(address[0]),
             static_cast<UINT32>(address[1]), static_cast<UINT32>(address[2]),
             static_cast<UINT32>(address[3]));
}

UINT32 HostOrderOf(const uint8_t* address) {
  return UINT32{address[0]} << 24 | UINT32{address[1]} << 16 | UINT32{address[2]} << 8 | address[3];
}

bool IsContiguousMask(UINT32 mask) {
  const UINT32 host = ~mask;
  return (host & (host + 1)) == 0;
}

bool IsUnicastFor(UINT32 address, UINT32 mask) {
  return address < 0xE0000000u && IsUsableIpv4Address(address, mask);
}

// A text that must be an IPv4 address; the terminated copy the parser reads.
Result<EFI_IPv4_ADDRESS> ParseIpv4Text(WideView text) {
  // Fifteen characters hold the longest dotted address, and the sixteenth place keeps the
  // terminator. The view has none of its own, hence the copy.
  CHAR16 copy[16] = {};
  if (text.size() >= 16) return Failure(EFI_INVALID_PARAMETER);
  std::copy(text.begin(), text.end(), copy);
  return TextToIpv4(copy);
}

bool IsValidTargetIpv4(const EFI_IPv4_ADDRESS& address) {
  const UINT32 value = HostOrderOf(address.Addr);
  return value != 0 && value != 0xFFFFFFFFu;
}

// Turns away multicast, which starts with 0xFF, the unspecified address and the loopback ::1, none
// of which can name a remote target.
bool IsValidTargetIpv6(const EFI_IPv6_ADDRESS& address) {
  static constexpr UINT8 kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return address.Addr[0] != 0xFF && !IsUnspecifiedIpv6(address) &&
         std::memcmp(address.Addr, kLoopback, 16) != 0;
}

// Used for the help line of an attempt. A mode outside the two named ones reads as Disabled, so a
// value from storage still gives a text.
const char16_t* ModeText(AttemptMode mode) {
  switch (mode) {
    case AttemptMode::kEnabled:
      return u"Enabled";
    case AttemptMode::kMultipath:
      return u"Enabled for MPIO";
    default:
      return u"Disabled";
  }
}

// Falls back to IP4 for an unnamed value, so that the format call gets a real string.
const char16_t* IpModeText(IpMode mode) {
  switch (mode) {
    case IpMode::kIpv6:
      return u"IP6";
    case IpMode::kAutoconfigure:
      return u"Autoconfigure";
    default:
      return u"IP4";
  }
}

// Builds the choices of a one-of question. The first entry becomes the default, so the order of
// the list has a meaning: authentication lists CHAP first, which makes CHAP the default although
// its value is 1.
Result<IfrOpCodeBuffer> Options(std::initializer_list<std::pair<FormString, UINT8>> options) {
  IfrOpCodeBuffer buffer = TRY(IfrOpCodeBuffer::Create());
  bool first = true;
  for (const auto& [text, value] : options) {
    buffer.EmitOneOfOptionOpCode(Id(text), first ? EFI_IFR_OPTION_DEFAULT : 0,
                                 EFI_IFR_TYPE_NUM_SIZE_8, value);
    first = false;
  }
  // The emit calls give no result of their own here, so the buffer is checked once, when it is
  // complete.
  TRY(buffer.Finished());
  return buffer;
}

// Emits the static part of the form set. Lists that depend on adapters or stored attempts are left
// as pairs of labels and filled later. Opcodes nest, so each form, suppress-if and gray-out-if
// must be closed by its own end opcode, in reverse order.
Result<Buffer> ConfigForms() {
  IfrOpCodeBuffer ifr = TRY(IfrOpCodeBuffer::Create());
  const IfrOpCodeBuffer modes = TRY(Options(
      {{FormString::kDisabled, 0}, {FormString::kEnabled, 1}, {FormString::kEnabledForMpio, 2}}));
  const IfrOpCodeBuffer ip_modes =
      TRY(Options({{FormString::kIp4, 0}, {FormString::kIp6, 1}, {FormString::kAutoconfigure, 2}}));
  const IfrOpCodeBuffer authentications =
      TRY(Options({{FormString::kChap, 1}, {FormString::kNone, 0}}));
  const IfrOpCodeBuffer chap_types =
      TRY(Options({{FormString::kOneWay, 0}, {FormString::kMutual, 1}}));
  const EFI_GUID classes[] = {EFI_HII_PLATFORM_SETUP_FORMSET_GUID};
  ifr.EmitFormSetOpCode(kConfigFormSetGuid, Id(FormString::kFormSetTitle),
                        Id(FormString::kFormSetHelp), classes);
  // The name and GUID must agree with those given to ServeBufferStore and to the browser block
  // calls, since the browser finds the store by them.
  ifr.EmitVarStoreOpCode(kConfigVarStoreId, kConfigFormSetGuid, sizeof(IscsiConfigNvData),
                         "ISCSI_CONFIG_IFR_NVDATA");
  // Text questions ask for a callback by default, so that Changed checks and keeps the text. The
  // maximum is a count of characters, and the fields are one longer for the terminator.
  auto string = [&](FormString prompt, FormString help, EFI_QUESTION_ID id, size_t offset,
                    UINT8 max, UINT8 flags = EFI_IFR_FLAG_CALLBACK) {
    ifr.EmitStringOpCode({Id(prompt), Id(help), id, kConfigVarStoreId, Offset(offset), flags}, 0,
                         max);
  };
  // One condition of an expression. Expressions are postfix: two conditions are pushed first and
  // the OR opcode after them joins the two.
  auto equals = [&](EFI_QUESTION_ID id, UINT16 value) { ifr.EmitEqIdValOpCode(id, value); };

  // The main form. Its goto questions carry the callback flag because Callback fills the form
  // behind each link before the browser opens it.
  ifr.EmitFormOpCode(kMainForm, Id(FormString::kFormSetTitle));
  string(FormString::kInitiatorName, FormString::kInitiatorNameHelp, kInitiatorNameQuestion,
         offsetof(IscsiConfigNvData, InitiatorName), 223);
  ifr.EmitSubtitleOpCode(Id(FormString::kEmpty));
  ifr.EmitGotoOpCode({Id(FormString::kAddAttempt), Id(FormString::kAddAttemptHelp),
                      kAddAttemptQuestion, 0, 0, EFI_IFR_FLAG_CALLBACK},
                     kMacForm);
  // Empty for now; RefreshAttemptList puts a link for each loaded attempt between these two
  // labels.
  ifr.EmitLabelOpCode(kAttemptListLabel);
  ifr.EmitLabelOpCode(kEndLabel);
  ifr.EmitGotoOpCode({Id(FormString::kDeleteAttempts), Id(FormString::kDeleteAttemptsHelp),
                      kDeleteAttemptsQuestion, 0, 0, EFI_IFR_FLAG_CALLBACK},
                     kDeleteForm);
  ifr.EmitGotoOpCode({Id(FormString::kChangeOrder), Id(FormString::kChangeOrderHelp),
                      kChangeOrderQuestion, 0, 0, EFI_IFR_FLAG_CALLBACK},
                     kOrderForm);
  ifr.EmitEndOpCode();

  ifr.EmitFormOpCode(kMacForm, Id(FormString::kMacSelection));
  // Filled by BuildMacList when the user chooses to add an attempt.
  ifr.EmitLabelOpCode(kMacListLabel);
  ifr.EmitLabelOpCode(kEndLabel);
  ifr.EmitEndOpCode();

  ifr.EmitFormOpCode(kAttemptForm, Id(FormString::kAttemptConfiguration));
  // Read only: the name belongs to the attempt and is not taken back from the form.
  string(FormString::kAttemptName, FormString::kEmpty, kAttemptNameQuestion,
         offsetof(IscsiConfigNvData, AttemptName), 11, EFI_IFR_FLAG_READ_ONLY);
  // No callback here, nor on the retry count and the timeout. Changed never sees them, and their
  // values are taken from the store when SaveChanges runs.
  ifr.EmitOneOfOpCode({Id(FormString::kMode), Id(FormString::kModeHelp), kModeQuestion,
                       kConfigVarStoreId, Offset(offsetof(IscsiConfigNvData, Mode)), 0},
                      EFI_IFR_NUMERIC_SIZE_1, 0, 2, 0, modes);
  ifr.EmitOneOfOpCode(
      {Id(FormString::kIpMode), Id(FormString::kIpModeHelp), kIpModeQuestion, kConfigVarStoreId,
       Offset(offsetof(IscsiConfigNvData, IpMode)), EFI_IFR_FLAG_CALLBACK},
      EFI_IFR_NUMERIC_SIZE_1, 0, 2, 0, ip_modes);
  ifr.EmitNumericOpCode(
      {Id(FormString::kRetry), Id(FormString::kRetryHelp), kRetryQuestion, kConfigVarStoreId,
       Offset(offsetof(IscsiConfigNvData, ConnectRetryCount)), 0},
      EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC, 0, 16, 0);
  ifr.EmitNumericOpCode({Id(FormString::kTimeout), Id(FormString::kTimeoutHelp), kTimeoutQuestion,
                         kConfigVarStoreId, Offset(offsetof(IscsiConfigNvData, ConnectTimeout)), 0},
                        EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC, 100, 20000, 0);
  string(FormString::kIsid, FormString::kIsidHelp, kIsidQuestion,
         offsetof(IscsiConfigNvData, IsidText), 12);

  // Autoconfigure is value 2. The DHCP box disappears then, as that mode makes the choice itself.
  ifr.EmitSuppressIfOpCode();
  equals(kIpModeQuestion, 2);
  ifr.EmitCheckBoxOpCode(
      {Id(FormString::kDhcp), Id(FormString::kDhcpHelp), kDhcpQuestion, kConfigVarStoreId,
       Offset(offsetof(IscsiConfigNvData, InitiatorInfoFromDhcp)), EFI_IFR_FLAG_CALLBACK},
      0);
  ifr.EmitEndOpCode();

  // A fixed initiator address exists only for IP4, so IP6 (1) and Autoconfigure (2) hide this
  // group. Under IP4 it stays visible but grey while DHCP is on, because the address then comes
  // from the server.
  ifr.EmitSuppressIfOpCode();
  equals(kIpModeQuestion, 1);
  equals(kIpModeQuestion, 2);
  ifr.EmitOrOpCode();
  ifr.EmitGrayOutIfOpCode();
  equals(kDhcpQuestion, 1);
  string(FormString::kLocalIp, FormString::kLocalIpHelp, kLocalIpQuestion,
         offsetof(IscsiConfigNvData, LocalIp), 15);
  string(FormString::kSubnetMask, FormString::kSubnetMaskHelp, kSubnetMaskQuestion,
         offsetof(IscsiConfigNvData, SubnetMask), 15);
  string(FormString::kGateway, FormString::kGatewayHelp, kGatewayQuestion,
         offsetof(IscsiConfigNvData, Gateway), 15);
  // Two ends: the first closes the gray-out-if, the second the suppress-if around it.
  ifr.EmitEndOpCode();
  ifr.EmitEndOpCode();

  // The target can come from DHCP only if the initiator's address does, so the box hides when DHCP
  // is off. Changed clears the value in that case, since a hidden question would keep its old one.
  ifr.EmitSuppressIfOpCode();
  equals(kIpModeQuestion, 2);
  equals(kDhcpQuestion, 0);
  ifr.EmitOrOpCode();
  ifr.EmitCheckBoxOpCode(
      {Id(FormString::kTargetDhcp), Id(FormString::kTargetDhcpHelp), kTargetDhcpQuestion,
       kConfigVarStoreId, Offset(offsetof(IscsiConfigNvData, TargetInfoFromDhcp)), 0},
      0);
  ifr.EmitEndOpCode();

  // The target is typed in only for a fixed protocol and when DHCP does not supply it.
  ifr.EmitSuppressIfOpCode();
  equals(kIpModeQuestion, 2);
  equals(kTargetDhcpQuestion, 1);
  ifr.EmitOrOpCode();
  string(FormString::kTargetName, FormString::kTargetNameHelp, kTargetNameQuestion,
         offsetof(IscsiConfigNvData, TargetName), 223);
  string(FormString::kTargetAddress, FormString::kTargetAddressHelp, kTargetAddressQuestion,
         offsetof(IscsiConfigNvData, TargetAddress), 255);
  ifr.EmitNumericOpCode(
      {Id(FormString::kTargetPort), Id(FormString::kTargetPortHelp), kTargetPortQuestion,
       kConfigVarStoreId, Offset(offsetof(IscsiConfigNvData, TargetPort)), 0},
      EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC, 0, 65535, 0);
  string(FormString::kBootLun, FormString::kBootLunHelp, kBootLunQuestion,
         offsetof(IscsiConfigNvData, BootLun), 20);
  ifr.EmitEndOpCode();

  ifr.EmitOneOfOpCode(
      {Id(FormString::kAuthentication), Id(FormString::kAuthenticationHelp),
       kAuthenticationQuestion, kConfigVarStoreId,
       Offset(offsetof(IscsiConfigNvData, AuthenticationType)), EFI_IFR_FLAG_CALLBACK},
      EFI_IFR_NUMERIC_SIZE_1, 0, 1, 0, authentications);
  // The CHAP questions hide when authentication is None (0).
  ifr.EmitSuppressIfOpCode();
  equals(kAuthenticationQuestion, 0);
  ifr.EmitOneOfOpCode({Id(FormString::kChapType), Id(FormString::kChapTypeHelp), kChapTypeQuestion,
                       kConfigVarStoreId, Offset(offsetof(IscsiConfigNvData, ChapType)), 0},
                      EFI_IFR_NUMERIC_SIZE_1, 0, 1, 0, chap_types);
  string(FormString::kChapName, FormString::kChapNameHelp, kChapNameQuestion,
         offsetof(IscsiConfigNvData, ChapName), 126);
  // Secrets are typed as passwords, so that they never show in the clear.
  auto secret = [&](FormString prompt, FormString help, EFI_QUESTION_ID id, size_t offset) {
    ifr.EmitPasswordOpCode(
        {Id(prompt), Id(help), id, kConfigVarStoreId, Offset(offset), EFI_IFR_FLAG_CALLBACK},
        kMinimumSecret, kMaximumSecret);
  };
  secret(FormString::kChapSecret, FormString::kChapSecretHelp, kChapSecretQuestion,
         offsetof(IscsiConfigNvData, ChapSecret));
  ifr.EmitEndOpCode();
  // The reverse name and secret apply to mutual CHAP alone, so None (0) and One way (0) each hide
  // them.
  ifr.EmitSuppressIfOpCode();
  equals(kAuthenticationQuestion, 0);
  equals(kChapTypeQuestion, 0);
  ifr.EmitOrOpCode();
  string(FormString::kReverseChapName, FormString::kReverseChapNameHelp, kReverseChapNameQuestion,
         offsetof(IscsiConfigNvData, ReverseChapName), 126);
  secret(FormString::kReverseChapSecret, FormString::kReverseChapSecretHelp,
         kReverseChapSecretQuestion, offsetof(IscsiConfigNvData, ReverseChapSecret));
  ifr.EmitEndOpCode();
  // What only the configuration keywords reach.
  ifr.EmitSuppressIfOpCode();
  // A condition that is constantly true hides the group from the screen while its questions stay
  // in the form package, where keywords are resolved to offsets.
  ifr.EmitTrueOpCode();
  // These texts hold 95 characters and a terminator, matching the fields of 96 that ApplyRouted
  // reads. They ask for no callback, because they arrive through RouteConfig.
  string(FormString::kMacKeyword, FormString::kMacKeyword, kMacTextQuestion,
         offsetof(IscsiConfigNvData, MacText), 95, 0);
  string(FormString::kOrderKeyword, FormString::kOrderKeyword, kOrderTextQuestion,
         offsetof(IscsiConfigNvData, AttemptOrderText), 95, 0);
  string(FormString::kAddKeyword, FormString::kAddKeyword, kAddTextQuestion,
         offsetof(IscsiConfigNvData, AddAttemptsText), 95, 0);
  string(FormString::kDeleteKeyword, FormString::kDeleteKeyword, kDeleteTextQuestion,
         offsetof(IscsiConfigNvData, DeleteAttemptsText), 95, 0);
  string(FormString::kListKeyword, FormString::kListKeyword, kListTextQuestion,
         offsetof(IscsiConfigNvData, AttemptListText), 95, EFI_IFR_FLAG_READ_ONLY);
  // The labels sit inside the hidden group on purpose: the questions that PublishKeywordQuestions
  // inserts here are hidden with it.
  ifr.EmitLabelOpCode(kKeywordLabel);
  ifr.EmitLabelOpCode(kEndLabel);
  ifr.EmitEndOpCode();
  ifr.EmitSubtitleOpCode(Id(FormString::kEmpty));
  ifr.EmitActionOpCode({Id(FormString::kSave), Id(FormString::kSaveHelp), kSaveQuestion, 0, 0,
                        EFI_IFR_FLAG_CALLBACK});
  // No callback flag, so leaving by this link stores nothing.
  ifr.EmitGotoOpCode({Id(FormString::kBack), Id(FormString::kBackHelp), kBackQuestion, 0, 0, 0},
                     kMainForm);
  ifr.EmitEndOpCode();

  ifr.EmitFormOpCode(kOrderForm, Id(FormString::kChangeOrder));
  // Filled by BuildOrderList. The commit and discard actions below are answered in Changed, which
  // does not need an attempt being edited for them.
  ifr.EmitLabelOpCode(kOrderListLabel);
  ifr.EmitLabelOpCode(kEndLabel);
  ifr.EmitActionOpCode({Id(FormString::kCommit), Id(FormString::kEmpty), kCommitOrderQuestion, 0, 0,
                        EFI_IFR_FLAG_CALLBACK});
  ifr.EmitActionOpCode({Id(FormString::kDiscard), Id(FormString::kEmpty), kDiscardOrderQuestion, 0,
                        0, EFI_IFR_FLAG_CALLBACK});
  ifr.EmitEndOpCode();

  ifr.EmitFormOpCode(kDeleteForm, Id(FormString::kDeleteAttempts));
  // Filled by BuildDeleteList with one check box per attempt.
  ifr.EmitLabelOpCode(kDeleteListLabel);
  ifr.EmitLabelOpCode(kEndLabel);
  ifr.EmitActionOpCode({Id(FormString::kCommit), Id(FormString::kEmpty), kCommitDeleteQuestion, 0,
                        0, EFI_IFR_FLAG_CALLBACK});
  ifr.EmitActionOpCode({Id(FormString::kDiscard), Id(FormString::kEmpty), kDiscardDeleteQuestion, 0,
                        0, EFI_IFR_FLAG_CALLBACK});
  // The first end closes the delete form and the second the form set itself.
  ifr.EmitEndOpCode();
  ifr.EmitEndOpCode();
  return FormPackageBlock(TRY(ifr.Finished()));
}

// The variables survive a reset and are open to boot services only. Without runtime access the
// operating system cannot read them, which matters because the records hold the CHAP secrets.
constexpr UINT32 kVariableAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
// The attempts in use, in the order they are tried, one byte per index. LoadAttempts goes by this
// list, so an attempt missing from it does not show.
CHAR16 g_order_name[] = u"AttemptOrder";
// The indexes new attempts may be taken from. EditNew walks this list for the first one that is
// free.
CHAR16 g_initial_order_name[] = u"InitialAttemptOrder";

// Gives the variable name of an attempt: index 3 becomes "Attempt 3". There is one place for the
// digit, at position 8, so the index must be from 0 to 9. The array of 10 is just filled by nine
// characters and the terminator.
void AttemptName(UINT8 index, CHAR16 (&name)[10]) {
  const CHAR16 text[] = u"Attempt 0";
  std::copy(std::begin(text), std::end(text), name);
  name[8] = static_cast<CHAR16>(u'0' + index);
}

}  // namespace

// Wraps the adapter's address in a network mode structure, because that is what MacText formats.
// The VLAN id goes in as well. The result is the key that ties an attempt to its adapter, so the
// places that store or compare it must go through here.
Result<Vector<char>> NicMacText(const NicRecord& nic) {
  EFI_SIMPLE_NETWORK_MODE mode{};
  mode.HwAddressSize = nic.mac_size;
  // The copy is bounded by the smaller of the two arrays, whatever size the adapter reports.
  std::copy_n(nic.mac.begin(), std::min<size_t>(nic.mac.size(), sizeof(mode.CurrentAddress.Addr)),
              mode.CurrentAddress.Addr);
  return MacText(mode, nic.vlan_id);
}

// --- variables ----------------------------------------------------------------------------------

Result<Vector<UINT8>> ConfigForm::ReadOrder(const CHAR16* name) {
  EFI_GUID guid = kAttemptOrderGuid;
  // Holds 64 indexes. A longer variable makes GetVariable fail with "buffer too small", and the
  // caller gets that error and not a shortened list.
  UINT8 order[64] = {};
  UINTN size = sizeof(order);
  Vector<UINT8> result;
  const EFI_STATUS status =
      runtime_->GetVariable(const_cast<CHAR16*>(name), &guid, nullptr, &size, order);
  // A variable that does not exist is an empty list and no error: this is the state before the
  // first attempt is added. Other failures are passed on.
  if (status == EFI_NOT_FOUND) return result;
  TRY_STATUS(status);
  for (UINTN i = 0; i < size; ++i) TRY(result.Append(order[i]));
  return result;
}

// Replaces the whole list, so callers read it, change it and write it back. An empty order is
// written with no attributes and size 0, which is how UEFI deletes a variable. The host hears of
// the change only after the write has succeeded.
Result<> ConfigForm::WriteOrder(const CHAR16* name, ByteView order) {
  EFI_GUID guid = kAttemptOrderGuid;
  const EFI_STATUS status = runtime_->SetVariable(const_cast<CHAR16*>(name), &guid,
                                                  order.empty() ? 0 : kVariableAttributes,
                                                  order.size(), const_cast<UINT8*>(order.data()));
  TRY_STATUS(status);
  host_.AttemptsChanged();
  return {};
}

Result<> ConfigForm::StoreAttempt(const IscsiAttemptRecord& attempt) {
  // Works on a copy so that the caller's record keeps its link. The link is cleared because a
  // value that is good only in memory has no place in stored data.
  IscsiAttemptRecord stored = attempt;
  std::memset(stored.Link, 0, sizeof(stored.Link));
  CHAR16 name[10];
  AttemptName(attempt.AttemptIndex, name);
  EFI_GUID guid = kAttemptVariableGuid;
  TRY_STATUS(runtime_->SetVariable(name, &guid, kVariableAttributes, sizeof(stored), &stored));
  host_.AttemptsChanged();
  return {};
}

namespace {

// Reads one attempt whether or not it is in use or in the order; callers test InUse themselves.
// The path for a missing variable is an error, which EditNew replaces by a default record and
// AddAttempts treats as a refusal.
Result<IscsiAttemptRecord> ReadAttempt(EFI_RUNTIME_SERVICES* runtime, UINT8 index) {
  CHAR16 name[10];
  AttemptName(index, name);
  EFI_GUID guid = kAttemptVariableGuid;
  // One byte more than a record, so a variable that is one byte too long still arrives with its
  // real size and ParseAttempt can judge it. Anything longer already fails in GetVariable.
  UINT8 stored[sizeof(IscsiAttemptRecord) + 1];
  UINTN size = sizeof(stored);
  TRY_STATUS(runtime->GetVariable(name, &guid, nullptr, &size, stored));
  return ParseAttempt(ByteView(stored, size));
}

}  // namespace

Result<Vector<IscsiAttemptRecord>> ConfigForm::LoadAttempts() {
  // The order variable drives the walk, so the result comes out in the order the attempts are
  // tried. The lists, the keyword area and the lookups by index are built from it.
  const Vector<UINT8> order = TRY(ReadOrder(g_order_name));
  Vector<IscsiAttemptRecord> attempts;
  for (UINT8 index : order) {
    // Out-of-range indexes from storage are dropped before they can reach AttemptName or serve as
    // an array position.
    if (index < 1 || index > kMaximumAttempts) continue;
    auto attempt = ReadAttempt(runtime_, index);
    // An unreadable or unused record is passed over and does not fail the load, so one damaged
    // variable does not hide the other attempts.
    if (!attempt || !attempt->InUse) continue;
    bool listed = false;
    // An index named twice counts once, at its first place: an order of 2, 1, 2 gives attempts 2
    // and 1.
    for (const IscsiAttemptRecord& other : attempts) listed |= other.AttemptIndex == index;
    if (!listed) TRY(attempts.Append(*attempt));
  }
  return attempts;
}

// Finds the adapter by the text of its MAC address and not by the stored index. Returns null when
// the adapter is no longer there, which callers must expect. The pointer refers to the host's own
// list and holds only as long as that list does.
const NicRecord* ConfigForm::NicOf(const IscsiAttemptRecord& attempt) const {
  for (const NicRecord& nic : host_.Nics()) {
    auto text = NicMacText(nic);
    if (text && std::string_view(text->data(), text->size()) == FieldText(attempt.MacText)) {
      return &nic;
    }
  }
  return nullptr;
}

// --- publishing and lists -----------------------------------------------------------------------

Result<> ConfigForm::Start() {
  // The order of the steps matters: publishing comes first, as the later steps insert opcodes and
  // strings into the published forms through HiiHandle. The attempt list comes last.
  const Buffer forms = TRY(ConfigForms());
  TRY(Publish(kConfigFormSetGuid, {forms.View(), ByteView(kStrings), ByteView(kNamespaceStrings)}));
  TRY(ServeBufferStore(kConfigFormSetGuid, kStoreName, MutableBytesOf(data_)));
  TRY(PublishKeywordQuestions());
  return RefreshAttemptList();
}

// Adds one hidden question for each pair of attempt number and keyword row, with its prompt and
// keyword strings. This runs once, from Start; later changes to attempts alter the values and not
// these questions.
Result<> ConfigForm::PublishKeywordQuestions() {
  IfrOpCodeBuffer start = TRY(IfrOpCodeBuffer::Create());
  IfrOpCodeBuffer end = TRY(IfrOpCodeBuffer::Create());
  start.EmitLabelOpCode(kKeywordLabel);
  end.EmitLabelOpCode(kEndLabel);
  static constexpr CHAR8 kNamespace[] = "x-UEFI-ns";
  for (UINT8 n = 1; n <= kMaximumAttempts; ++n) {
    for (size_t row = 0; row < std::size(kKeywordRows); ++row) {
      const KeywordRow& keyword = kKeywordRows[row];
      CHAR16 text[64];
      FormatWide(text, sizeof(text), reinterpret_cast<const CHAR16*>(keyword.prompt),
                 static_cast<UINT32>(n));
      // The prompt is stored first to obtain a new id. The keyword then goes under that very id in
      // the namespace language, which is what links the two.
      const EFI_STRING_ID prompt = StoreHiiString(HiiHandle(), text);
      if (prompt == 0) return Failure(EFI_OUT_OF_RESOURCES);
      FormatWide(text, sizeof(text), reinterpret_cast<const CHAR16*>(keyword.keyword),
                 static_cast<UINT32>(n));
      if (StoreHiiString(HiiHandle(), prompt, text, kNamespace) == 0) {
        return Failure(EFI_OUT_OF_RESOURCES);
      }
      // Numbers sit in arrays of one element per attempt, texts in the attempt's block.
      const UINT32 stride = keyword.offset >= kBlock ? sizeof(KeywordAttemptTexts)
                            : keyword.text           ? keyword.width * sizeof(CHAR16)
                                                     : keyword.width;
      // The question id holds row and attempt: row 5 for attempt 3 is 0xB000 + 5 * 8 + 2 = 0xB02A.
      // Eight ids per row means that an attempt number above 8 would run into the next row. The
      // offset works the same way, so the timeout of attempt 3 lies 4 bytes after that of attempt
      // 1.
      const IfrQuestion question{
          prompt,
          row == 5 ? Id(FormString::kIsidHelp) : prompt,
          static_cast<EFI_QUESTION_ID>(kKeywordQuestionBase + row * 8 + (n - 1u)),
          kConfigVarStoreId,
          static_cast<UINT16>(keyword.offset + stride * (n - 1u)),
          static_cast<UINT8>(row == 0 ? EFI_IFR_FLAG_READ_ONLY : 0)};
      // String opcodes carry their lengths in one byte; the longest in the table is 223
      // characters.
      if (keyword.text) {
        start.EmitStringOpCode(question, static_cast<UINT8>(keyword.minimum),
                               static_cast<UINT8>(keyword.maximum));
      } else {
        start.EmitNumericOpCode(
            question,
            (keyword.width == 2 ? EFI_IFR_NUMERIC_SIZE_2 : EFI_IFR_NUMERIC_SIZE_1) |
                EFI_IFR_DISPLAY_UINT_DEC,
            keyword.minimum, keyword.maximum, 0);
      }
    }
  }
  return ReplaceFormOpCodes(HiiHandle(), kConfigFormSetGuid, kAttemptForm, TRY(start.Finished()),
                            TRY(end.Finished()));
}

// Composes the help line of an attempt: adapter address, PCI place, mode and protocol. If the
// adapter is gone, the place reads as zeros and the stored MAC text still tells which one was
// meant.
EFI_STRING_ID ConfigForm::StoreAttemptHelp(const IscsiAttemptRecord& attempt) const {
  const NicRecord* nic = NicOf(attempt);
  CHAR16 mac[100];
  ToWide(attempt.MacText, mac);
  CHAR16 help[256];
  FormatWide(help, sizeof(help),
             u"MAC: %s, PFA: Bus %d | Dev %d | Func %d, iSCSI mode: %s, IP version: %s", mac,
             static_cast<UINT32>(nic != nullptr ? nic->bus : 0),
             static_cast<UINT32>(nic != nullptr ? nic->device : 0),
             static_cast<UINT32>(nic != nullptr ? nic->function : 0),
             reinterpret_cast<const CHAR16*>(ModeText(attempt.Mode)),
             reinterpret_cast<const CHAR16*>(IpModeText(attempt.IpMode)));
  return StoreHiiString(HiiHandle(), help);
}

// Rebuilds the links on the main form from storage. Methods that have changed an attempt call it
// last and ignore its result, because by then the change itself is already stored.
Result<> ConfigForm::RefreshAttemptList() {
  const Vector<IscsiAttemptRecord> attempts = TRY(LoadAttempts());
  IfrOpCodeBuffer start = TRY(IfrOpCodeBuffer::Create());
  IfrOpCodeBuffer end = TRY(IfrOpCodeBuffer::Create());
  start.EmitLabelOpCode(kAttemptListLabel);
  end.EmitLabelOpCode(kEndLabel);
  for (const IscsiAttemptRecord& attempt : attempts) {
    CHAR16 title[16];
    ToWide(attempt.AttemptName, title);
    // The attempt's index is the low byte of the question id, so attempt 2 becomes 0xA002.
    // Callback takes the index back out with the mask 0xFF and opens that attempt.
    start.EmitGotoOpCode({StoreHiiString(HiiHandle(), title), StoreAttemptHelp(attempt),
                          static_cast<EFI_QUESTION_ID>(kAttemptQuestionBase | attempt.AttemptIndex),
                          0, 0, EFI_IFR_FLAG_CALLBACK},
                         kAttemptForm);
  }
  return ReplaceFormOpCodes(HiiHandle(), kConfigFormSetGuid, kMainForm, TRY(start.Finished()),
                            TRY(end.Finished()));
}

// Offers one link per adapter, each leading to the attempt form. Adding an attempt needs an
// initiator name, so without one the user gets a message and the failure returned here reaches the
// browser through Callback.
Result<> ConfigForm::BuildMacList() {
  char name[kInitiatorNameCapacity] = {};
  UINTN size = sizeof(name);
  if (!host_.GetInitiatorName(&size, name) || name[0] == '\0') {
    ShowMessage(u"Error: please configure iSCSI initiator name first!");
    return Failure(EFI_NOT_FOUND);
  }
  IfrOpCodeBuffer start = TRY(IfrOpCodeBuffer::Create());
  IfrOpCodeBuffer end = TRY(IfrOpCodeBuffer::Create());
  start.EmitLabelOpCode(kMacListLabel);
  end.EmitLabelOpCode(kEndLabel);
  for (const NicRecord& nic : host_.Nics()) {
    const Vector<char> text = TRY(NicMacText(nic));
    CHAR16 mac[100];
    ToWide(std::string_view(text.data(), text.size()), mac);
    CHAR16 prompt[110];
    FormatWide(prompt, sizeof(prompt), u"MAC %s", mac);
    CHAR16 help[64];
    FormatWide(help, sizeof(help), u"PFA: Bus %d | Dev %d | Func %d", static_cast<UINT32>(nic.bus),
               static_cast<UINT32>(nic.device), static_cast<UINT32>(nic.function));
    // Callback subtracts the base to get the adapter's index and accepts ids from base + 1 to base
    // + 0xFF, so usable indexes run from 1 to 255.
    start.EmitGotoOpCode(
        {StoreHiiString(HiiHandle(), prompt), StoreHiiString(HiiHandle(), help),
         static_cast<EFI_QUESTION_ID>(kMacQuestionBase + nic.index), 0, 0, EFI_IFR_FLAG_CALLBACK},
        kAttemptForm);
  }
  return ReplaceFormOpCodes(HiiHandle(), kConfigFormSetGuid, kMacForm, TRY(start.Finished()),
                            TRY(end.Finished()));
}

// Prepares the order form: the options, the current order in the browser's data, and the copy that
// a discard restores. It also sets listed_ and listed_count_, which the delete form shares.
Result<> ConfigForm::BuildOrderList(IscsiConfigNvData& data) {
  const Vector<IscsiAttemptRecord> attempts = TRY(LoadAttempts());
  IfrOpCodeBuffer options = TRY(IfrOpCodeBuffer::Create());
  // Positions beyond the last attempt stay 0, and Reorder takes the first 0 as the end of the
  // list.
  std::memset(data.NewAttemptOrder, 0, sizeof(data.NewAttemptOrder));
  listed_count_ = 0;
  for (const IscsiAttemptRecord& attempt : attempts) {
    // The arrays hold kMaximumAttempts entries, so the walk stops there whatever was loaded.
    if (listed_count_ == kMaximumAttempts) break;
    CHAR16 title[16];
    ToWide(attempt.AttemptName, title);
    options.EmitOneOfOptionOpCode(StoreHiiString(HiiHandle(), title), 0, EFI_IFR_TYPE_NUM_SIZE_8,
                                  attempt.AttemptIndex);
    data.NewAttemptOrder[listed_count_] = attempt.AttemptIndex;
    listed_[listed_count_++] = attempt.AttemptIndex;
  }
  // Kept for the discard action, which puts this order back into the browser's data.
  std::memcpy(saved_order_, data.NewAttemptOrder, sizeof(saved_order_));
  IfrOpCodeBuffer start = TRY(IfrOpCodeBuffer::Create());
  IfrOpCodeBuffer end = TRY(IfrOpCodeBuffer::Create());
  start.EmitLabelOpCode(kOrderListLabel);
  end.EmitLabelOpCode(kEndLabel);
  // Checked before the options are embedded, since a failed buffer would give a list with choices
  // missing.
  TRY(options.Finished());
  start.EmitOrderedListOpCode(
      {Id(FormString::kAttemptOrder), Id(FormString::kAttemptOrderHelp), kOrderListQuestion,
       kConfigVarStoreId, Offset(offsetof(IscsiConfigNvData, NewAttemptOrder)), 0},
      kMaximumAttempts, 0, options);
  return ReplaceFormOpCodes(HiiHandle(), kConfigFormSetGuid, kOrderForm, TRY(start.Finished()),
                            TRY(end.Finished()));
}

Result<> ConfigForm::BuildDeleteList(IscsiConfigNvData& data) {
  const Vector<IscsiAttemptRecord> attempts = TRY(LoadAttempts());
  // The form opens with nothing ticked, and the saved copy taken here lets the discard action
  // return to that state.
  std::memset(data.DeleteMarks, 0, sizeof(data.DeleteMarks));
  std::memcpy(saved_marks_, data.DeleteMarks, sizeof(saved_marks_));
  IfrOpCodeBuffer start = TRY(IfrOpCodeBuffer::Create());
  IfrOpCodeBuffer end = TRY(IfrOpCodeBuffer::Create());
  start.EmitLabelOpCode(kDeleteListLabel);
  end.EmitLabelOpCode(kEndLabel);
  listed_count_ = 0;
  for (const IscsiAttemptRecord& attempt : attempts) {
    if (listed_count_ == kMaximumAttempts) break;
    CHAR16 title[16];
    ToWide(attempt.AttemptName, title);
    // Question id and store offset both use the position in the list and not the attempt's index.
    // With attempts 4 and 2 listed, the second box is mark 1, and listed_[1] = 2 tells
    // DeleteMarked which attempt it stands for.
    start.EmitCheckBoxOpCode(
        {StoreHiiString(HiiHandle(), title), StoreAttemptHelp(attempt),
         static_cast<EFI_QUESTION_ID>(kDeleteMarkQuestionBase + listed_count_), kConfigVarStoreId,
         Offset(offsetof(IscsiConfigNvData, DeleteMarks) + listed_count_), 0},
        0);
    listed_[listed_count_++] = attempt.AttemptIndex;
  }
  return ReplaceFormOpCodes(HiiHandle(), kConfigFormSetGuid, kDeleteForm, TRY(start.Finished()),
                            TRY(end.Finished()));
}

// --- the buffer ---------------------------------------------------------------------------------

void ConfigForm::FillFromAttempt(const IscsiAttemptRecord& attempt, IscsiConfigNvData& data) const {
  // Translates a record into the form's fields. It serves the edited attempt and the keyword area
  // alike, so the masking of secrets below covers both.
  ToWide(attempt.AttemptName, data.AttemptName);
  data.Mode = static_cast<UINT8>(attempt.Mode);
  data.IpMode = static_cast<UINT8>(attempt.IpMode);
  data.ConnectRetryCount = attempt.ConnectionRetryCount;
  data.ConnectTimeout = attempt.ConnectionTimeout;
  data.InitiatorInfoFromDhcp = attempt.InitiatorInfoFromDhcp;
  data.TargetInfoFromDhcp = attempt.TargetInfoFromDhcp;
  // Cleared first, because an IP6 or autoconfigured attempt writes none of the three local fields
  // and the last attempt's addresses would otherwise stay on show.
  std::fill(std::begin(data.LocalIp), std::end(data.LocalIp), CHAR16{0});
  std::fill(std::begin(data.SubnetMask), std::end(data.SubnetMask), CHAR16{0});
  std::fill(std::begin(data.Gateway), std::end(data.Gateway), CHAR16{0});
  std::fill(std::begin(data.TargetAddress), std::end(data.TargetAddress), CHAR16{0});
  if (attempt.IpMode == IpMode::kIpv4) {
    Ipv4Text(attempt.LocalAddress, data.LocalIp);
    Ipv4Text(attempt.SubnetMask, data.SubnetMask);
    Ipv4Text(attempt.Gateway, data.Gateway);
  }
  // A target named by text wins over the address bytes, which are zero in that case. Without a
  // name, Autoconfigure is shown in dotted form like IP4, as only IP6 takes the other branch.
  if (attempt.NameLookup) {
    ToWide(attempt.TargetUrl, data.TargetAddress);
  } else if (attempt.IpMode != IpMode::kIpv6) {
    Ipv4Text(attempt.TargetAddress, data.TargetAddress);
  } else {
    ToWide(FormatIpv6Text(attempt.TargetAddress).View(), data.TargetAddress);
  }
  ToWide(attempt.TargetName, data.TargetName);
  data.TargetPort = attempt.TargetPort;
  std::array<uint8_t, 8> lun;
  std::copy(std::begin(attempt.BootLun), std::end(attempt.BootLun), lun.begin());
  ToWide(FormatLunText(lun).View(), data.BootLun);
  data.AuthenticationType = static_cast<UINT8>(attempt.AuthenticationType);
  data.ChapType = static_cast<UINT8>(attempt.ChapType);
  ToWide(attempt.ChapName, data.ChapName);
  ToWide(attempt.ReverseChapName, data.ReverseChapName);
  // Secrets never leave the attempt: a set one shows as the mask.
  ToWide(FieldText(attempt.ChapSecret).empty() ? std::string_view() : "************",
         data.ChapSecret);
  ToWide(FieldText(attempt.ReverseChapSecret).empty() ? std::string_view() : "************",
         data.ReverseChapSecret);
  // The ISID text is twelve hex digits with no terminator, so its length is passed on explicitly.
  const std::array<char, 12> isid = IsidText(attempt.Isid);
  ToWide(std::string_view(isid.data(), isid.size()), data.IsidText);
}

Result<> ConfigForm::ExtractConfig(const CHAR16* request, CHAR16** progress, CHAR16** results) {
  // Answers a request for the current settings. data_ is brought up to date first, and the base
  // class then answers from it, so whatever is to be reported must be in data_ before the last
  // line.
  if (progress == nullptr || results == nullptr) return Failure(EFI_INVALID_PARAMETER);
  // While an attempt is open, the fields show the copy being edited, which may differ from what is
  // stored.
  if (editing_) FillFromAttempt(*editing_, data_);
  char name[kInitiatorNameCapacity] = {};
  UINTN size = sizeof(name);
  if (!host_.GetInitiatorName(&size, name)) name[0] = '\0';
  // Closes the buffer whatever the host has written, since the view made next searches for a
  // terminator.
  name[sizeof(name) - 1] = '\0';
  ToWide(std::string_view(name), data_.InitiatorName);
  // The keyword area: what each loaded attempt holds, its secrets masked.
  std::fill(std::begin(data_.AttemptListText), std::end(data_.AttemptListText), CHAR16{0});
  if (auto attempts = LoadAttempts()) {
    size_t used = 0;
    for (const IscsiAttemptRecord& attempt : *attempts) {
      // An entry such as "attempt:3 " is ten characters and needs a place for the terminator
      // behind it. The test stops before an entry that would not fit whole; eight entries use 80
      // of the 96 places.
      if (used + 10 >= std::size(data_.AttemptListText)) break;
      used += FormatWide(data_.AttemptListText + used,
                         (std::size(data_.AttemptListText) - used) * sizeof(CHAR16), u"attempt:%d ",
                         static_cast<UINT32>(attempt.AttemptIndex));
    }
  }
  // The per-attempt keywords run to the end of the buffer; an attempt deleted since the last
  // request leaves nothing behind there.
  constexpr size_t kPerAttempt = offsetof(IscsiConfigNvData, KeywordAttemptNames);
  std::memset(reinterpret_cast<UINT8*>(&data_) + kPerAttempt, 0, sizeof(data_) - kPerAttempt);
  if (auto attempts = LoadAttempts()) {
    for (const IscsiAttemptRecord& attempt : *attempts) {
      // Attempt numbers start at 1 and array positions at 0. LoadAttempts has already dropped
      // numbers outside 1 to kMaximumAttempts.
      const size_t at = attempt.AttemptIndex - 1u;
      IscsiConfigNvData one{};
      FillFromAttempt(attempt, one);
      std::copy(std::begin(one.AttemptName), std::end(one.AttemptName),
                data_.KeywordAttemptNames[at]);
      data_.KeywordMode[at] = one.Mode;
      data_.KeywordIpMode[at] = one.IpMode;
      data_.KeywordRetryCount[at] = one.ConnectRetryCount;
      data_.KeywordTimeout[at] = one.ConnectTimeout;
      data_.KeywordInitiatorDhcp[at] = one.InitiatorInfoFromDhcp;
      data_.KeywordTargetDhcp[at] = one.TargetInfoFromDhcp;
      data_.KeywordTargetPort[at] = one.TargetPort;
      data_.KeywordAuthenticationType[at] = one.AuthenticationType;
      data_.KeywordChapType[at] = one.ChapType;
      // The texts are laid out per attempt, so the ISID of attempt 2 sits in block 1. The secrets
      // copied below are the masks from FillFromAttempt and not the stored ones.
      KeywordAttemptTexts& texts = data_.KeywordAttempts[at];
      std::copy(std::begin(one.IsidText), std::end(one.IsidText), texts.Isid);
      std::copy(std::begin(one.LocalIp), std::end(one.LocalIp), texts.InitiatorIp);
      std::copy(std::begin(one.SubnetMask), std::end(one.SubnetMask), texts.SubnetMask);
      std::copy(std::begin(one.Gateway), std::end(one.Gateway), texts.Gateway);
      std::copy(std::begin(one.TargetName), std::end(one.TargetName), texts.TargetName);
      std::copy(std::begin(one.TargetAddress), std::end(one.TargetAddress), texts.TargetAddress);
      std::copy(std::begin(one.BootLun), std::end(one.BootLun), texts.Lun);
      std::copy(std::begin(one.ChapName), std::end(one.ChapName), texts.ChapName);
      std::copy(std::begin(one.ChapSecret), std::end(one.ChapSecret), texts.ChapSecret);
      std::copy(std::begin(one.ReverseChapName), std::end(one.ReverseChapName),
                texts.ReverseChapName);
      std::copy(std::begin(one.ReverseChapSecret), std::end(one.ReverseChapSecret),
                texts.ReverseChapSecret);
    }
  }
  return FormDriver::ExtractConfig(request, progress, results);
}

Result<> ConfigForm::RouteConfig(const CHAR16* configuration, CHAR16** progress) {
  if (configuration == nullptr || progress == nullptr) return Failure(EFI_INVALID_PARAMETER);
  // The configuration lands in an empty buffer, so that what it names stands out.
  data_ = {};
  // The base class decodes the configuration string into data_; only if that succeeds is the
  // result acted upon.
  TRY(FormDriver::RouteConfig(configuration, progress));
  const WideView text = ViewOf(configuration);
  // Only the first offset in the string is looked at. ApplyRouted uses it to tell which field was
  // meant where the values alone cannot, such as a number set to 0 in a buffer that was cleared to
  // 0.
  const size_t at = text.find(u"&OFFSET=");
  UINT32 offset = 0;
  // Skips the eight characters of "&OFFSET=" and reads hex digits up to the next "&":
  // "&OFFSET=01A4&WIDTH=" gives 0x1A4. Without an offset the loop does not run and the result
  // stays 0, which counts as a form field.
  for (size_t i = at == WideView::npos ? text.size() : at + 8; i < text.size(); ++i) {
    const char16_t c = text[i];
    const int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                      : c >= u'a' && c <= u'f' ? c - u'a' + 10
                      : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                               : -1;
    // The size test comes before the multiplication, so a long run of digits stops the loop and
    // cannot overflow 32 bits.
    if (digit < 0 || offset > 0xFFFFFF) break;
    offset = offset * 16 + static_cast<UINT32>(digit);
  }
  return ApplyRouted(data_, offset);
}

namespace {

// Where the keyword area starts. Offsets below it are the fields of the visible forms.
constexpr UINT32 kKeywordStart = offsetof(IscsiConfigNvData, MacText);
// The start of the per-attempt text blocks; ApplyKeyword works out attempt and field from the
// distance to it.
constexpr UINT32 kKeywordBlocks = offsetof(IscsiConfigNvData, KeywordAttempts);

// Tells whether a keyword text was routed at all. This works because RouteConfig clears the buffer
// before decoding.
template <size_t M>
bool IsEmpty(const CHAR16 (&field)[M]) {
  return field[0] == 0;
}

// The keyword text as ASCII, for the list parser; "invalid parameter" past its field.
template <size_t M>
Result<Vector<char>> NarrowText(const CHAR16 (&field)[M]) {
  const WideView text = WideText(field);
  Vector<char> narrow;
  for (const char16_t c : text) {
    if (c > 0x7E) return Failure(EFI_INVALID_PARAMETER);
    TRY(narrow.Append(static_cast<char>(c)));
  }
  return narrow;
}

}  // namespace

// The adapter chosen last through the MAC keyword. If none was chosen, or that one has gone, the
// first adapter serves; null means there are none.
const NicRecord* ConfigForm::CurrentNic() const {
  const std::span<const NicRecord> nics = host_.Nics();
  for (const NicRecord& nic : nics) {
    if (nic.index == current_nic_) return &nic;
  }
  return nics.empty() ? nullptr : &nics[0];
}

// Acts on the first setting found, in a fixed order: initiator name, add list, delete list, order
// list, MAC, and last the per-attempt keywords. One call carries out one of them, so a
// configuration that fills two of these texts has only the earlier one applied.
Result<> ConfigForm::ApplyRouted(const IscsiConfigNvData& routed, UINT32 first_offset) {
  const WideView name = WideText(routed.InitiatorName);
  if (!name.empty()) {
    char narrow[kInitiatorNameCapacity] = {};
    // The size handed to the host includes the terminator.
    UINTN size = name.size() + 1;
    if (!ToField(name, narrow) || !host_.SetInitiatorName(&size, narrow)) {
      ShowMessage(u"Invalid iSCSI Name!");
      return Failure(EFI_INVALID_PARAMETER);
    }
    (void)RefreshAttemptList();
    return {};
  }
  // A form field other than the initiator name is accepted and left alone, as the forms store
  // attempts through the save action.
  if (first_offset < kKeywordStart) return {};
  char initiator[kInitiatorNameCapacity] = {};
  UINTN size = sizeof(initiator);
  // The keywords need an initiator name just as the form does in BuildMacList.
  if (!host_.GetInitiatorName(&size, initiator)) {
    ShowMessage(u"Error: please configure iSCSI initiator name first!");
    return Failure(EFI_NOT_READY);
  }
  // A plain function for the list parser, with the form passed as context because a lambda that
  // captures cannot become a function pointer. A load that fails counts as "not loaded".
  auto loaded = [](uint8_t index, void* context) {
    auto* form = static_cast<ConfigForm*>(context);
    auto attempts = form->LoadAttempts();
    if (!attempts) return false;
    for (const IscsiAttemptRecord& attempt : *attempts) {
      if (attempt.AttemptIndex == index) return true;
    }
    return false;
  };
  // A keyword list of attempts, each of which must be loaded, or must not be for adding.
  auto parsed = [&](const CHAR16(&field)[96], bool adding,
                    const char16_t* refusal) -> Result<Vector<UINT8>> {
    const Vector<char> text = TRY(NarrowText(field));
    // The third argument is the required state: false for adding, where an index must not be
    // loaded yet, and true for deleting and ordering, where it must be.
    auto indexes =
        ParseAttemptList(std::string_view(text.data(), text.size()), !adding, loaded, this);
    if (!indexes) {
      ShowMessage(refusal);
      return Failure(EFI_INVALID_PARAMETER);
    }
    return indexes;
  };
  if (!IsEmpty(routed.AddAttemptsText)) {
    const Vector<UINT8> indexes =
        TRY(parsed(routed.AddAttemptsText, true, u"Error: The add attempt list is invalid"));
    return AddAttempts(std::span<const UINT8>(indexes.data(), indexes.size()));
  }
  if (!IsEmpty(routed.DeleteAttemptsText)) {
    const Vector<UINT8> indexes =
        TRY(parsed(routed.DeleteAttemptsText, false, u"Error: The delete attempt list is invalid"));
    return DeleteAttempts(std::span<const UINT8>(indexes.data(), indexes.size()));
  }
  if (!IsEmpty(routed.AttemptOrderText)) {
    const Vector<UINT8> indexes = TRY(
        parsed(routed.AttemptOrderText, false, u"Error: The new attempt order list is invalid"));
    IscsiConfigNvData order{};
    // The list goes in at the front of a zeroed array, and the zero after it ends the list for
    // Reorder. That way the keyword and the order form share one routine.
    std::copy(indexes.begin(), indexes.end(), order.NewAttemptOrder);
    TRY(Reorder(order));
    (void)RefreshAttemptList();
    return {};
  }
  if (!IsEmpty(routed.MacText)) {
    const WideView wanted = WideText(routed.MacText);
    for (const NicRecord& nic : host_.Nics()) {
      const Vector<char> text = TRY(NicMacText(nic));
      CHAR16 wide[100];
      ToWide(std::string_view(text.data(), text.size()), wide);
      if (WideText(wide) == wanted) {
        // Nothing is stored; the choice is remembered for the AddAttempts calls that follow. The
        // MAC keyword must therefore be set before the add list for the new attempts to land on
        // that adapter.
        current_nic_ = nic.index;
        return {};
      }
    }
    // No adapter has this address. The previous choice stays in force.
    return Failure(EFI_NOT_FOUND);
  }
  return ApplyKeyword(routed, first_offset);
}

// Takes over the named free attempts for the current adapter. The work is done in two passes: all
// records are read and checked first, then written.
Result<> ConfigForm::AddAttempts(std::span<const UINT8> indexes) {
  const NicRecord* nic = CurrentNic();
  if (nic == nullptr) return Failure(EFI_NOT_FOUND);
  const Vector<char> mac = TRY(NicMacText(*nic));
  // Every named attempt must be there and free before any is taken.
  Vector<IscsiAttemptRecord> taken;
  for (UINT8 index : indexes) {
    // Unlike EditNew, this path wants a stored record and does not fall back to a default one.
    auto stored = ReadAttempt(runtime_, index);
    if (!stored || stored->InUse) return Failure(EFI_INVALID_PARAMETER);
    TRY(taken.Append(*stored));
  }
  Vector<UINT8> order = TRY(ReadOrder(g_order_name));
  for (IscsiAttemptRecord& attempt : taken) {
    TRY(SetFieldText(attempt.MacText, std::string_view(mac.data(), mac.size())));
    attempt.NicIndex = nic->index;
    attempt.InUse = 1;
    // The default ISID comes from at most the first six bytes of the adapter's address, the length
    // of an Ethernet MAC.
    DefaultIsid(ByteView(nic->mac.data(), std::min<size_t>(nic->mac_size, 6)), attempt.Isid);
    TRY(StoreAttempt(attempt));
    // New attempts go to the end of the order and so are tried after the existing ones.
    TRY(order.Append(attempt.AttemptIndex));
  }
  TRY(WriteOrder(g_order_name, ByteView(order.data(), order.size())));
  (void)RefreshAttemptList();
  return {};
}

// Resets one attempt and takes it out of the order held by the caller, who must write that order
// afterwards. The variable is overwritten with a default record and not removed, so that
// AddAttempts can find a stored record for the index again.
Result<> ConfigForm::ForgetAttempt(UINT8 index, Vector<UINT8>& order) {
  TRY(StoreAttempt(DefaultAttempt(index)));
  // After an erase the next entry moves into the same place, so the position advances only when
  // nothing was removed. Forgetting 3 in 2, 3, 3, 1 leaves 2, 1.
  for (size_t i = 0; i < order.size();) {
    if (order[i] == index) {
      order.Erase(i);
    } else {
      ++i;
    }
  }
  // Drops the edited copy of a deleted attempt; otherwise a later save would bring it back.
  if (editing_ && editing_->AttemptIndex == index) editing_.reset();
  return {};
}

// The order is read once, thinned out for each index and written once at the end. A failure on the
// way returns before that write, and LoadAttempts passes over a listed attempt that is not in use.
Result<> ConfigForm::DeleteAttempts(std::span<const UINT8> indexes) {
  Vector<UINT8> order = TRY(ReadOrder(g_order_name));
  for (UINT8 index : indexes) {
    TRY(ForgetAttempt(index, order));
  }
  TRY(WriteOrder(g_order_name, ByteView(order.data(), order.size())));
  (void)RefreshAttemptList();
  return {};
}

Result<> ConfigForm::ApplyKeyword(const IscsiConfigNvData& routed, UINT32 offset) {
  // Which attempt, and which of its fields, the offset names.
  UINT8 index = 0;
  UINT32 field = 0;
  // Tests whether the offset falls into one of the arrays of eight and works out the attempt from
  // the distance. For an array of 2-byte values, an offset 4 bytes after its start gives 4 / 2 + 1
  // = attempt 3.
  auto in_array = [&](size_t start, size_t width) {
    if (offset < start || offset >= start + 8 * width) return false;
    index = static_cast<UINT8>((offset - start) / width + 1);
    field = static_cast<UINT32>(start);
    return true;
  };
  // Tried from left to right until one matches, which sets index and field as a side effect. The
  // name elements are 24 bytes wide: 12 characters of 2 bytes.
  const bool found = in_array(offsetof(IscsiConfigNvData, KeywordAttemptNames), 24) ||
                     in_array(offsetof(IscsiConfigNvData, KeywordMode), 1) ||
                     in_array(offsetof(IscsiConfigNvData, KeywordIpMode), 1) ||
                     in_array(offsetof(IscsiConfigNvData, KeywordRetryCount), 1) ||
                     in_array(offsetof(IscsiConfigNvData, KeywordTimeout), 2) ||
                     in_array(offsetof(IscsiConfigNvData, KeywordInitiatorDhcp), 1) ||
                     in_array(offsetof(IscsiConfigNvData, KeywordTargetDhcp), 1) ||
                     in_array(offsetof(IscsiConfigNvData, KeywordTargetPort), 2) ||
                     in_array(offsetof(IscsiConfigNvData, KeywordAuthenticationType), 1) ||
                     in_array(offsetof(IscsiConfigNvData, KeywordChapType), 1);
  UINT32 block_field = 0;
  if (!found) {
    if (offset < kKeywordBlocks || offset >= sizeof(IscsiConfigNvData)) {
      return Failure(EFI_INVALID_PARAMETER);
    }
    // The quotient picks the attempt's block and the remainder the place inside it. An offset one
    // full block plus 10 bytes past the start means attempt 2, place 10.
    index = static_cast<UINT8>((offset - kKeywordBlocks) / sizeof(KeywordAttemptTexts) + 1);
    block_field = (offset - kKeywordBlocks) % sizeof(KeywordAttemptTexts);
  }
  const size_t at = index - 1u;
  const Vector<IscsiAttemptRecord> attempts = TRY(LoadAttempts());
  std::optional<IscsiAttemptRecord> loaded;
  for (const IscsiAttemptRecord& attempt : attempts) {
    if (attempt.AttemptIndex == index) loaded = attempt;
  }
  // Keywords change attempts that are loaded; a new one has to be added through the add list
  // first.
  if (!loaded) return Failure(EFI_INVALID_PARAMETER);
  // The checks below work on a copy and return early when they refuse. The store at the end is
  // reached only by a change that was accepted.
  IscsiAttemptRecord changed = *loaded;
  const bool fixed_mode = changed.IpMode != IpMode::kAutoconfigure;
  const bool enabled = changed.Mode != AttemptMode::kDisabled;
  auto refuse = [](const char16_t* message) -> Result<> {
    ShowMessage(message);
    return Failure(EFI_INVALID_PARAMETER);
  };
  const KeywordAttemptTexts& texts = routed.KeywordAttempts[at];
  if (found) {
    if (field == offsetof(IscsiConfigNvData, KeywordMode)) {
      if (routed.KeywordMode[at] > 2) return Failure(EFI_INVALID_PARAMETER);
      const auto mode = static_cast<AttemptMode>(routed.KeywordMode[at]);
      for (const IscsiAttemptRecord& other : attempts) {
        // Looks for another attempt on the same adapter in the same active mode. Finding one
        // brings up a warning and no refusal, and one warning is enough, so the search stops
        // there.
        if (other.AttemptIndex == index || other.Mode != mode || mode == AttemptMode::kDisabled ||
            FieldText(other.MacText) != FieldText(changed.MacText)) {
          continue;
        }
        CHAR16 ours[16], theirs[16], warning[128];
        ToWide(changed.AttemptName, ours);
        ToWide(other.AttemptName, theirs);
        FormatWide(warning, sizeof(warning), u"Warning! \"%s\" uses same NIC as Attempt \"%s\".",
                   ours, theirs);
        ShowMessage(warning);
        break;
      }
      changed.Mode = mode;
    } else if (field == offsetof(IscsiConfigNvData, KeywordIpMode)) {
      if (routed.KeywordIpMode[at] > 2) return Failure(EFI_INVALID_PARAMETER);
      changed.IpMode = static_cast<IpMode>(routed.KeywordIpMode[at]);
      // A fixed protocol makes an earlier result of autoconfiguration stale.
      if (changed.IpMode != IpMode::kAutoconfigure) changed.AutoConfigureResolution = 0;
    } else if (field == offsetof(IscsiConfigNvData, KeywordRetryCount)) {
      if (routed.KeywordRetryCount[at] > 16) {
        return refuse(u"The minimum value is 0 and the maximum is 16. 0 means no retry.");
      }
      changed.ConnectionRetryCount = routed.KeywordRetryCount[at];
    } else if (field == offsetof(IscsiConfigNvData, KeywordTimeout)) {
      const UINT16 timeout = routed.KeywordTimeout[at];
      if (timeout < 100 || timeout > 20000) {
        return refuse(u"The minimum value is 100 milliseconds and the maximum is 20 seconds.");
      }
      changed.ConnectionTimeout = timeout;
    } else if (field == offsetof(IscsiConfigNvData, KeywordInitiatorDhcp)) {
      changed.InitiatorInfoFromDhcp = routed.KeywordInitiatorDhcp[at] != 0;
    } else if (field == offsetof(IscsiConfigNvData, KeywordTargetDhcp)) {
      // The target can come from DHCP only when the initiator's address does and the protocol is
      // fixed, the same rule the form expresses by hiding the box.
      if (!fixed_mode || !changed.InitiatorInfoFromDhcp) {
        return refuse(u"Invalid Configuration, Check value of IpMode or Enable DHCP!");
      }
      changed.TargetInfoFromDhcp = routed.KeywordTargetDhcp[at] != 0;
    } else if (field == offsetof(IscsiConfigNvData, KeywordTargetPort)) {
      if (!fixed_mode || changed.TargetInfoFromDhcp) {
        return refuse(u"Invalid Configuration, Check value of IpMode or Target Via DHCP!");
      }
      const UINT16 port = routed.KeywordTargetPort[at];
      // Port 0 stands for the default port, and the record gets the real number.
      changed.TargetPort = port == 0 ? kDefaultTargetPort : port;
    } else if (field == offsetof(IscsiConfigNvData, KeywordAuthenticationType)) {
      if (routed.KeywordAuthenticationType[at] > 1) return Failure(EFI_INVALID_PARAMETER);
      changed.AuthenticationType =
          static_cast<AuthenticationType>(routed.KeywordAuthenticationType[at]);
    } else if (field == offsetof(IscsiConfigNvData, KeywordChapType)) {
      if (routed.KeywordChapType[at] > 1) return Failure(EFI_INVALID_PARAMETER);
      // Without CHAP the value is accepted but the stored type stays as it is.
      if (changed.AuthenticationType == AuthenticationType::kChap) {
        changed.ChapType = static_cast<ChapType>(routed.KeywordChapType[at]);
      }
    } else {
      return Failure(EFI_INVALID_PARAMETER);  // the attempt name is read only
    }
  } else {
    // Tells whether the offset points into a given member of the block, by comparing it with the
    // member's distance from the start. An offset in the middle of a text matches too, because the
    // whole extent counts.
    auto is = [&](const auto& member) {
      const auto start = static_cast<UINT32>(reinterpret_cast<const UINT8*>(&member) -
                                             reinterpret_cast<const UINT8*>(&texts));
      return block_field >= start && block_field < start + sizeof(member);
    };
    if (is(texts.Isid)) {
      char text[13] = {};
      if (!ToField(WideText(texts.Isid), text) || !EditIsid(FieldText(text), changed.Isid)) {
        return refuse(
            u"Error! Only last 3 bytes are configurable, please input 6 hex numbers for last 3 "
            u"bytes only or 12 hex numbers for full SSID!\n");
      }
    } else if (is(texts.InitiatorIp) || is(texts.SubnetMask) || is(texts.Gateway)) {
      // A fixed address can be set only for IP4 without DHCP, as in the form.
      if (changed.IpMode != IpMode::kIpv4 || changed.InitiatorInfoFromDhcp) {
        return refuse(u"Invalid Configuration, Check value of IpMode or Enable DHCP!");
      }
      const bool mask_field = is(texts.SubnetMask);
      const bool local = is(texts.InitiatorIp);
      auto address = ParseIpv4Text(WideText(mask_field ? texts.SubnetMask
                                            : local    ? texts.InitiatorIp
                                                       : texts.Gateway));
      if (mask_field) {
        if (!address || !IsContiguousMask(HostOrderOf(address->Addr))) {
          return refuse(u"Invalid Subnet Mask!");
        }
        std::memcpy(changed.SubnetMask, address->Addr, 4);
      } else {
        // The address is judged against the mask already stored, so when both change, the mask
        // keyword has to come first.
        const UINT32 mask = HostOrderOf(changed.SubnetMask);
        bool valid = address.has_value();
        if (valid) {
          const UINT32 value = HostOrderOf(address->Addr);
          valid = (!local && value == 0) || IsUnicastFor(value, mask);
        }
        if (!valid) return refuse(local ? u"Invalid IP address!" : u"Invalid Gateway!");
        uint8_t* target = local ? changed.LocalAddress : changed.Gateway;
        // The record's fields are 16 bytes so that they can hold either version. An IP4 address
        // uses the first four and the rest must be zero.
        std::memset(target, 0, 16);
        std::memcpy(target, address->Addr, 4);
      }
    } else if (is(texts.TargetName) || is(texts.TargetAddress) || is(texts.Lun)) {
      if (!fixed_mode || changed.TargetInfoFromDhcp) {
        return refuse(u"Invalid Configuration, Check value of IpMode or Target Via DHCP!");
      }
      if (is(texts.TargetName)) {
        char name[sizeof(changed.TargetName)] = {};
        const WideView text = WideText(texts.TargetName);
        // An empty name is no name to normalise: only an enabled attempt needs one.
        if (text.empty()) {
          if (enabled) return refuse(u"iSCSI target name is NULL!");
        } else if (!ToField(text, name) || !NormaliseIscsiName(MutableByteView(
                                               reinterpret_cast<UINT8*>(name), text.size() + 1))) {
          return refuse(u"Invalid iSCSI Name!");
        }
        // Copies the full field, so an empty text on a disabled attempt clears the name.
        std::memcpy(changed.TargetName, name, sizeof(name));
      } else if (is(texts.TargetAddress)) {
        const WideView text = WideText(texts.TargetAddress);
        if (text.size() > 40) return Failure(EFI_INVALID_PARAMETER);
        CHAR16 copy[41] = {};
        std::copy(text.begin(), text.end(), copy);
        auto address = TextToIpv4(copy);
        // The text is tried as an address of the attempt's own version and otherwise taken as a
        // name. An IP6 address entered on an IP4 attempt therefore ends up in TargetUrl. Address
        // and name exclude each other, so setting one clears the other.
        if (changed.IpMode != IpMode::kIpv6 && address && IsValidTargetIpv4(*address)) {
          std::memset(changed.TargetAddress, 0, sizeof(changed.TargetAddress));
          std::memcpy(changed.TargetAddress, address->Addr, 4);
          changed.NameLookup = 0;
          std::memset(changed.TargetUrl, 0, sizeof(changed.TargetUrl));
        } else if (auto v6 = TextToIpv6(copy);
                   changed.IpMode == IpMode::kIpv6 && v6 && IsValidTargetIpv6(*v6)) {
          std::memcpy(changed.TargetAddress, v6->Addr, 16);
          changed.NameLookup = 0;
          std::memset(changed.TargetUrl, 0, sizeof(changed.TargetUrl));
        } else {
          TRY(ToField(text, changed.TargetUrl));
          changed.NameLookup = 1;
          std::memset(changed.TargetAddress, 0, sizeof(changed.TargetAddress));
        }
      } else {
        char text[21] = {};
        // Twenty characters and a terminator; the longest grouped form, such as
        // 4752-3A4F-6b7e-2F99, takes 19. Text that does not fit becomes the same error as text
        // that does not parse.
        auto lun = ToField(WideText(texts.Lun), text)
                       ? ParseLunText(FieldText(text))
                       : Result<std::array<uint8_t, 8>>(Failure(EFI_INVALID_PARAMETER));
        if (!lun) {
          return refuse(
              u"Invalid LUN string, Examples are: 4752-3A4F-6b7e-2F99, 6734-9-156f-127, 4186-9!");
        }
        std::copy(lun->begin(), lun->end(), changed.BootLun);
      }
    } else if (is(texts.ChapName) || is(texts.ChapSecret)) {
      if (changed.AuthenticationType != AuthenticationType::kChap) {
        return refuse(u"Invalid Configuration, Check value of AuthenticationType!");
      }
      if (is(texts.ChapName)) {
        TRY(ToField(WideText(texts.ChapName), changed.ChapName));
        if (enabled && FieldText(changed.ChapName).empty()) return refuse(u"CHAP Name is invalid!");
      } else {
        const WideView secret = WideText(texts.ChapSecret);
        // The mask coming back means that the secret was not changed, as reads hand out the mask
        // in its place. Storing it would overwrite the real secret.
        if (secret != WideView(kSecretMask)) {
          // The length is enforced only for an enabled attempt. A disabled one may take a shorter
          // secret or an empty one, which clears it.
          if (enabled && (secret.size() < kMinimumSecret || secret.size() > kMaximumSecret)) {
            return refuse(
                u"The Chap Secret minimum length is 12 bytes and the maximum length is 16 bytes.");
          }
          TRY(ToField(secret, changed.ChapSecret));
        }
      }
    } else if (is(texts.ReverseChapName) || is(texts.ReverseChapSecret)) {
      // The reverse name and secret belong to mutual CHAP, so authentication and CHAP type must be
      // set before them.
      if (changed.AuthenticationType != AuthenticationType::kChap ||
          changed.ChapType != ChapType::kMutual) {
        return refuse(u"Invalid Configuration, Check value of AuthenticationType or Chap Type!");
      }
      if (is(texts.ReverseChapName)) {
        TRY(ToField(WideText(texts.ReverseChapName), changed.ReverseChapName));
        if (enabled && FieldText(changed.ReverseChapName).empty()) {
          return refuse(u"Reverse CHAP Name is invalid!");
        }
      } else {
        const WideView secret = WideText(texts.ReverseChapSecret);
        if (secret != WideView(kSecretMask)) {
          if (enabled && (secret.size() < kMinimumSecret || secret.size() > kMaximumSecret)) {
            return refuse(
                u"The Reverse CHAP Secret minimum length is 12 bytes and the maximum length is 16 "
                u"bytes.");
          }
          TRY(ToField(secret, changed.ReverseChapSecret));
        }
      }
    } else {
      return Failure(EFI_INVALID_PARAMETER);
    }
  }
  TRY(StoreAttempt(changed));
  // If this attempt is open in the form, the edited copy follows. Otherwise the next read would
  // show the old values and a save would write them back.
  if (editing_ && editing_->AttemptIndex == index) editing_ = changed;
  (void)RefreshAttemptList();
  return {};
}

// --- callbacks ----------------------------------------------------------------------------------

Result<> ConfigForm::EditNew(UINT8 nic_index, IscsiConfigNvData& data) {
  const NicRecord* nic = nullptr;
  for (const NicRecord& candidate : host_.Nics()) {
    if (candidate.index == nic_index) nic = &candidate;
  }
  if (nic == nullptr) return Failure(EFI_NOT_FOUND);
  // Takes the first index of the initial order that is not in use. With an order of 1, 2, 3 and
  // attempts 1 and 3 in use, the new attempt is 2.
  const Vector<UINT8> initial = TRY(ReadOrder(g_initial_order_name));
  std::optional<IscsiAttemptRecord> free;
  for (UINT8 index : initial) {
    if (index < 1 || index > kMaximumAttempts) continue;
    auto stored = ReadAttempt(runtime_, index);
    // An index without a readable record starts from the defaults, so an attempt can be created
    // before its variable exists.
    IscsiAttemptRecord record = stored ? *stored : DefaultAttempt(index);
    if (!record.InUse) {
      free = record;
      break;
    }
  }
  if (!free) {
    ShowMessage(
        u"Can not create more attempts, Please configure the PcdMaxIScsiAttemptNumber if needed!");
    return Failure(EFI_UNSUPPORTED);
  }
  const Vector<char> mac = TRY(NicMacText(*nic));
  TRY(SetFieldText(free->MacText, std::string_view(mac.data(), mac.size())));
  free->NicIndex = nic->index;
  free->InUse = 1;
  DefaultIsid(ByteView(nic->mac.data(), std::min<size_t>(nic->mac_size, 6)), free->Isid);
  // Nothing is stored yet. The new attempt lives in editing_ until it is saved, so leaving the
  // form without saving leaves storage as it was.
  editing_ = *free;
  // Tells SaveChanges that the index may have to be added to the order.
  editing_is_new_ = true;
  FillFromAttempt(*editing_, data);
  return {};
}

// Opens a loaded attempt for editing. The record is copied, so changes stay out of storage until
// the save, and opening another attempt drops the unsaved ones.
Result<> ConfigForm::EditExisting(UINT8 attempt_index, IscsiConfigNvData& data) {
  const Vector<IscsiAttemptRecord> attempts = TRY(LoadAttempts());
  for (const IscsiAttemptRecord& attempt : attempts) {
    if (attempt.AttemptIndex != attempt_index) continue;
    editing_ = attempt;
    editing_is_new_ = false;
    FillFromAttempt(attempt, data);
    return {};
  }
  return Failure(EFI_NOT_FOUND);
}

namespace {

// A secret of the form: the mask keeps the one set, anything else replaces it. Either way the
// browser's copy becomes the mask again, so that the typed secret lives only in the attempt.
template <size_t N, size_t M>
Result<> ApplySecret(CHAR16 (&text)[M], char (&field)[N]) {
  if (WideText(text) != WideView(kSecretMask)) TRY(ToField(WideText(text), field));
  // The mask appears only when a secret is set, so an empty field tells the user that there is
  // none.
  ToWide(FieldText(field).empty() ? std::string_view() : std::string_view("************"), text);
  return {};
}

}  // namespace

Result<> ConfigForm::Changed(EFI_QUESTION_ID question, IscsiConfigNvData& data,
                             EFI_BROWSER_ACTION_REQUEST* request) {
  // Handled before the test for an edited attempt, because the initiator name belongs to the main
  // form, where no attempt need be open.
  if (question == kInitiatorNameQuestion) {
    char name[kInitiatorNameCapacity] = {};
    const WideView text = WideText(data.InitiatorName);
    UINTN size = text.size() + 1;
    if (!ToField(text, name) || !host_.SetInitiatorName(&size, name)) {
      ShowMessage(u"Invalid iSCSI Name!");
      return Failure(EFI_INVALID_PARAMETER);
    }
    // Shows the name from the buffer that was handed to the host, in place of the text as typed.
    ToWide(std::string_view(name), data.InitiatorName);
    *request = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
    return {};
  }
  if (question == kCommitOrderQuestion || question == kCommitDeleteQuestion) {
    // Both commits store their result at once; the submit request that follows is for the browser
    // to leave the form.
    TRY(question == kCommitOrderQuestion ? Reorder(data) : DeleteMarked(data));
    (void)RefreshAttemptList();
    *request = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
    return {};
  }
  if (question == kDiscardOrderQuestion) {
    // Puts back the order from when the form was built, so the browser's copy holds no trace of
    // the moves.
    std::memcpy(data.NewAttemptOrder, saved_order_, sizeof(saved_order_));
    *request = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
    return {};
  }
  if (question == kDiscardDeleteQuestion) {
    std::memcpy(data.DeleteMarks, saved_marks_, sizeof(saved_marks_));
    *request = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
    return {};
  }
  // The questions from here on belong to the attempt form and write into the edited attempt.
  if (!editing_) return Failure(EFI_NOT_FOUND);
  IscsiAttemptRecord& attempt = *editing_;
  switch (question) {
    case kDhcpQuestion:
      // Clears the dependent choice. Its box hides when DHCP goes off, so the user could no longer
      // untick it.
      if (data.InitiatorInfoFromDhcp == 0) data.TargetInfoFromDhcp = 0;
      return {};
    case kLocalIpQuestion:
    case kGatewayQuestion: {
      const bool local = question == kLocalIpQuestion;
      const WideView text = WideText(local ? data.LocalIp : data.Gateway);
      auto address = ParseIpv4Text(text);
      // The mask is the one accepted last for this attempt; before one is entered it may be 0.
      const UINT32 mask = HostOrderOf(attempt.SubnetMask);
      bool valid = address.has_value();
      if (valid) {
        const UINT32 value = HostOrderOf(address->Addr);
        // A gateway may be none; an address must be one a host can take under the mask.
        valid = (!local && value == 0) ||
                (mask == 0 ? IsUnicastFor(value, 0) : IsUnicastFor(value, mask));
      }
      if (!valid) {
        ShowMessage(local ? u"Invalid IP address!" : u"Invalid Gateway!");
        return Failure(EFI_INVALID_PARAMETER);
      }
      uint8_t* field = local ? attempt.LocalAddress : attempt.Gateway;
      std::memset(field, 0, 16);
      std::memcpy(field, address->Addr, 4);
      return {};
    }
    case kSubnetMaskQuestion: {
      auto mask = ParseIpv4Text(WideText(data.SubnetMask));
      if (!mask || !IsContiguousMask(HostOrderOf(mask->Addr))) {
        ShowMessage(u"Invalid Subnet Mask!");
        return Failure(EFI_INVALID_PARAMETER);
      }
      // The mask alone is checked here. Whether address and gateway fit it together is left to
      // SaveChanges, since the three are entered one after another.
      std::memcpy(attempt.SubnetMask, mask->Addr, 4);
      return {};
    }
    case kTargetAddressQuestion: {
      const WideView text = WideText(data.TargetAddress);
      // The address parsers need a terminated text. The copy is limited to 255 characters, the
      // most that the question allows, and keeps its last place zero.
      CHAR16 copy[256] = {};
      std::copy(text.begin(), text.begin() + std::min<size_t>(text.size(), 255), copy);
      // For IP6 a text that is no usable address falls through to the name case below, and so does
      // a failed IP4 text. Either version's success returns early.
      if (attempt.IpMode == IpMode::kIpv6) {
        if (auto address = TextToIpv6(copy); address && IsValidTargetIpv6(*address)) {
          std::memcpy(attempt.TargetAddress, address->Addr, 16);
          attempt.NameLookup = 0;
          std::memset(attempt.TargetUrl, 0, sizeof(attempt.TargetUrl));
          return {};
        }
      } else if (auto address = TextToIpv4(copy); address && IsValidTargetIpv4(*address)) {
        std::memset(attempt.TargetAddress, 0, sizeof(attempt.TargetAddress));
        std::memcpy(attempt.TargetAddress, address->Addr, 4);
        attempt.NameLookup = 0;
        std::memset(attempt.TargetUrl, 0, sizeof(attempt.TargetUrl));
        return {};
      }
      // Anything else names the target by URL.
      TRY(ToField(text, attempt.TargetUrl));
      attempt.NameLookup = 1;
      std::memset(attempt.TargetAddress, 0, sizeof(attempt.TargetAddress));
      return {};
    }
    case kChapNameQuestion:
      return ToField(WideText(data.ChapName), attempt.ChapName);
    case kChapSecretQuestion:
      return ApplySecret(data.ChapSecret, attempt.ChapSecret);
    case kReverseChapNameQuestion:
      return ToField(WideText(data.ReverseChapName), attempt.ReverseChapName);
    case kReverseChapSecretQuestion:
      return ApplySecret(data.ReverseChapSecret, attempt.ReverseChapSecret);
    case kTargetNameQuestion: {
      char name[sizeof(attempt.TargetName)] = {};
      const WideView text = WideText(data.TargetName);
      if (!ToField(text, name) ||
          !NormaliseIscsiName(MutableByteView(reinterpret_cast<UINT8*>(name), text.size() + 1))) {
        ShowMessage(u"Invalid iSCSI Name!");
        return Failure(EFI_INVALID_PARAMETER);
      }
      std::memcpy(attempt.TargetName, name, sizeof(name));
      // Shows the name as normalised, so the form and the record agree.
      ToWide(attempt.TargetName, data.TargetName);
      return {};
    }
    case kBootLunQuestion: {
      char text[21] = {};
      auto lun = ToField(WideText(data.BootLun), text)
                     ? ParseLunText(FieldText(text))
                     : Result<std::array<uint8_t, 8>>(Failure(EFI_INVALID_PARAMETER));
      if (!lun) {
        ShowMessage(u"Invalid LUN string!");
        return Failure(EFI_INVALID_PARAMETER);
      }
      std::copy(lun->begin(), lun->end(), attempt.BootLun);
      return {};
    }
    case kIpModeQuestion: {
      // An adapter without IP6 turns the choice back to IP4 in the browser's data as well. If the
      // adapter cannot be found, the choice is let through.
      if (data.IpMode == static_cast<UINT8>(IpMode::kIpv6)) {
        const NicRecord* nic = NicOf(attempt);
        if (nic != nullptr && !nic->ipv6) {
          data.IpMode = static_cast<UINT8>(IpMode::kIpv4);
          ShowMessage(u"Current NIC doesn't Support IPv6!");
        }
      }
      const auto chosen = static_cast<IpMode>(data.IpMode);
      // Addresses of the other version mean nothing in this one. The target goes whole, also
      // when a URL names it: the form no longer shows that URL, so no save may keep it. A choice
      // that was turned back to the mode the attempt has changes nothing.
      if (chosen != IpMode::kAutoconfigure && chosen != attempt.IpMode) {
        for (CHAR16* text : {data.LocalIp, data.SubnetMask, data.Gateway}) text[0] = 0;
        data.TargetAddress[0] = 0;
        for (uint8_t* field : {attempt.LocalAddress, attempt.Gateway, attempt.TargetAddress,
                               attempt.PrimaryDns, attempt.SecondaryDns, attempt.DhcpServer}) {
          std::memset(field, 0, 16);
        }
        std::memset(attempt.SubnetMask, 0, sizeof(attempt.SubnetMask));
        std::memset(attempt.TargetUrl, 0, sizeof(attempt.TargetUrl));
        attempt.NameLookup = 0;
        attempt.AutoConfigureResolution = 0;
      }
      attempt.IpMode = chosen;
      return {};
    }
    case kAuthenticationQuestion:
      // Switching CHAP on starts from one way, so the reverse name and secret are asked for only
      // once the user picks mutual.
      if (data.AuthenticationType == static_cast<UINT8>(AuthenticationType::kChap)) {
        data.ChapType = static_cast<UINT8>(ChapType::kOneWay);
      }
      return {};
    case kIsidQuestion: {
      char text[13] = {};
      // The text is either six hex digits for the last three bytes or all twelve. EditIsid works
      // from the present ISID, and the full result is then shown, so a short entry turns into
      // twelve digits on screen.
      if (!ToField(WideText(data.IsidText), text) || !EditIsid(FieldText(text), attempt.Isid)) {
        ShowMessage(
            u"Error! Only last 3 bytes are configurable, please input 6 hex numbers for last 3 "
            u"bytes only or 12 hex numbers for full SSID!\n");
        return Failure(EFI_INVALID_PARAMETER);
      }
      const std::array<char, 12> shown = IsidText(attempt.Isid);
      ToWide(std::string_view(shown.data(), shown.size()), data.IsidText);
      return {};
    }
    case kSaveQuestion:
      // The submit request is set only after a successful save; a refused one keeps the user in
      // the form.
      TRY(SaveChanges(data));
      *request = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
      return {};
    // Other questions need no check here. Their values stay in the browser's data until the save.
    default:
      return {};
  }
}

// Stores the edited attempt. Numbers and choices come from the form's data, while texts, addresses
// and secrets are already in editing_, where Changed put them after checking. For that reason the
// text fields of data are not read again here.
Result<> ConfigForm::SaveChanges(IscsiConfigNvData& data) {
  if (!editing_) return Failure(EFI_NOT_FOUND);
  // Checked in a copy: a refused save leaves the attempt as it was.
  IscsiAttemptRecord changed = *editing_;
  changed.ConnectionRetryCount = data.ConnectRetryCount;
  changed.ConnectionTimeout = data.ConnectTimeout;
  // The raw bytes are checked before they are cast, because an enumeration value outside its list
  // would slip past the comparisons below.
  if (data.IpMode > static_cast<UINT8>(IpMode::kAutoconfigure) ||
      data.Mode > static_cast<UINT8>(AttemptMode::kMultipath) || data.AuthenticationType > 1 ||
      data.ChapType > 1) {
    return Failure(EFI_INVALID_PARAMETER);
  }
  changed.IpMode = static_cast<IpMode>(data.IpMode);
  const bool fixed_mode = changed.IpMode != IpMode::kAutoconfigure;
  // With Autoconfigure these questions are hidden, so the attempt keeps its earlier values.
  if (fixed_mode) {
    changed.InitiatorInfoFromDhcp = data.InitiatorInfoFromDhcp != 0;
    changed.TargetInfoFromDhcp = data.TargetInfoFromDhcp != 0;
    changed.TargetPort = data.TargetPort == 0 ? kDefaultTargetPort : data.TargetPort;
  }
  changed.AuthenticationType = static_cast<AuthenticationType>(data.AuthenticationType);
  changed.ChapType = static_cast<ChapType>(data.ChapType);
  const auto mode = static_cast<AttemptMode>(data.Mode);
  auto refuse = [](const char16_t* message) -> Result<> {
    ShowMessage(message);
    return Failure(EFI_INVALID_PARAMETER);
  };
  // The completeness checks apply to an attempt that will be used. A disabled one may be saved
  // half filled in and finished later.
  if (mode != AttemptMode::kDisabled) {
    if (changed.ConnectionTimeout < 100) {
      return refuse(u"Connection Establishing Timeout is less than minimum value 100ms.");
    }
    if (!changed.InitiatorInfoFromDhcp && changed.IpMode == IpMode::kIpv4) {
      const UINT32 gateway = HostOrderOf(changed.Gateway);
      const UINT32 mask = HostOrderOf(changed.SubnetMask);
      const UINT32 local = HostOrderOf(changed.LocalAddress);
      if (gateway != 0 && mask == 0)
        return refuse(u"Gateway address is set but subnet mask is zero.");
      if (gateway != 0 && (gateway & mask) != (local & mask)) {
        return refuse(u"Local IP and Gateway are not in the same subnet.");
      }
    }
    // With the target coming from DHCP, or with Autoconfigure, there is no typed target to check.
    if (!changed.TargetInfoFromDhcp && fixed_mode) {
      if (changed.NameLookup) {
        if (FieldText(changed.TargetUrl).empty()) {
          return refuse(u"iSCSI target Url should not be NULL!");
        }
      } else if (changed.IpMode == IpMode::kIpv6
                     ? !IsValidTargetIpv6(
                           *reinterpret_cast<const EFI_IPv6_ADDRESS*>(changed.TargetAddress))
                     : !IsValidTargetIpv4(EFI_IPv4_ADDRESS{
                           {changed.TargetAddress[0], changed.TargetAddress[1],
                            changed.TargetAddress[2], changed.TargetAddress[3]}})) {
        return refuse(u"Target IP is invalid!");
      }
      if (FieldText(changed.TargetName).empty()) return refuse(u"iSCSI target name is NULL!");
    }
    if (changed.AuthenticationType == AuthenticationType::kChap) {
      // The secret is looked at in the record and not in the form, where a mask may stand in its
      // place.
      if (FieldText(changed.ChapName).empty() || FieldText(changed.ChapSecret).empty()) {
        return refuse(u"CHAP Name or CHAP Secret is invalid!");
      }
      // Mutual CHAP needs both directions complete; for one way the reverse fields may be empty.
      if (changed.ChapType == ChapType::kMutual && (FieldText(changed.ReverseChapName).empty() ||
                                                    FieldText(changed.ReverseChapSecret).empty())) {
        return refuse(u"Reverse CHAP Name or Reverse CHAP Secret is invalid!");
      }
    }
    // Another attempt of the adapter in the same mode is allowed, with a word of warning.
    if (auto attempts = LoadAttempts()) {
      for (const IscsiAttemptRecord& other : *attempts) {
        if (other.AttemptIndex == changed.AttemptIndex || other.Mode != mode ||
            FieldText(other.MacText) != FieldText(changed.MacText)) {
          continue;
        }
        CHAR16 ours[16], theirs[16], warning[128];
        ToWide(changed.AttemptName, ours);
        ToWide(other.AttemptName, theirs);
        FormatWide(warning, sizeof(warning),
                   u"Warning! Attempt \"%s\" uses same NIC as Attempt \"%s\".", ours, theirs);
        ShowMessage(warning);
        break;
      }
    }
  }
  changed.Mode = mode;
  changed.InUse = 1;
  TRY(StoreAttempt(changed));
  // An attempt shows up only once it is in the order, so a new one is appended after its record is
  // stored. The check for an existing entry keeps the index from being listed twice.
  if (editing_is_new_) {
    Vector<UINT8> order = TRY(ReadOrder(g_order_name));
    bool listed = false;
    for (UINT8 index : order) listed |= index == changed.AttemptIndex;
    if (!listed) {
      TRY(order.Append(changed.AttemptIndex));
      TRY(WriteOrder(g_order_name, ByteView(order.data(), order.size())));
    }
  }
  // The form stays on the saved attempt, and a second save treats it as an existing one.
  editing_ = changed;
  editing_is_new_ = false;
  // The attempt is stored; a list that cannot be redrawn shows it at the next refresh.
  (void)RefreshAttemptList();
  return {};
}

// Writes a new order made of the named indexes followed by the rest. With 1, 2, 3 stored and 3, 1
// named, the result is 3, 1, 2. Nothing is written until the whole list has been checked.
Result<> ConfigForm::Reorder(const IscsiConfigNvData& data) {
  const Vector<IscsiAttemptRecord> attempts = TRY(LoadAttempts());
  Vector<UINT8> order;
  for (UINT8 index : data.NewAttemptOrder) {
    // A zero ends the list, as unused places hold 0.
    if (index == 0) break;
    bool loaded = false;
    for (const IscsiAttemptRecord& attempt : attempts) loaded |= attempt.AttemptIndex == index;
    // An index that is not loaded, or one named twice, fails the whole request and leaves the
    // stored order alone.
    if (!loaded) return Failure(EFI_NOT_FOUND);
    for (UINT8 listed : order) {
      if (listed == index) return Failure(EFI_INVALID_PARAMETER);
    }
    TRY(order.Append(index));
  }
  // The indexes not named keep their old order after the new ones.
  for (UINT8 index : TRY(ReadOrder(g_order_name))) {
    bool listed = false;
    for (UINT8 named : order) listed |= named == index;
    if (!listed) TRY(order.Append(index));
  }
  return WriteOrder(g_order_name, ByteView(order.data(), order.size()));
}

// Removes the ticked attempts. The marks are positions in the list as it was built, so listed_ and
// listed_count_ must still be those of the form on screen. Loading the attempts again here could
// match a tick to a different attempt.
Result<> ConfigForm::DeleteMarked(const IscsiConfigNvData& data) {
  Vector<UINT8> order = TRY(ReadOrder(g_order_name));
  for (UINT8 position = 0; position < listed_count_; ++position) {
    if (data.DeleteMarks[position] == 0) continue;
    const UINT8 index = listed_[position];
    TRY(ForgetAttempt(index, order));
  }
  return WriteOrder(g_order_name, ByteView(order.data(), order.size()));
}

Result<> ConfigForm::Callback(EFI_BROWSER_ACTION action, EFI_QUESTION_ID question, UINT8,
                              EFI_IFR_TYPE_VALUE* value, EFI_BROWSER_ACTION_REQUEST* request) {
  // Opening and closing a form is accepted without work, since the lists are prepared when the
  // link to them is chosen.
  if (action == EFI_BROWSER_ACTION_FORM_OPEN || action == EFI_BROWSER_ACTION_FORM_CLOSE) {
    return {};
  }
  if (action != EFI_BROWSER_ACTION_CHANGING && action != EFI_BROWSER_ACTION_CHANGED) {
    return Failure(EFI_UNSUPPORTED);
  }
  if (value == nullptr || request == nullptr) return Failure(EFI_INVALID_PARAMETER);
  BrowserData browser;
  // The block lives with the form: 17 KB is too much for the stack.
  IscsiConfigNvData& data = data_;
  // The browser's unsaved values come first. If it has none to give, the block is filled from the
  // edited attempt, or from the defaults of attempt 1 when none is open.
  if (!browser.GetBrowserBlock(kConfigFormSetGuid, kStoreName, MutableBytesOf(data))) {
    FillFromAttempt(editing_.value_or(DefaultAttempt(1)), data);
  }
  // Starts as success, so a changing event on a question not named below passes through without
  // effect.
  Result<> done;
  // The changing event comes before the browser follows a link, which is the moment to fill the
  // form behind it. Checked answers arrive with the changed event and go to Changed.
  if (action == EFI_BROWSER_ACTION_CHANGING) {
    // The id holds the adapter's index: 0x2003 opens a new attempt on the adapter with index 3.
    // The base itself is not a valid choice.
    if (question > kMacQuestionBase && question <= kMacQuestionBase + 0xFF) {
      done = EditNew(static_cast<UINT8>(question - kMacQuestionBase), data);
    } else if ((question & 0xFF00) == kAttemptQuestionBase && (question & 0xFF) != 0) {
      // The low byte is the attempt's index. The test for a non-zero byte keeps the bare base id
      // out.
      done = EditExisting(static_cast<UINT8>(question & 0xFF), data);
    } else if (question == kAddAttemptQuestion) {
      done = BuildMacList();
    } else if (question == kChangeOrderQuestion) {
      done = BuildOrderList(data);
    } else if (question == kDeleteAttemptsQuestion) {
      done = BuildDeleteList(data);
    }
  } else {
    done = Changed(question, data, request);
  }
  // A refused change leaves the browser's values as they were.
  if (!done) return done;
  (void)browser.SetBrowserBlock(kConfigFormSetGuid, kStoreName, BytesOf(data));
  return {};
}

}  // namespace iscsi
