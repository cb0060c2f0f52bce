// kivplc through the built tool: exit statuses and the texts that say who
// refused, confirmation of removals, terminal positions, copies, diffs,
// imports, backups, broken catalogues checked and
// repaired; whole catalogues exported and imported; Access catalogues read
// and imported; catalogues on a database server, with passwords kept out of
// every text.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "KivPlcDbIO.h"
#include "KivPmOleDbFiles.h"
#include "PgCatalogue.h"
#include "catalogue/Document.h"
#include "cli_run.h"
#include "test_access_fixtures.h"

namespace {

namespace fs = std::filesystem;
using clitest::RunOn;
using clitest::Step;
using clitest::Tool;
using kivtest::TempCatalogue;
using nlohmann::json;

const std::string M = "Kessler & O'Neil", S = "KX200", T = "Digital Input";

// Type M / S / T holding module KX-DI16 (16 points).
class Commands : public clitest::CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (IsSkipped()) return;
    // Made in-process: the commands that add entries and modules have tests of their own.
    kivcat::Catalogue db(cat.path().string());
    const auto doc = kivcat::Json::parse(
        R"({"format": "kivplc-catalogue", "version": 1, "manufacturers": [{"name": "Kessler & O'Neil",
      "series": [{"name": "KX200", "types": [{"name": "Digital Input", "modules": [{"CODE": "KX-DI16", "POINTS": "16", "terminals": []}]}]}]}]})");
    ASSERT_EQ(kivcat::ImportCatalogue(db, doc, {}).counts.refused, 0u);
  }
  // The module's terminal positions, read from the file: cheaper than a run of `show`.
  std::vector<long> Sequences() {
    std::vector<long> sequences;
    for (const auto& row :
         cat.Query("SELECT SEQUENCE FROM [Kessler_&_O'Neil_KX200_Digital_Input_Data] ORDER BY SEQUENCE"))
      sequences.push_back(std::stol(row[0].value()));
    return sequences;
  }
};

