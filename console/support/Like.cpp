/*
 * Compares a UTF-8 text with a wildcard pattern in two stages: Parse turns the pattern's code
 * points into tokens, then LikeText walks text and tokens side by side and asks MatchesOne about
 * one character at a time. Literals are folded while parsing, whereas sets keep their bounds as
 * written and are folded during the match. No state outlives a call.
 */
#include "console/support/Like.h"

#include <optional>
#include <utility>
#include <vector>

#include "platform/toolkit/CaseFolding.h"

namespace {

struct Token {
    enum class Kind { Literal, AnyOne, Digit, Set, Star };
    explicit Token(Kind k, char32_t c = 0) : kind(k), literal(c) {}
    Kind kind;
    char32_t literal;
    bool negated = false;
    // Both ends are inclusive; a single list character is a range with equal ends.
    std::vector<std::pair<char32_t, char32_t>> ranges;
};

// The pattern's tokens; nothing when it is malformed.
std::optional<std::vector<Token>> Parse(const std::vector<char32_t>& pattern) {
    std::vector<Token> tokens;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char32_t c = pattern[i];
        if (c == U'*') {
            // A run of stars matches the same texts as one star, so it becomes one token.
            if (tokens.empty() || tokens.back().kind != Token::Kind::Star) tokens.emplace_back(Token::Kind::Star);
        } else if (c == U'?') {
            tokens.emplace_back(Token::Kind::AnyOne);
        } else if (c == U'#') {
            tokens.emplace_back(Token::Kind::Digit);
        } else if (c == U'[') {
            size_t j = i + 1;
            Token set(Token::Kind::Set);
            if (j < pattern.size() && pattern[j] == U'!') {
                set.negated = true;
                ++j;
            }
            size_t start = j;
            while (j < pattern.size() && pattern[j] != U']') ++j;
            // The first ']' closes the list, so ']' cannot be a member of it.
            if (j == pattern.size()) return std::nullopt;
            for (size_t k = start; k < j; ++k) {
                // Both ends must lie inside the list: in "a-" the test k + 2 < j fails, and '-' is
                // then stored as itself.
                bool range = k + 2 < j && pattern[k + 1] == U'-';
                if (!range) {
                    set.ranges.emplace_back(pattern[k], pattern[k]);
                    continue;
                }
                if (pattern[k] > pattern[k + 2]) return std::nullopt;
                set.ranges.emplace_back(pattern[k], pattern[k + 2]);
                // The loop's own increment then passes the upper bound, so "a-c-e" gives the range
                // a to c, then '-' and 'e' singly.
                k += 2;
            }
            // "[]" stands for no character at all.
            if (!set.ranges.empty() || set.negated) tokens.push_back(std::move(set));
            i = j;
        } else {
            tokens.emplace_back(Token::Kind::Literal, FoldCase(c));
        }
    }
    return tokens;
}

bool MatchesOne(const Token& token, char32_t c) {
    switch (token.kind) {
        case Token::Kind::Literal:
            return FoldCase(c) == token.literal;
        case Token::Kind::AnyOne:
            return true;
        case Token::Kind::Digit:
            return c >= U'0' && c <= U'9';
        case Token::Kind::Set: {
            char32_t folded = FoldCase(c);
            bool in = false;
            for (const auto& [low, high] : token.ranges) {
                // The bounds as written count too: "Z-a" holds '_' by code point, although its
                // folded ends run downwards.
                if ((c >= low && c <= high) || (folded >= FoldCase(low) && folded <= FoldCase(high))) {
                    in = true;
                    break;
                }
            }
            return in != token.negated;
        }
        case Token::Kind::Star:
            break;
    }
    return false;
}

}  // namespace

bool LikeText(std::string_view text, std::string_view pattern) {
    std::optional<std::vector<Token>> parsed = Parse(CodePoints(pattern));
    if (!parsed) return false;
    const std::vector<Token>& tokens = *parsed;
    std::vector<char32_t> s = CodePoints(text);
    // Every token but '*' takes exactly one character, so going back to the last '*' and letting
    // it take one more character is enough: time is at most text length times pattern length.
    size_t ti = 0, si = 0;
    std::optional<size_t> starToken;
    size_t starText = 0;
    while (si < s.size()) {
        if (ti < tokens.size() && tokens[ti].kind == Token::Kind::Star) {
            starToken = ti++;
            starText = si;
        } else if (ti < tokens.size() && MatchesOne(tokens[ti], s[si])) {
            ++ti;
            ++si;
        } else if (starToken) {
            // With "*ab" and "aab", 'b' fails at the second 'a'; the star then takes one
            // character, and matching resumes at index 1.
            ti = *starToken + 1;
            si = ++starText;
        } else {
            return false;
        }
    }
    while (ti < tokens.size() && tokens[ti].kind == Token::Kind::Star) ++ti;
    // A token left over still needs a character that the text no longer has.
    return ti == tokens.size();
}
