// A DXE driver for the test image that runs libcrypto on the machine through the crypto service:
// MD5 and SHA-256 of the fw_cfg item "opt/zera/crypto-content", and the PKCS#7 signature
// "opt/zera/crypto-signature" over it checked against the certificate "opt/zera/crypto-signer",
// once as given and once with the content changed. The verification runs on a stack of its own,
// painted first, so that the depth the service's library reaches can be reported.
#include <cstring>

#include "base/crypto/library_scope.h"
#include "base/debug/serial_log.h"
#include "base/entry/module_entry.h"
#include "base/hardware.h"
#include "base/services.h"
#include "pei/lib/fw_cfg.h"
#include "storage/lib/crypto_service.h"

namespace {

constexpr size_t kStackSize = size_t{128} * 1024;
constexpr uint8_t kPaint = 0xA5;
alignas(16) uint8_t g_stack[kStackSize];

struct Inputs {
  Buffer content, signature, signer;
};

void PrintDigest(const char* name, const uint8_t* digest, size_t size) {
  char text[2 * nv::kLargestDigestSize + 1] = {};
  constexpr char kHex[] = "0123456789abcdef";
  for (size_t at = 0; at < size; ++at) {
    text[2 * at] = kHex[digest[at] >> 4];
    text[2 * at + 1] = kHex[digest[at] & 0xF];
  }
  serial_log::Print("Zera test: %a %a\n", name, static_cast<const char*>(text));
}

nv::CryptoServiceClient* g_crypto = nullptr;

void Digest(const char* name, nv::DigestKind kind, ByteView data) {
  uint8_t digest[nv::kLargestDigestSize];
  const ByteView parts[] = {data};
  const auto size = g_crypto->Digest(kind, parts, digest);
  if (!size) {
    serial_log::Print("Zera test: %a failed\n", name);
    return;
  }
  PrintDigest(name, digest, *size);
}

// Whether the canary that the library reads inside a scope is one the scope made (the scope's
// block is the one the service's library runs in, made by the same code): random, with
// its low byte 0, where the word at linear 0x14 or 0x28 (a real-mode vector) is neither.
bool CanaryIsTheScopes() {
  crypto::CallScope scope;
  uintptr_t canary = 0;
#if defined(__x86_64__)
  asm volatile("mov %%fs:0x28, %0" : "=r"(canary));
#else
  asm volatile("mov %%gs:0x14, %0" : "=r"(canary));
#endif
  return canary != 0 && (canary & 0xFF) == 0;
}

Inputs* g_inputs = nullptr;
bool g_verified = false;
bool g_changed_verified = false;

void VerifyBoth() {
  nv::CryptoServiceClient& verifier = *g_crypto;
  g_verified = verifier.VerifySignedData(g_inputs->signature.View(), g_inputs->signer.View(),
                                         g_inputs->content.View());
  g_inputs->content[0] ^= 1;
  g_changed_verified = verifier.VerifySignedData(g_inputs->signature.View(),
                                                 g_inputs->signer.View(), g_inputs->content.View());
  g_inputs->content[0] ^= 1;
}

// Calls `function` with the stack pointer at the top of g_stack.
void RunOnOwnStack(void (*function)()) {
  void* top = g_stack + kStackSize;
#if defined(__x86_64__)
  asm volatile(
      "mov %%rsp, %%rbx\n"
      "mov %0, %%rsp\n"
      "call *%1\n"
      "mov %%rbx, %%rsp\n"
      :
      : "r"(top), "r"(function)
      : "rbx", "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "memory", "cc");
#else
  asm volatile(
      "mov %%esp, %%ebx\n"
      "mov %0, %%esp\n"
      "call *%1\n"
      "mov %%ebx, %%esp\n"
      :
      : "r"(top), "r"(function)
      : "ebx", "eax", "ecx", "edx", "memory", "cc");
#endif
}

size_t StackUsed() {
  size_t untouched = 0;
  while (untouched < kStackSize && g_stack[untouched] == kPaint) ++untouched;
  return kStackSize - untouched;
}

}  // namespace

EFI_STATUS ModuleMain(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  auto* service = nv::LoadCryptoService();
  if (service == nullptr) {
    serial_log::Print("Zera test: no crypto service\n");
    return EFI_SUCCESS;
  }
  nv::CryptoServiceClient crypto(service);
  g_crypto = &crypto;
  const pei::FwCfgState fw_cfg = pei::FwCfgDetect();
  auto content = pei::FwCfgReadFile(fw_cfg, "opt/zera/crypto-content");
  auto signature = pei::FwCfgReadFile(fw_cfg, "opt/zera/crypto-signature");
  auto signer = pei::FwCfgReadFile(fw_cfg, "opt/zera/crypto-signer");
  if (!content || !signature || !signer || content->size() == 0) {
    serial_log::Print("Zera test: no content and signature to check\n");
    return EFI_SUCCESS;
  }
  Inputs inputs{std::move(*content), std::move(*signature), std::move(*signer)};

  serial_log::Print("Zera test: canary of the library scope %a\n",
                    CanaryIsTheScopes() ? "in place" : "missing");
  Digest("MD5", nv::DigestKind::kMd5, inputs.content.View());
  Digest("SHA-256", nv::DigestKind::kSha256, inputs.content.View());

  g_inputs = &inputs;
  std::memset(g_stack, kPaint, sizeof(g_stack));
  const uint64_t start = hw::ReadTsc();
  RunOnOwnStack(VerifyBoth);
  const uint64_t cycles = hw::ReadTsc() - start;
  serial_log::Print("Zera test: PKCS#7 signature %a, with changed content %a\n",
                    g_verified ? "verified" : "refused",
                    g_changed_verified ? "verified" : "refused");
  serial_log::Print("Zera test: PKCS#7 twice took %lu cycles and %lu bytes of stack\n", cycles,
                    static_cast<UINT64>(StackUsed()));
  return EFI_SUCCESS;
}