TEST_F(Commands, ExitStatusesAndTheTextsThatSayWhy) {
  const std::string missing = (dir.path() / "missing.db").string(), mdb = dir.path() / "plant.mdb",
                    notes = dir.path() / "notes.db";
  fs::copy_file(cat.path(), mdb);  // an SQLite catalogue: the engine goes by the first bytes
  std::ofstream(notes) << "not a catalogue\n";
  auto none = Tool({"tree"});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("no catalogue given"), std::string::npos) << none.err;
  const size_t tables = cat.Tables().size();
  Steps({
      {{"tree"}, 0, M},
      {{"tre"}, 2, "did you mean 'tree'?"},
      {{"-c", missing, "tree"}, 2, "no catalogue at " + missing},
      {{"-c", notes, "tree"}, 1, "kivplc: cannot open the catalogue \"" + notes + "\": it is not an SQLite"},
      {{"-c", "postgresql:///plant?host=" + missing, "tree"},
       3,  // no server answering: libpq's reason, and worth trying again
       "kivplc: cannot open the catalogue \"postgresql:///plant?host=" + missing + "\": connection to server on"},
      {{"-c", mdb, "add", "manufacturer", "ACME"}, 0, ""},
      {{"styles", "12"}, 2, "not in range"},
      {{"styles", "abc"}, 2, "'abc' is not a style number: styles are numbered 1 to 9"},
      {{"module", "set", M, S, T, "KX-DI16", "--set", "POINTS="}, 2, "cannot clear POINTS"},
      {{"module", "set", M, S, T, "KX-DI16", "--set", "CODE=KX-DI16B"}, 2, "CODE"},
      // The engine's own text for a refused change.
      {{"module", "set", M, S, T, "KX-DI16", "--set", "category=LONGER THAN TEN"},
       1,
       "CATEGORY holds at most 10 characters"},
      {{"modules", M, S, "Analog Input"}, 1, "no type " + M + " / " + S + " / Analog Input"},
      // Letters beyond A to Z keep their case in a file: the listed spelling is named.
      {{"add", "series", M, "Gerätebau Ü"}, 0, ""},
      {{"modules", M, "GERÄTEBAU ü", T}, 1, "no series " + M + " / GERÄTEBAU ü; the catalogue lists \"Gerätebau Ü\""},
      {{"tree", "kessler & o'neil", "gerätebau ü"}, 1, "lists \"Gerätebau Ü\""},
      // find folds every letter's case, and finding nothing is an exit status of its own.
      {{"module", "set", M, S, T, "KX-DI16", "--set", "DESCRIPTION=Grösse 2, 24 V"}, 0, ""},
      {{"find", "GRÖSSE"}, 0, "KX-DI16"},
      {{"find", "none such"}, 1, ""},
      {{"init", cat.path().string()}, 1, "exists already"},
      {{"import", dir.path().string()}, 2, "is a folder"},
      // Renames keep entries apart; a change of letter case alone is the same entry.
      {{"add", "manufacturer", "Aldermoor Controls"}, 0, ""},
      {{"rename", "manufacturer", "Aldermoor Controls", "KESSLER & o'neil"}, 1, "would merge"},
      {{"rename", "manufacturer", "Aldermoor Controls", "ALDERMOOR Controls"}, 0, ""},
      // Prompt texts: looked up, added, changed as the engine compares, removed.
      {{"prompts", "add", "Select a module", "Modul wählen"}, 0, ""},
      {{"prompts", "set", "select a MODULE", "Baugruppe wählen"}, 0, "changed 1 row"},
      {{"prompts", "set", "Unknown", "x"}, 1, ""},
      {{"prompts", "Select a module", "--json"}, 0, R"("text": "Baugruppe wählen")"},
      {{"prompts", "Terminal", "--json"}, 0, R"("text": "Terminal")"},  // not found: the prompt itself
      {{"prompts", "remove", "Select a module", "--yes"}, 0, "removed 1 row"},
      {{"prompts"}, 0, "(no prompts"},
      // A style is made by its first change; later ones change only what they give.
      {{"styles", "4"}, 1, ""},
      {{"style", "set", "4", "--stdin"}, 0, "", R"({"STYLE": 4, "BOX_TOP": "2.5", "BOX_LEFT": "0"})"},
      {{"style", "set", "4", "--set", "box_right=1.75"}, 0, ""},
      {{"styles", "4", "--json"}, 0, R"("BOX_RIGHT": "1.75",
    "BOX_LEFT": "0",
    "BOX_TOP": "2.5",
    "BOX_BOTTOM": "",)"},
      {{"style", "set", "4", "--set", "BOX_TOP="}, 2, ""},
      {{"style", "set", "5", "--stdin"}, 2, "", R"({"STYLE": 4, "BOX_TOP": "1"})"},
      // Removals without a terminal ask for --yes and change nothing.
      {{"terminal", "add", M, S, T, "KX-DI16", "--set", "BLOCK=IN"}, 0, ""},
      {{"terminal", "add", M, S, T, "KX-DI16", "--stdin"},
       1,
       "holds a row already",
       R"([{"SEQUENCE": 1, "BLOCK": "TWICE"}])"},
      {{"module", "remove", M, S, T, "KX-DI16"}, 2, "pass --yes"},
      {{"terminal", "remove", M, S, T, "KX-DI16"}, 2, "pass --yes"},
      {{"remove", "type", M, S, T}, 2, "pass --yes"},
      {{"remove", "manufacturer", M}, 2, "pass --yes"},
      {{"module", "rename", M, S, T, "KX-DI16", "KX-DI16A"}, 0, ""},
      {{"show", M, S, T, "KX-DI16"}, 1, ""},
      {{"terminal", "remove", M, S, T, "KX-DI16A", "--yes"}, 0, "removed 1 terminal row"},
      {{"remove", "type", M, S, T, "--yes"}, 0, "dropped 2 tables with 1 module"},
  });
  EXPECT_EQ(cat.Tables().size(), tables - 2);

  if (kivtest::AccessFixtures().empty()) return;
  const std::string access = kivtest::AccessFixtures() / "catalogue-small.mdb", into = dir.path() / "n.db";
  const std::string nwind = kivtest::AccessFixtures() / "foreign/nwind.mdb";
  Steps({{{"-c", access, "add", "manufacturer", "New Maker"}, 1, "is a read-only Access file"},
         {{"-c", nwind, "tree"}, 1, "holds none of the tables PLC_MANUFACTURER"},
         {{"import-access", nwind, into}, 1, "holds no catalogue tables"}});
  EXPECT_FALSE(fs::exists(into));
}

