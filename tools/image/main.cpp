// zera-image: turns the linked modules into the flash images QEMU starts.
//
//   zera-image pe --kind KIND --elf MODULE.elf --out MODULE.efi
//   zera-image ffs --kind KIND --guid GUID --name NAME --pe MODULE.efi [--depex TEXT] [--raw
//   FILE]...
//                  [--pack zstd] --out MODULE.ffs
//   zera-image fv --base ADDRESS (--size BYTES | --max-size BYTES) --name GUID [--in-place]
//                 --out VOLUME.fv [FILE.ffs ...]
//   zera-image apriori --out APRIORI.ffs [GUID ...]
//   zera-image flash --sec SEC.bin --size BYTES [--volume ROLE:METHOD:ADDRESS:VOLUME.fv ...]
//                    --out zera-code.rom [--map zera-code.map]
//   zera-image vars --size BYTES --out zera-vars.rom [--plain]
//
// KIND is a zera_module kind; ROLE is boot or dxe; METHOD is stored or zstd. Every file it
// writes depends only on its inputs, so two builds of one commit give the same bytes. An input
// that does not fit is an error that names what is too large and by how much.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <span>

#include "storage/lib/nv_layout.h"
#include "storage/lib/store_formatter.h"
#include "tools/image/depex_compiler.h"
#include "tools/image/elf_to_pe.h"
#include "tools/image/firmware_file.h"
#include "tools/image/flash.h"
#include "tools/image/volume.h"

namespace image {
namespace {

struct OptionSpec {
  std::string_view name;
  bool takes_value = true;
  bool repeatable = false;
};

class Options {
 public:
  Options(std::span<char*> arguments, std::span<const OptionSpec> specs, bool allow_inputs) {
    for (size_t i = 0; i < arguments.size(); ++i) {
      const std::string_view argument = arguments[i];
      if (!argument.starts_with("--")) {
        if (!allow_inputs) throw BuildError("unexpected argument " + std::string(argument));
        inputs_.emplace_back(argument);
        continue;
      }
      const std::string_view name = argument.substr(2);
      const auto spec = std::ranges::find(specs, name, &OptionSpec::name);
      if (spec == specs.end()) throw BuildError("unknown option " + std::string(argument));
      auto& values = values_[std::string(name)];
      if (!values.empty() && !spec->repeatable) {
        throw BuildError("--" + std::string(name) + " given twice");
      }
      if (!spec->takes_value) {
        values.emplace_back();
      } else if (i + 1 < arguments.size()) {
        values.emplace_back(arguments[++i]);
      } else {
        throw BuildError("--" + std::string(name) + " needs a value");
      }
    }
  }

  bool Has(const std::string& name) const { return values_.contains(name); }
  const std::string& Required(const std::string& name) const {
    const auto found = values_.find(name);
    if (found == values_.end()) throw BuildError("missing --" + name);
    return found->second.front();
  }
  std::vector<std::string> All(const std::string& name) const {
    const auto found = values_.find(name);
    return found == values_.end() ? std::vector<std::string>{} : found->second;
  }
  const std::vector<std::string>& Inputs() const { return inputs_; }

