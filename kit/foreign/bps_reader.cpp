#include "kit/foreign/bps_reader.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "kit/foreign/ups_reader.h"

namespace hexmend::kit {
namespace {

enum Action : std::uint8_t { kSourceRead = 0, kTargetRead = 1, kSourceCopy = 2, kTargetCopy = 3 };

constexpr std::size_t kChunk = std::size_t{64} * 1024;

bool ReadSource(BpsSource& source, std::uint64_t at, std::span<std::uint8_t> into) {
  std::size_t got = 0;
  IoStatus status = source.files.Read(source.file, at, into, got);
  if (!status.Failed() && got != into.size()) status = StatusFromErrno(EIO);  // it shrank
  if (status.Failed() && !source.failure.Failed()) source.failure = status;
  return !status.Failed();
}

// A relative move of a copy's offset: half the number, backwards where its
// low bit is set; false where it leaves [0, limit].
bool Move(std::uint64_t number, std::uint64_t& offset, std::uint64_t limit) {
  const std::uint64_t step = number >> 1;
  if ((number & 1u) != 0) {
    if (step > offset) return false;
    offset -= step;
  } else {
    if (step > limit - offset) return false;
    offset += step;
  }
  return true;
}

// The next action's kind and length, which must fit in the target; the
// damage, or empty.
std::string NextAction(PatchBytes& patch, std::uint64_t output, std::uint64_t size, Action& action,
                       std::uint64_t& length) {
  std::uint64_t number = 0;
  if (!patch.Number(number)) return NumberProblem(patch, "an action");
  action = static_cast<Action>(number & 3u);
  length = (number >> 2) + 1;
  if (length > size - output) {
    return "an action at byte " + std::to_string(output) + " writes past the " +
           std::to_string(size) + " bytes of the target";
  }
  return {};
}

std::string WrittenShort(std::uint64_t output, std::uint64_t size) {
  if (output == size) return {};
  return "its actions write " + std::to_string(output) + " of the " + std::to_string(size) +
         " bytes of the target";
}

std::string TargetReadShort(const PatchBytes& patch) {
  if (patch.Stopped() == PatchBytes::Stop::ReadFailed) return "cannot be read to the end";
  return "cut short: bytes to write run past the end of its actions";
}

class ActionReader {
 public:
  ActionReader(PatchBytes& patch, BpsSource& source, TargetView& result, std::uint64_t size)
      : patch_(patch), source_(source), result_(result), size_(size), chunk_(kChunk) {}

  std::string Run() {
    while (patch_.Left() > 0) {
      Action action = kSourceRead;
      std::uint64_t length = 0;
      if (std::string problem = NextAction(patch_, output_, size_, action, length);
          !problem.empty()) {
        return problem;
      }
      if (std::string problem = Act(action, length); !problem.empty()) return problem;
      output_ += length;
    }
    return WrittenShort(output_, size_);
  }

 private:
  std::string Act(Action action, std::uint64_t length) {
    switch (action) {
      case kSourceRead: return KeepSource(length);
      case kTargetRead: return ReadPatch(length);
      case kSourceCopy: {
        std::uint64_t number = 0;
        if (!patch_.Number(number)) return NumberProblem(patch_, "a copy's offset");
        if (!Move(number, sourceAt_, source_.size) || length > source_.size - sourceAt_)
          return "a copy reads past the end of the source";
        std::string problem = CopySource(sourceAt_, length);
        sourceAt_ += length;
        return problem;
      }
      case kTargetCopy: {
        std::uint64_t number = 0;
        if (!patch_.Number(number)) return NumberProblem(patch_, "a copy's offset");
        if (!Move(number, targetAt_, size_) || targetAt_ >= output_)
          return "a copy reads bytes of the target not written yet";
        return CopyTarget(length);
      }
    }
    return {};
  }

  // The view stands on the source, and nothing is written at the output or
  // past it before it gets there: the source's bytes stand there already.
  std::string KeepSource(std::uint64_t length) const {
    if (output_ + length > source_.size) return "a read goes past the end of the source";
    return {};
  }