// A change held up by another connection for longer than the catalogue
// waits exits 3, so that a script may try it again.
TEST(ExitStatus, AChangeHeldUpByAnotherConnectionMayBeTriedAgain) {
  if (!clitest::ToolBuilt()) GTEST_SKIP() << "built without kivplc";
  const kivtest::PgCatalogue server;
  const std::string uri = kivtest::Utf8(CString(server.uri().c_str()));
  server.Exec("INSERT INTO PLC_STYLES ([STYLE]) VALUES (1); BEGIN; UPDATE PLC_STYLES SET [BOX_TOP]='1'");
  const auto r = Tool({"-c", uri + "&options=-c%20lock_timeout%3D200", "style", "set", "1", "--set", "BOX_TOP=2"});
  server.Exec("COMMIT");
  EXPECT_EQ(r.status, 3) << r.err;
}

// Rows without SEQUENCE follow the last one; ranges run to "end"; negative
// positions, as Access catalogues hold them, where -1 is also the library's
// "no bound", so it is removed through a neighbouring free position.
TEST_F(Commands, TerminalPositions) {
  ASSERT_EQ(
      On({"terminal", "add", M, S, T, "KX-DI16", "--stdin"}, R"([{"BLOCK": "A"}, {"BLOCK": "B"}, {"SEQUENCE": 4}, {}])")
          .status,
      0);
  ASSERT_EQ(On({"terminal", "add", M, S, T, "KX-DI16", "--set", "BLOCK=F"}).status, 0);
  ASSERT_EQ(Sequences(), (std::vector<long>{1, 2, 4, 5, 6}));
  const struct {
    std::vector<std::string> range;
    int status;
    std::vector<long> left;
    const char* rows = nullptr;  // added first
  } steps[] = {
      {{"3"}, 1, {1, 2, 4, 5, 6}},  // holds no row
      {{"2", "4"}, 0, {1, 5, 6}},
      {{"5", "end"}, 0, {1}},
      {{"1"}, 0, {}},
      {{"-2"},
       0,
       {-3, -1, 0, 2},
       R"([{"SEQUENCE": -3}, {"SEQUENCE": -2}, {"SEQUENCE": -1}, {"SEQUENCE": 0}, {"SEQUENCE": 2}])"},
      {{"-1"}, 1, {-3, -1, 0, 2}},  // 0 holds a row: no free neighbour on that side
      {{"0"}, 0, {-3, -1, 2}},
      {{"-1"}, 0, {-3, 2}},
      {{"-3", "end"}, 0, {}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.range[0]);
    if (s.rows) {
      ASSERT_EQ(On({"terminal", "add", M, S, T, "KX-DI16", "--stdin"}, s.rows).status, 0);
    }
    std::vector<std::string> args{"terminal", "remove", M, S, T, "KX-DI16", "--yes"};
    args.insert(args.end(), s.range.begin(), s.range.end());
    EXPECT_EQ(On(args).status, s.status);
    EXPECT_EQ(Sequences(), s.left);
  }
}

TEST_F(Commands, CopiesAndDiffsBetweenCatalogues) {
  Steps({{{"module", "add", M, S, T, "KX-DI8", "--set", "DESCRIPTION=8 inputs"}, 0, ""},
         {{"terminal", "add", M, S, T, "KX-DI16", "--set", "BLOCK=IN"}, 0, ""}});
  kivtest::TempCatalogue other;
  const std::string to = other.path().string();
  const struct {
    Step step;
    std::string diffSays;  // `diff` afterwards: "" the same, else a text of its output
  } steps[] = {
      {{{"module", "copy", M, S, T, "KX-DI16", M, S, T, "--to", to}, 0, "1 module with 1 terminal row"},
       "module KX-DI8"},
      {{{"type", "copy", M, S, T, M, S, T, "--to", to}, 0, "1 as in the document"}, ""},
      {{{"-c", to, "module", "set", M, S, T, "KX-DI8", "--set", "DESCRIPTION=eight"}, 0, ""},
       "\"8 inputs\" | \"eight\""},
      {{{"type", "copy", M, S, T, M, S, T, "--to", to}, 1, "exists already and differs"}, "eight"},
      {{{"type", "copy", M, S, T, M, S, T, "--to", to, "--skip-existing"}, 0, "left as they were: 2 modules"}, "eight"},
      {{{"type", "copy", M, S, T, M, S, T, "--to", to, "--replace"}, 0, ""}, ""},
  };
  for (const auto& s : steps) {
    Steps({s.step});
    auto d = Tool({"diff", cat.path().string(), to});
    EXPECT_EQ(d.status, s.diffSays.empty() ? 0 : 1) << d.err;
    EXPECT_NE(d.out.find(s.diffSays.empty() ? "hold the same" : s.diffSays), std::string::npos) << d.out;
  }
  // A second index row for the type: the tree looks the same, the rows do
  // not.  A type of one side only is named once, by the tree.
  other.Exec("INSERT INTO PLC_MANUFACTURER SELECT * FROM PLC_MANUFACTURER");
  Steps({{{"-c", to, "add", "type", M, S, "Extra"}, 0, ""}});
  const std::string said = Tool({"diff", cat.path().string(), to}).out;
  EXPECT_NE(said.find("only in " + to + ": " + M + " / " + S + " / Extra\nonly in " + to + ": index row " + M + " / " +
                      S + " / " + T + " (table "),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("\n2 differences\n"), std::string::npos) << said;
  Steps({{{"module", "copy", M, S, T, "KX-DI16", M, S, "Copy", "--as", "KX-C"}, 0, "1 type"}});
  EXPECT_EQ(json::parse(On({"show", M, S, "Copy", "KX-C", "--json"}).out)["terminals"].size(), 1u);
}

