// A simulated IPv4 service for the TCP driver: the service binding on one controller handle and
// children that record the datagrams sent and take the ones a test injects, as a peer would.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "base/protocol.h"
#include "network/lib/ip4_address.h"
#include "uefi/ip4.h"

class SimIp4 {
 public:
  struct Child {
    SimIp4* owner = nullptr;
    EFI_HANDLE handle = nullptr;
    bool configured = false;
    EFI_IP4_CONFIG_DATA config{};
    EFI_IP4_COMPLETION_TOKEN* receive = nullptr;
    std::vector<std::vector<UINT8>> sent;
    int polls = 0;
    int routes = 0;
    // Receives refused, as a stack short of memory would, before the next one is taken.
    int refuse_receives = 0;
    ProtocolInstance<EFI_IP4_PROTOCOL> protocol{this,
                                                {.GetModeData = Thunk<&Child::GetModeData>{},
                                                 .Configure = Thunk<&Child::Configure>{},
                                                 .Groups = Thunk<&Child::Groups>{},
                                                 .Routes = Thunk<&Child::Routes>{},
                                                 .Transmit = Thunk<&Child::Transmit>{},
                                                 .Receive = Thunk<&Child::Receive>{},
                                                 .Cancel = Thunk<&Child::Cancel>{},
                                                 .Poll = Thunk<&Child::Poll>{}}};

    Result<> GetModeData(EFI_IP4_MODE_DATA* mode, EFI_MANAGED_NETWORK_CONFIG_DATA*,
                         EFI_SIMPLE_NETWORK_MODE*) {
      if (mode != nullptr) {
        *mode = {};
        mode->IsStarted = configured;
        mode->IsConfigured = configured;
        mode->MaxPacketSize = owner->max_packet;
        mode->ConfigData = config;
        if (config.UseDefaultAddress) {
          mode->ConfigData.StationAddress = NetworkOrder(owner->default_address);
          mode->ConfigData.SubnetMask = NetworkOrder(0xFFFFFF00);
        }
      }
      return {};
    }
    Result<> Configure(EFI_IP4_CONFIG_DATA* data) {
      if (data == nullptr) {
        configured = false;
        Cancel(nullptr);
        return {};
      }
      if (data->UseDefaultAddress && owner->default_address == 0) {
        return Failure(EFI_NO_MAPPING);
      }
      config = *data;
      configured = true;
      return {};
    }
    Result<> Groups(BOOLEAN, EFI_IPv4_ADDRESS*) { return Failure(EFI_UNSUPPORTED); }
    Result<> Routes(BOOLEAN, EFI_IPv4_ADDRESS*, EFI_IPv4_ADDRESS*, EFI_IPv4_ADDRESS*) {
      ++routes;
      return {};
    }
    Result<> Transmit(EFI_IP4_COMPLETION_TOKEN* token) {
      if (!configured) return Failure(EFI_NOT_STARTED);
      const EFI_IP4_TRANSMIT_DATA* data = token->Packet.TxData;
      std::vector<UINT8> bytes;
      for (UINT32 i = 0; i < data->FragmentCount; ++i) {
        const auto* start = static_cast<const UINT8*>(data->FragmentTable[i].FragmentBuffer);
        bytes.insert(bytes.end(), start, start + data->FragmentTable[i].FragmentLength);
      }
      const bool lost = owner->drop_sent != 0;
      if (lost) {
        --owner->drop_sent;
      } else {
        sent.push_back(std::move(bytes));
      }
      token->Status = EFI_SUCCESS;
      owner->boot->SignalEvent(token->Event);
      if (!lost && owner->on_send) owner->on_send(*this, data->DestinationAddress, sent.back());
      return {};
    }
    Result<> Receive(EFI_IP4_COMPLETION_TOKEN* token) {
      if (!configured) return Failure(EFI_NOT_STARTED);
      if (receive != nullptr) return Failure(EFI_ACCESS_DENIED);
      if (refuse_receives > 0) {
        --refuse_receives;
        return Failure(EFI_OUT_OF_RESOURCES);
      }
      receive = token;
      return {};
    }
    Result<> Cancel(EFI_IP4_COMPLETION_TOKEN* token) {
      if (receive == nullptr || (token != nullptr && token != receive)) {
        return Failure(EFI_NOT_FOUND);
      }
      receive->Status = EFI_ABORTED;
      owner->boot->SignalEvent(std::exchange(receive, nullptr)->Event);
      return {};
    }
    Result<> Poll() {
      ++polls;
      if (owner->on_poll) owner->on_poll(*this);
      return Failure(EFI_NOT_READY);
    }
  };

