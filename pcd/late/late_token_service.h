// The late token service: the configuration database of DXE. It joins two databases under one
// numbering: the early database that PEI handed over in its HOB (tokens 1 to E, used in place)
// and its own late database (tokens E + 1 on), copied from its image. Values backed by variables
// are read and written through the runtime variable services; set-callbacks are kept per token.
// The module's entry file puts the protocols in front of this class.
#pragma once

#include "base/buffer.h"
#include "base/vector.h"
#include "pcd/lib/token_database.h"
#include "pcd/lib/token_interfaces.h"
#include "pcd/lib/variables.h"

// Held around the work on the databases; the driver raises the TPL to TPL_NOTIFY.
class ServiceLock {
 public:
  virtual void Acquire() = 0;
  virtual void Release() = 0;

 protected:
  ~ServiceLock() = default;
};

// Makes a variable read-only for the rest of the boot.
class VariableFreezer {
 public:
  virtual void Freeze(const CHAR16* name, const EFI_GUID& vendor) = 0;

 protected:
  ~VariableFreezer() = default;
};

class LateTokenService {
 public:
  // `early` is the early working database where it lies, or empty when PEI handed none over;
  // `early_image` the whole early image, or empty; `late_image` the raw section of this driver's
  // own file.
  static Result<LateTokenService> Create(MutableByteView early, ByteView early_image,
                                         Buffer late_image, VariableStore& variables,
                                         ServiceLock& lock);

  void SetSku(UINTN sku);
  UINTN GetSku() const { return static_cast<UINTN>(late_.CurrentSkuId()); }

  UINT64 Get(UINTN number, size_t size);
  void* GetPtr(UINTN number);
  UINTN GetSize(UINTN number) const;
  // The system-wide number of the token that publishes (space, number), or 0.
  UINTN SpaceToken(const EFI_GUID* space, UINTN number) const;

  Result<> Set(UINTN number, const void* data, UINTN& size, bool pointer);
  Result<> SetInSpace(const EFI_GUID* space, UINTN number, const void* data, UINTN& size,
                      bool pointer);

  Result<> CallbackOnSet(const EFI_GUID* space, UINTN number, PCD_TOKEN_CALLBACK callback);
  Result<> CancelCallback(const EFI_GUID* space, UINTN number, PCD_TOKEN_CALLBACK callback);

  Result<> GetNextToken(const EFI_GUID* space, UINTN* number) const;
  Result<> GetNextTokenSpace(const EFI_GUID** space);
  Result<> GetInfo(const EFI_GUID* space, UINTN number, EFI_PCD_INFO* info) const;

  // Asks for every variable that a token marks read-only to be made so.
  void FreezeReadOnlyVariables(VariableFreezer& freezer) const;

 private:
  struct Located {
    TokenDatabase* database;
    UINTN number;  // in that database
  };
  struct Callback {
    UINTN token;
    PCD_TOKEN_CALLBACK function;
    UINT64 order;  // of registration
  };

  LateTokenService(Buffer early_header, TokenDatabase early, ByteView early_image,
                   Buffer late_image, Buffer late_working, TokenDatabase late,
                   VariableStore& variables, ServiceLock& lock)
      : early_header_(std::move(early_header)),
        early_image_(early_image),
        late_image_(std::move(late_image)),
        late_working_(std::move(late_working)),
        early_(early),
        late_(late),
        variables_(&variables),
        lock_(&lock) {}

  Result<Located> Locate(UINTN number);
  Result<const TokenDatabase*> DatabaseOf(UINTN number, UINTN& local) const;
  bool IsPlain(UINTN number) const;
  UINTN EarlyCount() const { return early_.TokenCount(); }
  UINTN TotalCount() const { return early_.TokenCount() + late_.TokenCount(); }
  void* LocateValue(UINTN number, size_t size);
  void RunCallbacks(UINTN token, const EFI_GUID* space, UINTN number, const void* data, UINTN size);
  Result<> SetVariableBacked(TokenDatabase& database, UINTN number, const void* data, UINTN size,
                             bool pointer);
  // The size of the variable that the defaults of its tokens make, filling `buffer` when given.
  size_t CollectVariableDefaults(const EFI_GUID& vendor, const CHAR16* name,
                                 MutableByteView buffer) const;
  Result<> SpaceInfo(const TokenDatabase& database, UINTN offset, const EFI_GUID& space,
                     UINTN number, EFI_PCD_INFO* info) const;
  Result<> TokenInfo(UINTN token, bool space_only, EFI_PCD_INFO* info) const;

  // The buffers hold what the two databases view; moving a Buffer keeps its memory in place.
  Buffer early_header_;  // the empty early database, when PEI handed none over
  ByteView early_image_;
  Buffer late_image_;
  Buffer late_working_;
  TokenDatabase early_;
  TokenDatabase late_;
  VariableStore* variables_;
  ServiceLock* lock_;
  UINT64 vpd_base_ = 0;
  Vector<Callback> callbacks_;
  UINT64 next_order_ = 1;
  Vector<const EFI_GUID*> spaces_;  // built on the first GetNextTokenSpace
};
