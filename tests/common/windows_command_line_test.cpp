// The splitting of a Windows command line into arguments, run on every
// system: the line is text, so no Windows is needed to check it.
#include "common/platform/windows_command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::platform {
namespace {

TEST(WindowsCommandLine, SplitsByTheCRuntimeRules) {
  struct Case {
    std::wstring line;
    std::vector<std::wstring> arguments;
  };
  const Case cases[] = {
      {L"q.exe status", {L"q.exe", L"status"}},
      {L"q.exe", {L"q.exe"}},
      {L"", {L""}},
      // The program's name: quotes group, backslashes are themselves.
      {L"\"C:\\Program Files\\q.exe\" status",
       {L"C:\\Program Files\\q.exe", L"status"}},
      {L"C:\\Program\" \"Files\\q.exe x", {L"C:\\Program Files\\q.exe", L"x"}},
      {L"\"C:\\dir\\\" x", {L"C:\\dir\\", L"x"}},
      {L"\"C:\\a\\\"b x", {L"C:\\a\\b", L"x"}},
      // One to four backslashes before a quote, and before anything else.
      {L"q a\\\"b", {L"q", L"a\"b"}},
      {L"q a\\\\\"b c\"", {L"q", L"a\\b c"}},
      {L"q a\\\\\\\"b", {L"q", L"a\\\"b"}},
      {L"q a\\\\\\\\\"b c\"", {L"q", L"a\\\\b c"}},
      {L"q a\\b\\\\c", {L"q", L"a\\b\\\\c"}},
      {L"q \"a\\\\\"\"b\"", {L"q", L"a\\\"b"}},
      // Two quotes: one quote inside quotes (which stay open), nothing
      // outside them.
      {L"q \"a\"\"b c\" d", {L"q", L"a\"b c", L"d"}},
      {L"q a\"\"b", {L"q", L"ab"}},
      {L"q \"\"\"\"", {L"q", L"\""}},
      {L"q \"\"\" a\"", {L"q", L"\" a"}},
      {L"q a\"b\"c", {L"q", L"abc"}},
      // Empty arguments.
      {L"q \"\" b", {L"q", L"", L"b"}},
      {L"q a \"\" \"\"", {L"q", L"a", L"", L""}},
      // Trailing backslashes, and a quote left open.
      {L"q a\\ b\\\\", {L"q", L"a\\", L"b\\\\"}},
      {L"q \"a\\\\\" b", {L"q", L"a\\", L"b"}},
      {L"q \"a\\\" b", {L"q", L"a\" b"}},
      {L"q \"a  b", {L"q", L"a  b"}},
      // Blanks: spaces and tabs separate, in runs, at either end; no other
      // white space does.
      {L"q\ta\t \tb", {L"q", L"a", L"b"}},
      {L"q \"a\tb\"", {L"q", L"a\tb"}},
      {L"q  a \t ", {L"q", L"a"}},
      {L" \tq a", {L"", L"q", L"a"}},
      {L"q a\nb\vc", {L"q", L"a\nb\vc"}},
      // Code units pass as they are, an unpaired surrogate included.
      {L"q caf\u00e9 a\xd800 \"\xdc00\"",
       {L"q", L"caf\u00e9", L"a\xd800", L"\xdc00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(split_windows_command_line(c.line), c.arguments);
  }
}

}  // namespace
}  // namespace quorvane::platform
