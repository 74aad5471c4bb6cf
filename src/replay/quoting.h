// The quoting of the reader's messages: tokens of the input as a message shows them; whole
// names through the one escaper of every message (state/escaped_text.h).
#pragma once
#include <string>
#include <string_view>

#include "state/escaped_text.h"

// A token of the input as an error message quotes it: its first 40 bytes, then "..." when
// there are more, every byte outside printable ASCII written as \xNN.
std::string quoted_token(std::string_view token);