// Refusals that keep a catalogue whole, then a catalogue broken the ways a
// failed import or another program leaves one: read, checked, repaired.
TEST_F(Commands, NothingLost) {
  const std::string out = dir.path() / "out.json";
  cat.Exec("ALTER TABLE [Kessler_&_O'Neil_KX200_Digital_Input] DROP COLUMN CATEGORY");  // as tables made before it
  Steps({{{"module", "add", M, S, T, "KX-C", "--set", "CATEGORY=X"}, 1, "has no CATEGORY column"},
         {{"add", "type", M, S, "Digital_Input"}, 1, "is the table of type"},
         {{"rename", "type", M, S, T, "Old"}, 0, ""},
         {{"add", "type", M, S, T}, 1, "is the table of type " + M + " / " + S + " / Old"},
         {{"export", "-o", cat.path().string()}, 1, "is a catalogue file"},
         {{"export", "-o", out}, 0, ""},
         {{"export", "-o", out}, 1, "exists already"},
         {{"export", "-o", out, "--force"}, 0, ""},
         {{"check"}, 0, "the catalogue is consistent"}});
  EXPECT_TRUE(json::parse(kivtest::ReadFile(out)).is_object());

  cat.Exec(
      "DROP TABLE [Kessler_&_O'Neil_KX200_Digital_Input_Data]; CREATE TABLE Stray (x);"
      "INSERT INTO PLC_MANUFACTURER VALUES ('B', 'S', 'T', 'Gone')");
  Steps({{{"tree"}, 0, "tables missing"},
         {{"export"}, 0, ""},
         {{"check"}, 1, "has no Kessler_&_O'Neil_KX200_Digital_Input_Data"},
         {{"check"}, 1, "B / S / T: tables missing"},
         {{"check"}, 1, "table Stray is named by no index row"},
         {{"check", "--repair"}, 1, ""},  // Stray stays without --yes
         {{"check", "--repair", "--yes"}, 0, ""}});
  EXPECT_EQ(On({"check"}).out, "the catalogue is consistent\n");
  EXPECT_EQ(json::parse(On({"show", M, S, "Old", "KX-DI16", "--json"}).out)["POINTS"], "16");  // kept its row
}

// Runs `sql` on `file` in a process that ends without closing it, as a
// host that crashed would, leaving its journal or write-ahead log behind.
void CrashAfter(const fs::path& file, const std::string& sql) {
  // Never closed: the child leaves by _exit, and the object is not destroyed.
  kivtest::ChildProcess([&](const auto&) { (new kivtest::SqliteFile(file))->Exec(sql); }).Wait();
}

