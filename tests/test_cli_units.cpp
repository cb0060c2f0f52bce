// The pieces of kivplc in-process: field parsing, the index tree,
// and how the tool adds index entries without leaving partial rows behind.
#include <gtest/gtest.h>

#if __has_include("catalogue/IndexTree.h")

#include "FieldOptions.h"
#include "TestCatalogue.h"
#include "catalogue/Catalogue.h"
#include "catalogue/Copy.h"
#include "catalogue/Errors.h"
#include "catalogue/Fields.h"
#include "catalogue/IndexTree.h"

namespace {

using kivcat::Assignments;
using kivcat::Json;
using UsageError = kivcat::Invalid;

const std::vector<std::string> kNames = kivcat::ColumnNames(kivcat::kSpecColumns);

TEST(CliFields, SetOptionsJsonObjectsAndIntegers) {
  const std::pair<std::vector<std::string>, Assignments> parsed[] = {
      {{"points=16", "Description=8 in, 24 V"}, {{"POINTS", "16"}, {"DESCRIPTION", "8 in, 24 V"}}},
      {{"LISP=(setq a '(b . c))", "ADDRESS_FORMAT=%I%d=%d"},
       {{"LISP", "(setq a '(b . c))"}, {"ADDRESS_FORMAT", "%I%d=%d"}}},
      {{"RATING=", "RATING=24 V"}, {{"RATING", "24 V"}}},  // the last one given wins
  };
  for (const auto& [items, expected] : parsed) EXPECT_EQ(kivplc::ParseSetOptions(items, kNames), expected) << items[0];
  for (const char* bad : {"RATING", "RATINGS=1", "=1"})
    EXPECT_THROW(kivplc::ParseSetOptions({bad}, kNames), UsageError) << bad;

  auto read = [](const Json& object) {
    return kivcat::AssignmentsFromJson(object, {"BLOCK"}, {"SEQUENCE"}, {"CODE"}, "row");
  };
  EXPECT_EQ(read(Json{{"block", "IN"}, {"Sequence", -3}, {"CODE", 7}}),
            (Assignments{{"BLOCK", "IN"}, {"SEQUENCE", "-3"}}));
  for (const Json& bad : {Json{{"BLOCK", 5}}, Json{{"SEQUENCE", "3"}}, Json{{"SEQUENCE", 1.5}}, Json{{"BLOK", "IN"}},
                          Json::array(), Json("IN")})
    EXPECT_THROW(read(bad), UsageError) << bad.dump();

  EXPECT_EQ(kivcat::ParseInteger("-12", "N"), -12);
  for (const char* bad : {"", " 1", "1x", "0x10", "1.0", "99999999999999999999"})
    EXPECT_THROW(kivcat::ParseInteger(bad, "N"), UsageError) << bad;
}

ModDB::IndexData Row(const wchar_t* m, const wchar_t* s, const wchar_t* t, const wchar_t* table = L"") {
  return {m, s, t, table};
}

TEST(CliIndexTree, PartialRowsAndLetterCase) {
  auto tree = kivcat::BuildIndexTree({Row(L"ACME", L"", L""), Row(L"ACME", L"S1", L"T1", L"A_S1_T1"),
                                      Row(L"acme", L"s1", L"T2", L"A_S1_T2"), Row(L"ACME", L"S2", L""),
                                      Row(L"ACME", L"S1", L"t1", L"dup"), Row(L"Bare", L"", L"")});
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0].name, L"ACME");
  ASSERT_EQ(tree[0].series.size(), 2u);
  ASSERT_EQ(tree[0].series[0].types.size(), 2u);
  EXPECT_EQ(tree[0].series[0].types[0].table, L"A_S1_T1");
  EXPECT_EQ(tree[0].series[0].types[1].name, L"T2");
  EXPECT_TRUE(tree[0].series[1].types.empty());
  EXPECT_EQ(tree[1].name, L"Bare");
  EXPECT_TRUE(tree[1].series.empty());
}

// Index rows as (manufacturer, series, type) with whether a table is named.
std::vector<std::string> IndexRows(const kivtest::TempCatalogue& cat) {
  std::vector<std::string> rows;
  for (const auto& r : cat.Query("SELECT MANUFACTURER, SERIES, TYPE, TABLE_NAME FROM PLC_MANUFACTURER "
                                 "ORDER BY MANUFACTURER, SERIES, TYPE"))
    rows.push_back(r[0].value_or("") + "|" + r[1].value_or("") + "|" + r[2].value_or("") + "|" +
                   (r[3].value_or("").empty() ? "" : "table"));
  return rows;
}

// What the editor's page names: never a folder of the server's machine,
// never a password (the forms of which are Passwords.LeaveNoConnectionText's).
TEST(CliCatalogue, ShownNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"/srv/cad/Kästen groß.db", "Kästen groß.db"},
      {"plant.db", "plant.db"},
      {"postgres:///plant?host=/run/pg&password=geheim", "postgres:///plant?host=/run/pg&password=***"},
      {"PostgreSQL://cad:geheim@cad-server/plant", "PostgreSQL://cad:***@cad-server/plant"},
      {"postgresq://plant.db", "plant.db"},
  };
  for (const auto& [where, shown] : cases) EXPECT_EQ(kivcat::ShownName(where), shown);
}

TEST(CliCatalogue, AddingFillsTheRowThatListedTheParentAlone) {
  kivtest::TempCatalogue cat;
  kivcat::Catalogue db(cat.path().string());
  db.AddManufacturer(L"M");
  db.AddSeries(L"M", L"S");
  db.AddManufacturer(L"N");
  EXPECT_EQ(IndexRows(cat), (std::vector<std::string>{"M|S||", "N|||"}));
  db.AddType(L"M", L"S", L"T");
  db.AddType(L"M", L"S", L"U");
  db.AddSeries(L"M", L"R");
  db.AddType(L"N", L"Q", L"T");  // a new series' type fills the bare manufacturer row
  EXPECT_EQ(IndexRows(cat), (std::vector<std::string>{"M|R||", "M|S|T|table", "M|S|U|table", "N|Q|T|table"}));
  EXPECT_THROW(db.AddType(L"m", L"s", L"t"), kivcat::Refused);  // the engine's names ignore case

  // A series listed both alone and with a type (as another program may
  // leave it): filling in would rewrite the typed row too, so a new row.
  ASSERT_TRUE(db.Library().AddIndexData(L"M", L"R", L"V"));
  db.AddType(L"M", L"R", L"W");
  EXPECT_EQ(IndexRows(cat), (std::vector<std::string>{"M|R||", "M|R|V|table", "M|R|W|table", "M|S|T|table",
                                                      "M|S|U|table", "N|Q|T|table"}));
}

}  // namespace

#else
TEST(CliUnits, NeedTheTool) { GTEST_SKIP() << "kivplc is not built"; }
#endif
