// The protocol-name catalogue and handle numbering.
#include "shell/lib/protocol_names.h"

#include <utility>

#include "base/language.h"
#include "base/services.h"
#include "uefi/component_name.h"

namespace {

constexpr ProtocolNameEntry kProtocolNames[] = {
    {u"LoadedImage",
     {0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}},
    {u"DevicePath", {0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}},
    {u"ImageDevicePath",
     {0xBC62157E, 0x3E33, 0x4FEC, {0x99, 0x20, 0x2D, 0x3B, 0x36, 0xD7, 0x50, 0xDF}}},
    {u"DevicePathUtilities",
     {0x0379BE4E, 0xD706, 0x437D, {0xB0, 0x37, 0xED, 0xB8, 0x2F, 0xB7, 0x72, 0xA4}}},
    {u"DevicePathToText",
     {0x8B843E20, 0x8132, 0x4852, {0x90, 0xCC, 0x55, 0x1A, 0x4E, 0x4A, 0x7F, 0x1C}}},
    {u"DevicePathFromText",
     {0x05C99A21, 0xC70F, 0x4AD2, {0x8A, 0x5F, 0x35, 0xDF, 0x33, 0x43, 0xF5, 0x1E}}},
    {u"DriverBinding",
     {0x18A031AB, 0xB443, 0x4D1A, {0xA5, 0xC0, 0x0C, 0x09, 0x26, 0x1E, 0x9F, 0x71}}},
    {u"PlatformOverride",
     {0x6B30C738, 0xA391, 0x11D4, {0x9A, 0x3B, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {u"BusSpecificDriverOverride",
     {0x3BC1B285, 0x8A15, 0x4A82, {0xAA, 0xBF, 0x4D, 0x7D, 0x13, 0xFB, 0x32, 0x65}}},
    {u"DriverDiagnostics",
     {0x0784924F, 0xE296, 0x11D4, {0x9A, 0x49, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {u"DriverDiagnostics2",
     {0x4D330321, 0x025F, 0x4AAC, {0x90, 0xD8, 0x5E, 0xD9, 0x00, 0x17, 0x3B, 0x63}}},
    {u"ComponentName",
     {0x107A772C, 0xD5E1, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {u"ComponentName2",
     {0x6A7A5CFF, 0xE8D9, 0x4F70, {0xBA, 0xDA, 0x75, 0xAB, 0x30, 0x25, 0xCE, 0x14}}},
    {u"SupportedEfiSpecVersion",
     {0x5C198761, 0x16A8, 0x4E69, {0x97, 0x2C, 0x89, 0xD6, 0x79, 0x54, 0xF8, 0x1D}}},
    {u"SimpleTextIn",
     {0x387477C1, 0x69C7, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}},
    {u"SimpleTextInEx",
     {0xDD9E7534, 0x7762, 0x4698, {0x8C, 0x14, 0xF5, 0x85, 0x17, 0xA6, 0x25, 0xAA}}},
    {u"SimpleTextOut",
     {0x387477C2, 0x69C7, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}},
    {u"SimplePointer",
     {0x31878C87, 0x0B75, 0x11D5, {0x9A, 0x4F, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {u"AbsolutePointer",
     {0x8D59D32B, 0xC655, 0x4AE9, {0x9B, 0x15, 0xF2, 0x59, 0x04, 0x99, 0x2A, 0x43}}},
    {u"SerialIO", {0xBB25CF6F, 0xF1D4, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0xFD}}},
    {u"GraphicsOutput",
     {0x9042A9DE, 0x23DC, 0x4A38, {0x96, 0xFB, 0x7A, 0xDE, 0xD0, 0x80, 0x51, 0x6A}}},
    {u"EDIDDiscovered",
     {0x1C0C34F6, 0xD380, 0x41FA, {0xA0, 0x49, 0x8A, 0xD0, 0x6C, 0x1A, 0x66, 0xAA}}},
    {u"EDIDActive", {0xBD8C1056, 0x9F36, 0x44EC, {0x92, 0xA8, 0xA6, 0x33, 0x7F, 0x81, 0x79, 0x86}}},
    {u"EDIDOverride",
     {0x48ECB431, 0xFB72, 0x45C0, {0xA9, 0x22, 0xF4, 0x58, 0xFE, 0x04, 0x0B, 0xD5}}},
    {u"LoadFile", {0x56EC3091, 0x954C, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}},
    {u"LoadFile2", {0x4006C0C1, 0xFCB3, 0x403E, {0x99, 0x6D, 0x4A, 0x6C, 0x87, 0x24, 0xE0, 0x6D}}},
    {u"SimpleFileSystem",
     {0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}},
    {u"TapeIO", {0x1E93E633, 0xD65A, 0x459E, {0xAB, 0x84, 0x93, 0xD9, 0xEC, 0x26, 0x6D, 0x18}}},
    {u"DiskIO", {0xCE345171, 0xBA0B, 0x11D2, {0x8E, 0x4F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}},
    {u"BlockIO", {0x964E5B21, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}},
    {u"UnicodeCollation",
     {0x1D85CD7F, 0xF43D, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {u"UnicodeCollation2",
     {0xA4C751FC, 0x23AE, 0x4C3E, {0x92, 0xE9, 0x49, 0x64, 0xCF, 0x63, 0xF3, 0x49}}},
    {u"PCIRootBridgeIO",
     {0x2F707EBB, 0x4A1A, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {u"PCIIO", {0x4CF5B200, 0x68B8, 0x4CA5, {0x9E, 0xEC, 0xB2, 0x3E, 0x3F, 0x50, 0x02, 0x9A}}},
    {u"SCSIPassThru",
     {0xA59E8FCF, 0xBDA0, 0x43BB, {0x90, 0xB1, 0xD3, 0x73, 0x2E, 0xCA, 0xA8, 0x77}}},
    {u"SCSIIO", {0x932F47E6, 0x2362, 0x4002, {0x80, 0x3E, 0x3C, 0xD5, 0x4B, 0x13, 0x8F, 0x85}}},
    {u"ExtendedSCSIPassThru",
     {0x143B7632, 0xB81B, 0x4CB7, {0xAB, 0xD3, 0xB6, 0x25, 0xA5, 0xB9, 0xBF, 0xFE}}},
    {u"iSCSIInitiatorName",
     {0x59324945, 0xEC44, 0x4C0D, {0xB1, 0xCD, 0x9D, 0xB1, 0x39, 0xDF, 0x07, 0x0C}}},
    {u"USBIO", {0x2B2F68D6, 0x0CD2, 0x44CF, {0x8E, 0x8B, 0xBB, 0xA2, 0x0B, 0x1B, 0x5B, 0x75}}},
    {u"USBHostControler",
     {0xF5089266, 0x1AA0, 0x4953, {0x97, 0xD8, 0x56, 0x2F, 0x8A, 0x73, 0xB5, 0x19}}},
    {u"USBHostController2",
     {0x3E745226, 0x9818, 0x45B6, {0xA2, 0xAC, 0xD7, 0xCD, 0x0E, 0x8B, 0xA2, 0xBC}}},
    {u"DebugSupport",
     {0x2755590C, 0x6F3C, 0x42FA, {0x9E, 0xA4, 0xA3, 0xBA, 0x54, 0x3C, 0xDA, 0x25}}},
    {u"DebugPort", {0xEBA4E8D2, 0x3858, 0x41EC, {0xA2, 0x81, 0x26, 0x47, 0xBA, 0x96, 0x60, 0xD0}}},
    {u"Decompress", {0xD8117CFE, 0x94A6, 0x11D4, {0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {u"AcpiTable", {0xFFE06BDD, 0x6107, 0x46A6, {0x7B, 0xB2, 0x5A, 0x9C, 0x7E, 0xC5, 0x27, 0x5C}}},
    {u"EBCInterpreter",
     {0x13AC6DD1, 0x73D0, 0x11D4, {0xB0, 0x6B, 0x00, 0xAA, 0x00, 0xBD, 0x6D, 0xE7}}},
    {u"SimpleNetwork",
     {0xA19832B9, 0xAC25, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {u"NetworkInterfaceIdentifier",
     {0xE18541CD, 0xF755, 0x4F73, {0x92, 0x8D, 0x64, 0x3C, 0x8A, 0x79, 0xB2, 0x29}}},
    {u"NetworkInterfaceIdentifier31",
     {0x1ACED566, 0x76ED, 0x4218, {0xBC, 0x81, 0x76, 0x7F, 0x1F, 0x97, 0x7A, 0x89}}},
    {u"PXEBaseCode",
     {0x03C4E603, 0xAC28, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {u"PXECallback",
     {0x245DCA21, 0xFB7B, 0x11D3, {0x8F, 0x01, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}},
    {u"ManagedNetworkServiceBinding",
     {0xF36FF770, 0xA7E1, 0x42CF, {0x9E, 0xD2, 0x56, 0xF0, 0xF2, 0x71, 0xF4, 0x4C}}},
    {u"ManagedNetwork",
     {0x7AB33A91, 0xACE5, 0x4326, {0xB5, 0x72, 0xE7, 0xEE, 0x33, 0xD3, 0x9F, 0x16}}},
    {u"ARPServiceBinding",
     {0xF44C00EE, 0x1F2C, 0x4A00, {0xAA, 0x09, 0x1C, 0x9F, 0x3E, 0x08, 0x00, 0xA3}}},
    {u"ARP", {0xF4B427BB, 0xBA21, 0x4F16, {0xBC, 0x4E, 0x43, 0xE4, 0x16, 0xAB, 0x61, 0x9C}}},
    {u"DHCPv4ServiceBinding",
     {0x9D9A39D8, 0xBD42, 0x4A73, {0xA4, 0xD5, 0x8E, 0xE9, 0x4B, 0xE1, 0x13, 0x80}}},
    {u"DHCPv4", {0x8A219718, 0x4EF5, 0x4761, {0x91, 0xC8, 0xC0, 0xF0, 0x4B, 0xDA, 0x9E, 0x56}}},
    {u"TCPv4ServiceBinding",
     {0x00720665, 0x67EB, 0x4A99, {0xBA, 0xF7, 0xD3, 0xC3, 0x3A, 0x1C, 0x7C, 0xC9}}},
    {u"TCPv4", {0x65530BC7, 0xA359, 0x410F, {0xB0, 0x10, 0x5A, 0xAD, 0xC7, 0xEC, 0x2B, 0x62}}},
    {u"IPv4ServiceBinding",
     {0xC51711E7, 0xB4BF, 0x404A, {0xBF, 0xB8, 0x0A, 0x04, 0x8E, 0xF1, 0xFF, 0xE4}}},
    {u"IPv4", {0x41D94CD2, 0x35B6, 0x455A, {0x82, 0x58, 0xD4, 0xE5, 0x13, 0x34, 0xAA, 0xDD}}},
    {u"IPv4Config2",
     {0x5B446ED1, 0xE30B, 0x4FAA, {0x87, 0x1A, 0x36, 0x54, 0xEC, 0xA3, 0x60, 0x80}}},
    {u"UDPv4ServiceBinding",
     {0x83F01464, 0x99BD, 0x45E5, {0xB3, 0x83, 0xAF, 0x63, 0x05, 0xD8, 0xE9, 0xE6}}},
    {u"UDPv4", {0x3AD9DF29, 0x4501, 0x478D, {0xB1, 0xF8, 0x7F, 0x7F, 0xE7, 0x0E, 0x50, 0xF3}}},
    {u"MTFTPv4ServiceBinding",
     {0x2FE800BE, 0x8F01, 0x4AA6, {0x94, 0x6B, 0xD7, 0x13, 0x88, 0xE1, 0x83, 0x3F}}},
    {u"MTFTPv4", {0x78247C57, 0x63DB, 0x4708, {0x99, 0xC2, 0xA8, 0xB4, 0xA9, 0xA6, 0x1F, 0x6B}}},
    {u"AuthenticationInfo",
     {0x7671D9D0, 0x53DB, 0x4173, {0xAA, 0x69, 0x23, 0x27, 0xF2, 0x1F, 0x0B, 0xC7}}},
    {u"HashServiceBinding",
     {0x42881C98, 0xA4F3, 0x44B0, {0xA3, 0x9D, 0xDF, 0xA1, 0x86, 0x67, 0xD8, 0xCD}}},
    {u"Hash", {0xC5184932, 0xDBA5, 0x46DB, {0xA5, 0xBA, 0xCC, 0x0B, 0xDA, 0x9C, 0x14, 0x35}}},
    {u"HIIFont", {0xE9CA4775, 0x8657, 0x47FC, {0x97, 0xE7, 0x7E, 0xD6, 0x5A, 0x08, 0x43, 0x24}}},
    {u"HIIString", {0x0FD96974, 0x23AA, 0x4CDC, {0xB9, 0xCB, 0x98, 0xD1, 0x77, 0x50, 0x32, 0x2A}}},
    {u"HIIImage", {0x31A6406A, 0x6BDF, 0x4E46, {0xB2, 0xA2, 0xEB, 0xAA, 0x89, 0xC4, 0x09, 0x20}}},
    {u"HIIDatabase",
     {0xEF9FC172, 0xA1B2, 0x4693, {0xB3, 0x27, 0x6D, 0x32, 0xFC, 0x41, 0x60, 0x42}}},
    {u"HIIConfigRouting",
     {0x587E72D7, 0xCC50, 0x4F79, {0x82, 0x09, 0xCA, 0x29, 0x1F, 0xC1, 0xA1, 0x0F}}},
    {u"HIIConfigAccess",
     {0x330D4706, 0xF2A0, 0x4E4F, {0xA3, 0x69, 0xB6, 0x6F, 0xA8, 0xD5, 0x43, 0x85}}},
    {u"HIIFormBrowser2",
     {0xB9D4C360, 0xBCFB, 0x4F9B, {0x92, 0x98, 0x53, 0xC1, 0x36, 0x98, 0x22, 0x58}}},
    {u"HiiPackageList",
     {0x6A1EE763, 0xD47A, 0x43B4, {0xAA, 0xBE, 0xEF, 0x1D, 0xE2, 0xAB, 0x56, 0xFC}}},
    {u"ShellInterface",
     {0x47C7B223, 0xC42A, 0x11D2, {0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}},
    {u"ShellEnvironment2",
     {0x47C7B221, 0xC42A, 0x11D2, {0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}},
    {u"ShellEnvironment",
     {0x47C7B221, 0xC42A, 0x11D2, {0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}},
    {u"DriverConfiguration",
     {0x107A772B, 0xD5E1, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}}},
    {u"DriverConfiguration2",
     {0xBFD7DC1D, 0x24F1, 0x40D9, {0x82, 0xE7, 0x2E, 0x09, 0xBB, 0x6B, 0x4E, 0xBE}}},
    {u"DriverHealth",
     {0x2A534210, 0x9280, 0x41D8, {0xAE, 0x79, 0xCA, 0xDA, 0x01, 0xA2, 0xB1, 0x27}}},
    {u"FirmwareManagement",
     {0x86C77A67, 0x0B97, 0x4633, {0xA1, 0x87, 0x49, 0x10, 0x4D, 0x06, 0x85, 0xC7}}},
    {u"AdapterInfo",
     {0xE5DD1403, 0xD622, 0xC24E, {0x84, 0x88, 0xC7, 0x1B, 0x17, 0xF5, 0xE8, 0x02}}},
    {u"PartitionInfo",
     {0x8CF2F62C, 0xBC9B, 0x4821, {0x80, 0x8D, 0xEC, 0x9E, 0xC4, 0x21, 0xA1, 0xA0}}},
    {u"DiskIO2", {0x151C8EAE, 0x7F2C, 0x472C, {0x9E, 0x54, 0x98, 0x28, 0x19, 0x4F, 0x6A, 0x88}}},
    {u"BlockIO2", {0xA77B2472, 0xE282, 0x4E9F, {0xA2, 0x45, 0xC2, 0xC0, 0xE2, 0x7B, 0xBC, 0xC1}}},
    {u"AtaPassThru",
     {0x1D3DE7F0, 0x0807, 0x424F, {0xAA, 0x69, 0x11, 0xA5, 0x4E, 0x19, 0xA4, 0x6F}}},
    {u"StorageSecurityCommand",
     {0xC88B0B6D, 0x0DFC, 0x49A7, {0x9C, 0xB4, 0x49, 0x07, 0x4B, 0x4C, 0x3A, 0xC5}}},
    {u"NvmExpressPassThru",
     {0x52C78312, 0x8EDC, 0x4233, {0x98, 0xF2, 0x1A, 0x1A, 0xA5, 0xE3, 0x88, 0xA5}}},
    {u"IPv6ServiceBinding",
     {0xEC835DD3, 0xFE0F, 0x617B, {0xA6, 0x21, 0xB3, 0x50, 0xC3, 0xE1, 0x33, 0x88}}},
    {u"IPv6", {0x2C8759D5, 0x5C2D, 0x66EF, {0x92, 0x5F, 0xB6, 0x6C, 0x10, 0x19, 0x57, 0xE2}}},
    {u"IPv6Config", {0x937FE521, 0x95AE, 0x4D1A, {0x89, 0x29, 0x48, 0xBC, 0xD9, 0x0A, 0xD3, 0x1A}}},
    {u"DHCPv6ServiceBinding",
     {0x9FB9A8A1, 0x2F4A, 0x43A6, {0x88, 0x9C, 0xD0, 0xF7, 0xB6, 0xC4, 0x7A, 0xD5}}},
    {u"DHCPv6", {0x87C8BAD7, 0x0595, 0x4053, {0x82, 0x97, 0xDE, 0xDE, 0x39, 0x5F, 0x5D, 0x5B}}},
    {u"DNSv4ServiceBinding",
     {0xB625B186, 0xE063, 0x44F7, {0x89, 0x05, 0x6A, 0x74, 0xDC, 0x6F, 0x52, 0xB4}}},
    {u"DNSv4", {0xAE3D28CC, 0xE05B, 0x4FA1, {0xA0, 0x11, 0x7E, 0xB5, 0x5A, 0x3F, 0x14, 0x01}}},
    {u"HttpServiceBinding",
     {0xBDC8E6AF, 0xD9BC, 0x4379, {0xA7, 0x2A, 0xE0, 0xC4, 0xE7, 0x5D, 0xAE, 0x1C}}},
    {u"Http", {0x7A59B29B, 0x910B, 0x4171, {0x82, 0x42, 0xA8, 0x5A, 0x0D, 0xF2, 0x5B, 0x5B}}},
    {u"Rng", {0x3152BCA5, 0xEADE, 0x433D, {0x86, 0x2E, 0xC0, 0x1C, 0xDC, 0x29, 0x1F, 0x44}}},
    {u"Timestamp", {0xAFBFDE41, 0x2E6E, 0x4262, {0xBA, 0x65, 0x62, 0xB9, 0x23, 0x6E, 0x54, 0x95}}},
    {u"Tcg2", {0x607F766C, 0x7455, 0x42BE, {0x93, 0x0B, 0xE4, 0xD7, 0x6D, 0xB2, 0x72, 0x0F}}},
    {u"SmartCardReader",
     {0x2A4D1ADF, 0x21DC, 0x4B81, {0xA4, 0x2F, 0x8B, 0x8E, 0xE2, 0x38, 0x00, 0x60}}},
    {u"FirmwareVolume2",
     {0x220E73B6, 0x6BDB, 0x4413, {0x84, 0x05, 0xB9, 0x74, 0xB1, 0x08, 0x61, 0x9A}}},
    {u"FirmwareVolumeBlock",
     {0x8F644FA9, 0xE850, 0x4DB1, {0x9C, 0xE2, 0x0B, 0x44, 0x69, 0x8E, 0x8D, 0xA4}}},
    {u"CpuIo2", {0xAD61F191, 0xAE5F, 0x4C0E, {0xB9, 0xFA, 0xE8, 0x69, 0xD2, 0x88, 0xC6, 0x4F}}},
    {u"Shell", {0x6302D008, 0x7F9B, 0x4F30, {0x87, 0xAC, 0x60, 0xC9, 0xFE, 0xF5, 0xDA, 0x4E}}},
    {u"ShellParameters",
     {0x752F3136, 0x4E16, 0x4FDC, {0xA2, 0x2A, 0xE5, 0xF4, 0x68, 0x12, 0xF4, 0xCA}}},
    {u"ShellDynamicCommand",
     {0x3C7200E9, 0x005F, 0x4EA4, {0x87, 0xDE, 0xA3, 0xDF, 0xAC, 0x8A, 0x27, 0xC3}}},
};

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

constinit ProtocolNames* g_names = nullptr;

Result<WideString> NameFromDriver(EFI_BOOT_SERVICES& services, EFI_HANDLE driver,
                                  EFI_HANDLE controller, EFI_HANDLE child, const CHAR8* language) {
  for (const EFI_GUID& protocol :
       {EFI_COMPONENT_NAME2_PROTOCOL_GUID, EFI_COMPONENT_NAME_PROTOCOL_GUID}) {
    EFI_GUID guid = protocol;
    EFI_COMPONENT_NAME_PROTOCOL* names = nullptr;
    if (EFI_ERROR(services.HandleProtocol(driver, &guid, reinterpret_cast<void**>(&names))) ||
        names == nullptr || names->SupportedLanguages == nullptr) {
      continue;
    }
    Pooled<CHAR8> chosen = SelectPreferredLanguage(names->SupportedLanguages, language);
    CHAR16* name = nullptr;
    if (!chosen ||
        EFI_ERROR(names->GetControllerName(names, controller, child, chosen.get(), &name)) ||
        name == nullptr) {
      continue;
    }
    return WideString::From(ViewOf(name));
  }
  return Failure(EFI_NOT_FOUND);
}

}  // namespace

std::span<const ProtocolNameEntry> BuiltInProtocolNames() { return kProtocolNames; }

ProtocolNames* TheProtocolNames() {
  // Made on first use; it lives as long as the image.
  if (g_names == nullptr) {
    auto made = Owned<ProtocolNames>::Make();
    if (made) g_names = made->Release();
  }
  return g_names;
}

void ReleaseProtocolNames() { Owned<ProtocolNames>::Adopt(std::exchange(g_names, nullptr)); }

Result<> ProtocolNames::RegisterGuidName(const EFI_GUID& guid, WideView name) {
  if (NameOf(guid)) return Failure(EFI_ACCESS_DENIED);
  Registered row{.Name = TRY(WideString::From(name)), .Guid = guid};
  return registered_.Append(std::move(row));
}

Result<WideString> ProtocolNames::NameOf(const EFI_GUID& guid) const {
  for (const Registered& row : registered_) {
    if (row.Guid == guid) return WideString::From(row.Name);
  }
  for (const ProtocolNameEntry& row : kProtocolNames) {
    if (row.Guid == guid) return WideString::From(row.Name);
  }
  return Failure(EFI_NOT_FOUND);
}

Result<EFI_GUID> ProtocolNames::GuidOf(WideView name, const TextCollation& collation) const {
  for (const ProtocolNameEntry& row : kProtocolNames) {
    if (collation.SameNoCase(row.Name, name)) return row.Guid;
  }
  for (const Registered& row : registered_) {
    if (collation.SameNoCase(row.Name, name)) return row.Guid;
  }
  return Failure(EFI_NOT_FOUND);
}

Result<Vector<EFI_GUID>> ProtocolNames::KnownGuids() const {
  Vector<EFI_GUID> guids;
  TRY(guids.Reserve(std::size(kProtocolNames) + registered_.size()));
  for (const ProtocolNameEntry& row : kProtocolNames) TRY(guids.Append(row.Guid));
  for (const Registered& row : registered_) TRY(guids.Append(row.Guid));
  return guids;
}

bool HandleIndex::Exists(EFI_HANDLE handle) {
  EFI_GUID** protocols = nullptr;
  UINTN count = 0;
  if (EFI_ERROR(services_.ProtocolsPerHandle(handle, &protocols, &count))) return false;
  PoolFree(protocols);
  return true;
}

Result<> HandleIndex::Initialize() {
  if (initialized_) return {};
  initialized_ = true;
  Vector<EFI_HANDLE> all = TRY(ListHandlesByProtocol(services_, nullptr));
  handles_ = std::move(all);
  return {};
}

UINTN HandleIndex::HandleToIndex(EFI_HANDLE handle) {
  if (handle == nullptr || !Initialize()) return 0;
  for (size_t index = 0; index < handles_.size(); ++index) {
    if (handles_[index] != handle) continue;
    if (Exists(handle)) return index + 1;
    handles_[index] = nullptr;
    return 0;
  }
  if (!Exists(handle) || !handles_.Append(handle)) return 0;
  return handles_.size();
}

EFI_HANDLE HandleIndex::IndexToHandle(UINTN index) {
  if (!Initialize() || index == 0 || index > handles_.size()) return nullptr;
  EFI_HANDLE handle = handles_[index - 1];
  if (handle == nullptr) return nullptr;
  if (!Exists(handle)) {
    handles_[index - 1] = nullptr;
    return nullptr;
  }
  return handle;
}

Result<Vector<EFI_HANDLE>> ListHandlesByProtocol(EFI_BOOT_SERVICES& services,
                                                 const EFI_GUID* guid) {
  EFI_GUID copy = guid != nullptr ? *guid : EFI_GUID{};
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  TRY_STATUS(services.LocateHandleBuffer(guid != nullptr ? ByProtocol : AllHandles,
                                         guid != nullptr ? &copy : nullptr, nullptr, &count,
                                         &handles));
  Pooled<EFI_HANDLE> owned = Pooled<EFI_HANDLE>::Adopt(handles);
  Vector<EFI_HANDLE> list;
  TRY(list.Reserve(count));
  for (UINTN index = 0; index < count; ++index) TRY(list.Append(handles[index]));
  return list;
}

Result<Vector<EFI_HANDLE>> ListHandlesByProtocols(EFI_BOOT_SERVICES& services,
                                                  std::span<const EFI_GUID> guids) {
  Vector<EFI_HANDLE> list;
  for (const EFI_GUID& guid : guids) {
    auto handles = ListHandlesByProtocol(services, &guid);
    if (!handles) {
      if (handles.error() == EFI_NOT_FOUND) continue;
      return Failure(handles.error());
    }
    for (EFI_HANDLE handle : *handles) {
      // Each handle once, where it first occurs.
      bool seen = false;
      for (EFI_HANDLE kept : list) seen = seen || kept == handle;
      if (!seen) TRY(list.Append(handle));
    }
  }
  if (list.empty()) return Failure(EFI_NOT_FOUND);
  return list;
}

Result<Vector<EFI_HANDLE>> DriversManaging(EFI_BOOT_SERVICES& services, EFI_HANDLE handle) {
  Vector<EFI_HANDLE> drivers;
  EFI_GUID** protocols = nullptr;
  UINTN protocol_count = 0;
  TRY_STATUS(services.ProtocolsPerHandle(handle, &protocols, &protocol_count));
  Pooled<EFI_GUID*> owned_protocols = Pooled<EFI_GUID*>::Adopt(protocols);
  for (UINTN index = 0; index < protocol_count; ++index) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* entries = nullptr;
    UINTN entry_count = 0;
    if (EFI_ERROR(
            services.OpenProtocolInformation(handle, protocols[index], &entries, &entry_count))) {
      continue;
    }
    Pooled<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> owned =
        Pooled<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY>::Adopt(entries);
    for (UINTN entry = 0; entry < entry_count; ++entry) {
      if ((entries[entry].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) == 0) continue;
      bool seen = false;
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

constexpr EFI_GUID kDriverConfiguration = {
    0x107A772B, 0xD5E1, 0x11D4, {0x9A, 0x46, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kDriverConfiguration2 = {
    0xBFD7DC1D, 0x24F1, 0x40D9, {0x82, 0xE7, 0x2E, 0x09, 0xBB, 0x6B, 0x4E, 0xBE}};
constexpr EFI_GUID kDriverDiagnostics = {
    0x0784924F, 0xE296, 0x11D4, {0x9A, 0x49, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
constexpr EFI_GUID kDriverDiagnostics2 = {
    0x4D330321, 0x025F, 0x4AAC, {0x90, 0xD8, 0x5E, 0xD9, 0x00, 0x17, 0x3B, 0x63}};
constexpr EFI_GUID kLoadedImage = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
constexpr EFI_GUID kDriverBinding = {
    0x18A031AB, 0xB443, 0x4D1A, {0xA5, 0xC0, 0x0C, 0x09, 0x26, 0x1E, 0x9F, 0x71}};
constexpr EFI_GUID kDevicePath = {
    0x09576E91, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

constexpr ProtocolFlag kProtocolFlags[] = {
    {kLoadedImage, kHandleImage},
    {kDriverBinding, kHandleDriverBinding},
    {kDriverConfiguration, kHandleDriverConfiguration},
    {kDriverConfiguration2, kHandleDriverConfiguration},
    {kDriverDiagnostics, kHandleDriverDiagnostics},
    {kDriverDiagnostics2, kHandleDriverDiagnostics},
    {EFI_COMPONENT_NAME_PROTOCOL_GUID, kHandleComponentName},
    {EFI_COMPONENT_NAME2_PROTOCOL_GUID, kHandleComponentName},
    {kDevicePath, kHandleDevice},
};

void Flag(Vector<ClassifiedHandle>& handles, EFI_HANDLE handle, UINTN flags) {
  for (ClassifiedHandle& entry : handles) {
    if (entry.Handle == handle) entry.Flags |= flags;
  }
}

void ApplyOpenRecord(Vector<ClassifiedHandle>& handles, size_t index, EFI_HANDLE driver,
                     EFI_HANDLE controller, const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY& record) {
  const bool by_driver = (record.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
  const bool by_child = (record.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0;
  ClassifiedHandle& self = handles[index];
  if (controller == nullptr) {
    if (record.AgentHandle != driver) return;
    if (by_driver) {
      self.Flags |= kHandleDevice | kHandleController;
      Flag(handles, driver, kHandleDeviceDriver);
    }
    if (by_child) {
      self.Flags |= kHandleDevice | kHandleController;
      Flag(handles, driver, kHandleDeviceDriver | kHandleBusDriver);
      Flag(handles, record.ControllerHandle, kHandleDevice | kHandleChild);
    }
    return;
  }
  if (self.Handle != controller) {
    if (by_child && record.ControllerHandle == controller) {
      self.Flags |= kHandleDevice | kHandleParent;
    }
    return;
  }
  self.Flags |= kHandleDevice | kHandleController;
  if (driver == nullptr) {
    if (by_driver) Flag(handles, record.AgentHandle, kHandleDeviceDriver);
    if (by_child) {
      Flag(handles, record.AgentHandle, kHandleDeviceDriver | kHandleBusDriver);
      Flag(handles, record.ControllerHandle, kHandleDevice | kHandleChild);
    }
    return;
  }
  if (by_driver && record.AgentHandle == driver) Flag(handles, driver, kHandleDeviceDriver);
  if (by_child) {
    if (record.AgentHandle == driver) {
      Flag(handles, record.ControllerHandle, kHandleDevice | kHandleChild);
    }
    Flag(handles, record.AgentHandle, kHandleDeviceDriver | kHandleBusDriver);
  }
}

}  // namespace

Result<Vector<ClassifiedHandle>> ClassifyHandles(EFI_BOOT_SERVICES& services, EFI_HANDLE driver,
                                                 EFI_HANDLE controller) {
  Vector<EFI_HANDLE> all = TRY(ListHandlesByProtocol(services, nullptr));
  Vector<ClassifiedHandle> handles;
  TRY(handles.Reserve(all.size()));
  for (EFI_HANDLE handle : all) TRY(handles.Append(ClassifiedHandle{handle, 0}));
  for (size_t index = 0; index < handles.size(); ++index) {
    EFI_GUID** protocols = nullptr;
    UINTN protocol_count = 0;
    if (EFI_ERROR(
            services.ProtocolsPerHandle(handles[index].Handle, &protocols, &protocol_count))) {
      continue;
    }
    Pooled<EFI_GUID*> owned_protocols = Pooled<EFI_GUID*>::Adopt(protocols);
    for (UINTN protocol = 0; protocol < protocol_count; ++protocol) {
      for (const ProtocolFlag& row : kProtocolFlags) {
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

Result<Vector<EFI_HANDLE>> FindRelatedHandles(EFI_BOOT_SERVICES& services, EFI_HANDLE driver,
                                              EFI_HANDLE controller, UINTN mask) {
  if ((mask & kHandleChild) != 0 && driver == nullptr) return Failure(EFI_INVALID_PARAMETER);
  Vector<ClassifiedHandle> classified = TRY(ClassifyHandles(services, driver, controller));
  Vector<EFI_HANDLE> related;
  for (const ClassifiedHandle& entry : classified) {
    if ((entry.Flags & mask) == mask) TRY(related.Append(entry.Handle));
  }
  if (related.empty()) return Failure(EFI_NOT_FOUND);
  return related;
}

Result<Vector<EFI_HANDLE>> ListChildControllers(EFI_BOOT_SERVICES& services,
                                                EFI_HANDLE controller) {
  Vector<EFI_HANDLE> drivers = TRY(FindRelatedHandles(services, nullptr, controller,
                                                      kHandleDriverBinding | kHandleDeviceDriver));
  Vector<EFI_HANDLE> children;
  for (EFI_HANDLE driver : drivers) {
    auto found = FindRelatedHandles(services, driver, controller, kHandleDevice | kHandleChild);
    if (!found) {
      if (found.error() == EFI_NOT_FOUND) continue;
      return Failure(found.error());
    }
    for (EFI_HANDLE child : *found) {
      bool seen = false;
      for (EFI_HANDLE kept : children) seen = seen || kept == child;
      if (!seen) TRY(children.Append(child));
    }
  }
  if (children.empty()) return Failure(EFI_NOT_FOUND);
  return children;
}

Result<WideString> ControllerNameOfHandle(EFI_HANDLE handle, const CHAR8* language) {
  EFI_BOOT_SERVICES& services = *TheBootServices();
  Vector<EFI_HANDLE> drivers = TRY(DriversManaging(services, handle));
  for (EFI_HANDLE driver : drivers) {
    auto name = NameFromDriver(services, driver, handle, nullptr, language);
    if (name || name.error() == EFI_OUT_OF_RESOURCES) return name;
  }
  return Failure(EFI_NOT_FOUND);
}

const CHAR16* MemoryTypeName(UINT32 type) {
  if (type >= std::size(kMemoryTypeNames)) return nullptr;
  return kMemoryTypeNames[type];
}
