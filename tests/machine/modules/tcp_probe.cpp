// A DXE driver for the test image that speaks TCP to a peer on the host: with the fw_cfg item
// "opt/zera/tcp-probe-port" it gives the first adapter QEMU's user-network address, connects to
// the router at that port (which QEMU carries to the host's loopback), sends a pattern, reads it
// back as the peer echoes it and closes. It waits the way a boot-time caller does: polling at
// TPL_CALLBACK, where no timer notification runs. Without the item it does nothing.
#include <cstring>

#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "pei/lib/fw_cfg.h"
#include "uefi/ip4_config2.h"
#include "uefi/tcp4.h"

namespace {

// Drives one TCP conversation from start to end and reports each stage on the serial log.
// ModuleMain stores the boot services in g_bs, which the other functions rely on, and hands the
// port to Run. Run connects the drivers, sets the address, creates a TCP child and opens the
// connection, then lets Exchange send, read back and close. Each asynchronous request goes through
// Wait, so just one is outstanding at a time.
constexpr UINT32 kMessage = 200000;
// Counts rounds of Wait, each with a stall of 1000 microseconds, so a request gets at least 20
// seconds; the time spent in Poll comes on top.
constexpr UINTN kWaitMilliseconds = 20000;

EFI_BOOT_SERVICES* g_bs = nullptr;
UINT8 g_out[kMessage];
UINT8 g_in[kMessage];

// The handle list is a snapshot, and connecting a controller can create handles that it lacks.
// Further rounds pick those up. The status of ConnectController is ignored, because many handles
// have no driver to bind.
void ConnectEverything() {
  for (int round = 0; round < 3; ++round) {
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    if (EFI_ERROR(g_bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &handles))) return;
    for (UINTN i = 0; i < count; ++i) g_bs->ConnectController(handles[i], nullptr, nullptr, TRUE);
    g_bs->FreePool(handles);
  }
}

EFI_STATUS ConfigureStatic(EFI_HANDLE interface) {
  void* found = nullptr;
  EFI_GUID config_guid = EFI_IP4_CONFIG2_PROTOCOL_GUID;
  if (EFI_ERROR(g_bs->HandleProtocol(interface, &config_guid, &found))) return EFI_NOT_FOUND;
  auto* config = static_cast<EFI_IP4_CONFIG2_PROTOCOL*>(found);
  UINT32 policy = Ip4Config2PolicyStatic;
  EFI_STATUS status = config->SetData(config, Ip4Config2DataTypePolicy, sizeof(policy), &policy);
  if (EFI_ERROR(status)) return status;
  EFI_IP4_CONFIG2_MANUAL_ADDRESS manual{{{10, 0, 2, 15}}, {{255, 255, 255, 0}}};
  status = config->SetData(config, Ip4Config2DataTypeManualAddress, sizeof(manual), &manual);
  if (EFI_ERROR(status)) return status;
  EFI_IPv4_ADDRESS router{{10, 0, 2, 2}};
  return config->SetData(config, Ip4Config2DataTypeGateway, sizeof(router), &router);
}

// Polls at TPL_CALLBACK until `token` completes or the wait runs out.
EFI_STATUS Wait(EFI_TCP4_PROTOCOL* tcp, EFI_TCP4_COMPLETION_TOKEN& token) {
  for (UINTN waited = 0; waited < kWaitMilliseconds; ++waited) {
    const EFI_TPL old = g_bs->RaiseTPL(TPL_CALLBACK);
    tcp->Poll(tcp);
    g_bs->RestoreTPL(old);
    // CheckEvent clears the signal when it succeeds, so the same event can serve the next request.
    // The result of the operation itself is in the token's status.
    if (g_bs->CheckEvent(token.Event) == EFI_SUCCESS) return token.Status;
    g_bs->Stall(1000);
  }
  // The token and its fragment table live in the caller's stack frame, so the driver has to give
  // them up before that frame goes away.
  tcp->Cancel(tcp, &token);
  return EFI_TIMEOUT;
}

