// How a Windows program's one command line becomes its arguments, by the
// rules of the Microsoft C runtime (the 2008 and later ones). A pure
// function, built and tested on every system; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane::platform {

// The arguments in `line`, the program's name first, as the C runtime
// splits them. Blanks (spaces and tabs) outside quotes end an argument. The
// name runs to the first blank outside quotes; quotes in it group and are
// dropped, and a backslash in it is always itself. In the arguments after
// it, 2n backslashes and a quote give n backslashes and a quote that opens
// or closes quotes; 2n + 1 backslashes and a quote give n backslashes and
// the quote itself; backslashes before anything else are themselves; inside
// quotes, two quotes give one and the quotes stay open. Quotes may enclose
// nothing, so "" is an empty argument. The code units pass as they are, an
// unpaired surrogate included. Never fails; an empty line gives one empty
// name.
std::vector<std::wstring> split_windows_command_line(std::wstring_view line);

}  // namespace quorvane::platform
