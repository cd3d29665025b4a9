// One iSCSI session with its one connection: the login from the first request to full feature
// phase, with bounded waits and the redirection of a target, and SCSI commands carried in
// full feature phase (immediate and unsolicited data, R2T bursts, Data-In straight into the
// caller's buffer). The connection itself comes from a Connector, so that the same session runs
// over TCP and over a test's scripted target.
#pragma once

#include <optional>

#include "network/iscsi/lib/attempt.h"
#include "network/iscsi/lib/command_task.h"
#include "network/iscsi/lib/login.h"
#include "network/iscsi/lib/pdu.h"
#include "network/iscsi/lib/redirection.h"
#include "network/iscsi/transport.h"
#include "uefi/scsi.h"

namespace iscsi {

// Makes and ends the connection a login runs over.
class Connector {
 public:
  // Connects to the session's current target within `timeout` (100-ns units).
  virtual Result<Stream*> Connect(UINT64 timeout) = 0;
  // Resets the connection, when there is one, and gives it back.
  virtual void Disconnect() = 0;

 protected:
  ~Connector() = default;
};

struct SessionSettings {
  LoginSettings login;
  std::array<uint8_t, 6> isid{};
  UINT32 connection_timeout_ms = kDefaultConnectionTimeout;
  UINT8 connection_retries = 0;
  // How long one login answer may take (100-ns units).
  UINT64 response_timeout = 10ull * 10'000'000;
};

class Session {
 public:
  Session(EFI_BOOT_SERVICES* boot, Connector& connector, RandomSource& random)
      : boot_(boot), connector_(connector), random_(random) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Connects and logs in: success in full feature phase; "media changed" when the target
  // redirected (the targets are in `Redirection`); "time out" when every try timed out.
  Result<> Login(const SessionSettings& settings);
  // Drops the connection; the session may log in again.
  void Abort();
  // "Invalid parameter" for a packet no command can be made of: no CDB, an unknown direction,
  // or a length without its buffer.
  static Result<> CheckPacket(const EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET& packet);
  // One command of the pass-thru; the packet's lengths and statuses are filled in.
  Result<> Execute(const std::array<uint8_t, 8>& lun,
                   EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET& packet);

  SessionNumbers& Numbers() { return numbers_; }
  const Vector<RedirectionTarget>& Redirection() const { return redirection_; }

 private:
  Result<> LoginOnce(const SessionSettings& settings);
  // One PDU's header and the data segment it carries: into `read` at its offset for Data-In,
  // else into own_data_. `timeout` is an event or null.
  Result<PduHeader> ReceivePdu(MutableByteView read, EFI_EVENT timeout, ByteView* data);
  Result<> SendBurst(const std::array<uint8_t, 8>& lun, UINT32 task_tag, const Burst& burst,
                     const UINT8* out);
  Result<EFI_EVENT> Timer(UINT64 timeout);

  EFI_BOOT_SERVICES* boot_;
  Connector& connector_;
  RandomSource& random_;
  Stream* stream_ = nullptr;
  SessionNumbers numbers_;
  UINT32 exp_stat_sn_ = 0;
  UINT32 target_max_recv_ = kDefaultMaxRecvDataSegmentLength;
  Vector<UINT8> own_data_;
  Vector<UINT8> redirection_text_;
  Vector<RedirectionTarget> redirection_;
  EFI_EVENT timer_ = nullptr;
  UINT8 header_bytes_[kBasicHeaderSize] = {};
};

}  // namespace iscsi
