// Chinese, Japanese and Korean text is drawn, not boxed, in every family the views set text in: the
// face scripts/setup installs (fonts-wqy-microhei) is found by fontconfig's own fallback, which Qt
// asks for the glyphs a family lacks. (A family-wide substitution, Qt 6.4's only hook of its own,
// would also take Latin text of a weight the family lacks: WenQuanYi's one face is of weight 500.)
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QStringList>
#include <QTextLayout>

#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::platform::ui {
namespace {

// Every glyph the layout draws for `text` in `font`: none is the missing glyph (index 0, the box: the
// face's own charmap has no such character). Returns the faces' families.
QStringList expectDrawn(const QFont& font, const QString& text, const std::string& what) {
  QStringList families;
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  int glyphs = 0;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    for (quint32 index : run.glyphIndexes()) {
      EXPECT_NE(index, 0u) << what << ": a box in " << run.rawFont().familyName().toStdString();
      ++glyphs;
    }
    families.append(run.rawFont().familyName());
  }
  EXPECT_GE(glyphs, static_cast<int>(QString(text).remove(QChar(' ')).size())) << what;
  return families;
}

TEST(CjkTextTest, ChineseJapaneseAndKoreanAreDrawnInEveryFamilyTheViewsUse) {
  testing::app();
  const QString cjk = QString::fromUtf8("中文 日本語のテキスト 한국어");
  expectDrawn(QApplication::font(), cjk, "the application's font");
  expectDrawn(QFontDatabase::systemFont(QFontDatabase::GeneralFont), cjk, "the general system font");
  expectDrawn(QFontDatabase::systemFont(QFontDatabase::FixedFont), cjk, "the fixed font");
  // A typeface the process registers (the kit's Open Sans): its own Latin letters, the three
  // scripts from one face that has them all.
  const int id = QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf");
  ASSERT_GE(id, 0);
  const QString openSans = QFontDatabase::applicationFontFamilies(id).front();
  QFont medium(openSans);
  medium.setWeight(QFont::Medium);
  const QStringList faces = expectDrawn(medium, QString::fromUtf8("Tamsel ") + cjk, "a registered application typeface");
  EXPECT_TRUE(faces.contains(openSans)) << faces.join(", ").toStdString();
  EXPECT_EQ(faces.size(), 2) << faces.join(", ").toStdString();
}

}  // namespace
}  // namespace tamsel::platform::ui
