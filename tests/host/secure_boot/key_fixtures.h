// What the key-enrolment tests share: the variables through the real authenticated-variable
// service on a simulated flash, and keys, certificates and images made once by openssl and
// osslsigncode.
#pragma once

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "storage/lib/crypto_service.h"
#include "storage/lib/openssl_verifier.h"
#include "tests/host/secure_boot/signed_images.h"
#include "tests/host/storage/storage_machine.h"
#include "ui/secure_boot/key_enrollment.h"

namespace secure_boot_test {

// Reaches a simulated machine's variable service through the interface the enrolment code takes,
// and supplies the keys, certificates and PE images to enrol. ServiceVariables passes reads,
// probes and writes on to the service and logs the writes for a test to inspect. Files runs the
// external tools while it is built, which happens on the first call of SharedFiles. Later callers
// get the same object, so a test must leave its contents as it found them.
inline constexpr EFI_GUID kOwner = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}};
inline const EFI_GUID& kGlobal = EFI_GLOBAL_VARIABLE;
inline const EFI_GUID& kImageDb = EFI_IMAGE_SECURITY_DATABASE_GUID;

inline std::u16string NameOf(const char16_t* name) { return std::u16string(name); }

// The variables through the service as the runtime services would reach it.
class ServiceVariables final : public key_enroll::KeyVariables {
 public:
  explicit ServiceVariables(storage_test::StorageMachine& machine) : machine_(machine) {}

  Result<Buffer> Read(const char16_t* name, const EFI_GUID& guid, UINT32* attributes) override {
    const auto bytes = storage_test::Name(NameOf(name));
    UINTN size = 0;
    // A probe with size 0 and no buffer: a variable that has data answers EFI_BUFFER_TOO_SMALL and
    // puts the needed size in `size`. Success means there was nothing to copy, hence the empty
    // buffer.
    auto sized = machine_.service->GetVariable(bytes, guid, attributes, size, nullptr);
    if (sized) return Buffer{};
    if (sized.error() != EFI_BUFFER_TOO_SMALL) return Failure(sized.error());
    Buffer data = TRY(Buffer::Allocate(size));
    TRY(machine_.service->GetVariable(bytes, guid, attributes, size, data.data()));
    return data;
  }
  Result<bool> Exists(const char16_t* name, const EFI_GUID& guid) override {
    UINTN size = 0;
    auto sized = machine_.service->GetVariable(storage_test::Name(NameOf(name)), guid, nullptr,
                                               size, nullptr);
    if (!sized && sized.error() == EFI_BUFFER_TOO_SMALL) return true;
    if (!sized && sized.error() == EFI_NOT_FOUND) return false;
    // Success from a zero-sized probe fits neither answer, so it becomes EFI_DEVICE_ERROR; other
    // errors go through unchanged.
    return Failure(sized ? EFI_DEVICE_ERROR : sized.error());
  }
  Result<> Write(const char16_t* name, const EFI_GUID& guid, UINT32 attributes,
                 ByteView data) override {
    // Logged before the service decides, so a refused write is in the list too.
    writes.push_back({NameOf(name), attributes});
    return machine_.service->SetVariableCore(storage_test::Name(NameOf(name)), &guid, attributes,
                                             data.size(), data.empty() ? nullptr : data.data());
  }
  Result<EFI_TIME> Now() override {
    EFI_TIME now = {};
    now.Year = 2026;
    now.Month = 12;
    now.Day = 29;
    now.Hour = 12;
    // Time moves on one second per call, because a time-based authenticated variable accepts a
    // replacement only with a later timestamp. Tick 75 gives 12:01:15; the minute stays below 60
    // for the first 3600 calls.
    now.Minute = static_cast<UINT8>(ticks_ / 60);
    now.Second = static_cast<UINT8>(ticks_ % 60);
    ++ticks_;
    return now;
  }

  std::vector<std::pair<std::u16string, UINT32>> writes;

 private:
  storage_test::StorageMachine& machine_;
  unsigned ticks_ = 0;
};

struct Files {
  // Must stay the first member: the initialisers below run in declaration order and use it, and
  // the keys must exist before the images are signed.
  Workshop workshop;
  Bytes platform = workshop.MakeKey("platform");
  Bytes exchange = workshop.MakeKey("exchange");
  Bytes signer = workshop.MakeKey("signer");
  Bytes revoked = workshop.MakeKey("revoked");
  Bytes timestamp = workshop.MakeKey("timestamp");
  Bytes image = MakePeImage();
  // Another fill byte gives another digest, so an entry for one image does not match the other.
  Bytes other_image = MakePeImage(IMAGE_NUMBEROF_DIRECTORY_ENTRIES, 0x41);
  Bytes signed_image = workshop.Sign(image, "signer");
  Bytes revoked_image = workshop.Sign(other_image, "revoked");
  Bytes sha384_image = workshop.Sign(image, "signer", "sha384");
  // In lower case so that it can be compared with the output of Hex.
  std::string image_digest = Lower(workshop.OutsideDigest(signed_image));

  static std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }
};

inline Files& SharedFiles() {
  static Files files;
  return files;
}

inline Bytes RsaKeyFile(UINT32 bits) {
  Bytes file(secure_boot::kRsaKeyFileSize, 0);
  std::memcpy(file.data(), &bits, 4);
  // The 256 bytes from offset 24 hold a pattern that wraps at 8 bits: index 37 gives 259, stored
  // as 3.
  for (size_t at = 0; at < 256; ++at) file[24 + at] = static_cast<uint8_t>(at * 7);
  return file;
}

inline std::string Hex(ByteView bytes) {
  std::string text;
  constexpr char kDigits[] = "0123456789abcdef";
  for (uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

class OpensslNamesForTest final : public nv::CertificateNames {
 public:
  Result<size_t> SubjectCommonName(ByteView der, MutableByteView text) override {
    return nv::SubjectCommonName(der, text);
  }
};

}  // namespace secure_boot_test
