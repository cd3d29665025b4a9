// A DXE driver for the test image that brings up the network: it connects every controller,
// gives the first IPv4 interface the address QEMU's user network expects (10.0.2.15/24, router
// 10.0.2.2), and pings the router through an EFI_IP4_PROTOCOL child, once small and once with a
// message that has to travel in fragments both ways, joining a multicast group meanwhile.
// Without an adapter it says so and returns.
#include <cstring>

#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "uefi/ip4.h"
#include "uefi/ip4_config2.h"

namespace {

constexpr UINT32 kBigMessage = 4000;
constexpr UINTN kWaitMilliseconds = 5000;

EFI_BOOT_SERVICES* g_bs = nullptr;
UINT8 g_message[kBigMessage];

void ConnectEverything() {
  for (int round = 0; round < 2; ++round) {
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    if (EFI_ERROR(g_bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles))) return;
    for (UINTN i = 0; i < count; ++i) g_bs->ConnectController(handles[i], nullptr, nullptr, TRUE);
    g_bs->FreePool(handles);
  }
}

UINT16 Checksum(const UINT8* bytes, UINT32 length) {
  UINT32 sum = 0;
  for (UINT32 i = 0; i + 1 < length; i += 2) sum += UINT32{bytes[i]} | UINT32{bytes[i + 1]} << 8;
  if (length % 2 != 0) sum += bytes[length - 1];
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<UINT16>(~sum);
}

EFI_STATUS Configure(EFI_IP4_CONFIG2_PROTOCOL* config) {
  UINT32 policy = Ip4Config2PolicyStatic;
  EFI_STATUS status = config->SetData(config, Ip4Config2DataTypePolicy, sizeof(policy), &policy);
  if (EFI_ERROR(status)) return status;
  EFI_IP4_CONFIG2_MANUAL_ADDRESS manual{{{10, 0, 2, 15}}, {{255, 255, 255, 0}}};
  status = config->SetData(config, Ip4Config2DataTypeManualAddress, sizeof(manual), &manual);
  if (EFI_ERROR(status)) return status;
  EFI_IPv4_ADDRESS router{{10, 0, 2, 2}};
  return config->SetData(config, Ip4Config2DataTypeGateway, sizeof(router), &router);
}

// One echo request of `length` bytes and its reply; the reply's length, or an error.
EFI_STATUS Ping(EFI_IP4_PROTOCOL* ip, UINT16 sequence, UINT32 length, UINT32* replied) {
  std::memset(g_message, 0, length);
  for (UINT32 i = 8; i < length; ++i) g_message[i] = static_cast<UINT8>(i);
  g_message[0] = 8;
  g_message[6] = static_cast<UINT8>(sequence);
  const UINT16 checksum = Checksum(g_message, length);
  std::memcpy(g_message + 2, &checksum, 2);

  EFI_IP4_COMPLETION_TOKEN receive{};
  EFI_IP4_COMPLETION_TOKEN send{};
  g_bs->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &receive.Event);
  g_bs->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &send.Event);
  EFI_STATUS status = EFI_DEVICE_ERROR;
  EFI_IP4_TRANSMIT_DATA tx{};
  tx.DestinationAddress = {{10, 0, 2, 2}};
  tx.TotalDataLength = length;
  tx.FragmentCount = 1;
  tx.FragmentTable[0] = {length, g_message};
  send.Packet.TxData = &tx;
  receive.Status = EFI_NOT_READY;
  status = ip->Receive(ip, &receive);
  if (!EFI_ERROR(status)) status = ip->Transmit(ip, &send);
  for (UINTN waited = 0; !EFI_ERROR(status) && waited < kWaitMilliseconds; ++waited) {
    ip->Poll(ip);
    if (receive.Status != EFI_NOT_READY) break;
    g_bs->Stall(1000);
  }
  if (!EFI_ERROR(status)) {
    if (receive.Status == EFI_NOT_READY) {
      status = EFI_TIMEOUT;
      ip->Cancel(ip, &receive);
    } else {
      status = receive.Status;
    }
  }
  if (!EFI_ERROR(status) && receive.Packet.RxData != nullptr) {
    const EFI_IP4_RECEIVE_DATA& rx = *receive.Packet.RxData;
    const auto* first = static_cast<const UINT8*>(rx.FragmentTable[0].FragmentBuffer);
    *replied = first[0] == 0 && first[6] == sequence ? rx.DataLength : 0;
    g_bs->SignalEvent(rx.RecycleSignal);
  }
  g_bs->CloseEvent(receive.Event);
  g_bs->CloseEvent(send.Event);
  return status;
}

