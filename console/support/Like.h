#pragma once
// The toolkit's wildcard comparison in text mode: letters compare without regard to case. In a
// pattern '?' matches one character, '*' any run of characters (none included), '#' one digit,
// "[list]" one character of the list and "[!list]" one character not in it; a list holds
// characters and ranges such as "a-z" (a '-' first or last is itself). "[]" matches nothing
// (zero characters) and "[!]" any one character. A malformed pattern (a '[' without its ']', a
// range running downwards) matches no text. Pure; callable from any thread.
#include <string_view>

// `text` and `pattern` are UTF-8; a bad byte stands for itself as U+FFFD.
bool LikeText(std::string_view text, std::string_view pattern);
