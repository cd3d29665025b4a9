// PE/COFF files, keys and key databases for the image tests: the images are made here, the keys
// by openssl and the signatures by osslsigncode, as an image's publisher would make them.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/formats/signature_lists.h"
#include "base/result.h"
#include "uefi/pe_image.h"

namespace secure_boot_test {

using Bytes = std::vector<uint8_t>;

// The status of a result of any type, EFI_SUCCESS for a value.
template <typename T>
EFI_STATUS StatusOfAny(const Result<T>& result) {
  return result.has_value() ? EFI_SUCCESS : result.error();
}

// The file is two blocks of this size: the headers fill the first, the code the second.
constexpr uint32_t kFileAlignment = 0x200;

// A PE32+ application for x64 with one section of code, `directories` data directories and
// no certificate table.
inline Bytes MakePeImage(uint32_t directories = IMAGE_NUMBEROF_DIRECTORY_ENTRIES,
                         uint8_t fill = 0x90) {
  Bytes file(2 * kFileAlignment, 0);
  IMAGE_DOS_HEADER dos = {};
  dos.e_magic = IMAGE_DOS_SIGNATURE;
  // The offsets below follow from this one: the 4-byte signature is at 0x80, the 20-byte file
  // header at 0x84 and the optional header at 0x98.
  dos.e_lfanew = 0x80;
  std::memcpy(file.data(), &dos, sizeof(dos));
  const uint32_t signature = IMAGE_NT_SIGNATURE;
  std::memcpy(file.data() + 0x80, &signature, 4);
  IMAGE_FILE_HEADER header = {};
  header.Machine = IMAGE_FILE_MACHINE_AMD64;
  header.NumberOfSections = 1;
  // Each directory takes 8 bytes, so the default 16 add 128 to the fixed part, 240 bytes in all.
  header.SizeOfOptionalHeader = static_cast<uint16_t>(kOptionalHeader64FixedSize +
                                                      directories * sizeof(IMAGE_DATA_DIRECTORY));
  header.Characteristics = IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_LARGE_ADDRESS_AWARE;
  std::memcpy(file.data() + 0x84, &header, sizeof(header));
  IMAGE_OPTIONAL_HEADER64 optional = {};
  optional.Magic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
  optional.SizeOfCode = kFileAlignment;
  optional.AddressOfEntryPoint = 0x1000;
  optional.BaseOfCode = 0x1000;
  optional.ImageBase = 0x10000000;
  optional.SectionAlignment = 0x1000;
  optional.FileAlignment = kFileAlignment;
  // One 0x1000 page for the headers, and one for the 0x200 bytes of code rounded up to the section
  // alignment.
  optional.SizeOfImage = 0x2000;
  optional.SizeOfHeaders = kFileAlignment;
  optional.Subsystem = IMAGE_SUBSYSTEM_EFI_APPLICATION;
  optional.NumberOfRvaAndSizes = directories;
  // Copies only the directories asked for, so a smaller count really shortens the header. The
  // count must not exceed IMAGE_NUMBEROF_DIRECTORY_ENTRIES, or the copy would read past
  // `optional`.
  std::memcpy(file.data() + 0x98, &optional, header.SizeOfOptionalHeader);
  IMAGE_SECTION_HEADER section = {};
  std::memcpy(section.Name, ".text", 5);
  section.VirtualSize = kFileAlignment;
  section.VirtualAddress = 0x1000;
  section.SizeOfRawData = kFileAlignment;
  section.PointerToRawData = kFileAlignment;
  section.Characteristics = 0x60000020;
  // The section table directly follows the optional header and moves with its size. With 16
  // directories it starts at 0x188 and ends at 0x1B0, inside the 0x200 bytes of headers.
  std::memcpy(file.data() + 0x98 + header.SizeOfOptionalHeader, &section, sizeof(section));
  std::memset(file.data() + kFileAlignment, fill, kFileAlignment);
  // The last byte of the file, at 0x3FF; set after the fill so that it holds for any fill value.
  file[kFileAlignment + kFileAlignment - 1] = 0xC3;
  return file;
}

// Runs openssl and osslsigncode in a temporary directory of its own, which lasts as long as the
// object; the bytes it returns are copies and outlive it. Key names become part of file names and
// shell commands, so they must be plain words. MakeKey must have run for a name before Sign uses
// it.
class Workshop {
 public:
  Workshop() {
    char name[] = "/tmp/zera-secure-boot-XXXXXX";
    // mkdtemp replaces the X characters in place, which is why the name is a writable array and
    // not a literal.
    directory_ = mkdtemp(name);
  }
  ~Workshop() { Run("rm -rf " + directory_); }

