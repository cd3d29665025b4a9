// The early token service: the configuration database of the PEI phase. It keeps all of its
// state in two GUID HOBs, the working database and the set-callback table, and finds them again
// through the HOB list on every call, because the list moves when permanent memory is installed;
// so the database, with every value set in PEI, reaches DXE in the list. The module's entry file
// puts the PPIs in front of this class and connects it to the PEI services (EarlyPhase).
#pragma once

#include "base/bytes.h"
#include "pcd/lib/token_database.h"
#include "pcd/lib/token_interfaces.h"
#include "pcd/lib/variables.h"
#include "uefi/pi/boot_mode.h"

// What the service needs of the PEI phase.
class EarlyPhase {
 public:
  // The HOB list as it stands now.
  virtual MutableByteView HobList() = 0;
  // The data area of a new GUID HOB of `size` bytes.
  virtual Result<MutableByteView> CreateGuidHob(const EFI_GUID& name, size_t size) = 0;
  // The raw section of this module's own file: the early database image, up to the end of the
  // file at most.
  virtual Result<ByteView> DatabaseImage() = 0;
  virtual EFI_BOOT_MODE BootMode() = 0;
  // The read-only variable service, or null while it is not installed.
  virtual VariableReader* Variables() = 0;

 protected:
  ~EarlyPhase() = default;
};

class EarlyTokenService {
 public:
  // Set-callbacks per token; the same function may take several.
  static constexpr size_t kCallbacksPerToken = 8;
  static constexpr size_t kCallbackStride = 64;

  explicit EarlyTokenService(EarlyPhase& phase) : phase_(phase) {}

  // Copies the image into the database HOB and builds the empty callback table.
  Result<> Start();

  // Chooses a SKU, once: its deltas from the image are applied to the database.
  void SetSku(UINTN sku);
  UINTN GetSku();

  // The `size`-byte value of a token (1, 2, 4 or 8), zero when it has none.
  UINT64 Get(UINTN number, size_t size);
  void* GetPtr(UINTN number);
  UINTN GetSize(UINTN number);
  // The token that publishes (space, number), or 0.
  UINTN SpaceToken(const EFI_GUID* space, UINTN number);

  // A set runs the token's callbacks first, while the old value is still in place. For a
  // pointer set `size` is in and out.
  Result<> Set(UINTN number, const void* data, UINTN& size, bool pointer);
  Result<> SetInSpace(const EFI_GUID* space, UINTN number, const void* data, UINTN& size,
                      bool pointer);

  Result<> CallbackOnSet(const EFI_GUID* space, UINTN number, PCD_TOKEN_CALLBACK callback);
  Result<> CancelCallback(const EFI_GUID* space, UINTN number, PCD_TOKEN_CALLBACK callback);

  Result<> GetNextToken(const EFI_GUID* space, UINTN* number);
  Result<> GetNextTokenSpace(const EFI_GUID** space);
  // The type, size and name of a token; with a space and number 0, the space's name.
  Result<> GetInfo(const EFI_GUID* space, UINTN number, EFI_PCD_INFO* info);

  // At the end of PEI, unless a SKU was chosen or this is an S3 resume: the whole image goes to
  // DXE in a second database HOB, so that DXE can still choose a SKU.
  Result<> OnEndOfPei();
  // The set-callback on the default-store id: the first set builds the HOB variable store from
  // the default-store buffer, then `self` is cancelled.
  void OnDefaultStoreIdSet(const void* data, UINTN size, PCD_TOKEN_CALLBACK self);

 private:
  Result<TokenDatabase> Live();
  Result<MutableByteView> CallbackTable(const TokenDatabase& database);
  Result<UINTN> CallbackToken(const TokenDatabase& database, const EFI_GUID* space, UINTN number);
  void RunCallbacks(UINTN token, const EFI_GUID* space, UINTN number, const void* data, UINTN size);
  void* Locate(TokenDatabase& database, UINTN number, size_t size);

  EarlyPhase& phase_;
};
