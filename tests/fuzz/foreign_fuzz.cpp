// import of any bytes as an IPS, IPS32, UPS or BPS patch: never a crash or
// a file left open, only the statuses import gives; and a patch imported
// exports as BPS and imports back to itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kit/commands/export_patch.h"
#include "kit/commands/import_patch.h"
#include "tests/foreign_patches.h"
#include "tests/memory_file_system.h"
#include "tests/string_output.h"

namespace {

void Expect(bool holds) {
  if (!holds) std::abort();
}

// UPS and BPS check themselves: the patch is given its own CRC32 and
// ORIGINAL's, so that the fuzzer reaches their actions.
std::string Checked(std::string patch, const std::string& original) {
  if (patch.size() < 18 || (!patch.starts_with("UPS1") && !patch.starts_with("BPS1"))) return patch;
  const std::size_t end = patch.size() - 12;
  patch.replace(end, 4, hexmend::testing::LittleEndian32(hexmend::testing::Crc32Of(original)));
  const std::string body = patch.substr(0, patch.size() - 4);
  return body + hexmend::testing::LittleEndian32(hexmend::testing::Crc32Of(body));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace hexmend;
  using namespace hexmend::kit;
  const std::string original = testing::SteppedBytes(64);
  testing::MemoryFileSystem files;
  files.AddFile("F", Checked(std::string(reinterpret_cast<const char*>(data), size), original));
  files.AddFile("o.bin", original);
  testing::StringOutput patch;
  testing::StringOutput errors;
  const KitStatus status = ImportPatch({"F", "o.bin", {}, {}}, files, patch, errors);
  Expect(files.OpenCount() == 0);
  Expect(status == KitStatus::Done || status == KitStatus::BadPatch || status == KitStatus::Failed);
  Expect((status == KitStatus::Done) == !patch.Text().empty());
  if (status != KitStatus::Done) return 0;

  files.AddFile("p.hxp", patch.Text());
  testing::StringOutput bps;
  Expect(ExportPatch({"p.hxp", ForeignFormat::Bps, "o.bin"}, files, bps, errors) ==
         KitStatus::Done);
  files.AddFile("G", bps.Text());
  testing::StringOutput again;
  Expect(ImportPatch({"G", "o.bin", "Imported from F", {}}, files, again, errors) ==
         KitStatus::Done);
  Expect(again.Text() == patch.Text());
  Expect(files.OpenCount() == 0);
  return 0;
}
