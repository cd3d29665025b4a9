// Configuration routing: each varstore's part of a string goes to the driver that published the
// forms naming it, found by the device path in the string's header. EFI-variable varstores are
// read and written here, and the defaults of a varstore's questions are added as alternative
// configurations, so a driver need not derive them itself.
#include <cstring>

#include "base/device_path/device_path.h"
#include "base/pool.h"
#include "base/services.h"
#include "platform/hii/config_blocks.h"
#include "platform/hii/form_storage.h"
#include "platform/hii/hii_service.h"

namespace hii {
namespace {

// Hands a result string out in pool memory; the caller frees it.
EFI_STATUS HandOut(WideView text, EFI_STRING* out) {
  auto* copy = static_cast<CHAR16*>(PoolAlloc((text.size() + 1) * sizeof(CHAR16)));
  if (copy == nullptr) return EFI_OUT_OF_RESOURCES;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size() * sizeof(CHAR16));
  copy[text.size()] = 0;
  *out = copy;
  return EFI_SUCCESS;
}

// The package list published for the device path a header names.
PackageListRecord* ListOfPath(PackageDatabase& database, ByteView path) {
  if (path.empty()) return nullptr;
  for (const Owned<PackageListRecord>& record : database.Lists()) {
    const ByteView own = record->DevicePath();
    if (own.size() == path.size() && std::memcmp(own.data(), path.data(), path.size()) == 0) {
      return record.get();
    }
  }
  return nullptr;
}

EFI_HII_CONFIG_ACCESS_PROTOCOL* AccessOf(EFI_HANDLE driver) {
  void* access = nullptr;
  if (driver == nullptr ||
      EFI_ERROR(TheBootServices()->HandleProtocol(
          driver, const_cast<EFI_GUID*>(&EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID), &access))) {
    return nullptr;
  }
  return static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL*>(access);
}

Result<Buffer> ReadVariable(const VarStoreRecord& store) {
  Buffer data = TRY(Buffer::Zeroed(store.size));
  UINTN size = data.size();
  UINT32 attributes = 0;
  const EFI_STATUS status = TheRuntimeServices()->GetVariable(
      const_cast<CHAR16*>(store.name.c_str()), const_cast<EFI_GUID*>(&store.guid), &attributes,
      &size, data.data());
  // A variable shorter than its varstore reads as zeros past its end; a longer one is not this
  // varstore's.
  if (EFI_ERROR(status)) return Failure(status == EFI_BUFFER_TOO_SMALL ? EFI_DEVICE_ERROR : status);
  return data;
}

// The part's text as a string of its own, for a driver that reads it to the terminator.
Result<WideString> PartText(const ConfigPart& part) { return WideString::From(part.text); }

// The blocks that ask for a whole varstore, when a request names none.
Result<WideString> WholeRequest(const ConfigPart& part, UINT16 size) {
  WideString request = TRY(WideString::From(part.text.substr(0, part.blocks_start)));
  if (part.blocks_start == part.text.size()) {
    TRY(request.Append(u"&OFFSET=0&WIDTH="));
    CHAR16 digits[8] = {};
    size_t count = 0;
    for (UINT16 rest = size; count == 0 || rest != 0; rest >>= 4) {
      digits[count++] = u"0123456789abcdef"[rest & 0xF];
    }
    while (count-- > 0) TRY(request.Append(digits[count]));
  } else {
    TRY(request.Append(part.text.substr(part.blocks_start)));
  }
  return request;
}

// Appends an alternative configuration of every default store that gives the varstore a value.
Result<> AppendAltConfigs(const PackageListRecord& list, const VarStoreRecord& store,
                          WideView header, WideString& results) {
  Vector<EFI_DEFAULT_ID> ids = TRY(DefaultStoreIds(list));
  for (EFI_DEFAULT_ID id : ids) {
    WideString section;
    TRY(section.Append(u'&'));
    TRY(section.Append(header));
    TRY(AppendAltConfig(section, id));
    const size_t blocks = TRY(AppendDefaults(list, store, id, section));
    if (blocks != 0) TRY(results.Append(section));
  }
  return {};
}

}  // namespace

