// Edge behaviour of the text helpers that every parser relies on.
#include "util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Lines = std::vector<std::string>;

// The six bytes are blank, tab, LF, VT, FF and CR. 0xA0 must survive although some single-byte
// locales count it as white space: inside UTF-8 text it can be the tail of a character, and
// trimming it would break that character.
TEST(TrimTest, RemovesTheSixWhiteSpaceBytesOnly) {
    struct Case {
        const char* name;
        std::string input;
        std::string trimmed;
    } cases[] = {
        {"blanks and CR LF", "  a b\r\n", "a b"},
        {"tab vt ff only", "\t\v\f", ""},
        {"nbsp stays", "\xA0x\xA0", "\xA0x\xA0"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.input;
        EXPECT_EQ(Trim(text), c.trimmed) << c.name;
    }
    std::string left = "  a  ";
    EXPECT_EQ(LTrim(left), "a  ");
    std::string right = "  a  ";
    EXPECT_EQ(RTrim(right), "  a");
}

// A split never comes back empty here: where dropping empty pieces leaves nothing, as with ":::"
// or "", the whole text is the single piece. A limit of 0 means no limit; with limit 2, "a b c"
// yields "a" and "b", and the rest is dropped rather than joined to the last piece.
TEST(SplitTest, DropsEmptyPiecesAndKeepsAWholeTextWithoutPieces) {
    struct Case {
        const char* name;
        std::string text;
        char delimiter;
        int maxCount;
        Lines pieces;
    } cases[] = {
        {"doubled and trailing", "a::b:", ':', 0, {"a", "b"}},
        {"only delimiters", ":::", ':', 0, {":::"}},
        {"empty text", "", ':', 0, {""}},
        {"limit two", "a b c", ' ', 2, {"a", "b"}},
        {"limit one", "first second", ' ', 1, {"first"}},
        {"leading runs", "   x   y", ' ', 0, {"x", "y"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Split(c.text, c.delimiter, c.maxCount), c.pieces) << c.name;
}

// Signs, blanks and line ends all make the parse fail, and so does 2147483648, one above the
// largest 32-bit int. Leading zeros are read as decimal, so "007" is 7.
TEST(NumberParsingTest, TryParseIntAcceptsPlainDigitsInRange) {
    struct Case {
        std::string text;
        bool ok;
        int value;
    } cases[] = {
        {"2147483647", true, 2147483647},
        {"2147483648", false, 0},
        {"-1", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"", false, 0},
        {"007", true, 7},
        {"12\n", false, 0},
    };
    for (const Case& c : cases) {
        // No case expects -99, so finding it afterwards proves that a failed parse left the output
        // alone; the value column counts only where ok is true.
        int out = -99;
        EXPECT_EQ(TryParseInt(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : -99) << "out changed for " << c.text;
    }
}

// As with strtoll, leading blanks and a sign are accepted, text after the digits is ignored, and
// values beyond 64 bits stop at the nearest limit. The difference is text without a number, which
// gives -1 where strtoll gives 0.
TEST(NumberParsingTest, ParseInt64FollowsStrtoll) {
    EXPECT_EQ(ParseInt64("12abc"), 12);
    EXPECT_EQ(ParseInt64("abc"), -1);
    EXPECT_EQ(ParseInt64(""), -1);
    EXPECT_EQ(ParseInt64(" -5"), -5);
    EXPECT_EQ(ParseInt64("99999999999999999999"), INT64_MAX);
    EXPECT_EQ(ParseInt64("-99999999999999999999"), INT64_MIN);
}

TEST(TextTest, StartsWithRemoveQuotesAndCopy) {
    EXPECT_FALSE(StartsWith("ab", "abc"));
    EXPECT_TRUE(StartsWith("ab", ""));
    EXPECT_TRUE(StartsWith("abc", "ab"));
    std::string quoted = "a\"b\"c";
    // The argument is edited in place as well as returned, which the next check on the same
    // variable pins down.
    EXPECT_EQ(RemoveQuotes(quoted), "abc");
    EXPECT_EQ(quoted, "abc");
    std::string onlyQuotes = "\"\"\"";
    EXPECT_EQ(RemoveQuotes(onlyQuotes), "");

    char buffer[30];
    const std::string forty(40, 'x');
    // Of 30 bytes one is kept for the terminating NUL, so 29 of the 40 characters fit; the result
    // counts the copied bytes without the NUL.
    EXPECT_EQ(CopyCString(buffer, forty.c_str(), sizeof buffer), 29u);
    EXPECT_EQ(std::string(buffer), std::string(29, 'x'));
    // The buffer still holds 29 x's from the call before, so an empty source has to write its
    // terminator for the text to become empty.
    EXPECT_EQ(CopyCString(buffer, "", sizeof buffer), 0u);
    EXPECT_EQ(buffer[0], '\0');
}

// The first flag turns the double quote into &quot;, the second turns LF and CR into character
// references, which an XML parser does not normalise away as it does raw line ends. Tab, DEL and
// valid UTF-8 pass under every flag combination tried here.
TEST(EscapeXmlTest, AlwaysEscapesFourAndTheRestByFlag) {
    const std::string text = "&'<>\"\n\r\t\x7F\xC3\xA9";
    EXPECT_EQ(EscapeXml(text, false, false), "&amp;&apos;&lt;&gt;\"\n\r\t\x7F\xC3\xA9");
    EXPECT_EQ(EscapeXml(text, true, true), "&amp;&apos;&lt;&gt;&quot;&#10;&#13;\t\x7F\xC3\xA9");
    EXPECT_EQ(EscapeXml(text, true, false), "&amp;&apos;&lt;&gt;&quot;\n\r\t\x7F\xC3\xA9");
    // Control bytes would make the data file unreadable as XML.
    EXPECT_EQ(EscapeXml(std::string("a\x01"
                                    "b\x1B[0m\x0B"),
                        true, false),
              "a?b?[0m?");
}

// Malformed input gives one question mark per byte: C0 AF E0 80 AF becomes five. A well-formed
// character that XML forbids gives one for the whole character, so the six bytes of U+FFFE and
// U+FFFF become two. Scanning resumes right after a bad byte, so a following "b" or "<" is still
// handled as usual.
TEST(EscapeXmlTest, OnlyWholeValidUtf8Passes) {
    struct Case {
        const char* name;
        // Some literals below are split because a hex escape swallows every hex digit after it:
        // "\x80b" would be read as a single escape.
        std::string text, escaped;
    } cases[] = {
        {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
         "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
        {"C1 controls are XML characters", "\xC2\x85\xC2\x9F", "\xC2\x85\xC2\x9F"},
        {"lone continuation byte",
         "a\x80"
         "b",
         "a?b"},
        {"lead byte without its tail", "a\xC3", "a?"},
        {"cut three-byte character",
         "\xE2\x82"
         "b",
         "??b"},
        {"Latin-1 byte", "caf\xE9!", "caf?!"},
        {"overlong slash", "\xC0\xAF\xE0\x80\xAF", "?????"},
        {"surrogate", "\xED\xA0\x80", "???"},
        {"above U+10FFFF", "\xF4\x90\x80\x80\xF8", "?????"},
        {"non-characters U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "??\xEF\xBF\xBD"},
        {"escape after a broken byte", "\xFF<", "?&lt;"},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeXml(c.text, true, false), c.escaped) << c.name;
}

// The cut moves back only to spare a valid character: limit 4 on "a" plus a four-byte character
// would leave three of its bytes, so just "a" remains. Stray continuation bytes and the impossible
// lead C0 protect nothing and are cut exactly at the limit.
TEST(Utf8PrefixTest, FixedWidthsCutBetweenCharacters) {
    struct Case {
        const char* name;
        std::string text;
        size_t maxBytes;
        std::string prefix;
    } cases[] = {
        {"fits", "ab\xC3\xA9", 4, "ab\xC3\xA9"},
        {"ASCII cut", "abcdef", 3, "abc"},
        {"two-byte character cut", "ab\xC3\xA9", 3, "ab"},
        {"cut after a whole character", "ab\xC3\xA9z", 4, "ab\xC3\xA9"},
        {"four-byte character cut after 1, 2, 3", "a\xF0\x9F\x98\x80", 2, "a"},
        {"four-byte cut after 3", "a\xF0\x9F\x98\x80", 4, "a"},
        {"broken bytes are cut where they stand", "a\x80\x80\x80\x80", 3, "a\x80\x80"},
        {"invalid lead keeps the width", "a\xC0\xAF", 2, "a\xC0"},
        {"zero width", "\xC3\xA9", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8Prefix(c.text, c.maxBytes), c.prefix) << c.name;

    // The fixed buffers of the records: size - 1 bytes, whole characters.
    char buffer[6];
    // Five bytes are usable. "abc" plus the three-byte character needs six, so the character goes
    // as a whole; "ab" plus the same character fills the five exactly.
    EXPECT_EQ(CopyCString(buffer, "abc\xE2\x82\xAC", sizeof buffer), 3u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(CopyCString(buffer, "ab\xE2\x82\xAC", sizeof buffer), 5u);
    EXPECT_STREQ(buffer, "ab\xE2\x82\xAC");
}

TEST(ReadAllLinesTest, TextModeLinesWithTheLastLineKept) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        int maxLines;
        Lines lines;
    } cases[] = {
        {"empty middle line", "a\n\nb\n", 40000, {"a", "", "b"}},
        {"last line without LF is kept", "a\nb", 40000, {"a", "b"}},
        {"empty file", "", 40000, {}},
        {"CR LF reads as LF, lone CR stays", "a\r\nb\rc\r\n", 40000, {"a", "b\rc"}},
        {"limit", "1\n2\n3\n4\n5\n", 2, {"1", "2"}},
        {"NUL and high bytes pass", std::string("x\0y\xFF\n", 5), 40000, {std::string("x\0y\xFF", 4)}},
        {"last line with a lone CR", "a\nb\r", 40000, {"a", "b\r"}},
        {"CR before the cap",
         std::string(kMaxLineBytes - 1, 'c') + "\r\r\nz\n",
         40000,
         {std::string(kMaxLineBytes - 1, 'c') + "\r", "z"}},
        {"long line keeps its head, its rest is no line",
         std::string(kMaxLineBytes, 'h') + std::string(300000, 't') + "\r\nnext\n",
         40000,
         {std::string(kMaxLineBytes, 'h'), "next"}},
        {"limit of one", "1\n2", 1, {"1"}},
        {"no lines asked", "1\n", 0, {}},
    };
    // In the case of a CR before the cap, the first CR is byte number kMaxLineBytes and belongs to
    // the line, while the CR LF after it is the line end. In the long-line case everything past
    // the cap is skipped up to the LF, so "next" is the second line.
    for (const Case& c : cases) {
        const std::string path = dir.Write("f.txt", c.content);
        EXPECT_EQ(ReadAllLines(path, c.maxLines), c.lines) << c.name;
    }
    // A killed writer may leave its last line cut anywhere.
    const std::string cut = dir.Write("cut.txt", "whole\nhal");
    // With the third argument true, a last line that lacks its LF is dropped; a file that ends in
    // LF loses nothing.
    EXPECT_EQ(ReadAllLines(cut, 40000, true), Lines{"whole"});
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(ReadAllLines(cut, 40000, false), (Lines{"whole", "hal"}));
    EXPECT_EQ(ReadAllLines(dir.Write("ended.txt", "a\nb\n"), 40000, true), (Lines{"a", "b"}));
    // A missing file reads like an empty one, so the result alone cannot tell them apart.
    EXPECT_TRUE(ReadAllLines(dir.path + "/missing.txt", 40000).empty());
}

}  // namespace
