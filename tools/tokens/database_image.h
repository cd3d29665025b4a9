// Numbers the tokens of one configuration and lays out its two database images, in the format
// that the token services read (pcd/lib/database_format.h).
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "tools/tokens/token_list.h"

namespace token_list {

struct Images {
  Bytes early;
  Bytes late;
  std::vector<uint32_t> numbers;  // per token of the list: its system-wide number, or 0
  uint32_t early_token_count = 0;
};

std::expected<Images, std::string> BuildImages(const TokenList& list, size_t configuration);

// The header of constants that the configuration's modules include.
std::string BuildHeader(const TokenList& list, size_t configuration, const Images& images);

}  // namespace token_list