// backup and restore while a host holds the catalogue open, each over a
// file that a crashed writer left with a journal that must not be applied
// to the new content.
TEST_F(Commands, BackupAndRestoreAreSafeWhileHostsAreConnected) {
  const fs::path backup = dir.path() / "backup.db";
  kivtest::SqliteFile host(cat.path());
  auto exported = [](const fs::path& file) { return Tool({"-c", file.string(), "export"}).out; };
  const fs::path note = dir.path() / "note.txt";
  std::ofstream(note) << "not a catalogue";
  Steps({{{"backup", backup.string()}, 0, ""},
         {{"backup", note.string(), "--force"}, 1, "is not an SQLite file"},
         {{"export", "-o", cat.path().string(), "--force"}, 1, "is a catalogue file"},
         {{"backup", backup.string()}, 1, "exists already"},
         {{"backup", cat.path().string(), "--force"}, 1, "is the catalogue itself"},
         {{"restore", clitest::Sample()}, 1, "is not an SQLite catalogue"},
         {{"-c", "postgresql://cad@server/plant", "backup", backup.string()}, 1, "use pg_dump"}});
  const std::string saved = exported(cat.path());
  EXPECT_EQ(exported(backup), saved);

  // Opened by the tool, the backup keeps a write-ahead log, where the crashed
  // writer's changes stay until a checkpoint.
  const std::string log = backup.string() + "-wal";
  CrashAfter(backup, "PRAGMA wal_autocheckpoint = 0; DELETE FROM PLC_MANUFACTURER; DELETE FROM PLC_STYLES");
  ASSERT_TRUE(fs::exists(log) && fs::file_size(log) > 0);
  ASSERT_EQ(On({"backup", backup.string(), "--force"}).status, 0);
  EXPECT_FALSE(fs::exists(log) && fs::file_size(log) > 0);
  EXPECT_EQ(exported(backup), saved);

  ASSERT_EQ(On({"module", "remove", M, S, T, "KX-DI16", "--yes"}).status, 0);
  CrashAfter(cat.path(), "PRAGMA wal_autocheckpoint = 0; INSERT INTO PLC_MSG VALUES ('left', 'in the log')");
  auto restored = On({"restore", backup.string()});
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(exported(cat.path()), saved);
  EXPECT_EQ(host.Query("SELECT COUNT(*) FROM [Kessler_&_O'Neil_KX200_Digital_Input]")[0][0], "1");
  EXPECT_EQ(host.Query("PRAGMA integrity_check")[0][0], "ok");
}

// Export and import of whole catalogues, Access files among the sources.
class Transfer : public clitest::CliTest {
 protected:
  // Writes `doc` into the test's directory and imports it into the
  // catalogue (a file or a URI).
  clitest::Result Import(const std::string& into, const json& doc, std::vector<std::string> extra = {}) {
    auto file = dir.path() / ("doc" + std::to_string(++files) + ".json");
    std::ofstream(file) << doc.dump();
    extra.insert(extra.begin(), {"-c", into, "import", file.string()});
    return clitest::Tool(extra);
  }
  json Export(const std::string& from) {
    auto r = clitest::Tool({"-c", from, "export"});
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out);
  }
  int files = 0;
};

// One type with the given modules.
json Document(const json& modules) {
  json doc = json::parse(R"({"format": "kivplc-catalogue", "version": 1, "manufacturers": [{"name": "Kessler & O'Neil",
                             "series": [{"name": "KX200", "types": [{"name": "Digital Input"}]}]}]})");
  doc["manufacturers"][0]["series"][0]["types"][0]["modules"] = modules;
  return doc;
}

json Module(const std::string& code, const std::string& description, const json& terminals = json::array()) {
  return {{"CODE", code}, {"DESCRIPTION", description}, {"terminals", terminals}};
}

json Row(int sequence, const std::string& block) { return {{"SEQUENCE", sequence}, {"BLOCK", block}}; }

// `source` (a document, or an Access file through import-access) into a
// new catalogue, which is consistent; its export, imported into another,
// exports the same bytes.  The sample's file is itself such an export, so
// it must come back as it is; an Access file's own export is the imported
// catalogue's (the import's rows against the manifests are the Access
// tests').  Returns what import-access printed.
std::string RoundTrip(const fs::path& dir, const std::string& source) {
  SCOPED_TRACE(source);
  std::string printed;
  const std::string name = fs::path(source).filename(), first = dir / (name + ".db"), second = dir / (name + ".2.db");
  const std::string document = dir / (name + ".export.json");
  const bool access = name.ends_with(".mdb") || name.ends_with(".accdb");
  for (const auto& args :
       access ? std::vector<std::vector<std::string>>{{"import-access", source, first}}
              : std::vector<std::vector<std::string>>{{"init", first}, {"-c", first, "import", source}}) {
    auto r = Tool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.status != 0) return "";
    printed = r.out;
  }
  EXPECT_EQ(Tool({"-c", first, "check"}).out, "the catalogue is consistent\n");
  EXPECT_EQ(Tool({"-c", first, "export", "-o", document}).status, 0);
  EXPECT_TRUE(source != clitest::Sample() || kivtest::ReadFile(document) == kivtest::ReadFile(source))
      << "the sample changed";
  EXPECT_EQ(Tool({"init", second}).status, 0);
  auto r = Tool({"-c", second, "import", document});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Tool({"-c", second, "export"}).out == kivtest::ReadFile(document)) << "the second export differs";
  EXPECT_TRUE(!access || Tool({"-c", source, "export"}).out == kivtest::ReadFile(document))
      << "the Access file's export differs";
  return printed;
}