  explicit SimIp4(EFI_BOOT_SERVICES* boot_services) : boot(boot_services) {
    EFI_GUID guid = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
    boot->InstallProtocolInterface(&controller, &guid, EFI_NATIVE_INTERFACE, binding_.get());
  }

  // Hands a datagram to the child's posted receive, in `pieces` fragments; false when none is
  // posted.
  bool Inject(Child& child, UINT32 source, UINT32 destination, std::vector<UINT8> payload,
              size_t pieces = 1) {
    if (child.receive == nullptr) return false;
    auto record = std::make_unique<Received>();
    record->payload = std::move(payload);
    record->header.HeaderLengthAndVersion = 0x45;
    record->header.Protocol = 6;
    record->header.SourceAddress = NetworkOrder(source);
    record->header.DestinationAddress = NetworkOrder(destination);
    const size_t size = record->payload.size();
    pieces = std::max<size_t>(1, std::min(pieces, std::max<size_t>(size, 1)));
    record->data = static_cast<EFI_IP4_RECEIVE_DATA*>(
        ::operator new(sizeof(EFI_IP4_RECEIVE_DATA) + pieces * sizeof(EFI_IP4_FRAGMENT_DATA)));
    *record->data = {};
    record->data->Header = &record->header;
    record->data->HeaderLength = 20;
    record->data->DataLength = static_cast<UINT32>(size);
    record->data->FragmentCount = static_cast<UINT32>(pieces);
    size_t at = 0;
    for (size_t i = 0; i < pieces; ++i) {
      const size_t length = i + 1 == pieces ? size - at : size / pieces;
      record->data->FragmentTable[i] = {static_cast<UINT32>(length), record->payload.data() + at};
      at += length;
    }
    boot->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, CountRecycle, this,
                      &record->data->RecycleSignal);
    EFI_IP4_COMPLETION_TOKEN* token = std::exchange(child.receive, nullptr);
    token->Status = EFI_SUCCESS;
    token->Packet.RxData = record->data;
    received_.push_back(std::move(record));
    boot->SignalEvent(token->Event);
    return true;
  }

  EFI_BOOT_SERVICES* boot;
  EFI_HANDLE controller = nullptr;
  UINT32 default_address = 0;
  UINT32 max_packet = 1480;
  int drop_sent = 0;  // the next datagrams sent are lost
  int recycled = 0;
  std::vector<std::unique_ptr<Child>> children;
  // What the far side does with a datagram sent (child, destination, bytes), and on each Poll.
  std::function<void(Child&, const EFI_IPv4_ADDRESS&, const std::vector<UINT8>&)> on_send;
  std::function<void(Child&)> on_poll;

  ~SimIp4() {
    for (auto& record : received_) ::operator delete(record->data);
  }

 private:
  struct Received {
    std::vector<UINT8> payload;
    EFI_IP4_HEADER header{};
    EFI_IP4_RECEIVE_DATA* data = nullptr;
  };

  Result<> CreateChild(EFI_HANDLE* handle) {
    auto child = std::make_unique<Child>();
    child->owner = this;
    EFI_GUID guid = EFI_IP4_PROTOCOL_GUID;
    TRY_STATUS(
        boot->InstallProtocolInterface(handle, &guid, EFI_NATIVE_INTERFACE, child->protocol.get()));
    child->handle = *handle;
    children.push_back(std::move(child));
    return {};
  }
  Result<> DestroyChild(EFI_HANDLE handle) {
    for (auto at = children.begin(); at != children.end(); ++at) {
      if ((*at)->handle != handle) continue;
      EFI_GUID guid = EFI_IP4_PROTOCOL_GUID;
      TRY_STATUS(boot->UninstallProtocolInterface(handle, &guid, (*at)->protocol.get()));
      children.erase(at);
      return {};
    }
    return Failure(EFI_NOT_FOUND);
  }
  static void EFIAPI CountRecycle(EFI_EVENT event, void* self) {
    auto* sim = static_cast<SimIp4*>(self);
    ++sim->recycled;
    sim->boot->CloseEvent(event);
  }

  std::vector<std::unique_ptr<Received>> received_;
  ProtocolInstance<EFI_SERVICE_BINDING_PROTOCOL> binding_{
      this,
      {.CreateChild = Thunk<&SimIp4::CreateChild>{},
       .DestroyChild = Thunk<&SimIp4::DestroyChild>{}}};
};
