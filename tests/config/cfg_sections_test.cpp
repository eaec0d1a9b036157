// Section rules over small documents, applied to a fresh store with a chosen rollout bucket.
#include "config/cfg_sections.h"

#include <gtest/gtest.h>

#include <functional>

#include "config/cfg_xml.h"

namespace {

// Each document body is wrapped in a root element, parsed, and applied to a value store with a
// given bucket and source; the expectations then read the store back. The single-document rules
// are rows of a table, and a parameterised test builds a new store for each row, applies the body
// and runs the row's own check. Separate tests apply several documents in turn to one store, to
// show what a later document replaces, extends or leaves alone. The last group does without the
// store and checks how the XML helpers read integers, encodings and child texts.
void Apply(ZCfgValues& values, const std::string& body, uint32_t bucket, CfgSource source = CfgSource::kLocalFile) {
  const CfgDocument doc = ParseCfgXml("<cfg>" + body + "</cfg>");
  // ASSERT_TRUE needs a void function and returns only from Apply, so after a parse failure the
  // caller still goes on to its checks with an unchanged store.
  ASSERT_TRUE(doc.root) << body;
  ApplyCfgSections(doc.root, values, bucket, source);
}

// Copies a list into owned strings so that it can be compared as a whole. The count bounds the
// loop, so a null urls pointer with count 0 is never read.
std::vector<WString> Urls(const BackupUrlInfo* info) {
  std::vector<WString> out;
  for (uint32_t i = 0; i < info->count; ++i) out.emplace_back(info->urls[i]);
  return out;
}

// One row: the input and a check that sees the finished store as const. Because the check is code,
// a row can look at several slots, a table or a pointer at once.
struct SectionCase {
  const char* name;
  const char* body;
  uint32_t bucket;
  CfgSource source;
  std::function<void(const ZCfgValues&)> check;
};

// A gate is on while the bucket is below its percent, so 50 admits bucket 49 but not 50. Channel
// rows use percent 10000 with bucket 0, which puts them well inside the gate and leaves only the
// rule under test to decide.
const SectionCase kSectionCases[] = {
    {"GateOnJustBelowThePercent", "<basecfg><upsignlogp>50</upsignlogp></basecfg>", 49, CfgSource::kLocalFile,
     [](const ZCfgValues& v) { EXPECT_EQ(v.Number(kNumUpSignLogFlag), 1u); }},
    {"GateOffAtThePercent", "<basecfg><upsignlogp>50</upsignlogp></basecfg>", 50, CfgSource::kLocalFile,
     [](const ZCfgValues& v) { EXPECT_EQ(v.Number(kNumUpSignLogFlag), 0u); }},
    {"NegativeGateAdmitsEveryBucket", "<basecfg><upblacklogp>-1</upblacklogp></basecfg>", 9999, CfgSource::kLocalFile,
     [](const ZCfgValues& v) { EXPECT_EQ(v.Number(kNumUpBlackLogFlag), 1u); }},
    {"ZnsGateZeroSwitchesZnsOff", "<basecfg><usezns>0</usezns></basecfg>", 0, CfgSource::kLocalFile,
     [](const ZCfgValues& v) { EXPECT_EQ(v.Number(kNumZnsFlag), 0u); }},
    {"SecondsScaledOnlyWhenPresent", "<interval><checkfsg>7</checkfsg></interval>", 0, CfgSource::kLocalFile,
     [](const ZCfgValues& v) {
       // 7 seconds are stored as 7000 milliseconds. The other two intervals are not in the body,
       // so they must read back as plain defaults; scaling the whole section regardless would
       // multiply 7200000 by 1000 as well.
       EXPECT_EQ(v.Number(kNumCheckFsg), 7000u);
       EXPECT_EQ(v.Number(kNumFalseSign), 7200000u);
       EXPECT_EQ(v.Number(kNumUpSignLog), 1296000u);
     }},
    {"ScaledValueSaturates", "<validtime><tmpwsign>4294968</tmpwsign><gray>99</gray></validtime>", 0,
     CfgSource::kLocalFile,
     [](const ZCfgValues& v) {
       // 4294968 times 1000 is 4294968000, which is 705 above the largest 32-bit value, so the
       // result is clamped. A wrapped product would be 704, turning a very long time into less
       // than a second. The gray value of the same section is not scaled.
       EXPECT_EQ(v.Number(kNumTmpWSign), 0xFFFFFFFFu);
       EXPECT_EQ(v.Number(kNumGray), 99u);
     }},
    {"HugeNumberReadsAsAllOnes", "<sizectrl><maxzip>99999999999</maxzip></sizectrl>", 0, CfgSource::kLocalFile,
     [](const ZCfgValues& v) { EXPECT_EQ(v.Number(kNumMaxZip), 0xFFFFFFFFu); }},
    {"EmptyValueKeepsTheDefault", "<baseurl><query></query></baseurl><sizectrl><maxzip/></sizectrl>", 0,
     CfgSource::kLocalFile,
     [](const ZCfgValues& v) {
       // A start tag with its end tag and a self-closed tag both count as no value, so the slot
       // keeps its default instead of turning into an empty URL or a zero limit.
       EXPECT_EQ(WString(v.Url(kUrlQuery)), DefaultCfgUrl(kUrlQuery));
       EXPECT_EQ(v.Number(kNumMaxZip), 0x6400000u);
     }},
    {"OnceQueryZeroBecomes255", "<sizectrl><oncequery>0</oncequery></sizectrl>", 0, CfgSource::kLocalFile,
     [](const ZCfgValues& v) { EXPECT_EQ(v.Number(kNumOnceQuery), 255u); }},
    {"OnceQuery300Becomes255", "<sizectrl><oncequery>300</oncequery></sizectrl>", 0, CfgSource::kLocalFile,
     [](const ZCfgValues& v) { EXPECT_EQ(v.Number(kNumOnceQuery), 255u); }},
    {"OnceQuery255Stays", "<sizectrl><oncequery>255</oncequery></sizectrl>", 0, CfgSource::kLocalFile,
     [](const ZCfgValues& v) { EXPECT_EQ(v.Number(kNumOnceQuery), 255u); }},
    {"BackupListCountsAreTheirOwn", "<backupurl><zns><url>http://127.0.0.9/z</url></zns></backupurl>", 0,
     CfgSource::kLocalFile,
     [](const ZCfgValues& v) {
       // A list in the document replaces that list alone, together with its count. The upload list
       // is not mentioned, so it still reports its own two entries.
       EXPECT_EQ(Urls(v.Backup(kBackupZns)), std::vector<WString>{u"http://127.0.0.9/z"});
       EXPECT_EQ(v.Backup(kBackupUploadFile)->count, 2u);
     }},
    {"BackupListWithoutUrlsIsEmpty", "<backupurl><query><other/></query></backupurl>", 0, CfgSource::kLocalFile,
     [](const ZCfgValues& v) {
       // Unlike an empty text, a list element without any url child does replace the default: the
       // two built-in entries give way to none. The array pointer is null then, so readers have to
       // go by the count.
       EXPECT_EQ(v.Backup(kBackupQuery)->count, 0u);
       EXPECT_EQ(v.Backup(kBackupQuery)->urls, nullptr);
     }},
    {"ChannelWithoutPercentNeverCounts",
     "<limitedquery><channel>a</channel><channel percent=\"10000\">b</channel></limitedquery>"
     "<limitedzqsquery><channel>4</channel><channel percent=\"10000\">5</channel></limitedzqsquery>",
     0, CfgSource::kLocalFile,
     [](const ZCfgValues& v) {
       // Even at bucket 0, the lowest there is, the entries without a percent stay out, so a
       // missing percent acts like 0 and not like an open gate.
       EXPECT_EQ(v.tables().limitedQuery, std::set<WString>{u"b"});
       EXPECT_EQ(v.tables().limitedZqsQuery, std::set<uint32_t>{5});
     }},
    {"ScanCtlFirstEntryWins",
     "<scanctl><channel percent=\"10000\" ctl=\"3\">c</channel><channel percent=\"10000\" ctl=\"9\">c</channel>"
     "<channel percent=\"10000\">noctl</channel></scanctl>",
     0, CfgSource::kLocalFile,
     [](const ZCfgValues& v) {
       // The document order decides: the later entry for c does not overwrite 3 with 9. The entry
       // without a ctl is dropped although its percent admits it.
       EXPECT_EQ(v.tables().scanCtl, (std::map<WString, uint32_t>{{u"c", 3}}));
     }},
    {"EmergencyTwoExtensionsOneChannel",
     "<emergquery><channel percent=\"10000\">.exe;.dll#channel10</channel></emergquery>", 0, CfgSource::kLocalFile,
     [](const ZCfgValues& v) {
       // The text puts the extensions before the hash and the channel after it, but the map is
       // keyed by channel, so one entry gives one key with a set of two extensions.
       EXPECT_EQ(v.tables().emergency, (std::map<WString, std::set<WString>>{{u"channel10", {u".exe", u".dll"}}}));
     }},
    {"EmergencyShortChannelPartIgnored",
     "<emergquery><channel percent=\"10000\">.exe#abcdef</channel><channel percent=\"10000\">#abcdefgh</channel>"
     "</emergquery>",
     0, CfgSource::kLocalFile, [](const ZCfgValues& v) { EXPECT_TRUE(v.tables().emergency.empty()); }},
    {"EmergencySplitsAtTheLastHash",
     "<emergquery><channel percent=\"10000\">.a#b;;.c#chan1234;chan5678</channel></emergquery>", 0,
     CfgSource::kLocalFile,
     [](const ZCfgValues& v) {
       // Only the last hash separates the two halves, which keeps .a#b as one extension. The empty
       // piece between the two semicolons is skipped, and both channels receive the full set.
       const std::set<WString> extensions{u".a#b", u".c"};
       EXPECT_EQ(v.tables().emergency,
                 (std::map<WString, std::set<WString>>{{u"chan1234", extensions}, {u"chan5678", extensions}}));
     }},
    {"WhiteZqgNeedsGateAndVersion",
     "<whitezqg><zqg percent=\"10000\" version=\"12\">http://127.0.0.1/w</zqg></whitezqg>", 0, CfgSource::kLocalFile,
     [](const ZCfgValues& v) {
       EXPECT_EQ(v.tables().whiteZqgVersion, 12u);
       EXPECT_EQ(v.tables().whiteZqgUrl, u"http://127.0.0.1/w");
     }},
    {"WhiteZqgWithoutVersionChangesNothing", "<whitezqg><zqg percent=\"10000\">http://127.0.0.1/w</zqg></whitezqg>", 0,
     CfgSource::kLocalFile, [](const ZCfgValues& v) { EXPECT_TRUE(v.tables().whiteZqgUrl.empty()); }},
    {"CloseCloudOnlyFromTheServer", "<closecloud flag=\"1\"/>", 0, CfgSource::kLocalFile,
     [](const ZCfgValues& v) { EXPECT_EQ(v.Number(kNumCloseCloud), 0u); }},
    {"CloseCloudFromTheServer", "<closecloud flag=\"1\"/>", 0, CfgSource::kServer,
     [](const ZCfgValues& v) { EXPECT_EQ(v.Number(kNumCloseCloud), 1u); }},
    {"FileNamesThatLeaveTheFolderAreRefused",
     "<basecfg><wnfsg>../../etc/x</wnfsg><wbfsg>sub/x.fsg</wbfsg><wdfsg>a\\b</wdfsg><basedb>..</basedb>"
     "<wdssg>mine.ssg</wdssg></basecfg>",
     0, CfgSource::kServer,
     [](const ZCfgValues& v) {
       // A slash, a backslash or the name of the parent folder makes a name unacceptable, even
       // from the server, and the default stays. The plain name in the same document is still
       // taken, so one refused name does not void the others.
       EXPECT_EQ(v.FileName(kFileWnFsg), u"zqbw_wi.fsg");
       EXPECT_EQ(v.FileName(kFileWbFsg), u"zqbw_wib.fsg");
       EXPECT_EQ(v.FileName(kFileWdFsg), u"zqbw_wid.fsg");
       EXPECT_EQ(v.FileName(kFileBaseDb), u"zqbwbase.dat");
       EXPECT_EQ(v.FileName(kFileWdSsg), u"mine.ssg");
     }},
};

class SectionTable : public testing::TestWithParam<SectionCase> {};

// The store is local to the test body, so no row sees what another one left behind and the rows
// can run in any order.
TEST_P(SectionTable, AppliesItsRule) {
  ZCfgValues values;
  Apply(values, GetParam().body, GetParam().bucket, GetParam().source);
  GetParam().check(values);
}

// The row name becomes part of the test name, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cfg, SectionTable, testing::ValuesIn(kSectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CfgSections, TablesAreReplacedButTheEmergencyMapOnlyGrows) {
  ZCfgValues values;
  Apply(values,
        "<usenamecache><channel percent=\"10000\">old</channel></usenamecache>"
        "<emergquery><channel percent=\"10000\">.exe#channel1</channel></emergquery>",
        0);
  Apply(values,
        "<usenamecache><channel percent=\"10000\">new</channel></usenamecache>"
        "<emergquery><channel percent=\"10000\">.scr#channel2</channel></emergquery>",
        0);
  // The name cache section replaces its whole table, so old is gone. The emergency section adds to
  // its map, so channel1 from the first document and channel2 from the second make two keys.
  EXPECT_EQ(values.tables().useNameCache, std::set<WString>{u"new"});
  EXPECT_EQ(values.tables().emergency.size(), 2u);
  Apply(values, "<interval/>", 0);  // a document without the section keeps the table
  EXPECT_EQ(values.tables().useNameCache, std::set<WString>{u"new"});
}