// Besides the sample, a document of NULLs, empty
// texts, partial index rows, a table without CATEGORY and prompt rows that
// differ only in case, which the export gives back as they were.
TEST_F(Transfer, ExportImportExportIsByteIdentical) {
  const json nulls = json::parse(R"({"format": "kivplc-catalogue", "version": 2,
    "index": [{"MANUFACTURER": "Bare", "SERIES": null, "TYPE": "", "TABLE_NAME": ""},
              {"MANUFACTURER": "M", "SERIES": "S", "TYPE": "T", "TABLE_NAME": "Old_Table"}],
    "manufacturers": [{"name": "M", "series": [{"name": "S", "types": [{"name": "T", "category": false, "modules": [
      {"CODE": "A", "POINTS": null, "TYPE": "", "terminals": [{"SEQUENCE": -2, "BLOCK": null, "ATTRIBUTES": ""}]}]}]}]}],
    "styles": [{"STYLE": 4, "BOX_RIGHT": null, "BOX_LEFT": ""}],
    "prompts": [{"FIND": "Key", "WD_MSG_CODE": "it's"}, {"FIND": "KEY", "WD_MSG_CODE": null},
                {"FIND": "Key", "WD_MSG_CODE": "it's"}, {"FIND": "Key", "WD_MSG_CODE": ""}]})");
  const std::string file = dir.path() / "nulls.json";
  std::ofstream(file) << nulls.dump();
  for (const auto& source : {clitest::Sample(), file}) RoundTrip(dir.path(), source);

  ASSERT_EQ(Import(cat.path(), nulls).status, 0);
  const json doc = Export(cat.path());
  EXPECT_EQ(doc["index"], nulls["index"]);
  EXPECT_EQ(doc["prompts"].size(), 4u);
  EXPECT_EQ(doc["styles"][0]["BOX_RIGHT"], nullptr);
  EXPECT_EQ(doc["styles"][0]["BOX_LEFT"], "");
  const json type = doc["manufacturers"][1]["series"][0]["types"][0], module = type["modules"][0];  // after "Bare"
  EXPECT_EQ(type["table"], "Old_Table");
  EXPECT_FALSE(module.contains("CATEGORY")) << type.dump();
  EXPECT_EQ(module["POINTS"], nullptr);
  EXPECT_EQ(module["TYPE"], "");
  EXPECT_EQ(module["terminals"], nulls["manufacturers"][0]["series"][0]["types"][0]["modules"][0]["terminals"]);
}

// Minutes under load; run by the long-labelled test.
TEST_F(Transfer, DISABLED_LargeAccessExportImportExportIsByteIdentical) {
  KIV_REQUIRE_ACCESS_FIXTURES();
  RoundTrip(dir.path(), kivtest::AccessFixtures() / "catalogue-large.mdb");
}

// On the server the type's rows first go as one batch that a refusal
// undoes; they then go again row by row, to the same outcome as here.
// Without --keep-going the same import takes back all it wrote.
TEST_F(Transfer, RefusedRowsAreReportedWithTheEnginesTextAndTheRestGoesIn) {
  const kivtest::PgCatalogue server;
  json terminals = json::array({Row(1, "IN"), Row(1, "DUPLICATE"), Row(2, "IN")});
  for (const std::string& into : {cat.path().string(), kivtest::Utf8(CString(server.uri().c_str()))}) {
    SCOPED_TRACE(into);
    const json doc = Document(json::array({Module("KX-A", std::string(151, 'd')), Module("KX-B", "fine", terminals)}));
    const std::string before = Export(into).dump();
    auto undone = Import(into, doc);
    EXPECT_EQ(undone.status, 1);
    EXPECT_NE(undone.out.find("every change was taken back"), std::string::npos) << undone.out << undone.err;
    EXPECT_EQ(Export(into).dump(), before);
    auto r = Import(into, doc, {"--keep-going"});
    EXPECT_EQ(r.status, 1);
    for (const char* says : {"refused module KX-A of Kessler & O'Neil / KX200 / Digital Input: ",
                             "DESCRIPTION holds at most 150 characters", "refused terminal 1 of module KX-B"})
      EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    for (const char* says : {"1 module with 2 terminal rows", "refused 2 rows"})
      EXPECT_NE(r.out.find(says), std::string::npos) << r.out;
    json modules = Export(into)["manufacturers"][0]["series"][0]["types"][0]["modules"];
    ASSERT_EQ(modules.size(), 1u);
    EXPECT_EQ(modules[0]["CODE"], "KX-B");
    EXPECT_EQ(modules[0]["terminals"].size(), 2u);
  }
}