void Run() {
  ConnectEverything();
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_GUID binding_guid = EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID;
  if (EFI_ERROR(g_bs->LocateHandleBuffer(ByProtocol, &binding_guid, nullptr, &count, &handles))) {
    serial_log::Print("Zera test: no network interface\n");
    return;
  }
  serial_log::Print("Zera test: %u network interfaces\n", static_cast<UINT32>(count));
  EFI_HANDLE interface = handles[0];
  g_bs->FreePool(handles);

  void* found = nullptr;
  EFI_GUID config_guid = EFI_IP4_CONFIG2_PROTOCOL_GUID;
  g_bs->HandleProtocol(interface, &config_guid, &found);
  auto* config2 = static_cast<EFI_IP4_CONFIG2_PROTOCOL*>(found);
  // What an earlier boot stored comes back before anything is set.
  EFI_IP4_CONFIG2_MANUAL_ADDRESS stored{};
  UINTN size = sizeof(stored);
  if (EFI_ERROR(config2->GetData(config2, Ip4Config2DataTypeManualAddress, &size, &stored))) {
    serial_log::Print("Zera test: stored address none\n");
  } else {
    const UINT8* a = stored.Address.Addr;
    serial_log::Print("Zera test: stored address %u.%u.%u.%u\n", UINT32{a[0]}, UINT32{a[1]},
                      UINT32{a[2]}, UINT32{a[3]});
  }
  serial_log::Print("Zera test: static address %r\n", Configure(config2));

  g_bs->HandleProtocol(interface, &binding_guid, &found);
  auto* binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(found);
  EFI_HANDLE child = nullptr;
  if (EFI_ERROR(binding->CreateChild(binding, &child))) return;
  EFI_GUID ip_guid = EFI_IP4_PROTOCOL_GUID;
  g_bs->HandleProtocol(child, &ip_guid, &found);
  auto* ip = static_cast<EFI_IP4_PROTOCOL*>(found);
  EFI_IP4_CONFIG_DATA config{
      .DefaultProtocol = 1, .AcceptIcmpErrors = TRUE, .UseDefaultAddress = TRUE, .TimeToLive = 64};
  serial_log::Print("Zera test: instance configured %r\n", ip->Configure(ip, &config));
  EFI_IPv4_ADDRESS group{{239, 1, 1, 1}};
  serial_log::Print("Zera test: joined 239.1.1.1 %r\n", ip->Groups(ip, TRUE, &group));
  for (const UINT32 length : {UINT32{64}, kBigMessage}) {
    UINT32 replied = 0;
    const EFI_STATUS status = Ping(ip, static_cast<UINT16>(length & 0xFF), length, &replied);
    serial_log::Print("Zera test: ping of %u bytes: %r, reply of %u bytes\n", length, status,
                      replied);
  }
  serial_log::Print("Zera test: left 239.1.1.1 %r\n", ip->Groups(ip, FALSE, &group));
  ip->Configure(ip, nullptr);
  binding->DestroyChild(binding, child);
  serial_log::Print("Zera test: network probe done\n");
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE* system) {
  g_bs = system->BootServices;
  Run();
  return EFI_SUCCESS;
}
