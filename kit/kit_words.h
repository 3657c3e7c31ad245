// The kit's words that several commands say alike.
#pragma once

#include <cstdint>
#include <string>

#include "patchfile/record_interpreter.h"
#include "platform/io_status.h"

namespace hexmend::kit {

// "p.hxp: cannot be read to the end": a read of the patch failed midway.
std::string CannotReadToTheEnd(const std::string& patch);
// What ended the patch's records short, in the kit's words ("p.hxp: line 7:
// ..." or CannotReadToTheEnd), or empty.
std::string RecordsProblem(const std::string& patch, const RecordsOutcome& read);

// "cannot read NAME: MESSAGE": the kit's words for a file it cannot read.
std::string CannotRead(const std::string& name, IoStatus status);
// "cannot make a scratch copy: MESSAGE".
std::string ScratchFailed(IoStatus status);
// "ORIGINAL is not the file PATCH was made for: ".
std::string NotTheFileOf(const std::string& original, const std::string& patch);
// A record's place in a report, "line N: offset O: ".
std::string RecordPlace(int line, std::uint32_t offset);

}  // namespace hexmend::kit