// A file keeps "äpfel" and "Äpfel" apart, a server takes them for one: a
// copy onto a server that would merge two such names (of manufacturers, or
// of modules deeper down) is refused before anything is written; onto a
// file it goes through.
TEST_F(Transfer, CopyRefusesNamesTheTargetTakesForOne) {
  json apples = Document(json::array({Module("A-1", "first")}));
  apples["manufacturers"].push_back(apples["manufacturers"][0]);
  apples["manufacturers"][0]["name"] = "äpfel";
  apples["manufacturers"][1]["name"] = "Äpfel";
  const json codes = Document(json::array({Module("GERÄT-1", "first"), Module("gerät-1", "second")}));
  for (const auto& [doc, names] :
       {std::pair{apples, std::vector<std::string>{"manufacturers \"", "\"äpfel\"", "\"Äpfel\""}},
        {codes, {"\"GERÄT-1\"", "\"gerät-1\"", "\" of Kessler & O'Neil / KX200 / Digital Input are one"}}}) {
    TempCatalogue source, file;
    ASSERT_EQ(Import(source.path(), doc).status, 0);
    const kivtest::PgCatalogue server;
    auto r = clitest::Tool({"copy", source.path().string(), kivtest::Utf8(CString(server.uri().c_str()))});
    EXPECT_EQ(r.status, 1);
    for (const auto& name : names) EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
    EXPECT_TRUE(server.Query("SELECT * FROM plc_manufacturer").empty());
    fs::remove(file.path());
    EXPECT_EQ(clitest::Tool({"copy", source.path().string(), file.path().string()}).status, 0);
    EXPECT_EQ(Export(file.path())["manufacturers"], Export(source.path())["manufacturers"]);
  }
}

// The .accdb holds the same rows, read by the same driver: the Access
// tests read and import it.
TEST_F(Transfer, AnAccessFileReadsAsItsImportedCatalogue) {
  KIV_REQUIRE_ACCESS_FIXTURES();
  const std::string access = kivtest::AccessFixtures() / "catalogue-small.mdb";
  const std::string printed = RoundTrip(dir.path(), access);
  for (const char* says : {"19 tables, 1205 rows", "Kessler_&_Sohn_KS_Compact_Erweite_Digital_Out_Data  183"})
    EXPECT_NE(printed.find(says), std::string::npos) << printed;
  EXPECT_EQ(Tool({"import-access", access}).status, 2);  // NEW missing: usage
}

// An interrupted import-access or copy into a new file leaves neither the
// catalogue nor its temporary files behind, whichever signal stops it.
TEST_F(Transfer, AnInterruptedNewCatalogueIsRemoved) {
  KIV_REQUIRE_ACCESS_FIXTURES();
  const std::string source = kivtest::AccessFixtures() / "catalogue-large.mdb";
  const std::pair<const char*, int> cases[] = {
      {"import-access", SIGINT}, {"import-access", SIGTERM}, {"copy", SIGINT}, {"copy", SIGHUP}};
  for (const auto& [command, signal] : cases) {
    SCOPED_TRACE(std::string(command) + " " + std::to_string(signal));
    const fs::path folder = dir.path() / (command + std::to_string(signal));
    fs::create_directory(folder);
    const std::string target = folder / "plant.db";
    const auto tool = kivtest::ChildProcess::Program({KIVPLC_BIN, command, source, target});
    // Stopped once its temporary file is there, long before the copy ends
    // (under the sanitizers on a loaded machine the file may take seconds).
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 6000 && fs::is_empty(folder) && !ended; ++i) {
      usleep(10000);
      ended = tool->Ended(status);
    }
    ASSERT_FALSE(fs::is_empty(folder)) << (ended ? "the tool ended first" : "no temporary file appeared");
    tool->Kill(signal);
    status = tool->Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_TRUE(fs::is_empty(folder)) << fs::directory_iterator(folder)->path();
  }
}

