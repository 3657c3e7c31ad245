#include <gtest/gtest.h>

#include "kit/kit_commands.h"

namespace hexmend::kit {
namespace {

std::string UsageMessage(const std::vector<std::string>& arguments) {
  const KitInvocation invocation = ParseKitArguments(arguments);
  // get_if gives null when the variant holds another alternative, so a line accepted by mistake
  // shows up as a readable mismatch instead of an exception.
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
      {{"check", "p", "-o", "x"}, "check takes no option '-o'"},
      {{"check", "p", "--output=x"}, "check takes no option '--output'"},
      {{"reverse", "p", "--bogus"}, "unknown option '--bogus'"},
      {{"reverse", "p", "--target", "t"}, "reverse takes no option '--target'"},
      {{"reverse", "p", "-t", "t"}, "reverse takes no option '-t'"},
      {{"seal", "p", "a", "--unified", "3"}, "seal takes no option '--unified'"},
      {{"seal", "p", "a", "-U3"}, "seal takes no option '-U'"},
      {{"show", "p", "--unif", "3", "--context=1"}, "show takes no option '--context'"},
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
  const auto parsed = ParseCommandOptions(
      "make", {"-o", "p.hxp", "a", "--description=Two words", "b", "-t", "T.BIN", "--sums"});
  const auto* make = std::get_if<GivenOptions>(&parsed);
  ASSERT_NE(make, nullptr);
  EXPECT_EQ(make->operands, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(make->Value(Option::Output), "p.hxp");
  EXPECT_EQ(make->Value(Option::Description), "Two words");
  EXPECT_EQ(make->Value(Option::Target), "T.BIN");
  EXPECT_TRUE(make->Has(Option::Sums));
  EXPECT_FALSE(make->Has(Option::Partial));

  const auto check = ParseCommandOptions("check", {"p.hxp", "--", "-odd"});
  ASSERT_TRUE(std::holds_alternative<GivenOptions>(check));
  EXPECT_EQ(std::get<GivenOptions>(check).operands, (std::vector<std::string>{"p.hxp", "-odd"}));

  const auto colour = ParseCommandOptions("show", {"--color", "p.hxp", "--color=never"});
  ASSERT_TRUE(std::holds_alternative<GivenOptions>(colour));
  EXPECT_EQ(std::get<GivenOptions>(colour).Value(Option::Colour), "never");
  EXPECT_TRUE(std::holds_alternative<Job>(ParseKitArguments({"relocate", "--partial", "p", "t"})));
}

// Every option a command's help lists is one the command takes, and the
// other way round.
TEST(KitOptionsTest, EachCommandTakesExactlyTheOptionsItsHelpLists) {
  for (const CommandRow& command : KitCommands()) {
    const std::string help = KitHelpText(command.name);
    for (const OptionRow& option : KitOptions()) {
      const std::string name = "--" + std::string(option.name);
      const bool listed = help.find(" " + name) != std::string::npos;
      const auto parsed =
          ParseCommandOptions(command.name, {option.takes == Takes::Value ? name + "=1" : name});
      EXPECT_EQ(listed, std::holds_alternative<GivenOptions>(parsed))
          << command.name << " " << name;
    }
  }
}

// Lines such as "make --help" and "reverse -V" lack operands and would otherwise be usage errors.
TEST(KitOptionsTest, HelpAndVersionWinAnywhere) {
  // The first element names its type because the list's element type is deduced from it; the bare
  // braces then convert to it.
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
