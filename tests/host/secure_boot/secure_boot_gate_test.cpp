// The security protocol 2 that the image check installs, over variable services that hold
// SecureBoot, db and dbx as a test sets them.
#include "ui/secure_boot/lib/secure_boot_gate.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "storage/lib/guids.h"
#include "storage/lib/openssl_verifier.h"
#include "tests/host/secure_boot/signed_images.h"
#include "uefi/global_variable.h"

namespace secure_boot_test {
namespace {

// Runs the installed security protocol over a table of variables held in memory. GetVariable is a
// plain function with no context argument, so the fixture points g_variables at its own table on
// construction and clears it on destruction. The test edits that table between calls of
// Authenticate, and the expected answer changes with it, so the gate has to judge by the values of
// the moment.
struct Variables {
  std::map<std::u16string, Bytes> values;
  EFI_STATUS failure = EFI_SUCCESS;  // what reading db gives instead of its value
};
Variables* g_variables = nullptr;

EFI_STATUS EFIAPI GetVariable(CHAR16* name, EFI_GUID* guid, UINT32*, UINTN* size, void* data) {
  const std::u16string key(reinterpret_cast<const char16_t*>(name));
  const bool database = key == u"db" || key == u"dbx";
  // A name counts only under its own GUID: db asked for under the global one is not found.
  if (*guid != (database ? EFI_IMAGE_SECURITY_DATABASE_GUID : EFI_GLOBAL_VARIABLE)) {
    return EFI_NOT_FOUND;
  }
  // Comes before the lookup, so db fails even when it has a value, while SecureBoot and dbx stay
  // readable.
  if (key == u"db" && g_variables->failure != EFI_SUCCESS) return g_variables->failure;
  const auto found = g_variables->values.find(key);
  if (found == g_variables->values.end()) return EFI_NOT_FOUND;
  const Bytes& value = found->second;
  // Follows the UEFI convention: a short buffer gets the needed size back and no data.
  if (*size < value.size()) {
    *size = value.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *size = value.size();
  std::memcpy(data, value.data(), value.size());
  return EFI_SUCCESS;
}

class Gate : public ::testing::Test {
 protected:
  Gate() {
    g_variables = &variables_;
    // Runs after gate_ is constructed, so during that construction the table still has a null
    // GetVariable.
    runtime_.GetVariable = GetVariable;
  }
  ~Gate() override { g_variables = nullptr; }

  EFI_STATUS Authenticate(Bytes& file) {
    EFI_SECURITY2_ARCH_PROTOCOL* protocol = gate_.Protocol();
    return protocol->FileAuthentication(protocol, nullptr, file.data(), file.size(), FALSE);
  }

  Variables variables_;
  EFI_RUNTIME_SERVICES runtime_ = {};
  nv::OpensslVerifier verifier_;
  image_verifier::OpensslImageDigest digest_;
  // Declared last because it is given the members above, which must be built before it and outlive
  // it.
  image_verifier::SecureBootGate gate_{&runtime_, verifier_, digest_};
};

TEST_F(Gate, JudgesOnlyWhileSecureBootIsOne) {
  Workshop workshop;
  const Bytes certificate = workshop.MakeKey("gate");
  Bytes unsigned_image = MakePeImage();
  Bytes signed_image = workshop.Sign(unsigned_image, "gate");
  variables_.values[u"db"] = SignatureList(EFI_CERT_X509_GUID, {certificate});

  // With no SecureBoot variable the unsigned image passes, although db is already filled.
  EXPECT_EQ(Authenticate(unsigned_image), EFI_SUCCESS);
  variables_.values[u"SecureBoot"] = {0};
  EXPECT_EQ(Authenticate(unsigned_image), EFI_SUCCESS);
  variables_.values[u"SecureBoot"] = {1};
  EXPECT_EQ(Authenticate(unsigned_image), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Authenticate(signed_image), EFI_SUCCESS);
  EFI_SECURITY2_ARCH_PROTOCOL* protocol = gate_.Protocol();
  // A null file of size 0 is refused too while SecureBoot is 1.
  EXPECT_EQ(protocol->FileAuthentication(protocol, nullptr, nullptr, 0, FALSE),
            EFI_SECURITY_VIOLATION);
  // A db that cannot be read lets nothing through.
  variables_.failure = EFI_DEVICE_ERROR;
  EXPECT_EQ(Authenticate(signed_image), EFI_SECURITY_VIOLATION);
  variables_.failure = EFI_SUCCESS;
  // The certificate is now in both lists, and dbx outweighs db.
  variables_.values[u"dbx"] = SignatureList(EFI_CERT_X509_GUID, {certificate});
  EXPECT_EQ(Authenticate(signed_image), EFI_SECURITY_VIOLATION);
}

}  // namespace
}  // namespace secure_boot_test