// Callers hold raw pointers into the store, so a text must stay valid after its slot has been
// given a new one. Both pointers are taken before the second document and read after it.
TEST(CfgSections, ReplacedTextsAndListsStayReadable) {
  ZCfgValues values;
  Apply(values, "<baseurl><query>http://127.0.0.1/one</query></baseurl>", 0);
  const WCHAR* before = values.Url(kUrlQuery);
  const BackupUrlInfo* list = values.Backup(kBackupQuery);
  Apply(values, "<baseurl><query>http://127.0.0.1/two</query></baseurl><backupurl><query/></backupurl>", 0);
  EXPECT_EQ(WString(before), u"http://127.0.0.1/one");
  // The second document sets the query list to an empty one. The list held here still has its two
  // entries, which shows that a replacement is not written into the old object.
  EXPECT_EQ(list->count, 2u);
  EXPECT_EQ(WString(list->urls[1]), u"http://127.0.0.3:80/query2");
  EXPECT_EQ(WString(values.Url(kUrlQuery)), u"http://127.0.0.1/two");
}

// Blanks and a plus sign are skipped, reading stops at the first character that is not a digit,
// and no digits or null give 0. All ones is ambiguous: it stands for -1, for the true maximum
// 4294967295 and for anything out of range in either direction.
TEST(CfgXml, IntegersReadLikeStrtoulOn32Bits) {
  EXPECT_EQ(ParseCfgInteger("  42"), 42u);
  EXPECT_EQ(ParseCfgInteger("+7x"), 7u);
  EXPECT_EQ(ParseCfgInteger("-1"), 0xFFFFFFFFu);
  EXPECT_EQ(ParseCfgInteger("4294967295"), 0xFFFFFFFFu);
  EXPECT_EQ(ParseCfgInteger("4294967296"), 0xFFFFFFFFu);
  EXPECT_EQ(ParseCfgInteger("-99999999999"), 0xFFFFFFFFu);
  EXPECT_EQ(ParseCfgInteger("abc"), 0u);
  EXPECT_EQ(ParseCfgInteger(nullptr), 0u);
}

