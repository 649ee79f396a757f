/*
 * Compares whole rendered texts, so spacing, order and line breaks all count. A table of
 * parameterised cases drives Set: each text is parsed, rendered unchanged, edited by its
 * assignments in turn and rendered again. The other tests loop over local tables for Remove, for
 * texts that Parse must refuse and for values that Set must refuse.
 */
#include "credentials/ini_document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace ombrix::credentials {
namespace {

using ::testing::HasSubstr;

// The arguments of one Set call.
struct Assignment {
  std::string section, key, value;
};

// All of sets run on one document, so a later assignment meets the lines and alignment left by an
// earlier one.
struct EditCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  std::string before;
  std::vector<Assignment> sets;
  std::string after;
};

// Found by GoogleTest through argument-dependent lookup; a failure then shows the case's name
// instead of a dump of its fields.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class CredentialsIniEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(CredentialsIniEdit, RendersExactly) {
  const EditCase& c = GetParam();
  auto doc = IniDocument::Parse(c.before);
  ASSERT_TRUE(doc) << doc.error().text();
  // Checked before any Set, so a loss in parsing is not mistaken for a fault in editing.
  EXPECT_EQ(doc->Render(), c.before) << "parsing alone must not change a byte";
  for (const auto& a : c.sets) {
    auto s = doc->Set(a.section, a.key, a.value);
    ASSERT_TRUE(s) << s.error().text();
  }
  EXPECT_EQ(doc->Render(), c.after);
}

// This key has 17 characters and the next one 21, so a section with both shows four padding spaces
// after the shorter name, plus the one before "=".
const Assignment kId{"ombrix", "aws_access_key_id", "user"};
const Assignment kSecret{"ombrix", "aws_secret_access_key", "pass"};

