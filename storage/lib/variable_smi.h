// The variable service's SMI interface: the request layouts that the front end outside SMM
// writes into a communication buffer, their checks, and the dispatch to the service. Every
// field is copied into SMRAM before it is checked, so the caller cannot change it afterwards,
// and every address a request names is checked against SMRAM before it is used.
#pragma once

#include "base/buffer.h"
#include "storage/lib/smram_guard.h"
#include "storage/lib/variable_service.h"

namespace nv {

// {ED32D533-99E6-4209-9CC0-2D72CDD998A7}
inline constexpr EFI_GUID kSmmVarServiceGuid = {
    0xED32D533, 0x99E6, 0x4209, {0x9C, 0xC0, 0x2D, 0x72, 0xCD, 0xD9, 0x98, 0xA7}};

// {93BA1826-DFFB-45DD-82A7-E7DCAA3BBDF3}: installed once variables can be written.
inline constexpr EFI_GUID kVarWriteReadyGuid = {
    0x93BA1826, 0xDFFB, 0x45DD, {0x82, 0xA7, 0xE7, 0xDC, 0xAA, 0x3B, 0xBD, 0xF3}};
// {B0D8F3C1-B7DE-4C11-BC89-2FB562C8C411}: the check protocol for other SMM drivers.
inline constexpr EFI_GUID kSmmVarCheckGuid = {
    0xB0D8F3C1, 0xB7DE, 0x4C11, {0xBC, 0x89, 0x2F, 0xB5, 0x62, 0xC8, 0xC4, 0x11}};

enum VarFunction : UINTN {
  kVarGetVariable = 1,
  kVarGetNextVariableName = 2,
  kVarSetVariable = 3,
  kVarQueryVariableInfo = 4,
  kVarReadyToBoot = 5,
  kVarExitBootServices = 6,
  kVarGetStatistics = 7,
  kVarFreezeVariable = 8,
  kVarSetProperty = 9,
  kVarGetProperty = 10,
  kVarGetPayloadSize = 11,
  kVarSetCacheContext = 12,
  kVarSyncCache = 13,
  kVarGetCacheInfo = 14,
  // No payload; ends custom mode until the next reset. Anyone may ask, since it only takes away.
  kVarCloseCustomMode = 15,
};

struct [[gnu::packed]] VarRequestHeader {
  UINTN Function;
  EFI_STATUS ReturnStatus;
};

struct [[gnu::packed]] VarAccessPayload {  // functions 1 and 3; the name, then the data
  EFI_GUID Guid;
  UINTN DataSize;
  UINTN NameSize;
  UINT32 Attributes;
};

struct [[gnu::packed]] VarNextNamePayload {  // function 2; the name follows
  EFI_GUID Guid;
  UINTN NameSize;
};

struct [[gnu::packed]] VarQueryPayload {  // function 4
  UINT64 MaximumVariableStorageSize;
  UINT64 RemainingVariableStorageSize;
  UINT64 MaximumVariableSize;
  UINT32 Attributes;
};
inline constexpr size_t kVarQueryPayloadMin = 32;

struct [[gnu::packed]] VarNamePayload {  // function 8; the name follows
  EFI_GUID Guid;
  UINTN NameSize;
};

struct [[gnu::packed]] VarPropertyPayload {  // functions 9 and 10; the name follows
  EFI_GUID Guid;
  UINTN NameSize;
  VarCheckProperty Property;
};

struct [[gnu::packed]] VarCacheContextPayload {  // function 12
  UINTN ReadBusy;
  UINTN Stale;
  UINTN HobMoved;
  UINTN HobCache;
  UINTN FlashCache;
  UINTN VolatileCache;
};

struct [[gnu::packed]] VarCacheInfoPayload {  // function 14
  UINTN HobStoreSize;
  UINTN FlashStoreSize;
  UINTN VolatileStoreSize;
  UINT8 Authenticated;
};
inline constexpr size_t kVarCacheInfoPayloadMin = 16;

#if !defined(__x86_64__)
static_assert(sizeof(VarRequestHeader) == 8);
static_assert(sizeof(VarAccessPayload) == 28);
static_assert(sizeof(VarNextNamePayload) == 20);
static_assert(sizeof(VarPropertyPayload) == 36);
static_assert(sizeof(VarCacheContextPayload) == 24);
#else
static_assert(sizeof(VarRequestHeader) == 16);
static_assert(sizeof(VarAccessPayload) == 36);
static_assert(sizeof(VarPropertyPayload) == 48);
#endif

// The largest payload a request may carry: one whole record behind the largest payload header.
constexpr size_t PayloadLimit(bool authenticated) {
  return kMaxRecordSize + sizeof(VarPropertyPayload) - RecordHeaderSize(authenticated);
}
#if !defined(__x86_64__)
static_assert(PayloadLimit(true) == 0x83E8 && PayloadLimit(false) == 0x8404);
#endif

class VariableSmiHandler {
 public:
  static Result<Owned<VariableSmiHandler>> Create(VariableService& service,
                                                  const SmramGuard& guard);

  // One SMI for the variable service. The result goes into the buffer's ReturnStatus; a buffer
  // that is too small, too large or reaches into SMRAM gets no answer at all.
  void Handle(void* buffer, UINTN size);

  VariableSmiHandler(VariableService& service, const SmramGuard& guard)
      : service_(service), guard_(guard) {}

 private:
  EFI_STATUS Dispatch(UINTN function, uint8_t* payload, size_t size, bool& answer);
  EFI_STATUS GetVariable(uint8_t* payload, size_t size, bool set);
  EFI_STATUS GetNextVariableName(uint8_t* payload, size_t size);
  EFI_STATUS Property(uint8_t* payload, size_t size, bool set);
  EFI_STATUS Freeze(size_t size);
  EFI_STATUS SetCacheContext(size_t size);
  MutableByteView Copy() { return copy_.MutableView(); }

  VariableService& service_;
  const SmramGuard& guard_;
  Buffer copy_;  // the payload, copied into SMRAM
};

}  // namespace nv
