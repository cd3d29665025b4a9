// The protocol-name catalogue and handle numbering.
#include "shell/lib/protocol_names.h"

#include <utility>

#include "base/language.h"
#include "base/services.h"
#include "pcd/lib/token_interfaces.h"
#include "shell/lib/legacy_shell.h"
#include "uefi/acpi.h"
#include "uefi/adapter_information.h"
#include "uefi/arp.h"
#include "uefi/authentication_info.h"
#include "uefi/block_io.h"
#include "uefi/bus_specific_driver_override.h"
#include "uefi/component_name.h"
#include "uefi/debug_support.h"
#include "uefi/decompress.h"
#include "uefi/device_path.h"
#include "uefi/dhcp4.h"
#include "uefi/dhcp6.h"
#include "uefi/disk_info.h"
#include "uefi/dns6.h"
#include "uefi/driver_binding.h"
#include "uefi/driver_configuration.h"
#include "uefi/driver_diagnostics.h"
#include "uefi/driver_health.h"
#include "uefi/edid.h"
#include "uefi/file.h"
#include "uefi/firmware_management.h"
#include "uefi/form_browser.h"
#include "uefi/global_variable.h"
#include "uefi/graphics_output.h"
#include "uefi/hii.h"
#include "uefi/ip4.h"
#include "uefi/ip4_config2.h"
#include "uefi/ip6.h"
#include "uefi/ip6_config.h"
#include "uefi/ipsec.h"
#include "uefi/iscsi_initiator_name.h"
#include "uefi/load_file.h"
#include "uefi/load_file2.h"
#include "uefi/loaded_image.h"
#include "uefi/managed_network.h"
#include "uefi/network_interface_identifier.h"
#include "uefi/nvm_express_pass_thru.h"
#include "uefi/partition_info.h"
#include "uefi/pci_io.h"
#include "uefi/pi/bds_arch.h"
#include "uefi/pi/cpu_arch.h"
#include "uefi/pi/cpu_io2.h"
#include "uefi/pi/firmware_volume2_protocol.h"
#include "uefi/pi/pcd.h"
#include "uefi/pi/runtime_arch.h"
#include "uefi/pi/security2_arch.h"
#include "uefi/pi/smbios_protocol.h"
#include "uefi/pi/smm.h"
#include "uefi/pi/smm_communication.h"
#include "uefi/pi/smm_cpu_io2.h"
#include "uefi/pi/smm_sx_dispatch2.h"
#include "uefi/pi/timer_arch.h"
#include "uefi/ram_disk.h"
#include "uefi/rng.h"
#include "uefi/scsi.h"
#include "uefi/serial_io.h"
#include "uefi/shell.h"
#include "uefi/simple_network.h"
#include "uefi/simple_pointer.h"
#include "uefi/simple_text_input_ex.h"
#include "uefi/status_code_runtime.h"
#include "uefi/supported_efi_version.h"
#include "uefi/tcg2.h"
#include "uefi/tcp4.h"
#include "uefi/tcp6.h"
#include "uefi/terminal_types.h"
#include "uefi/unicode_collation.h"
#include "uefi/usb_io.h"
#include "uefi/vlan_config.h"

