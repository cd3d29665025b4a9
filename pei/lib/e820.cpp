#include "pei/lib/e820.h"

namespace pei {

Result<E820Table> E820Table::Parse(ByteView bytes) {
  if (bytes.size() % sizeof(E820Entry) != 0) return Failure(EFI_PROTOCOL_ERROR);
  return E820Table(bytes);
}

}  // namespace pei
