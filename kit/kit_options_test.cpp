#include "kit/kit_options.h"

#include <gtest/gtest.h>

namespace hexmend::kit {
namespace {

std::string UsageMessage(const std::vector<std::string>& arguments) {
  const KitInvocation invocation = ParseKitArguments(arguments);
  const auto* error = std::get_if<UsageError>(&invocation);
  return error == nullptr ? "(no usage error)" : error->message;
}

TEST(KitOptionsTest, WrongCommandLinesSayWhatIsWrong) {
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{}, "missing command"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"-x"}, "unknown option '-x'"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-o", "p", "make", "a", "b"}, "unknown option '-o'"},
      {{"--output", "p", "make", "a", "b"}, "options come after the command"},
      {{"make", "a"}, "make needs ORIGINAL and MODIFIED"},
      {{"make", "a", "b", "c"}, "unexpected argument 'c'"},
      {{"make", "a", "b", "-o"}, "option '-o' needs an argument"},
      {{"make", "a", "b", "--output"}, "option '--output' needs an argument"},
      {{"make", "a", "b", "--description"}, "option '--description' needs an argument"},
      {{"make", "a", "b", "-q"}, "unknown option '-q'"},
      {{"check"}, "check needs PATCH"},
      {{"check", "p", "t", "u"}, "unexpected argument 'u'"},
      {{"check", "p", "-o", "x"}, "unknown option '-o'"},
      {{"check", "p", "--output=x"}, "check takes no option '--output'"},
      {{"reverse", "p", "--bogus"}, "unknown option '--bogus'"},
      {{"reverse", "p", "--target", "t"}, "reverse takes no option '--target'"},
      {{"reverse", "p", "q"}, "unexpected argument 'q'"},
      {{"check", "p", "--partial"}, "check takes no option '--partial'"},
      {{"relocate", "p", "t", "--partial=yes"}, "option '--partial' takes no argument"},
      {{"make", "a", "b", "--sums=1"}, "option '--sums' takes no argument"},
      {{"make", "a", "b", "--context", "x"}, "--context takes a number, not 'x'"},
      {{"make", "a", "b", "--span", "8"}, "make takes no option '--span'"},
      {{"check", "p", "--context", "8"}, "check takes no option '--context'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UsageMessage(c.arguments), c.message) << ::testing::PrintToString(c.arguments);
  }
}

TEST(KitOptionsTest, OptionsMayStandAnywhereAfterTheCommand) {
  const KitInvocation invocation = ParseKitArguments(
      {"make", "-o", "p.hxp", "a", "--description=Two words", "b", "-t", "T.BIN"});
  const auto* make = std::get_if<MakeCommand>(&invocation);
  ASSERT_NE(make, nullptr);
  EXPECT_EQ(make->request.original, "a");
  EXPECT_EQ(make->request.modified, "b");
  EXPECT_EQ(make->output, "p.hxp");
  EXPECT_EQ(make->request.description, "Two words");
  EXPECT_EQ(make->request.target, "T.BIN");
  EXPECT_EQ(make->request.context, 0u);
  EXPECT_EQ(std::get<MakeCommand>(ParseKitArguments({"make", "a", "b", "--context=0x10"}))
                .request.context,
            16u);

  const KitInvocation check = ParseKitArguments({"check", "p.hxp", "--", "-odd"});
  ASSERT_TRUE(std::holds_alternative<CheckCommand>(check));
  EXPECT_EQ(std::get<CheckCommand>(check).request.target, "-odd");

  const KitInvocation relocate = ParseKitArguments({"relocate", "--partial", "p.hxp", "t"});
  ASSERT_TRUE(std::holds_alternative<RelocateCommand>(relocate));
  EXPECT_TRUE(std::get<RelocateCommand>(relocate).request.partial);
  EXPECT_FALSE(
      std::get<RelocateCommand>(ParseKitArguments({"relocate", "p.hxp", "t"})).request.partial);

  const KitInvocation reverse = ParseKitArguments({"reverse", "p.hxp"});
  ASSERT_TRUE(std::holds_alternative<ReverseCommand>(reverse));
  EXPECT_EQ(std::get<ReverseCommand>(reverse).output, "");
}

TEST(KitOptionsTest, HelpAndVersionWinAnywhere) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"-h"}, {"make", "--help"}, {"check", "p", "-h"}}) {
    EXPECT_TRUE(std::holds_alternative<ShowHelp>(ParseKitArguments(arguments)));
  }
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--version"}, {"-V"}, {"reverse", "-V"}}) {
    EXPECT_TRUE(std::holds_alternative<ShowVersion>(ParseKitArguments(arguments)));
  }
}

}  // namespace
}  // namespace hexmend::kit