EFI_STATUS HiiService::ExtractConfig(const EFI_STRING request, EFI_STRING* progress,
                                     EFI_STRING* results) {
  if (progress == nullptr || results == nullptr) return EFI_INVALID_PARAMETER;
  *results = nullptr;
  if (request == nullptr) return EFI_INVALID_PARAMETER;
  *progress = request;
  const WideView text = ViewOf(request);
  size_t fault = 0;
  auto parts = SplitConfigParts(text, &fault);
  if (!parts) {
    *progress = request + fault;
    return parts.error();
  }
  WideString all;
  for (const ConfigPart& part : *parts) {
    *progress = request + part.start;
    if (!part.header || part.alt_config) return EFI_INVALID_PARAMETER;
    PackageListRecord* list = ListOfPath(database_, part.header->Path.View());
    if (list == nullptr) return EFI_NOT_FOUND;
    auto store = FindVarStore(*list, *part.header);
    if (!store) return store.error();
    WideString answer;
    if (*store && (*store)->efi_variable) {
      auto data = ReadVariable(**store);
      if (!data) return data.error();
      auto whole = WholeRequest(part, (*store)->size);
      if (!whole) return whole.error();
      size_t block_fault = 0;
      auto config = hii::BlockToConfig(*whole, data->View(), &block_fault);
      if (!config) return config.error();
      answer = std::move(*config);
    } else {
      EFI_HII_CONFIG_ACCESS_PROTOCOL* access = AccessOf(list->DriverHandle());
      if (access == nullptr) return EFI_NOT_FOUND;
      auto asked = PartText(part);
      if (!asked) return asked.error();
      EFI_STRING driver_progress = nullptr;
      EFI_STRING driver_results = nullptr;
      const EFI_STATUS status =
          access->ExtractConfig(access, asked->data(), &driver_progress, &driver_results);
      if (EFI_ERROR(status)) {
        if (driver_progress != nullptr && driver_progress >= asked->data() &&
            driver_progress <= asked->data() + asked->size()) {
          *progress = request + part.start + (driver_progress - asked->data());
        }
        return status;
      }
      auto copied = WideString::From(ViewOf(driver_results));
      PoolFree(driver_results);
      if (!copied) return copied.error();
      answer = std::move(*copied);
    }
    if (*store) {
      const auto added =
          AppendAltConfigs(*list, **store, part.text.substr(0, part.header->End), answer);
      if (!added) return added.error();
    }
    if (!all.empty()) {
      if (const auto joined = all.Append(u'&'); !joined) return joined.error();
    }
    if (const auto joined = all.Append(answer); !joined) return joined.error();
  }
  *progress = request + text.size();
  return HandOut(all, results);
}

EFI_STATUS HiiService::ExportConfig(EFI_STRING* results) {
  if (results == nullptr) return EFI_INVALID_PARAMETER;
  *results = nullptr;
  WideString all;
  for (const Owned<PackageListRecord>& record : database_.Lists()) {
    const ByteView path = record->DevicePath();
    if (path.empty() || !record->HasType(EFI_HII_PACKAGE_FORMS)) continue;
    auto stores = ListVarStores(*record);
    if (!stores) continue;
    for (const VarStoreRecord& store : *stores) {
      auto header = BuildConfigHeader(store.guid, store.name, path);
      if (!header) return header.error();
      EFI_STRING progress = nullptr;
      EFI_STRING answer = nullptr;
      // A varstore that its driver does not serve is left out, as a full export asks for all.
      if (EFI_ERROR(ExtractConfig(header->data(), &progress, &answer))) continue;
      EFI_STATUS status = EFI_SUCCESS;
      if (!all.empty()) status = StatusOf(all.Append(u'&'));
      if (!EFI_ERROR(status)) status = StatusOf(all.Append(ViewOf(answer)));
      PoolFree(answer);
      if (EFI_ERROR(status)) return status;
    }
  }
  return HandOut(all, results);
}

