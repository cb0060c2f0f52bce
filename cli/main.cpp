// kivplc: look after a PLC module catalogue from the command line.
// Exit status: 0 done, 1 refused (by the catalogue or its engine), 2 usage.
#include <algorithm>
#include <cstring>
#include <iostream>

#include "Commands.h"
#include "Errors.h"
#include "HostSystem.h"
#include "KivPmOleDbFiles.h"
#include "KivPmOleDbHistory.h"
#include "Manual.h"
#include "Output.h"
#include "Utf16.h"

namespace {

constexpr int kRefused = kivplc::kExitRefused;
constexpr int kUsage = kivplc::kExitUsage;

size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Where in the command tree the words led, for the usage hint, and the
// word that names no command where one was needed, with its likely fix.
struct Position {
  std::string path;  // "kivplc module add"
  std::string unknown;
};

Position Locate(const CLI::App& app, const std::vector<std::string>& words) {
  Position at{"kivplc", ""};
  const CLI::App* level = &app;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "-c" || word == "--catalogue") {
      ++i;
      continue;
    }
    if (word.empty() || word[0] == '-') continue;
    const CLI::App* next = nullptr;
    for (const auto* sub : level->get_subcommands({}))
      if (sub->get_name() == word) next = sub;
    if (next) {
      level = next;
      at.path += " " + word;
      continue;
    }
    if (level->get_require_subcommand_min() == 0) break;  // a positional, not a command
    std::string best;
    size_t bestDistance = 3;  // farther than two edits is no typo
    for (const auto* sub : level->get_subcommands({})) {
      size_t d = EditDistance(word, sub->get_name());
      if (d < bestDistance) bestDistance = d, best = sub->get_name();
    }
    at.unknown = "unknown command '" + word + "'" + (best.empty() ? "" : "; did you mean '" + best + "'?");
    break;
  }
  return at;
}

// A password on the command line (-c postgresql://user:secret@host/db) is
// readable by every user of the machine in the process list for as long as
// the tool runs: keep a copy of the arguments (as UTF-8: the platform
// layer reads them), then blank the passwords in the originals.
std::vector<std::string> TakeArguments(int argc, char** argv) {
  std::vector<std::string> args = kiv::host::Arguments(argc, argv);
  for (int i = 1; i < argc; ++i)
    for (const auto& [at, length] : kivoledb::PasswordSpans(argv[i])) std::memset(argv[i] + at, '*', length);
  return args;
}

// `word` with its passwords blanked, as the process list shows it.
std::string Blanked(std::string word) {
  for (const auto& [at, length] : kivoledb::PasswordSpans(word)) word.replace(at, length, length, '*');
  return word;
}

// The parts this build leaves out, for the help's footer; "" when none.
std::string MissingParts() {
  std::vector<std::string> missing;
  if (!kivoledb::HavePostgresDriver()) missing.push_back("catalogues on a PostgreSQL server (postgresql://)");
  if (!kivoledb::access::HaveAccessImport()) missing.push_back("import-access");
  if (!kivplc::EditorInBuild()) missing.push_back("serve (the browser editor)");
  if (missing.empty()) return "";
  std::string text = "Not in this build: ";
  for (size_t i = 0; i < missing.size(); ++i) text += (i ? ", " : "") + missing[i];
  return kivplc::Wrap(text + ".", 80, "");
}

// Every message leaves without the passwords it may quote.
std::ostream& Say(const std::string& text) { return std::cerr << "kivplc: " << kivoledb::WithoutPassword(text); }

}  // namespace

