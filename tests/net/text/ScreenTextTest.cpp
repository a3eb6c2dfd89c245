// Bounding what is laid out: the cut keeps whole characters, and long words are found.
#include <gtest/gtest.h>

#include "net/ScreenText.h"

using namespace Qt::StringLiterals;

TEST(ScreenText, CutsAfterTheCapWithoutSplittingAPair)
{
    EXPECT_EQ(ScreenText(u"abc"_s, 3), u"abc"_s);
    EXPECT_EQ(ScreenText(u"abcd"_s, 3), u"abc\u2026"_s);
    EXPECT_EQ(ScreenText(QString(), 0), QString());
    // U+1F600 is a surrogate pair; a cut between its halves leaves the pair out.
    EXPECT_EQ(ScreenText(u"ab\U0001F600c"_s, 3), u"ab\u2026"_s);
    EXPECT_EQ(ScreenText(u"ab\U0001F600c"_s, 4), u"ab\U0001F600\u2026"_s);
    EXPECT_EQ(ScreenText(QString(ScreenTextCap + 1, u'ж')).size(), ScreenTextCap + 1);
}

TEST(ScreenText, LongWordIsARunWithoutBlanksOrBreaks)
{
    EXPECT_FALSE(HasLongWord(u"abc def"_s, 3));
    EXPECT_TRUE(HasLongWord(u"abcd ef"_s, 3));
    EXPECT_FALSE(HasLongWord(u"abc\ndef\tghi\u2003jkl"_s, 3));
    EXPECT_TRUE(HasLongWord(u"ab\u00A0cd"_s, 3)); // no line may break at a no-break space
    EXPECT_TRUE(HasLongWord(QString(201, u'x')));
    EXPECT_FALSE(HasLongWord(QString(200, u'x') + u' ' + QString(200, u'x')));
}
