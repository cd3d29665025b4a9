// A configuration token as modules name it: its number in this configuration and the type of its
// value. The configuration header (`#include ZERA_CONFIG_HEADER`) defines one per token, as
// `tokens::kPossibleCpuCount` and so on; a token that the configuration lacks has number 0.
// Get and Set pick the member of the token table that fits the type:
//
//   const PCD_TOKEN_PPI& pcd = ...;
//   const UINT32 cpus = Get(pcd, tokens::kPossibleCpuCount);
//   TRY_STATUS(Set(pcd, tokens::kBootCpuCount, count));
#pragma once

#include "pcd/lib/token_interfaces.h"

template <typename T>
struct Token {
  UINTN number;

  constexpr bool Present() const { return number != 0; }
};

inline bool Get(const PCD_TOKEN_TABLE& table, Token<bool> token) {
  return table.GetBoolByNumber(token.number) != 0;
}
inline UINT8 Get(const PCD_TOKEN_TABLE& table, Token<UINT8> token) {
  return table.Get8ByNumber(token.number);
}
inline UINT16 Get(const PCD_TOKEN_TABLE& table, Token<UINT16> token) {
  return table.Get16ByNumber(token.number);
}
inline UINT32 Get(const PCD_TOKEN_TABLE& table, Token<UINT32> token) {
  return table.Get32ByNumber(token.number);
}
inline UINT64 Get(const PCD_TOKEN_TABLE& table, Token<UINT64> token) {
  return table.Get64ByNumber(token.number);
}
inline void* Get(const PCD_TOKEN_TABLE& table, Token<void*> token) {
  return table.GetPtrByNumber(token.number);
}

inline EFI_STATUS Set(const PCD_TOKEN_TABLE& table, Token<bool> token, bool value) {
  return table.SetBoolByNumber(token.number, value ? TRUE : FALSE);
}
inline EFI_STATUS Set(const PCD_TOKEN_TABLE& table, Token<UINT8> token, UINT8 value) {
  return table.Set8ByNumber(token.number, value);
}
inline EFI_STATUS Set(const PCD_TOKEN_TABLE& table, Token<UINT16> token, UINT16 value) {
  return table.Set16ByNumber(token.number, value);
}
inline EFI_STATUS Set(const PCD_TOKEN_TABLE& table, Token<UINT32> token, UINT32 value) {
  return table.Set32ByNumber(token.number, value);
}
inline EFI_STATUS Set(const PCD_TOKEN_TABLE& table, Token<UINT64> token, UINT64 value) {
  return table.Set64ByNumber(token.number, value);
}
// A buffer: `size` in, and the maximum out when the buffer is too long.
inline EFI_STATUS Set(const PCD_TOKEN_TABLE& table, Token<void*> token, UINTN& size, void* buffer) {
  return table.SetPtrByNumber(token.number, &size, buffer);
}
