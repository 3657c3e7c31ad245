// Writes a hexmend patch's changes as an IPS, IPS32, UPS or BPS patch, for
// the tools of those formats.
#pragma once

#include <optional>
#include <string>

#include "kit/foreign/formats.h"
#include "kit/kit_status.h"
#include "kit/progress.h"
#include "platform/file_system.h"
#include "platform/text_output.h"

namespace hexmend::kit {

struct ExportRequest {
  std::string patch;
  ForeignFormat format = ForeignFormat::Ips;
  // The file the patch is for: UPS and BPS need it for their CRC32s, IPS
  // only for a byte its records do not give.
  std::optional<std::string> from;
};

// BadPatch when the patch cannot be read; WrongOriginal when ORIGINAL is not
// the patch's file; Failed when the format cannot say the changes; Usage
// when UPS or BPS is asked for without ORIGINAL.
KitStatus ExportPatch(const ExportRequest& request, FileSystem& files, TextOutput& out,
                      TextOutput& errors, Progress& progress = Progress::None());

}  // namespace hexmend::kit
