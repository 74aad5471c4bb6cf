// The quoting of the reader's messages: tokens and file names as a message shows them.
#pragma once
#include <string>
#include <string_view>

// A token of the input as an error message quotes it: its first 40 bytes, then "..." when
// there are more, every byte outside printable ASCII written as \xNN.
std::string quoted_token(std::string_view token);
// Text as a message shows it whole (a file name): every byte outside printable ASCII written
// as \xNN, so that it cannot break the line or reach the terminal as a control sequence.
std::string escaped_text(std::string_view text);
