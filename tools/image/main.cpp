// zera-image: turns the linked modules into the flash images QEMU starts.
//
//   zera-image flash --sec SEC.bin --size BYTES --out zera-code.rom
//   zera-image vars --size BYTES --out zera-vars.rom
//
// Every image it writes depends only on its inputs, so two builds of one commit give the same
// bytes. An input that does not fit is an error that names what is too large and by how much.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "zera-image: %s\n", message.c_str());
  std::exit(1);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write " + path);
}

// --name value pairs after the subcommand.
std::map<std::string, std::string> ParseOptions(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 2; i < argc; i += 2) {
    std::string name = argv[i];
    if (name.rfind("--", 0) != 0 || i + 1 >= argc) Fail("expected --option value at " + name);
    options[name.substr(2)] = argv[i + 1];
  }
  return options;
}

const std::string& Required(const std::map<std::string, std::string>& options,
                            const std::string& name) {
  auto found = options.find(name);
  if (found == options.end()) Fail("missing --" + name);
  return found->second;
}

size_t ParseSize(const std::string& text) { return std::stoul(text, nullptr, 0); }

constexpr uint8_t kErasedFlash = 0xFF;

// The code flash: the security phase at its very top, erased flash below.
int BuildCodeFlash(const std::map<std::string, std::string>& options) {
  const size_t size = ParseSize(Required(options, "size"));
  Bytes sec = ReadFile(Required(options, "sec"));
  if (sec.size() > size) {
    Fail("the security phase (" + std::to_string(sec.size()) + " bytes) does not fit in " +
         std::to_string(size) + " bytes of flash");
  }
  Bytes flash(size, kErasedFlash);
  std::copy(sec.begin(), sec.end(), flash.end() - static_cast<ptrdiff_t>(sec.size()));
  WriteFile(Required(options, "out"), flash);
  return 0;
}

int BuildVariableFlash(const std::map<std::string, std::string>& options) {
  WriteFile(Required(options, "out"), Bytes(ParseSize(Required(options, "size")), kErasedFlash));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Fail("usage: zera-image flash|vars --option value ...");
  const std::string command = argv[1];
  const auto options = ParseOptions(argc, argv);
  if (command == "flash") return BuildCodeFlash(options);
  if (command == "vars") return BuildVariableFlash(options);
  Fail("unknown command " + command);
}