TEST(CfgXml, TextThatIsNotUtf8IsRefused) {
  // The byte F1 opens a four-byte sequence, but a second F1 is not a continuation byte.
  EXPECT_FALSE(ParseCfgXml("<cfg><a>\xF1\xF1</a></cfg>").root);
  EXPECT_FALSE(ParseCfgXml("<cfg>\xC0\xAF</cfg>").root);                        // overlong '/'
  // The length is given because a plain C string would end at the NUL and never carry the bad
  // byte: 19 characters of XML, the NUL and F1 make 21.
  EXPECT_TRUE(ParseCfgXml(std::string("<cfg><a>x</a></cfg>\0\xF1", 21)).root);  // after the NUL: ignored
  EXPECT_TRUE(ParseCfgXml("\xEF\xBB\xBF<cfg>\xE4\xB8\xAD</cfg>").root);
}

TEST(CfgXml, OnlyATextFirstNodeIsAValue) {
  const CfgDocument doc = ParseCfgXml("<r><s><a>x</a><b><i/>y</b><c/></s></r>");
  const TiXmlElement* s = doc.root->FirstChildElement("s");
  // Only the first child node is looked at. In b the element i comes before the text y, so y is
  // not found, and the result is the same null as for the empty c and the absent d.
  EXPECT_STREQ(CfgChildText(s, "a"), "x");
  EXPECT_EQ(CfgChildText(s, "b"), nullptr);
  EXPECT_EQ(CfgChildText(s, "c"), nullptr);
  EXPECT_EQ(CfgChildText(s, "d"), nullptr);
}

}  // namespace