  std::string CopySource(std::uint64_t from, std::uint64_t length) {
    if (from + length > source_.size) return "a read goes past the end of the source";
    for (std::uint64_t done = 0; done < length;) {
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - done));
      const std::span<std::uint8_t> bytes = std::span(chunk_).first(take);
      if (!ReadSource(source_, from + done, bytes)) return {};
      (void)result_.Write(output_ + done, bytes);
      done += take;
    }
    return {};
  }

  std::string ReadPatch(std::uint64_t length) {
    for (std::uint64_t done = 0; done < length;) {
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - done));
      const std::span<std::uint8_t> bytes = std::span(chunk_).first(take);
      if (!patch_.Bytes(bytes)) return TargetReadShort(patch_);
      (void)result_.Write(output_ + done, bytes);
      done += take;
    }
    return {};
  }

  // A copy that overlaps what it writes repeats: each piece reads only
  // bytes already written.
  std::string CopyTarget(std::uint64_t length) {
    for (std::uint64_t done = 0; done < length;) {
      const std::uint64_t at = output_ + done;
      const auto take = static_cast<std::size_t>(
          std::min<std::uint64_t>({kChunk, length - done, at - targetAt_}));
      if (!result_.Read(targetAt_, take, copied_)) return {};
      (void)result_.Write(at, copied_);
      targetAt_ += take;
      done += take;
    }
    return {};
  }

  PatchBytes& patch_;
  BpsSource& source_;
  TargetView& result_;
  const std::uint64_t size_;
  std::vector<std::uint8_t> chunk_;
  std::vector<std::uint8_t> copied_;
  std::uint64_t output_ = 0;
  std::uint64_t sourceAt_ = 0;
  std::uint64_t targetAt_ = 0;
};

}  // namespace

std::string ReadBpsHead(PatchBytes& patch, BpsSizes& sizes) {
  std::uint64_t metadata = 0;
  if (!patch.Number(sizes.source) || !patch.Number(sizes.target) || !patch.Number(metadata))
    return NumberProblem(patch, "its sizes");
  if (metadata > patch.Left()) return "cut short: its metadata runs past the end of its actions";
  std::vector<std::uint8_t> skipped(
      static_cast<std::size_t>(std::min<std::uint64_t>(metadata, kChunk)));
  for (std::uint64_t done = 0; done < metadata;) {
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, metadata - done));
    if (!patch.Bytes(std::span(skipped).first(take))) return "cannot be read to the end";
    done += take;
  }
  return {};
}

BpsReads::BpsReads(PatchBytes& patch, std::uint64_t size)
    : patch_(patch), size_(size), chunk_(kChunk) {}

bool BpsReads::Stop(std::string damage) {
  damage_ = std::move(damage);
  return false;
}

bool BpsReads::Next(std::uint64_t& offset, std::span<const std::uint8_t>& bytes) {
  while (left_ == 0) {
    if (patch_.Left() == 0) return Stop(WrittenShort(output_, size_));
    Action action = kSourceRead;
    std::uint64_t length = 0;
    if (std::string problem = NextAction(patch_, output_, size_, action, length); !problem.empty())
      return Stop(std::move(problem));
    if (action == kSourceRead) {
      output_ += length;
    } else if (action == kTargetRead) {
      left_ = length;
    } else {
      copies_ = true;
      return false;
    }
  }
  const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, left_));
  if (!patch_.Bytes(std::span(chunk_).first(take))) return Stop(TargetReadShort(patch_));
  offset = output_;
  bytes = std::span(chunk_).first(take);
  output_ += take;
  left_ -= take;
  return true;
}

std::string ReadBpsActions(PatchBytes& patch, BpsSource& source, TargetView& result,
                           std::uint64_t size) {
  ActionReader reader(patch, source, result, size);
  return reader.Run();
}

}  // namespace hexmend::kit
