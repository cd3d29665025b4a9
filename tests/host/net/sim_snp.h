// A simple network interface whose wire is two lists of frames, for the tests of the drivers
// above it, and the addresses of the two ends of that wire.
#pragma once

#include <cstring>
#include <deque>
#include <vector>

#include "base/protocol.h"
#include "uefi/simple_network.h"

namespace {

// The names here sit in an unnamed namespace, so each source file that includes this header gets
// its own copies.
constexpr EFI_GUID kDriverImage = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 13}};
constexpr UINT8 kMac[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
constexpr UINT8 kPeerMac[6] = {0x52, 0x55, 0x0A, 0x00, 0x02, 0x02};
constexpr UINT8 kStation[4] = {10, 0, 2, 15};
constexpr UINT8 kPeer[4] = {10, 0, 2, 2};

// A simple network interface whose wire is two lists of frames.
class SimSnp {
 public:
  SimSnp() {
    mode_.State = EfiSimpleNetworkStopped;
    mode_.HwAddressSize = 6;
    // Two addresses of 6 bytes and a 2-byte type. MaxPacketSize doesn't include these 14 bytes.
    mode_.MediaHeaderSize = 14;
    mode_.MaxPacketSize = 1500;
    std::memcpy(mode_.CurrentAddress.Addr, kMac, 6);
    std::memset(mode_.BroadcastAddress.Addr, 0xFF, 6);
    mode_.MediaPresentSupported = TRUE;
    mode_.MediaPresent = TRUE;
  }
  EFI_SIMPLE_NETWORK_PROTOCOL* get() { return protocol_.get(); }
  // Tests append frames at the back and Receive takes them from the front, so they arrive in the
  // order queued.
  std::deque<std::vector<UINT8>> incoming;
  // Whole frames with their link header, oldest first; only a test clears it.
  std::vector<std::vector<UINT8>> sent;
  int status_reads = 0;

 private:
  Result<> Start() {
    mode_.State = EfiSimpleNetworkStarted;
    return {};
  }
  Result<> Stop() { return {}; }
  Result<> Initialize(UINTN, UINTN) {
    mode_.State = EfiSimpleNetworkInitialized;
    return {};
  }
  Result<> Reset(BOOLEAN) { return {}; }
  Result<> Shutdown() { return {}; }
  // Disable wins over enable: a setting of 1 with enable 4 and disable 1 gives (1 | 4) & ~1 = 4.
  // The setting is only recorded. Receive hands out every frame regardless, so any filtering the
  // tests see is done by the driver above.
  Result<> ReceiveFilters(UINT32 enable, UINT32 disable, BOOLEAN, UINTN, EFI_MAC_ADDRESS*) {
    mode_.ReceiveFilterSetting = (mode_.ReceiveFilterSetting | enable) & ~disable;
    return {};
  }
  Result<> StationAddress(BOOLEAN, EFI_MAC_ADDRESS*) { return Failure(EFI_UNSUPPORTED); }
  Result<> Statistics(BOOLEAN, UINTN*, EFI_NETWORK_STATISTICS*) { return Failure(EFI_UNSUPPORTED); }
  Result<> McastIpToMac(BOOLEAN, EFI_IP_ADDRESS* ip, EFI_MAC_ADDRESS* mac) {
    *mac = {{0x01, 0x00, 0x5E, static_cast<UINT8>(ip->v4.Addr[1] & 0x7F), ip->v4.Addr[2],
             ip->v4.Addr[3]}};
    return {};
  }
  Result<> NvData(BOOLEAN, UINTN, UINTN, void*) { return Failure(EFI_UNSUPPORTED); }
  Result<> GetStatus(UINT32* interrupts, void** tx) {
    ++status_reads;
    if (interrupts != nullptr) *interrupts = 0;
    if (tx != nullptr) *tx = nullptr;
    return {};
  }
  Result<> Transmit(UINTN header, UINTN size, void* buffer, EFI_MAC_ADDRESS* source,
                    EFI_MAC_ADDRESS* destination, UINT16* protocol) {
    auto* bytes = static_cast<UINT8*>(buffer);
    // A non-zero header size means the header is to be written here, into the first 14 bytes of
    // the caller's own buffer, so `destination` and `protocol` must be given. With zero, the
    // buffer must already hold the complete frame.
    if (header != 0) {
      std::memcpy(bytes, destination->Addr, 6);
      std::memcpy(bytes + 6, source != nullptr ? source->Addr : kMac, 6);
      bytes[12] = static_cast<UINT8>(*protocol >> 8);
      bytes[13] = static_cast<UINT8>(*protocol);
    }
    // Copies the frame, so the caller may reuse the buffer as soon as this returns. `size` counts
    // the header too.
    sent.emplace_back(bytes, bytes + size);
    return {};
  }
  // The header size, address and type outputs are left unwritten, so the caller has to read them
  // from the frame itself.
  Result<> Receive(UINTN*, UINTN* size, void* buffer, EFI_MAC_ADDRESS*, EFI_MAC_ADDRESS*, UINT16*) {
    if (incoming.empty()) return Failure(EFI_NOT_READY);
    const std::vector<UINT8> frame = incoming.front();
    incoming.pop_front();
    if (*size < frame.size()) return Failure(EFI_BUFFER_TOO_SMALL);
    std::memcpy(buffer, frame.data(), frame.size());
    *size = frame.size();
    return {};
  }

  EFI_SIMPLE_NETWORK_MODE mode_{};
  // Keeps pointers to this object and to `mode_`, so a SimSnp must stay where it was built. State
  // changes made above show at once through Mode.
  ProtocolInstance<EFI_SIMPLE_NETWORK_PROTOCOL> protocol_{
      this,
      {.Revision = EFI_SIMPLE_NETWORK_PROTOCOL_REVISION,
       .Start = Thunk<&SimSnp::Start>{},
       .Stop = Thunk<&SimSnp::Stop>{},
       .Initialize = Thunk<&SimSnp::Initialize>{},
       .Reset = Thunk<&SimSnp::Reset>{},
       .Shutdown = Thunk<&SimSnp::Shutdown>{},
       .ReceiveFilters = Thunk<&SimSnp::ReceiveFilters>{},
       .StationAddress = Thunk<&SimSnp::StationAddress>{},
       .Statistics = Thunk<&SimSnp::Statistics>{},
       .MCastIpToMac = Thunk<&SimSnp::McastIpToMac>{},
       .NvData = Thunk<&SimSnp::NvData>{},
       .GetStatus = Thunk<&SimSnp::GetStatus>{},
       .Transmit = Thunk<&SimSnp::Transmit>{},
       .Receive = Thunk<&SimSnp::Receive>{},
       .WaitForPacket = nullptr,
       .Mode = &mode_}};
};

// The source is fixed to the peer's address and the type goes in high byte first. Nothing is
// padded: three bytes of payload make a frame of 17.
std::vector<UINT8> Frame(const UINT8* destination, UINT16 type, std::vector<UINT8> payload) {
  std::vector<UINT8> frame(destination, destination + 6);
  frame.insert(frame.end(), kPeerMac, kPeerMac + 6);
  frame.push_back(static_cast<UINT8>(type >> 8));
  frame.push_back(static_cast<UINT8>(type));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

}  // namespace