int main(int argc, char** argv) {
  kiv::host::PrepareStandardStreams();
  kivplc::Context ctx;
  CLI::App app{"kivplc: read and maintain a PLC module catalogue."};
  app.name("kivplc");
  app.fallthrough();  // global options may follow the command too
  // CLI11 reads "/word" as an option on Windows; the tool's options are
  // "-x" and "--word" everywhere, and "/work/plant.db" is a path.  Set
  // before the commands, which take it from here.
  app.allow_windows_style_options(false);
  app.require_subcommand(1);
  app.add_option("-c,--catalogue", ctx.cataloguePath,
                 "the catalogue: a file, or a postgresql:// URI (any command may take it)")
      ->envname(kivplc::kCatalogueVariable)
      ->type_name("CATALOGUE");
  // Who the catalogue's history names for this command's changes.
  app.add_option_function<std::string>(
         "--as", [](const std::string& person) { kivoledb::SetHistoryPerson(kiv::FromUtf8(person)); },
         "the person the history records for this command's changes (default: user@machine)")
      ->envname("KIVPLC_AS")
      ->type_name("PERSON");
  kivplc::RegisterCatalogue(app, ctx);
  kivplc::RegisterIndex(app, ctx);
  kivplc::RegisterModules(app, ctx);
  kivplc::RegisterTerminals(app, ctx);
  kivplc::RegisterStyles(app, ctx);
  kivplc::RegisterPrompts(app, ctx);
  kivplc::RegisterTransfer(app, ctx);
  kivplc::RegisterImportAccess(app, ctx);
  kivplc::RegisterRoles(app, ctx);
  kivplc::RegisterHistory(app, ctx);
  kivplc::RegisterServe(app, ctx);
  kivplc::RegisterMaintenance(app, ctx);
  app.set_version_flag("--version", kivplc::VersionText(), "print the tool's and the library's version and exit");
  kivplc::AddManualFlags(app);

  // After the commands, which would otherwise inherit it.
  app.footer(kivplc::Wrap("A catalogue holds an index of manufacturers, their series and the types of each "
                          "series; each type has its modules, and each module its terminal rows. Beside them: "
                          "box styles 1 to 9 and prompt texts.",
                          80, "") +
             "\nExit status: 0 done, 1 refused by the catalogue (the engine's reason on standard error),\n"
             "2 usage error, 3 the catalogue was busy, or the server did not answer or its connection was lost\n"
             "(try again), 4 the command needs a part that is not in this build.\n" +
             MissingParts() + "\n" +
             kivplc::Examples({"kivplc init plant.db", "kivplc -c plant.db import examples/sample-catalogue.json",
                               "kivplc -c plant.db tree", "kivplc COMMAND --help"}));

  const std::vector<std::string> words = TakeArguments(argc, argv);
  try {
    // A command is one change in the catalogue's history, labelled with
    // its words, passwords blanked.
    std::string label = "kivplc";
    for (size_t i = 0; i < words.size(); ++i) {
      const std::string word = Blanked(words[i]);
      if (word == "-c" || word == "--catalogue" || word == "--as") {
        ++i;
        continue;
      }
      label += word.find(' ') == std::string::npos ? " " + word : " '" + word + "'";
    }
    kivoledb::HistoryAction action(kiv::FromUtf8(label));
    app.parse(std::vector<std::string>(words.rbegin(), words.rend()));  // CLI11 parses them reversed
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    if (words.empty()) {
      std::cerr << app.help();
      return kUsage;
    }
    Position at = Locate(app, words);
    Say(at.unknown.empty() ? e.what() : at.unknown) << '\n' << "Run '" << at.path << " --help' for usage.\n";
    return kUsage;
  } catch (const kivplc::NotInBuild& e) {
    Say(e.what()) << '\n';
    return kivplc::kExitNotInBuild;
  } catch (const kivplc::UsageError& e) {
    Say(e.what()) << '\n';
    return kUsage;
  } catch (const kivplc::Refused& e) {
    Say(e.what()) << '\n';
    return kivplc::ExitStatusOf(e.kind);
  } catch (const std::exception& e) {
    // Not expected: say so instead of aborting without a word.
    Say(std::string("unexpected failure: ") + e.what()) << '\n';
    return kRefused;
  }
  return ctx.status;
}
