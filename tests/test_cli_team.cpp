// A catalogue on a database server, as the tool and a host reach it:
// passwords kept out of every text, and catalogues moved onto a server.
#include <gtest/gtest.h>

#include "KivPlcDbIO.h"
#include "Password.h"
#include "PgCatalogue.h"
#include "TestCatalogue.h"
#include "cli_run.h"
#include "test_access_fixtures.h"

namespace {

TEST(Passwords, LeaveNoConnectionText) {
  const std::pair<std::string, std::string> cases[] = {
      {"postgresql://alice:s3cr%40t@db.example:5433/plant", "postgresql://alice:***@db.example:5433/plant"},
      {"POSTGRES://alice:pw@/plant?host=/run/pg", "POSTGRES://alice:***@/plant?host=/run/pg"},
      {"postgresql://alice@h/db?sslmode=require&password=pw&x=1", "postgresql://alice@h/db?sslmode=require&password=***&x=1"},
      {"host=h password='a b\\' c' dbname=d", "host=h password=*** dbname=d"},
      {"host=h PASSWORD = pw dbname=d", "host=h PASSWORD = *** dbname=d"},
      {"Driver=postgresql;Data Source=\"host=h password=x\";Pwd=\"y;\"\"z\"", "Driver=postgresql;Data Source=\"host=h password=***\";Pwd=***"},
      {"cannot open the catalogue \"postgresql://u:pw@h/d\": refused", "cannot open the catalogue \"postgresql://u:***@h/d\": refused"},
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
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-c", uri, "tree"}, {"init", uri},
                                               {"copy", uri, "postgresql://bob:" + secret + "@127.0.0.1:1/x"}}) {
    const clitest::Result r = clitest::Run(args);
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
  const kivtest::PgCatalogue holder;  // its schema's name with "_copy": a schema init makes
  const std::string uri = kivtest::Utf8(CString(holder.uri().c_str())) + "_copy";
  struct Drop {
    const kivtest::PgCatalogue& pg;
    std::string schema;
    ~Drop() { pg.Exec("DROP SCHEMA IF EXISTS [" + schema + "] CASCADE"); }
  } drop{holder, uri.substr(uri.rfind("schema=") + 7)};
  kivtest::TempDir dir;
  const std::string file = (dir.path() / "copy.db").string();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"init", uri}, {"copy", source, uri}, {"copy", source, file}}) {
    const clitest::Result r = clitest::Run(args);
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
  }
  const clitest::Result onServer = clitest::Run({"-c", uri, "export"}), inFile = clitest::Run({"-c", file, "export"});
  ASSERT_EQ(onServer.status, 0) << onServer.err;
  EXPECT_GT(onServer.out.size(), 10000u);
  EXPECT_TRUE(onServer.out == inFile.out) << "the exports differ from byte "
                                         << std::mismatch(onServer.out.begin(), onServer.out.end(), inFile.out.begin(),
                                                          inFile.out.end()).first - onServer.out.begin();
  EXPECT_EQ(clitest::Run({"init", uri}).status, 1);
  EXPECT_EQ(clitest::Run({"copy", source, uri}).status, 1);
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
