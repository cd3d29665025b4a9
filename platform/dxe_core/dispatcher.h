// The DXE dispatcher. It finds the drivers of every firmware volume it is given and runs, first,
// those that the volume's a-priori file names, in that order; then, round after round, every
// driver whose dependency expression holds, in the order of the volumes and of the files in
// them, since each round's drivers install the protocols that others wait for. A driver ordered
// BEFORE or AFTER another runs right before or after it; one marked schedule-on-request waits
// for Schedule; a volume image inside a volume is opened when its own expression holds. A driver
// without a dependency expression may run at once.
//
// The DXE services Dispatch, Schedule, Trust and ProcessFirmwareVolume are this class.
#pragma once

#include "base/buffer.h"
#include "base/formats/depex.h"
#include "base/formats/firmware_volume.h"
#include "platform/dxe_core/dxe_core.h"
#include "platform/dxe_core/volume_protocol.h"

namespace dxe {

class Dispatcher {
 public:
  explicit Dispatcher(DxeCore& core);
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;
  ~Dispatcher();

  // A volume that lies in memory and stays there. Its handle gets the volume protocol and a
  // device path; the same base twice gives the first handle. EFI_VOLUME_CORRUPTED when the
  // bytes are not a volume.
  Result<EFI_HANDLE> AddVolume(EFI_PHYSICAL_ADDRESS base, UINT64 length,
                               EFI_HANDLE parent = nullptr);
  // A volume file that the early phase opened already: its volume is not opened again.
  Result<> NoteExtracted(const EFI_GUID& file) { return extracted_.Append(file); }

  // Runs every driver that can run. EFI_NOT_FOUND when none did; EFI_ALREADY_STARTED when
  // called from a driver that the dispatcher is running.
  Result<> Dispatch();
  // Lets a schedule-on-request driver be dispatched. EFI_NOT_FOUND when there is no such driver
  // in that state.
  Result<> Schedule(EFI_HANDLE volume, const EFI_GUID* file);
  // Lets a driver that the security check refused be dispatched again.
  Result<> Trust(EFI_HANDLE volume, const EFI_GUID* file);
  Result<> ProcessFirmwareVolume(const void* header, UINTN size, EFI_HANDLE* handle);

  // Points the DXE services' dispatcher entries at this dispatcher.
  void InstallServices();

 private:
  enum class State : UINT8 {
    kDependent,  // waits for its expression, or for the driver it is ordered against
    kOnRequest,  // waits for Schedule
    kScheduled,
    kUntrusted,  // the security check refused it; waits for Trust
    kDone,       // started, or failed for good
  };

  struct Volume {
    EFI_HANDLE handle;
    EFI_PHYSICAL_ADDRESS base;
    FirmwareVolume reader;
    Owned<VolumeProtocol> protocol;
    Buffer device_path;  // with its end node
    // The pages the dispatcher copied it into, when it came from a file at the wrong alignment.
    EFI_PHYSICAL_ADDRESS own_run;
    UINT64 own_pages;
  };

  struct Driver {
    Volume* volume;
    EFI_GUID name;
    EFI_FV_FILETYPE type;
    ByteView sections;
    ByteView depex;  // empty when it has none
    DepexOrdering ordering;
    State state;
  };

  Result<> FindDrivers(Volume& volume);
  Result<> QueueAPriori(Volume& volume);
  // Moves every driver whose turn has come to the queue; false when there was none.
  Result<bool> ScheduleReady();
  // Queues `driver` with the drivers ordered before it ahead and those ordered after it behind.
  void Enqueue(Driver& driver);
  void Run(Driver& driver);
  void StartImage(Driver& driver);
  void OpenVolumeFile(Driver& driver);
  Driver* Find(EFI_HANDLE volume, const EFI_GUID* file);
  Result<Buffer> FilePath(const Driver& driver) const;

  DxeCore& core_;
  Vector<Owned<Volume>> volumes_;
  Vector<Owned<Driver>> drivers_;  // in the order they were found
  Vector<Driver*> queue_;
  Vector<EFI_GUID> extracted_;
  bool dispatching_ = false;
};

}  // namespace dxe