// In the nested case, "  nested = 1" and "  nested2 = 2" are deeper than their unindented key, so
// they count as its value and go, while "# kept" between them stays. "s3" is then padded by 15 to
// the 17 columns of the edited key, and its own "  max = 20" is left alone. In the two cases with
// "  [other]", the new key must get two spaces: at no indent, the deeper header would be read back
// as part of its value.
INSTANTIATE_TEST_SUITE_P(
    Cases, CredentialsIniEdit,
    ::testing::Values(
        EditCase{"EmptyFileGetsTheSection", "", {kId, kSecret},
                 "[ombrix]\naws_access_key_id     = user\naws_secret_access_key = pass\n"},
        EditCase{"NewSectionAppendedAfterABlankLine",
                 "# my keys\n[default]\naws_access_key_id=AKIA\n", {kId, kSecret},
                 "# my keys\n[default]\naws_access_key_id=AKIA\n\n"
                 "[ombrix]\naws_access_key_id     = user\naws_secret_access_key = pass\n"},
        EditCase{"UnterminatedLastLineGetsItsLineBreak", "[default]\nregion=eu-west-1", {kId},
                 "[default]\nregion=eu-west-1\n\n[ombrix]\naws_access_key_id = user\n"},
        EditCase{"OtherSectionsCommentsAndBlankLinesKeptByteForByte",
                 "; top\n\n[a]\n  key  :  v  \n# note\n[ombrix]\n# about ombrix\naws_access_key_id = old\n\n"
                 "; before b\n[b]\nx=1\n",
                 {kId, kSecret},
                 "; top\n\n[a]\n  key  :  v  \n# note\n[ombrix]\n# about ombrix\n"
                 "aws_access_key_id     = user\naws_secret_access_key = pass\n\n; before b\n[b]\nx=1\n"},
        EditCase{"KeyMatchedWithoutCaseKeepsItsSpellingAndTheSectionIsAligned",
                 "[ombrix]\nAWS_Access_Key_Id=old\nregion:us-west-2 # mine\n", {kId},
                 "[ombrix]\nAWS_Access_Key_Id = user\nregion            = us-west-2 # mine\n"},
        EditCase{"OnlyTheEditedSectionIsRealigned", "[x]\na=1\nlonger=2\n[ombrix]\nk=v\n", {kId},
                 "[x]\na=1\nlonger=2\n[ombrix]\nk                 = v\naws_access_key_id = user\n"},
        EditCase{"AlreadyCurrentFileIsUnchanged",
                 "[ombrix]\naws_access_key_id     = user\naws_secret_access_key = pass\n", {kId, kSecret},
                 "[ombrix]\naws_access_key_id     = user\naws_secret_access_key = pass\n"},
        EditCase{"WindowsLineBreaksAreKeptAndUsedForNewLines", "[default]\r\nregion = x\r\n", {kId},
                 "[default]\r\nregion = x\r\n\r\n[ombrix]\r\naws_access_key_id = user\r\n"},
        EditCase{"ReplacedNestedValueDropsItsContinuationLines",
                 "[ombrix]\naws_access_key_id =\n  nested = 1\n# kept\n  nested2 = 2\ns3 =\n  max = 20\n", {kId},
                 "[ombrix]\naws_access_key_id = user\n# kept\ns3                =\n  max = 20\n"},
        EditCase{"FirstOfDuplicateSectionsIsEdited", "[ombrix]\na=1\n[ombrix]\nb=2\n", {kId},
                 "[ombrix]\na                 = 1\naws_access_key_id = user\n[ombrix]\nb=2\n"},
        EditCase{"NewKeyIndentedLikeItsNeighbours", "[ombrix]\n  a = 1\n  [other]\n", {kId},
                 "[ombrix]\n  a                 = 1\n  aws_access_key_id = user\n  [other]\n"},
        EditCase{"NewKeyInEmptySectionDoesNotSwallowAnIndentedHeader", "[ombrix]\n  [other]\n", {kId},
                 "[ombrix]\n  aws_access_key_id = user\n  [other]\n"},
        EditCase{"KeysBeforeAnySectionAndHeaderTextAreKept", "\xEF\xBB\xBFtop=1\n[ombrix] ; c\n", {kId},
                 "\xEF\xBB\xBFtop=1\n[ombrix] ; c\naws_access_key_id = user\n"},
        EditCase{"SectionNameIsMatchedExactly", "[ ombrix ]\n[Ombrix]\n", {kId},
                 "[ ombrix ]\n[Ombrix]\n\n[ombrix]\naws_access_key_id = user\n"},
        EditCase{"SpecialCharactersInValuesAreWrittenAsIs", "",
                 {{"ombrix", "a", "p=s #x ;y: %(z)s [b] ü"}, {"ombrix", "b", ""}},
                 "[ombrix]\na = p=s #x ;y: %(z)s [b] ü\nb =\n"},
        EditCase{"ConfigProfileSection", "[profile dev]\nregion = eu-west-1\n[profile ombrix]\nregion = ap-south-1\n",
                 {{"profile ombrix", "region", "us-east-1"}},
                 "[profile dev]\nregion = eu-west-1\n[profile ombrix]\nregion = us-east-1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// In the realigned case the 17-character key no longer counts once removed, so the column comes
// from "long_key_name" with 13, and "k" gets 12 spaces of padding. The case with two sections of
// the name also shows that "[x]", though empty, stays, because only sections of the given name are
// touched.
TEST(CredentialsIniRemove, TakesKeysWithTheirContinuationsAndEmptySectionsOnly) {
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"emptied section at the end", "[default]\nregion = x\n\n[ombrix]\naws_access_key_id = u\n",
       "[default]\nregion = x\n"},
      {"emptied section in the middle keeps its comment",
       "[ombrix]\n# mine\nAWS_ACCESS_KEY_ID = u\n  more\n\n[dev]\nk = v\n", "# mine\n[dev]\nk = v\n"},
      {"other keys stay, realigned", "[ombrix]\nlong_key_name     = 1\naws_access_key_id = u\nk = v\n",
       "[ombrix]\nlong_key_name = 1\nk             = v\n"},
      {"every section of the name", "[ombrix]\naws_access_key_id = a\n[x]\n[ombrix]\naws_access_key_id = b\n", "[x]\n"},
      {"nothing of ours", "[ombrix2]\naws_access_key_id = u\n", "[ombrix2]\naws_access_key_id = u\n"},
  };
  for (auto& c : cases) {
    auto doc = IniDocument::Parse(c.before);
    ASSERT_TRUE(doc) << c.name;
    doc->Remove("ombrix", "aws_access_key_id");
    // Several cases share this test, so the name tells which one failed.
    EXPECT_EQ(doc->Render(), c.after) << c.name;
  }
}

// The line number counts from 1, and each check reports the first line that breaks a rule.
TEST(CredentialsIniParse, TextThatIsNotIniIsRefusedWithItsLine) {
  // The first text needs its length of 17 because a plain literal would end at the NUL. Its
  // literal is split after \x7f since the "E" that follows is a hex digit and would join the
  // escape.
  struct Case {
    std::string text, want;
  } cases[] = {
      {std::string("[a]\nx = 1\n\x7f" "ELF\0\x01\x02", 17), "line 3: NUL byte"},
      {"[a]\nx = \x80\x81\n", "line 2: invalid UTF-8"},
      {"[a]\nx = \xC0\xAF\n", "line 2: invalid UTF-8"},
      {"[ombrix\nx = 1\n", "line 1: broken section header"},
      {"[]\n", "line 1: broken section header"},
      {"[a]\njust words\n", "line 2: key-value delimiter not found"},
      {"[a]\n = value\n", "line 2: empty key name"},
      {"[a]\nx = 1\rb = 2\n", "line 2: carriage return inside the line"},
  };
  for (const auto& c : cases) {
    auto doc = IniDocument::Parse(c.text);
    ASSERT_FALSE(doc) << c.want;
    // The whole message is compared, so extra text, such as the content of the refused line, would
    // fail.
    EXPECT_EQ(doc.error().text(), "not an INI file: " + c.want);
  }
}

TEST(CredentialsIniSet, ValuesTheToolsCouldNotReadBackAreRefusedWithoutTheValue) {
  const std::string before = "[ombrix]\nk = v\n";
  // The list covers line breaks, NUL, ASCII white space at either end, the multi-byte spaces
  // U+00A0 and U+3000, and a byte that is never valid in UTF-8. "a\0b" needs its length, or the
  // string would be just "a".
  for (std::string value : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3), std::string(" lead"),
                            std::string("trail "), std::string("\t"), std::string("nbsp\xC2\xA0"),
                            std::string("\xE3\x80\x80ideographic"), std::string("bad\xFF")}) {
    auto doc = IniDocument::Parse(before);
    ASSERT_TRUE(doc);
    auto s = doc->Set("ombrix", "aws_secret_access_key", value);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "value of aws_secret_access_key cannot be written to an INI file unchanged");
    // The section exists but the key does not, so a line inserted before the refusal would show up
    // here.
    EXPECT_EQ(doc->Render(), before);
  }
}

}  // namespace
}  // namespace ombrix::credentials
