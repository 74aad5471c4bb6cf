// The processor's own texts (vendor, brand, hidden leaf) as the report prints them: as they
// are into a file or a pipe, and on a terminal with every control byte shown as '?', so that
// a machine file cannot drive the terminal.
#pragma once
#include "state/text.h"

struct shown_text {
    char s[49];  // the longest of them, the 48-byte brand string, and its NUL
};

inline shown_text shown(const char* text, bool on_terminal) {
    shown_text t{};
    if (on_terminal)
        printable_copy(text, t.s, sizeof t.s);
    else
        for (std::size_t i = 0; i + 1 < sizeof t.s && text[i] != '\0'; ++i) t.s[i] = text[i];
    return t;
}
