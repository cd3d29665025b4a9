// The move from temporary RAM into permanent memory, once a module has installed it and
// returned: the stack goes to the bottom of that memory with the heap above it, the pages
// allocated at the top of temporary RAM go to its top, the IDT gets pages of its own, and every
// pointer of the state that named temporary RAM follows what it named. Then the foundation
// re-enters on the new stack, from a copy of itself loaded there (except on an S3 resume, when
// nothing may be loaded) and goes on dispatching after the module that installed the memory.
#include <cstring>

#include "base/formats/firmware_volume.h"
#include "base/formats/pe_image.h"
#include "base/hardware.h"
#include "base/pages.h"
#include "pei/foundation/foundation.h"
#include "pei/foundation/own_ppis.h"

namespace foundation {
namespace {

constexpr EFI_STATUS_CODE_VALUE kMemoryNotInstalled =
    EFI_SOFTWARE_PEI_CORE | EFI_SW_PEI_CORE_EC_MEMORY_NOT_INSTALLED;
// Where the IDT starts in its pages: room for the services pointer below it, 16-byte aligned.
constexpr uint64_t kIdtOffsetInPages = 16;

uint64_t AddressOf(const void* pointer) { return hw::PhysicalAddressOf(pointer); }
void Copy(uint64_t destination, uint64_t source, uint64_t size) {
  if (size == 0) return;
  std::memmove(hw::PhysicalPointer(destination), hw::PhysicalPointer(source),
               static_cast<size_t>(size));
}

}  // namespace

void* Foundation::RebaseTemporaryPointer(const void* pointer) const {
  if (pointer == nullptr) return nullptr;
  const uint64_t address = AddressOf(pointer);
  for (const MovedRange* range : {&pages_move_, &heap_move_, &stack_move_}) {
    if (range->Holds(address)) return hw::PhysicalPointer(address + range->delta);
  }
  for (UINT32 i = 0; i < hole_count_; ++i) {
    if (holes_[i].Holds(address)) return hw::PhysicalPointer(address + holes_[i].delta);
  }
  return const_cast<void*>(pointer);
}

// The parts of temporary RAM that are neither heap nor stack, which move too.
void Foundation::PlanHoles() {
  const uint64_t temporary = AddressOf(start_up_.TemporaryRamBase);
  const uint64_t temporary_end = temporary + start_up_.TemporaryRamSize;
  const MovedRange& low = heap_move_.base < stack_move_.base ? heap_move_ : stack_move_;
  const MovedRange& high = heap_move_.base < stack_move_.base ? stack_move_ : heap_move_;
  const uint64_t edges[3][2] = {{temporary, low.base},
                                {low.base + low.size, high.base},
                                {high.base + high.size, temporary_end}};
  hole_count_ = 0;
  for (const auto& edge : edges) {
    if (edge[1] > edge[0]) holes_[hole_count_++] = {edge[0], edge[1] - edge[0], 0};
  }
}

Result<> Foundation::MoveIdtToMemory() {
  const hw::DescriptorTableRegister idtr = hw::ReadIdtr();
  if (idtr.base < sizeof(UINTN)) return {};
  const uint64_t bytes = uint64_t{idtr.limit} + 1;
  const uint64_t pages = PagesFor(kIdtOffsetInPages + bytes);
  const EFI_PHYSICAL_ADDRESS memory = TRY(heap_.AllocatePages(EfiBootServicesCode, pages));
  const uint64_t base = memory + kIdtOffsetInPages;
  Copy(base - sizeof(UINTN), idtr.base - sizeof(UINTN), bytes + sizeof(UINTN));
  surroundings_->LoadIdt(base, idtr.limit);
  return {};
}

void Foundation::SwitchToMemoryIfAsked() {
  if (!switch_requested_) return;
  switch_requested_ = false;
  const uint64_t start = heap_.PermanentStart();
  const uint64_t stack_size = PermanentStackSize(heap_.PermanentLength());
  const uint64_t stack_top = start + stack_size;
  const uint64_t old_stack = AddressOf(start_up_.StackBase);
  const uint64_t old_stack_size = start_up_.StackSize;
  const uint64_t heap_base = AddressOf(start_up_.PeiTemporaryRamBase);
  const uint64_t heap_size = start_up_.PeiTemporaryRamSize;
  const uint64_t pages = heap_.TopPages().size;
  // Stack, heap and the pages from temporary RAM must all fit below what is allocated already.
  const uint64_t room = AlignDown(heap_.PermanentFreeTop(), EFI_PAGE_SIZE);
  if (room < stack_top || room - stack_top < start_up_.TemporaryRamSize + pages + EFI_PAGE_SIZE) {
    Log("Zera: permanent memory at 0x%lx is too small to move to\n", start);
    Report(EFI_ERROR_CODE | EFI_ERROR_MAJOR, kMemoryNotInstalled);
    surroundings_->Stop();
  }
  stack_move_ = {old_stack, old_stack_size, stack_top - (old_stack + old_stack_size)};
  if (!heap_.AddAllocationHob(start, stack_size, EfiBootServicesData,
                              EFI_HOB_MEMORY_ALLOC_STACK_GUID)) {
    Log("Zera: no room for the stack's HOB\n");
  }
  Log("Zera: the early phase moves to permanent memory, stack at 0x%lx\n", start);
  const void* moved = nullptr;

  if (const auto support = ppis_.Locate(EFI_TEMPORARY_RAM_SUPPORT_PPI_GUID, 0)) {
    // The provider copies temporary RAM with the stack at the destination and the heap right
    // above it, and moves the stack itself; the top pages then go on from where it put them.
    heap_move_ = {heap_base, heap_size, stack_top - heap_base};
    hole_count_ = 0;
    const MovedRange top = heap_.TopPages();
    moved = RebaseTemporaryPointer(this);
    auto* ppi = static_cast<EFI_PEI_TEMPORARY_RAM_SUPPORT_PPI*>((*support)->Ppi);
    ppi->TemporaryRamMigration(Services(), AddressOf(start_up_.TemporaryRamBase),
                               stack_top - old_stack_size, start_up_.TemporaryRamSize);
    // From here only `moved` is the state.
    auto* state = static_cast<Foundation*>(const_cast<void*>(moved));
    state->pages_move_ = state->heap_.MoveTopPages(top, state->heap_move_.delta);
    ContinueAfterSwitch(state);
  }

  pages_move_ = heap_.MoveTopPages(heap_.TopPages());
  if (auto idt = MoveIdtToMemory(); !idt) {
    Log("Zera: the IDT stays where it is: %r\n", idt.error());
  }
  heap_move_ = {heap_base, heap_size, 0};
  PlanHoles();
  uint64_t at = stack_top;
  for (UINT32 i = 0; i < hole_count_; ++i) {
    holes_[i].delta = at - holes_[i].base;
    at += holes_[i].size;
  }
  const uint64_t new_heap = AlignUp(at, 8);
  heap_move_.delta = new_heap - heap_base;
  // Everything the copies carry is final now: the HOBs, and the state itself with the stack.
  Copy(new_heap, heap_base, heap_.Phit()->EfiFreeMemoryBottom - heap_base);
  Copy(stack_top - old_stack_size, old_stack, old_stack_size);
  for (UINT32 i = 0; i < hole_count_; ++i) {
    Copy(holes_[i].base + holes_[i].delta, holes_[i].base, holes_[i].size);
  }
  moved = RebaseTemporaryPointer(this);
  const uint64_t moved_address = AddressOf(moved);
  const uint64_t new_stack_pointer = moved_address >= start && moved_address < stack_top
                                         ? AlignDown(moved_address, 16)
                                         : AlignDown(stack_top - old_stack_size, 16);
  surroundings_->RunOnStack(ContinueAfterSwitch, const_cast<void*>(moved), new_stack_pointer);
}

void Foundation::ContinueAfterSwitch(void* moved) {
  Foundation& state = *static_cast<Foundation*>(moved);
  state.RebaseAfterMove();
  if (state.heap_.BootMode() != BOOT_ON_S3_RESUME) {
    if (MainFunction copy = state.LoadPermanentCopy()) {
      state.Log("Zera: the early phase goes on from its copy at 0x%lx\n",
                state.image_move_.base + state.image_move_.delta);
      copy(&state.start_up_, nullptr, &state);
    }
  }
  state.Reenter(*state.surroundings_, state, state.main_);
}

void Foundation::RebaseAfterMove() {
  heap_.FinishMove(heap_move_.delta, pages_move_);
  ppis_.RebaseEntries([&](void*& pointer) { pointer = RebaseTemporaryPointer(pointer); },
                      [&](EFI_PEI_PPI_DESCRIPTOR* descriptor) {
                        Rebase(descriptor->Guid);
                        Rebase(descriptor->Ppi);
                      });
  Rebase(volumes_);
  for (UINT32 i = 0; i < volume_count_; ++i) {
    VolumeRecord& record = volumes_[i];
    Rebase(record.header);
    Rebase(record.handle);
    Rebase(record.ppi);
    Rebase(record.states);
    Rebase(record.files);
    for (UINT32 f = 0; f < record.file_count; ++f) Rebase(record.files[f]);
  }
  Rebase(deferred_);
  for (UINT32 i = 0; i < deferred_count_; ++i) {
    Rebase(deferred_[i]);
    Rebase(deferred_[i]->base);
  }
  for (UINT32 i = 0; i < cache_count_; ++i) {
    Rebase(cache_[i].section);
    Rebase(cache_[i].output);
  }
  Rebase(current_file_handle_);
  Rebase(security_);
  Rebase(scratch_files_);
  Rebase(scratch_names_);
  Rebase(sec_ppis_);
  memory_installed_ = true;
  reentered_ = true;
}

// Loads the foundation's own file into permanent memory; the main function of that copy, or
// null to go on from the running image.
Foundation::MainFunction Foundation::LoadPermanentCopy() {
  UINT32 volume = 0;
  if (const auto location = ppis_.Locate(EFI_PEI_CORE_FV_LOCATION_PPI_GUID, 0)) {
    const auto* ppi = static_cast<const EFI_PEI_CORE_FV_LOCATION_PPI*>((*location)->Ppi);
    if (ppi != nullptr) {
      if (const auto holding = VolumeHolding(ppi->PeiCoreFvLocation)) volume = *holding;
    }
  }
  if (volume >= volume_count_) return nullptr;
  const auto parsed = FirmwareVolume::Parse(BytesAt(Volume(volume).header, Volume(volume).size));
  if (!parsed) return nullptr;
  const auto file = parsed->FindNextFile(EFI_FV_FILETYPE_PEI_CORE);
  if (!file) return nullptr;
  EFI_PEI_FILE_HANDLE handle = const_cast<uint8_t*>(parsed->Bytes().data() + file->offset);
  auto section = FindSectionIn(handle, EFI_SECTION_TE);
  if (!section) section = FindSectionIn(handle, EFI_SECTION_PE32);
  if (!section) return nullptr;
  const auto image = PeImage::Parse(*section);
  // Only an image that holds the running code is a copy of it.
  const uint64_t here = AddressOf(section->data());
  if (!image || main_ - here >= image->LoadedSize()) return nullptr;
  EFI_PHYSICAL_ADDRESS address = 0;
  UINT64 size = 0;
  EFI_PHYSICAL_ADDRESS entry = 0;
  UINT32 authentication = 0;
  if (!LoadFile(handle, &address, &size, &entry, &authentication) || address == here) {
    return nullptr;
  }
  image_move_ = {here, image->LoadedSize(), address - here};
  return reinterpret_cast<MainFunction>(static_cast<uintptr_t>(main_ + image_move_.delta));
}

void Foundation::ReplaceOwnPpis(const Foundation& old) {
  const EFI_PEI_PPI_DESCRIPTOR* fv = FirmwareVolumePpis();
  for (int i = 0; i < 2; ++i) {
    (void)ppis_.Reinstall(RegistryContext(), &old.fv_descriptors_[i], &fv[i]);
    for (UINT32 v = 0; v < volume_count_; ++v) {
      if (volumes_[v].ppi == old.fv_descriptors_[i].Ppi) {
        volumes_[v].ppi = static_cast<EFI_PEI_FIRMWARE_VOLUME_PPI*>(fv[i].Ppi);
      }
    }
  }
  fv_descriptors_ = fv;
  (void)ppis_.Reinstall(RegistryContext(), old.load_file_descriptor_, LoadFilePpi());
  load_file_descriptor_ = LoadFilePpi();
  // Notifications the old image registered for itself now go to the same ones of the copy.
  ppis_.ReplaceNotifies([&](void* notify) {
    const uint64_t address = AddressOf(notify);
    return image_move_.Holds(address) ? hw::PhysicalPointer(address + image_move_.delta) : notify;
  });
  for (UINT32 i = 0; i < deferred_count_; ++i) deferred_[i]->notify.Notify = UnknownFormatNotify();
}

void Foundation::Reenter(Surroundings& surroundings, const Foundation& old, uintptr_t main) {
  if (this != &old) std::memcpy(static_cast<void*>(this), &old, sizeof(*this));
  surroundings_ = &surroundings;
  main_ = main;
  EFI_PEI_CPU_IO_PPI* cpu_io = services_.CpuIo;
  EFI_PEI_PCI_CFG2_PPI* pci_cfg = services_.PciCfg;
  services_ = ServicesTemplate();
  services_.CpuIo = cpu_io;
  services_.PciCfg = pci_cfg;
  StoreServicesPointer();
  switch_requested_ = false;
  if (this != &old) ReplaceOwnPpis(old);
  if (const auto done = ppis_.Locate(EFI_PEI_TEMPORARY_RAM_DONE_PPI_GUID, 0)) {
    if (auto* ppi = static_cast<EFI_PEI_TEMPORARY_RAM_DONE_PPI*>((*done)->Ppi)) {
      ppi->TemporaryRamDone();
    }
  }
  if (auto announced = ppis_.Install(RegistryContext(), MemoryDiscoveredPpi()); !announced) {
    Log("Zera: memory cannot be announced: %r\n", announced.error());
  }
  ppis_.RunDispatchNotifies(Services());
  Run();
}

}  // namespace foundation