  // A self-signed RSA key and certificate; its DER certificate is returned.
  Bytes MakeKey(const std::string& name) {
    // The private key and the PEM certificate stay in the directory under this name, where Sign
    // looks for them; the name is also the certificate's common name.
    Run("openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -subj /CN=" + name +
        " -keyout " + Path(name + ".key") + " -out " + Path(name + ".pem") + " 2>/dev/null");
    Run("openssl x509 -in " + Path(name + ".pem") + " -outform DER -out " + Path(name + ".der"));
    return Read(name + ".der");
  }

  Bytes Sign(const Bytes& image, const std::string& key, const std::string& digest = "sha256") {
    Write("unsigned.efi", image);
    // Removes the output of an earlier call, so that what is read back can only come from this
    // run.
    std::remove(Path("signed.efi").c_str());
    Run("osslsigncode sign -h " + digest + " -certs " + Path(key + ".pem") + " -key " +
        Path(key + ".key") + " -in " + Path("unsigned.efi") + " -out " + Path("signed.efi") +
        " >/dev/null");
    return Read("signed.efi");
  }

  // The message digest osslsigncode computes for a signed image, as hexadecimal text.
  std::string OutsideDigest(const Bytes& signed_image) {
    Write("judged.efi", signed_image);
    // Uses Output, which ignores the exit status. Verification may reject a self-signed
    // certificate and still print the digest, and Run would abort on that.
    const std::string output = Output("osslsigncode verify -in " + Path("judged.efi") + " 2>&1");
    const std::string label = "Calculated message digest : ";
    const size_t at = output.find(label);
    // Without the label the whole output is returned, so a failed comparison shows what the tool
    // said.
    if (at == std::string::npos) return output;
    const size_t from = at + label.size();
    // Ends at the first blank or line break: "Calculated message digest : AB12" and a new line
    // give "AB12". If neither follows, substr takes the rest of the text.
    return output.substr(from, output.find_first_of(" \n", from) - from);
  }

 private:
  std::string Path(const std::string& name) const { return directory_ + "/" + name; }
  static void Run(const std::string& command) {
    // Ends the whole test process and not just one test, as the files later steps need would be
    // absent.
    if (std::system(command.c_str()) != 0) std::abort();
  }
  static std::string Output(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    char chunk[4096];
    for (size_t got; (got = fread(chunk, 1, sizeof(chunk), pipe)) > 0;) output.append(chunk, got);
    pclose(pipe);
    return output;
  }
  void Write(const std::string& name, const Bytes& bytes) const {
    // The temporary stream is flushed and closed at the end of this statement, so the next command
    // finds a complete file.
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  Bytes Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    // A file that cannot be opened reads as empty bytes.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string directory_;
};

// One signature list of `type` holding each of `entries` under one owner.
inline Bytes SignatureList(const EFI_GUID& type, const std::vector<Bytes>& entries) {
  // The header states one size for all entries, so `entries` must not be empty and its members
  // must be equally long. Two 32-byte hashes give entries of 16 + 32 = 48 bytes and a list of 28 +
  // 96 = 124.
  const size_t entry = sizeof(EFI_GUID) + entries.front().size();
  EFI_SIGNATURE_LIST header = {type, static_cast<UINT32>(sizeof(header) + entries.size() * entry),
                               0, static_cast<UINT32>(entry)};
  Bytes list(reinterpret_cast<const uint8_t*>(&header),
             reinterpret_cast<const uint8_t*>(&header) + sizeof(header));
  const EFI_GUID owner = {
      0x1D2C3B4A, 0x5E6F, 0x4789, {0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0xF0, 0x01}};
  for (const Bytes& data : entries) {
    list.insert(list.end(), reinterpret_cast<const uint8_t*>(&owner),
                reinterpret_cast<const uint8_t*>(&owner) + sizeof(owner));
    list.insert(list.end(), data.begin(), data.end());
  }
  return list;
}

// Signature lists placed back to back form one database value, since each header carries the size
// of its own list; an empty part adds nothing.
inline Bytes Concatenated(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace secure_boot_test
