// zera-tokens: turns the token list into what one configuration's modules carry.
//
//   zera-tokens --list config/platform.tokens --config x64
//               --header tokens.h --early early.db --late late.db
//
// The header holds a named constant per token and setting; the two databases are the images
// that the early and the late token services carry as raw sections of their files.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "tools/tokens/database_image.h"
#include "tools/tokens/token_list.h"

namespace {

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "zera-tokens: %s\n", message.c_str());
  std::exit(1);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) Fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name.rfind("--", 0) != 0) Fail("expected --option value at " + name);
    options[name.substr(2)] = argv[i + 1];
  }
  for (const char* required : {"list", "config", "header", "early", "late"}) {
    if (!options.contains(required)) {
      Fail(std::string("missing --") + required +
           " (usage: --list FILE --config NAME --header OUT --early OUT --late OUT)");
    }
  }
  const std::string& list_path = options["list"];
  auto list = token_list::Parse(ReadText(list_path));
  if (!list) Fail(list_path + ":" + list.error());
  const auto configuration = list->ConfigurationIndex(options["config"]);
  if (!configuration) Fail(list_path + " has no configuration " + options["config"]);
  auto images = token_list::BuildImages(*list, *configuration);
  if (!images) Fail(list_path + ":" + images.error());
  const std::string header = token_list::BuildHeader(*list, *configuration, *images);
  WriteFile(options["header"], header.data(), header.size());
  WriteFile(options["early"], images->early.data(), images->early.size());
  WriteFile(options["late"], images->late.data(), images->late.size());
  return 0;
}
