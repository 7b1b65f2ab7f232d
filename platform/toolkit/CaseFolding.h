#pragma once
// Text compared without regard to case as the toolkit compares it: Unicode case folding, one
// code point at a time. UTF-8 in; a bad byte stands for itself as U+FFFD. Pure; callable from
// any thread.
#include <string_view>
#include <vector>

// The code points of `text`.
std::vector<char32_t> CodePoints(std::string_view text);
// The case-folded form of one code point.
char32_t FoldCase(char32_t c);
// Negative, zero or positive as the case-folded `a` orders before, with or after the case-folded
// `b` (by UTF-16 code unit).
int CompareCaseFolded(std::string_view a, std::string_view b);