 private:
  std::map<std::string, std::vector<std::string>> values_;
  std::vector<std::string> inputs_;
};

EFI_GUID RequiredGuid(const Options& options, const std::string& name) {
  const std::string& text = options.Required(name);
  const auto guid = ParseGuid(text);
  if (!guid) throw BuildError("--" + name + ": \"" + text + "\" is not a GUID");
  return *guid;
}

uint64_t RequiredNumber(const Options& options, const std::string& name) {
  return ParseNumber(options.Required(name), "--" + name);
}

void ConvertModule(const Options& options) {
  const std::string& path = options.Required("elf");
  const Bytes bytes = ReadFile(path);
  const ElfFile elf(bytes, path);
  WriteFile(options.Required("out"), ElfToPe(elf, FindModuleKind(options.Required("kind"))).image);
}

bool Packed(const Options& options) {
  if (!options.Has("pack")) return false;
  if (options.Required("pack") != "zstd") throw BuildError("--pack: the only method is zstd");
  return true;
}

void BuildFile(const Options& options) {
  const Bytes image = ReadFile(options.Required("pe"));
  const std::string depex = options.Has("depex") ? options.Required("depex") : "";
  std::vector<Bytes> raw_sections;
  for (const std::string& path : options.All("raw")) raw_sections.push_back(ReadFile(path));
  const FirmwareFileSpec spec{RequiredGuid(options, "guid"),
                              &FindModuleKind(options.Required("kind")),
                              depex,
                              options.Required("name"),
                              image,
                              raw_sections,
                              Packed(options)};
  WriteFile(options.Required("out"), BuildFirmwareFile(spec));
}

void BuildVolumeFile(const Options& options) {
  const std::string& out = options.Required("out");
  if (options.Has("size") == options.Has("max-size")) {
    throw BuildError("give one of --size and --max-size");
  }
  const bool fixed = options.Has("size");
  const VolumeSpec spec{
      out,   RequiredNumber(options, "base"), RequiredNumber(options, fixed ? "size" : "max-size"),
      fixed, RequiredGuid(options, "name"),   options.Has("in-place")};
  std::vector<VolumeInput> files;
  for (const std::string& path : options.Inputs()) files.push_back({path, ReadFile(path)});
  WriteFile(out, BuildVolume(spec, files));
}

// The a-priori file of a DXE volume: the modules its dispatcher runs first, in this order.
void BuildAPrioriFile(const Options& options) {
  Bytes names;
  for (const std::string& text : options.Inputs()) {
    const auto guid = ParseGuid(text);
    if (!guid) throw BuildError("\"" + text + "\" is not a GUID");
    Append(names, *guid);
  }
  WriteFile(options.Required("out"), FirmwareFile(EFI_APRIORI_GUID, EFI_FV_FILETYPE_FREEFORM,
                                                  Section(EFI_SECTION_RAW, names)));
}

FlashVolume ParseVolume(const std::string& text) {
  // ROLE:METHOD:ADDRESS:FILE, the file last since a path may hold a colon.
  std::vector<std::string> fields;
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t colon = text.find(':', start);
    if (colon == std::string::npos)
      throw BuildError("--volume " + text + ": not ROLE:METHOD:ADDRESS:FILE");
    fields.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
  const std::string path = text.substr(start);
  // The map names files without their folder, so that it too depends only on the inputs.
  FlashVolume volume{std::filesystem::path(path).filename(), VolumeRole::kBoot, PackMethod::kStored,
                     ParseNumber(fields[2], "--volume address"), ReadFile(path)};
  if (fields[0] == "dxe")
    volume.role = VolumeRole::kDxe;
  else if (fields[0] != "boot")
    throw BuildError("--volume " + text + ": the role is boot or dxe");
  if (fields[1] == "zstd")
    volume.method = PackMethod::kZstd;
  else if (fields[1] != "stored")
    throw BuildError("--volume " + text + ": the method is stored or zstd");
  return volume;
}

void BuildCodeFlashFile(const Options& options) {
  const Bytes sec = ReadFile(options.Required("sec"));
  std::vector<FlashVolume> volumes;
  for (const std::string& text : options.All("volume")) volumes.push_back(ParseVolume(text));
  const CodeFlash flash = BuildCodeFlash(sec, RequiredNumber(options, "size"), volumes);
  WriteFile(options.Required("out"), flash.bytes);
  if (options.Has("map")) {
    WriteFile(options.Required("map"),
              {reinterpret_cast<const uint8_t*>(flash.map.data()), flash.map.size()});
  }
}

// The variable flash: a formatted, empty store, laid out by the same formatter the firmware uses
// on a blank flash.
void BuildVariableFlash(const Options& options) {
  const uint64_t size = RequiredNumber(options, "size");
  if (size != nv::kVolumeSize) {
    throw BuildError("the variable flash is " + std::to_string(nv::kVolumeSize) + " bytes, not " +
                     std::to_string(size));
  }
  // The store of the configuration with SMM keeps authenticated variables; the runtime driver of
  // the others keeps the plain record layout.
  bool authenticated = true;
  if (options.Has("plain")) authenticated = false;
  Bytes flash(size, kErasedFlashByte);
  if (!nv::FormatVolume(MutableByteView(flash.data(), flash.size()), authenticated)) {
    throw BuildError("the variable store could not be formatted");
  }
  WriteFile(options.Required("out"), flash);
}

struct Command {
  std::string_view name;
  void (*run)(const Options&);
  std::initializer_list<OptionSpec> options;
  bool takes_inputs = false;
};

const Command kCommands[] = {
    {"pe", ConvertModule, {{"kind"}, {"elf"}, {"out"}}},
    {"ffs",
     BuildFile,
     {{"kind"}, {"guid"}, {"name"}, {"pe"}, {"depex"}, {"raw", true, true}, {"pack"}, {"out"}}},
    {"fv",
     BuildVolumeFile,
     {{"base"}, {"size"}, {"max-size"}, {"name"}, {"in-place", false}, {"out"}},
     true},
    {"apriori", BuildAPrioriFile, {{"out"}}, true},
    {"flash", BuildCodeFlashFile, {{"sec"}, {"size"}, {"volume", true, true}, {"out"}, {"map"}}},
    {"vars", BuildVariableFlash, {{"size"}, {"out"}, {"plain", false}}},
};

int Run(std::span<char*> arguments) {
  if (arguments.empty())
    throw BuildError("usage: zera-image pe|ffs|fv|apriori|flash|vars --option value ...");
  const std::string_view name = arguments.front();
  const auto command = std::ranges::find(kCommands, name, &Command::name);
  if (command == std::end(kCommands)) throw BuildError("unknown command " + std::string(name));
  const Options options(arguments.subspan(1), std::span(command->options), command->takes_inputs);
  command->run(options);
  return 0;
}

}  // namespace
}  // namespace image

int main(int argc, char** argv) {
  try {
    return image::Run(std::span(argv + 1, static_cast<size_t>(argc - 1)));
  } catch (const image::BuildError& error) {
    std::fprintf(stderr, "zera-image: %s\n", error.what());
    return 1;
  }
}
