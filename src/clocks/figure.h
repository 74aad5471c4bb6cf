// Fixed-point figures of the report ("%W.Pf"): the exact binary value rounded to P
// decimals, a value exactly halfway between two outputs going away from zero.
#pragma once

struct figure_text {
    char s[320];  // room for the largest double with four decimals
};

// v as "%W.Pf" would print it, except that an exact tie rounds away from zero where
// printf rounds it to even. Precision 0 to 4.
figure_text fixed(double v, int width, int precision);