// A catalogue on a database server, as the tool and a host reach it.
TEST(Passwords, LeaveNoConnectionText) {
  const std::pair<std::string, std::string> cases[] = {
      {"postgresql://alice:s3cr%40t@db.example:5433/plant", "postgresql://alice:***@db.example:5433/plant"},
      {"POSTGRES://alice:pw@/plant?host=/run/pg", "POSTGRES://alice:***@/plant?host=/run/pg"},
      {"postgresql://alice@h/db?sslmode=require&password=pw&x=1",
       "postgresql://alice@h/db?sslmode=require&password=***&x=1"},
      {"host=h password='a b\\' c' dbname=d", "host=h password=*** dbname=d"},
      {"host=h PASSWORD = pw dbname=d", "host=h PASSWORD = *** dbname=d"},
      {"Driver=postgresql;Data Source=\"host=h password=x\";Pwd=\"y;\"\"z\"",
       "Driver=postgresql;Data Source=\"host=h password=***\";Pwd=***"},
      {"cannot open the catalogue \"postgresql://u:pw@h/d\": refused",
       "cannot open the catalogue \"postgresql://u:***@h/d\": refused"},
      {"postgresql://alice@h:5432/db", "postgresql://alice@h:5432/db"},
      {"/data/passwords/pwd.db", "/data/passwords/pwd.db"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(kivoledb::WithoutPassword(text), shown) << text;
}

// Nothing listens on port 1, so connecting fails and names the catalogue.
TEST(Passwords, RefusedConnectionDoesNotShowIt) {
  const std::string secret = "Wr0ngSecret", uri = "postgresql://alice:" + secret + "@127.0.0.1:1/plant";
  KivPlcDbIO db;
  EXPECT_FALSE(db.Connect(kivtest::Wide(uri)));
  const std::string error = kivtest::Utf8(db.GetLastError());
  EXPECT_NE(error, "");
  EXPECT_EQ(error.find(secret), std::string::npos) << error;
  if (!clitest::ToolBuilt()) GTEST_SKIP() << "built without kivplc";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-c", uri, "tree"},
                                               {"init", uri},
                                               {"copy", uri, "postgresql://bob:" + secret + "@127.0.0.1:1/x"}}) {
    const clitest::Result r = clitest::Tool(args);
    EXPECT_NE(r.status, 0) << args[1];
    EXPECT_NE(r.err, "") << args[1];
    EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << r.out << r.err;
  }
}

// init, then copy of an Access fixture onto the server and into a file:
// both export the same document.  Neither init nor copy touches a
// catalogue that holds anything.
void CopyThroughServer(const char* fixture) {
  if (!clitest::ToolBuilt()) GTEST_SKIP() << "built without kivplc";
  const std::string source = (kivtest::AccessFixtures() / fixture).string();
  // Its schema's name with "_copy": a schema that init makes, left to the
  // throwaway server (the names hold this process's id).
  const kivtest::PgCatalogue holder;
  const std::string uri = kivtest::Utf8(CString(holder.uri().c_str())) + "_copy";
  kivtest::TempDir dir;
  const std::string file = (dir.path() / "copy.db").string();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"init", uri}, {"copy", source, uri}, {"copy", source, file}}) {
    const clitest::Result r = clitest::Tool(args);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
  }
  const clitest::Result onServer = clitest::Tool({"-c", uri, "export"}), inFile = clitest::Tool({"-c", file, "export"});
  ASSERT_EQ(onServer.status, 0) << onServer.err;
  EXPECT_GT(onServer.out.size(), 10000u);
  EXPECT_TRUE(onServer.out == inFile.out) << "the exports differ";
  EXPECT_EQ(clitest::Tool({"init", uri}).status, 1);
  EXPECT_EQ(clitest::Tool({"copy", source, uri}).status, 1);
  // A password in the URI (which this server does not ask for) shows
  // nowhere, though diff names the catalogue on every line.
  const std::string secret = "Geheim9", empty = (dir.path() / "empty.db").string();
  ASSERT_EQ(clitest::Tool({"init", empty}).status, 0);
  const clitest::Result diff = clitest::Tool({"diff", uri + "&password=" + secret, empty});
  EXPECT_EQ(diff.status, 1) << diff.err;
  EXPECT_NE(diff.out.find("only in postgresql://"), std::string::npos) << diff.out.substr(0, 300);
  EXPECT_EQ((diff.out + diff.err).find(secret), std::string::npos);
}

TEST(CopyAccess, SmallThroughServerExportsTheSame) {
  KIV_REQUIRE_ACCESS_FIXTURES();
  CopyThroughServer("catalogue-small.mdb");
}

// Run as its own test, labelled long (tests/cli.cmake).
TEST(CopyAccess, DISABLED_LargeThroughServerExportsTheSame) {
  KIV_REQUIRE_ACCESS_FIXTURES();
  CopyThroughServer("catalogue-large.mdb");
}

}  // namespace
