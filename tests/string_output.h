// A text output that keeps what it is given, for tests.
#pragma once

#include <string>

#include "platform/text_output.h"

namespace hexmend::testing {

class StringOutput final : public TextOutput {
 public:
  IoStatus Write(std::string_view text) override {
    text_ += text;
    return kIoOk;
  }
  IoStatus Finish() override { return kIoOk; }
  IoStatus FirstFailure() const override { return kIoOk; }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace hexmend::testing