EFI_STATUS HiiService::RouteConfig(const EFI_STRING configuration, EFI_STRING* progress) {
  if (configuration == nullptr || progress == nullptr) return EFI_INVALID_PARAMETER;
  *progress = configuration;
  const WideView text = ViewOf(configuration);
  size_t fault = 0;
  auto parts = SplitConfigParts(text, &fault);
  if (!parts) {
    *progress = configuration + fault;
    return parts.error();
  }
  for (const ConfigPart& part : *parts) {
    *progress = configuration + part.start;
    if (!part.header) return EFI_INVALID_PARAMETER;
    // Alternative configurations are what a driver offers, not what it is given.
    if (part.alt_config) continue;
    PackageListRecord* list = ListOfPath(database_, part.header->Path.View());
    if (list == nullptr) return EFI_NOT_FOUND;
    auto store = FindVarStore(*list, *part.header);
    if (!store) return store.error();
    if (*store && (*store)->efi_variable) {
      const VarStoreRecord& record = **store;
      auto data = ReadVariable(record);
      if (!data && data.error() != EFI_NOT_FOUND) return data.error();
      if (!data) {
        auto zeroed = Buffer::Zeroed(record.size);
        if (!zeroed) return zeroed.error();
        data = std::move(*zeroed);
      }
      size_t needed = 0;
      size_t block_fault = 0;
      if (const auto written =
              hii::ConfigToBlock(part.text, data->MutableView(), &needed, &block_fault);
          !written) {
        *progress = configuration + part.start + block_fault;
        return written.error();
      }
      const EFI_STATUS status = TheRuntimeServices()->SetVariable(
          const_cast<CHAR16*>(record.name.c_str()), const_cast<EFI_GUID*>(&record.guid),
          record.attributes, data->size(), data->data());
      if (EFI_ERROR(status)) return status;
      continue;
    }
    EFI_HII_CONFIG_ACCESS_PROTOCOL* access = AccessOf(list->DriverHandle());
    if (access == nullptr) return EFI_NOT_FOUND;
    auto given = PartText(part);
    if (!given) return given.error();
    EFI_STRING driver_progress = nullptr;
    const EFI_STATUS status = access->RouteConfig(access, given->data(), &driver_progress);
    if (EFI_ERROR(status)) {
      if (driver_progress != nullptr && driver_progress >= given->data() &&
          driver_progress <= given->data() + given->size()) {
        *progress = configuration + part.start + (driver_progress - given->data());
      }
      return status;
    }
  }
  *progress = configuration + text.size();
  return EFI_SUCCESS;
}

EFI_STATUS HiiService::BlockToConfig(const EFI_STRING request, const UINT8* block, const UINTN size,
                                     EFI_STRING* config, EFI_STRING* progress) {
  if (request == nullptr || progress == nullptr || config == nullptr) return EFI_INVALID_PARAMETER;
  *config = nullptr;
  *progress = request;
  if (block == nullptr && size != 0) return EFI_INVALID_PARAMETER;
  size_t fault = 0;
  auto text = hii::BlockToConfig(ViewOf(request), BytesAt(block, size), &fault);
  *progress = request + fault;
  if (!text) return text.error();
  return HandOut(*text, config);
}

EFI_STATUS HiiService::ConfigToBlock(const EFI_STRING response, UINT8* block, UINTN* size,
                                     EFI_STRING* progress) {
  if (response == nullptr || size == nullptr || progress == nullptr) return EFI_INVALID_PARAMETER;
  *progress = response;
  if (block == nullptr && *size != 0) return EFI_INVALID_PARAMETER;
  size_t needed = 0;
  size_t fault = 0;
  const auto written = hii::ConfigToBlock(
      ViewOf(response), MutableByteView(block, block == nullptr ? 0 : *size), &needed, &fault);
  *progress = response + fault;
  if (!written && written.error() == EFI_BUFFER_TOO_SMALL) *size = needed;
  return StatusOf(written);
}

EFI_STATUS HiiService::GetAltConfig(const EFI_STRING response, const EFI_GUID* guid,
                                    const EFI_STRING name, const EFI_DEVICE_PATH_PROTOCOL* path,
                                    const UINT16* alt_config, EFI_STRING* result) {
  if (response == nullptr || result == nullptr) return EFI_INVALID_PARAMETER;
  *result = nullptr;
  std::optional<WideView> wanted_name;
  if (name != nullptr) wanted_name = ViewOf(name);
  std::optional<ByteView> wanted_path;
  if (path != nullptr) {
    const size_t path_size = BoundedDevicePathSize(path);
    if (path_size == 0) return EFI_INVALID_PARAMETER;
    wanted_path = BytesAt(path, path_size);
  }
  std::optional<UINT16> wanted_id;
  if (alt_config != nullptr) wanted_id = *alt_config;
  auto found = FindAltConfig(ViewOf(response), guid, wanted_name, wanted_path, wanted_id);
  if (!found) return found.error();
  return HandOut(*found, result);
}

}  // namespace hii