void Exchange(EFI_TCP4_PROTOCOL* tcp) {
  // The quotient shifts the pattern by one every 256 bytes: byte 0 is 0 and byte 256 is 3329 mod
  // 256 = 1. A lost or repeated block of 256 bytes therefore shows in the comparison.
  for (UINT32 i = 0; i < kMessage; ++i) g_out[i] = static_cast<UINT8>(i * 13 + i / 256);
  // Copied into each request below, so they share one event. The driver writes the status into the
  // copy, which is why Wait gets the copy and not this one.
  EFI_TCP4_COMPLETION_TOKEN token{};
  g_bs->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &token.Event);

  EFI_TCP4_TRANSMIT_DATA tx{TRUE, FALSE, kMessage, 1, {{kMessage, g_out}}};
  EFI_TCP4_IO_TOKEN send{token, {}};
  send.Packet.TxData = &tx;
  EFI_STATUS status = tcp->Transmit(tcp, &send);
  if (!EFI_ERROR(status)) status = Wait(tcp, send.CompletionToken);
  serial_log::Print("Zera test: tcp sent %u bytes: %r\n", kMessage, status);

  UINT32 received = 0;
  // A failed send leaves the status in error, so nothing is read and the echo is reported as 0
  // bytes.
  while (!EFI_ERROR(status) && received < kMessage) {
    // TCP may deliver less than was asked for. If the first read brings 1460 bytes, the next asks
    // for 198540 at offset 1460.
    EFI_TCP4_RECEIVE_DATA rx{
        FALSE, kMessage - received, 1, {{kMessage - received, g_in + received}}};
    EFI_TCP4_IO_TOKEN receive{token, {}};
    receive.Packet.RxData = &rx;
    status = tcp->Receive(tcp, &receive);
    if (!EFI_ERROR(status)) status = Wait(tcp, receive.CompletionToken);
    // On success the driver has replaced the requested length with the delivered one. After a
    // failure the field may still hold the request, so it isn't added.
    if (!EFI_ERROR(status)) received += rx.DataLength;
  }
  const bool same = received == kMessage && std::memcmp(g_in, g_out, kMessage) == 0;
  serial_log::Print("Zera test: tcp echo of %u bytes: %r, %a\n", received, status,
                    same ? "same" : "different");

  // FALSE asks for an orderly close instead of a reset. This also runs after a failed transfer.
  EFI_TCP4_CLOSE_TOKEN close{token, FALSE};
  status = tcp->Close(tcp, &close);
  if (!EFI_ERROR(status)) status = Wait(tcp, close.CompletionToken);
  serial_log::Print("Zera test: tcp closed: %r\n", status);
  g_bs->CloseEvent(token.Event);
}

void Run(UINT16 port) {
  ConnectEverything();
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  EFI_GUID binding_guid = EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID;
  if (EFI_ERROR(g_bs->LocateHandleBuffer(ByProtocol, &binding_guid, nullptr, &count, &handles))) {
    serial_log::Print("Zera test: no TCP service\n");
    return;
  }
  // Success of the lookup means at least one handle. The array is only a copy of handle values, so
  // the chosen one outlives it.
  EFI_HANDLE interface = handles[0];
  g_bs->FreePool(handles);
  serial_log::Print("Zera test: tcp static address %r\n", ConfigureStatic(interface));

  void* found = nullptr;
  g_bs->HandleProtocol(interface, &binding_guid, &found);
  auto* binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL*>(found);
  EFI_HANDLE child = nullptr;
  if (EFI_ERROR(binding->CreateChild(binding, &child))) return;
  EFI_GUID tcp_guid = EFI_TCP4_PROTOCOL_GUID;
  g_bs->HandleProtocol(child, &tcp_guid, &found);
  auto* tcp = static_cast<EFI_TCP4_PROTOCOL*>(found);
  EFI_TCP4_CONFIG_DATA config{};
  config.TimeToLive = 64;
  // The local address is taken from the interface's IPv4 configuration, so ConfigureStatic has to
  // run before this.
  config.AccessPoint.UseDefaultAddress = TRUE;
  config.AccessPoint.RemoteAddress = {{10, 0, 2, 2}};
  config.AccessPoint.RemotePort = port;
  config.AccessPoint.ActiveFlag = TRUE;
  serial_log::Print("Zera test: tcp configured %r\n", tcp->Configure(tcp, &config));

  EFI_TCP4_CONNECTION_TOKEN connect{};
  g_bs->CreateEvent(0, TPL_CALLBACK, nullptr, nullptr, &connect.CompletionToken.Event);
  EFI_STATUS status = tcp->Connect(tcp, &connect);
  if (!EFI_ERROR(status)) status = Wait(tcp, connect.CompletionToken);
  g_bs->CloseEvent(connect.CompletionToken.Event);
  serial_log::Print("Zera test: tcp connected: %r\n", status);
  if (!EFI_ERROR(status)) Exchange(tcp);
  // A null configuration resets the instance and drops whatever connection is left before the
  // child is destroyed.
  tcp->Configure(tcp, nullptr);
  binding->DestroyChild(binding, child);
  serial_log::Print("Zera test: tcp probe done\n");
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE* system) {
  g_bs = system->BootServices;
  const pei::FwCfgState fw_cfg = pei::FwCfgDetect();
  // The range check comes before the narrowing cast: 70000 would otherwise turn into port 4464.
  if (auto port = pei::FwCfgTextToUint32(fw_cfg, "opt/zera/tcp-probe-port");
      port && *port != 0 && *port <= 0xFFFF) {
    Run(static_cast<UINT16>(*port));
  }
  return EFI_SUCCESS;
}
