// The vendor GUIDs of the variables the storage engine knows by name.
#pragma once

#include "uefi/base_types.h"
#include "uefi/global_variable.h"
#include "uefi/image_authentication.h"

namespace nv {

// {414E6BDD-E47B-47CC-B244-BB61020CF516}
inline constexpr EFI_GUID EFI_HARDWARE_ERROR_VARIABLE = {
    0x414E6BDD, 0xE47B, 0x47CC, {0xB2, 0x44, 0xBB, 0x61, 0x02, 0x0C, 0xF5, 0x16}};
// {04B37FE8-F6AE-480B-BDD5-37D98C5E89AA}
inline constexpr EFI_GUID kVarErrorFlagGuid = {
    0x04B37FE8, 0xF6AE, 0x480B, {0xBD, 0xD5, 0x37, 0xD9, 0x8C, 0x5E, 0x89, 0xAA}};
// {E20939BE-32D4-41BE-A150-897F85D49829}
inline constexpr EFI_GUID MEMORY_ONLY_RESET_CONTROL_GUID = {
    0xE20939BE, 0x32D4, 0x41BE, {0xA1, 0x50, 0x89, 0x7F, 0x85, 0xD4, 0x98, 0x29}};
// {BB983CCF-151D-40E1-A07B-4A17BE168292}
inline constexpr EFI_GUID MEMORY_OVERWRITE_REQUEST_CONTROL_LOCK_GUID = {
    0xBB983CCF, 0x151D, 0x40E1, {0xA0, 0x7B, 0x4A, 0x17, 0xBE, 0x16, 0x82, 0x92}};
// {F0A30BC7-AF08-4556-99C4-001009C93A44}
inline constexpr EFI_GUID kSecureBootEnableGuid = {
    0xF0A30BC7, 0xAF08, 0x4556, {0x99, 0xC4, 0x00, 0x10, 0x09, 0xC9, 0x3A, 0x44}};
// {C076EC0C-7028-4399-A072-71EE5C448B9F}
inline constexpr EFI_GUID kCustomModeGuid = {
    0xC076EC0C, 0x7028, 0x4399, {0xA0, 0x72, 0x71, 0xEE, 0x5C, 0x44, 0x8B, 0x9F}};
// {D9BEE56E-75DC-49D9-B4D7-B534210F637A}
inline constexpr EFI_GUID kCertDbGuid = {
    0xD9BEE56E, 0x75DC, 0x49D9, {0xB4, 0xD7, 0xB5, 0x34, 0x21, 0x0F, 0x63, 0x7A}};
// {9073E4E0-60EC-4B6E-9903-4C223C260F3C}
inline constexpr EFI_GUID kVendorKeysNvGuid = {
    0x9073E4E0, 0x60EC, 0x4B6E, {0x99, 0x03, 0x4C, 0x22, 0x3C, 0x26, 0x0F, 0x3C}};

// {5C3E91A7-2B6D-4F08-9E14-7A0D3B8C62F5}: an event group that the DXE core signals before it
// loads the first image from outside the firmware's volumes. The variable service then ends
// custom mode for the rest of the boot.
inline constexpr EFI_GUID kOutsideImageEventGroupGuid = {
    0x5C3E91A7, 0x2B6D, 0x4F08, {0x9E, 0x14, 0x7A, 0x0D, 0x3B, 0x8C, 0x62, 0xF5}};

}  // namespace nv