namespace {

// Rows of the platforms the shell once ran on; searched after the registered names and before
// the standard ones.
constexpr ProtocolNameEntry kExtraProtocolNames[] = {
    {u"WinNTThunk", {0x58C518B1, 0x76F3, 0x11D4, {0xBC, 0xEA, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}}},
    {u"WinNTDriverIO",
     {0x96EB4AD6, 0xA32A, 0x11D4, {0xBC, 0xFD, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}}},
    {u"WinNTSerialPort",
     {0x0C95A93D, 0xA006, 0x11D4, {0xBC, 0xFA, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}}},
};

// The UEFI and PI protocols. Names and GUIDs repeat (the SMM and MM names of one protocol share
// its GUID); a look-up takes the first row that matches, so the order is part of the table.
constexpr ProtocolNameEntry kProtocolNames[] = {
    {u"LoadedImage", EFI_LOADED_IMAGE_PROTOCOL_GUID},
    {u"DevicePath", EFI_DEVICE_PATH_PROTOCOL_GUID},
    {u"ImageDevicePath", EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID},
    {u"DevicePathUtilities", EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID},
    {u"DevicePathToText", EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID},
    {u"DevicePathFromText", EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID},
    {u"DevicePathPCAnsi", DEVICE_PATH_MESSAGING_PC_ANSI},
    {u"DevicePathVT100", DEVICE_PATH_MESSAGING_VT_100},
    {u"DevicePathVT100+", DEVICE_PATH_MESSAGING_VT_100_PLUS},
    {u"DevicePathVTUTF8", DEVICE_PATH_MESSAGING_VT_UTF8},
    {u"DriverBinding", EFI_DRIVER_BINDING_PROTOCOL_GUID},
    {u"PlatformOverride",
     {0x6B30C738, 0xA391, 0x11D4, {0x9A, 0x3B, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {u"BusSpecificDriverOverride", EFI_BUS_SPECIFIC_DRIVER_OVERRIDE_PROTOCOL_GUID},
    {u"DriverDiagnostics", EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID},
    {u"DriverDiagnostics2", EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID},
    {u"ComponentName", EFI_COMPONENT_NAME_PROTOCOL_GUID},
    {u"ComponentName2", EFI_COMPONENT_NAME2_PROTOCOL_GUID},
    {u"PlatformtoDriverConfiguration",
     {0x642CD590, 0x8059, 0x4C0A, {0xA9, 0x58, 0xC5, 0xEC, 0x07, 0xD2, 0x3C, 0x4B}}},
    {u"SupportedEfiSpecVersion", EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL_GUID},
    {u"SimpleTextIn", EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID},
    {u"SimpleTextInEx", EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID},
    {u"SimpleTextOut", EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID},
    {u"SimplePointer", EFI_SIMPLE_POINTER_PROTOCOL_GUID},
    {u"AbsolutePointer",
     {0x8D59D32B, 0xC655, 0x4AE9, {0x9B, 0x15, 0xF2, 0x59, 0x04, 0x99, 0x2A, 0x43}}},
    {u"SerialIO", EFI_SERIAL_IO_PROTOCOL_GUID},
    {u"GraphicsOutput", EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID},
    {u"EDIDDiscovered", EFI_EDID_DISCOVERED_PROTOCOL_GUID},
    {u"EDIDActive", EFI_EDID_ACTIVE_PROTOCOL_GUID},
    {u"EDIDOverride",
     {0x48ECB431, 0xFB72, 0x45C0, {0xA9, 0x22, 0xF4, 0x58, 0xFE, 0x04, 0x0B, 0xD5}}},
    {u"ConsoleIn", {0xD3B36F2B, 0xD551, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {u"ConsoleOut", {0xD3B36F2C, 0xD551, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {u"StdErr", {0xD3B36F2D, 0xD551, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {u"LoadFile", EFI_LOAD_FILE_PROTOCOL_GUID},
    {u"LoadFile2", EFI_LOAD_FILE2_PROTOCOL_GUID},
    {u"SimpleFileSystem", EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID},
    {u"TapeIO", {0x1E93E633, 0xD65A, 0x459E, {0xAB, 0x84, 0x93, 0xD9, 0xEC, 0x26, 0x6D, 0x18}}},
    {u"DiskIO", EFI_DISK_IO_PROTOCOL_GUID},
    {u"BlockIO", EFI_BLOCK_IO_PROTOCOL_GUID},
    {u"UnicodeCollation", EFI_UNICODE_COLLATION_PROTOCOL_GUID},
    {u"UnicodeCollation2", EFI_UNICODE_COLLATION2_PROTOCOL_GUID},
    {u"PCIRootBridgeIO", EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GUID},
    {u"PCIIO", EFI_PCI_IO_PROTOCOL_GUID},
    {u"SCSIPassThru",
     {0xA59E8FCF, 0xBDA0, 0x43BB, {0x90, 0xB1, 0xD3, 0x73, 0x2E, 0xCA, 0xA8, 0x77}}},
    {u"SCSIIO", EFI_SCSI_IO_PROTOCOL_GUID},
    {u"ExtendedSCSIPassThru", EFI_EXT_SCSI_PASS_THRU_PROTOCOL_GUID},
    {u"iSCSIInitiatorName", EFI_ISCSI_INITIATOR_NAME_PROTOCOL_GUID},
    {u"USBIO", EFI_USB_IO_PROTOCOL_GUID},
    {u"USBHostControler",
     {0xF5089266, 0x1AA0, 0x4953, {0x97, 0xD8, 0x56, 0x2F, 0x8A, 0x73, 0xB5, 0x19}}},
    {u"USBHostController2",
     {0x3E745226, 0x9818, 0x45B6, {0xA2, 0xAC, 0xD7, 0xCD, 0x0E, 0x8B, 0xA2, 0xBC}}},
    {u"DebugSupport", EFI_DEBUG_SUPPORT_PROTOCOL_GUID},
    {u"DebugPort", {0xEBA4E8D2, 0x3858, 0x41EC, {0xA2, 0x81, 0x26, 0x47, 0xBA, 0x96, 0x60, 0xD0}}},
    {u"Decompress", EFI_DECOMPRESS_PROTOCOL_GUID},
    {u"AcpiTable", EFI_ACPI_TABLE_PROTOCOL_GUID},
    {u"EBCInterpreter",
     {0x13AC6DD1, 0x73D0, 0x11D4, {0xB0, 0x6B, 0x00, 0xAA, 0x00, 0xBD, 0x6D, 0xE7}}},
    {u"SimpleNetwork", EFI_SIMPLE_NETWORK_PROTOCOL_GUID},
    {u"NetworkInterfaceIdentifier",
     {0xE18541CD, 0xF755, 0x4F73, {0x92, 0x8D, 0x64, 0x3C, 0x8A, 0x79, 0xB2, 0x29}}},
    {u"NetworkInterfaceIdentifier31", EFI_NETWORK_INTERFACE_IDENTIFIER_PROTOCOL_GUID_31},
    {u"PXEBaseCode",
     {0x03C4E603, 0xAC28, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {u"PXECallback",
     {0x245DCA21, 0xFB7B, 0x11D3, {0x8F, 0x01, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}},
    {u"BIS", {0x0B64AAB0, 0x5429, 0x11D4, {0x98, 0x16, 0x00, 0xA0, 0xC9, 0x1F, 0xAD, 0xCF}}},
    {u"ManagedNetworkServiceBinding", EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL_GUID},
    {u"ManagedNetwork", EFI_MANAGED_NETWORK_PROTOCOL_GUID},
    {u"ARPServiceBinding", EFI_ARP_SERVICE_BINDING_PROTOCOL_GUID},
    {u"ARP", EFI_ARP_PROTOCOL_GUID},
    {u"DHCPv4ServiceBinding", EFI_DHCP4_SERVICE_BINDING_PROTOCOL_GUID},
    {u"DHCPv4", EFI_DHCP4_PROTOCOL_GUID},
    {u"TCPv4ServiceBinding", EFI_TCP4_SERVICE_BINDING_PROTOCOL_GUID},
    {u"TCPv4", EFI_TCP4_PROTOCOL_GUID},
    {u"IPv4ServiceBinding", EFI_IP4_SERVICE_BINDING_PROTOCOL_GUID},
    {u"IPv4", EFI_IP4_PROTOCOL_GUID},
    {u"IPv4Config", {0x3B95AA31, 0x3793, 0x434B, {0x86, 0x67, 0xC8, 0x07, 0x08, 0x92, 0xE0, 0x5E}}},
    {u"IPv4Config2", EFI_IP4_CONFIG2_PROTOCOL_GUID},
    {u"UDPv4ServiceBinding",
     {0x83F01464, 0x99BD, 0x45E5, {0xB3, 0x83, 0xAF, 0x63, 0x05, 0xD8, 0xE9, 0xE6}}},
    {u"UDPv4", {0x3AD9DF29, 0x4501, 0x478D, {0xB1, 0xF8, 0x7F, 0x7F, 0xE7, 0x0E, 0x50, 0xF3}}},
    {u"MTFTPv4ServiceBinding",
     {0x2FE800BE, 0x8F01, 0x4AA6, {0x94, 0x6B, 0xD7, 0x13, 0x88, 0xE1, 0x83, 0x3F}}},
    {u"MTFTPv4", {0x78247C57, 0x63DB, 0x4708, {0x99, 0xC2, 0xA8, 0xB4, 0xA9, 0xA6, 0x1F, 0x6B}}},
    {u"AuthenticationInfo", EFI_AUTHENTICATION_INFO_PROTOCOL_GUID},
    {u"HashServiceBinding",
     {0x42881C98, 0xA4F3, 0x44B0, {0xA3, 0x9D, 0xDF, 0xA1, 0x86, 0x67, 0xD8, 0xCD}}},
    {u"Hash", {0xC5184932, 0xDBA5, 0x46DB, {0xA5, 0xBA, 0xCC, 0x0B, 0xDA, 0x9C, 0x14, 0x35}}},
    {u"HIIFont", EFI_HII_FONT_PROTOCOL_GUID},
    {u"HIIString", EFI_HII_STRING_PROTOCOL_GUID},
    {u"HIIImage", EFI_HII_IMAGE_PROTOCOL_GUID},
    {u"HIIDatabase", EFI_HII_DATABASE_PROTOCOL_GUID},
    {u"HIIConfigRouting", EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID},
    {u"HIIConfigAccess", EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID},
    {u"HIIFormBrowser2", EFI_FORM_BROWSER2_PROTOCOL_GUID},
    {u"DriverFamilyOverride",
     {0xB1EE129E, 0xDA36, 0x4181, {0x91, 0xF8, 0x04, 0xA4, 0x92, 0x37, 0x66, 0xA7}}},
    {u"Pcd", PCD_TOKEN_PROTOCOL_GUID},
    {u"Tcg", {0xF541796D, 0xA62E, 0x4954, {0xA7, 0x75, 0x95, 0x84, 0xF6, 0x1B, 0x9C, 0xDD}}},
    {u"HiiPackageList", EFI_HII_PACKAGE_LIST_PROTOCOL_GUID},
    {u"ShellInterface", SHELL_INTERFACE_PROTOCOL_GUID},
    {u"ShellEnvironment2", SHELL_ENVIRONMENT2_PROTOCOL_GUID},
    {u"ShellEnvironment", SHELL_ENVIRONMENT2_PROTOCOL_GUID},
    {u"DeviceIO", {0xAF6AC311, 0x84C3, 0x11D2, {0x8E, 0x3C, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}},
    {u"UGADraw", {0x982C298B, 0xF4FA, 0x41CB, {0xB8, 0x38, 0x77, 0xAA, 0x68, 0x8F, 0xB8, 0x39}}},
    {u"UGAIO", {0x61A4D49E, 0x6F68, 0x4F1B, {0xB9, 0x22, 0xA8, 0x6E, 0xED, 0x0B, 0x07, 0xA2}}},
    {u"EFISystemPartition",
     {0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B}}},
    {u"LegacyMBR", {0x024DEE41, 0x33E7, 0x11D3, {0x9D, 0x69, 0x00, 0x08, 0xC7, 0x81, 0xF3, 0x9F}}},
    {u"DriverConfiguration", EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID},
    {u"DriverConfiguration2", EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID},
    {u"ISAIO", {0x7EE2BD44, 0x3DA0, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {u"ISAACPI", {0x64A892DC, 0x5561, 0x4536, {0x92, 0xC7, 0x79, 0x9B, 0xFC, 0x18, 0x33, 0x55}}},
    {u"FileInfo", EFI_FILE_INFO_ID},
    {u"FileSystemInfo", EFI_FILE_SYSTEM_INFO_ID},
    {u"EFIGlobalVariable", EFI_GLOBAL_VARIABLE},
    {u"Ip6ServiceBinding", EFI_IP6_SERVICE_BINDING_PROTOCOL_GUID},
    {u"Ip6", EFI_IP6_PROTOCOL_GUID},
    {u"Ip6Config", EFI_IP6_CONFIG_PROTOCOL_GUID},
    {u"Mtftp6ServiceBinding",
     {0xD9760FF3, 0x3CCA, 0x4267, {0x80, 0xF9, 0x75, 0x27, 0xFA, 0xFA, 0x42, 0x23}}},
    {u"Mtftp6", {0xBF0A78BA, 0xEC29, 0x49CF, {0xA1, 0xC9, 0x7A, 0xE5, 0x4E, 0xAB, 0x6A, 0x51}}},
    {u"Dhcp6ServiceBinding", EFI_DHCP6_SERVICE_BINDING_PROTOCOL_GUID},
    {u"Dhcp6", EFI_DHCP6_PROTOCOL_GUID},
    {u"Udp6ServiceBinding",
     {0x66ED4721, 0x3C98, 0x4D3E, {0x81, 0xE3, 0xD0, 0x3D, 0xD3, 0x9A, 0x72, 0x54}}},
    {u"Udp6", {0x4F948815, 0xB4B9, 0x43CB, {0x8A, 0x33, 0x90, 0xE0, 0x60, 0xB3, 0x49, 0x55}}},
    {u"Tcp6ServiceBinding", EFI_TCP6_SERVICE_BINDING_PROTOCOL_GUID},
    {u"Tcp6", EFI_TCP6_PROTOCOL_GUID},
    {u"VlanConfig", EFI_VLAN_CONFIG_PROTOCOL_GUID},
    {u"Eap", {0x5D9F96DB, 0xE731, 0x4CAA, {0xA0, 0x0D, 0x72, 0xE1, 0x87, 0xCD, 0x77, 0x62}}},
    {u"EapManagement",
     {0xBB62E663, 0x625D, 0x40B2, {0xA0, 0x88, 0xBB, 0xE8, 0x36, 0x23, 0xA2, 0x45}}},
    {u"Ftp4ServiceBinding",
     {0x0FAAECB1, 0x226E, 0x4782, {0xAA, 0xCE, 0x7D, 0xB9, 0xBC, 0xBF, 0x4D, 0xAF}}},
    {u"Ftp4", {0xEB338826, 0x681B, 0x4295, {0xB3, 0x56, 0x2B, 0x36, 0x4C, 0x75, 0x7B, 0x09}}},
    {u"IpSecConfig",
     {0xCE5E5929, 0xC7A3, 0x4602, {0xAD, 0x9E, 0xC9, 0xDA, 0xF9, 0x4E, 0xBF, 0xCF}}},
    {u"DriverHealth", EFI_DRIVER_HEALTH_PROTOCOL_GUID},
    {u"DeferredImageLoad",
     {0x15853D7C, 0x3DDF, 0x43E0, {0xA1, 0xCB, 0xEB, 0xF8, 0x5B, 0x8F, 0x87, 0x2C}}},
    {u"UserCredential",
     {0x71EE5E94, 0x65B9, 0x45D5, {0x82, 0x1A, 0x3A, 0x4D, 0x86, 0xCF, 0xE6, 0xBE}}},
    {u"UserManager",
     {0x6FD5B00C, 0xD426, 0x4283, {0x98, 0x87, 0x6C, 0xF5, 0xCF, 0x1C, 0xB1, 0xFE}}},
    {u"AtaPassThru",
     {0x1D3DE7F0, 0x0807, 0x424F, {0xAA, 0x69, 0x11, 0xA5, 0x4E, 0x19, 0xA4, 0x6F}}},
    {u"FirmwareManagement", EFI_FIRMWARE_MANAGEMENT_PROTOCOL_GUID},
    {u"IpSec", {0xDFB386F7, 0xE100, 0x43AD, {0x9C, 0x9A, 0xED, 0x90, 0xD0, 0x8A, 0x5E, 0x12}}},
    {u"IpSec2", EFI_IPSEC2_PROTOCOL_GUID},
    {u"Kms", {0xEC3A978D, 0x7C4E, 0x48FA, {0x9A, 0xBE, 0x6A, 0xD9, 0x1C, 0xC8, 0xF8, 0x11}}},
    {u"BlockIo2", EFI_BLOCK_IO2_PROTOCOL_GUID},
    {u"StorageSecurityCommand",
     {0xC88B0B6D, 0x0DFC, 0x49A7, {0x9C, 0xB4, 0x49, 0x07, 0x4B, 0x4C, 0x3A, 0xC5}}},
    {u"UserCredential2",
     {0xE98ADB03, 0xB8B9, 0x4AF8, {0xBA, 0x20, 0x26, 0xE9, 0x11, 0x4C, 0xBC, 0xE5}}},
    {u"DiskIO2", {0x151C8EAE, 0x7F2C, 0x472C, {0x9E, 0x54, 0x98, 0x28, 0x19, 0x4F, 0x6A, 0x88}}},
    {u"AdapterInfo", EFI_ADAPTER_INFORMATION_PROTOCOL_GUID},
    {u"TlsServiceBinding",
     {0x952CB795, 0xFF36, 0x48CF, {0xA2, 0x49, 0x4D, 0xF4, 0x86, 0xD6, 0xAB, 0x8D}}},
    {u"Tls", {0x00CA959F, 0x6CFA, 0x4DB1, {0x95, 0xBC, 0xE4, 0x6C, 0x47, 0x51, 0x43, 0x90}}},
    {u"TlsConfiguration",
     {0x1682FE44, 0xBD7A, 0x4407, {0xB7, 0xC7, 0xDC, 0xA3, 0x7C, 0xA3, 0x92, 0x2D}}},
    {u"SupplicantServiceBinding",
     {0x45BCD98E, 0x59AD, 0x4174, {0x95, 0x46, 0x34, 0x4A, 0x07, 0x48, 0x58, 0x98}}},
    {u"Supplicant", {0x54FCC43E, 0xAA89, 0x4333, {0x9A, 0x85, 0xCD, 0xEA, 0x24, 0x05, 0x1E, 0x9E}}},
    {u"WiFi2", {0x1B0FB9BF, 0x699D, 0x4FDD, {0xA7, 0xC3, 0x25, 0x46, 0x68, 0x1B, 0xF6, 0x3B}}},
    {u"RamDisk", EFI_RAM_DISK_PROTOCOL_GUID},
    {u"HiiImageDecoder",
     {0x9E66F251, 0x727C, 0x418C, {0xBF, 0xD6, 0xC2, 0xB4, 0x25, 0x28, 0x18, 0xEA}}},
    {u"HiiImageEx", {0x1A1241E6, 0x8F19, 0x41A9, {0xBC, 0x0E, 0xE8, 0xEF, 0x39, 0xE0, 0x65, 0x46}}},
    {u"SdMmcPassThru",
     {0x716EF0D9, 0xFF83, 0x4F69, {0x81, 0xE9, 0x51, 0x8B, 0xD3, 0x9A, 0x8E, 0x70}}},
    {u"EraseBlock", {0x95A9A93E, 0xA86E, 0x4926, {0xAA, 0xEF, 0x99, 0x18, 0xE7, 0x72, 0xD9, 0x87}}},
    {u"BluetoothAttribute",
     {0x898890E9, 0x84B2, 0x4F3A, {0x8C, 0x58, 0xD8, 0x57, 0x78, 0x13, 0xE0, 0xAC}}},
    {u"BluetoothAttributeServiceBinding",
     {0x5639867A, 0x8C8E, 0x408D, {0xAC, 0x2F, 0x4B, 0x61, 0xBD, 0xC0, 0xBB, 0xBB}}},
    {u"BluetoothLeConfig",
     {0x8F76DA58, 0x1F99, 0x4275, {0xA4, 0xEC, 0x47, 0x56, 0x51, 0x5B, 0x1C, 0xE8}}},
    {u"UfsDeviceConfig",
     {0xB81BFAB0, 0x0EB3, 0x4CF9, {0x84, 0x65, 0x7F, 0xA9, 0x86, 0x36, 0x16, 0x64}}},
    {u"HttpBootCallback",
     {0xBA23B311, 0x343D, 0x11E6, {0x91, 0x85, 0x58, 0x20, 0xB1, 0xD6, 0x52, 0x99}}},
    {u"ResetNotification",
     {0x9DA34AE0, 0xEAF9, 0x4BBF, {0x8E, 0xC3, 0xFD, 0x60, 0x22, 0x6C, 0x44, 0xBE}}},
    {u"PartitionInfo", EFI_PARTITION_INFO_PROTOCOL_GUID},
    {u"HiiPopup", EFI_HII_POPUP_PROTOCOL_GUID},
    {u"IdeControllerInit",
     {0xA1E37052, 0x80D9, 0x4E65, {0xA3, 0x17, 0x3E, 0x9A, 0x55, 0xC4, 0x3E, 0xC9}}},
    {u"DiskInfo", EFI_DISK_INFO_PROTOCOL_GUID},
    {u"BdsArch", EFI_BDS_ARCH_PROTOCOL_GUID},
    {u"CpuArch", EFI_CPU_ARCH_PROTOCOL_GUID},
    {u"MetronomeArch",
     {0x26BACCB2, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}}},
    {u"MonotonicCounterArch", EFI_MONOTONIC_COUNTER_ARCH_PROTOCOL_GUID},
    {u"RealTimeClockArch", EFI_REAL_TIME_CLOCK_ARCH_PROTOCOL_GUID},
    {u"ResetArch", EFI_RESET_ARCH_PROTOCOL_GUID},
    {u"RuntimeArch", EFI_RUNTIME_ARCH_PROTOCOL_GUID},
    {u"SecurityArch",
     {0xA46423E3, 0x4617, 0x49F1, {0xB9, 0xFF, 0xD1, 0xBF, 0xA9, 0x11, 0x58, 0x39}}},
    {u"TimerArch", EFI_TIMER_ARCH_PROTOCOL_GUID},
    {u"VariableWriteArch", EFI_VARIABLE_WRITE_ARCH_PROTOCOL_GUID},
    {u"VariableArch", EFI_VARIABLE_ARCH_PROTOCOL_GUID},
    {u"SecurityPolicy",
     {0x78E4D245, 0xCD4D, 0x4A05, {0xA2, 0xBA, 0x47, 0x43, 0xE8, 0x6C, 0xFC, 0xAB}}},
    {u"WatchdogTimerArch",
     {0x665E3FF5, 0x46CC, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {u"SmartCardReader", EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID},
    {u"SmbusHc", {0xE49D33ED, 0x513D, 0x4634, {0xB6, 0x98, 0x6F, 0x55, 0xAA, 0x75, 0x1C, 0x1B}}},
    {u"FirmwareVolume2", EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID},
    {u"FirmwareVolumeBlock",
     {0x8F644FA9, 0xE850, 0x4DB1, {0x9C, 0xE2, 0x0B, 0x44, 0x69, 0x8E, 0x8D, 0xA4}}},
    {u"CapsuleArch",
     {0x5053697E, 0x2CBC, 0x4819, {0x90, 0xD9, 0x05, 0x80, 0xDE, 0xEE, 0x57, 0x54}}},
    {u"MpService", {0x3FDDA605, 0xA76E, 0x4F46, {0xAD, 0x29, 0x12, 0xF4, 0x53, 0x1B, 0x3D, 0x08}}},
    {u"PciHostBridgeResourceAllocation",
     {0xCF8034BE, 0x6768, 0x4D8B, {0xB7, 0x39, 0x7C, 0xCE, 0x68, 0x3A, 0x9F, 0xBE}}},
    {u"PciPlatform",
     {0x07D75280, 0x27D4, 0x4D69, {0x90, 0xD0, 0x56, 0x43, 0xE2, 0x38, 0xB3, 0x41}}},
    {u"PciOverride",
     {0xB5B35764, 0x460C, 0x4A06, {0x99, 0xFC, 0x77, 0xA1, 0x7C, 0x1B, 0x5C, 0xEB}}},
    {u"PciEnumerationComplete",
     {0x30CFE3E7, 0x3DE1, 0x4586, {0xBE, 0x20, 0xDE, 0xAB, 0xA1, 0xB3, 0xB7, 0x93}}},
    {u"IncompatiblePciDeviceSupport",
     {0xEB23F55A, 0x7863, 0x4AC2, {0x8D, 0x3D, 0x95, 0x65, 0x35, 0xDE, 0x03, 0x75}}},
    {u"PciHotPlugInit",
     {0xAA0E8BC1, 0xDABC, 0x46B0, {0xA8, 0x44, 0x37, 0xB8, 0x16, 0x9B, 0x2B, 0xEA}}},
    {u"PciHotPlugRequest",
     {0x19CB87AB, 0x2CB9, 0x4665, {0x83, 0x60, 0xDD, 0xCF, 0x60, 0x54, 0xF7, 0x9D}}},
    {u"Smbios", EFI_SMBIOS_PROTOCOL_GUID},
    {u"S3SaveState",
     {0xE857CAF6, 0xC046, 0x45DC, {0xBE, 0x3F, 0xEE, 0x07, 0x65, 0xFB, 0xA8, 0x87}}},
    {u"S3SmmSaveState",
     {0x320AFE62, 0xE593, 0x49CB, {0xA9, 0xF1, 0xD4, 0xC2, 0xF4, 0xAF, 0x01, 0x4C}}},
    {u"RscHandler", {0x86212936, 0x0E76, 0x41C8, {0xA0, 0x3A, 0x2A, 0xF2, 0xFC, 0x1C, 0x39, 0xE2}}},
    {u"SmmRscHandler",
     {0x2FF29FA7, 0x5E80, 0x4ED9, {0xB3, 0x80, 0x01, 0x7D, 0x3C, 0x55, 0x4F, 0xF4}}},
    {u"AcpiSdt", EFI_ACPI_SDT_PROTOCOL_GUID},
    {u"Sio", {0x215FDD18, 0xBD50, 0x4FEB, {0x89, 0x0B, 0x58, 0xCA, 0x0B, 0x47, 0x39, 0xE9}}},
    {u"SmmCpuIo2", EFI_SMM_CPU_IO2_PROTOCOL_GUID},
    {u"SmmBase2", EFI_SMM_BASE2_PROTOCOL_GUID},
    {u"SmmAccess2", EFI_SMM_ACCESS2_PROTOCOL_GUID},
    {u"SmmControl2",
     {0x843DC720, 0xAB1E, 0x42CB, {0x93, 0x57, 0x8A, 0x00, 0x78, 0xF3, 0x56, 0x1B}}},
    {u"SmmConfig", EFI_SMM_CONFIGURATION_PROTOCOL_GUID},
    {u"SmmReadyToLock", EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID},
    {u"DxeSmmReadyToLock", EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID},
    {u"SmmCommunication", EFI_SMM_COMMUNICATION_PROTOCOL_GUID},
    {u"SmmStatusCode",
     {0x6AFD2B77, 0x98C1, 0x4ACD, {0xA6, 0xF9, 0x8A, 0x94, 0x39, 0xDE, 0x0F, 0xB1}}},
    {u"SmmCpu", EFI_SMM_CPU_PROTOCOL_GUID},
    {u"SmmPCIRootBridgeIO",
     {0x8BC1714D, 0xFFCB, 0x41C3, {0x89, 0xDC, 0x6C, 0x74, 0xD0, 0x6D, 0x98, 0xEA}}},
    {u"SmmSwDispatch2",
     {0x18A3C6DC, 0x5EEA, 0x48C8, {0xA1, 0xC1, 0xB5, 0x33, 0x89, 0xF9, 0x89, 0x99}}},
    {u"SmmSxDispatch2", EFI_SMM_SX_DISPATCH2_PROTOCOL_GUID},
    {u"SmmPeriodicTimerDispatch2",
     {0x4CEC368E, 0x8E8E, 0x4D71, {0x8B, 0xE1, 0x95, 0x8C, 0x45, 0xFC, 0x8A, 0x53}}},
    {u"SmmUsbDispatch2",
     {0xEE9B8D90, 0xC5A6, 0x40A2, {0xBD, 0xE2, 0x52, 0x55, 0x8D, 0x33, 0xCC, 0xA1}}},
    {u"SmmGpiDispatch2",
     {0x25566B03, 0xB577, 0x4CBF, {0x95, 0x8C, 0xED, 0x66, 0x3E, 0xA2, 0x43, 0x80}}},
    {u"SmmStandbyButtonDispatch2",
     {0x7300C4A1, 0x43F2, 0x4017, {0xA5, 0x1B, 0xC8, 0x1A, 0x7F, 0x40, 0x58, 0x5B}}},
    {u"SmmPowerButtonDispatch2",
     {0x1B1183FA, 0x1823, 0x46A7, {0x88, 0x72, 0x9C, 0x57, 0x87, 0x55, 0x40, 0x9D}}},
    {u"SmmIoTrapDispatch2",
     {0x58DC368D, 0x7BFA, 0x4E77, {0xAB, 0xBC, 0x0E, 0x29, 0x41, 0x8D, 0xF9, 0x30}}},
    {u"Pcd", EFI_PCD_PROTOCOL_GUID},
    {u"FirmwareVolumeBlock2",
     {0x8F644FA9, 0xE850, 0x4DB1, {0x9C, 0xE2, 0x0B, 0x44, 0x69, 0x8E, 0x8D, 0xA4}}},
    {u"CpuIo2", EFI_CPU_IO2_PROTOCOL_GUID},
    {u"LegacyRegion2",
     {0x70101EAF, 0x0085, 0x440C, {0xB3, 0x56, 0x8E, 0xE3, 0x6F, 0xEF, 0x24, 0xF0}}},
    {u"Security2Arch", EFI_SECURITY2_ARCH_PROTOCOL_GUID},
    {u"SmmEndOfDxe", EFI_SMM_END_OF_DXE_PROTOCOL_GUID},
    {u"IsaHc", {0xBCDAF080, 0x1BDE, 0x4E22, {0xAE, 0x6A, 0x43, 0x54, 0x1E, 0x12, 0x8E, 0xC4}}},
    {u"IsaHcServiceBinding",
     {0xFAD7933A, 0x6C21, 0x4234, {0xA4, 0x34, 0x0A, 0x8A, 0x0D, 0x2B, 0x07, 0x81}}},
    {u"SioControl", {0xB91978DF, 0x9FC1, 0x427D, {0xBB, 0x05, 0x4C, 0x82, 0x84, 0x55, 0xCA, 0x27}}},
    {u"GetPcdInfo", EFI_GET_PCD_INFO_PROTOCOL_GUID},
    {u"I2cMaster", {0xCD72881F, 0x45B5, 0x4FEB, {0x98, 0xC8, 0x31, 0x3D, 0xA8, 0x11, 0x74, 0x62}}},
    {u"I2cIo", {0xB60A3E6B, 0x18C4, 0x46E5, {0xA2, 0x9A, 0xC9, 0xA1, 0x0A, 0x4A, 0x8B, 0x2D}}},
    {u"I2cEnumerate",
     {0xDA8CD7C4, 0x1C00, 0x49E2, {0x80, 0x3E, 0x52, 0x14, 0xE7, 0x01, 0x89, 0x4C}}},
    {u"I2cHost", {0xA5AAB9E3, 0xC727, 0x48CD, {0x8B, 0xBF, 0x42, 0x72, 0x33, 0x85, 0x49, 0x48}}},
    {u"I2cBusConfigurationManagement",
     {0x55B71FB5, 0x17C6, 0x410E, {0xB5, 0xBD, 0x5F, 0xA2, 0xE3, 0xD4, 0x46, 0x6B}}},
    {u"Tcg2", EFI_TCG2_PROTOCOL_GUID},
    {u"Timestamp", {0xAFBFDE41, 0x2E6E, 0x4262, {0xBA, 0x65, 0x62, 0xB9, 0x23, 0x6E, 0x54, 0x95}}},
    {u"Rng", EFI_RNG_PROTOCOL_GUID},
    {u"NvmExpressPassThru", EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID},
    {u"Hash2ServiceBinding",
     {0xDA836F8D, 0x217F, 0x4CA0, {0x99, 0xC2, 0x1C, 0xA4, 0xE1, 0x60, 0x77, 0xEA}}},
    {u"Hash2", {0x55B1D734, 0xC5E1, 0x49DB, {0x96, 0x47, 0xB1, 0x6A, 0xFB, 0x0E, 0x30, 0x5B}}},
    {u"BlockIoCrypto",
     {0xA00490BA, 0x3F1A, 0x4B4C, {0xAB, 0x90, 0x4F, 0xA9, 0x97, 0x26, 0xA1, 0xE8}}},
    {u"SmartCardReader",
     {0x2A4D1ADF, 0x21DC, 0x4B81, {0xA4, 0x2F, 0x8B, 0x8E, 0xE2, 0x38, 0x00, 0x60}}},
    {u"SmartCardEdge",
     {0xD317F29B, 0xA325, 0x4712, {0x9B, 0xF1, 0xC6, 0x19, 0x54, 0xDC, 0x19, 0x8C}}},
    {u"UsbFunctionIo",
     {0x32D2963A, 0xFE5D, 0x4F30, {0xB6, 0x33, 0x6E, 0x5D, 0xC5, 0x58, 0x03, 0xCC}}},
    {u"BluetoothHc",
     {0xB3930571, 0xBEBA, 0x4FC5, {0x92, 0x03, 0x94, 0x27, 0x24, 0x2E, 0x6A, 0x43}}},
    {u"BluetoothIoServiceBinding",
     {0x388278D3, 0x7B85, 0x42F0, {0xAB, 0xA9, 0xFB, 0x4B, 0xFD, 0x69, 0xF5, 0xAB}}},
    {u"BluetoothIo",
     {0x467313DE, 0x4E30, 0x43F1, {0x94, 0x3E, 0x32, 0x3F, 0x89, 0x84, 0x5D, 0xB5}}},
    {u"BluetoothConfig",
     {0x62960CF3, 0x40FF, 0x4263, {0xA7, 0x7C, 0xDF, 0xDE, 0xBD, 0x19, 0x1B, 0x4B}}},
    {u"RegularExpression",
     {0xB3F79D9A, 0x436C, 0xDC11, {0xB0, 0x52, 0xCD, 0x85, 0xDF, 0x52, 0x4C, 0xE6}}},
    {u"BootManagerPolicy",
     {0xFEDF8E0C, 0xE147, 0x11E3, {0x99, 0x03, 0xB8, 0xE8, 0x56, 0x2C, 0xBA, 0xFA}}},
    {u"ConfigKeywordHandler",
     {0x0A8BADD5, 0x03B8, 0x4D19, {0xB1, 0x28, 0x7B, 0x8F, 0x0E, 0xDA, 0xA5, 0x96}}},
    {u"WiFi", {0x0DA55BC9, 0x45F8, 0x4BB4, {0x87, 0x19, 0x52, 0x24, 0xF1, 0x8A, 0x4D, 0x45}}},
    {u"EapManagement2",
     {0x5E93C847, 0x456D, 0x40B3, {0xA6, 0xB4, 0x78, 0xB0, 0xC9, 0xCF, 0x7F, 0x20}}},
    {u"EapConfiguration",
     {0xE5B58DBB, 0x7688, 0x44B4, {0x97, 0xBF, 0x5F, 0x1D, 0x4B, 0x7C, 0xC8, 0xDB}}},
    {u"Pkcs7Verify",
     {0x47889FB2, 0xD671, 0x4FAB, {0xA0, 0xCA, 0xDF, 0x0E, 0x44, 0xDF, 0x70, 0xD6}}},
    {u"Dns4ServiceBinding",
     {0xB625B186, 0xE063, 0x44F7, {0x89, 0x05, 0x6A, 0x74, 0xDC, 0x6F, 0x52, 0xB4}}},
    {u"Dns4", {0xAE3D28CC, 0xE05B, 0x4FA1, {0xA0, 0x11, 0x7E, 0xB5, 0x5A, 0x3F, 0x14, 0x01}}},
    {u"Dns6ServiceBinding", EFI_DNS6_SERVICE_BINDING_PROTOCOL_GUID},
    {u"Dns6", EFI_DNS6_PROTOCOL_GUID},
    {u"HttpServiceBinding",
     {0xBDC8E6AF, 0xD9BC, 0x4379, {0xA7, 0x2A, 0xE0, 0xC4, 0xE7, 0x5D, 0xAE, 0x1C}}},
    {u"Http", {0x7A59B29B, 0x910B, 0x4171, {0x82, 0x42, 0xA8, 0x5A, 0x0D, 0xF2, 0x5B, 0x5B}}},
    {u"HttpUtilities",
     {0x3E35C163, 0x4074, 0x45DD, {0x43, 0x1E, 0x23, 0x98, 0x9D, 0xD8, 0x6B, 0x32}}},
    {u"Rest", {0x0DB48A36, 0x4E54, 0xEA9C, {0x9B, 0x09, 0x1E, 0xA5, 0xBE, 0x3A, 0x66, 0x0B}}},
    {u"MmEndOfDxe", EFI_SMM_END_OF_DXE_PROTOCOL_GUID},
    {u"MmIoTrapDispatch",
     {0x58DC368D, 0x7BFA, 0x4E77, {0xAB, 0xBC, 0x0E, 0x29, 0x41, 0x8D, 0xF9, 0x30}}},
    {u"MmPowerButtonDispatch",
     {0x1B1183FA, 0x1823, 0x46A7, {0x88, 0x72, 0x9C, 0x57, 0x87, 0x55, 0x40, 0x9D}}},
    {u"MmStandbyButtonDispatch",
     {0x7300C4A1, 0x43F2, 0x4017, {0xA5, 0x1B, 0xC8, 0x1A, 0x7F, 0x40, 0x58, 0x5B}}},
    {u"MmGpiDispatch",
     {0x25566B03, 0xB577, 0x4CBF, {0x95, 0x8C, 0xED, 0x66, 0x3E, 0xA2, 0x43, 0x80}}},
    {u"MmUsbDispatch",
     {0xEE9B8D90, 0xC5A6, 0x40A2, {0xBD, 0xE2, 0x52, 0x55, 0x8D, 0x33, 0xCC, 0xA1}}},
    {u"MmPeriodicTimerDispatch",
     {0x4CEC368E, 0x8E8E, 0x4D71, {0x8B, 0xE1, 0x95, 0x8C, 0x45, 0xFC, 0x8A, 0x53}}},
    {u"MmSxDispatch", EFI_SMM_SX_DISPATCH2_PROTOCOL_GUID},
    {u"MmSwDispatch",
     {0x18A3C6DC, 0x5EEA, 0x48C8, {0xA1, 0xC1, 0xB5, 0x33, 0x89, 0xF9, 0x89, 0x99}}},
    {u"MmPciRootBridgeIo",
     {0x8BC1714D, 0xFFCB, 0x41C3, {0x89, 0xDC, 0x6C, 0x74, 0xD0, 0x6D, 0x98, 0xEA}}},
    {u"MmCpu", EFI_SMM_CPU_PROTOCOL_GUID},
    {u"MmStatusCode",
     {0x6AFD2B77, 0x98C1, 0x4ACD, {0xA6, 0xF9, 0x8A, 0x94, 0x39, 0xDE, 0x0F, 0xB1}}},
    {u"DxeMmReadyToLock", EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID},
    {u"MmConfiguration", EFI_SMM_CONFIGURATION_PROTOCOL_GUID},
    {u"MmReadyToLock", EFI_SMM_READY_TO_LOCK_PROTOCOL_GUID},
    {u"MmControl", {0x843DC720, 0xAB1E, 0x42CB, {0x93, 0x57, 0x8A, 0x00, 0x78, 0xF3, 0x56, 0x1B}}},
    {u"MmAccess", EFI_SMM_ACCESS2_PROTOCOL_GUID},
    {u"MmBase", EFI_SMM_BASE2_PROTOCOL_GUID},
    {u"MmCpuIo", EFI_SMM_CPU_IO2_PROTOCOL_GUID},
    {u"MmRscHandler",
     {0x2FF29FA7, 0x5E80, 0x4ED9, {0xB3, 0x80, 0x01, 0x7D, 0x3C, 0x55, 0x4F, 0xF4}}},
    {u"MmCommunication", EFI_SMM_COMMUNICATION_PROTOCOL_GUID},
    {u"ShellParameters", EFI_SHELL_PARAMETERS_PROTOCOL_GUID},
    {u"Shell", EFI_SHELL_PROTOCOL_GUID},
    {u"ShellDynamicCommand", EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL_GUID},
    {u"GetPcdInfoProtocol", PCD_TOKEN_INFO_PROTOCOL_GUID},
};

// The position of a row is the numeric memory type, so rows can't be reordered or dropped without
// renaming the types that follow. Type 7, for example, reads the eighth row and gives
// EfiConventionalMemory. The null row keeps the place of type 14, which has no name here, so that
// the string after it stays at 15. MemoryTypeName hands that null on to its caller.
constexpr const CHAR16* kMemoryTypeNames[] = {
    u"EfiReservedMemoryType",
    u"EfiLoaderCode",
    u"EfiLoaderData",
    u"EfiBootServicesCode",
    u"EfiBootServicesData",
    u"EfiRuntimeServicesCode",
    u"EfiRuntimeServicesData",
    u"EfiConventionalMemory",
    u"EfiUnusableMemory",
    u"EfiACPIReclaimMemory",
    u"EfiACPIMemoryNVS",
    u"EfiMemoryMappedIO",
    u"EfiMemoryMappedIOPortSpace",
    u"EfiPalCode",
    nullptr,
    u"EfiMaxMemoryType",
};

// The one shared catalogue, held as a bare pointer so that it starts as null at compile time and
// needs no constructor run at start-up. TheProtocolNames fills it and ReleaseProtocolNames empties
// it; between the two this pointer is the sole owner of the object.
constinit ProtocolNames* g_names = nullptr;

// Asks one driver for its name of a controller, or of a child of that controller when `child` is
// not null. Both generations of the component-name protocol are tried in turn, and a step that
// fails for one of them moves on to the other. ControllerNameOfHandle relies on the two outcomes
// this leaves for a failure: EFI_NOT_FOUND when neither protocol gave a name, or the error of
// building the string.
Result<WideString> NameFromDriver(EFI_BOOT_SERVICES& services, EFI_HANDLE driver,
                                  EFI_HANDLE controller, EFI_HANDLE child, const CHAR8* language) {
  // The newer protocol comes first, so its answer wins when a driver carries both. One loop body
  // serves the two because their structures have the same layout; they differ in GUID and in how
  // language codes are written, the older one using three-letter codes and the newer one RFC 4646
  // tags such as en-US.
  for (const EFI_GUID& protocol :
       {EFI_COMPONENT_NAME2_PROTOCOL_GUID, EFI_COMPONENT_NAME_PROTOCOL_GUID}) {
    // HandleProtocol takes a pointer to a GUID that isn't const, while the loop variable is, so
    // the call gets a local copy.
    EFI_GUID guid = protocol;
    EFI_COMPONENT_NAME_PROTOCOL* names = nullptr;
    // A success status alone isn't relied on: the interface pointer and its language list are
    // tested too, since the list is read in the next step. The tests run left to right, so `names`
    // is known to be non-null before it is followed.
    if (EFI_ERROR(services.HandleProtocol(driver, &guid, reinterpret_cast<void**>(&names))) ||
        names == nullptr || names->SupportedLanguages == nullptr) {
      continue;
    }
    // The driver is asked only in a language picked against its own list, because
    // GetControllerName refuses codes it doesn't support. The choice is made anew for each
    // protocol, as their lists may use different code formats. `chosen` owns the string and has to
    // outlive the GetControllerName call below, which receives the bare pointer.
    Pooled<CHAR8> chosen = SelectPreferredLanguage(names->SupportedLanguages, language);
    CHAR16* name = nullptr;
    // An empty `chosen` is tested before get() is passed on, so GetControllerName isn't called
    // without a language. A driver that doesn't manage this controller, or has no name for this
    // child, answers with an error, and that leads to the next protocol like the other failures.
    if (!chosen ||
        EFI_ERROR(names->GetControllerName(names, controller, child, chosen.get(), &name)) ||
        name == nullptr) {
      continue;
    }
    // The text belongs to the driver, so it goes into a string of our own and the driver's pointer
    // is not freed. If the string can't be made, that error is returned at once and the older
    // protocol isn't tried.
    return WideString::From(ViewOf(name));
  }
  // Reached when both protocols are absent, unusable or without a name; the individual status
  // codes are not kept.
  return Failure(EFI_NOT_FOUND);
}

}  // namespace

// The span views a constant array with static storage, so it stays valid without any owner and can
// be kept by callers.
std::span<const ProtocolNameEntry> BuiltInProtocolNames() { return kProtocolNames; }
// Kept apart from the standard table so that look-ups can put these rows before it; NameOf and
// GuidOf both name this table first in their loops.
std::span<const ProtocolNameEntry> ExtraProtocolNames() { return kExtraProtocolNames; }

// Returns null when the object can't be allocated, so callers have to test the result. Nothing is
// remembered about such a failure: g_names stays null and the next call tries again.
ProtocolNames* TheProtocolNames() {
  // Made on first use; it lives as long as the image.
  if (g_names == nullptr) {
    // Release takes the object out of its owner before `made` goes out of scope; without it the
    // destructor would free the object and leave g_names dangling.
    auto made = Owned<ProtocolNames>::Make();
    if (made) g_names = made->Release();
  }
  return g_names;
}

// The exchange clears g_names before the temporary owner destroys the object, so the global never
// points at a destroyed catalogue. Pointers that callers got from TheProtocolNames earlier are
// dead after this. A later call to TheProtocolNames makes a new catalogue, in which the names
// registered before are gone.
void ReleaseProtocolNames() { Owned<ProtocolNames>::Adopt(std::exchange(g_names, nullptr)); }

// Adds a name for a GUID that has none yet. Because a GUID that already has a name is refused, a
// registration can't rename a protocol of the tables or replace an earlier registration. The name
// itself is not compared with existing ones: if it equals a name in the tables, GuidOf goes on
// giving the GUID of the table row, while NameOf finds the new name by its GUID.
Result<> ProtocolNames::RegisterGuidName(const EFI_GUID& guid, WideView name) {
  // NameOf looks through the registered rows as well as both tables, so registering the same GUID
  // a second time also ends in EFI_ACCESS_DENIED.
  if (NameOf(guid)) return Failure(EFI_ACCESS_DENIED);
  // The row is completed before the list is touched. When the string can't be made, TRY returns
  // here and registered_ is as it was.
  Registered row{.Name = TRY(WideString::From(name)), .Guid = guid};
  return registered_.Append(std::move(row));
}

// Finds the name of a GUID by a linear search that stops at the first match: registered rows, then
// the extra rows, then the standard ones. Where several rows share a GUID, the earliest gives the
// name. The GUID of SmmEndOfDxe and MmEndOfDxe, for example, is reported as SmmEndOfDxe, since
// that row stands higher in the table. Apart from EFI_NOT_FOUND, a failure to build the string can
// come back.
Result<WideString> ProtocolNames::NameOf(const EFI_GUID& guid) const {
  for (const Registered& row : registered_) {
    if (row.Guid == guid) return WideString::From(row.Name);
  }
  // The order in the braces is the search order, so swapping the two calls would change which name
  // wins for a GUID present in both.
  for (std::span<const ProtocolNameEntry> table : {ExtraProtocolNames(), BuiltInProtocolNames()}) {
    for (const ProtocolNameEntry& row : table) {
      if (row.Guid == guid) return WideString::From(row.Name);
    }
  }
  return Failure(EFI_NOT_FOUND);
}

// The reverse of NameOf, ignoring case as `collation` defines it, but with the registered rows
// searched last, so that a registration can't take over a name from the tables. Names repeat, and
// the first row wins: Pcd stands twice, and the result is PCD_TOKEN_PROTOCOL_GUID from the upper
// row. Going from name to GUID and back may therefore change the name: MmEndOfDxe gives a GUID
// that NameOf calls SmmEndOfDxe.
Result<EFI_GUID> ProtocolNames::GuidOf(WideView name, const TextCollation& collation) const {
  for (std::span<const ProtocolNameEntry> table : {ExtraProtocolNames(), BuiltInProtocolNames()}) {
    for (const ProtocolNameEntry& row : table) {
      if (collation.SameNoCase(row.Name, name)) return row.Guid;
    }
  }
  // Reached only when neither table has the name. Moving this loop up would let a registered row
  // hide a row of the tables.
  for (const Registered& row : registered_) {
    if (collation.SameNoCase(row.Name, name)) return row.Guid;
  }
  return Failure(EFI_NOT_FOUND);
}

// Collects one GUID for each row, in the order extra, standard, registered. Duplicates are kept: a
// GUID that has both an Smm and an Mm row comes out at least twice, so a caller that wants each
// protocol once has to filter the list.
Result<Vector<EFI_GUID>> ProtocolNames::KnownGuids() const {
  Vector<EFI_GUID> guids;
  // The three sizes add up to exactly the number of appends below, so the vector gets its full
  // room once instead of growing row by row. A new source of rows needs its size added here as
  // well.
  TRY(guids.Reserve(std::size(kExtraProtocolNames) + std::size(kProtocolNames) +
                    registered_.size()));
  for (const ProtocolNameEntry& row : kExtraProtocolNames) TRY(guids.Append(row.Guid));
  for (const ProtocolNameEntry& row : kProtocolNames) TRY(guids.Append(row.Guid));
  for (const Registered& row : registered_) TRY(guids.Append(row.Guid));
  return guids;
}

// Tells whether the firmware still knows a handle, by asking for its protocols and looking at the
// status alone. A handle goes away when its last protocol is uninstalled, so a value stored
// earlier has to be tested in this way before it is shown or used.
bool HandleIndex::Exists(EFI_HANDLE handle) {
  EFI_GUID** protocols = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(services_.ProtocolsPerHandle(handle, &protocols, &count))) return false;
  // On success the firmware allocates the array from pool and the caller has to free it, even
  // though its contents are of no interest here. On failure there is nothing to free, which is why
  // the early return above comes first.
  PoolFree(protocols);
  return true;
}

// Takes the first list of all handles, which fixes the numbering for the life of this object.
// HandleToIndex and IndexToHandle both call it first, so the list is taken when a number or a
// handle is first asked for.
Result<> HandleIndex::Initialize() {
  if (initialized_) return {};
  // Set before the listing, so the listing is attempted once. If it fails, this call returns the
  // error, and later calls succeed with an empty handles_, which HandleToIndex then fills one
  // handle at a time.
  initialized_ = true;
  // The null GUID asks for all handles. TRY leaves before handles_ is assigned when the listing
  // fails.
  Vector<EFI_HANDLE> all = TRY(ListHandlesByProtocol(services_, nullptr));
  handles_ = std::move(all);
  return {};
}

// Gives the number of a handle, counted from 1, with 0 meaning that it has none: the handle is
// null, is gone, or couldn't be added. The handle in slot 4 of handles_ has the number 5. Numbers
// already given out stay fixed, because slots are cleared but not removed and new handles go to
// the end.
UINTN HandleIndex::HandleToIndex(EFI_HANDLE handle) {
  if (handle == nullptr || !Initialize()) return 0;
  for (size_t index = 0; index < handles_.size(); ++index) {
    // Cleared slots hold null and can't match here, as a null handle was turned away above.
    if (handles_[index] != handle) continue;
    if (Exists(handle)) return index + 1;
    // The slot of a vanished handle is emptied in place. Erasing it would move each later handle
    // down by one and change numbers the user has already seen.
    handles_[index] = nullptr;
    return 0;
  }
  // A handle created after the first listing gets the next number: with 60 slots in use it becomes
  // number 61. Existence is tested first, so a stale value doesn't take up a slot, and a failed
  // append gives 0. After the append the size of the list is the number of the new last slot.
  if (!Exists(handle) || !handles_.Append(handle)) return 0;
  return handles_.size();
}

// The reverse of HandleToIndex, accepting 1 up to the size of the list. It doesn't look for new
// handles: one that appeared after the first listing can be reached by number only after
// HandleToIndex has been called with it.
EFI_HANDLE HandleIndex::IndexToHandle(UINTN index) {
  if (!Initialize() || index == 0 || index > handles_.size()) return nullptr;
  // Numbers start at 1 and slots at 0. The zero test above is needed, since 0 - 1 on the unsigned
  // index would wrap to a huge value.
  EFI_HANDLE handle = handles_[index - 1];
  if (handle == nullptr) return nullptr;
  // The handle may have gone since it was stored, so it is checked on each look-up; clearing the
  // slot retires the number for good.
  if (!Exists(handle)) {
    handles_[index - 1] = nullptr;
    return nullptr;
  }
  return handle;
}

// Lists the handles that carry a protocol, or all handles when `guid` is null. When no handle
// matches, LocateHandleBuffer reports EFI_NOT_FOUND and that comes back as a failure, not as an
// empty list; ListHandlesByProtocols depends on this to tell an absent protocol from a real error.
Result<Vector<EFI_HANDLE>> ListHandlesByProtocol(EFI_BOOT_SERVICES& services,
                                                 const EFI_GUID* guid) {
  // The firmware call wants a GUID pointer that isn't const, hence the copy. With a null `guid`
  // the copy is not passed on at all.
  EFI_GUID copy = guid != nullptr ? *guid : EFI_GUID{};
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  TRY_STATUS(services.LocateHandleBuffer(guid != nullptr ? ByProtocol : AllHandles,
                                         guid != nullptr ? &copy : nullptr, nullptr, &count,
                                         &handles));
  // The pool buffer is adopted before anything that can fail, so that the early returns of the TRY
  // lines below free it too. `handles` still points into it and is valid until the end of the
  // function.
  Pooled<EFI_HANDLE> owned = Pooled<EFI_HANDLE>::Adopt(handles);
  Vector<EFI_HANDLE> list;
  TRY(list.Reserve(count));
  for (UINTN index = 0; index < count; ++index) TRY(list.Append(handles[index]));
  return list;
}

// Joins the handle lists of several protocols in the order of `guids`. If the first GUID finds
// handles 1 and 2 and the second finds 2 and 3, the result is 1, 2, 3. An empty `guids` ends in
// EFI_NOT_FOUND, the same as when no handle carries any of them.
Result<Vector<EFI_HANDLE>> ListHandlesByProtocols(EFI_BOOT_SERVICES& services,
                                                  std::span<const EFI_GUID> guids) {
  Vector<EFI_HANDLE> list;
  for (const EFI_GUID& guid : guids) {
    auto handles = ListHandlesByProtocol(services, &guid);
    if (!handles) {
      // A protocol that no handle carries adds nothing and the search goes on; a different error
      // ends it, and the handles collected so far are dropped.
      if (handles.error() == EFI_NOT_FOUND) continue;
      return Failure(handles.error());
    }
    for (EFI_HANDLE handle : *handles) {
      // Each handle once, where it first occurs.
      bool seen = false;
      // A plain scan of what has been kept so far, so the work grows with the square of the number
      // of handles.
      for (EFI_HANDLE kept : list) seen = seen || kept == handle;
      if (!seen) TRY(list.Append(handle));
    }
  }
  if (list.empty()) return Failure(EFI_NOT_FOUND);
  return list;
}

// Finds the drivers that manage a handle by reading who has opened its protocols. Unlike the list
// functions above, it succeeds with an empty vector when nobody manages the handle. An error comes
// back if the handle's protocols can't be read or memory runs out.
Result<Vector<EFI_HANDLE>> DriversManaging(EFI_BOOT_SERVICES& services, EFI_HANDLE handle) {
  Vector<EFI_HANDLE> drivers;
  EFI_GUID** protocols = nullptr;
  UINTN protocol_count = 0;
  TRY_STATUS(services.ProtocolsPerHandle(handle, &protocols, &protocol_count));
  // Only the array of pointers is adopted and freed. The GUIDs that it points to are not ours and
  // are left alone.
  Pooled<EFI_GUID*> owned_protocols = Pooled<EFI_GUID*>::Adopt(protocols);
  for (UINTN index = 0; index < protocol_count; ++index) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
    UINTN entry_count = 0;
    // One protocol whose open records can't be read is skipped, so the drivers found through the
    // others are still reported.
    if (EFI_ERROR(
            services.OpenProtocolInformation(handle, protocols[index], &entries, &entry_count))) {
      continue;
    }
    // Declared inside the loop so that each record array is freed before the next protocol is
    // asked for, including on the skipped and failing paths further down.
    Pooled<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> owned =
        Pooled<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY>::Adopt(entries);
    for (UINTN entry = 0; entry < entry_count; ++entry) {
      // The bit is tested instead of comparing the whole value, because a driver may open a
      // protocol with BY_DRIVER and EXCLUSIVE together. Opens for other purposes, such as a plain
      // GetProtocol, don't make the agent a managing driver.
      if ((entries[entry].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) == 0) continue;
      bool seen = false;
      // A driver often opens several protocols of one controller, for instance both its device
      // path and its I/O protocol, and would otherwise be listed once for each.
      for (EFI_HANDLE kept : drivers) seen = seen || kept == entries[entry].AgentHandle;
      if (!seen) TRY(drivers.Append(entries[entry].AgentHandle));
    }
  }
  return drivers;
}

namespace {

// The protocols that set a flag of their own on the handle that carries them.
struct ProtocolFlag {
  EFI_GUID guid;
  UINTN flag;
};

// Both generations of the configuration, diagnostics and component-name protocols lead to the same
// flag, so a mask needn't tell them apart. These flags depend only on what is installed on the
// handle, not on the driver or controller that ClassifyHandles is given. kHandleDevice has a
// second source: ApplyOpenRecord also sets it on handles that take part in a matching open, with
// or without a device path.
constexpr ProtocolFlag kProtocolFlags[] = {
    {EFI_LOADED_IMAGE_PROTOCOL_GUID, kHandleImage},
    {EFI_DRIVER_BINDING_PROTOCOL_GUID, kHandleDriverBinding},
    {EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID, kHandleDriverConfiguration},
    {EFI_DRIVER_CONFIGURATION2_PROTOCOL_GUID, kHandleDriverConfiguration},
    {EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID, kHandleDriverDiagnostics},
    {EFI_DRIVER_DIAGNOSTICS2_PROTOCOL_GUID, kHandleDriverDiagnostics},
    {EFI_COMPONENT_NAME_PROTOCOL_GUID, kHandleComponentName},
    {EFI_COMPONENT_NAME2_PROTOCOL_GUID, kHandleComponentName},
    {EFI_DEVICE_PATH_PROTOCOL_GUID, kHandleDevice},
};

// Adds flags to the entry of `handle`, wherever it stands in the list. Bits are only added, so it
// doesn't matter in what order records are met or how often one relation turns up. A handle that
// isn't in the list, such as one created after the list was taken, is passed over silently.
void Flag(Vector<ClassifiedHandle>& handles, EFI_HANDLE handle, UINTN flags) {
  for (ClassifiedHandle& entry : handles) {
    if (entry.Handle == handle) entry.Flags |= flags;
  }
}

// Turns one open record, found on the handle at `index`, into relation flags. For a BY_DRIVER open
// the agent is the driver managing that handle; for a BY_CHILD_CONTROLLER open the agent is a bus
// driver and ControllerHandle is the child it made. `driver` and `controller` narrow the question,
// and each may be null. Take a disk that a bus driver made on a bridge: the record lies on the
// bridge. Asked with the driver alone, the bridge becomes a controller and the disk a child; asked
// with the disk as `controller`, the bridge becomes its parent.
void ApplyOpenRecord(Vector<ClassifiedHandle>& handles, size_t index, EFI_HANDLE driver,
                     EFI_HANDLE controller, const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY& record) {
  const bool by_driver = (record.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
  const bool by_child = (record.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0;
  // The reference stays good across the Flag calls, since they change entries in place and don't
  // resize the vector.
  ClassifiedHandle& self = handles[index];
  // Without a controller, only records of the given driver count, on whichever handle they lie. If
  // `driver` is null as well, records with an agent match nothing, and the handles keep only the
  // flags from kProtocolFlags.
  if (controller == nullptr) {
    if (record.AgentHandle != driver) return;
    if (by_driver) {
      self.Flags |= kHandleDevice | kHandleController;
      Flag(handles, driver, kHandleDeviceDriver);
    }
    // Creating children makes the agent a bus driver as well as a device driver. The child is
    // named by ControllerHandle and has its own entry elsewhere in the list, so it is reached
    // through Flag and not through `self`.
    if (by_child) {
      self.Flags |= kHandleDevice | kHandleController;
      Flag(handles, driver, kHandleDeviceDriver | kHandleBusDriver);
      Flag(handles, record.ControllerHandle, kHandleDevice | kHandleChild);
    }
    return;
  }
  // The record lies on some other handle than the controller asked about. It matters only if it
  // names that controller as a child, which makes the handle it lies on a parent. The agent isn't
  // compared with `driver` here, so parents are found whichever driver made the link.
  if (self.Handle != controller) {
    if (by_child && record.ControllerHandle == controller) {
      self.Flags |= kHandleDevice | kHandleParent;
    }
    return;
  }
  // Set before the attributes are looked at, so one open record of whatever kind on the controller
  // is enough for these two flags.
  self.Flags |= kHandleDevice | kHandleController;
  // With a controller but no driver, the agents of all matching records are flagged, together with
  // the children they made. ListChildControllers uses this case to learn which drivers are at work
  // on a controller.
  if (driver == nullptr) {
    if (by_driver) Flag(handles, record.AgentHandle, kHandleDeviceDriver);
    if (by_child) {
      Flag(handles, record.AgentHandle, kHandleDeviceDriver | kHandleBusDriver);
      Flag(handles, record.ControllerHandle, kHandleDevice | kHandleChild);
    }
    return;
  }
  if (by_driver && record.AgentHandle == driver) Flag(handles, driver, kHandleDeviceDriver);
  // With both given, children are flagged only if the given driver made them. This is what lets
  // ListChildControllers ask for the children of one driver at a time. The bus-driver flags go to
  // the agent of any child open on this controller, even one other than `driver`.
  if (by_child) {
    if (record.AgentHandle == driver) {
      Flag(handles, record.ControllerHandle, kHandleDevice | kHandleChild);
    }
    Flag(handles, record.AgentHandle, kHandleDeviceDriver | kHandleBusDriver);
  }
}

}  // namespace

// Gives every handle in the system a set of flags, relative to an optional driver and controller.
// It walks handles, then their protocols, then the open records of each protocol. A record may
// flag handles before or behind the current one, so no entry is final until the whole walk is
// over. The result keeps the order of the handle list and includes handles whose flags stay 0.
Result<Vector<ClassifiedHandle>> ClassifyHandles(EFI_BOOT_SERVICES& services, EFI_HANDLE driver,
                                                 EFI_HANDLE controller) {
  Vector<EFI_HANDLE> all = TRY(ListHandlesByProtocol(services, nullptr));
  Vector<ClassifiedHandle> handles;
  TRY(handles.Reserve(all.size()));
  // All entries have to exist before the walk starts, as Flag can reach only handles already in
  // the vector.
  for (EFI_HANDLE handle : all) TRY(handles.Append(ClassifiedHandle{handle, 0}));
  for (size_t index = 0; index < handles.size(); ++index) {
    EFI_GUID** protocols = nullptr;
    UINTN protocol_count = 0;
    // A handle may vanish between the listing and this call. It then keeps its entry, with
    // whatever flags other handles' records give it.
    if (EFI_ERROR(
            services.ProtocolsPerHandle(handles[index].Handle, &protocols, &protocol_count))) {
      continue;
    }
    Pooled<EFI_GUID*> owned_protocols = Pooled<EFI_GUID*>::Adopt(protocols);
    for (UINTN protocol = 0; protocol < protocol_count; ++protocol) {
      for (const ProtocolFlag& row : kProtocolFlags) {
        // Done before the open records are requested, so the flag for an installed protocol is set
        // even when that request fails.
        if (row.guid == *protocols[protocol]) handles[index].Flags |= row.flag;
      }
      EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* records = nullptr;
      UINTN record_count = 0;
      if (EFI_ERROR(services.OpenProtocolInformation(handles[index].Handle, protocols[protocol],
                                                     &records, &record_count))) {
        continue;
      }
      Pooled<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> owned =
          Pooled<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY>::Adopt(records);
      for (UINTN record = 0; record < record_count; ++record) {
        ApplyOpenRecord(handles, index, driver, controller, records[record]);
      }
    }
  }
  return handles;
}

// Returns the handles that have all the bits of `mask`, not just some. With kHandleDevice |
// kHandleChild, a handle flagged only as a device is left out. A `mask` of 0 would match every
// handle. No match is reported as EFI_NOT_FOUND, so a successful result has at least one entry.
Result<Vector<EFI_HANDLE>> FindRelatedHandles(EFI_BOOT_SERVICES& services, EFI_HANDLE driver,
                                              EFI_HANDLE controller, UINTN mask) {
  // Children are asked for per driver, so a child mask without a driver is refused before the
  // costly walk over all handles.
  if ((mask & kHandleChild) != 0 && driver == nullptr) return Failure(EFI_INVALID_PARAMETER);
  Vector<ClassifiedHandle> classified = TRY(ClassifyHandles(services, driver, controller));
  Vector<EFI_HANDLE> related;
  for (const ClassifiedHandle& entry : classified) {
    if ((entry.Flags & mask) == mask) TRY(related.Append(entry.Handle));
  }
  if (related.empty()) return Failure(EFI_NOT_FOUND);
  return related;
}

// Finds the children of a controller in two steps: first the drivers that have it open, then the
// children each of them made on it. The detour is needed because FindRelatedHandles takes a child
// mask only along with a driver. Each driver costs another full ClassifyHandles walk, so with
// three drivers the system is walked four times. EFI_NOT_FOUND comes back both when no driver is
// found and when the drivers made no children.
Result<Vector<EFI_HANDLE>> ListChildControllers(EFI_BOOT_SERVICES& services,
                                                EFI_HANDLE controller) {
  // kHandleDriverBinding is part of the mask so that the agents kept are those that also carry the
  // driver-binding protocol.
  Vector<EFI_HANDLE> drivers = TRY(FindRelatedHandles(services, nullptr, controller,
                                                      kHandleDriverBinding | kHandleDeviceDriver));
  Vector<EFI_HANDLE> children;
  for (EFI_HANDLE driver : drivers) {
    auto found = FindRelatedHandles(services, driver, controller, kHandleDevice | kHandleChild);
    if (!found) {
      // The expected answer for a driver that manages the controller without making children; the
      // other drivers still have to be asked.
      if (found.error() == EFI_NOT_FOUND) continue;
      return Failure(found.error());
    }
    for (EFI_HANDLE child : *found) {
      bool seen = false;
      // Two drivers can hold child opens that name the same handle, so the results are merged
      // without repeats, in the order of the drivers.
      for (EFI_HANDLE kept : children) seen = seen || kept == child;
      if (!seen) TRY(children.Append(child));
    }
  }
  if (children.empty()) return Failure(EFI_NOT_FOUND);
  return children;
}

// Names a controller through the drivers that manage it, since a handle carries no name of its
// own. They are asked in the order DriversManaging found them, and the first to answer decides. If
// the first of two drivers has no component-name protocol, the second is asked. TheBootServices is
// followed without a test, so it has to be set up before this is called.
Result<WideString> ControllerNameOfHandle(EFI_HANDLE handle, const CHAR8* language) {
  EFI_BOOT_SERVICES& services = *TheBootServices();
  Vector<EFI_HANDLE> drivers = TRY(DriversManaging(services, handle));
  for (EFI_HANDLE driver : drivers) {
    // The null child asks for the name of the controller itself; a child handle here would ask for
    // the name of a device below it.
    auto name = NameFromDriver(services, driver, handle, nullptr, language);
    // Running out of memory is returned at once, as asking more drivers wouldn't help and would
    // end in a misleading EFI_NOT_FOUND. Other failures lead on to the next driver.
    if (name || name.error() == EFI_OUT_OF_RESOURCES) return name;
  }
  return Failure(EFI_NOT_FOUND);
}

// Null means that there is no name, either because the type lies past the table, from 16 up, or
// because its row is empty, as for 14. Callers must test for it before printing. The type is
// unsigned, so one bound check is enough, and it also catches the very large values that firmware
// vendors and systems may use for types of their own.
const CHAR16* MemoryTypeName(UINT32 type) {
  if (type >= std::size(kMemoryTypeNames)) return nullptr;
  return kMemoryTypeNames[type];
}
